#include "subscription_document.h"

#include "records.h"

namespace corvel::demo {

std::string subscriptionDocument(const DemoSettings& settings, const Account& account,
                                 const ProxyNode& node)
{
    const Json* plan = account.planId ? settings.plan(*account.planId) : nullptr;
    const std::vector<std::pair<std::string, std::string>> values = {
        {"socks_host", node.host},
        {"socks_port", std::to_string(node.port)},
        {"email", account.email},
        {"plan", plan ? (*plan)["name"].get<std::string>() : "无订阅"}};
    std::string document;
    for (const auto& line : settings.subscriptionTemplate)
        document += fillPlaceholders(line, values) + "\n";
    return document;
}

std::string subscriptionUserInfo(const Account& account)
{
    return "upload=" + std::to_string(account.u) + "; download=" + std::to_string(account.d) +
           "; total=" + std::to_string(account.transferEnable) +
           "; expire=" + (account.expiredAt ? std::to_string(*account.expiredAt) : "");
}

} // namespace corvel::demo
