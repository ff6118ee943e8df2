/*
 * Produces the text of a subscription download: the settings' template filled in for one account
 * and node, or a fixed replacement document. It also formats the account's usage as a single line
 * of "name=value" pairs, which the download handler sends as a header. Nothing is stored between
 * calls.
 */
#include "subscription_document.h"

#include "records.h"

namespace corvel::demo {

std::string subscriptionDocument(const DemoSettings& settings, const Account& account,
                                 const ProxyNode& node, bool extraNode)
{
    const Json* plan = account.planId ? settings.plan(*account.planId) : nullptr;
    // A plan that is found must have a string under "name": operator[] on a const object does not
    // tolerate a missing key.
    const std::string planName = plan ? (*plan)["name"].get<std::string>() : "无订阅";
    const std::string extraName = "\"演示节点 03 - " + planName + "\"";
    // The quotes are part of extraName, so the node entry and the group member carry the same YAML
    // string. Their indents of two and six spaces must fit the template's lists. Without the extra
    // node both values are empty, and a template line holding only that marker turns blank.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"socks_host", node.host},
        {"socks_port", std::to_string(node.port)},
        {"email", account.email},
        {"plan", planName},
        {"extra_node", extraNode ? "  - {name: " + extraName + ", type: socks5, server: " +
                                       node.host + ", port: " + std::to_string(node.port) + "}"
                                 : ""},
        {"extra_member", extraNode ? "      - " + extraName : ""}};
    std::string document;
    for (const auto& line : settings.subscriptionTemplate)
        document += fillPlaceholders(line, values) + "\n";
    return document;
}

std::string replacementDocument(const std::string& kind)
{
    // This kind is a notice with no proxies in it; every other kind gets the profile below.
    if (kind == "not_profile")
        return "# 面板通知\n"
               "code: 403\n"
               "message: 您的订阅已过期，请续费后继续使用\n"
               "data: ~\n";
    return "mixed-port: 7890\n"
           "mode: rule\n"
           "proxies:\n"
           "  - {name: \"🇯🇵 东京 WG\", type: wireguard, server: 127.0.0.1, port: 51820, "
           "private-key: cHJpdmF0ZQ==, public-key: cHVibGlj, ip: 10.0.0.2}\n"
           "  - {name: \"🇸🇬 新加坡 Snell\", type: snell, server: 127.0.0.1, port: 44046, "
           "psk: demo-psk}\n"
           "proxy-groups:\n"
           "  - name: 节点选择\n"
           "    type: select\n"
           "    proxies: [\"🇯🇵 东京 WG\", \"🇸🇬 新加坡 Snell\"]\n"
           "rules:\n"
           "  - MATCH,节点选择\n";
}

std::string subscriptionUserInfo(const Account& account)
{
    // Without an expiry date the last field stays empty, as in "upload=1; download=2; total=10;
    // expire=".
    return "upload=" + std::to_string(account.u) + "; download=" + std::to_string(account.d) +
           "; total=" + std::to_string(account.transferEnable) +
           "; expire=" + (account.expiredAt ? std::to_string(*account.expiredAt) : "");
}

} // namespace corvel::demo
