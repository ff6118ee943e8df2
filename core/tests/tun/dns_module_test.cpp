// The DNS module against real nameservers on 127.0.0.1: dnsmasq over UDP and
// TCP, stunnel in front of it for DNS over TLS, and a small DNS-over-HTTPS
// server here; fake-ip and redir-host answers and their way back to names.
#include "dns/dns_listener.h"
#include "dns/dns_module.h"
#include "dns/run_awaitable.h"
#include "proto/dns_message.h"
#include "support/free_port.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace clash::dns {
namespace {

using test::freePort;

// Runs op to its end; a hang fails the test (after 30 s) instead of stalling it.
template <typename T> T runAwaitable(net::awaitable<T> op)
{
    auto result = test::runAwaitable(std::move(op));
    if (!result)
        throw std::runtime_error("no result within 30 s");
    return std::move(*result);
}

std::unique_ptr<test::Process> dnsmasq(uint16_t port, const std::string& answers)
{
    // Started as root, dnsmasq switches to the account in --user; naming the current one keeps it
    // unchanged, and root stands in when the user id has no passwd entry.
    const passwd* user = ::getpwuid(::geteuid());
    return std::make_unique<test::Process>(std::vector<std::string>{
        "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
        std::string("--user=") + (user ? user->pw_name : "root"), "--bind-interfaces",
        "--listen-address=127.0.0.1", "--port=" + std::to_string(port),
        "--pid-file=", "--address=/localhost/127.0.0.1", answers});
}

// DNS over HTTPS, POST only: answers every question with 203.0.113.8.
class DohServer
{
public:
    DohServer(const std::filesystem::path& cert, const std::filesystem::path& key)
        : m_tls(asio::ssl::context::tls_server),
          m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0})
    {
        m_tls.use_certificate_chain_file(cert.string());
        m_tls.use_private_key_file(key.string(), asio::ssl::context::pem);
        // The coroutine is queued before the thread starts, because run() returns at once when the
        // context has no work. The acceptor already listens by then, so a client may connect as
        // soon as the constructor is done.
        asio::co_spawn(m_io, serve(), asio::detached);
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~DohServer()
    {
        // An accept is normally pending for as long as the server lives; stopping the context
        // makes run() return despite it, and without that the join would not end.
        m_io.stop();
        m_thread.join();
    }
    uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    // Serves one connection at a time and one request on each: handshake, read, answer, then the
    // stream goes out of scope and closes the connection. A bad handshake or request only moves on
    // to the next client, while a failed accept ends the coroutine.
    net::awaitable<void> serve()
    {
        for (;;) {
            auto [ec, socket] = co_await m_acceptor.async_accept(net::kNoThrow);
            if (ec)
                co_return;
            asio::ssl::stream<net::tcp::socket> tls(std::move(socket), m_tls);
            auto [shake] =
                co_await tls.async_handshake(asio::ssl::stream_base::server, net::kNoThrow);
            std::string request;
            char chunk[4096];
            // Holds npos until the header block is complete, then the size of the whole request in
            // bytes.
            size_t need = std::string::npos;
            // A failed handshake skips reading altogether, and the check after the loop drops the
            // connection.
            while (!shake) {
                auto [readError, n] =
                    co_await tls.async_read_some(asio::buffer(chunk), net::kNoThrow);
                if (readError)
                    break;
                request.append(chunk, n);
                const size_t head = request.find("\r\n\r\n");
                if (head != std::string::npos && need == std::string::npos) {
                    const size_t field = request.find("Content-Length: ");
                    // The total is header, blank line and body: with the blank line found at 120
                    // and a Content-Length of 40, it is 120 + 4 + 40 = 164 bytes.
                    need = head + 4 + std::stoul(request.substr(field + 16));
                }
                if (need != std::string::npos && request.size() >= need)
                    break;
            }
            if (shake || need == std::string::npos || !request.starts_with("POST /dns-query "))
                continue;
            // The body is counted back from the end of the request, 164 - 120 - 4 = 40 bytes in
            // the same example, so the client must send nothing after it.
            const std::vector<uint8_t> query(
                request.end() - static_cast<long>(need - request.find("\r\n\r\n") - 4),
                request.end());
            const auto question = proto::dns::parseQuery(query);
            if (!question)
                continue;
            const auto answer = proto::dns::buildAnswer(*question, {{203, 0, 113, 8}}, 60);
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/dns-message\r\n"
                                "Content-Length: " +
                                std::to_string(answer.size()) + "\r\n\r\n";
            reply.append(answer.begin(), answer.end());
            // A write error is ignored, since the connection closes next in either case;
            // Content-Length tells the client where the reply ends.
            co_await asio::async_write(tls, asio::buffer(reply), net::kNoThrow);
        }
    }

    // Declared first because the acceptor is built on it; members are destroyed in reverse, so the
    // context also outlives the acceptor.
    asio::io_context m_io;
    asio::ssl::context m_tls;
    net::tcp::acceptor m_acceptor;
    std::thread m_thread;
};

class DnsModuleTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // One certificate serves the whole suite, as generating an RSA key for each test would be
        // slow.
        s_certs = std::make_unique<test::TempDir>();
        const auto dir = s_certs->path();
        // The name localhost goes into subjectAltName because TLS clients match the host name
        // against it, and -nodes leaves the key unencrypted so that the servers can load it
        // without a passphrase.
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
                                    "/CN=localhost -addext subjectAltName=DNS:localhost -keyout '" +
                                    (dir / "key.pem").string() + "' -out '" +
                                    (dir / "cert.pem").string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // The core trusts the system store; the test's own certificate joins it
        // before the core's TLS context is first made.
        ::setenv("SSL_CERT_FILE", (dir / "cert.pem").c_str(), 1);
    }
    static void TearDownTestSuite() { s_certs.reset(); }

    void SetUp() override
    {
        m_port = freePort();
        // Every test gets its own dnsmasq, for which real.test and the names below it are
        // 203.0.113.7.
        m_server = dnsmasq(m_port, "--address=/real.test/203.0.113.7");
        // The process starts in the background, so a query sent before the port opens would fail;
        // a fatal failure here also keeps the test body from running.
        ASSERT_TRUE(test::waitForPort(m_port)) << "dnsmasq did not start";
    }

    // Parse results are dereferenced unchecked, so the server texts must be valid. The fake range
    // and the filter are filled in for every mode, though only fake-ip tests depend on them.
    config::DnsConfig configWith(std::vector<std::string> servers, config::DnsMode mode)
    {
        config::DnsConfig config;
        config.enable = true;
        config.mode = mode;
        config.fakeIpRange = *config::parseInterfaceAddress("198.18.0.1/16");
        config.fakeIpFilter = {"+.real.test"};
        for (const auto& text : servers)
            config.nameserver.push_back(*config::parseNameServer(text, nullptr));
        return config;
    }

    std::string udp() const { return "udp://127.0.0.1:" + std::to_string(m_port); }

    static inline std::unique_ptr<test::TempDir> s_certs;
    uint16_t m_port = 0;
    std::unique_ptr<test::Process> m_server;
};

// Gives text in every case, so that a failed comparison prints something readable; only the first
// four address bytes are used, which suits A answers.
std::string firstAddress(const Message& answer)
{
    const auto parsed = proto::dns::parseAnswer(answer);
    if (!parsed || parsed->addresses.empty())
        return "none";
    const auto& a = parsed->addresses.front().address;
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

TEST_F(DnsModuleTest, EveryTransportReachesItsServer)
{
    const uint16_t tlsPort = freePort();
    const auto dir = s_certs->path();
    test::TempDir home;
    // stunnel removes the TLS layer and passes the bytes on to dnsmasq's TCP port. That is enough
    // for DNS over TLS, which carries the same length-prefixed messages as DNS over TCP. It stays
    // in the foreground so that the Process object holds the server itself, and the empty pid
    // setting turns the pid file off.
    const auto conf = home.write("stunnel.conf",
                                 "foreground = yes\npid =\ncert = " + (dir / "cert.pem").string() +
                                     "\nkey = " + (dir / "key.pem").string() +
                                     "\n[dot]\naccept = 127.0.0.1:" + std::to_string(tlsPort) +
                                     "\nconnect = 127.0.0.1:" + std::to_string(m_port) + "\n");
    test::Process stunnel({"stunnel4", conf.string()});
    ASSERT_TRUE(test::waitForPort(tlsPort)) << "stunnel did not start";
    DohServer doh(dir / "cert.pem", dir / "key.pem");

    struct Case
    {
        std::string server;
        std::string expected;
    };
    const Case cases[] = {
        {udp(), "203.0.113.7"},
        {"tcp://127.0.0.1:" + std::to_string(m_port), "203.0.113.7"},
        {"tls://localhost:" + std::to_string(tlsPort), "203.0.113.7"},
        {"https://localhost:" + std::to_string(doh.port()) + "/dns-query", "203.0.113.8"},
    };
    for (const auto& c : cases) {
        auto config = configWith({c.server}, config::DnsMode::Normal);
        // The tls and https rows name their server as localhost, which has to be looked up by a
        // nameserver given as a plain address.
        config.defaultNameserver = {*config::parseNameServer(udp(), nullptr)};
        // A new module for each row keeps an answer learned over one transport from passing for
        // another's.
        DnsModule module(config, {}, nullptr, nullptr);
        const auto addresses = runAwaitable(module.resolve("real.test"));
        ASSERT_TRUE(addresses.ok()) << c.server << ": " << addresses.error();
        EXPECT_EQ(addresses.value().front().to_string(), c.expected) << c.server;
    }
}

TEST_F(DnsModuleTest, FakeIpAnswersMapBackAndFilteredNamesGetRealOnes)
{
    auto pool = std::make_shared<FakeIpPool>(*config::parseInterfaceAddress("198.18.0.1/16"));
    DnsModule module(configWith({udp()}, config::DnsMode::FakeIp), {}, pool, nullptr);
    const auto fake =
        runAwaitable(module.answer(proto::dns::buildQuery(7, "app.example", proto::dns::kTypeA)));
    EXPECT_EQ(proto::dns::parseAnswer(fake)->id, 7);
    const std::string address = firstAddress(fake);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(address.rfind("198.18.", 0), 0u) << address;
    const auto mapping = module.reverse(asio::ip::make_address(address));
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->name, "app.example");
    EXPECT_TRUE(mapping->fake);
    // A faked name still gets a well-formed AAAA reply, but with no addresses in it, as the pool's
    // range is IPv4.
    EXPECT_TRUE(proto::dns::parseAnswer(runAwaitable(module.answer(proto::dns::buildQuery(
                                            8, "app.example", proto::dns::kTypeAaaa))))
                    ->addresses.empty());

    // This name falls under the +.real.test filter, so the nameserver's own address comes back
    // instead of a fake one.
    const auto real =
        runAwaitable(module.answer(proto::dns::buildQuery(9, "www.real.test", proto::dns::kTypeA)));
    EXPECT_EQ(firstAddress(real), "203.0.113.7");
    EXPECT_FALSE(module.reverse(asio::ip::make_address("198.18.200.200"))); // handed to nobody
    EXPECT_TRUE(module.isFakeAddress(asio::ip::make_address("198.18.200.200")));
}

TEST_F(DnsModuleTest, PolicyHostsAndRedirHost)
{
    const uint16_t otherPort = freePort();
    auto other = dnsmasq(otherPort, "--address=/real.test/203.0.113.9");
    ASSERT_TRUE(test::waitForPort(otherPort));
    auto config = configWith({udp()}, config::DnsMode::RedirHost);
    config.nameserverPolicy.emplace_back(
        "+.corp.real.test",
        std::vector{*config::parseNameServer("127.0.0.1:" + std::to_string(otherPort), nullptr)});
    auto hosts = rules::HostsTable::build(
        {{"router.home", {"192.0.2.77"}}, {"mirror.home", {"www.real.test"}}});
    DnsModule module(config, std::move(hosts.value()), nullptr, nullptr);

    EXPECT_EQ(runAwaitable(module.resolve("a.corp.real.test")).value().front().to_string(),
              "203.0.113.9");
    EXPECT_EQ(runAwaitable(module.resolve("real.test")).value().front().to_string(), "203.0.113.7");
    EXPECT_EQ(firstAddress(runAwaitable(
                  module.answer(proto::dns::buildQuery(1, "router.home", proto::dns::kTypeA)))),
              "192.0.2.77");
    // An entry naming a domain answers with that domain's addresses.
    EXPECT_EQ(firstAddress(runAwaitable(
                  module.answer(proto::dns::buildQuery(3, "mirror.home", proto::dns::kTypeA)))),
              "203.0.113.7");
    EXPECT_EQ(runAwaitable(module.resolve("mirror.home")).value().front().to_string(),
              "203.0.113.7");
    // redir-host remembers which name an answered address came from.
    runAwaitable(module.answer(proto::dns::buildQuery(2, "www.real.test", proto::dns::kTypeA)));
    const auto mapping = module.reverse(asio::ip::make_address("203.0.113.7"));
    ASSERT_TRUE(mapping);
    EXPECT_FALSE(mapping->fake);
    EXPECT_EQ(mapping->name, "www.real.test");
}

// Refused at once, or taken and never answered: either way SERVFAIL once
// the exchange's time is up, and the caller goes on.
TEST_F(DnsModuleTest, UnreachableNameserversGiveServfailNotAHang)
{
    asio::io_context silentIo;
    // Bound but never read: the kernel takes the datagrams in, so the sender sees neither a reply
    // nor a port-unreachable error.
    asio::ip::udp::socket silentUdp(silentIo, {asio::ip::make_address("127.0.0.1"), 0});
    net::tcp::acceptor silentTcp(silentIo, {asio::ip::make_address("127.0.0.1"), 0});
    net::tcp::socket accepted(silentIo);
    // The accepted socket stays open until the test ends; closing it would give the client an end
    // of stream instead of silence.
    silentTcp.async_accept(accepted, [](const asio::error_code&) {}); // and says nothing
    std::thread silent([&] { silentIo.run_for(std::chrono::seconds(25)); });
    // The first address has no listener and refuses at once, while the other two take the query
    // and stay silent.
    const std::string cases[] = {
        "tcp://127.0.0.1:" + std::to_string(freePort()),
        "udp://127.0.0.1:" + std::to_string(silentUdp.local_endpoint().port()),
        "tcp://127.0.0.1:" + std::to_string(silentTcp.local_endpoint().port()),
    };
    for (const auto& server : cases) {
        DnsModule module(configWith({server}, config::DnsMode::Normal), {}, nullptr, nullptr);
        const auto answer =
            runAwaitable(module.answer(proto::dns::buildQuery(3, "x.example", proto::dns::kTypeA)));
        const auto parsed = proto::dns::parseAnswer(answer);
        ASSERT_TRUE(parsed) << server;
        EXPECT_EQ(parsed->rcode, proto::dns::Rcode::ServFail) << server;
        // A different name is used, so this result cannot rest on what the first query left
        // behind.
        EXPECT_FALSE(runAwaitable(module.resolve("y.example")).ok()) << server;
    }
    silentIo.stop();
    silent.join();
}

// fallback-filter: an answer of "nameserver" inside ipcidr, or for a name
// of domain, is replaced by the answer of "fallback".
TEST_F(DnsModuleTest, FallbackReplacesAnswersTheFilterCatches)
{
    const uint16_t fallbackPort = freePort();
    auto fallback = dnsmasq(fallbackPort, "--address=/test/203.0.113.9");
    ASSERT_TRUE(test::waitForPort(fallbackPort));
    struct Case
    {
        const char* what;
        std::vector<std::string> ipcidr;
        std::vector<std::string> domain;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"no filter catches it", {"192.0.2.0/24"}, {"+.corp.test"}, "real.test", "203.0.113.7"},
        {"ipcidr", {"203.0.113.0/24"}, {}, "real.test", "203.0.113.9"},
        {"domain", {}, {"+.real.test"}, "www.real.test", "203.0.113.9"},
    };
    for (const auto& c : cases) {
        auto config = configWith({udp()}, config::DnsMode::Normal);
        config.fallback = {
            *config::parseNameServer("127.0.0.1:" + std::to_string(fallbackPort), nullptr)};
        // With the GeoIP check off, only the row's two lists decide.
        config.fallbackGeoIp = false;
        for (const auto& range : c.ipcidr)
            config.fallbackIpCidr.push_back(*config::parseIpPrefix(range));
        config.fallbackDomain = c.domain;
        DnsModule module(config, {}, nullptr, nullptr);
        const auto addresses = runAwaitable(module.resolve(c.name));
        ASSERT_TRUE(addresses.ok()) << c.what << ": " << addresses.error();
        EXPECT_EQ(addresses.value().front().to_string(), c.expected) << c.what;
    }
}

// DNS over TLS and over HTTPS to a server whose certificate nothing trusts:
// refused, never answered through.
TEST_F(DnsModuleTest, UntrustedCertificatesAreRefused)
{
    test::TempDir other;
    // The certificate names localhost just like the suite's own, but it is not in the file
    // SSL_CERT_FILE points to, so trust is the only thing that can fail.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
                                "/CN=localhost -addext subjectAltName=DNS:localhost -keyout '" +
                                (other.path() / "key.pem").string() + "' -out '" +
                                (other.path() / "cert.pem").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const uint16_t tlsPort = freePort();
    const auto conf = other.write(
        "stunnel.conf", "foreground = yes\npid =\ncert = " + (other.path() / "cert.pem").string() +
                            "\nkey = " + (other.path() / "key.pem").string() +
                            "\n[dot]\naccept = 127.0.0.1:" + std::to_string(tlsPort) +
                            "\nconnect = 127.0.0.1:" + std::to_string(m_port) + "\n");
    test::Process stunnel({"stunnel4", conf.string()});
    ASSERT_TRUE(test::waitForPort(tlsPort)) << "stunnel did not start";
    DohServer doh(other.path() / "cert.pem", other.path() / "key.pem");
    const std::string cases[] = {
        "tls://localhost:" + std::to_string(tlsPort),
        "https://localhost:" + std::to_string(doh.port()) + "/dns-query",
    };
    for (const auto& server : cases) {
        auto config = configWith({server}, config::DnsMode::Normal);
        // Looking up localhost must still work, or the test would fail before it reached a
        // handshake.
        config.defaultNameserver = {*config::parseNameServer(udp(), nullptr)};
        DnsModule module(config, {}, nullptr, nullptr);
        const auto addresses = runAwaitable(module.resolve("real.test"));
        ASSERT_FALSE(addresses.ok()) << server;
        // The error must mention TLS; a lookup or connection failure would also make the result
        // not ok, without showing anything about certificates.
        EXPECT_NE(addresses.error().find("TLS"), std::string::npos) << addresses.error();
    }
}

TEST_F(DnsModuleTest, ListenerAnswersOverUdp)
{
    auto pool = std::make_shared<FakeIpPool>(*config::parseInterfaceAddress("198.18.0.1/16"));
    auto module = std::make_shared<DnsModule>(configWith({udp()}, config::DnsMode::FakeIp),
                                              rules::HostsTable{}, pool, nullptr);
    asio::io_context io;
    const uint16_t port = freePort();
    // The listener is handed a function that returns the module rather than the module itself.
    auto listener = DnsListener::open(
        io.get_executor(), listenEndpoint("127.0.0.1:" + std::to_string(port), false, "*").value(),
        [module] { return module; });
    ASSERT_TRUE(listener.ok()) << listener.error();
    // The listener's context runs on its own thread, because the receive below blocks this one.
    std::thread runner([&] { io.run(); });
    asio::io_context client;
    asio::ip::udp::socket socket(client, asio::ip::udp::v4());
    const timeval limit{5, 0}; // no answer fails the test instead of blocking it
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    const auto query = proto::dns::buildQuery(42, "listened.example", proto::dns::kTypeA);
    socket.send(asio::buffer(query));
    std::vector<uint8_t> reply(512);
    asio::error_code ec;
    // Trims the buffer to the bytes received, so that the parser sees no trailing zeros.
    reply.resize(socket.receive(asio::buffer(reply), 0, ec));
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(firstAddress(reply).rfind("198.18.", 0), 0u);
    // The thread is joined before the listener is destroyed, so no handler can be running on it at
    // that moment.
    io.stop();
    runner.join();
    listener.value().reset();
    // An address without a port is turned down as an error.
    EXPECT_FALSE(listenEndpoint("no-port", false, "*").ok());
}

} // namespace
} // namespace clash::dns
