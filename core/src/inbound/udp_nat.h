#pragma once

#include "inbound/dispatcher.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

namespace clash::inbound {

// The UDP flows of one client association: a SOCKS5 UDP ASSOCIATE, or one
// source address of a TUN device. Datagrams from the client leave through
// one flow per destination, routed by the dispatcher (the rules see network
// udp) when the first datagram for it arrives; answers go back through
// `reply` with the address they came from. A flow quiet in both directions
// for the idle time-out is closed, and so is one whose far end fails.
//
// Single-executor: create, send and close on the executor given to
// create(). The table's own coroutines keep it alive until close(), which
// its owner must call (the association's end).
class UdpNat : public std::enable_shared_from_this<UdpNat>
{
public:
    using Clock = std::chrono::steady_clock;
    // Delivers one answer to the client. It must not wait: an answer the
    // client cannot take at once is dropped, as UDP allows.
    using Reply = std::function<void(const proto::TargetAddress&, asio::const_buffer)>;

    struct Options
    {
        Clock::duration idleTimeout = std::chrono::seconds(60);
        size_t maxQueued = 64;  // datagrams a flow holds while it opens; later ones drop
        size_t maxFlows = 1024; // destinations at once; datagrams to more are dropped
    };

    // origin: the client's source and inbound type; each flow fills in its
    // destination.
    static std::shared_ptr<UdpNat> create(net::Executor executor, Dispatcher& dispatcher,
                                          ConnectRequest origin, Reply reply, Options options);
    UdpNat(const UdpNat&) = delete;
    UdpNat& operator=(const UdpNat&) = delete;

    // Hands one datagram to destination's flow, opening it on first use.
    // Calls must not overlap: await each before the next.
    net::awaitable<void> send(const proto::TargetAddress& destination, asio::const_buffer payload);
    // The same without waiting, for inbounds that read many datagrams per
    // turn: false when the datagram would have to wait for the far side's
    // buffer, and the caller then awaits send with it instead.
    bool sendNow(const proto::TargetAddress& destination, asio::const_buffer payload);
    // Closes every flow; later sends are dropped.
    void close();
    size_t flowCount() const { return m_flows.size(); }

private:
    struct Flow;
    using FlowPtr = std::shared_ptr<Flow>;
    struct AddressHash
    {
        size_t operator()(const proto::TargetAddress& address) const;
    };

    UdpNat(net::Executor executor, Dispatcher& dispatcher, ConnectRequest origin, Reply reply,
           Options options);
    // The flow a datagram can go out on now; null when it was queued
    // (opening or busy flow), dropped or the table is closed.
    FlowPtr readyFlow(const proto::TargetAddress& destination, asio::const_buffer payload);
    void sent(const FlowPtr& flow, const asio::error_code& ec, size_t size);
    net::awaitable<void> open(FlowPtr flow);
    net::awaitable<void> drain(FlowPtr flow);
    net::awaitable<void> readReplies(FlowPtr flow);
    net::awaitable<void> sweep();
    void startSweeping();
    void forget(const FlowPtr& flow);

    net::Executor m_executor;
    Dispatcher& m_dispatcher;
    ConnectRequest m_origin;
    Reply m_reply;
    Options m_options;
    std::unordered_map<proto::TargetAddress, FlowPtr, AddressHash> m_flows;
    asio::steady_timer m_sweepTimer;
    bool m_sweeping = false;
    bool m_closed = false;
};

} // namespace clash::inbound
