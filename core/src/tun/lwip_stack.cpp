/*
 * Ends the device's IPv4 TCP connections inside this process and hands them on as streams. input()
 * rewrites each packet so that it seems to go from a pseudo endpoint to the stack's one listener,
 * and feeds it to lwIP; what lwIP sends comes back through netifOutput to output(), which restores
 * the original ends and writes it to the device. accepted() finds the same flow in m_nat and
 * passes a TunTcpStream to the accept handler. m_streams tracks the live streams until forget()
 * drops them, and a repeating timer drives lwIP's clock.
 */
#include "tun/lwip_stack.h"

#include "log/logger.h"
#include "tun/tun_tcp_stream.h"

// Must come before the lwIP headers: it keeps them from defining htons and its relatives, which
// would clash with the system's.
#define LWIP_DONT_PROVIDE_BYTEORDER_FUNCTIONS 1
#include <cstring>
#include <lwip/init.h>
#include <lwip/ip.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcp.h>
#include <lwip/timeouts.h>
#include <mutex>

namespace clash::tun {
namespace {

// The stack's own address and the one port it listens on; never seen
// outside the process (flows are translated, see TcpNat).
constexpr uint8_t kStackAddress[4] = {192, 0, 2, 1};
constexpr uint16_t kStackPort = 7;

// lwIP keeps ownership of the packet, so it is not freed here. Dropped packets also report ERR_OK;
// TCP sends them again.
err_t netifOutput(netif* device, pbuf* packet, const ip4_addr_t*)
{
    static_cast<LwipStack*>(device->state)->output(packet);
    return ERR_OK;
}

err_t netifInit(netif* device)
{
    device->name[0] = 'c';
    device->name[1] = 'v';
    device->output = netifOutput;
    return ERR_OK;
}

// ERR_ABRT tells lwIP that the pcb is already gone. After tcp_abort any other result would make it
// touch freed memory.
err_t acceptConnection(void* self, tcp_pcb* pcb, err_t error)
{
    if (error != ERR_OK || !pcb)
        return ERR_VAL;
    return static_cast<LwipStack*>(self)->accepted(pcb) ? ERR_OK : ERR_ABRT;
}

proto::ip::Endpoint endpointOf(const ip_addr_t& address, uint16_t port)
{
    proto::ip::Endpoint endpoint;
    const uint32_t value = ip4_addr_get_u32(ip_2_ip4(&address)); // network order
    std::memcpy(endpoint.address.bytes.data(), &value, 4);
    endpoint.port = port;
    return endpoint;
}

} // namespace

LwipStack::LwipStack(net::Executor executor, uint32_t mtu, PacketWriter writer,
                     AcceptHandler accept)
    : m_executor(std::move(executor)), m_writer(std::move(writer)), m_accept(std::move(accept)),
      m_netif(std::make_unique<netif>()), m_nat([] {
          proto::ip::Endpoint stack;
          std::memcpy(stack.address.bytes.data(), kStackAddress, 4);
          stack.port = kStackPort;
          return stack;
      }()),
      m_timer(m_executor), m_mtu(mtu)
{
    // lwIP's state is global and outlives a LwipStack, so a second stack in the process must not
    // initialise it again.
    static std::once_flag once;
    std::call_once(once, [] { lwip_init(); });

    ip4_addr_t address, mask, gateway;
    IP4_ADDR(&address, kStackAddress[0], kStackAddress[1], kStackAddress[2], kStackAddress[3]);
    IP4_ADDR(&mask, 255, 255, 255, 255);
    ip4_addr_set_zero(&gateway);
    std::memset(m_netif.get(), 0, sizeof(netif));
    // this becomes the netif's state, which netifOutput casts back. ip_input takes bare IP packets
    // and runs on the calling thread.
    netif_add(m_netif.get(), &address, &mask, &gateway, this, netifInit, ip_input);
    m_netif->mtu = static_cast<uint16_t>(std::min<uint32_t>(mtu, 65535));
    // The /32 mask matches no peer, so replies to pseudo endpoints find their way only through the
    // default netif, which must also be up with its link up.
    netif_set_default(m_netif.get());
    netif_set_link_up(m_netif.get());
    netif_set_up(m_netif.get());

    tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
    // Connections of an earlier stack in this process may still wait out
    // TIME-WAIT on this port; without the option the bind would fail.
    ip_set_option(pcb, SOF_REUSEADDR);
    if (tcp_bind(pcb, IP4_ADDR_ANY, kStackPort) != ERR_OK)
        log::error("tun: the user-space stack cannot listen");
    // Listening frees the pcb passed in and returns a smaller one, so pcb must not be used after
    // this.
    m_listener = tcp_listen_with_backlog(pcb, TCP_DEFAULT_LISTEN_BACKLOG);
    tcp_arg(m_listener, this);
    tcp_accept(m_listener, acceptConnection);
    m_outBuffer.resize(65536 + 64);
    scheduleTimers();
}

LwipStack::~LwipStack()
{
    *m_alive = false;
    // cancel() cannot recall a wait that has already completed and is queued without an error; the
    // handler's own copy of m_alive stops that one from touching this object.
    m_timer.cancel();
    // Walks a copy, because forget() erases from m_streams and would invalidate the iterator if a
    // stream calls it while aborting.
    for (TunTcpStream* stream : std::set<TunTcpStream*>(m_streams))
        stream->abort();
    m_streams.clear();
    if (m_listener) {
        tcp_arg(m_listener, nullptr);
        tcp_accept(m_listener, nullptr);
        tcp_close(m_listener);
    }
    // Connections still closing inside lwIP lose their way out with the netif.
    netif_remove(m_netif.get());
}

void LwipStack::scheduleTimers()
{
    // lwIP's cyclic timers (TCP's fast and slow timers) want 250 ms ticks at most.
    m_timer.expires_after(std::chrono::milliseconds(100));
    m_timer.async_wait([this, alive = m_alive](asio::error_code ec) {
        if (ec || !*alive)
            return;
        sys_check_timeouts();
        m_nat.sweep(std::chrono::steady_clock::now());
        scheduleTimers();
    });
}

void LwipStack::input(std::span<uint8_t> packet, const proto::ip::PacketInfo& info)
{
    const auto pseudo = m_nat.inbound(info.source, info.destination, info.tcpSyn);
    if (!pseudo)
        return;
    proto::ip::rewriteTcp4(packet, info, *pseudo, m_nat.stack());
    // PBUF_RAM gives one contiguous block, which the single memcpy below relies on.
    pbuf* buffer = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(info.totalLength), PBUF_RAM);
    if (!buffer)
        return;
    std::memcpy(buffer->payload, packet.data(), info.totalLength);
    // On success lwIP owns the buffer; only a refused one is freed here. lwIP may call output()
    // and accepted() before this returns.
    if (m_netif->input(buffer, m_netif.get()) != ERR_OK)
        pbuf_free(buffer);
}

void LwipStack::output(pbuf* packet)
{
    const u16_t length = packet->tot_len;
    if (length > m_outBuffer.size())
        return;
    // Joins a chained pbuf into one block. The rewriting needs a copy anyway, since lwIP may keep
    // the segment to send it again.
    pbuf_copy_partial(packet, m_outBuffer.data(), length, 0);
    const std::span<uint8_t> bytes(m_outBuffer.data(), length);
    const auto info = proto::ip::parse(bytes);
    if (!info || info->protocol != proto::ip::kTcp)
        return;
    const auto* flow = m_nat.flow(info->destination);
    if (!flow)
        return;
    // The ends are swapped for the way back: the application must see the reply coming from the
    // address it connected to. The 40 taken off the MTU below is the IPv4 and TCP headers, so 1500
    // gives 1460.
    proto::ip::rewriteTcp4(bytes, *info, flow->destination, flow->source);
    // lwIP's MSS is fixed at build time (1460); it takes larger segments
    // though, so the application's side may send up to the device's MTU.
    proto::ip::raiseTcpMss4(bytes, *info,
                            static_cast<uint16_t>(std::min<uint32_t>(m_mtu - 40, 65495)));
    // The span points into m_outBuffer, which the next packet overwrites, so the writer must be
    // done with it when it returns.
    m_writer(bytes);
}

bool LwipStack::accepted(tcp_pcb* pcb)
{
    const auto pseudo = endpointOf(pcb->remote_ip, pcb->remote_port);
    const auto* flow = m_nat.flow(pseudo);
    if (!flow) {
        tcp_abort(pcb);
        return false;
    }
    tcp_nagle_disable(pcb);
    auto stream = std::make_unique<TunTcpStream>(*this, pcb, pseudo);
    // Registered before the handler runs, as the handler may drop the stream at once. The set does
    // not own the stream.
    m_streams.insert(stream.get());
    m_accept(std::move(stream), flow->source, flow->destination);
    return true;
}

// Must run before a stream is destroyed, or the destructor would abort a dangling pointer.
void LwipStack::forget(TunTcpStream* stream, const Endpoint& pseudo)
{
    m_streams.erase(stream);
    m_nat.finish(pseudo);
}

} // namespace clash::tun
