#include "inbound/sessions.h"
#include "inbound/udp_nat.h"
#include "net/buffer_pool.h"
#include "proto/socks5.h"

#include <array>

namespace clash::inbound {

using namespace proto;
using net::udp;

namespace {

// The relay side of one association: the socket the client sends its
// datagrams to, and where answers go back.
struct Association
{
    Association(net::Executor executor, asio::ip::address client)
        : socket(std::move(executor)), clientAddress(client)
    {}

    udp::socket socket;
    asio::ip::address clientAddress; // RFC 1928: datagrams from elsewhere are dropped
    udp::endpoint clientEndpoint;    // where the client last sent from
};

// Sends one answer to the client, header and payload gathered. An answer
// the socket has no room for is dropped, as UDP allows: waiting here would
// hold every flow of the association behind one slow client.
void answer(Association& association, const TargetAddress& from, asio::const_buffer payload)
{
    const std::string header = socks5::encodeUdpHeader(from);
    if (header.empty())
        return;
    const std::array<asio::const_buffer, 2> pieces = {asio::buffer(header), payload};
    asio::error_code ec;
    association.socket.send_to(pieces, association.clientEndpoint, 0, ec);
}

// Reads the client's datagrams and hands each whole one to its flow.
net::awaitable<void> receiveLoop(std::shared_ptr<Association> association,
                                 std::shared_ptr<UdpNat> nat)
{
    auto& socket = association->socket;
    auto& pool = net::BufferPool::instance();
    for (;;) {
        auto [waited] = co_await socket.async_wait(udp::socket::wait_read, net::kNoThrow);
        if (waited)
            co_return;
        auto buffer = pool.acquire();
        const auto* bytes = reinterpret_cast<const char*>(buffer.data());
        // Whatever is queued is taken in one turn of the loop.
        for (;;) {
            udp::endpoint from;
            asio::error_code ec;
            const size_t n =
                socket.receive_from(asio::buffer(buffer.data(), pool.kBufferSize), from, 0, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again)
                break;
            if (ec == asio::error::connection_refused)
                continue; // an earlier answer found no client socket
            if (ec)
                co_return;
            if (from.address() != association->clientAddress)
                continue;
            const auto header = socks5::parseUdpHeader(std::string_view(bytes, n));
            if (header.status != ParseStatus::Complete || header.fragment != 0)
                continue; // fragments are refused by dropping them
            association->clientEndpoint = from;
            const auto payload = asio::buffer(bytes + header.consumed, n - header.consumed);
            if (!nat->sendNow(header.destination, payload))
                co_await nat->send(header.destination, payload);
        }
    }
}

// The association lasts as long as its control connection; anything the
// client sends there is read and dropped.
net::awaitable<void> holdUntilClosed(net::Stream& control)
{
    std::array<char, 256> sink;
    for (;;) {
        auto [ec, n] = co_await control.readSome(asio::buffer(sink));
        if (ec)
            co_return;
    }
}

} // namespace

net::awaitable<void> serveUdpAssociate(ClientPtr client, SessionContext context)
{
    asio::error_code ec;
    const auto local = client->socket().local_endpoint(ec);
    const auto peer = client->socket().remote_endpoint(ec);
    auto association = std::make_shared<Association>(client->executor(), peer.address());
    auto& socket = association->socket;
    if (!ec)
        socket.open(local.protocol() == net::tcp::v4() ? udp::v4() : udp::v6(), ec);
    if (!ec)
        socket.bind(udp::endpoint(local.address(), 0), ec);
    if (!ec)
        socket.non_blocking(true, ec);
    const udp::endpoint bound = ec ? udp::endpoint() : socket.local_endpoint(ec);
    if (ec) {
        const auto failed = socks5::encodeReply(socks5::Reply::GeneralFailure);
        co_await client->write(asio::buffer(failed));
        co_return;
    }
    // Known as ours before the client learns of it: no flow may be sent there.
    const auto claim = context.relayPorts ? context.relayPorts->claim(bound.port()) : nullptr;
    const std::string reply = socks5::encodeBoundReply(socks5::Reply::Succeeded,
                                                       {bound.address().to_string(), bound.port()});
    if (auto [written, n] = co_await client->write(asio::buffer(reply)); written)
        co_return;

    ConnectRequest origin{{}, peer, "SOCKS5"};
    UdpNat::Options options;
    options.idleTimeout = context.udpTimeout;
    auto nat = UdpNat::create(
        client->executor(), *context.dispatcher, std::move(origin),
        [association](const TargetAddress& from, asio::const_buffer payload) {
            answer(*association, from, payload);
        },
        options);
    asio::co_spawn(client->executor(), receiveLoop(association, nat), asio::detached);
    co_await holdUntilClosed(*client);
    nat->close();
    socket.close(ec);
}

} // namespace clash::inbound
