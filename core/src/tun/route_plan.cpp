#include "tun/route_plan.h"

namespace clash::tun {
namespace {

constexpr uint32_t kMainTable = 254;

void planFamily(const DeviceRequest& request, bool v6, RoutePlan& plan)
{
    for (const auto& range : request.exclude)
        if (range.v6 == v6)
            plan.rules.push_back(
                {.v6 = v6, .priority = kRulePriority, .table = kMainTable, .to = range});
    plan.rules.push_back(
        {.v6 = v6, .priority = kRulePriority + 1, .table = kMainTable, .mark = kOutboundMark});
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

std::string prefixText(const config::IpPrefix& prefix)
{
    std::string text;
    if (prefix.v6) {
        char buffer[8];
        for (int i = 0; i < 16; i += 2) {
            std::snprintf(buffer, sizeof buffer, "%x",
                          (prefix.bytes[i] << 8) | prefix.bytes[i + 1]);
            text += (i ? ":" : "") + std::string(buffer);
        }
    } else {
        for (int i = 0; i < 4; ++i)
            text += (i ? "." : "") + std::to_string(prefix.bytes[i]);
    }
    return text + "/" + std::to_string(prefix.length);
}

} // namespace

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
