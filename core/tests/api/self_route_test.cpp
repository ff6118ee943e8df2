// The core never routes a connection to its own listening ports on this
// machine: a program allowed to use the proxy (or a LAN machine, with
// allow-lan) must not reach the control interface, nor loop into the core.
#include "api/api_server.h"
#include "engine/own_endpoints.h"
#include "log/logger.h"
#include "proto/socks5.h"
#include "relay/traffic.h"
#include "support/curl.h"
#include "support/free_port.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"
#include "support/udp_peers.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <unistd.h>

using namespace clash;
using namespace clash::test;

namespace {

// A non-loopback address of one of this machine's interfaces, if there is one.
std::optional<std::string> interfaceAddress()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::optional<std::string> found;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        char text[NI_MAXHOST];
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), text, sizeof text, nullptr, 0,
                        NI_NUMERICHOST) == 0 &&
            std::string_view(text).substr(0, 4) != "127.")
            found = text;
    }
    freeifaddrs(list);
    return found;
}

// The machine's own name when the resolver answers it with one of its addresses.
std::optional<std::string> ownHostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0)
        return std::nullopt;
    bool local = false;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                        NI_NUMERICHOST) == 0)
            local = local || engine::isThisMachine(asio::ip::make_address(text));
    }
    freeaddrinfo(found);
    return local ? std::optional<std::string>(name) : std::nullopt;
}

class SelfRouteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_engine.setHome(m_home.path());
        m_mixed = freePort();
        m_socks = freePort();
        auto server = m_engine.onMain([this] { return api::ApiServer::open(m_engine, 0); });
        ASSERT_TRUE(server);
        m_server = std::move(server.value());
        const auto profile =
            m_home.write("config.yaml", "mixed-port: " + std::to_string(m_mixed) +
                                            "\nsocks-port: " + std::to_string(m_socks) +
                                            "\nhosts:\n  panel.corvel.test: 127.0.0.1\n"
                                            "rules:\n  - MATCH,DIRECT\n");
        ASSERT_TRUE(m_engine.startFile(profile));
    }

    void TearDown() override
    {
        m_engine.onMain([this] { m_server.reset(); });
    }

    std::string mixed() const { return "127.0.0.1:" + std::to_string(m_mixed); }
    uint16_t control() const { return m_server->port(); }

    TempDir m_home;
    LocalHttpServer m_origin;
    engine::Engine m_engine;
    std::unique_ptr<api::ApiServer> m_server;
    uint16_t m_mixed = 0;
    uint16_t m_socks = 0;
};

// Counts the log lines that hold a piece of text, while it lives.
class LogCounter
{
public:
    explicit LogCounter(std::string piece)
        : m_id(
              log::Logger::instance().subscribe([this, piece](log::Level, const std::string& line) {
                  if (line.find(piece) != std::string::npos)
                      ++m_count;
              }))
    {}
    ~LogCounter() { log::Logger::instance().unsubscribe(m_id); }
    size_t count() const { return m_count.load(); }

private:
    std::atomic<size_t> m_count{0};
    const int m_id;
};

} // namespace

TEST_F(SelfRouteTest, OwnPortsOnThisMachineAreNeverRouted)
{
    std::vector<std::string> hosts = {"127.0.0.1",  "127.0.0.2",          "0.0.0.0",
                                      "[::1]",      "[::ffff:127.0.0.1]", "localhost",
                                      "LocalHost.", "panel.corvel.test"};
    if (const auto own = interfaceAddress())
        hosts.push_back(*own);
    if (const auto name = ownHostName())
        hosts.push_back(*name);
    // How each way reports success and a refusal: "<answer code> <CONNECT
    // answer code>". A SOCKS refusal reads like a dead listener, so each way
    // first shows that it carries an allowed request.
    struct Way
    {
        const char* name;
        std::vector<std::string> proxy;
        std::string allowed;
        std::string refused;
    };
    const Way ways[] = {
        {"plain HTTP", {"-x", "http://" + mixed()}, "200 000", "502 000"},
        {"CONNECT", {"-p", "-x", "http://" + mixed()}, "200 200", "000 502"},
        {"SOCKS5",
         {"--socks5-hostname", "127.0.0.1:" + std::to_string(m_socks)},
         "200 000",
         "000 000"},
        {"SOCKS4a", {"--socks4a", mixed()}, "200 000", "000 000"},
    };
    for (const auto& way : ways) {
        auto options = way.proxy;
        options.insert(options.end(), {"-o", "/dev/null", "-w", "%{http_code} %{http_connect}"});
        EXPECT_EQ(curl(options, m_origin.url("/hello")).output, way.allowed) << way.name;
    }
    for (const uint16_t port : {control(), m_mixed, m_socks}) {
        for (const auto& host : hosts) {
            for (const auto& way : ways) {
                const std::string url = "http://" + host + ":" + std::to_string(port) + "/configs";
                auto options = way.proxy;
                options.insert(options.end(), {"-w", "%{http_code} %{http_connect}"});
                const auto result = curl(options, url);
                EXPECT_EQ(result.output, way.refused) << way.name << " to " << url;
            }
        }
    }
}

// A datagram sent to an association's own relay, holding one for an echo
// server: relayed, the echo's answer went to the relay's own flow, whose
// answers went back to the relay, ten bytes longer each round, until they
// no longer fitted in a datagram (hundreds of megabytes from one datagram).
TEST_F(SelfRouteTest, UdpToTheCoresOwnRelaysIsRefused)
{
    UdpEchoServer echo;
    Socks5UdpClient client(m_socks);
    ASSERT_TRUE(client.ready());
    Socks5UdpClient other(m_mixed);
    ASSERT_TRUE(other.ready());
    const std::string looping = proto::socks5::encodeUdpHeader({"127.0.0.1", echo.port()}) + "loop";
    LogCounter refusals("refused: one of this core's own ports");
    const auto& total = relay::totalTraffic();
    const uint64_t before = total.up + total.down;
    const auto traffic = [&] { return total.up + total.down - before; };
    const std::pair<std::string, uint16_t> relays[] = {
        {"127.0.0.1", client.relayPort()},
        {"localhost", client.relayPort()},
        {"127.0.0.1", other.relayPort()},
    };
    for (const auto& [host, port] : relays)
        ASSERT_TRUE(client.send(host, port, looping));
    // A loop shows in megabytes long before the refusals could all be logged.
    const uint64_t bound = 1 << 20;
    EXPECT_TRUE(
        waitUntil([&] { return refusals.count() >= std::size(relays) || traffic() > bound; }));
    EXPECT_EQ(refusals.count(), std::size(relays));
    EXPECT_LT(traffic(), bound);
    // The association still carries everything else, and the looping
    // datagram's inner one reached nobody.
    EXPECT_EQ(client.exchange("127.0.0.1", echo.port(), "through"), "through");
    EXPECT_EQ(echo.received(), 1u);
    EXPECT_LT(traffic(), bound);
}

TEST_F(SelfRouteTest, OtherLocalServicesStayReachable)
{
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        const std::string url = "http://" + host + ":" + std::to_string(m_origin.port()) + "/hello";
        EXPECT_EQ(curl({"-x", "http://" + mixed()}, url).output, "hello") << url;
        EXPECT_EQ(curl({"-p", "-x", "http://" + mixed()}, url).output, "hello") << url;
        EXPECT_EQ(curl({"--socks5-hostname", mixed()}, url).output, "hello") << url;
    }
}

TEST_F(SelfRouteTest, ThePortIsFreedForRoutingOnceTheControlInterfaceMoves)
{
    const uint16_t old = control();
    m_engine.onMain([this] { m_server.reset(); });
    // Someone else's server on the port we gave up is an ordinary destination.
    asio::io_context context;
    asio::ip::tcp::acceptor other(context, {asio::ip::make_address("127.0.0.1"), old});
    std::thread answer([&] {
        asio::ip::tcp::socket peer(context);
        other.accept(peer);
        std::string request;
        asio::read_until(peer, asio::dynamic_buffer(request), "\r\n\r\n");
        asio::write(peer, asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
                                                   "Connection: close\r\n\r\nother")));
    });
    const auto result =
        curl({"-x", "http://" + mixed()}, "http://127.0.0.1:" + std::to_string(old) + "/");
    answer.join();
    EXPECT_EQ(result.output, "other");
    auto server = m_engine.onMain([this] { return api::ApiServer::open(m_engine, 0); });
    ASSERT_TRUE(server);
    m_server = std::move(server.value());
}

TEST(OwnEndpoints, KnowsThisMachineAndItsPorts)
{
    const std::pair<const char*, bool> addresses[] = {
        {"127.0.0.1", true},
        {"127.255.0.9", true},
        {"0.0.0.0", true},
        {"::1", true},
        {"::", true},
        {"::ffff:127.0.0.1", true},
        {"192.0.2.1", false},
        {"2001:db8::1", false},
        {"::ffff:192.0.2.1", false},
        {"8.8.8.8", false},
        {"169.254.10.10", false},
    };
    for (const auto& [address, local] : addresses)
        EXPECT_EQ(engine::isThisMachine(asio::ip::make_address(address)), local) << address;
    if (const auto own = interfaceAddress()) {
        EXPECT_TRUE(engine::isThisMachine(asio::ip::make_address(*own))) << *own;
    }

    engine::OwnEndpoints own;
    own.setInboundPorts({7890, 7891});
    own.claimControlPort(9090);
    own.claimControlPort(9090);
    own.releaseControlPort(9090); // claimed twice, still held once
    const auto loopback = asio::ip::make_address("127.0.0.1");
    EXPECT_TRUE(own.isOwn(loopback, 7890));
    EXPECT_TRUE(own.isOwn(loopback, 9090));
    EXPECT_FALSE(own.isOwn(loopback, 8080));
    EXPECT_FALSE(own.isOwn(asio::ip::make_address("192.0.2.1"), 7890));
    own.releaseControlPort(9090);
    EXPECT_FALSE(own.isOwn(loopback, 9090));

    const std::pair<const char*, bool> names[] = {
        {"localhost", true},          {"LOCALHOST.", true},    {"a.localhost", true},
        {"localhost.example", false}, {"notlocalhost", false}, {"", false},
    };
    for (const auto& [name, local] : names)
        EXPECT_EQ(engine::isLocalhostName(name), local) << name;
}
