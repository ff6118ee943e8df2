/*
 * Turns a device request into policy rules and default routes as plain data, changing nothing in
 * the system, and renders prefixes and rules as text. planRoutes calls planFamily once per address
 * family, and both runs append to one plan. The kernel tries rules by ascending priority, so the
 * offsets from kRulePriority decide which rule wins.
 */
#include "tun/route_plan.h"

#include <algorithm>
#include <arpa/inet.h>

namespace clash::tun {
namespace {

bool sameRange(const config::IpPrefix& a, const config::IpPrefix& b)
{
    return a.v6 == b.v6 && a.length == b.length && a.bytes == b.bytes;
}

void planFamily(const DeviceRequest& request, bool v6, RoutePlan& plan)
{
    // From this index on the loop below finds only excluded ranges, so *rule.to is set there;
    // rules of the family planned before may have none.
    const size_t first = plan.rules.size();
    for (const auto& range : request.exclude) {
        // A range written twice would be a rule the kernel refuses as a duplicate.
        const bool planned =
            std::any_of(plan.rules.begin() + static_cast<long>(first), plan.rules.end(),
                        [&](const RuleSpec& rule) { return sameRange(*rule.to, range); });
        if (range.v6 == v6 && !planned)
            plan.rules.push_back(
                {.v6 = v6, .priority = kRulePriority, .table = kMainTable, .to = range});
    }
    plan.rules.push_back(
        {.v6 = v6, .priority = kRulePriority + 1, .table = kMainTable, .mark = kOutboundMark});
    // Ahead of the main table's rule, or a query to a resolver on the LAN would follow its
    // specific route and miss the device.
    if (request.hijackDns)
        plan.rules.push_back({.v6 = v6,
                              .priority = kRulePriority + 2,
                              .table = kRouteTable,
                              .ipProto = 17,
                              .dport = 53});
    if (!request.strictRoute)
        plan.rules.push_back({.v6 = v6,
                              .priority = kRulePriority + 3,
                              .table = kMainTable,
                              .suppressDefault = true});
    plan.rules.push_back({.v6 = v6, .priority = kRulePriority + 4, .table = kRouteTable});
    plan.routes.push_back({.v6 = v6, .table = kRouteTable});
}

} // namespace

std::string prefixText(const config::IpPrefix& prefix)
{
    char buffer[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(prefix.v6 ? AF_INET6 : AF_INET, prefix.bytes.data(), buffer, sizeof buffer);
    return std::string(buffer) + "/" + std::to_string(prefix.length);
}

RoutePlan planRoutes(const DeviceRequest& request)
{
    RoutePlan plan;
    if (!request.autoRoute)
        return plan;
    planFamily(request, false, plan);
    if (request.inet6)
        planFamily(request, true, plan);
    return plan;
}

// The mark is printed in decimal: the rule for marked sockets reads "9101: from all fwmark 9320
// lookup main".
std::string describe(const RuleSpec& rule)
{
    std::string text = std::to_string(rule.priority) + ": from all";
    if (rule.to)
        text += " to " + prefixText(*rule.to);
    if (rule.mark)
        text += " fwmark " + std::to_string(rule.mark);
    if (rule.ipProto)
        text += " ipproto " + std::to_string(rule.ipProto) + " dport " + std::to_string(rule.dport);
    text +=
        " lookup " + (rule.table == kMainTable ? std::string("main") : std::to_string(rule.table));
    if (rule.suppressDefault)
        text += " suppress_prefixlength 0";
    return text;
}

} // namespace clash::tun
