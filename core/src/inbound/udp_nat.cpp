/*
 * Maps each destination to a Flow and moves datagrams both ways. readyFlow either returns an open,
 * idle flow to send on or queues the datagram; open then connects the upstream, starts readReplies
 * and drains the queue. sweep closes idle flows, and every way a flow ends goes through forget.
 * There are no locks: the state is shared by coroutines on one executor, so it can change only
 * across a co_await, which is why closed is checked again after one.
 */
#include "inbound/udp_nat.h"

#include "net/buffer_pool.h"
#include "net/udp_socket.h"

#include <algorithm>

namespace clash::inbound {

struct UdpNat::Flow
{
    proto::TargetAddress destination;
    std::unique_ptr<PacketUpstream> upstream; // empty while the flow opens
    std::deque<std::string> queued;           // datagrams waiting for the open or a send
    Clock::time_point lastActive;
    // Set while a send is awaited, so that a second one cannot start and overtake it.
    bool sending = false;
    // Set once by forget. Coroutines still holding the flow see it and stop.
    bool closed = false;
};

size_t UdpNat::AddressHash::operator()(const proto::TargetAddress& address) const
{
    return std::hash<std::string>{}(address.host) * 31 + address.port;
}

std::shared_ptr<UdpNat> UdpNat::create(net::Executor executor, Dispatcher& dispatcher,
                                       ConnectRequest origin, Reply reply, Options options)
{
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<UdpNat>(
        new UdpNat(std::move(executor), dispatcher, std::move(origin), std::move(reply), options));
}

UdpNat::UdpNat(net::Executor executor, Dispatcher& dispatcher, ConnectRequest origin, Reply reply,
               Options options)
    : m_executor(executor), m_dispatcher(dispatcher), m_origin(std::move(origin)),
      m_reply(std::move(reply)), m_options(options), m_sweepTimer(executor)
{}

UdpNat::FlowPtr UdpNat::readyFlow(const proto::TargetAddress& destination,
                                  asio::const_buffer payload)
{
    if (m_closed)
        return nullptr;
    // Copies the payload, because the caller's buffer is only good for the duration of its call.
    // With a full queue the new datagram is dropped and the older ones stay.
    const auto keep = [&](Flow& flow) {
        if (flow.queued.size() < m_options.maxQueued)
            flow.queued.emplace_back(static_cast<const char*>(payload.data()), payload.size());
    };
    const auto found = m_flows.find(destination);
    if (found == m_flows.end()) {
        if (m_flows.size() >= m_options.maxFlows)
            return nullptr; // each flow holds a socket or a connection: the client gets no more
        auto flow = std::make_shared<Flow>();
        flow->destination = destination;
        // Set before the open starts, so a flow whose open hangs is swept like any idle one.
        flow->lastActive = Clock::now();
        keep(*flow);
        m_flows.emplace(destination, flow);
        // Must follow the emplace: sweep ends as soon as it finds the table empty.
        startSweeping();
        asio::co_spawn(m_executor, open(flow), asio::detached);
        return nullptr;
    }
    FlowPtr flow = found->second;
    flow->lastActive = Clock::now();
    // A datagram may go out directly only when nothing is ahead of it; otherwise it joins the
    // queue, which keeps the order of sending.
    if (!flow->upstream || flow->sending || !flow->queued.empty()) {
        keep(*flow);
        return nullptr;
    }
    return flow;
}

// Settles a finished send: success is counted, an error that concerns just the datagram is
// ignored, and any other error ends the flow.
void UdpNat::sent(const FlowPtr& flow, const asio::error_code& ec, size_t size)
{
    if (ec && !net::isDatagramError(ec)) {
        forget(flow);
    } else if (!ec) {
        flow->upstream->counters().up += size;
        relay::totalTraffic().up += size;
    }
}

bool UdpNat::sendNow(const proto::TargetAddress& destination, asio::const_buffer payload)
{
    const FlowPtr flow = readyFlow(destination, payload);
    if (!flow)
        return true;
    const auto now = flow->upstream->packets().sendNow(destination, payload);
    // Nothing was queued or counted here, so the caller can pass the same datagram to send without
    // it going out twice.
    if (!now)
        return false;
    sent(flow, *now, payload.size());
    return true;
}

// The payload must stay valid until this completes, as the direct path does not copy it.
net::awaitable<void> UdpNat::send(const proto::TargetAddress& destination,
                                  asio::const_buffer payload)
{
    const FlowPtr flow = readyFlow(destination, payload);
    if (!flow)
        co_return;
    // An open, idle flow sends straight from the caller's buffer.
    flow->sending = true;
    const auto ec = co_await flow->upstream->packets().send(destination, payload);
    flow->sending = false;
    sent(flow, ec, payload.size());
    if (!flow->queued.empty() && !flow->closed)
        co_await drain(flow);
}

net::awaitable<void> UdpNat::open(FlowPtr flow)
{
    // Runs detached, so this reference is what keeps the table alive across the await.
    auto self = shared_from_this();
    ConnectRequest request = m_origin;
    request.destination = flow->destination;
    auto upstream = co_await m_dispatcher.openUdp(std::move(request));
    if (flow->closed)
        co_return; // closed or swept while opening; the upstream goes with this frame
    if (!upstream) {
        forget(flow); // the dispatcher logged why; what was queued is dropped
        co_return;
    }
    flow->upstream = std::move(upstream.value());
    // Started before the drain, so answers can be read while queued datagrams are still going out.
    asio::co_spawn(m_executor, readReplies(flow), asio::detached);
    co_await drain(flow);
}

net::awaitable<void> UdpNat::drain(FlowPtr flow)
{
    // Whoever is sending drains the queue afterwards; a second drain would mix up the order.
    if (flow->sending)
        co_return;
    flow->sending = true;
    while (!flow->queued.empty() && !flow->closed) {
        // Moved out of the queue first: forget may clear the queue during the await, and the bytes
        // being sent must survive that.
        const std::string datagram = std::move(flow->queued.front());
        flow->queued.pop_front();
        const auto ec =
            co_await flow->upstream->packets().send(flow->destination, asio::buffer(datagram));
        sent(flow, ec, datagram.size());
    }
    flow->sending = false;
}

net::awaitable<void> UdpNat::readReplies(FlowPtr flow)
{
    auto self = shared_from_this();
    auto& packets = flow->upstream->packets();
    auto& pool = net::BufferPool::instance();
    bool ended = false;
    while (!ended && !flow->closed) {
        // Idle flows wait without a buffer.
        if (co_await packets.waitReadable())
            break;
        auto buffer = pool.acquire();
        const auto space = asio::buffer(buffer.data(), pool.kBufferSize);
        // Whatever is queued is taken in this turn of the loop.
        for (;;) {
            // There are three outcomes: a result to handle, would_block when the queue is empty,
            // or no value when the connection cannot tell, in which case receive is awaited.
            auto now = packets.receiveNow(space);
            if (now && now->error == asio::error::would_block)
                break;
            net::PacketRead read;
            if (now)
                read = std::move(*now);
            else
                read = co_await packets.receive(space);
            if (read.error && net::isDatagramError(read.error))
                continue;
            // The flow may have been closed during the receive; its answer is then not delivered.
            if (read.error || flow->closed) {
                ended = true;
                break;
            }
            flow->lastActive = Clock::now();
            flow->upstream->counters().down += read.size;
            relay::totalTraffic().down += read.size;
            // The bytes are valid only during this call, as the next datagram overwrites the
            // buffer.
            m_reply(read.source, asio::buffer(buffer.data(), read.size));
            if (!now)
                break; // conns that cannot tell are read once per wait
        }
    }
    forget(flow);
}

void UdpNat::startSweeping()
{
    if (m_sweeping)
        return;
    m_sweeping = true;
    asio::co_spawn(m_executor, sweep(), asio::detached);
}

net::awaitable<void> UdpNat::sweep()
{
    auto self = shared_from_this();
    using namespace std::chrono_literals;
    // A quarter of the time-out, kept within 50 ms and 5 s: 60 s gives 15 s, cut to 5 s, so a flow
    // outlives its time-out by about 5 s at most. A time-out of 100 ms gives 25 ms, raised to 50
    // ms.
    const Clock::duration step = std::clamp<Clock::duration>(m_options.idleTimeout / 4, 50ms, 5s);
    while (!m_closed && !m_flows.empty()) {
        m_sweepTimer.expires_after(step);
        co_await m_sweepTimer.async_wait(net::kNoThrow);
        const auto now = Clock::now();
        // Collected first, because forget erases from m_flows and would invalidate the loop's
        // iterator.
        std::vector<FlowPtr> idle;
        for (const auto& [destination, flow] : m_flows)
            if (now - flow->lastActive >= m_options.idleTimeout)
                idle.push_back(flow);
        for (const auto& flow : idle)
            forget(flow);
    }
    // Lets the next new flow start a sweep again.
    m_sweeping = false;
}

void UdpNat::forget(const FlowPtr& flow)
{
    if (flow->closed)
        return;
    flow->closed = true;
    flow->queued.clear();
    // Closed but not destroyed: a suspended send, drain or readReplies may still be using the
    // upstream through its own reference to the flow.
    if (flow->upstream)
        flow->upstream->packets().close();
    const auto found = m_flows.find(flow->destination);
    if (found != m_flows.end() && found->second == flow)
        m_flows.erase(found);
}

void UdpNat::close()
{
    if (m_closed)
        return;
    // Set before the flows go, so readyFlow opens no new ones. Cancelling the timer wakes sweep,
    // which then ends and lets go of the table.
    m_closed = true;
    m_sweepTimer.cancel();
    std::vector<FlowPtr> flows;
    for (const auto& [destination, flow] : m_flows)
        flows.push_back(flow);
    for (const auto& flow : flows)
        forget(flow);
}

} // namespace clash::inbound
