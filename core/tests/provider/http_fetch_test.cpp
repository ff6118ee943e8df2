/*
 * Checks that fetchText keeps to its limits and goes only where it may. Local servers give the
 * answers, and stunnel puts https in front of one of them. Most checks look both at the error text
 * and at how many requests a server got, since a refusal must come before the request is sent. The
 * redirect test needs a public address without touching a real network, so it runs itself again in
 * a network namespace of its own.
 */
#include "provider/address_scope.h"
#include "provider/http_fetch.h"
#include "support/free_port.h"
#include "support/local_http_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace clash::provider {
namespace {

using test::LocalHttpServer;

// Turns the coroutine into a plain call. Each call has its own io_context, so nothing carries over
// between downloads through it.
Result<std::string> fetch(const std::string& url, FetchLimits limits = {})
{
    asio::io_context io;
    // Empty until the coroutine stores its result. The lambda refers to locals of this function,
    // which is sound because run below does not return while the download is going on.
    std::optional<Result<std::string>> result;
    asio::co_spawn(
        io, [&]() -> net::awaitable<void> { result = co_await fetchText(url, limits); },
        asio::detached);
    io.run();
    return std::move(*result);
}

// False for a download that succeeded, so a missing refusal fails the test instead of reading an
// error that is not there.
bool mentions(const Result<std::string>& result, const std::string& piece)
{
    return !result && result.error().find(piece) != std::string::npos;
}

// A self-signed certificate for 127.0.0.1, and stunnel serving https with it
// in front of an http port.
class TlsFront
{
public:
    TlsFront(const test::TempDir& dir, uint16_t httpPort)
    {
        const auto key = (dir.path() / "key.pem").string();
        m_certificate = (dir.path() / "cert.pem").string();
        // The address is also given as subjectAltName, because the tests connect by IP address and
        // the certificate has to name it.
        const auto made = test::run(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", m_certificate});
        EXPECT_EQ(made.exitCode, 0) << "openssl could not make a certificate";
        // foreground keeps stunnel as the process started here, so m_stunnel refers to the real
        // server, and the empty pid setting means no pid file is written.
        const auto conf = dir.write(
            "stunnel.conf", "foreground = yes\npid =\ncert = " + m_certificate + "\nkey = " + key +
                                "\n[https]\naccept = 127.0.0.1:" + std::to_string(m_port) +
                                "\nconnect = 127.0.0.1:" + std::to_string(httpPort) + "\n");
        m_stunnel =
            std::make_unique<test::Process>(std::vector<std::string>{"stunnel4", conf.string()});
        // Without the wait, the first download could come before stunnel listens.
        EXPECT_TRUE(test::waitForPort(m_port)) << "stunnel did not start";
    }

    std::string url(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(m_port) + path;
    }
    const std::string& certificate() const { return m_certificate; }

private:
    // Set before the constructor body runs, which needs it for the configuration.
    uint16_t m_port = test::freePort();
    std::string m_certificate;
    std::unique_ptr<test::Process> m_stunnel;
};

TEST(HttpFetch, LimitsEndADownloadThatAsksTooMuch)
{
    LocalHttpServer server;
    // The final true sends the body in chunks, with no length announced. The limit can then trip
    // only once too much has been read.
    server.setAnswer("/chunked", {200, std::string(5000, 'x'), {}, true});
    server.setAnswer("/loop", {302, "", {"Location: /loop"}});
    server.setAnswer("/relative", {301, "", {"Location: /list?from=http://elsewhere.test/"}});
    server.setAnswer("/list?from=http://elsewhere.test/", {200, "list"});
    FetchLimits limits;
    limits.maxBytes = 1000;
    limits.timeout = std::chrono::seconds(1);
    limits.maxRedirects = 3;
    struct Case
    {
        const char* path;
        const char* problem; // nullptr: the body arrives
    };
    // The limit itself is allowed: 1000 bytes pass and 1001 do not.
    const Case cases[] = {
        {"/bytes/1000", nullptr},
        {"/bytes/1001", "larger than 1000 bytes"}, // told by Content-Length
        {"/chunked", "larger than 1000 bytes"},    // found while reading
        {"/hold", "no answer within 1 s"},
        {"/loop", "more than 3 redirects"},
        {"/relative", nullptr}, // a Location whose query holds an address is still relative
    };
    for (const auto& [path, problem] : cases) {
        const auto result = fetch(server.url(path), limits);
        if (!problem)
            EXPECT_TRUE(result) << path << ": " << result.error();
        else
            EXPECT_TRUE(mentions(result, problem))
                << path << ": " << (result ? "" : result.error());
    }
    EXPECT_EQ(server.requestsFor("/loop"), 4) << "the first request and three redirects";
}

TEST(HttpFetch, UntrustedCertificateIsRefusedBeforeAnythingIsAsked)
{
    LocalHttpServer server;
    test::TempDir dir;
    TlsFront tls(dir, server.port());
    // No certificate setup is done here, so the self-signed certificate is unknown and the
    // handshake has to fail.
    const auto result = fetch(tls.url("/hello"));
    EXPECT_TRUE(mentions(result, "certificate verify failed")) << (result ? "" : result.error());
    // Counted at the http server behind stunnel: the request, which could carry a secret in its
    // path, must not get that far.
    EXPECT_EQ(server.requestsFor("/hello"), 0);
}

TEST(AddressScope, NamesWhatReachesThisMachineOrItsNetworks)
{
    const std::pair<const char*, AddressScope> cases[] = {
        {"127.0.0.1", AddressScope::Loopback},
        {"127.255.0.9", AddressScope::Loopback},
        {"0.0.0.0", AddressScope::Loopback},
        {"::1", AddressScope::Loopback},
        {"::", AddressScope::Loopback},
        {"::ffff:127.0.0.1", AddressScope::Loopback},
        {"10.1.2.3", AddressScope::Private},
        {"172.16.0.1", AddressScope::Private},
        {"172.31.255.255", AddressScope::Private},
        {"192.168.1.1", AddressScope::Private},
        {"100.64.0.1", AddressScope::Private},
        {"fd12::1", AddressScope::Private},
        {"169.254.169.254", AddressScope::LinkLocal},
        {"fe80::1", AddressScope::LinkLocal},
        {"224.0.0.1", AddressScope::Reserved},
        {"255.255.255.255", AddressScope::Reserved},
        {"ff02::1", AddressScope::Reserved},
        {"172.32.0.1", AddressScope::Public},
        {"100.128.0.1", AddressScope::Public},
        {"8.8.8.8", AddressScope::Public},
        {"2606:4700::1111", AddressScope::Public},
        {"::ffff:8.8.8.8", AddressScope::Public},
    };
    for (const auto& [text, scope] : cases)
        EXPECT_EQ(scopeOf(asio::ip::make_address(text)), scope) << text;
}

// Set in the copy of this test binary that runs in a network namespace of its own.
constexpr const char* kInOwnNetwork = "CLASH_TEST_IN_OWN_NETWORK";

// Runs one test again in a new user and network namespace (nothing there
// reaches any real network) and tells whether it passed.
testing::AssertionResult passesInOwnNetwork()
{
    // A trial run first, so that a system without user namespaces gives a clear message. It is
    // still a failure, not a skipped test.
    if (test::run({"unshare", "-rn", "true"}).exitCode != 0)
        return testing::AssertionFailure() << "user namespaces are not available";
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Resolved here, because /proc/self/exe in the child command would name the program running
    // there, not this test binary.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The variable tells the copy to do the real work instead of starting yet another copy, and
    // the filter limits it to the calling test.
    const auto result =
        test::run({"env", std::string(kInOwnNetwork) + "=1", "unshare", "-rn", self,
                   "--gtest_filter=" + std::string(info->test_suite_name()) + "." + info->name()});
    if (result.exitCode != 0)
        return testing::AssertionFailure() << result.output;
    return testing::AssertionSuccess();
}

// In its own network, 203.0.113.7 on the loopback device stands for a server
// on the internet (a public address as far as the checks go). A panel there
// must not be able to send a download to this machine, under any name; a
// provider on this machine may redirect on it; https never gives way to http.
TEST(HttpFetch, RedirectsNeverLeadFromTheInternetToThisMachine)
{
    // The outer run only starts the copy and reports its outcome; everything below happens inside
    // the namespace.
    if (!std::getenv(kInOwnNetwork)) {
        EXPECT_TRUE(passesInOwnNetwork());
        return;
    }
    ASSERT_EQ(test::run({"ip", "link", "set", "lo", "up"}).exitCode, 0);
    ASSERT_EQ(test::run({"ip", "addr", "add", "203.0.113.7/32", "dev", "lo"}).exitCode, 0);
    LocalHttpServer internet("203.0.113.7");
    LocalHttpServer local;
    test::TempDir dir;
    TlsFront tls(dir, local.port());
    ::setenv("SSL_CERT_FILE", tls.certificate().c_str(), 1); // read by the first TLS context

    const std::string secret = "/secret";
    local.setAnswer(secret, {200, "secret"});
    internet.setAnswer("/list", {200, "list"});
    const auto localPort = std::to_string(local.port());
    // Four ways to write this machine, all aimed at the same secret, and one redirect that stays
    // on the public address and has to work.
    const std::pair<std::string, std::string> redirects[] = {
        {"/to-loopback", "http://127.0.0.1:" + localPort + secret},
        {"/to-localhost", "http://localhost:" + localPort + secret},
        {"/to-any", "http://0.0.0.0:" + localPort + secret},
        {"/to-mapped", "http://[::ffff:127.0.0.1]:" + localPort + secret},
        {"/to-internet", internet.url("/list")},
    };
    for (const auto& [path, location] : redirects)
        internet.setAnswer(path, {302, "", {"Location: " + location}});
    local.setAnswer("/to-local", {302, "", {"Location: " + secret}});
    // Both ends are on this machine, so the loss of https is the one reason left to refuse.
    local.setAnswer("/to-http", {307, "", {"Location: " + local.url(secret)}});
    local.setAnswer("/to-https", {302, "", {"Location: " + tls.url(secret)}});

    struct Case
    {
        std::string url;
        const char* problem; // nullptr: the download arrives
    };
    const Case cases[] = {
        {internet.url("/to-loopback"), "127.0.0.1, a loopback address"},
        {internet.url("/to-localhost"), "a loopback address"},
        {internet.url("/to-any"), "0.0.0.0, a loopback address"},
        {internet.url("/to-mapped"), "a loopback address"},
        {internet.url("/to-internet"), nullptr},
        {local.url("/to-local"), nullptr},
        {tls.url("/to-http"), "would drop https"},
        {tls.url("/to-https"), nullptr},
    };
    for (const auto& [url, problem] : cases) {
        // Allowed redirects fetch the secret too, so each case compares with the count just before
        // it, not with zero.
        const int before = local.requestsFor(secret);
        const auto result = fetch(url);
        if (!problem) {
            EXPECT_TRUE(result) << url << ": " << result.error();
            continue;
        }
        EXPECT_TRUE(mentions(result, problem)) << url << ": " << (result ? "" : result.error());
        // An error alone is not enough: the local server must not have seen the request at all.
        EXPECT_EQ(local.requestsFor(secret), before) << url;
    }
}

} // namespace
} // namespace clash::provider
