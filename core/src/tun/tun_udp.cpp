#include "tun/tun_udp.h"

#include <algorithm>

namespace clash::tun {

asio::ip::address toAsio(const proto::ip::Address& address)
{
    if (!address.v6)
        return asio::ip::address_v4(
            {address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]});
    return asio::ip::address_v6(address.bytes);
}

TunUdp::TunUdp(net::Executor executor, inbound::Dispatcher& dispatcher, PacketWriter writer,
               Options options)
    : m_executor(std::move(executor)), m_dispatcher(dispatcher),
      m_writer(std::make_shared<PacketWriter>(std::move(writer))), m_options(options)
{}

TunUdp::~TunUdp()
{
    close();
}

proto::TargetAddress TunUdp::targetOf(const Endpoint& destination)
{
    return {toAsio(destination.address).to_string(), destination.port};
}

asio::const_buffer TunUdp::payloadOf(std::span<const uint8_t> packet,
                                     const proto::ip::PacketInfo& info)
{
    const auto payload = proto::ip::udpPayload(packet, info);
    return asio::buffer(payload.data(), payload.size());
}

bool TunUdp::inputNow(std::span<const uint8_t> packet, const proto::ip::PacketInfo& info)
{
    auto nat = m_closed ? nullptr : natFor({info.source, info.destination});
    return !nat || nat->sendNow(targetOf(info.destination), payloadOf(packet, info));
}

net::awaitable<void> TunUdp::input(std::span<const uint8_t> packet,
                                   const proto::ip::PacketInfo& info)
{
    auto nat = m_closed ? nullptr : natFor({info.source, info.destination});
    if (nat)
        co_await nat->send(targetOf(info.destination), payloadOf(packet, info));
}

std::shared_ptr<inbound::UdpNat> TunUdp::natFor(const Key& key)
{
    if (const auto found = m_pairs.find(key); found != m_pairs.end())
        return found->second;
    if (m_pairs.size() >= std::min(m_nextSweep, m_options.maxPairs))
        dropIdle();
    if (m_pairs.size() >= m_options.maxPairs)
        return nullptr; // each pair may hold a socket: a flood gets no more
    // Answers go back from the address the program sent to, whatever the far
    // end reports: a connected program socket takes nothing else, and a
    // fake-ip destination must not turn into the real address.
    auto reply = [writer = m_writer, key](const proto::TargetAddress&, asio::const_buffer payload) {
        const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(payload.data()),
                                             payload.size());
        (*writer)(proto::ip::buildUdp(key.second, key.first, bytes));
    };
    inbound::ConnectRequest origin{
        {}, net::tcp::endpoint(toAsio(key.first.address), key.first.port), "Tun"};
    auto nat = inbound::UdpNat::create(m_executor, m_dispatcher, std::move(origin),
                                       std::move(reply), m_options.nat);
    m_pairs.emplace(key, nat);
    return nat;
}

// Pairs whose flow was closed (idle, refused or failed) hold nothing but
// their table; they go once the count has doubled since the last look.
void TunUdp::dropIdle()
{
    std::erase_if(m_pairs, [](const auto& pair) {
        if (pair.second->flowCount() != 0)
            return false;
        pair.second->close();
        return true;
    });
    m_nextSweep = std::max<size_t>(64, m_pairs.size() * 2);
}

void TunUdp::close()
{
    if (m_closed)
        return;
    m_closed = true;
    for (auto& [key, nat] : m_pairs)
        nat->close();
    m_pairs.clear();
}

} // namespace clash::tun
