/*
 * Turns a proxy entry of the profile into checked TrojanOptions. The small readers each take one
 * part of the option map and return a value or a reason, and readTrojanOptions runs them in turn,
 * stops at the first failure and puts the proxy's name in front of the reason. Absent optional
 * keys fall back to defaults.
 */
#include "outbound/trojan_options.h"

#include "config/yaml_fields.h"
#include "proto/trojan_request.h"

namespace clash::outbound {
namespace {

namespace yaml = config::yaml;
using Read = Result<TrojanOptions>;

// The password is taken exactly as written: no trimming, any length.
Result<std::string> readPassword(const yaml::Value* map)
{
    const yaml::Value* value = yaml::field(map, "password");
    // Absence is tested first, so the short circuit keeps isScalar() away from a value that is not
    // there.
    if (yaml::isAbsent(value) || !value->isScalar())
        return Result<std::string>::failure("missing 'password'");
    if (value->scalar.empty())
        return Result<std::string>::failure("'password' is empty");
    return std::string(value->scalar);
}

// `alpn: [h2, http/1.1]`, or one protocol written as a plain text.
Result<std::vector<std::string>> readAlpn(const yaml::Value* value)
{
    using R = Result<std::vector<std::string>>;
    std::vector<std::string> list;
    // No `alpn` is not an error: the empty list is the result.
    if (yaml::isAbsent(value))
        return list;
    if (value->isScalar()) {
        // A plain text is one name and is not split, so "h2,http/1.1" becomes a single name of 11
        // bytes.
        list.emplace_back(value->scalar);
    } else if (value->isSequence()) {
        for (const yaml::Value* item : value->items) {
            if (!item->isScalar())
                return R::failure("'alpn' must be a list of protocol names");
            list.emplace_back(item->scalar);
        }
    } else {
        return R::failure("'alpn' must be a list of protocol names");
    }
    // ALPN puts a one-byte length in front of each name, and an empty name is not allowed there,
    // hence 1 to 255.
    for (const auto& protocol : list)
        if (protocol.empty() || protocol.size() > 255)
            return R::failure("'alpn' names are 1 to 255 bytes long");
    return list;
}

// Fills wsPath and wsHeaders. Without `ws-opts` both keep their defaults, the path "/" and no
// headers.
Status readWebSocket(const yaml::Value* map, TrojanOptions& options)
{
    const yaml::Value* ws = yaml::field(map, "ws-opts");
    if (yaml::isAbsent(ws))
        return std::monostate();
    if (!ws->isMap())
        return Status::failure("'ws-opts' must be a map");
    auto path = yaml::readString(yaml::field(ws, "path"), "'ws-opts.path'", "/");
    if (!path)
        return Status::failure(path.error());
    // An empty path becomes "/", which also gives front() below a character to look at.
    options.wsPath = path->empty() ? "/" : path.value();
    if (options.wsPath.front() != '/')
        return Status::failure("'ws-opts.path' must start with '/'");
    const yaml::Value* headers = yaml::field(ws, "headers");
    if (yaml::isAbsent(headers))
        return std::monostate();
    if (!headers->isMap())
        return Status::failure("'ws-opts.headers' must be a map");
    // Pairs are appended in the order of the map. The colon is barred only in names, where it
    // would end the name early; a value such as "example:8080" may hold one.
    for (const auto& [key, item] : headers->entries) {
        auto value = yaml::readString(item, "a 'ws-opts.headers' value");
        if (!key->isScalar() || !value)
            return Status::failure("'ws-opts.headers' must map names to texts");
        const std::string_view name = key->scalar;
        // A line break would let a profile write its own request lines.
        if (name.find_first_of("\r\n:") != std::string::npos ||
            value->find_first_of("\r\n") != std::string::npos)
            return Status::failure("'ws-opts.headers' holds a line break");
        options.wsHeaders.emplace_back(name, std::move(value.value()));
    }
    return std::monostate();
}

// `ws-opts` is looked at only when the network is "ws"; with "tcp" even a malformed one passes
// unnoticed.
Status readTransport(const yaml::Value* map, TrojanOptions& options)
{
    auto network = yaml::readString(yaml::field(map, "network"), "'network'", "tcp");
    if (!network)
        return Status::failure(network.error());
    if (network.value() == "ws") {
        options.webSocket = true;
        return readWebSocket(map, options);
    }
    // An empty `network` counts as tcp, just like a missing one.
    if (network.value() != "tcp" && !network->empty())
        return Status::failure("network '" + network.value() +
                               "' is not supported for trojan nodes (tcp and ws are)");
    return std::monostate();
}

} // namespace

// The order matters in one place: the server must be known before `sni`, which falls back to it.
// For a proxy named "a" with port 0 the result is "proxy 'a': missing or invalid 'port'".
Result<TrojanOptions> readTrojanOptions(const config::ProxyConfig& proxy)
{
    const auto fail = [&](const std::string& why) {
        return Read::failure("proxy '" + proxy.name + "': " + why);
    };
    TrojanOptions options;
    options.server = proxy.server;
    options.port = proxy.port;
    options.udp = proxy.udp;
    if (options.server.empty())
        return fail("missing 'server'");
    if (options.port == 0)
        return fail("missing or invalid 'port'");
    const yaml::Value* map = proxy.optionsMap();
    auto password = readPassword(map);
    if (!password)
        return fail(password.error());
    options.key = proto::trojan::passwordKey(password.value());
    auto sni = yaml::readString(yaml::field(map, "sni"), "'sni'", options.server);
    if (!sni)
        return fail(sni.error());
    // An `sni` that is present but empty also means the server's own name.
    options.serverName = sni->empty() ? options.server : sni.value();
    auto skip = yaml::readBool(yaml::field(map, "skip-cert-verify"), "'skip-cert-verify'", false);
    if (!skip)
        return fail(skip.error());
    options.skipCertVerify = skip.value();
    auto alpn = readAlpn(yaml::field(map, "alpn"));
    if (!alpn)
        return fail(alpn.error());
    options.alpn = std::move(alpn.value());
    if (auto transport = readTransport(map, options); !transport)
        return fail(transport.error());
    return options;
}

} // namespace clash::outbound
