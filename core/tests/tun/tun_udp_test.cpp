// UDP read from the TUN device, without a device: datagrams handed to the
// table reach a real echo server on loopback through the dispatcher, and the
// answers come back as packets from exactly the address the program sent to.
#include "inbound/dispatcher.h"
#include "net/udp_socket.h"
#include "outbound/direct_packets.h"
#include "support/udp_peers.h"
#include "tun/tun_udp.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace clash::test {
namespace {

using namespace std::chrono_literals;
using proto::ip::Address;
using proto::ip::Endpoint;

// The family follows from the length of the list: 4 bytes make an IPv4 address, 16 an IPv6 one.
// Callers pass exactly one of these lengths, since the copy itself has no bound. IPv4 bytes go to
// the front of the array.
Endpoint endpoint(std::initializer_list<uint8_t> bytes, uint16_t port)
{
    Endpoint result;
    std::copy(bytes.begin(), bytes.end(), result.address.bytes.begin());
    result.address.v6 = bytes.size() == 16;
    result.port = port;
    return result;
}

// What an accepted flow gets. It owns its socket through m_packets, so the socket lives as long as
// the flow keeps the upstream.
class EchoUpstream final : public inbound::PacketUpstream
{
public:
    explicit EchoUpstream(net::UdpSocket socket) : m_packets(std::move(socket)) {}
    net::PacketConn& packets() override { return m_packets; }
    relay::ByteCounters& counters() override { return m_counters; }

private:
    outbound::DirectPackets m_packets;
    relay::ByteCounters m_counters;
};

// Sends every flow to the loopback echo server, whatever its destination
// (as the engine sends a fake address's flow to the name behind it), or
// refuses them all.
class EchoDispatcher final : public inbound::Dispatcher
{
public:
    EchoDispatcher(uint16_t echoPort, bool refuse) : m_echoPort(echoPort), m_refuse(refuse) {}

    net::awaitable<Result<std::unique_ptr<inbound::Upstream>>>
    open(inbound::ConnectRequest) override
    {
        co_return Result<std::unique_ptr<inbound::Upstream>>::failure("no TCP here");
    }

    net::awaitable<Result<std::unique_ptr<inbound::PacketUpstream>>>
    openUdp(inbound::ConnectRequest request) override
    {
        using R = Result<std::unique_ptr<inbound::PacketUpstream>>;
        // Recorded before the refusal check, so the tests count refused attempts too.
        requests.push_back(std::move(request));
        if (m_refuse)
            co_return R::failure("refused by the test");
        auto socket = co_await net::UdpSocket::connect("127.0.0.1", m_echoPort);
        if (!socket)
            co_return R::failure(socket.error());
        co_return std::unique_ptr<inbound::PacketUpstream>(
            std::make_unique<EchoUpstream>(std::move(socket.value())));
    }

    std::vector<inbound::ConnectRequest> requests;

private:
    uint16_t m_echoPort;
    bool m_refuse;
};

// The table's coroutines run on m_context, and only while a test pumps it, so m_written and the
// dispatcher's requests are read between steps without a lock. The table is declared after the
// context and the dispatcher it is given, so it is destroyed before them.
class TunUdpTest : public ::testing::Test
{
protected:
    void start(bool refuse, size_t maxPairs = 4096)
    {
        m_dispatcher = std::make_unique<EchoDispatcher>(m_echo.port(), refuse);
        tun::TunUdp::Options options;
        options.maxPairs = maxPairs;
        m_udp = std::make_unique<tun::TunUdp>(
            m_context.get_executor(), *m_dispatcher,
            [this](std::span<const uint8_t> packet) {
                // A span does not own its bytes, so the packet is copied to be examined after the
                // callback has returned.
                m_written.emplace_back(packet.begin(), packet.end());
            },
            options);
    }

    // A program's datagram from `from` to `to`, handed over as the device
    // reader does.
    void input(const Endpoint& from, const Endpoint& to, const std::string& payload)
    {
        const auto packet = proto::ip::buildUdp(
            from, to, {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
        const auto info = proto::ip::parse(packet);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(info);
        bool done = false;
        // The coroutine refers to packet, info and done in this stack frame, which is why the
        // context is pumped here until done is set.
        asio::co_spawn(
            m_context,
            [&]() -> net::awaitable<void> {
                // The plain call is tried first; only when it returns false does the same packet
                // go to the awaitable one.
                if (!m_udp->inputNow(packet, *info))
                    co_await m_udp->input(packet, *info);
                done = true;
            },
            asio::detached);
        runUntil([&] { return done; });
    }

    // Runs at most one handler per step and checks the condition before each, so a test stops
    // close to the moment it becomes true. After 10 seconds it gives up without failing, so
    // callers check the outcome themselves.
    void runUntil(const std::function<bool()>& finished)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!finished() && std::chrono::steady_clock::now() < deadline)
            m_context.run_one_for(20ms);
    }

    asio::io_context m_context;
    // Without this guard the context would stop once it had no work left, and later run_one_for()
    // calls would return at once without running anything.
    asio::executor_work_guard<asio::io_context::executor_type> m_work{m_context.get_executor()};
    UdpEchoServer m_echo;
    std::unique_ptr<EchoDispatcher> m_dispatcher;
    std::unique_ptr<tun::TunUdp> m_udp;
    std::vector<std::vector<uint8_t>> m_written;
};

// The echo server is reached over IPv4 in both cases, so a correct IPv6 answer shows that the
// packet is built from the flow's addresses and not from the socket's.
TEST_F(TunUdpTest, AnswersLeaveFromTheAddressTheProgramUsed)
{
    struct Case
    {
        const char* name;
        Endpoint program;
        Endpoint destination;
    };
    const Case cases[] = {
        {"fake-ip v4", endpoint({10, 0, 0, 2}, 40000), endpoint({198, 18, 0, 7}, 53)},
        {"v6", endpoint({0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 40001),
         endpoint({0xfd, 0xfe, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 443)},
    };
    start(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied so that front() below is this case's answer and not the previous one's.
        m_written.clear();
        input(c.program, c.destination, c.name);
        runUntil([&] { return !m_written.empty(); });
        ASSERT_EQ(m_written.size(), 1u);
        const auto answer = proto::ip::parse(m_written.front());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->protocol, proto::ip::kUdp);
        EXPECT_EQ(answer->source, c.destination); // not the echo server's 127.0.0.1
        EXPECT_EQ(answer->destination, c.program);
        const auto payload = proto::ip::udpPayload(m_written.front(), *answer);
        EXPECT_EQ(std::string(payload.begin(), payload.end()), c.name);

        // The two cases use different address pairs, so each opens a flow and the last request
        // belongs to the current case.
        const auto& request = m_dispatcher->requests.back();
        EXPECT_EQ(request.destination.host, tun::toAsio(c.destination.address).to_string());
        EXPECT_EQ(request.destination.port, c.destination.port);
        EXPECT_EQ(request.source.address(), tun::toAsio(c.program.address));
        EXPECT_EQ(request.source.port(), c.program.port);
        EXPECT_EQ(request.inboundType, "Tun");
    }
}

// Requests and pairs are running totals. Sending the first pair twice leaves both at 1, a second
// destination raises them to 2, and another source port to the first server raises them to 3. A
// flow is therefore keyed by both ends.
TEST_F(TunUdpTest, OneFlowPerProgramSocketAndDestination)
{
    start(false);
    const auto program = endpoint({10, 0, 0, 2}, 40000);
    const auto other = endpoint({10, 0, 0, 2}, 40001);
    const auto server = endpoint({203, 0, 113, 5}, 5000);
    const auto second = endpoint({203, 0, 113, 6}, 5000);
    for (const auto& [from, to, requests, pairs] :
         std::vector<std::tuple<Endpoint, Endpoint, size_t, size_t>>{{program, server, 1, 1},
                                                                     {program, server, 1, 1},
                                                                     {program, second, 2, 2},
                                                                     {other, server, 3, 3}}) {
        // Each datagram must bring exactly one echo, also when it reuses an open flow.
        const size_t answers = m_written.size() + 1;
        input(from, to, "datagram");
        runUntil([&] { return m_written.size() == answers; });
        EXPECT_EQ(m_written.size(), answers);
        EXPECT_EQ(m_dispatcher->requests.size(), requests);
        EXPECT_EQ(m_udp->pairs(), pairs);
    }
}

// With room for two pairs, open flows leave 2 requests and 2 pairs after the third datagram.
// Refused flows give 3 requests and 1 pair, because the ended entries have gone.
TEST_F(TunUdpTest, FullTableTakesNewPairsOnlyOnceFlowsHaveEnded)
{
    const auto program = endpoint({10, 0, 0, 2}, 40000);
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refused flows end" : "open flows stay");
        start(refuse, 2);
        input(program, endpoint({203, 0, 113, 1}, 1), "a");
        input(program, endpoint({203, 0, 113, 2}, 1), "b");
        // A refusal closes its flow as soon as the request is answered.
        runUntil([&] { return m_dispatcher->requests.size() == 2; });
        input(program, endpoint({203, 0, 113, 3}, 1), "c");
        // Open flows keep their places and the third pair is dropped at once;
        // ended ones make room for it.
        if (refuse)
            runUntil([&] { return m_dispatcher->requests.size() == 3; });
        EXPECT_EQ(m_dispatcher->requests.size(), refuse ? 3u : 2u);
        EXPECT_EQ(m_udp->pairs(), refuse ? 1u : 2u);
        // The next start() replaces the dispatcher before the table, so the table that refers to
        // the old dispatcher has to go first.
        m_udp.reset();
    }
}

TEST_F(TunUdpTest, ClosedTableDropsDatagrams)
{
    start(false);
    m_udp->close();
    input(endpoint({10, 0, 0, 2}, 40000), endpoint({203, 0, 113, 5}, 5000), "late");
    // Runs whatever is ready, so a flow opened by mistake would have a chance to show up in the
    // checks below.
    m_context.poll();
    EXPECT_TRUE(m_dispatcher->requests.empty());
    EXPECT_TRUE(m_written.empty());
}

} // namespace
} // namespace clash::test
