/*
 * Carries TCP and UDP flows through a VMess server and reads such nodes from the profile. A flow
 * opens the transport, then handshake() makes fresh keys, seals them with the destination into a
 * header and sends it at once. The same request goes on to VmessStream, which needs its keys to
 * seal the body and to check the answer. The node's own options stay unchanged between flows.
 */
#include "outbound/vmess_node.h"

#include "outbound/stream_packets.h"
#include "outbound/vmess_stream.h"
#include "proto/vmess_legacy.h"

#include <ctime>
#include <openssl/rand.h>

namespace clash::outbound {

using namespace proto::vmess;

namespace {

// An empty name is treated like "auto", which leaves the choice to autoSecurity(). An unknown name
// gives nullopt, which the caller turns into an error listing the accepted ones.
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

std::array<uint8_t, 16> randomBytes16()
{
    std::array<uint8_t, 16> out{};
    RAND_bytes(out.data(), static_cast<int>(out.size()));
    return out;
}

} // namespace

// The server is taken by reference because readTransport() works on it along with the map. Callers
// should move it on only after this returns.
Result<VmessOptions> readVmessOptions(const config::ProxyConfig& proxy, ServerOptions& server)
{
    using R = Result<VmessOptions>;
    const auto fail = [&proxy](const std::string& why) {
        return R::failure("proxy '" + proxy.name + "': " + why);
    };
    const config::yaml::Value* map = proxy.optionsMap();
    VmessOptions options;
    const auto uuidText = scalarOption(map, "uuid");
    if (!uuidText || uuidText->empty())
        return fail("missing 'uuid'");
    const auto uuid = parseUuid(*uuidText);
    if (!uuid)
        return fail("'uuid' is not a UUID");
    options.uuid = *uuid;
    // Derived once per node, so the handshakes need not compute it again.
    options.commandKey = commandKey(*uuid);
    const std::string alterId = scalarOption(map, "alterId").value_or("0");
    // The text is checked digit by digit and not converted, so a long number cannot overflow. "0"
    // and "00" keep the AEAD header, "64" and "010" select the older one, and "-1" is refused.
    if (alterId.empty() || alterId.find_first_not_of("0123456789") != std::string::npos)
        return fail("'alterId' must be a number");
    // Any alterId above 0 asks for the older header; the uuid itself is
    // always among the server's ids, so no alternative id is needed.
    options.legacyHeader = alterId.find_first_not_of('0') != std::string::npos;
    const std::string cipher = scalarOption(map, "cipher").value_or("auto");
    const auto security = securityNamed(cipher);
    if (!security)
        return fail("cipher '" + cipher +
                    "' is not supported (auto, aes-128-gcm, chacha20-poly1305, none)");
    options.security = *security;
    auto transport = readTransport(map, server);
    if (!transport)
        return fail(transport.error());
    options.transport = std::move(transport.value());
    return options;
}

// The server options are read first, since readVmessOptions() needs them, and both are moved into
// the node only once everything has passed.
Result<std::unique_ptr<Outbound>> makeVmessNode(const config::ProxyConfig& proxy)
{
    using Made = Result<std::unique_ptr<Outbound>>;
    auto server = readServerOptions(proxy);
    if (!server)
        return Made::failure(server.error());
    auto options = readVmessOptions(proxy, server.value());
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
    co_return co_await open(destination, kCmdTcp);
}

net::awaitable<UdpResult> VmessNode::openUdp(const proto::TargetAddress& destination, Chain& chain)
{
    // The name enters the chain even when UDP turns out to be disabled.
    chain.push_back(name());
    if (!m_udp)
        co_return udpDisabled();
    auto stream = co_await open(destination, kCmdUdp);
    if (!stream)
        co_return UdpResult::failure(stream.error());
    // In packet mode VmessStream seals each datagram as one chunk and hands out one per read, so
    // the boundaries survive without extra framing here.
    co_return PacketConnPtr(
        std::make_unique<MessagePackets>(std::move(stream.value()), destination));
}

// The transport's failure is given the server's name here; handshake() words its own failures.
net::awaitable<DialResult> VmessNode::open(const proto::TargetAddress& destination, uint8_t command)
{
    auto stream = co_await openTransport(m_server, m_options.transport);
    if (!stream)
        co_return DialResult::failure("vmess server " + m_server.server + ": " + stream.error());
    co_return co_await handshake(std::move(stream.value()), destination, command);
}

// Takes over the stream and returns it wrapped. On a failure the stream is let go together with
// this coroutine.
net::awaitable<DialResult> VmessNode::handshake(StreamPtr stream,
                                                const proto::TargetAddress& destination,
                                                uint8_t command) const
{
    Request request;
    // Key and IV are new for each connection, so two flows of one node do not share a body key
    // stream.
    request.bodyKey = randomBytes16();
    request.bodyIv = randomBytes16();
    const auto noise = randomBytes16();
    request.responseAuth = noise[0];
    // The padding is 0 to 15 bytes long and starts at noise[1], so at most it ends with the
    // array's last byte. With noise[1] = 37 the length is 37 % 16 = 5, and noise[1] to noise[5]
    // are used.
    request.padding.assign(reinterpret_cast<const char*>(noise.data()) + 1, noise[1] % 16);
    request.security = m_options.security;
    // v2ray reads padded chunks of a UDP body wrongly; its own clients send
    // them unpadded.
    if (request.security == Security::None || command == kCmdUdp)
        request.options &= static_cast<uint8_t>(~kGlobalPadding);
    request.command = command;
    request.destination = destination;
    request.legacyHeader = m_options.legacyHeader;
    // The encoder returns an empty text when the host name does not fit. By then the transport is
    // already open.
    const std::string instruction = encodeInstruction(request);
    if (instruction.empty())
        co_return DialResult::failure("vmess cannot carry the host name " + destination.host);
    // Bytes 0 to 3 go into the AuthID and bytes 8 to 15 are the nonce, so the two parts do not
    // overlap.
    const auto salt = randomBytes16(); // the AuthID's random part and the header nonce
    // Both header forms depend on the time, so a clock far off the server's gets the connection
    // refused. The older form shifts it back by 0 to 29 seconds: noise[2] = 95 gives 95 % 30 = 5.
    const std::time_t now = std::time(nullptr);
    const std::string header =
        m_options.legacyHeader
            ? legacy::sealHeader(m_options.uuid, m_options.commandKey, instruction,
                                 now - noise[2] % 30)
            : sealHeader(m_options.commandKey, instruction,
                         authId(m_options.commandKey, now, std::span(salt).subspan<0, 4>()),
                         std::span(salt).subspan<8, 8>());
    // The server answers only once the target does, so the dial ends here;
    // a refused user shows as a closed stream on the first read.
    if (auto [ec, n] = co_await stream->write(asio::buffer(header)); ec)
        co_return DialResult::failure("vmess server " + m_server.server +
                                      " closed: " + ec.message());
    // The request passed on must be the one just sent: the response keys come from it, and the
    // answer has to repeat its responseAuth byte.
    co_return StreamPtr(std::make_unique<VmessStream>(std::move(stream), request));
}

} // namespace clash::outbound
