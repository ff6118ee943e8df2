/*
 * Carries TCP and UDP flows through a trojan server. Both entry points encode the request first,
 * then get a tunnel of TCP, TLS and perhaps a WebSocket, and wrap it so that the request leaves
 * with the first payload. The tunnel comes from a step that consults the password verdict held in
 * m_guard, which all flows of the node share. A failure travels back as a result with a text.
 */
#include "outbound/trojan_node.h"

#include "net/dial.h"
#include "net/tcp_stream.h"
#include "net/timeout.h"
#include "net/tls_stream.h"
#include "net/ws_stream.h"
#include "outbound/leading_request_stream.h"
#include "outbound/stream_packets.h"
#include "proto/trojan_request.h"

namespace clash::outbound {
// The later initialisers read m_options, not the moved-from parameter. This relies on m_options
// being declared before m_tls and m_guard.
TrojanNode::TrojanNode(std::string name, TrojanOptions options)
    : Outbound(std::move(name)), m_options(std::move(options)),
      m_tls(net::clientTlsContext(m_options.alpn)), m_guard(m_options.key, m_options.server)
{}

net::awaitable<DialResult> TrojanNode::dial(const proto::TargetAddress& destination, Chain& chain)
{
    // Recorded before anything can fail, so a failed dial names this node in the chain too.
    chain.push_back(name());
    // Encoded before any connection is opened, so a destination the request cannot express costs
    // no handshake.
    auto request = proto::trojan::encodeRequest(m_options.key, destination);
    if (!request)
        co_return DialResult::failure("trojan cannot carry the destination " +
                                      proto::toString(destination));
    auto tunnel = co_await openCheckedTunnel();
    if (!tunnel)
        co_return tunnel;
    co_return std::make_unique<LeadingRequestStream>(std::move(tunnel.value()),
                                                     std::move(*request));
}

net::awaitable<UdpResult> TrojanNode::openUdp(const proto::TargetAddress& destination, Chain& chain)
{
    chain.push_back(name());
    if (!m_options.udp)
        co_return udpDisabled();
    auto request =
        proto::trojan::encodeRequest(m_options.key, destination, proto::trojan::kCmdUdpAssociate);
    if (!request)
        co_return UdpResult::failure("trojan cannot carry the destination " +
                                     proto::toString(destination));
    auto tunnel = co_await openCheckedTunnel();
    if (!tunnel)
        co_return UdpResult::failure(tunnel.error());
    co_return PacketConnPtr(std::make_unique<FramedPackets>(
        std::make_unique<LeadingRequestStream>(std::move(tunnel.value()), std::move(*request)),
        FramedPackets::Framing::Trojan, destination));
}

net::awaitable<DialResult> TrojanNode::openCheckedTunnel()
{
    if (auto verdict = m_guard.kept()) {
        // A kept refusal ends the dial here without opening a connection.
        if (!*verdict)
            co_return DialResult::failure(verdict->error());
        co_return co_await openTunnel();
    }
    // The first probe runs beside the tunnel's set-up, so it overlaps the
    // handshake instead of preceding it; no payload leaves before the verdict.
    using namespace asio::experimental::awaitable_operators;
    // The operator waits for both sides, and a failure returned as a value does not cancel the
    // other one. A refusal is therefore reported only once the tunnel attempt has ended as well.
    // The lambda opens connections apart from the tunnel that is returned.
    auto [accepted, tunnel] =
        co_await (m_guard.check([this] { return openTunnel(); }) && openTunnel());
    if (!accepted) {
        // The tunnel may have come up although the password was refused, so it is closed unused.
        if (tunnel)
            tunnel.value()->close();
        co_return DialResult::failure(accepted.error());
    }
    co_return std::move(tunnel);
}

net::awaitable<DialResult> TrojanNode::openTunnel() const
{
    auto socket = co_await net::dialTcp(m_options.server, m_options.port);
    if (!socket)
        co_return DialResult::failure(socket.error());
    auto tls = std::make_unique<net::TlsStream>(
        std::make_unique<net::TcpStream>(std::move(socket.value())), m_tls);
    // The outer result is empty on a timeout and otherwise holds the handshake's error code, hence
    // the two checks below. The WebSocket upgrade gets a full kConnectTimeout of its own, so the
    // two waits can add up.
    auto handshake = co_await net::withTimeout(
        tls->handshake(m_options.serverName, !m_options.skipCertVerify), net::kConnectTimeout);
    if (!handshake)
        co_return DialResult::failure("TLS handshake with " + m_options.server + " timed out");
    if (*handshake)
        co_return DialResult::failure("TLS handshake with " + m_options.server + ": " +
                                      handshake->message());
    if (!m_options.webSocket)
        co_return StreamPtr(std::move(tls));
    net::WebSocketOptions ws{m_options.serverName, m_options.wsPath, m_options.wsHeaders};
    auto upgraded =
        co_await net::withTimeout(net::openWebSocket(std::move(tls), ws), net::kConnectTimeout);
    if (!upgraded)
        co_return DialResult::failure("WebSocket handshake with " + m_options.server +
                                      " timed out");
    co_return std::move(*upgraded);
}

} // namespace clash::outbound
