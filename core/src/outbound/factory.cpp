#include "outbound/factory.h"

#include "outbound/http_node.h"
#include "outbound/server_options.h"
#include "outbound/shadowsocks_node.h"
#include "outbound/socks5_node.h"
#include "outbound/trojan_node.h"
#include "outbound/vless_node.h"
#include "outbound/vmess_node.h"

#include <string_view>

namespace clash::outbound {
namespace {

using Made = Result<std::unique_ptr<Outbound>>;

Made makeSocks5(const config::ProxyConfig& proxy)
{
    auto options = readServerOptions(proxy);
    if (!options)
        return Made::failure(options.error());
    return std::unique_ptr<Outbound>(
        std::make_unique<Socks5Node>(proxy.name, std::move(options.value()), proxy.udp));
}

Made makeHttp(const config::ProxyConfig& proxy)
{
    auto options = readServerOptions(proxy);
    if (!options)
        return Made::failure(options.error());
    return std::unique_ptr<Outbound>(
        std::make_unique<HttpNode>(proxy.name, std::move(options.value())));
}

Made makeTrojan(const config::ProxyConfig& proxy)
{
    auto options = readTrojanOptions(proxy);
    if (!options)
        return Made::failure(options.error());
    return std::unique_ptr<Outbound>(
        std::make_unique<TrojanNode>(proxy.name, std::move(options.value())));
}

struct Protocol
{
    std::string_view type;
    Made (*make)(const config::ProxyConfig&);
};

// One entry per node type the core speaks.
constexpr Protocol kProtocols[] = {
    {"socks5", makeSocks5}, {"http", makeHttp},       {"ss", makeShadowsocksNode},
    {"trojan", makeTrojan}, {"vmess", makeVmessNode}, {"vless", makeVlessNode},
};

// Node types seen in subscriptions that this core does not speak; each is
// refused with a reason rather than as unknown.
constexpr std::string_view kUnspoken[] = {"ssr",  "snell",     "hysteria", "hysteria2",
                                          "tuic", "wireguard", "ssh",      "mieru"};

} // namespace

Made makeOutbound(const config::ProxyConfig& proxy)
{
    if (proxy.name.empty())
        return Made::failure("a proxy without a name");
    // Run without its first hop, the node would reach its server from here
    // instead of through the node the profile put in front of it.
    if (!scalarOption(proxy.optionsMap(), "dialer-proxy").value_or("").empty())
        return Made::failure("'dialer-proxy' (a chain through another node) is not supported");
    for (const auto& protocol : kProtocols) {
        if (protocol.type != proxy.type)
            continue;
        auto made = protocol.make(proxy);
        // The caller names the node; readers put its name in front of their reason.
        const std::string label = "proxy '" + proxy.name + "': ";
        if (!made && made.error().starts_with(label))
            return Made::failure(made.error().substr(label.size()));
        return made;
    }
    for (const auto type : kUnspoken)
        if (type == proxy.type)
            return Made::failure("type \"" + proxy.type + "\" is not supported by this core");
    return Made::failure("unknown type \"" + proxy.type + "\"");
}

} // namespace clash::outbound
