#include "support/free_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace clash::test {
namespace {

bool bindable(int type, uint16_t port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Ports below the kernel's ephemeral range: an outgoing connection of some other test
// (curl, a node's upstream) never takes one of these between our check and the bind.
std::pair<uint16_t, uint16_t> portsOutsideTheEphemeralRange()
{
    int low = 32768;
    int high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    if (low > 12000)
        return {10000, static_cast<uint16_t>(low - 1)};
    return {static_cast<uint16_t>(high + 1), 65535};
}

// Ports claimed among all test processes on the machine: a lock on the byte
// of a shared file at the port's offset, held until this process ends (also
// when it crashes). Each ctest entry is a process of its own, so a record
// kept only in memory could not stop two of them from picking the same port.
class PortClaims
{
public:
    // False when another process holds port (or it was handed out here).
    bool claim(uint16_t port)
    {
        if (m_pid != ::getpid())
            open();
        if (m_mine.contains(port) || !lock(port, F_WRLCK))
            return false;
        m_mine.insert(port);
        return true;
    }

    void release(uint16_t port)
    {
        lock(port, F_UNLCK);
        m_mine.erase(port);
    }

private:
    // A forked child opens its own description: one inherited from the
    // parent would share the parent's locks instead of meeting them.
    void open()
    {
        const auto file = std::filesystem::temp_directory_path() /
                          ("corvel-test-ports-" + std::to_string(::getuid()));
        m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        m_pid = ::getpid();
    }

    // Open file description locks: they belong to the descriptor, which
    // stays open for the life of the process.
    bool lock(uint16_t port, short type) const
    {
        struct flock range
        {};
        range.l_type = type;
        range.l_whence = SEEK_SET;
        range.l_start = port;
        range.l_len = 1;
        return m_fd >= 0 && ::fcntl(m_fd, F_OFD_SETLK, &range) == 0;
    }

    int m_fd = -1;
    pid_t m_pid = 0;
    std::set<uint16_t> m_mine;
};

} // namespace

uint16_t freePort()
{
    static std::mutex mutex;
    static PortClaims claims;
    static std::mt19937 random{std::random_device{}()};
    static const auto range = portsOutsideTheEphemeralRange();
    const std::lock_guard lock(mutex);
    std::uniform_int_distribution<int> pick(range.first, range.second);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<uint16_t>(pick(random));
        if (!claims.claim(port))
            continue;
        if (bindable(SOCK_STREAM, port) && bindable(SOCK_DGRAM, port))
            return port; // claimed for the rest of the process
        claims.release(port);
    }
    throw std::runtime_error("no free loopback port");
}

} // namespace clash::test
