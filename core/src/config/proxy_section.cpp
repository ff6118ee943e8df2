/*
 * Turns the YAML list of proxy nodes into ProxyConfig entries of a Profile. readProxies takes the
 * nodes in order, reads the name first through readName, then the rest through readFields, and
 * keeps the node when both succeed. A bad node costs only itself and becomes a warning in
 * profile.report, while a value that is not a list is an error. readNameList stands apart: it
 * reads a plain list of names and fails as a whole on one bad item.
 */
#include "config/sections.h"
#include "config/text_util.h"
#include "config/yaml_fields.h"

namespace clash::config::detail {

namespace {

// A field every node needs: present, a text, not empty.
Result<std::string> requiredText(const yaml::Value* node, std::string_view key)
{
    const yaml::Value* value = yaml::field(node, key);
    // There is no value to point at here, so the message carries the line of the enclosing node;
    // the two checks below can name the value's own line.
    if (yaml::isAbsent(value))
        return Result<std::string>::failure("missing field \"" + std::string(key) + "\"" +
                                            yaml::lineOf(node));
    auto text = yaml::text(value);
    if (!text)
        return Result<std::string>::failure("field \"" + std::string(key) + "\" must be a text" +
                                            yaml::lineOf(value));
    if (text->empty())
        return Result<std::string>::failure("field \"" + std::string(key) + "\" is empty" +
                                            yaml::lineOf(value));
    return std::move(*text);
}

// Reads everything but the name, which the caller has read already.
Status readFields(const yaml::Value* node, ProxyConfig& proxy)
{
    auto type = requiredText(node, "type");
    if (!type)
        return failedWith<std::monostate>(type);
    proxy.type = toLower(type.value());
    auto server = requiredText(node, "server");
    if (!server)
        return failedWith<std::monostate>(server);
    proxy.server = std::move(server.value());

    const yaml::Value* portNode = yaml::field(node, "port");
    if (yaml::isAbsent(portNode))
        return Status::failure("missing field \"port\"" + yaml::lineOf(node));
    const auto port = yaml::readPort(portNode, "of the node");
    if (!port)
        return failedWith<std::monostate>(port);
    // Port 0 gets its own message, and proxy.port is set only after this check.
    if (port.value() == 0)
        return Status::failure("0 is not a usable port" + yaml::lineOf(portNode));
    proxy.port = port.value();

    const auto udp = yaml::readBool(yaml::field(node, "udp"), "udp", false);
    if (!udp)
        return failedWith<std::monostate>(udp);
    proxy.udp = udp.value();
    // The whole node goes into the options, fields read above included. This comes last, so a node
    // that failed a check is not copied.
    proxy.options = yaml::Document::copyOf(*node);
    return std::monostate{};
}

} // namespace

Result<std::string> readName(const yaml::Value* map, const yaml::Document& document)
{
    const yaml::Value* value = yaml::field(map, "name");
    // An absent name and one that is not a text both end as nullopt and share the message below
    // with the empty name.
    const auto name = yaml::isAbsent(value) ? std::nullopt : yaml::text(value);
    if (!name || name->empty())
        return Result<std::string>::failure("missing or empty \"name\"" + yaml::lineOf(map));
    // Bytes that were not UTF-8 were read as U+FFFD: such a name cannot be
    // told apart from others reliably, nor shown or reported as written.
    if (document.onDamagedLine(*value) && name->find("\xEF\xBF\xBD") != std::string::npos)
        return Result<std::string>::failure("the name " + quotedText(*name) + " is not UTF-8" +
                                            yaml::lineOf(value));
    return *name;
}

void readProxies(const yaml::Value* list, const yaml::Document& document, Profile& profile)
{
    if (yaml::isAbsent(list))
        return;
    if (!list->isSequence()) {
        profile.report.error("proxies must be a list" + yaml::lineOf(list));
        return;
    }
    profile.proxies.reserve(list->items.size());
    for (size_t i = 0; i < list->items.size(); ++i) {
        const yaml::Value* node = list->items[i];
        // Counted from 1 over the list as written, left-out nodes included, so the third item is
        // "proxy 3" even if the first was dropped.
        const std::string ordinal = "proxy " + std::to_string(i + 1);
        if (!node->isMap()) {
            profile.report.warn(ordinal + " left out: not a map" + yaml::lineOf(node));
            continue;
        }
        auto name = readName(node, document);
        if (!name) {
            profile.report.warn(ordinal + " left out: " + name.error());
            continue;
        }
        ProxyConfig proxy;
        proxy.name = std::move(name.value());
        proxy.line = node->line;
        if (Status status = readFields(node, proxy); !status) {
            profile.report.warn("proxy " + quotedText(proxy.name) + " left out: " + status.error());
            // Only a node whose name was read can be listed here; one dropped earlier leaves just
            // its warning.
            profile.leftOut.push_back(proxy.name);
            continue;
        }
        profile.proxies.push_back(std::move(proxy));
    }
}

Result<std::vector<std::string>> readNameList(const yaml::Value* node, const std::string& what)
{
    // An absent list succeeds with no names, so a caller that needs at least one must check for
    // that itself. Order and duplicates are kept as written.
    std::vector<std::string> names;
    if (yaml::isAbsent(node))
        return names;
    if (!node->isSequence())
        return Result<std::vector<std::string>>::failure(what + " must be a list" +
                                                         yaml::lineOf(node));
    names.reserve(node->items.size());
    for (const yaml::Value* item : node->items) {
        auto name = yaml::text(item);
        if (!name || name->empty())
            return Result<std::vector<std::string>>::failure(
                what + " holds an item that is not a name" + yaml::lineOf(item));
        names.push_back(std::move(*name));
    }
    return names;
}

} // namespace clash::config::detail
