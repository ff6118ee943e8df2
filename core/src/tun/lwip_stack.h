#pragma once

#include "net/asio_types.h"
#include "proto/ip_packet.h"
#include "tun/tcp_nat.h"

#include <functional>
#include <memory>
#include <set>
#include <span>

struct netif;
struct tcp_pcb;
struct pbuf;

namespace clash::tun {

class TunTcpStream;

// lwIP as this process's user-space TCP stack. Debian builds lwIP for a
// threaded host (NO_SYS=0, core locking), but its thread is optional: we
// call lwip_init once, never start tcpip's thread, and drive input and timers
// from one asio executor. Every lwIP call and callback runs there, so no lock
// is needed; lwIP's own check passes because no tcpip thread exists. lwIP is
// one global stack, so at most one LwipStack lives at a time.
class LwipStack
{
public:
    using Endpoint = proto::ip::Endpoint;
    // A new TCP connection from the device: its stream and original ends.
    using AcceptHandler =
        std::function<void(std::unique_ptr<TunTcpStream>, Endpoint source, Endpoint destination)>;
    // Writes one packet to the device.
    using PacketWriter = std::function<void(std::span<const uint8_t>)>;

    // Runs on executor; call every member there.
    LwipStack(net::Executor executor, uint32_t mtu, PacketWriter writer, AcceptHandler accept);
    ~LwipStack();
    LwipStack(const LwipStack&) = delete;
    LwipStack& operator=(const LwipStack&) = delete;

    // An IPv4 TCP packet read from the device (rewritten in place).
    void input(std::span<uint8_t> packet, const proto::ip::PacketInfo& info);

    net::Executor executor() const { return m_executor; }
    void forget(TunTcpStream* stream, const Endpoint& pseudo);
    size_t flows() const { return m_nat.size(); }

    // For lwIP's callbacks.
    void output(pbuf* packet);
    bool accepted(tcp_pcb* pcb); // false: the pcb was aborted

private:
    void scheduleTimers();

    net::Executor m_executor;
    PacketWriter m_writer;
    AcceptHandler m_accept;
    std::unique_ptr<netif> m_netif;
    tcp_pcb* m_listener = nullptr;
    TcpNat m_nat;
    std::set<TunTcpStream*> m_streams;
    asio::steady_timer m_timer;
    std::vector<uint8_t> m_outBuffer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    uint32_t m_mtu;
};

} // namespace clash::tun
