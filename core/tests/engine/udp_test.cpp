/*
 * Sends datagrams through SOCKS5 UDP associations to a local echo server and DNS responder, then
 * checks what comes back and which flows the engine lists. A client keeps a control connection to
 * the proxy port and sends its wrapped datagrams to a relay port; the association lives as long as
 * the control connection. SetUp loads a direct profile, which one test replaces with its own
 * rules. Flows come and go on the engine's threads, so checks that wait for a change poll for it.
 */
#include "engine_fixture.h"
#include "proto/socks5.h"
#include "relay/traffic.h"
#include "support/own_network.h"
#include "support/udp_peers.h"
#include "support/wait_until.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace clash::test;

namespace {

// mallinfo2 counts glibc's heap. Under AddressSanitizer every block comes
// from the sanitizer's allocator instead and the figure means nothing; its
// leak checker covers what is never given back.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapIsMeasured = false;
#else
constexpr bool kHeapIsMeasured = true;
#endif

class UdpTest : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        ASSERT_TRUE(load("rules:\n  - MATCH,DIRECT\n"));
    }

    std::vector<nlohmann::ordered_json> udpConnections()
    {
        std::vector<nlohmann::ordered_json> found;
        // The result is kept in a local so that the list outlives the loop header; a range-for
        // over a member of a temporary could walk freed memory.
        const auto all = m_engine.connections();
        for (const auto& entry : all["connections"])
            if (entry["metadata"]["network"] == "udp")
                found.push_back(entry);
        return found;
    }

    UdpEchoServer m_echo;
    DnsResponder m_dns;
};

} // namespace

TEST_F(UdpTest, DatagramsOfEverySizeComeBackByteExactOnBothSocksPorts)
{
    for (uint16_t port : {m_mixed, m_socks}) {
        Socks5UdpClient client(port);
        ASSERT_TRUE(client.ready()) << port;
        // 0 checks that an empty datagram is relayed and not taken for an end of stream. 65000 is
        // close to the top: with the 10-byte SOCKS5 header for an IPv4 address it makes 65010,
        // still under the 65507 bytes a UDP datagram can carry over IPv4.
        for (size_t size : {0, 1, 512, 1472, 8192, 32768, 65000}) {
            const std::string payload = numbered(static_cast<uint32_t>(size), size);
            ASSERT_TRUE(client.send("127.0.0.1", m_echo.port(), payload));
            const auto answer = client.receive();
            ASSERT_TRUE(answer) << size;
            EXPECT_TRUE(answer->payload == payload)
                << size << " bytes sent, " << answer->payload.size() << " came back";
            EXPECT_EQ(answer->host, "127.0.0.1");
            EXPECT_EQ(answer->port, m_echo.port());
        }
        const uint16_t id = 0x4242;
        const auto dns =
            client.exchange("127.0.0.1", m_dns.port(), dnsQuery(id, "www.corvel.test"));
        ASSERT_TRUE(dns);
        EXPECT_EQ(dnsAnswer(*dns, id), DnsResponder::kDnsAddress);
    }
}

TEST_F(UdpTest, ManyDatagramsInFlightArriveOnceEach)
{
    Socks5UdpClient client(m_mixed);
    ASSERT_TRUE(client.ready());
    constexpr uint32_t kCount = 3200;
    constexpr uint32_t kWindow = 32; // in flight at once, within the sockets' buffers
    std::set<uint32_t> seen;
    for (uint32_t sent = 0; sent < kCount; sent += kWindow) {
        // Payload lengths run from 100 to 1399 and then start over: number 1299 gets 1399 bytes,
        // number 1300 gets 100 again. Length and content both follow from the number, so a
        // truncated or mixed-up answer shows.
        for (uint32_t i = sent; i < sent + kWindow; ++i)
            ASSERT_TRUE(client.send("127.0.0.1", m_echo.port(), numbered(i, 100 + i % 1300)));
        // A whole window is collected before the next is sent, which keeps at most 32 datagrams
        // under way. Answers may come in any order, so the number is read from the first four
        // bytes of the payload instead of being assumed.
        for (uint32_t i = 0; i < kWindow; ++i) {
            const auto answer = client.receive();
            ASSERT_TRUE(answer) << "lost after " << seen.size();
            uint32_t sequence = 0;
            std::memcpy(&sequence, answer->payload.data(), 4);
            EXPECT_TRUE(answer->payload == numbered(sequence, 100 + sequence % 1300)) << sequence;
            EXPECT_TRUE(seen.insert(sequence).second) << "twice: " << sequence;
        }
    }
    EXPECT_EQ(seen.size(), kCount);
    // One flow, one destination: one tracked connection with the bytes counted.
    const auto flows = udpConnections();
    ASSERT_EQ(flows.size(), 1u);
    EXPECT_EQ(flows[0]["metadata"]["type"], "SOCKS5");
    EXPECT_EQ(flows[0]["metadata"]["destinationPort"], std::to_string(m_echo.port()));
    EXPECT_EQ(flows[0]["chains"], nlohmann::ordered_json::array({"DIRECT"}));
    // No payload is shorter than 100 bytes and nearly all are longer, so the total must exceed
    // 3200 * 100 = 320,000. The echo returns the same bytes, hence equal counts in both
    // directions.
    EXPECT_GT(flows[0]["upload"].get<uint64_t>(), uint64_t{kCount} * 100);
    EXPECT_EQ(flows[0]["upload"], flows[0]["download"]);
}

TEST_F(UdpTest, FragmentsAreDropped)
{
    Socks5UdpClient client(m_mixed);
    ASSERT_TRUE(client.ready());
    // The last argument marks this datagram as a fragment. It goes first, so if it were relayed
    // its echo would be the first answer and the server's count would be 2.
    ASSERT_TRUE(client.send("127.0.0.1", m_echo.port(), "fragment", 1));
    ASSERT_TRUE(client.send("127.0.0.1", m_echo.port(), "whole"));
    const auto answer = client.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->payload, "whole"); // the fragment never went out
    EXPECT_EQ(m_echo.received(), 1u);
}

// RFC 1928: the relay takes datagrams only from the client's address. The
// engine runs in a network namespace of the test's own, whose loopback also
// holds a second address for the stranger.
TEST(UdpAssociation, DatagramsFromOtherAddressesAreDropped)
{
    const char* stranger = "192.0.2.1";
    const auto skipped = runInOwnNetwork({std::string(stranger) + "/32"}, [&] {
        // Engine, echo server and client are created inside the callback because a socket belongs
        // to the network namespace in which it was opened. For the same reason this test does
        // without the fixture, whose engine would start outside.
        TempDir home;
        clash::engine::Engine engine;
        engine.setHome(home.path());
        const uint16_t mixed = freePort();
        ASSERT_TRUE(
            engine.startFile(home.write("config.yaml", "mixed-port: " + std::to_string(mixed) +
                                                           "\nrules:\n  - MATCH,DIRECT\n")));
        UdpEchoServer echo;
        Socks5UdpClient client(mixed);
        ASSERT_TRUE(client.ready());

        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, stranger, &from.sin_addr);
        // Binding fixes the source address; otherwise the kernel would pick one for the route to
        // loopback, and the datagram could look like the client's own.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        sockaddr_in relay{};
        relay.sin_family = AF_INET;
        relay.sin_port = htons(client.relayPort());
        ::inet_pton(AF_INET, "127.0.0.1", &relay.sin_addr);
        // The datagram is well formed and names the echo server, so its sender's address is the
        // only reason to drop it. The count of 1 below is then the client's own datagram.
        const std::string datagram =
            clash::proto::socks5::encodeUdpHeader({"127.0.0.1", echo.port()}) + "stranger";
        const auto sent = ::sendto(fd, datagram.data(), datagram.size(), 0,
                                   reinterpret_cast<sockaddr*>(&relay), sizeof relay);
        ::close(fd);
        ASSERT_EQ(sent, static_cast<ssize_t>(datagram.size()));

        // Read in order: the stranger's datagram was dealt with before this one.
        EXPECT_EQ(client.exchange("127.0.0.1", echo.port(), "client"), "client");
        EXPECT_EQ(echo.received(), 1u) << "the stranger's datagram went out";
    });
    // A non-empty text is the reason the callback could not be run, and it is passed on as the
    // reason for the skip.
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

TEST_F(UdpTest, RulesDecidePerDestination)
{
    UdpEchoServer blocked;
    ASSERT_TRUE(load("rules:\n  - DST-PORT," + std::to_string(blocked.port()) +
                     ",REJECT\n  - MATCH,DIRECT\n"));
    Socks5UdpClient client(m_mixed);
    ASSERT_TRUE(client.ready());
    // The blocked datagram goes first on the same association. Once the second one has made its
    // round trip the first has been dealt with, so a count of zero means dropped and not merely
    // late.
    ASSERT_TRUE(client.send("127.0.0.1", blocked.port(), "dropped"));
    EXPECT_EQ(client.exchange("127.0.0.1", m_echo.port(), "through"), "through");
    EXPECT_EQ(blocked.received(), 0u);
    const auto chains = [this] {
        std::set<std::string> names;
        for (const auto& flow : udpConnections())
            names.insert(flow["chains"][0].get<std::string>());
        return names;
    };
    // The rejected destination is listed as a flow of its own, with REJECT as its chain, so one
    // association shows two flows here.
    EXPECT_TRUE(waitUntil([&] { return chains() == std::set<std::string>{"DIRECT", "REJECT"}; }));
}

TEST_F(UdpTest, FlowsEndWithTheirAssociationOrWhenIdle)
{
    m_engine.setUdpTimeout(std::chrono::milliseconds(300)); // for associations from now on
    Socks5UdpClient client(m_mixed);
    ASSERT_TRUE(client.ready());
    // Seen while it carries datagrams (each exchange keeps it from going idle).
    EXPECT_TRUE(waitUntil([&] {
        return client.exchange("127.0.0.1", m_echo.port(), "one") == "one" &&
               udpConnections().size() == 1;
    }));
    // Idle: the flow goes while the association stays, and a new datagram reopens it.
    EXPECT_TRUE(waitUntil([this] { return udpConnections().empty(); }));
    EXPECT_EQ(client.exchange("127.0.0.1", m_echo.port(), "two"), "two");
    // The control connection's end ends the association and its flows.
    m_engine.setUdpTimeout(std::chrono::seconds(60));
    Socks5UdpClient lasting(m_mixed);
    ASSERT_TRUE(lasting.ready());
    EXPECT_EQ(lasting.exchange("127.0.0.1", m_dns.port(), dnsQuery(7, "a.test")).has_value(), true);
    lasting.closeControl();
    client.closeControl();
    EXPECT_TRUE(waitUntil([this] { return udpConnections().empty(); }));
}

TEST_F(UdpTest, AThousandAssociationsLeaveNoDescriptorsOrMemoryBehind)
{
    const auto cycle = [this](int count) {
        for (int i = 0; i < count; ++i) {
            // The client goes out of scope at the end of each turn, so every turn opens and ends
            // an association of its own. The number in the payload keeps an answer from an earlier
            // turn from passing for this one.
            Socks5UdpClient client(m_mixed);
            ASSERT_TRUE(client.ready());
            ASSERT_EQ(client.exchange("127.0.0.1", m_echo.port(), numbered(i, 64)),
                      numbered(i, 64));
        }
        ASSERT_TRUE(waitUntil([this] { return udpConnections().empty(); }));
    };
    cycle(100); // buffers and pools reach their working size
    // The baseline is taken after the warm-up, so what the engine allocates once and keeps is not
    // mistaken for growth.
    const size_t descriptors = openDescriptorCount();
    const size_t heap = mallinfo2().uordblks;
    cycle(1000);
    // Sessions finish on the engine's threads a moment after their flows.
    EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() <= descriptors; }))
        << openDescriptorCount() << " descriptors, " << descriptors << " before";
    // 1 MiB spread over 1000 associations is about 1048 bytes each, so a steady loss of more than
    // roughly 1 KiB per association fails, while smaller fluctuations of the allocator pass.
    if (kHeapIsMeasured) {
        EXPECT_LT(mallinfo2().uordblks, heap + (1u << 20)) << "heap grew by more than 1 MiB";
    }
}
