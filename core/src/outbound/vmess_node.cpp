#include "outbound/vmess_node.h"

#include "net/dial.h"
#include "net/timeout.h"
#include "outbound/vmess_stream.h"

#include <ctime>
#include <openssl/rand.h>

namespace clash::outbound {

using namespace proto::vmess;

namespace {

// A scalar of the node's map as text; nothing when absent.
std::optional<std::string> scalar(const YAML::Node& map, const char* key)
{
    if (!map || !map.IsMap())
        return std::nullopt;
    const YAML::Node value = map[key];
    if (!value || !value.IsScalar())
        return std::nullopt;
    return value.Scalar();
}

std::optional<Security> securityNamed(const std::string& name)
{
    if (name.empty() || name == "auto")
        return autoSecurity();
    if (name == "aes-128-gcm")
        return Security::Aes128Gcm;
    if (name == "chacha20-poly1305")
        return Security::Chacha20Poly1305;
    if (name == "none")
        return Security::None;
    return std::nullopt;
}

// ws-opts: {path, headers}, or the older ws-path and ws-headers.
Status readWebSocket(const YAML::Node& map, const ServerOptions& server, net::WebSocketOptions& ws)
{
    const YAML::Node opts = map["ws-opts"];
    const bool nested = opts && opts.IsMap();
    if (opts && !opts.IsNull() && !nested)
        return Status::failure("'ws-opts' must be a map");
    if (auto path = nested ? scalar(opts, "path") : std::nullopt)
        ws.path = *path;
    else if (auto old = scalar(map, "ws-path"))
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

std::array<uint8_t, 16> randomBytes16()
{
    std::array<uint8_t, 16> out{};
    RAND_bytes(out.data(), static_cast<int>(out.size()));
    return out;
}

} // namespace

Result<VmessOptions> readVmessOptions(const config::ProxyConfig& proxy, const ServerOptions& server)
{
    using R = Result<VmessOptions>;
    const auto fail = [&proxy](const std::string& why) {
        return R::failure("proxy '" + proxy.name + "': " + why);
    };
    const YAML::Node& map = proxy.options;
    VmessOptions options;
    const auto uuidText = scalar(map, "uuid");
    if (!uuidText || uuidText->empty())
        return fail("missing 'uuid'");
    const auto uuid = parseUuid(*uuidText);
    if (!uuid)
        return fail("'uuid' is not a UUID");
    options.commandKey = commandKey(*uuid);
    const std::string alterId = scalar(map, "alterId").value_or("0");
    if (alterId != "0")
        return fail("alterId " + alterId +
                    " is not supported: only VMess AEAD with alterId 0 is supported");
    const std::string cipher = scalar(map, "cipher").value_or("auto");
    const auto security = securityNamed(cipher);
    if (!security)
        return fail("cipher '" + cipher +
                    "' is not supported (auto, aes-128-gcm, chacha20-poly1305, none)");
    options.security = *security;
    const std::string network = scalar(map, "network").value_or("tcp");
    if (network == "ws") {
        net::WebSocketOptions ws;
        if (auto status = readWebSocket(map, server, ws); !status)
            return fail(status.error());
        options.webSocket = std::move(ws);
    } else if (network != "tcp") {
        return fail("network '" + network + "' is not supported (tcp, ws)");
    }
    return options;
}

Result<std::unique_ptr<Outbound>> makeVmessNode(const config::ProxyConfig& proxy)
{
    using Made = Result<std::unique_ptr<Outbound>>;
    auto server = readServerOptions(proxy);
    if (!server)
        return Made::failure(server.error());
    // yaml-cpp throws on shapes it does not expect; a node is refused instead.
    auto options = [&]() -> Result<VmessOptions> {
        try {
            return readVmessOptions(proxy, server.value());
        } catch (const YAML::Exception& error) {
            return Result<VmessOptions>::failure("proxy '" + proxy.name +
                                                 "': unreadable vmess keys: " + error.what());
        }
    }();
    if (!options)
        return Made::failure(options.error());
    return std::unique_ptr<Outbound>(std::make_unique<VmessNode>(
        proxy.name, std::move(server.value()), std::move(options.value()), proxy.udp));
}

VmessNode::VmessNode(std::string name, ServerOptions server, VmessOptions options, bool udp)
    : Outbound(std::move(name)), m_server(std::move(server)), m_options(std::move(options)),
      m_udp(udp)
{}

net::awaitable<DialResult> VmessNode::dial(const proto::TargetAddress& destination, Chain& chain)
{
    chain.push_back(name());
    auto stream = co_await openServerStream(m_server);
    if (!stream)
        co_return stream;
    auto ready = co_await net::withTimeout(handshake(std::move(stream.value()), destination),
                                           net::kConnectTimeout);
    if (!ready)
        co_return DialResult::failure("vmess handshake with " + m_server.server + " timed out");
    co_return std::move(*ready);
}

net::awaitable<DialResult> VmessNode::handshake(StreamPtr stream,
                                                const proto::TargetAddress& destination) const
{
    if (m_options.webSocket) {
        auto ws = co_await net::openWebSocket(std::move(stream), *m_options.webSocket);
        if (!ws)
            co_return DialResult::failure("vmess server " + m_server.server + ": " + ws.error());
        stream = std::move(ws.value());
    }
    Request request;
    request.bodyKey = randomBytes16();
    request.bodyIv = randomBytes16();
    const auto noise = randomBytes16();
    request.responseAuth = noise[0];
    request.padding.assign(reinterpret_cast<const char*>(noise.data()) + 1, noise[1] % 16);
    request.security = m_options.security;
    if (request.security == Security::None)
        request.options &= static_cast<uint8_t>(~kGlobalPadding);
    request.destination = destination;
    const std::string instruction = encodeInstruction(request);
    if (instruction.empty())
        co_return DialResult::failure("vmess cannot carry the host name " + destination.host);
    const auto salt = randomBytes16(); // the AuthID's random part and the header nonce
    const std::string header = sealHeader(
        m_options.commandKey, instruction,
        authId(m_options.commandKey, std::time(nullptr), std::span(salt).subspan<0, 4>()),
        std::span(salt).subspan<8, 8>());
    // The server answers only once the target does, so the dial ends here;
    // a refused user shows as a closed stream on the first read.
    if (auto [ec, n] = co_await stream->write(asio::buffer(header)); ec)
        co_return DialResult::failure("vmess server " + m_server.server +
                                      " closed: " + ec.message());
    co_return StreamPtr(std::make_unique<VmessStream>(std::move(stream), request));
}

} // namespace clash::outbound
