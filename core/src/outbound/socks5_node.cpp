/*
 * Reaches destinations through a SOCKS5 server, for TCP streams and for UDP. Both paths meet in
 * request, which runs the greeting, the optional login and one command on a stream. For TCP, dial
 * hands connect to dialServer as the handshake; for UDP, openUdp runs associate under a time-out,
 * and associate turns the server's reply into a relay socket wrapped in Socks5Packets. One string
 * collects the received bytes across all steps, so each step must remove only the message it has
 * parsed.
 */
#include "outbound/socks5_node.h"

#include "net/dial.h"
#include "net/read_message.h"
#include "net/timeout.h"
#include "outbound/socks5_packets.h"

namespace clash::outbound {

using namespace proto;

Socks5Node::Socks5Node(std::string name, ServerOptions options, bool udp)
    : Outbound(std::move(name)), m_options(std::move(options)), m_udp(udp)
{}

net::awaitable<DialResult> Socks5Node::dial(const TargetAddress& destination, Chain& chain)
{
    chain.push_back(name());
    // The destination is captured by reference, which holds because dial stays suspended until
    // dialServer has finished with the handshake.
    ServerHandshake handshake = [this, &destination](net::Stream& stream) {
        return connect(stream, destination);
    };
    co_return co_await dialServer(m_options, std::move(handshake),
                                  "socks5 handshake with " + m_options.server + " timed out");
}

net::awaitable<Result<std::string>> Socks5Node::connect(net::Stream& stream,
                                                        const TargetAddress& destination) const
{
    std::string in;
    auto reply = co_await request(stream, in, socks5::kCmdConnect, destination);
    if (!reply)
        co_return Result<std::string>::failure(reply.error());
    // One read may bring the reply and the first bytes from the destination together. With 14
    // bytes read and a 10-byte reply, the last 4 are returned, so they are not lost to the
    // stream's user.
    co_return in.substr(reply->consumed);
}

net::awaitable<Result<socks5::Request>> Socks5Node::request(net::Stream& stream, std::string& in,
                                                            uint8_t command,
                                                            const TargetAddress& destination) const
{
    using R = Result<socks5::Request>;
    // A user name alone decides whether a login is offered; a password without one is ignored.
    const bool auth = !m_options.username.empty();
    std::string out = socks5::encodeGreeting(auth);
    if (auto [ec, n] = co_await stream.write(asio::buffer(out)); ec)
        co_return R::failure("socks5 server closed: " + ec.message());
    const auto choice = co_await net::readMessage(stream, in, socks5::parseShortReply, 2);
    if (choice.status != ParseStatus::Complete || choice.version != socks5::kVersion)
        co_return R::failure("socks5 server sent no valid method choice");
    const uint8_t method = choice.value;
    // The next answer is parsed from the front of the same string, so the two bytes just handled
    // must go first, or they would be taken for that answer.
    in.erase(0, 2);
    // A server that picks user/password although it was not offered falls through to the refusal
    // below.
    if (method == socks5::kUserPass && auth) {
        out = socks5::encodeCredentials(m_options.username, m_options.password);
        if (auto [ec, n] = co_await stream.write(asio::buffer(out)); ec)
            co_return R::failure("socks5 server closed during authentication");
        const auto status = co_await net::readMessage(stream, in, socks5::parseShortReply, 2);
        if (status.status != ParseStatus::Complete || status.value != 0)
            co_return R::failure("socks5 server refused the credentials");
        in.erase(0, 2);
    } else if (method != socks5::kNoAuth) {
        co_return R::failure("socks5 server accepts none of our methods");
    }
    // Any command other than CONNECT is sent as UDP ASSOCIATE.
    out = command == socks5::kCmdConnect ? socks5::encodeConnect(destination)
                                         : socks5::encodeUdpAssociate(destination);
    // Checked before the write, since otherwise the code would wait for a reply to a request it
    // never sent.
    if (out.empty())
        co_return R::failure("socks5 cannot carry a destination name longer than 255 bytes");
    if (auto [ec, n] = co_await stream.write(asio::buffer(out)); ec)
        co_return R::failure("socks5 server closed before the request");
    const auto reply = co_await net::readMessage(stream, in, socks5::parseReply, 512);
    if (reply.status != ParseStatus::Complete)
        co_return R::failure("socks5 server sent an invalid reply");
    // In a reply this field carries the result code, and zero is success.
    if (reply.command != 0)
        co_return R::failure("socks5 server refused " + toString(destination) + " (reply " +
                             std::to_string(reply.command) + ")");
    // Unlike the two-byte answers, the reply stays at the front of the string; its consumed count
    // tells the caller where later bytes begin.
    co_return reply;
}

net::awaitable<UdpResult> Socks5Node::openUdp(const TargetAddress&, Chain& chain)
{
    chain.push_back(name());
    if (!m_udp)
        co_return udpDisabled();
    // One limit spans the server connection, the handshake and the relay socket. An empty outer
    // result means time-out, while a failure within associate comes through as its own error.
    auto opened = co_await net::withTimeout(associate(), net::kConnectTimeout);
    if (!opened)
        co_return UdpResult::failure("socks5 UDP ASSOCIATE with " + m_options.server +
                                     " timed out");
    co_return std::move(*opened);
}

// The control connection asks for a relay; datagrams then go to the address
// the server names (its own address when it names the unspecified one).
net::awaitable<UdpResult> Socks5Node::associate()
{
    auto control = co_await openServerStream(m_options);
    if (!control)
        co_return UdpResult::failure(control.error());
    std::string in;
    // The client's own address is not known before the relay answers, so
    // the request names none, as RFC 1928 allows.
    const TargetAddress unknown{"0.0.0.0", 0};
    auto reply = co_await request(*control.value(), in, socks5::kCmdUdpAssociate, unknown);
    if (!reply)
        co_return UdpResult::failure(reply.error());
    TargetAddress relay = reply->destination;
    if (relay.host == "0.0.0.0" || relay.host == "::")
        relay.host = m_options.server;
    auto socket = co_await net::UdpSocket::connect(relay.host, relay.port);
    if (!socket)
        co_return UdpResult::failure("socks5 relay " + toString(relay) + ": " + socket.error());
    // The control stream moves along with the socket, because the relay ends when that connection
    // does.
    co_return PacketConnPtr(
        std::make_unique<Socks5Packets>(std::move(control.value()), std::move(socket.value())));
}

} // namespace clash::outbound
