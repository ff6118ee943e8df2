/*
 * Looks for a network of the host that the TUN device's address would take over.
 * findAddressConflict opens one Netlink socket and runs two kernel dumps on it in turn, first the
 * interface addresses and then the routes. Each dump turns the kernel's attributes into IpPrefix
 * values, compares them with the wanted prefix and keeps the first hit as text, which the helper
 * puts into its error reply.
 */
#include "tun/host_networks.h"

#include "tun/device_ranges.h"
#include "tun/netlink.h"
#include "tun/route_plan.h"

#include <cstring>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

namespace clash::tun {
namespace {

// The attribute holds only the raw address in network order; the prefix length comes from the
// message header, so the caller passes it in. The size check keeps memcpy from reading past a
// short attribute.
config::IpPrefix prefixOf(const nlattr* attr, bool v6, uint8_t length)
{
    config::IpPrefix prefix;
    prefix.v6 = v6;
    prefix.length = length;
    const size_t size = v6 ? 16 : 4;
    if (mnl_attr_get_payload_len(attr) >= size)
        std::memcpy(prefix.bytes.data(), mnl_attr_get_payload(attr), size);
    return prefix;
}

// Gives an empty string for index 0 or an interface that has vanished meanwhile, so the message
// still reads well without a name.
std::string onDevice(uint32_t ifindex)
{
    char name[IF_NAMESIZE] = {};
    return ifindex && if_indextoname(ifindex, name) ? std::string(" on ") + name : std::string();
}

// The callback cannot end a dump early, so once found is set the remaining messages are skipped
// and the first hit stands.
std::optional<std::string> overlappingAddress(Netlink& netlink, const config::IpPrefix& wanted)
{
    nlmsghdr* header = netlink.start(RTM_GETADDR, NLM_F_DUMP);
    auto* request = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifaddrmsg)));
    request->ifa_family = wanted.v6 ? AF_INET6 : AF_INET;
    std::optional<std::string> found;
    netlink.exchange(header, [&](const nlmsghdr* message) {
        const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(message));
        if (found || ifa->ifa_family != request->ifa_family)
            return;
        std::optional<config::IpPrefix> local, address;
        forEachAttribute(message, sizeof(ifaddrmsg), [&](const nlattr* attr) {
            if (mnl_attr_get_type(attr) == IFA_LOCAL)
                local = prefixOf(attr, wanted.v6, ifa->ifa_prefixlen);
            else if (mnl_attr_get_type(attr) == IFA_ADDRESS)
                address = prefixOf(attr, wanted.v6, ifa->ifa_prefixlen);
        });
        // IFA_LOCAL is the interface's own address; IFA_ADDRESS the peer's on
        // point-to-point links.
        const auto own = local ? local : address;
        if (own && prefixesOverlap(*own, wanted))
            found = "overlaps " + prefixText(*own) + onDevice(ifa->ifa_index);
    });
    return found;
}

std::optional<std::string> coveredRoute(Netlink& netlink, const config::IpPrefix& wanted)
{
    nlmsghdr* header = netlink.start(RTM_GETROUTE, NLM_F_DUMP);
    auto* request = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(rtmsg)));
    request->rtm_family = wanted.v6 ? AF_INET6 : AF_INET;
    std::optional<std::string> found;
    netlink.exchange(header, [&](const nlmsghdr* message) {
        const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(message));
        // A destination length of 0 is a default route; it is no network of the host's own.
        if (found || rtm->rtm_family != request->rtm_family || rtm->rtm_dst_len == 0)
            return;
        std::optional<config::IpPrefix> destination;
        // Stays 0 when the route names no single output interface, as with multipath routes.
        uint32_t oif = 0;
        forEachAttribute(message, sizeof(rtmsg), [&](const nlattr* attr) {
            if (mnl_attr_get_type(attr) == RTA_DST)
                destination = prefixOf(attr, wanted.v6, rtm->rtm_dst_len);
            else if (mnl_attr_get_type(attr) == RTA_OIF)
                oif = mnl_attr_get_u32(attr);
        });
        if (destination && prefixCovers(wanted, *destination))
            found = "covers the route to " + prefixText(*destination) + onDevice(oif);
    });
    return found;
}

} // namespace

std::optional<std::string> findAddressConflict(const config::InterfaceAddress& address)
{
    Netlink netlink;
    // Without a socket nothing can be compared, so this is returned as a conflict and the helper
    // refuses to create the device.
    if (!netlink)
        return "no netlink socket to read the host's networks";
    if (auto found = overlappingAddress(netlink, address.address))
        return found;
    return coveredRoute(netlink, address.address);
}

} // namespace clash::tun
