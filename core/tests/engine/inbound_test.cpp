/*
 * Drives curl through the engine's mixed, HTTP and SOCKS listeners and compares the result with
 * what the origin sent. A test loads a profile first, since that opens the ports picked in SetUp,
 * and then judges by curl's exit code or output. The cases cover protocols per port, request
 * forwarding, passwords, moving listeners at run time, and answers that end with the connection.
 */
#include "engine_fixture.h"

#include <asio.hpp>
#include <thread>

using namespace clash::test;

namespace {

const char* kDirectProfile = "mode: rule\nrules:\n  - MATCH,DIRECT\n";

class InboundTest : public EngineFixture
{};

// An origin that answers one request with raw bytes, then closes.
class OneShotOrigin
{
public:
    // The acceptor is already listening on a port picked by the system when the thread starts, so
    // url() is valid at once and an early client waits in the backlog.
    explicit OneShotOrigin(std::string answer)
        : m_acceptor(m_context, {asio::ip::make_address("127.0.0.1"), 0})
    {
        m_thread = std::thread([this, answer = std::move(answer)] {
            asio::ip::tcp::socket peer(m_context);
            asio::error_code ec;
            m_acceptor.accept(peer, ec);
            if (ec)
                return;
            std::string request;
            // The request is read up to its blank line before the answer goes out, because closing
            // a socket with unread input can reset the connection and lose the answer. The peer
            // closes when the thread function returns.
            asio::read_until(peer, asio::dynamic_buffer(request), "\r\n\r\n", ec);
            asio::write(peer, asio::buffer(answer), ec);
        });
    }
    // The thread sits in accept until a client connects, so an origin has to be asked once before
    // it goes out of scope.
    ~OneShotOrigin() { m_thread.join(); }
    std::string url() const
    {
        return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + "/";
    }

private:
    asio::io_context m_context;
    asio::ip::tcp::acceptor m_acceptor;
    std::thread m_thread;
};

} // namespace

TEST_F(InboundTest, CurlReachesTheOriginThroughEveryPortAndProtocol)
{
    ASSERT_TRUE(load(kDirectProfile)) << "profile";
    const std::string mixed = "127.0.0.1:" + std::to_string(m_mixed);
    const std::string http = "127.0.0.1:" + std::to_string(m_http);
    const std::string socks = "127.0.0.1:" + std::to_string(m_socks);
    // With --socks5 and --socks4 curl resolves the host itself and sends an address;
    // --socks5-hostname and --socks4a pass the name on, so the engine has to resolve it.
    const std::vector<std::vector<std::string>> cases = {
        {"-x", "http://" + mixed},    {"-p", "-x", "http://" + mixed}, // CONNECT tunnel
        {"--socks5", mixed},          {"--socks5-hostname", mixed},
        {"--socks4", mixed},          {"--socks4a", mixed},
        {"-x", "http://" + http},     {"-p", "-x", "http://" + http},
        {"--socks5-hostname", socks}, {"--socks4a", socks},
    };
    for (const auto& proxy : cases) {
        const auto result = curl(proxy, m_origin.url("/hello"));
        EXPECT_EQ(result.exitCode, 0) << proxy.back() << " " << proxy.front();
        EXPECT_EQ(result.output, "hello") << proxy.back() << " " << proxy.front();
    }
}

TEST_F(InboundTest, HttpOnlyAndSocksOnlyPortsRefuseTheOtherProtocol)
{
    ASSERT_TRUE(load(kDirectProfile));
    const auto socksOnHttp =
        curl({"--socks5", "127.0.0.1:" + std::to_string(m_http)}, m_origin.url("/hello"));
    EXPECT_NE(socksOnHttp.exitCode, 0);
    const auto httpOnSocks =
        curl({"-x", "http://127.0.0.1:" + std::to_string(m_socks)}, m_origin.url("/hello"));
    EXPECT_NE(httpOnSocks.exitCode, 0);
}

TEST_F(InboundTest, KeepAliveCarriesSeveralRequestsAndBodies)
{
    ASSERT_TRUE(load(kDirectProfile));
    // Both URLs go into one curl run and their bodies are printed one after the other, so the
    // doubled text means that both requests were answered.
    const auto twice = curl({"-x", mixedProxy(), m_origin.url("/hello")}, m_origin.url("/hello"));
    EXPECT_EQ(twice.output, "hellohello");
    const auto posted =
        curl({"-x", mixedProxy(), "--data-binary", "payload-123"}, m_origin.url("/echo"));
    EXPECT_EQ(posted.output, "payload-123");
    // The output is the request head as the origin saw it: credentials meant for the proxy must be
    // gone, and the absolute URL that curl sends to a proxy must have become a plain path.
    const auto head = curl({"-x", mixedProxy(), "-H", "Proxy-Authorization: Basic eDp5"},
                           m_origin.url("/echo-head"));
    EXPECT_EQ(head.output.find("Proxy-Authorization"), std::string::npos) << head.output;
    EXPECT_NE(head.output.find("GET /echo-head HTTP/1.1"), std::string::npos) << head.output;
}

TEST_F(InboundTest, AuthenticationIsRequiredWhenTheProfileSetsIt)
{
    ASSERT_TRUE(load(std::string("authentication:\n  - \"alice:s3cret\"\n") + kDirectProfile));
    const std::string mixed = "127.0.0.1:" + std::to_string(m_mixed);
    struct Case
    {
        std::vector<std::string> options;
        bool succeeds;
    };
    // Success is judged by the body, because curl can exit with 0 on an HTTP error status. The
    // failure message prints options[1], so a case needs at least two options.
    const std::vector<Case> cases = {
        {{"-x", "http://" + mixed}, false},
        {{"-x", "http://" + mixed, "-U", "alice:wrong"}, false},
        {{"-x", "http://" + mixed, "-U", "alice:s3cret"}, true},
        {{"-p", "-x", "http://" + mixed, "-U", "alice:s3cret"}, true},
        {{"--socks5-hostname", mixed}, false},
        {{"-x", "socks5h://alice:wrong@" + mixed}, false},
        {{"-x", "socks5h://alice:s3cret@" + mixed}, true},
        {{"--socks4a", mixed}, false}, // SOCKS4 has no password
    };
    for (const auto& c : cases) {
        const auto result = curl(c.options, m_origin.url("/hello"));
        EXPECT_EQ(result.output == "hello", c.succeeds) << c.options[1];
    }
}

TEST_F(InboundTest, ListenersStayOnLoopbackUnlessLanIsAllowed)
{
    ASSERT_TRUE(load(kDirectProfile));
    auto configs = m_engine.configs();
    EXPECT_EQ(configs["allow-lan"], false);
    // Rebinding to a port of 0 switches that listener off.
    ASSERT_TRUE(m_engine.changeConfigs({{"port", 0}}));
    EXPECT_NE(
        curl({"-x", "http://127.0.0.1:" + std::to_string(m_http)}, m_origin.url("/hello")).exitCode,
        0);
    const uint16_t moved = freePort();
    ASSERT_TRUE(m_engine.changeConfigs({{"mixed-port", moved}}));
    EXPECT_EQ(
        curl({"-x", "http://127.0.0.1:" + std::to_string(moved)}, m_origin.url("/hello")).output,
        "hello");
    EXPECT_FALSE(m_engine.changeConfigs({{"mixed-port", "not a port"}}));
    EXPECT_FALSE(m_engine.changeConfigs({{"bind-address", "not an address"}}));
}

// Plain-HTTP forwarding: when the origin closes, the client hears of it at
// once, whether the answer was delimited by the close or cut short.
TEST_F(InboundTest, ForwardedAnswersEndWhenTheOriginCloses)
{
    ASSERT_TRUE(load(kDirectProfile));
    struct Case
    {
        const char* name;
        std::string answer;
        int curlExit; // 18: transfer closed with outstanding data
        std::string body;
    };
    // In the second case the head promises 100 bytes and 9 follow, so 91 are outstanding at the
    // close: curl must exit with 18 and still have printed the 9. Without a length the close is
    // the regular end of the body, hence exit code 0.
    const std::vector<Case> cases = {
        {"no length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil-close", 0, "until-close"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly-this", 18, "only-this"},
    };
    for (const auto& c : cases) {
        OneShotOrigin origin(c.answer);
        const auto result = curl({"-x", mixedProxy()}, origin.url());
        EXPECT_EQ(result.exitCode, c.curlExit) << c.name;
        EXPECT_EQ(result.output, c.body) << c.name;
    }
}
