#include "outbound/socks5_node.h"

#include "net/dial.h"
#include "net/read_message.h"
#include "proto/socks5.h"

namespace clash::outbound {

using namespace proto;

Socks5Node::Socks5Node(std::string name, ServerOptions options, bool udp)
    : Outbound(std::move(name)), m_options(std::move(options)), m_udp(udp)
{}

net::awaitable<DialResult> Socks5Node::dial(const TargetAddress& destination, Chain& chain)
{
    chain.push_back(name());
    ServerHandshake handshake = [this, &destination](net::Stream& stream) {
        return this->handshake(stream, destination);
    };
    co_return co_await dialServer(m_options, std::move(handshake),
                                  "socks5 handshake with " + m_options.server + " timed out");
}

net::awaitable<Result<std::string>> Socks5Node::handshake(net::Stream& stream,
                                                          const TargetAddress& destination) const
{
    using R = Result<std::string>;
    const bool auth = !m_options.username.empty();
    std::string out = socks5::encodeGreeting(auth);
    if (auto [ec, n] = co_await stream.write(asio::buffer(out)); ec)
        co_return R::failure("socks5 server closed: " + ec.message());
    std::string in;
    const auto choice = co_await net::readMessage(stream, in, socks5::parseShortReply, 2);
    if (choice.status != ParseStatus::Complete || choice.version != socks5::kVersion)
        co_return R::failure("socks5 server sent no valid method choice");
    const uint8_t method = choice.value;
    in.erase(0, 2);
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
    out = socks5::encodeConnect(destination);
    if (out.empty())
        co_return R::failure("socks5 cannot carry a destination name longer than 255 bytes");
    if (auto [ec, n] = co_await stream.write(asio::buffer(out)); ec)
        co_return R::failure("socks5 server closed before the request");
    const auto reply = co_await net::readMessage(stream, in, socks5::parseReply, 512);
    if (reply.status != ParseStatus::Complete)
        co_return R::failure("socks5 server sent an invalid reply");
    if (reply.command != 0)
        co_return R::failure("socks5 server refused " + toString(destination) + " (reply " +
                             std::to_string(reply.command) + ")");
    co_return in.substr(reply.consumed);
}

} // namespace clash::outbound
