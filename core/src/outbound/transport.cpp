/*
 * Turns a node's network settings into a Transport and later opens the stream it describes.
 * readTransport picks the kind and fills in the matching options, with defaults taken from the
 * server's settings; for h2 it also changes those settings. openTransport therefore has to get the
 * same ServerOptions that readTransport was given. It connects to the server first, then sets up
 * the WebSocket or HTTP/2 stream on top.
 */
#include "outbound/transport.h"

#include "config/yaml_fields.h"
#include "net/dial.h"
#include "net/timeout.h"

namespace clash::outbound {
namespace {

namespace yaml = config::yaml;

// ws-opts: {path, headers}, or the older ws-path and ws-headers.
Status readWebSocket(const yaml::Value* map, const ServerOptions& server, net::WebSocketOptions& ws)
{
    const yaml::Value* opts = yaml::field(map, "ws-opts");
    const bool nested = opts && opts->isMap();
    if (!yaml::isAbsent(opts) && !nested)
        return Status::failure("'ws-opts' must be a map");
    // The nested path wins over ws-path, which is read only when the nested one is missing.
    if (auto path = nested ? scalarOption(opts, "path") : std::nullopt)
        ws.path = *path;
    else if (auto old = scalarOption(map, "ws-path"))
        ws.path = *old;
    // The default also guarantees that front() below has a character to look at.
    if (ws.path.empty())
        ws.path = "/";
    if (ws.path.front() != '/')
        return Status::failure("'ws-opts.path' must start with '/'");
    // The two header maps are not merged: when ws-opts has a headers key, ws-headers is ignored
    // altogether.
    const yaml::Value* own = nested ? yaml::field(opts, "headers") : nullptr;
    const yaml::Value* headers = own ? own : yaml::field(map, "ws-headers");
    if (!yaml::isAbsent(headers) && !headers->isMap())
        return Status::failure("'ws-opts.headers' must be a map");
    if (headers) {
        for (const auto& [name, value] : headers->entries) {
            if (!value->isScalar())
                return Status::failure("websocket header '" + std::string(name->scalar) +
                                       "' must be text");
            ws.headers.emplace_back(name->scalar, value->scalar);
        }
    }
    ws.host = server.serverName;
    return std::monostate();
}

// h2-opts: {host: [names], path}; the host list may also be a single name.
Status readHttp2(const yaml::Value* map, const ServerOptions& server, net::H2Options& h2)
{
    const yaml::Value* opts = yaml::field(map, "h2-opts");
    if (!yaml::isAbsent(opts) && !opts->isMap())
        return Status::failure("'h2-opts' must be a map");
    if (auto path = scalarOption(opts, "path"))
        h2.path = *path;
    if (h2.path.empty())
        h2.path = "/";
    if (h2.path.front() != '/')
        return Status::failure("'h2-opts.path' must start with '/'");
    const yaml::Value* hosts = yaml::field(opts, "host");
    // A single name and a list both end up in hosts; a value of another shape, such as a map, is
    // refused below.
    if (hosts && hosts->isScalar()) {
        h2.hosts.emplace_back(hosts->scalar);
    } else if (hosts && hosts->isSequence()) {
        for (const yaml::Value* host : hosts->items) {
            if (!host->isScalar())
                return Status::failure("'h2-opts.host' must list names");
            h2.hosts.emplace_back(host->scalar);
        }
    } else if (!yaml::isAbsent(hosts)) {
        return Status::failure("'h2-opts.host' must list names");
    }
    // This covers an empty list as well as a missing key, so at least one host is set on success.
    if (h2.hosts.empty())
        h2.hosts.push_back(server.serverName);
    return std::monostate();
}

} // namespace

Result<Transport> readTransport(const config::yaml::Value* map, ServerOptions& server)
{
    Transport transport;
    const std::string network = scalarOption(map, "network").value_or("tcp");
    // Stays a success for tcp, which has no options to read.
    Status read = std::monostate();
    if (network == "ws") {
        transport.kind = Transport::Kind::WebSocket;
        read = readWebSocket(map, server, transport.webSocket);
    } else if (network == "h2") {
        transport.kind = Transport::Kind::Http2;
        // Both settings take effect when the server stream is opened, before any HTTP/2 is spoken.
        // They override what the node configured, including its own ALPN list.
        server.tls = true;
        server.alpn = {"h2"};
        read = readHttp2(map, server, transport.h2);
    } else if (network != "tcp") {
        return Result<Transport>::failure("network '" + network +
                                          "' is not supported (tcp, ws, h2)");
    }
    if (!read)
        return Result<Transport>::failure(read.error());
    return transport;
}

net::awaitable<DialResult> openTransport(const ServerOptions& server, const Transport& transport)
{
    auto stream = co_await openServerStream(server);
    // A failed connection and plain TCP leave the same way: the result is already what the caller
    // needs.
    if (!stream || transport.kind == Transport::Kind::Tcp)
        co_return stream;
    // The outer optional is empty on time-out; the inner result tells whether the set-up itself
    // worked.
    std::optional<DialResult> carried;
    if (transport.kind == Transport::Kind::WebSocket)
        carried = co_await net::withTimeout(
            net::openWebSocket(std::move(stream.value()), transport.webSocket),
            net::kConnectTimeout);
    else
        carried = co_await net::withTimeout(
            net::openH2Stream(std::move(stream.value()), transport.h2), net::kConnectTimeout);
    if (!carried)
        co_return DialResult::failure("transport set-up with " + server.server + " timed out");
    // Adds the server's name to the error, so that the message shows which node failed.
    if (!carried->ok())
        co_return DialResult::failure("server " + server.server + ": " + carried->error());
    co_return std::move(carried->value());
}

} // namespace clash::outbound
