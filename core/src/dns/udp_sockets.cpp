#include "dns/udp_sockets.h"

#include "dns/on_exit.h"
#include "dns/random_id.h"
#include "net/close_on_exec.h"
#include "net/outbound_socket.h"
#include "proto/dns_message.h"

#include <map>

namespace clash::dns {

using asio::ip::udp;
namespace wire = proto::dns;

struct UdpSockets::Waiter
{
    explicit Waiter(net::Executor executor, wire::Question q)
        : timer(std::move(executor)), question(std::move(q))
    {}
    asio::steady_timer timer;
    const wire::Question question;
    std::optional<Message> answer; // under the socket's mutex
};

struct UdpSockets::Socket
{
    explicit Socket(asio::io_context& io) : socket(io) {}
    udp::socket socket;
    uint32_t used = 0; // under UdpSockets::m_mutex
    net::OutboundPolicy policy;
    std::mutex mutex; // guards the two below
    bool retired = false;
    std::map<std::pair<udp::endpoint, uint16_t>, std::shared_ptr<Waiter>> waiting;
};

UdpSockets::UdpSockets() : m_work(m_io.get_executor()), m_thread([this] { m_io.run(); }) {}

UdpSockets::~UdpSockets()
{
    m_work.reset();
    m_io.stop();
    m_thread.join();
}

Result<std::shared_ptr<UdpSockets::Socket>> UdpSockets::openSocket(bool v6)
{
    using R = Result<std::shared_ptr<Socket>>;
    auto socket = std::make_shared<Socket>(m_io);
    asio::error_code ec;
    socket->socket.open(v6 ? udp::v6() : udp::v4(), ec);
    if (ec)
        return R::failure(ec.message());
    net::closeOnExec(socket->socket.native_handle());
    socket->policy = net::outboundPolicy();
    net::prepareOutbound(socket->socket.native_handle());
    // Port 0: the kernel picks a random free port (Linux draws the start of
    // its search at random).
    socket->socket.bind({v6 ? udp::v6() : udp::v4(), 0}, ec);
    if (ec)
        return R::failure(ec.message());
    asio::co_spawn(m_io, receive(socket), asio::detached);
    return socket;
}

std::shared_ptr<UdpSockets::Socket> UdpSockets::pick(bool v6)
{
    auto& family = m_sockets[v6 ? 1 : 0];
    auto& slot = family[randomBelow(kSocketsPerFamily)];
    const auto policy = net::outboundPolicy();
    if (slot && (slot->used >= kQueriesPerSocket || slot->policy.mark != policy.mark ||
                 slot->policy.device != policy.device)) {
        retire(std::move(slot));
        slot.reset();
    }
    if (!slot) {
        auto opened = openSocket(v6);
        if (!opened)
            return nullptr;
        slot = std::move(opened.value());
    }
    ++slot->used;
    return slot;
}

// A replaced socket still takes the answers of the queries sent from it;
// it closes when the last of them ends.
void UdpSockets::retire(std::shared_ptr<Socket> socket)
{
    std::lock_guard lock(socket->mutex);
    socket->retired = true;
    if (socket->waiting.empty())
        closeLater(std::move(socket));
}

void UdpSockets::closeLater(std::shared_ptr<Socket> socket)
{
    asio::post(m_io, [socket = std::move(socket)] {
        asio::error_code ignored;
        socket->socket.close(ignored);
    });
}

net::awaitable<void> UdpSockets::receive(std::shared_ptr<Socket> socket)
{
    Message buffer(65535);
    for (;;) {
        udp::endpoint from;
        auto [ec, n] =
            co_await socket->socket.async_receive_from(asio::buffer(buffer), from, net::kNoThrow);
        if (ec == asio::error::operation_aborted || !socket->socket.is_open())
            co_return;
        if (ec || n < 12)
            continue;
        const std::span<const uint8_t> datagram(buffer.data(), n);
        const uint16_t id = static_cast<uint16_t>((buffer[0] << 8) | buffer[1]);
        std::lock_guard lock(socket->mutex);
        const auto found = socket->waiting.find({from, id});
        if (found == socket->waiting.end())
            continue; // unasked, or from elsewhere: forged or stale
        const auto response = wire::parseResponse(datagram);
        if (!response || !response->question ||
            !wire::sameQuestion(*response->question, found->second->question))
            continue; // not an answer to this question: the real one may still come
        auto waiter = std::move(found->second);
        socket->waiting.erase(found);
        waiter->answer.emplace(datagram.begin(), datagram.end());
        // Wakes the caller on its own executor; a time point in the past
        // also ends a wait that has not begun yet. Posted under the lock, so
        // the caller (whose clean-up takes it) is still there, executor and
        // all; the handler then holds this side's only reference, so the
        // waiter's timer never outlives that executor here.
        const auto executor = waiter->timer.get_executor();
        asio::post(executor, [waiter = std::move(waiter)] {
            waiter->timer.expires_at(asio::steady_timer::time_point::min());
        });
    }
}

net::awaitable<Result<Message>> UdpSockets::exchange(udp::endpoint server, Message query,
                                                     std::chrono::steady_clock::duration limit)
{
    using R = Result<Message>;
    const auto question = wire::parseQuery(query);
    if (!question)
        co_return R::failure("malformed query");
    std::shared_ptr<Socket> socket;
    {
        std::lock_guard lock(m_mutex);
        socket = pick(server.address().is_v6());
    }
    if (!socket)
        co_return R::failure("cannot open a UDP socket");
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, *question);
    std::pair<udp::endpoint, uint16_t> key{server, 0};
    {
        std::lock_guard lock(socket->mutex);
        do {
            const auto id = randomId();
            if (!id)
                co_return R::failure("no random query ID");
            key.second = *id;
        } while (socket->waiting.contains(key));
        socket->waiting.emplace(key, waiter);
    }
    // However the wait ends (even with its executor going away), the
    // socket forgets it.
    const OnExit forget([this, socket, key] {
        std::lock_guard lock(socket->mutex);
        socket->waiting.erase(key);
        if (socket->retired && socket->waiting.empty())
            closeLater(socket);
    });
    auto sent = std::make_shared<Message>(wire::withId(query, key.second));
    asio::post(m_io, [socket, sent, server] {
        socket->socket.async_send_to(asio::buffer(*sent), server,
                                     [sent](const asio::error_code&, size_t) {});
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    waiter->timer.expires_at(deadline);
    for (;;) {
        co_await waiter->timer.async_wait(net::kNoThrow);
        std::lock_guard lock(socket->mutex);
        if (waiter->answer)
            co_return std::move(*waiter->answer);
        if (std::chrono::steady_clock::now() >= deadline)
            co_return R::failure("no answer in time");
    }
}

} // namespace clash::dns
