/*
 * Exercises the core's trojan nodes against real servers on the loopback interface. Most tests
 * load a profile into the fixture's engine, send curl through the mixed port or run the engine's
 * delay test, and compare the result with what the local origins hold. A request travels from curl
 * to the core, through the trojan server, to an origin; the separate fallback site counts whatever
 * the server did not accept as trojan. Tests that need a WebSocket or a server answering for
 * blocked ports start their own v2ray beside the shared server.
 */
#include "engine_fixture.h"
#include "support/process.h"
#include "trojan_pattern_origin.h"
#include "trojan_process.h"

#include <future>
#include <optional>

using namespace clash::test;

namespace {

constexpr const char* kPassword = "trojan-pass";

// A real trojan server (self-signed certificate for "localhost") whose
// fallback site is its own LocalHttpServer, kept apart from the origin so
// that a request answered by the fallback cannot pass for the origin's.
class TrojanTest : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        ASSERT_TRUE(makeSelfSignedCertificate(m_home)) << "openssl could not make a certificate";
        // Comes after the certificate, whose files the server's configuration names. The optional
        // exists because a TrojanProcess has no default constructor and can be made only at this
        // point.
        m_server.emplace(TrojanProcess::server(m_home, kPassword, m_fallback.port()));
        ASSERT_TRUE(m_server->ready()) << "trojan did not start";
    }

    // Builds one proxy line of the profile, newline included. node("t", "udp: true") gives a
    // mapping that ends in password: 'trojan-pass', udp: true}; the extra text goes in as raw
    // YAML, so it must fit inside a flow mapping.
    std::string node(const std::string& name, const std::string& extra,
                     const std::string& password = kPassword) const
    {
        return "  - {name: " + name +
               ", type: trojan, server: 127.0.0.1, port: " + std::to_string(m_server->port()) +
               ", password: '" + password + "'" + (extra.empty() ? "" : ", " + extra) + "}\n";
    }

    // Turns the callback into a blocking call. The lambda may hold the promise by reference
    // because get() keeps this frame alive until the value is set. The tests read a positive
    // result as reachable and -1 as failed.
    int delay(const std::string& name)
    {
        std::promise<int> result;
        m_engine.testDelay(name, m_origin.url("/hello"), 5000,
                           [&result](int ms) { result.set_value(ms); });
        return result.get_future().get();
    }

    // Waits (generously) until the core carries no connection.
    bool connectionsDrain()
    {
        // At most 400 rounds of 25 ms, about 10 seconds.
        for (int i = 0; i < 400; ++i) {
            if (m_engine.connections()["connections"].empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    LocalHttpServer m_fallback;
    PatternOrigin m_pattern;
    std::optional<TrojanProcess> m_server;
};

} // namespace

TEST_F(TrojanTest, CarriesSmallAndLargeBodiesByteExact)
{
    ASSERT_TRUE(load("proxies:\n" + node("t", "skip-cert-verify: true, udp: true") +
                     "rules:\n  - MATCH,t\n"));
    // Three ways into the same mixed port: a plain HTTP proxy request, a CONNECT tunnel (-p) and
    // SOCKS5.
    for (const auto& proxy :
         {std::vector<std::string>{"-x", mixedProxy()},
          std::vector<std::string>{"-p", "-x", mixedProxy()},
          std::vector<std::string>{"--socks5", "127.0.0.1:" + std::to_string(m_mixed)}})
        EXPECT_EQ(curl(proxy, m_origin.url("/hello")).output, "hello") << proxy[0];

    // 104857600 bytes, about a hundred periods of the pattern.
    constexpr uint64_t kLarge = 100ull << 20;
    const auto downloaded = m_home.path() / "down.bin";
    const auto get = curl({"-p", "-x", mixedProxy(), "-o", downloaded.string()},
                          m_pattern.url("/pattern/" + std::to_string(kLarge)));
    EXPECT_EQ(get.exitCode, 0);
    EXPECT_EQ(fileSha256(downloaded), patternSha256(kLarge));
    // Removed before the upload file is written, so the two 100 MiB files do not take up space
    // together.
    std::filesystem::remove(downloaded);

    const auto upload = m_home.path() / "up.bin";
    writePattern(upload, kLarge);
    // The empty Expect header stops curl from asking for a 100 Continue, which the origin does not
    // send. -T alone would issue a PUT, while the origin hashes bodies of POST requests, hence -X
    // POST.
    const auto post =
        curl({"-x", mixedProxy(), "-H", "Expect:", "-X", "POST", "-T", upload.string()},
             m_pattern.url("/sha256"));
    EXPECT_EQ(post.output, patternSha256(kLarge));
}

TEST_F(TrojanTest, ManyFirstConnectionsAtOnce)
{
    // A fresh node: every connection starts before any verdict on the password.
    ASSERT_TRUE(load("proxies:\n" + node("t", "skip-cert-verify: true") + "rules:\n  - MATCH,t\n"));
    constexpr int kCount = 16;
    // --parallel-immediate makes curl open new connections straight away instead of waiting to see
    // whether an existing one can be shared.
    std::vector<std::string> options = {
        "-Z", "--parallel-immediate", "--parallel-max", std::to_string(kCount), "-x", mixedProxy()};
    // Starts at 1 because the last URL is passed to curl() separately: 15 here and one there make
    // 16.
    for (int i = 1; i < kCount; ++i)
        options.push_back(m_origin.url("/hello"));
    // The bodies are identical, so the order in which transfers finish does not matter, while a
    // failed one leaves the output short.
    std::string expected;
    for (int i = 0; i < kCount; ++i)
        expected += "hello";
    EXPECT_EQ(curl(options, m_origin.url("/hello")).output, expected);
}

TEST_F(TrojanTest, VerifiesTheCertificateUnlessTheProfileSaysSkip)
{
    struct Case
    {
        const char* name;
        const char* options;
        bool reachable;
    };
    // The two verifying cases differ in the SNI alone. With the right name given, the untrusted
    // issuer is the remaining cause for refusal, so both checks are covered.
    const Case cases[] = {
        {"skip", "skip-cert-verify: true", true},
        {"verify", "", false},                   // self-signed, and issued for localhost
        {"verify-sni", "sni: localhost", false}, // the right name, still self-signed
        {"alpn", "skip-cert-verify: true, sni: localhost, alpn: [h2, http/1.1]", true},
    };
    std::string profile = "proxies:\n";
    std::string members;
    for (const Case& c : cases) {
        profile += node(c.name, c.options);
        members += std::string(members.empty() ? "" : ", ") + c.name;
    }
    ASSERT_TRUE(load(profile + "proxy-groups:\n  - {name: Proxy, type: select, proxies: [" +
                     members + "]}\nrules:\n  - MATCH,Proxy\n"));
    for (const Case& c : cases) {
        // One loaded profile serves all cases; the group is switched between them.
        ASSERT_TRUE(m_engine.selectProxy("Proxy", c.name));
        // Compares two booleans, so an unreachable node passes with any output other than the
        // origin's body.
        EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output == "hello", c.reachable)
            << c.name;
        const int ms = delay(c.name);
        // The delay test must agree with the real request, and a refusal has to be reported as
        // exactly -1.
        EXPECT_EQ(ms > 0, c.reachable) << c.name << " delay " << ms;
        if (!c.reachable) {
            EXPECT_EQ(ms, -1) << c.name;
        }
    }
    EXPECT_EQ(m_engine.proxy("skip").value()["type"], "Trojan");
}

// A trojan server hands a password it does not know to its fallback site,
// which would answer in the origin's place; the core must refuse instead.
TEST_F(TrojanTest, AWrongPasswordFailsInsteadOfReachingTheFallback)
{
    // The bad node is listed first because the requests below use the group before anything is
    // selected.
    ASSERT_TRUE(load("proxies:\n" + node("good", "skip-cert-verify: true") +
                     node("bad", "skip-cert-verify: true", "not-the-password") +
                     "proxy-groups:\n  - {name: Proxy, type: select, proxies: [bad, good]}\n"
                     "rules:\n  - MATCH,Proxy\n"));
    for (const auto& proxy : {std::vector<std::string>{"-x", mixedProxy()},
                              std::vector<std::string>{"-p", "-x", mixedProxy()}}) {
        const auto result = curl(proxy, m_origin.url("/hello"));
        EXPECT_NE(result.output, "hello") << proxy[0];
    }
    // The third attempt on this node after two curl runs; the request counters below cover all
    // three.
    EXPECT_EQ(delay("bad"), -1);
    EXPECT_EQ(m_origin.requests(), 0);
    // The fallback saw the core's two probes (our password and one nobody
    // has), then nothing: no client request, and the verdict was kept.
    EXPECT_EQ(m_fallback.requests(), 2);

    // Same server and port with a different password: the earlier refusal must not carry over to a
    // good node at the same address.
    ASSERT_TRUE(m_engine.selectProxy("Proxy", "good"));
    EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
    EXPECT_GT(delay("good"), 0);
}

TEST_F(TrojanTest, AServerKilledMidTransferClosesTheClient)
{
    ASSERT_TRUE(load("proxies:\n" + node("t", "skip-cert-verify: true") + "rules:\n  - MATCH,t\n"));
    // Slow enough that the body is still flowing when the server dies.
    auto transfer = std::async(std::launch::async, [this] {
        // At 1 MiB per second the 200 MiB body would take about 200 seconds. curl() blocks, so it
        // runs on another thread while this one watches and kills.
        return curl({"-p", "-x", mixedProxy(), "--limit-rate", "1M", "-o", "/dev/null"},
                    m_pattern.url("/pattern/" + std::to_string(200ull << 20)));
    });
    bool flowing = false;
    for (int i = 0; i < 400 && !flowing; ++i) {
        const auto connections = m_engine.connections()["connections"];
        // An entry may be listed before any payload has arrived. Waiting for a non-zero download
        // count makes sure the kill hits a transfer in progress and not a connection attempt.
        flowing = !connections.empty() && connections[0]["download"].get<uint64_t>() > 0;
        if (!flowing)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // If this fails, leaving the test still waits for curl, because a future from std::async
    // blocks in its destructor.
    ASSERT_TRUE(flowing);
    m_server->kill();
    const auto result = transfer.get();
    // The body ends short of its Content-Length, so curl has to report an error, and it has to do
    // so promptly.
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.exitCode, 28) << "curl waited for its time-out: the core kept it open";
    EXPECT_TRUE(connectionsDrain());
}

TEST_F(TrojanTest, WorksInEveryGroupKind)
{
    const std::string url = m_origin.url("/hello");
    // The interval is 300 seconds, far beyond the 10 second wait below, so the groups cannot rely
    // on a periodic repeat to settle.
    const std::string health = ", url: '" + url + "', interval: 300";
    // The failing nodes come first in fast and safe, so a group that simply took its first member
    // would not pass. One fails on its password, the other on its certificate. The outer select
    // group puts the others one level deeper, so traffic crosses two groups.
    ASSERT_TRUE(load(
        "proxies:\n" + node("good", "skip-cert-verify: true") +
        node("wrong", "skip-cert-verify: true", "nope") + node("untrusted", "sni: localhost") +
        "proxy-groups:\n"
        "  - {name: fast, type: url-test, proxies: [wrong, untrusted, good]" +
        health + "}\n  - {name: safe, type: fallback, proxies: [untrusted, wrong, good]" + health +
        "}\n  - {name: spread, type: load-balance, strategy: round-robin, proxies: [good]" +
        health +
        "}\n  - {name: pick, type: select, proxies: [fast, safe, spread]}\n"
        "rules:\n  - MATCH,pick\n"));
    for (const char* group : {"fast", "safe"}) {
        bool settled = false;
        // Health checks run in the background, so the chosen member is polled for up to 400 x 25
        // ms before the test gives up on the group.
        for (int i = 0; i < 400 && !settled; ++i) {
            settled = m_engine.proxy(group).value()["now"] == "good";
            if (!settled)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_TRUE(settled) << group;
    }
    for (const char* group : {"fast", "safe", "spread"}) {
        ASSERT_TRUE(m_engine.selectProxy("pick", group));
        EXPECT_EQ(curl({"-x", mixedProxy()}, url).output, "hello") << group;
    }
}

TEST_F(TrojanTest, LeavesOutNodesItCannotServeWithAReason)
{
    struct Case
    {
        const char* options;
        const char* reason;
    };
    // Each row breaks a single thing, and the rows that are not about the password supply one, so
    // the expected reason is the one that has to appear. The Host value is double-quoted YAML,
    // where the escapes become a real carriage return and line feed.
    const Case cases[] = {
        {"password: pw, network: grpc", "network 'grpc' is not supported"},
        {"network: tcp", "missing 'password'"},
        {"password: ''", "'password' is empty"},
        {"password: pw, alpn: {h2: 1}", "'alpn' must be a list"},
        {"password: pw, alpn: ['']", "'alpn' names are 1 to 255 bytes"},
        {"password: pw, skip-cert-verify: maybe", "skip-cert-verify"},
        {"password: pw, network: ws, ws-opts: {path: nope}", "must start with '/'"},
        {"password: pw, network: ws, ws-opts: {headers: {Host: \"a\\r\\nX: y\"}}", "line break"},
    };
    for (const Case& c : cases) {
        const auto file =
            m_home.write("bad.yaml", general() +
                                         "proxies:\n  - {name: n, type: trojan, server: 127.0.0.1, "
                                         "port: 443, " +
                                         c.options + "}\nrules:\n  - MATCH,n\n");
        // Validation still succeeds although the rule names the bad node: the node is dropped with
        // a warning and the profile stays usable.
        ASSERT_TRUE(m_engine.validate(file)) << c.options;
        // The prefix ends before the line number, so the check does not depend on where the node
        // sits in the file.
        const std::string warning = warningFor("proxy \"n\" (line ");
        EXPECT_NE(warning.find(c.reason), std::string::npos) << c.options << ": " << warning;
    }
}

TEST_F(TrojanTest, CarriesTrafficInsideAWebSocket)
{
    auto ws = TrojanProcess::v2rayServer(m_home, kPassword, "/tunnel");
    ASSERT_TRUE(ws.ready()) << "v2ray did not start";
    const std::string server =
        "type: trojan, server: 127.0.0.1, port: " + std::to_string(ws.port()) +
        ", password: " + kPassword + ", skip-cert-verify: true, network: ws, ";
    // Both nodes reach the same v2ray, which serves /tunnel. The first also sends a Host header
    // unlike the server's address, which must not prevent the connection.
    ASSERT_TRUE(load("proxies:\n"
                     "  - {name: ws, " +
                     server +
                     "ws-opts: {path: /tunnel, headers: {Host: cdn.example}}}\n"
                     "  - {name: wrong-path, " +
                     server +
                     "ws-opts: {path: /elsewhere}}\n"
                     "proxy-groups:\n  - {name: Proxy, type: select, proxies: [ws, wrong-path]}\n"
                     "rules:\n  - MATCH,Proxy\n"));
    EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
    constexpr uint64_t kLarge = 100ull << 20;
    const auto downloaded = m_home.path() / "down.bin";
    // The result of this run is not examined, since a missing or short file already gives a
    // different hash.
    curl({"-p", "-x", mixedProxy(), "-o", downloaded.string()},
         m_pattern.url("/pattern/" + std::to_string(kLarge)));
    EXPECT_EQ(fileSha256(downloaded), patternSha256(kLarge));
    EXPECT_GT(delay("ws"), 0);
    // The server and password are right here, so the wrong path alone must make the node fail.
    EXPECT_EQ(delay("wrong-path"), -1);
}

// Some servers answer a blocked destination themselves; that answer differs
// from what a password nobody has draws, so the node must stay usable.
TEST_F(TrojanTest, AServerThatAnswersBlockedDestinationsIsNotMistakenForAFallback)
{
    // An empty path selects plain TLS, and true adds the rule that answers port 0.
    auto server = TrojanProcess::v2rayServer(m_home, kPassword, "", true);
    ASSERT_TRUE(server.ready()) << "v2ray did not start";
    ASSERT_TRUE(load("proxies:\n  - {name: t, type: trojan, server: 127.0.0.1, port: " +
                     std::to_string(server.port()) + ", password: " + kPassword +
                     ", skip-cert-verify: true}\nrules:\n  - MATCH,t\n"));
    // The origin's port is not 0, so the request leaves through the freedom outbound and gets the
    // origin's own body.
    EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
    EXPECT_GT(delay("t"), 0);
}
