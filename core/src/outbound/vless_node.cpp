/*
 * Carries TCP and UDP flows through a VLESS server and builds such a node from its profile entry.
 * Both flow kinds share open(), which differs only in the command byte it is given; UDP then adds
 * framing on top of the stream. No reply is awaited while opening, so a refusal by the server
 * shows up later, on a read.
 */
#include "outbound/vless_node.h"

#include "config/yaml_fields.h"
#include "outbound/leading_request_stream.h"
#include "outbound/stream_packets.h"
#include "outbound/vless_stream.h"
#include "proto/vless.h"

namespace clash::outbound {

using namespace proto;

VlessNode::VlessNode(std::string name, ServerOptions server, vmess::Bytes16 uuid,
                     Transport transport, bool udp)
    : Outbound(std::move(name)), m_server(std::move(server)), m_uuid(uuid),
      m_transport(std::move(transport)), m_udp(udp)
{}

net::awaitable<DialResult> VlessNode::dial(const TargetAddress& destination, Chain& chain)
{
    chain.push_back(name());
    co_return co_await open(destination, vless::kCmdTcp);
}

net::awaitable<UdpResult> VlessNode::openUdp(const TargetAddress& destination, Chain& chain)
{
    chain.push_back(name());
    if (!m_udp)
        co_return udpDisabled();
    auto stream = co_await open(destination, vless::kCmdUdp);
    if (!stream)
        co_return UdpResult::failure(stream.error());
    co_return PacketConnPtr(std::make_unique<FramedPackets>(
        std::move(stream.value()), FramedPackets::Framing::Vless, destination));
}

// The request rides in front of the first payload; the response header is
// taken off the first bytes read.
net::awaitable<DialResult> VlessNode::open(const TargetAddress& destination, uint8_t command)
{
    // An empty request is the encoder's sign that the destination does not fit. It is checked
    // before the transport is opened, so no connection is wasted.
    std::string request = vless::encodeRequest(m_uuid, command, destination);
    if (request.empty())
        co_return DialResult::failure("vless cannot carry the destination " +
                                      toString(destination));
    auto stream = co_await openTransport(m_server, m_transport);
    if (!stream)
        co_return DialResult::failure("vless server " + m_server.server + ": " + stream.error());
    // The nesting order counts: VlessStream passes writes straight on to LeadingRequestStream,
    // which adds the request, and strips the response header from what it reads through it.
    co_return StreamPtr(std::make_unique<VlessStream>(
        std::make_unique<LeadingRequestStream>(std::move(stream.value()), std::move(request))));
}

// Checks the entry step by step and stops at the first problem; no connection is made here.
Result<std::unique_ptr<Outbound>> makeVlessNode(const config::ProxyConfig& proxy)
{
    using Made = Result<std::unique_ptr<Outbound>>;
    const auto fail = [&proxy](const std::string& why) {
        return Made::failure("proxy '" + proxy.name + "': " + why);
    };
    // This error is passed on as it stands, while the later ones get the proxy's name from fail().
    auto server = readServerOptions(proxy);
    if (!server)
        return Made::failure(server.error());
    const config::yaml::Value* map = proxy.optionsMap();
    const auto uuidText = scalarOption(map, "uuid");
    if (!uuidText || uuidText->empty())
        return fail("missing 'uuid'");
    const auto uuid = vmess::parseUuid(*uuidText);
    if (!uuid)
        return fail("'uuid' is not a UUID");
    // A missing flow, an empty one and "none" are equal; another value, such as "x", fails with
    // that value in the message.
    const std::string flow = scalarOption(map, "flow").value_or("");
    if (!flow.empty() && flow != "none")
        return fail("flow \"" + flow + "\" is not supported");
    // The key's presence alone is enough to refuse the node, whatever it holds.
    if (config::yaml::field(map, "reality-opts"))
        return fail("'reality-opts' (REALITY) is not supported");
    // Works on the same server object that is moved into the node below, so it has to come first.
    auto transport = readTransport(map, server.value());
    if (!transport)
        return fail(transport.error());
    return std::unique_ptr<Outbound>(std::make_unique<VlessNode>(
        proxy.name, std::move(server.value()), *uuid, std::move(transport.value()), proxy.udp));
}

} // namespace clash::outbound
