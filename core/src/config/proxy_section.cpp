#include "config/sections.h"
#include "config/text_util.h"
#include "config/yaml_fields.h"

namespace clash::config::detail {

namespace {

// A field every node needs: present, a text, not empty.
Result<std::string> requiredText(const YAML::Node& node, std::string_view key,
                                 const std::string& label)
{
    const YAML::Node value = yaml::field(node, key);
    if (yaml::isAbsent(value))
        return Result<std::string>::failure(label + ": missing field \"" + std::string(key) + "\"" +
                                            yaml::lineOf(node));
    auto text = yaml::text(value);
    if (!text)
        return Result<std::string>::failure(label + ": field \"" + std::string(key) +
                                            "\" must be a text" + yaml::lineOf(value));
    if (text->empty())
        return Result<std::string>::failure(label + ": field \"" + std::string(key) +
                                            "\" is empty" + yaml::lineOf(value));
    return std::move(*text);
}

Result<ProxyConfig> readProxy(const YAML::Node& node, size_t position)
{
    const std::string ordinal = "proxy " + std::to_string(position + 1);
    if (!node.IsMap())
        return Result<ProxyConfig>::failure(ordinal + " is not a map" + yaml::lineOf(node));
    ProxyConfig proxy;
    auto name = requiredText(node, "name", ordinal);
    if (!name)
        return failedWith<ProxyConfig>(name);
    proxy.name = std::move(name.value());
    const std::string label = "proxy " + quoted(proxy.name);

    auto type = requiredText(node, "type", label);
    if (!type)
        return failedWith<ProxyConfig>(type);
    proxy.type = toLower(type.value());
    auto server = requiredText(node, "server", label);
    if (!server)
        return failedWith<ProxyConfig>(server);
    proxy.server = std::move(server.value());

    const YAML::Node portNode = yaml::field(node, "port");
    if (yaml::isAbsent(portNode))
        return Result<ProxyConfig>::failure(label + ": missing field \"port\"" +
                                            yaml::lineOf(node));
    const auto port = yaml::readPort(portNode, label);
    if (!port || port.value() == 0)
        return Result<ProxyConfig>::failure(
            port ? "malformed port " + label + ": 0 is not a usable port" + yaml::lineOf(portNode)
                 : port.error());
    proxy.port = port.value();

    const auto udp = yaml::readBool(yaml::field(node, "udp"), label + " udp", false);
    if (!udp)
        return failedWith<ProxyConfig>(udp);
    proxy.udp = udp.value();
    proxy.options = node;
    return proxy;
}

} // namespace

Result<std::vector<ProxyConfig>> readProxies(const YAML::Node& list)
{
    std::vector<ProxyConfig> proxies;
    if (yaml::isAbsent(list))
        return proxies;
    if (!list.IsSequence())
        return Result<std::vector<ProxyConfig>>::failure("proxies must be a list" +
                                                         yaml::lineOf(list));
    proxies.reserve(list.size());
    for (const YAML::Node& item : list) {
        auto proxy = readProxy(item, proxies.size());
        if (!proxy)
            return failedWith<std::vector<ProxyConfig>>(proxy);
        proxies.push_back(std::move(proxy.value()));
    }
    return proxies;
}

Result<std::vector<std::string>> readNameList(const YAML::Node& node, const std::string& what)
{
    std::vector<std::string> names;
    if (yaml::isAbsent(node))
        return names;
    if (!node.IsSequence())
        return Result<std::vector<std::string>>::failure(what + " must be a list" +
                                                         yaml::lineOf(node));
    for (const YAML::Node& item : node) {
        auto name = yaml::text(item);
        if (!name || name->empty())
            return Result<std::vector<std::string>>::failure(
                what + " holds an item that is not a name" + yaml::lineOf(item));
        names.push_back(std::move(*name));
    }
    return names;
}

} // namespace clash::config::detail
