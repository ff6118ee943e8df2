#include "net/outbound_socket.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sys/socket.h>

namespace clash::net {
namespace {

std::mutex g_mutex;
OutboundPolicy g_policy;
std::atomic<bool> g_active{false}; // skips the lock when TUN mode is off

} // namespace

void setOutboundPolicy(OutboundPolicy policy)
{
    std::lock_guard lock(g_mutex);
    g_active = policy.mark || !policy.device.empty() || !policy.tunAddresses.empty();
    g_policy = std::move(policy);
}

OutboundPolicy outboundPolicy()
{
    std::lock_guard lock(g_mutex);
    return g_policy;
}

void prepareOutbound(int fd)
{
    if (!g_active)
        return;
    const OutboundPolicy policy = outboundPolicy();
    // Either may be refused (no CAP_NET_ADMIN for the mark, an old kernel for
    // an unprivileged bind); the other and the loop check still hold.
    if (policy.mark)
        ::setsockopt(fd, SOL_SOCKET, SO_MARK, &policy.mark, sizeof policy.mark);
    if (!policy.device.empty())
        ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, policy.device.data(),
                     static_cast<socklen_t>(policy.device.size()));
}

bool loopedThroughTun(const asio::ip::address& local)
{
    if (!g_active)
        return false;
    std::lock_guard lock(g_mutex);
    return std::find(g_policy.tunAddresses.begin(), g_policy.tunAddresses.end(), local) !=
           g_policy.tunAddresses.end();
}

} // namespace clash::net
