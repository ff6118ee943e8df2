#include "support/free_port.h"

#include <arpa/inet.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <set>
#include <stdexcept>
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

} // namespace

uint16_t freePort()
{
    static std::mutex mutex;
    static std::set<uint16_t> handedOut;
    static std::mt19937 random{std::random_device{}()};
    static const auto range = portsOutsideTheEphemeralRange();
    const std::lock_guard lock(mutex);
    std::uniform_int_distribution<int> pick(range.first, range.second);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<uint16_t>(pick(random));
        if (handedOut.count(port) == 0 && bindable(SOCK_STREAM, port) &&
            bindable(SOCK_DGRAM, port)) {
            handedOut.insert(port);
            return port;
        }
    }
    throw std::runtime_error("no free loopback port");
}

} // namespace clash::test
