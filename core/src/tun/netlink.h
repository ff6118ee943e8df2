#pragma once

#include <cstdint>
#include <functional>
#include <libmnl/libmnl.h>
#include <memory>
#include <vector>

// One rtnetlink socket for a sequence of requests (libmnl), shared by the
// routing and the checks of the host's networks.
namespace clash::tun {

class Netlink
{
public:
    Netlink();
    explicit operator bool() const { return m_socket != nullptr; }

    // A fresh request of this type in the buffer.
    nlmsghdr* start(uint16_t type, uint16_t flags);
    // Sends and waits for the acknowledgement (or, for dumps, every part);
    // 0 or a negative errno.
    int exchange(nlmsghdr* header, const std::function<void(const nlmsghdr*)>& each = {});

private:
    struct Closer
    {
        void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
    };
    static int onMessage(const nlmsghdr* header, void* data);

    std::unique_ptr<mnl_socket, Closer> m_socket;
    std::vector<char> m_buffer;
    unsigned m_seq = 0;
};

// mnl_attr_for_each, without its C-only conversions.
template <typename F> void forEachAttribute(const nlmsghdr* message, size_t extra, F f)
{
    const auto* attr = static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(message, extra));
    const auto* tail = static_cast<const char*>(mnl_nlmsg_get_payload_tail(message));
    while (mnl_attr_ok(attr, static_cast<int>(tail - reinterpret_cast<const char*>(attr)))) {
        f(attr);
        attr = mnl_attr_next(attr);
    }
}

} // namespace clash::tun
