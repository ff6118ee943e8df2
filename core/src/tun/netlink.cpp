/*
 * Sends one rtnetlink request at a time through libmnl and passes the replies to a callback.
 * Callers take a header from start(), append their payload and give it to exchange(); m_buffer
 * holds the request and then the replies, so one exchange must end before the next start().
 */
#include "tun/netlink.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>

namespace clash::tun {

Netlink::Netlink() : m_socket(mnl_socket_open(NETLINK_ROUTE))
{
    // A socket that cannot be bound is dropped, so it looks the same to callers as one that never
    // opened.
    if (m_socket && mnl_socket_bind(m_socket.get(), 0, MNL_SOCKET_AUTOPID) < 0)
        m_socket.reset();
    m_buffer.resize(MNL_SOCKET_BUFFER_SIZE * 4);
}

nlmsghdr* Netlink::start(uint16_t type, uint16_t flags)
{
    std::memset(m_buffer.data(), 0, MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* header = mnl_nlmsg_put_header(m_buffer.data());
    header->nlmsg_type = type;
    header->nlmsg_flags = NLM_F_REQUEST | flags;
    header->nlmsg_seq = ++m_seq;
    return header;
}

int Netlink::exchange(nlmsghdr* header, const std::function<void(const nlmsghdr*)>& each)
{
    if (mnl_socket_sendto(m_socket.get(), header, header->nlmsg_len) < 0)
        return -errno;
    const unsigned port = mnl_socket_get_portid(m_socket.get());
    // The callback goes to libmnl as its data pointer: it lives only as long
    // as this call, so the object keeps no pointer to it.
    void* data = const_cast<std::function<void(const nlmsghdr*)>*>(&each);
    int result = MNL_CB_OK;
    // A dump spans several datagrams, and only its end, an acknowledgement or an error stops the
    // loop. A request therefore needs NLM_F_DUMP or NLM_F_ACK, or this waits forever.
    while (result > MNL_CB_STOP) {
        const ssize_t n = mnl_socket_recvfrom(m_socket.get(), m_buffer.data(), m_buffer.size());
        if (n < 0)
            return -errno;
        result = mnl_cb_run(m_buffer.data(), n, m_seq, port, &Netlink::onMessage, data);
    }
    return result < 0 ? -errno : 0;
}

int Netlink::onMessage(const nlmsghdr* header, void* data)
{
    const auto& each = *static_cast<const std::function<void(const nlmsghdr*)>*>(data);
    if (each)
        each(header);
    return MNL_CB_OK;
}

} // namespace clash::tun
