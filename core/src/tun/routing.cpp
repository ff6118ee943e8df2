/*
 * Carries out a route plan over rtnetlink and finds its traces again later. Every operation opens
 * its own Netlink socket, and each request follows one pattern: start, extra header, attributes,
 * exchange. What is added carries kRouteProtocol, and that tag is what removeOurRouting and
 * hasOurRouting look for in the kernel's dumps, so no list of added entries is kept in memory.
 * setUpLink has to succeed before applyPlan, because the kernel refuses routes over a device that
 * is down.
 */
#include "tun/routing.h"

#include "tun/netlink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <vector>

namespace clash::tun {
namespace {

static_assert(kMainTable == RT_TABLE_MAIN);

// Takes the negative errno that exchange returns; strerror wants it positive, hence the sign
// change.
Status failed(const std::string& what, int error)
{
    return Status::failure(what + ": " + std::strerror(-error));
}

// The attribute's length has to fit the family: the first 4 bytes of the array for IPv4, all 16
// for IPv6.
void putAddress(nlmsghdr* header, uint16_t type, const config::IpPrefix& prefix)
{
    mnl_attr_put(header, type, prefix.v6 ? 16 : 4, prefix.bytes.data());
}

int addRule(Netlink& netlink, const RuleSpec& rule, uint16_t type, uint16_t flags)
{
    nlmsghdr* header = netlink.start(type, NLM_F_ACK | flags);
    auto* hdr =
        static_cast<fib_rule_hdr*>(mnl_nlmsg_put_extra_header(header, sizeof(fib_rule_hdr)));
    hdr->family = rule.v6 ? AF_INET6 : AF_INET;
    hdr->action = FR_ACT_TO_TBL;
    // The header's table field has 8 bits. 254 fits and is written here too; 2468 does not, so the
    // field says "unspecified" and FRA_TABLE below carries the full number.
    hdr->table = rule.table < 256 ? static_cast<uint8_t>(rule.table) : uint8_t{RT_TABLE_UNSPEC};
    mnl_attr_put_u32(header, FRA_TABLE, rule.table);
    mnl_attr_put_u32(header, FRA_PRIORITY, rule.priority);
    // The tag by which isOurRule recognises the rule, also in a later process.
    mnl_attr_put_u8(header, FRA_PROTOCOL, kRouteProtocol);
    if (rule.to) {
        hdr->dst_len = rule.to->length;
        putAddress(header, FRA_DST, *rule.to);
    }
    if (rule.mark) {
        // With all mask bits set the socket's mark must equal this value exactly; sharing some
        // bits is not enough.
        mnl_attr_put_u32(header, FRA_FWMARK, rule.mark);
        mnl_attr_put_u32(header, FRA_FWMASK, 0xffffffff);
    }
    if (rule.ipProto) {
        mnl_attr_put_u8(header, FRA_IP_PROTO, rule.ipProto);
        // The kernel takes ports as an inclusive range, so a single port is a range with equal
        // ends, such as 53 to 53.
        const fib_rule_port_range range{rule.dport, rule.dport};
        mnl_attr_put(header, FRA_DPORT_RANGE, sizeof range, &range);
    }
    // Suppresses results whose prefix length is 0 or less, which means default routes only. The
    // attribute's presence matters, so it is left out for the other rules.
    if (rule.suppressDefault)
        mnl_attr_put_u32(header, FRA_SUPPRESS_PREFIXLEN, 0);
    return netlink.exchange(header);
}

int addDefaultRoute(Netlink& netlink, const RouteSpec& route, int ifindex)
{
    // Exclusive: a default route another program keeps in a table of this
    // number is refused, not replaced.
    nlmsghdr* header = netlink.start(RTM_NEWROUTE, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL);
    // libmnl zeroes the extra header, so rtm_dst_len stays 0; with no destination attribute
    // either, this is the default route of the family.
    auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(rtmsg)));
    rtm->rtm_family = route.v6 ? AF_INET6 : AF_INET;
    rtm->rtm_table = RT_TABLE_UNSPEC;
    rtm->rtm_protocol = kRouteProtocol;
    // Link scope because the route names only a device and no gateway.
    rtm->rtm_scope = RT_SCOPE_LINK;
    rtm->rtm_type = RTN_UNICAST;
    mnl_attr_put_u32(header, RTA_TABLE, route.table);
    mnl_attr_put_u32(header, RTA_OIF, static_cast<uint32_t>(ifindex));
    return netlink.exchange(header);
}

// Every rule (or route) message of both families, copied for later deletion.
std::vector<std::vector<char>> dumpAll(Netlink& netlink, uint16_t type)
{
    std::vector<std::vector<char>> messages;
    for (const uint8_t family : {AF_INET, AF_INET6}) {
        nlmsghdr* header = netlink.start(type, NLM_F_DUMP);
        // Rule dumps use this header as well: rtmsg and fib_rule_hdr have the same size and both
        // begin with the family, the one field set here.
        auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(rtmsg)));
        rtm->rtm_family = family;
        netlink.exchange(header, [&](const nlmsghdr* message) {
            const auto* bytes = reinterpret_cast<const char*>(message);
            messages.emplace_back(bytes, bytes + message->nlmsg_len);
        });
    }
    return messages;
}

// What isOurRule needs from a message. The defaults stand for an attribute that was not sent;
// protocol uses -1 because 0 is a value the kernel can report.
struct Attributes
{
    uint32_t table = 0;
    uint32_t priority = 0;
    int protocol = -1;
};

Attributes readAttributes(const nlmsghdr* message, size_t extra)
{
    Attributes result;
    forEachAttribute(message, extra, [&](const nlattr* attr) {
        switch (mnl_attr_get_type(attr)) {
        case FRA_TABLE: // == RTA_TABLE
            result.table = mnl_attr_get_u32(attr);
            break;
        case FRA_PRIORITY: // == RTA_PRIORITY: only read for rules
            result.priority = mnl_attr_get_u32(attr);
            break;
        case FRA_PROTOCOL:
            result.protocol = mnl_attr_get_u8(attr);
            break;
        }
    });
    return result;
}

// Ours: carrying our protocol. Kernels before 4.17 report no protocol for
// rules; there a rule is ours only in our priorities and pointing to a table
// of the plan.
bool isOurRule(const nlmsghdr* message)
{
    const auto* hdr = static_cast<const fib_rule_hdr*>(mnl_nlmsg_get_payload(message));
    auto attrs = readAttributes(message, sizeof(fib_rule_hdr));
    // The attribute has precedence, since the 8-bit header field cannot hold 2468; the header
    // counts only when the attribute is absent.
    if (!attrs.table)
        attrs.table = hdr->table;
    // A reported protocol settles the matter alone: another program's rule at priority 9100 is not
    // ours, and one of ours would be found at any priority.
    if (attrs.protocol >= 0)
        return attrs.protocol == kRouteProtocol;
    return attrs.priority >= kRulePriority && attrs.priority <= kRulePriorityLast &&
           (attrs.table == kMainTable || attrs.table == kRouteTable);
}

// Ours: in our table and carrying our protocol. Another program's route in a
// table of the same number is left alone.
bool isOurRoute(const nlmsghdr* message)
{
    const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(message));
    // Starts from the 8-bit header field and lets RTA_TABLE override it. A route in table 2468 can
    // be recognised only through the attribute.
    uint32_t table = rtm->rtm_table;
    forEachAttribute(message, sizeof(rtmsg), [&](const nlattr* attr) {
        if (mnl_attr_get_type(attr) == RTA_TABLE)
            table = mnl_attr_get_u32(attr);
    });
    return table == kRouteTable && rtm->rtm_protocol == kRouteProtocol;
}

// Deletes one dumped entry by sending its payload back, family header and attributes unchanged,
// under a new netlink header with the delete type. The request thus names every selector the
// kernel reported, so it does not hit a neighbour that differs in one of them. The copy must be a
// complete message, as its own nlmsg_len gives the payload size.
int deleteCopy(Netlink& netlink, const std::vector<char>& copy, uint16_t type)
{
    nlmsghdr* header = netlink.start(type, NLM_F_ACK);
    const auto* original = reinterpret_cast<const nlmsghdr*>(copy.data());
    const size_t payload = original->nlmsg_len - NLMSG_HDRLEN;
    std::memcpy(mnl_nlmsg_put_extra_header(header, payload), mnl_nlmsg_get_payload(original),
                payload);
    return netlink.exchange(header);
}

} // namespace

// Works in three steps, MTU, addresses, up flag, and stops at the first error. Steps already done
// are not undone; the caller has to drop the device.
Status setUpLink(int ifindex, const DeviceRequest& request)
{
    Netlink netlink;
    if (!netlink)
        return Status::failure("cannot open a netlink socket");
    nlmsghdr* header = netlink.start(RTM_NEWLINK, NLM_F_ACK);
    auto* ifi = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
    ifi->ifi_index = ifindex;
    mnl_attr_put_u32(header, IFLA_MTU, request.mtu);
    if (int error = netlink.exchange(header))
        return failed("cannot set the MTU", error);

    std::vector<config::InterfaceAddress> addresses{request.inet4};
    if (request.inet6)
        addresses.push_back(*request.inet6);
    for (const auto& address : addresses) {
        // Create plus replace accepts an address that is already present instead of failing with
        // EEXIST.
        header = netlink.start(RTM_NEWADDR, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE);
        auto* ifa = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifaddrmsg)));
        ifa->ifa_family = address.address.v6 ? AF_INET6 : AF_INET;
        ifa->ifa_prefixlen = address.address.length;
        // Skips duplicate address detection for IPv6, during which the address would be tentative
        // and not yet usable.
        ifa->ifa_flags = address.address.v6 ? IFA_F_NODAD : 0;
        ifa->ifa_index = static_cast<uint32_t>(ifindex);
        // On a point-to-point device IFA_ADDRESS is the peer's end. Giving both attributes the
        // same value means that there is no separate peer.
        putAddress(header, IFA_LOCAL, address.address);
        putAddress(header, IFA_ADDRESS, address.address);
        if (int error = netlink.exchange(header))
            return failed("cannot add the address " + address.text, error);
    }

    header = netlink.start(RTM_NEWLINK, NLM_F_ACK);
    ifi = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
    ifi->ifi_index = ifindex;
    ifi->ifi_flags = IFF_UP;
    // The mask of flags to change: without it the request could touch flags other than IFF_UP.
    ifi->ifi_change = IFF_UP;
    if (int error = netlink.exchange(header))
        return failed("cannot bring the device up", error);
    return std::monostate{};
}

Status applyPlan(const RoutePlan& plan, int ifindex)
{
    Netlink netlink;
    if (!netlink)
        return Status::failure("cannot open a netlink socket");
    // Routes come before rules: nothing looks into the table until a rule points there, so traffic
    // is diverted only once the table can carry it.
    for (const auto& route : plan.routes) {
        if (int error = addDefaultRoute(netlink, route, ifindex)) {
            // Rolls back by tag and not by progress, so it also clears entries of ours that were
            // there before this call.
            removeOurRouting();
            if (error == -EEXIST)
                return Status::failure("another program keeps a default route in table " +
                                       std::to_string(kRouteTable) + ", which TUN mode uses");
            return failed("cannot add the device's route", error);
        }
    }
    // Rules are exclusive as well: one that already exists fails the whole plan, so leftovers have
    // to be removed first.
    for (const auto& rule : plan.rules) {
        if (int error = addRule(netlink, rule, RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL)) {
            removeOurRouting();
            return failed("cannot add the rule \"" + describe(rule) + "\"", error);
        }
    }
    return std::monostate{};
}

Status removeOurRouting()
{
    Netlink netlink;
    if (!netlink)
        return Status::failure("cannot open a netlink socket");
    std::string failures;
    // Rules go first, so that traffic returns to the main table before the device's routes
    // disappear.
    for (const auto& rule : dumpAll(netlink, RTM_GETRULE)) {
        if (!isOurRule(reinterpret_cast<const nlmsghdr*>(rule.data())))
            continue;
        // ENOENT means that the rule vanished between dump and delete, which is the wanted result.
        // Other errors are collected and the loop goes on, so that one stubborn entry does not
        // keep the rest in place.
        if (int error = deleteCopy(netlink, rule, RTM_DELRULE); error && error != -ENOENT)
            failures += std::string(failures.empty() ? "" : "; ") + std::strerror(-error);
    }
    for (const auto& route : dumpAll(netlink, RTM_GETROUTE)) {
        if (!isOurRoute(reinterpret_cast<const nlmsghdr*>(route.data())))
            continue;
        // For routes the kernel reports a missing entry as ESRCH, for instance when the device
        // went away meanwhile and took its routes along.
        if (int error = deleteCopy(netlink, route, RTM_DELROUTE); error && error != -ESRCH)
            failures += std::string(failures.empty() ? "" : "; ") + std::strerror(-error);
    }
    if (!failures.empty())
        return Status::failure("cannot remove the routing of the TUN device: " + failures);
    return std::monostate{};
}

bool hasOurRouting()
{
    Netlink netlink;
    // False also covers a socket that could not be opened, so it does not prove that nothing is
    // left.
    if (!netlink)
        return false;
    for (const auto& rule : dumpAll(netlink, RTM_GETRULE))
        if (isOurRule(reinterpret_cast<const nlmsghdr*>(rule.data())))
            return true;
    for (const auto& route : dumpAll(netlink, RTM_GETROUTE))
        if (isOurRoute(reinterpret_cast<const nlmsghdr*>(route.data())))
            return true;
    return false;
}

std::optional<std::string> defaultInterface(bool v6)
{
    Netlink netlink;
    if (!netlink)
        return std::nullopt;
    nlmsghdr* header = netlink.start(RTM_GETROUTE, NLM_F_DUMP);
    auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(rtmsg)));
    rtm->rtm_family = v6 ? AF_INET6 : AF_INET;
    std::optional<std::string> found;
    uint32_t bestMetric = UINT32_MAX;
    netlink.exchange(header, [&](const nlmsghdr* message) {
        const auto* route = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(message));
        // A default route has destination length 0; the type check skips entries such as
        // "unreachable default", which lead to no interface.
        if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST)
            return;
        // A route without RTA_PRIORITY has metric 0 and so beats any with a metric.
        uint32_t table = route->rtm_table, oif = 0, metric = 0;
        forEachAttribute(message, sizeof(rtmsg), [&](const nlattr* attr) {
            switch (mnl_attr_get_type(attr)) {
            case RTA_TABLE:
                table = mnl_attr_get_u32(attr);
                break;
            case RTA_OIF:
                oif = mnl_attr_get_u32(attr);
                break;
            case RTA_PRIORITY:
                metric = mnl_attr_get_u32(attr);
                break;
            }
        });
        char name[IF_NAMESIZE] = {};
        // The lowest metric wins, as in the kernel: with eth0 at 100 and wlan0 at 600 the result
        // is eth0, and on a tie the first one dumped stays. Looking only at the main table keeps
        // the device's own default route in table 2468 out of the choice. Routes without a single
        // outgoing interface, such as multipath ones, leave oif at 0 and are passed over.
        if (table == kMainTable && oif && metric < bestMetric && if_indextoname(oif, name)) {
            bestMetric = metric;
            found = name;
        }
    });
    return found;
}

} // namespace clash::tun
