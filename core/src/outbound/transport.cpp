#include "outbound/transport.h"

#include "net/dial.h"
#include "net/timeout.h"

namespace clash::outbound {
namespace {

// ws-opts: {path, headers}, or the older ws-path and ws-headers.
Status readWebSocket(const YAML::Node& map, const ServerOptions& server, net::WebSocketOptions& ws)
{
    const YAML::Node opts = map["ws-opts"];
    const bool nested = opts && opts.IsMap();
    if (opts && !opts.IsNull() && !nested)
        return Status::failure("'ws-opts' must be a map");
    if (auto path = nested ? scalarOption(opts, "path") : std::nullopt)
        ws.path = *path;
    else if (auto old = scalarOption(map, "ws-path"))
        ws.path = *old;
    if (ws.path.empty())
        ws.path = "/";
    if (ws.path.front() != '/')
        return Status::failure("'ws-opts.path' must start with '/'");
    const YAML::Node headers = nested && opts["headers"] ? opts["headers"] : map["ws-headers"];
    if (headers && !headers.IsNull() && !headers.IsMap())
        return Status::failure("'ws-opts.headers' must be a map");
    if (headers && headers.IsMap()) {
        for (const auto& entry : headers) {
            if (!entry.second.IsScalar())
                return Status::failure("websocket header '" + entry.first.Scalar() +
                                       "' must be text");
            ws.headers.emplace_back(entry.first.Scalar(), entry.second.Scalar());
        }
    }
    ws.host = server.serverName;
    return std::monostate();
}

// h2-opts: {host: [names], path}; the host list may also be a single name.
Status readHttp2(const YAML::Node& map, const ServerOptions& server, net::H2Options& h2)
{
    const YAML::Node opts = map["h2-opts"];
    if (opts && !opts.IsNull() && !opts.IsMap())
        return Status::failure("'h2-opts' must be a map");
    if (auto path = scalarOption(opts, "path"))
        h2.path = *path;
    if (h2.path.empty())
        h2.path = "/";
    if (h2.path.front() != '/')
        return Status::failure("'h2-opts.path' must start with '/'");
    const YAML::Node hosts = opts ? opts["host"] : YAML::Node();
    if (hosts && hosts.IsScalar()) {
        h2.hosts.push_back(hosts.Scalar());
    } else if (hosts && hosts.IsSequence()) {
        for (const auto& host : hosts) {
            if (!host.IsScalar())
                return Status::failure("'h2-opts.host' must list names");
            h2.hosts.push_back(host.Scalar());
        }
    } else if (hosts && !hosts.IsNull()) {
        return Status::failure("'h2-opts.host' must list names");
    }
    if (h2.hosts.empty())
        h2.hosts.push_back(server.serverName);
    return std::monostate();
}

} // namespace

Result<Transport> readTransport(const YAML::Node& map, ServerOptions& server)
{
    Transport transport;
    const std::string network = scalarOption(map, "network").value_or("tcp");
    Status read = std::monostate();
    if (network == "ws") {
        transport.kind = Transport::Kind::WebSocket;
        read = readWebSocket(map, server, transport.webSocket);
    } else if (network == "h2") {
        transport.kind = Transport::Kind::Http2;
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
    if (!stream || transport.kind == Transport::Kind::Tcp)
        co_return stream;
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
    if (!carried->ok())
        co_return DialResult::failure("server " + server.server + ": " + carried->error());
    co_return std::move(carried->value());
}

} // namespace clash::outbound
