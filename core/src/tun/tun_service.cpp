/*
 * Runs TUN mode: brings the device up, reads its packets and hands them to the TCP stack, the UDP
 * relay or the DNS module. start has the helper build device and routing, sets the policy for
 * outgoing sockets, then creates stack, relay and read loop on one io_context, where all later
 * packet work runs. Accepted TCP streams go to the DNS module or through the dispatcher to an
 * upstream. The destructor undoes this in an order that keeps traffic from entering a closing
 * device.
 */
#include "tun/tun_service.h"

#include "inbound/sessions.h"
#include "log/logger.h"
#include "net/outbound_socket.h"
#include "tun/lwip_stack.h"
#include "tun/routing.h"
#include "tun/tun_tcp_stream.h"
#include "tun/tun_udp.h"

#include <asio/posix/stream_descriptor.hpp>
#include <future>
#include <unistd.h>

namespace clash::tun {

using proto::ip::Endpoint;

// State used by the read loop, the stack's callbacks and the connection coroutines. It needs no
// lock because start and the destructor touch its working parts through runOn, on the context's
// own thread. Coroutines hold it by shared_ptr, so it can outlive the TunService.
struct TunService::Shared
{
    Shared(asio::io_context& c, int fd) : context(c), executor(c.get_executor()), device(c, fd) {}
    asio::io_context& context;
    net::Executor executor;
    asio::posix::stream_descriptor device;
    std::unique_ptr<LwipStack> stack;
    std::unique_ptr<TunUdp> udp;
    // Not owned: the dispatcher has to outlive every connection that may still open an upstream.
    inbound::Dispatcher* dispatcher = nullptr;
    DnsSource dns;
    std::vector<config::DnsHijack> hijacks;
    // Set by the destructor. Coroutines test it after waiting, because stack and relay may be gone
    // by then.
    bool stopped = false;
};

namespace {

// Runs f on executor and waits, or runs it at once when already there.
template <typename F> void runOn(asio::io_context& context, F f)
{
    // Posting and then waiting on the context's own thread would block the very thread that has to
    // run f.
    if (context.get_executor().running_in_this_thread()) {
        f();
        return;
    }
    std::promise<void> done;
    // Capturing by reference works because this function does not return before f has run. The
    // context must be running, or the wait never ends.
    asio::post(context, [&] {
        f();
        done.set_value();
    });
    done.get_future().wait();
}

// One write is one whole packet on a TUN descriptor, so there is no remainder to send later.
void writePacket(TunService::Shared& shared, std::span<const uint8_t> packet)
{
    // A full queue drops the packet; TCP sends it again, UDP may lose it.
    [[maybe_unused]] const ssize_t n =
        ::write(shared.device.native_handle(), packet.data(), packet.size());
}

bool prefixContains(const config::IpPrefix& prefix, const proto::ip::Address& address)
{
    if (prefix.v6 != address.v6)
        return false;
    // Compares bit by bit from the top. For a /10 the last step is bit 9: byte 1, mask 0x80 >> 1 =
    // 0x40. Length 0 compares nothing and matches every address of the family.
    for (uint8_t bit = 0; bit < prefix.length; ++bit) {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        if ((address.bytes[bit / 8] & mask) != (prefix.bytes[bit / 8] & mask))
            return false;
    }
    return true;
}

// The parameters are taken by value because the coroutine outlives the packet it came from. The
// reply's source is the server the program asked, even though that server never saw the query; a
// resolver would ignore an answer from elsewhere.
net::awaitable<void> answerDns(std::shared_ptr<TunService::Shared> shared,
                               std::shared_ptr<dns::DnsModule> module, dns::Message query,
                               Endpoint client, Endpoint server)
{
    // Every program on this machine asks from the same address, so only the
    // overall bound applies; the answer still has to fit a UDP datagram.
    const auto reply = co_await module->answer(std::move(query), dns::Asker{std::nullopt, true});
    if (!shared->stopped)
        writePacket(*shared, proto::ip::buildUdp(server, client, reply));
}

// DNS over TCP to a hijacked address: length-prefixed messages (RFC 1035 4.2.2).
net::awaitable<void> serveDnsOverTcp(std::unique_ptr<TunTcpStream> stream,
                                     std::shared_ptr<dns::DnsModule> module)
{
    // One connection may carry several queries; they are answered one after the other until the
    // client closes or an error occurs.
    for (;;) {
        uint8_t length[2];
        size_t got = 0;
        // TCP may deliver even the two length bytes separately, so both reads loop until they have
        // their full count.
        while (got < 2) {
            auto [ec, n] = co_await stream->readSome(asio::buffer(length + got, 2 - got));
            if (ec)
                co_return;
            got += n;
        }
        // The length comes high byte first: 0x01 0x2c is a message of 300 bytes.
        dns::Message query((length[0] << 8) | length[1]);
        for (got = 0; got < query.size();) {
            auto [ec, n] =
                co_await stream->readSome(asio::buffer(query.data() + got, query.size() - got));
            if (ec)
                co_return;
            got += n;
        }
        const auto reply = co_await module->answer(std::move(query));
        // The length prefix and the reply go out in a single write.
        dns::Message framed{static_cast<uint8_t>(reply.size() >> 8),
                            static_cast<uint8_t>(reply.size())};
        framed.insert(framed.end(), reply.begin(), reply.end());
        if (auto [ec, n] = co_await stream->write(asio::buffer(framed)); ec)
            co_return;
    }
}

net::awaitable<void> serveTcp(std::shared_ptr<TunService::Shared> shared,
                              std::unique_ptr<TunTcpStream> stream, Endpoint source,
                              Endpoint destination)
{
    // With the DNS module off, even a hijacked destination falls through and is connected like any
    // other.
    if (isHijacked(shared->hijacks, destination, true)) {
        if (auto module = shared->dns ? shared->dns() : nullptr) {
            co_await serveDnsOverTcp(std::move(stream), std::move(module));
            co_return;
        }
    }
    // Only the address is known at this level, so the target's host is the IP address as text.
    inbound::ConnectRequest request{{toAsio(destination.address).to_string(), destination.port},
                                    net::tcp::endpoint(toAsio(source.address), source.port),
                                    "Tun"};
    auto upstream = co_await shared->dispatcher->open(std::move(request));
    // The application already has an established connection to the stack, so a failed upstream can
    // only be shown by aborting it.
    if (!upstream || shared->stopped) {
        stream->abort();
        co_return;
    }
    co_await inbound::tunnel(*stream, *upstream.value(), {});
}

// A DNS query to a hijacked address, answered by the DNS module; false when
// the datagram is not one (or the module is off) and goes its own way.
bool answerHijacked(const std::shared_ptr<TunService::Shared>& shared,
                    std::span<const uint8_t> packet, const proto::ip::PacketInfo& info)
{
    if (!isHijacked(shared->hijacks, info.destination, false))
        return false;
    auto module = shared->dns ? shared->dns() : nullptr;
    if (!module)
        return false;
    // The payload lies in the read loop's buffer, which the next packet overwrites, so the
    // coroutine gets its own copy.
    const auto payload = proto::ip::udpPayload(packet, info);
    asio::co_spawn(shared->executor,
                   answerDns(shared, std::move(module),
                             dns::Message(payload.begin(), payload.end()), info.source,
                             info.destination),
                   asio::detached);
    return true;
}

// Hands a packet on; false for a UDP datagram that has to wait for its flow.
bool handlePacket(const std::shared_ptr<TunService::Shared>& shared, std::span<uint8_t> packet,
                  const proto::ip::PacketInfo& info)
{
    // TCP over IPv6 and protocols other than TCP and UDP match neither branch and are dropped;
    // true then only says that there is nothing to wait for. answerHijacked is tried before the
    // relay, and a query it takes never creates a UDP flow.
    if (info.protocol == proto::ip::kTcp && !info.source.address.v6)
        shared->stack->input(packet, info);
    else if (info.protocol == proto::ip::kUdp && !answerHijacked(shared, packet, info))
        return shared->udp->inputNow(packet, info);
    return true;
}

net::awaitable<void> readLoop(std::shared_ptr<TunService::Shared> shared, size_t mtu)
{
    std::vector<uint8_t> buffer(mtu + 64);
    const int fd = shared->device.native_handle();
    while (!shared->stopped) {
        // Waits for readability only; the reads themselves are plain calls on the non-blocking
        // descriptor.
        auto [ec] =
            co_await shared->device.async_wait(asio::posix::descriptor::wait_read, net::kNoThrow);
        if (ec || shared->stopped)
            break;
        // Drain what is there before waiting again.
        for (int i = 0; i < 256 && !shared->stopped; ++i) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            // Ends the drain when the queue is empty (EAGAIN) as well as on an error.
            if (n <= 0)
                break;
            const std::span<uint8_t> packet(buffer.data(), static_cast<size_t>(n));
            const auto info = proto::ip::parse(packet);
            // Unparsable packets and fragments are dropped, as a later fragment has no ports to
            // find a flow by.
            if (!info || info->fragment)
                continue;
            // The packet still points into the buffer during this wait, which works because
            // nothing is read until the coroutine resumes. It also slows reading down while a flow
            // cannot take more.
            if (!handlePacket(shared, packet, *info))
                co_await shared->udp->input(packet, *info);
        }
    }
}

DeviceRequest requestFor(const config::TunConfig& config)
{
    DeviceRequest request;
    request.device = config.device;
    request.mtu = config.mtu;
    request.inet4 = config.inet4Address;
    request.inet6 = config.inet6Address;
    request.autoRoute = config.autoRoute;
    request.strictRoute = config.strictRoute;
    // One hijack entry is enough for the DNS rule. That rule diverts by port and not by address,
    // so isHijacked decides later which queries are answered here.
    request.hijackDns = !config.dnsHijack.empty();
    request.exclude = config.routeExcludeAddress;
    return request;
}

} // namespace

bool isHijacked(const std::vector<config::DnsHijack>& hijacks, const Endpoint& destination,
                bool tcp)
{
    // An entry matches when transport, port and address all fit. A network value other than Udp
    // and Tcp accepts both transports, and an entry without an address accepts every destination.
    for (const auto& hijack : hijacks) {
        const auto network = hijack.network;
        if ((tcp && network == config::DnsHijack::Network::Udp) ||
            (!tcp && network == config::DnsHijack::Network::Tcp))
            continue;
        if (hijack.port != destination.port)
            continue;
        if (!hijack.address || prefixContains(*hijack.address, destination.address))
            return true;
    }
    return false;
}

Result<std::unique_ptr<TunService>>
TunService::start(net::IoPool& pool, config::TunConfig config, inbound::Dispatcher& dispatcher,
                  DnsSource dns, std::chrono::steady_clock::duration udpTimeout)
{
    using R = Result<std::unique_ptr<TunService>>;
    // The helper comes first: if it fails, neither policy nor shared state exists yet and there is
    // nothing to undo.
    auto helper = std::make_unique<HelperClient>();
    auto device = helper->up(requestFor(config));
    if (!device)
        return R::failure(device.error());

    net::OutboundPolicy policy;
    // The mark matches the rule at kRulePriority + 1 and sends the core's own connections to the
    // main table; without it they could enter the device again and loop.
    policy.mark = kOutboundMark;
    // Still finds the real uplink although the device is up, because only the main table is
    // searched.
    if (config.autoDetectInterface)
        policy.device = defaultInterface().value_or("");
    policy.tunAddresses.push_back(asio::ip::address_v4(
        {config.inet4Address.address.bytes[0], config.inet4Address.address.bytes[1],
         config.inet4Address.address.bytes[2], config.inet4Address.address.bytes[3]}));
    if (policy.device.empty())
        log::warning("tun: no default route found; the core's own connections rely on their mark");
    net::setOutboundPolicy(policy);

    auto& context = pool.next();
    // From here the stream descriptor in Shared owns the device's descriptor.
    auto shared = std::make_shared<Shared>(context, device->fd);
    shared->dispatcher = &dispatcher;
    shared->dns = std::move(dns);
    shared->hijacks = config.dnsHijack;
    const size_t mtu = config.mtu;
    TunUdp::Options udpOptions;
    udpOptions.nat.idleTimeout = udpTimeout;
    // Stack and relay must both exist before the read loop starts, since the first packet may need
    // either. runOn waits, so start returns with everything in place.
    runOn(shared->context, [shared, mtu, udpOptions] {
        // Shared owns the stack and the relay, which own these callbacks; a shared_ptr in them
        // would form a cycle and nothing would ever be freed.
        std::weak_ptr<Shared> weak = shared;
        shared->stack = std::make_unique<LwipStack>(
            shared->executor, static_cast<uint32_t>(mtu),
            [weak](std::span<const uint8_t> packet) {
                if (auto s = weak.lock())
                    writePacket(*s, packet);
            },
            [weak](std::unique_ptr<TunTcpStream> stream, Endpoint source, Endpoint destination) {
                if (auto s = weak.lock())
                    asio::co_spawn(s->executor, serveTcp(s, std::move(stream), source, destination),
                                   asio::detached);
            });
        shared->udp = std::make_unique<TunUdp>(
            shared->executor, *shared->dispatcher,
            [weak](std::span<const uint8_t> packet) {
                if (auto s = weak.lock(); s && !s->stopped)
                    writePacket(*s, packet);
            },
            udpOptions);
        asio::co_spawn(shared->executor, readLoop(shared, mtu), asio::detached);
    });
    log::info("tun: " + device->name + " is up (" + config.inet4Address.text + ", mtu " +
              std::to_string(config.mtu) + (config.autoRoute ? ", routing all traffic" : "") + ")");
    return std::unique_ptr<TunService>(
        new TunService(std::move(config), device->name, std::move(shared), std::move(helper)));
}

TunService::TunService(config::TunConfig config, std::string device, std::shared_ptr<Shared> shared,
                       std::unique_ptr<HelperClient> helper)
    : m_config(std::move(config)), m_device(std::move(device)), m_shared(std::move(shared)),
      m_helper(std::move(helper))
{}

TunService::~TunService()
{
    // Routing first, so that nothing more enters a device about to close.
    m_helper->down();
    auto shared = m_shared;
    // Waits until the context's thread has taken everything down, so no packet is handled after
    // the destructor. The flag comes first, for coroutines that resume later. The device closes
    // last, because the stack's output callback does not test the flag and may still write while
    // the stack is destroyed. Closing also ends the read loop's wait.
    runOn(shared->context, [shared] {
        shared->stopped = true;
        shared->udp.reset();
        shared->stack.reset();
        asio::error_code ignored;
        shared->device.close(ignored);
    });
    // Cleared only after the routing is gone: with the rules still in place, new sockets without
    // the mark would be routed into the device.
    net::setOutboundPolicy({});
    log::info("tun: " + m_device + " is down");
}

} // namespace clash::tun
