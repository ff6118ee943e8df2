/*
 * Opens a tunnel through an HTTP proxy. The dial hands dialServer a callback that runs the CONNECT
 * exchange on the server's stream. That exchange yields either a reason for failure or the bytes
 * that arrived behind the reply head.
 */
#include "outbound/http_node.h"

#include "net/dial.h"
#include "net/read_message.h"
#include "proto/base64.h"
#include "proto/http_request.h"
#include "proto/http_response.h"

namespace clash::outbound {

using namespace proto;

HttpNode::HttpNode(std::string name, ServerOptions options)
    : Outbound(std::move(name)), m_options(std::move(options))
{}

net::awaitable<DialResult> HttpNode::dial(const TargetAddress& destination, Chain& chain)
{
    chain.push_back(name());
    // The callback keeps a reference to the destination and a pointer to this node, so both must
    // live until the co_await below has finished.
    ServerHandshake handshake = [this, &destination](net::Stream& stream) {
        return this->handshake(stream, destination);
    };
    co_return co_await dialServer(m_options, std::move(handshake),
                                  "CONNECT through " + m_options.server + " timed out");
}

net::awaitable<Result<std::string>> HttpNode::handshake(net::Stream& stream,
                                                        const TargetAddress& destination) const
{
    using R = Result<std::string>;
    const std::string authority = toString(destination);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    // An empty user name sends no credentials, even if a password is set.
    if (!m_options.username.empty())
        request += "Proxy-Authorization: Basic " +
                   base64Encode(m_options.username + ":" + m_options.password) + "\r\n";
    request += "\r\n";
    if (auto [ec, n] = co_await stream.write(asio::buffer(request)); ec)
        co_return R::failure("http proxy closed: " + ec.message());
    std::string in;
    const auto reply = co_await net::readMessage(stream, in, parseHttpResponseHead, kMaxHttpHead);
    if (reply.status != ParseStatus::Complete)
        co_return R::failure("http proxy sent an invalid reply");
    // Any 2xx opens the tunnel; a 302 or a 407 ends the attempt.
    if (reply.statusCode < 200 || reply.statusCode > 299)
        co_return R::failure("http proxy answered " + std::to_string(reply.statusCode) + " for " +
                             authority);
    // These bytes already belong to the tunnel. If the head took 39 of 50 bytes read, the last 11
    // are returned.
    co_return in.substr(reply.consumed);
}

} // namespace clash::outbound
