#pragma once

#include "config/network_config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace clash::tun {

// What marks our routing state so that it can be found again after a crash.
inline constexpr uint32_t kMainTable = 254; // RT_TABLE_MAIN, the kernel's main table
inline constexpr uint32_t kRouteTable = 2468;
inline constexpr uint32_t kRulePriority = 9100; // first of ours; the plan uses up to +4
inline constexpr uint32_t kRulePriorityLast = kRulePriority + 9;
inline constexpr uint8_t kRouteProtocol = 158;    // rtm_protocol / FRA_PROTOCOL of ours
inline constexpr uint32_t kOutboundMark = 0x2468; // SO_MARK of the core's own sockets

// One policy-routing rule: "[not] from all [to X] [fwmark M] [ipproto P dport D]
// lookup TABLE [suppress_prefixlength 0]".
struct RuleSpec
{
    bool v6 = false;
    uint32_t priority = 0;
    uint32_t table = 0; // 254 is "main"
    std::optional<config::IpPrefix> to;
    uint32_t mark = 0; // 0: no mark selector
    uint8_t ipProto = 0;
    uint16_t dport = 0;
    bool suppressDefault = false; // suppress_prefixlength 0
};

// "default dev <tun> table kRouteTable".
struct RouteSpec
{
    bool v6 = false;
    uint32_t table = kRouteTable;
};

struct RoutePlan
{
    std::vector<RuleSpec> rules;
    std::vector<RouteSpec> routes;
};

// What the privileged side is asked to build.
struct DeviceRequest
{
    std::string device; // empty: the kernel picks "corvel%d"
    uint32_t mtu = 9000;
    config::InterfaceAddress inet4;
    std::optional<config::InterfaceAddress> inet6;
    bool autoRoute = true;
    bool strictRoute = false;
    bool hijackDns = true; // DNS to any address enters the device
    std::vector<config::IpPrefix> exclude;
};

// Rules in priority order: excluded ranges and our own marked sockets go to
// the main table; DNS enters the device; unless strict, the main table's
// specific routes (the LAN) stay; everything else enters the device. Sockets
// bound to the outgoing interface never match the device's table, so they
// fall through to main as well: no loop even without the mark.
RoutePlan planRoutes(const DeviceRequest& request);

// "198.18.0.0/15", "fdfe::1/126".
std::string prefixText(const config::IpPrefix& prefix);

// "ip rule"-like text of one rule, for logs and tests.
std::string describe(const RuleSpec& rule);

} // namespace clash::tun
