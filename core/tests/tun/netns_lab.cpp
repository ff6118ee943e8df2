/*
 * Builds two joined network namespaces for a test, fills one with small servers and takes
 * everything down again. The constructor picks unique names, writes the per-namespace files and
 * runs a chain of ip commands whose combined result is ok(). startServers() then launches its
 * servers through spawn(), which records their pids, and polls with run() until they respond. The
 * destructor uses that pid list, the two names and the scripts directory to undo the setup. Check
 * skipReason() before construction and ok() before startServers(), since later steps assume the
 * links exist.
 */
#include "tun/netns_lab.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace clash::test {
namespace {

// Namespaces of earlier runs that died before removing theirs.
void removeOrphans()
{
    std::error_code ec;
    // If /run/netns is missing, the ec overload yields an end iterator instead of throwing, so the
    // loop body is skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        const std::string name = entry.path().filename();
        if (!name.starts_with("cvt"))
            continue;
        // atoi stops at the first non-digit: "cvt4242n0c" gives 4242, and a name without digits
        // after the prefix gives 0.
        const pid_t owner = std::atoi(name.c_str() + 3);
        // Signal 0 delivers nothing and only asks whether the pid exists. The check for a positive
        // owner matters because kill() takes 0 and negative numbers as process groups.
        if (owner > 0 && ::kill(owner, 0) != 0)
            run({"ip", "netns", "del", name});
        std::filesystem::remove_all("/etc/netns/" + name, ec);
    }
}

void writeFile(const std::string& path, const std::string& text)
{
    // ofstream does not create missing directories. This overload throws when it cannot create
    // them.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

} // namespace

std::string NetnsLab::skipReason()
{
    if (::geteuid() != 0)
        return "TUN tests create network namespaces and need root";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0)
        return "no /dev/net/tun";
    // Empty means neither check failed. Missing ip tools are not noticed here; they show up later
    // as ok() being false.
    return {};
}

NetnsLab::NetnsLab()
{
    removeOrphans();
    static int counter = 0;
    // The counter keeps several labs of one process apart. Keep the base short: the veth ends add
    // a "v" and a suffix, and Linux allows 15 characters in an interface name. Pid 4194304 with
    // counter 0 gives "vcvt4194304n0c", which is 14.
    const std::string base = "cvt" + std::to_string(::getpid()) + "n" + std::to_string(counter++);
    m_client = base + "c";
    m_server = base + "s";
    // Namespaces belong to threads, and /proc/self would show the main thread's. The open
    // descriptor is what enter(nullptr) returns through.
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const std::string c = m_client, s = m_server;
    // "ip netns exec" mounts the files in /etc/netns/<name> over those in /etc, so programs
    // started by run() and spawn() see them, while a thread moved by enter() does not.
    writeFile("/etc/netns/" + c + "/resolv.conf", std::string("nameserver ") + kNameserver + "\n");
    writeFile("/etc/netns/" + s + "/hosts", "127.0.0.1 localhost hidden.test echo.hidden.test\n");
    // The chain stops at the first failure and leaves m_ok false. Order matters: the veth pair
    // needs both namespaces, and the default route needs the client's address and link in place
    // first.
    m_ok = sh("ip netns add " + c) && sh("ip netns add " + s) &&
           sh("ip link add v" + c + " netns " + c + " type veth peer name v" + s + " netns " + s) &&
           sh("ip -n " + c + " link set lo up") && sh("ip -n " + s + " link set lo up") &&
           sh("ip -n " + c + " addr add 198.51.100.1/30 dev v" + c) &&
           sh("ip -n " + s + " addr add 198.51.100.2/30 dev v" + s) &&
           sh("ip -n " + c + " link set v" + c + " up") &&
           sh("ip -n " + s + " link set v" + s + " up") &&
           sh("ip -n " + c + " route add default via 198.51.100.2") &&
           sh(std::string("ip -n ") + s + " addr add " + kOrigin + "/32 dev lo") &&
           sh(std::string("ip -n ") + s + " addr add " + kSocks + "/32 dev lo") &&
           sh(std::string("ip -n ") + s + " addr add " + kNameserver + "/32 dev lo") &&
           // IPv6 link-local addresses appear late and would make routing comparisons race.
           sh("ip netns exec " + c + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1") &&
           sh("ip netns exec " + s + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
    m_scripts = std::filesystem::temp_directory_path() / (s + "-answers");
}

NetnsLab::~NetnsLab()
{
    // This must come first: if the test's main thread were still inside the lab, "ip netns pids"
    // below would list this very process and the loop would kill it.
    enter(nullptr);
    for (pid_t child : m_children)
        ::kill(child, SIGKILL);
    // A second loop, so that all children have been signalled before the first wait; waiting also
    // reaps them.
    for (pid_t child : m_children)
        ::waitpid(child, nullptr, 0);
    for (const auto& ns : {m_client, m_server}) {
        // Servers fork helpers that m_children does not know. They must go too, because a
        // namespace outlives its name while a process is still in it.
        const auto pids = clash::test::run({"ip", "netns", "pids", ns}).output;
        size_t at = 0;
        while (at < pids.size()) {
            const size_t end = pids.find('\n', at);
            ::kill(std::atoi(pids.substr(at, end - at).c_str()), SIGKILL);
            // For "12\n345\n" the position moves 0, 3, 7 and the loop ends at the size. A last
            // line without a newline is read to the end.
            at = end == std::string::npos ? pids.size() : end + 1;
        }
        clash::test::run({"ip", "netns", "del", ns});
        std::error_code ec;
        std::filesystem::remove_all("/etc/netns/" + ns, ec);
    }
    std::error_code ec;
    std::filesystem::remove_all(m_scripts, ec);
    if (m_home >= 0)
        ::close(m_home);
}

bool NetnsLab::sh(const std::string& command) const
{
    return clash::test::run({"sh", "-c", command + " 2>&1"}).exitCode == 0;
}

CommandResult NetnsLab::run(const std::string& ns, const std::vector<std::string>& argv) const
{
    std::vector<std::string> full = {"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return clash::test::run(full);
}

pid_t NetnsLab::spawn(const std::string& ns, const std::vector<std::string>& argv)
{
    std::vector<std::string> full = {"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    // These pointers lead into the strings of "full", which must stay unchanged until the spawn
    // call has returned.
    std::vector<char*> args;
    for (auto& arg : full)
        args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Success only says that ip was started; a missing server program goes unnoticed here and
    // makes startServers() time out.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // A failed pid of -1 must stay out of the list, since kill(-1) would signal nearly every
    // process on the machine.
    if (pid > 0)
        m_children.push_back(pid);
    return pid;
}

bool NetnsLab::enter(const std::string* ns)
{
    if (!ns)
        return m_home >= 0 && ::setns(m_home, CLONE_NEWNET) == 0;
    const int fd = ::open(("/run/netns/" + *ns).c_str(), O_RDONLY | O_CLOEXEC);
    // setns moves only the calling thread, and it stays in the namespace after the descriptor is
    // closed.
    const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        ::close(fd);
    return entered;
}

std::string NetnsLab::socksUdpLog() const
{
    // A log that does not exist yet reads as an empty string.
    std::ifstream file(m_scripts + "/danted.log");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string NetnsLab::clientRouting() const
{
    return clash::test::run({"ip", "-n", m_client, "rule"}).output + "--\n" +
           clash::test::run({"ip", "-n", m_client, "route", "show", "table", "all"}).output +
           "--\n" + clash::test::run({"ip", "-n", m_client, "-6", "rule"}).output;
}

bool NetnsLab::startServers()
{
    // Each origin reads the request's head and answers with one small HTTP
    // response. Reading first matters: socat quits on writing a request to a
    // script that has already ended, sometimes before passing its answer on.
    auto http = [this](const std::string& body) {
        // The body serves as file name, printf format and quoted shell text at once, so it must
        // hold no slash, percent sign or single quote.
        const std::string path = m_scripts + "/" + body + ".sh";
        // read strips the line feed but keeps the carriage return, so the blank line that ends a
        // request head can be either empty or a lone "\r".
        writeFile(path, "#!/bin/sh\ncr=$(printf '\\r')\n"
                        "while IFS= read -r line; do\n"
                        "  case \"$line\" in \"\" | \"$cr\") break ;; esac\n"
                        "done\n"
                        "printf 'HTTP/1.0 200 OK\\r\\nContent-Length: " +
                            std::to_string(body.size()) + "\\r\\n\\r\\n" + body + "'\n");
        // socat's EXEC runs the file directly, which needs the execute bit.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return "EXEC:" + path;
    };
    spawn(m_server, {"socat", std::string("TCP-LISTEN:8080,bind=") + kOrigin + ",fork,reuseaddr",
                     http("direct-origin")});
    spawn(m_server,
          {"socat", "TCP-LISTEN:8081,bind=127.0.0.1,fork,reuseaddr", http("proxied-origin")});
    spawn(m_server, {"microsocks", "-i", kSocks, "-p", "1080"});
    const std::string echo = std::to_string(kEchoPort);
    for (const std::string address : {kOrigin, "127.0.0.1"})
        spawn(m_server,
              {"socat", "UDP4-LISTEN:" + echo + ",bind=" + address + ",fork,reuseaddr", "PIPE"});
    const std::string dante = m_scripts + "/danted.conf";
    // socksUdpLog() reads the same danted.log path, so change both together.
    writeFile(dante, "logoutput: " + m_scripts + "/danted.log\ninternal: " + kSocks +
                         " port = " + std::to_string(kSocksUdpPort) +
                         "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                         "user.privileged: root\nuser.unprivileged: nobody\n"
                         "client pass {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n}\n"
                         "socks pass {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n"
                         "  command: connect udpassociate udpreply\n  protocol: tcp udp\n}\n");
    spawn(m_server, {"danted", "-f", dante, "-p", m_scripts + "/danted.pid", "-N", "1"});
    spawn(m_server,
          {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
           "--user=root", "--bind-interfaces", std::string("--listen-address=") + kNameserver,
           "--port=53", "--address=/hidden.test/203.0.113.99",
           std::string("--address=/direct.test/") + kOrigin});
    // Wait until each of them is up.
    const std::string probe = std::string("ss -lun | grep -q ") + kNameserver +
                              ":53 && exec 3<>/dev/tcp/" + kOrigin + "/8080 && exec 4<>/dev/tcp/" +
                              kSocks + "/1080 && exec 5<>/dev/tcp/127.0.0.1/8081 && exec " +
                              "6<>/dev/tcp/" + kSocks + "/" + std::to_string(kSocksUdpPort) +
                              " && ss -lun | grep -q 127.0.0.1:" + echo;
    // Up to 100 tries with 50 ms between them, so about five seconds plus the probes' own time.
    // The probe needs bash for /dev/tcp; UDP has no connection to try, so ss looks for those
    // sockets.
    for (int i = 0; i < 100; ++i) {
        if (run(m_server, {"bash", "-c", probe}).exitCode == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace clash::test
