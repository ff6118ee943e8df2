/*
 * Reads a Shadowsocks node's plugin settings and puts that plugin's layer on the server stream.
 * readShadowsocksPlugin picks a reader by name, and unknown names and modes fail there, while the
 * node is being built, not at the first connection. openPluginStream later uses the result on each
 * dial: it connects with TLS if the plugin asks for it, then wraps the stream in obfs, or in a
 * WebSocket with an optional multiplexing layer on top.
 */
#include "outbound/shadowsocks_plugin.h"

#include "config/yaml_fields.h"
#include "net/dial.h"
#include "net/timeout.h"
#include "outbound/mux_stream.h"

namespace clash::outbound {
namespace {

namespace yaml = config::yaml;
using Plugin = Result<ShadowsocksPlugin>;

bool flag(const yaml::Value* opts, const char* key, bool otherwise)
{
    const auto text = scalarOption(opts, key);
    if (!text)
        return otherwise;
    // Other text, such as yes, means off, even when otherwise is true; the fallback is for an
    // option that is absent or not a scalar.
    return *text == "true" || *text == "1";
}

Plugin readObfs(const yaml::Value* opts, const config::ProxyConfig& proxy)
{
    ShadowsocksPlugin plugin;
    plugin.kind = ShadowsocksPlugin::Kind::Obfs;
    const std::string mode = scalarOption(opts, "mode").value_or("http");
    if (mode == "tls")
        plugin.obfsMode = ObfsStream::Mode::Tls;
    else if (mode != "http")
        return Plugin::failure("obfs mode \"" + mode + "\" is not supported (http, tls)");
    plugin.obfsHost = scalarOption(opts, "host").value_or(proxy.server);
    return plugin;
}

Plugin readV2ray(const yaml::Value* opts, const config::ProxyConfig& proxy)
{
    ShadowsocksPlugin plugin;
    plugin.kind = ShadowsocksPlugin::Kind::V2ray;
    const std::string mode = scalarOption(opts, "mode").value_or("websocket");
    if (mode != "websocket")
        return Plugin::failure("v2ray-plugin mode \"" + mode + "\" is not supported (websocket)");
    plugin.tls = flag(opts, "tls", false);
    plugin.skipCertVerify = flag(opts, "skip-cert-verify", false);
    // The plugin's own client multiplexes unless told not to, and its
    // server reads nothing else.
    plugin.mux = flag(opts, "mux", true);
    // openPluginStream also uses this host as the TLS server name, so without the option both fall
    // back to the server's address.
    plugin.webSocket.host = scalarOption(opts, "host").value_or(proxy.server);
    plugin.webSocket.path = scalarOption(opts, "path").value_or("/");
    // The empty test must come first, as front() on an empty string is undefined.
    if (plugin.webSocket.path.empty() || plugin.webSocket.path.front() != '/')
        return Plugin::failure("v2ray-plugin 'path' must start with '/'");
    // A header whose value is a list or a map is left out without an error.
    if (const yaml::Value* headers = yaml::field(opts, "headers"))
        for (const auto& [key, value] : headers->entries)
            if (value->isScalar())
                plugin.webSocket.headers.emplace_back(key->scalar, value->scalar);
    return plugin;
}

} // namespace

Result<ShadowsocksPlugin> readShadowsocksPlugin(const config::ProxyConfig& proxy)
{
    const yaml::Value* map = proxy.optionsMap();
    const std::string name = scalarOption(map, "plugin").value_or("");
    // An absent plugin and one set to an empty string both give Kind::None, a plain TCP stream.
    if (name.empty())
        return ShadowsocksPlugin();
    const yaml::Value* opts = yaml::field(map, "plugin-opts");
    // Absent options are fine, as the readers then use their defaults.
    if (!yaml::isAbsent(opts) && !opts->isMap())
        return Plugin::failure("'plugin-opts' must be a map");
    if (name == "obfs")
        return readObfs(opts, proxy);
    if (name == "v2ray-plugin")
        return readV2ray(opts, proxy);
    return Plugin::failure("plugin \"" + name + "\" is not supported (obfs, v2ray-plugin)");
}

net::awaitable<DialResult> openPluginStream(const ServerOptions& server,
                                            const ShadowsocksPlugin& plugin)
{
    using Kind = ShadowsocksPlugin::Kind;
    // Changes a copy, because the node needs its own options again for the next dial. TLS and
    // certificate checking follow the plugin's settings, not those of the node's entry. Without
    // v2ray-plugin the server name is empty, which does not matter because TLS is off.
    ServerOptions transport = server;
    transport.tls = plugin.kind == Kind::V2ray && plugin.tls;
    transport.skipCertVerify = plugin.skipCertVerify;
    transport.serverName = plugin.webSocket.host;
    auto stream = co_await openServerStream(transport);
    // A failed connect and a node without a plugin share this exit, since both pass the result on
    // as it is.
    if (!stream || plugin.kind == Kind::None)
        co_return stream;
    if (plugin.kind == Kind::Obfs)
        co_return StreamPtr(std::make_unique<ObfsStream>(std::move(stream.value()), plugin.obfsMode,
                                                         plugin.obfsHost, server.port));
    // The stream moves into the handshake, so after a failure nothing is left here to close. The
    // outer test below is for the time-out, the inner one for the handshake's own error.
    auto ws = co_await net::withTimeout(
        net::openWebSocket(std::move(stream.value()), plugin.webSocket), net::kConnectTimeout);
    if (!ws)
        co_return DialResult::failure("WebSocket handshake with " + server.server + " timed out");
    if (!ws->ok())
        co_return DialResult::failure("v2ray-plugin server " + server.server + ": " + ws->error());
    if (!plugin.mux)
        co_return std::move(ws->value());
    co_return StreamPtr(std::make_unique<MuxStream>(std::move(ws->value())));
}

} // namespace clash::outbound
