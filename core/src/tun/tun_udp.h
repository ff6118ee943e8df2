#pragma once

#include "inbound/udp_nat.h"
#include "proto/ip_packet.h"

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <utility>

namespace clash::tun {

// The asio form of an address read from a packet.
asio::ip::address toAsio(const proto::ip::Address& address);

// UDP read from the device, carried by the engine's UDP flows. Each program
// socket and destination pair gets a flow table of its own, so an answer
// leaves the device from exactly the address the program sent to: a fake-ip
// destination stays the fake address towards the program while the engine
// maps it back to its name and the node reaches the real one.
//
// Single-executor, like the device reader that feeds it.
class TunUdp
{
public:
    using Endpoint = proto::ip::Endpoint;
    // Writes one whole IP packet to the device.
    using PacketWriter = std::function<void(std::span<const uint8_t>)>;

    struct Options
    {
        inbound::UdpNat::Options nat;
        size_t maxPairs = 4096; // source/destination pairs at once; more are dropped
    };

    TunUdp(net::Executor executor, inbound::Dispatcher& dispatcher, PacketWriter writer,
           Options options);
    ~TunUdp();
    TunUdp(const TunUdp&) = delete;
    TunUdp& operator=(const TunUdp&) = delete;

    // Hands one datagram from the device on at once: false when it has to
    // wait for its flow, and input is then awaited with it.
    bool inputNow(std::span<const uint8_t> packet, const proto::ip::PacketInfo& info);
    // The same, waiting when it must. Calls must not overlap: await each.
    net::awaitable<void> input(std::span<const uint8_t> packet, const proto::ip::PacketInfo& info);
    // Closes every flow; later datagrams are dropped.
    void close();
    size_t pairs() const { return m_pairs.size(); }

private:
    using Key = std::pair<Endpoint, Endpoint>; // program's source, its destination
    std::shared_ptr<inbound::UdpNat> natFor(const Key& key);
    static proto::TargetAddress targetOf(const Endpoint& destination);
    static asio::const_buffer payloadOf(std::span<const uint8_t> packet,
                                        const proto::ip::PacketInfo& info);
    void dropIdle();

    net::Executor m_executor;
    inbound::Dispatcher& m_dispatcher;
    std::shared_ptr<PacketWriter> m_writer; // shared with the replies of open flows
    Options m_options;
    std::map<Key, std::shared_ptr<inbound::UdpNat>> m_pairs;
    size_t m_nextSweep = 64; // pairs are looked over for idle ones at this count
    bool m_closed = false;
};

} // namespace clash::tun
