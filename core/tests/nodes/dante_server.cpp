/*
 * Writes a config for danted into the given folder, launches it on a free port and records whether
 * that port came up. The constructor does it all, so a caller checks started() before using
 * port().
 */
#include "dante_server.h"

#include "support/free_port.h"

#include <unistd.h>

namespace clash::test {

DanteServer::DanteServer(const TempDir& dir) : m_port(freePort())
{
    // The port in the name keeps the files of several servers in one folder apart: port 1080 gives
    // danted-1080.conf, .log and .pid.
    const std::string name = "danted-" + std::to_string(m_port);
    const std::string config = "logoutput: " + (dir.path() / (name + ".log")).string() +
                               "\ninternal: 127.0.0.1 port = " + std::to_string(m_port) +
                               "\nexternal: 127.0.0.1\n"
                               "clientmethod: none\nsocksmethod: none\n" +
                               // Dante drops privileges only when it has them.
                               std::string(::geteuid() == 0 ? "user.privileged: root\n"
                                                              "user.unprivileged: nobody\n"
                                                            : "") +
                               "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                               "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n"
                               "  command: connect udpassociate udpreply\n"
                               "  protocol: tcp udp\n}\n";
    const auto file = dir.write(name + ".conf", config);
    // Dante forks its workers; the group goes down with it.
    m_process = std::make_unique<Process>(
        std::vector<std::string>{"danted", "-f", file.string(), "-p",
                                 (dir.path() / (name + ".pid")).string(), "-N", "1"},
        true);
    // A process that has already exited is not waited for. A failed start shows only in this flag.
    m_started = m_process->running() && waitForPort(m_port);
}

} // namespace clash::test
