/*
 * Runs vmess nodes end to end: each traffic test loads a profile whose nodes point at v2ray
 * servers on loopback, picks a node in a select group and sends curl through the engine's mixed
 * port to the local origin. The fixture starts its servers before each test, and their ports go
 * into the node text, so the servers have to be up before a profile is written. Refusals are
 * checked as closely as successes: a wrong path, certificate or uuid must fail while the engine
 * goes on serving other nodes. The last test needs no server, as it only reads the warnings a load
 * leaves.
 */
#include "engine_fixture.h"
#include "relay/traffic.h"
#include "vmess_server.h"

#include <fstream>
#include <future>
#include <random>

using namespace clash::test;

namespace {

// Bytes relayed towards clients since the process started. The engine's own
// figure is a per-second rate, which cannot tell a new transfer from the
// tail of the previous one.
uint64_t relayedDown()
{
    // The count covers the whole process, so a caller has to take a reading first and compare
    // later ones with it.
    return clash::relay::totalTraffic().down.load();
}

constexpr const char* kUuid = "5b2a4c1e-8f3d-4e6a-9b7c-0d1e2f3a4b5c";
// Differs from kUuid in the last digit only, so it is well formed and loads without complaint; the
// failure can then come only when the node is used.
constexpr const char* kOtherUuid = "5b2a4c1e-8f3d-4e6a-9b7c-0d1e2f3a4b5d";

// v2ray VMess servers over plain TCP, WebSocket and WebSocket in TLS, and a
// profile writer for vmess nodes pointing at them.
class VmessTest : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // The order has to match the enum's numeric values, because port() and the tests turn a
        // transport into an index of m_servers by a cast. A server added in the middle would send
        // nodes to the wrong transport.
        for (auto transport : {VmessTransport::Tcp, VmessTransport::Ws, VmessTransport::WsTls}) {
            m_servers.push_back(std::make_unique<V2rayServer>(m_home, transport, kUuid));
            ASSERT_TRUE(m_servers.back()->started()) << "v2ray did not start";
        }
    }

    uint16_t port(VmessTransport transport) const
    {
        return m_servers[static_cast<size_t>(transport)]->port();
    }

    // Builds one flow-style YAML entry. alterId: 0 is always written and extra follows it, so
    // "cipher: none" ends the entry as "alterId: 0, cipher: none}" and an empty extra adds no
    // stray comma. Tests that need another alterId edit the returned text, and rely on this exact
    // spelling.
    static std::string node(const std::string& name, uint16_t port, const std::string& extra,
                            const std::string& uuid = kUuid)
    {
        return "  - {name: " + name +
               ", type: vmess, server: 127.0.0.1, port: " + std::to_string(port) +
               ", uuid: " + uuid + ", alterId: 0" + (extra.empty() ? "" : ", " + extra) + "}\n";
    }

    // Puts the nodes in one select group that the MATCH rule sends everything to, so
    // selectProxy("Proxy", name) decides which node the next request takes. members is the
    // comma-separated list of the same names.
    clash::Status loadNodes(const std::string& nodes, const std::string& members)
    {
        return load("proxies:\n" + nodes + "proxy-groups:\n  - {name: Proxy, type: select, " +
                    "proxies: [" + members + "]}\nrules:\n  - MATCH,Proxy\n");
    }

    // Turns the callback of testDelay into a blocking call. The promise lives on this stack frame
    // and is captured by reference, which holds only because get() waits for the callback before
    // the frame ends. The tests expect -1 for a node that fails and a positive number for one that
    // answers.
    int delay(const std::string& node)
    {
        std::promise<int> result;
        m_engine.testDelay(node, m_origin.url("/hello"), 5000,
                           [&result](int ms) { result.set_value(ms); });
        return result.get_future().get();
    }

    // Polls because connections are closed in the background: 400 rounds of 25 ms give it about 10
    // seconds before it reports false.
    bool connectionsDrain()
    {
        for (int i = 0; i < 400; ++i) {
            if (m_engine.connections()["connections"].empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    std::vector<std::unique_ptr<V2rayServer>> m_servers;
};

// A fragment for the extra argument of node(), without a leading comma; callers that put other
// keys before it end them with ", ".
const std::string kWsOpts = std::string("ws-opts: {path: ") + kVmessWsPath + "}";

void writeRandomFile(const std::filesystem::path& file, size_t size)
{
    // Seeded with the size, so a given size yields the same bytes on each run and a failure can be
    // repeated.
    std::mt19937_64 random(size);
    std::ofstream out(file, std::ios::binary);
    // 2^17 words of 8 bytes make a block of 1 MiB.
    std::vector<uint64_t> block(1 << 17);
    for (size_t written = 0; written < size;) {
        for (auto& word : block)
            word = random();
        // Cuts the last block to what is left: for 100 MiB + 12345 bytes, the 101st write is 12345
        // bytes long.
        const size_t n = std::min(size - written, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

bool sameContents(const std::filesystem::path& a, const std::filesystem::path& b)
{
    // Unequal lengths end the comparison before any reading. file_size throws when a file does not
    // exist, so a download that wrote nothing at all also fails the test.
    if (std::filesystem::file_size(a) != std::filesystem::file_size(b))
        return false;
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    std::vector<char> x(1 << 20);
    std::vector<char> y(1 << 20);
    // A short read at the end sets the stream's fail state, but its bytes are still compared below
    // before the loop stops. When the size is an exact multiple of the block, one more round
    // compares zero bytes and passes.
    while (left && right) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        // Only the bytes just read count; the rest of each buffer still holds the previous block.
        if (left.gcount() != right.gcount() ||
            !std::equal(x.begin(), x.begin() + left.gcount(), y.begin()))
            return false;
    }
    return true;
}

} // namespace

TEST_F(VmessTest, CarriesTrafficOverEveryTransportAndCipher)
{
    const uint16_t tcp = port(VmessTransport::Tcp);
    const uint16_t ws = port(VmessTransport::Ws);
    const uint16_t wss = port(VmessTransport::WsTls);
    struct Case
    {
        const char* name;
        uint16_t port;
        std::string extra;
        bool reachable;
    };
    // The flat spelling of the path, used by ws-old-keys together with ws-headers; the other
    // WebSocket cases nest both under ws-opts.
    const std::string wsPath = std::string("ws-path: ") + kVmessWsPath;
    // The unreachable rows guard against a check that passes by accident: ws-wrong-path asks for a
    // path the server does not serve, and wss-verify leaves out skip-cert-verify, so the test
    // server's certificate has to be refused.
    const Case cases[] = {
        {"tcp-aes", tcp, "cipher: aes-128-gcm", true},
        {"tcp-chacha", tcp, "cipher: chacha20-poly1305", true},
        {"tcp-none", tcp, "cipher: none", true},
        {"tcp-auto", tcp, "cipher: auto", true},
        {"tcp-default", tcp, "", true},
        {"ws-aes", ws, "cipher: aes-128-gcm, network: ws, " + kWsOpts, true},
        {"ws-old-keys", ws,
         "cipher: chacha20-poly1305, network: ws, " + wsPath + ", ws-headers: {Host: example.test}",
         true},
        {"ws-host", ws,
         "network: ws, ws-opts: {path: " + std::string(kVmessWsPath) +
             ", headers: {Host: example.test}}",
         true},
        {"ws-wrong-path", ws, "network: ws, ws-opts: {path: /elsewhere}", false},
        {"wss-skip", wss,
         "cipher: chacha20-poly1305, network: ws, tls: true, "
         "servername: localhost, skip-cert-verify: true, " +
             kWsOpts,
         true},
        {"wss-verify", wss, "network: ws, tls: true, servername: localhost, " + kWsOpts, false},
    };
    // All cases go into one profile, so the loop below also switches between nodes of a running
    // engine instead of loading afresh for each.
    std::string nodes;
    std::string members;
    for (const Case& c : cases) {
        nodes += node(c.name, c.port, c.extra);
        members += std::string(members.empty() ? "" : ", ") + c.name;
    }
    ASSERT_TRUE(loadNodes(nodes, members));
    for (const Case& c : cases) {
        ASSERT_TRUE(m_engine.selectProxy("Proxy", c.name));
        // Without -p curl hands the proxy a plain HTTP request; with it curl opens a CONNECT
        // tunnel first. Both ways in must reach the node.
        for (const auto& via : {std::vector<std::string>{"-x", mixedProxy()},
                                std::vector<std::string>{"-p", "-x", mixedProxy()}}) {
            const auto result = curl(via, m_origin.url("/hello"));
            // Comparing with c.reachable tests both directions: an unreachable node must not
            // deliver "hello", whatever error text the proxy may answer with.
            EXPECT_EQ(result.output == "hello", c.reachable) << c.name << " " << via[0];
        }
        if (c.reachable) {
            // Many chunks, several reads and writes on each side.
            const auto size =
                curl({"-x", mixedProxy(), "-o", "/dev/null", "-w", "%{size_download}"},
                     m_origin.url("/bytes/3000001"));
            EXPECT_EQ(size.output, "3000001") << c.name;
        }
    }
}

TEST_F(VmessTest, LargeBodiesCrossBothWaysByteExact)
{
    const auto sent = m_home.path() / "sent.bin";
    // The odd 12345 bytes keep the length off any round block size, so the transfer ends in a
    // partial block.
    writeRandomFile(sent, 100 * 1024 * 1024 + 12345);
    ASSERT_TRUE(loadNodes(node("tcp", port(VmessTransport::Tcp), "cipher: aes-128-gcm") +
                              node("wss", port(VmessTransport::WsTls),
                                   "cipher: chacha20-poly1305, network: ws, tls: true, "
                                   "servername: localhost, skip-cert-verify: true, " +
                                       kWsOpts),
                          "tcp, wss"));
    for (const char* name : {"tcp", "wss"}) {
        ASSERT_TRUE(m_engine.selectProxy("Proxy", name));
        // In the command below, the empty --noproxy overrides an environment setting that could
        // make curl skip the proxy for loopback, and the bare "Expect:" header stops it from
        // waiting for a 100 Continue before it sends the body.
        const auto received = m_home.path() / (std::string(name) + ".bin");
        // Uploaded and echoed back: both directions carry the whole file.
        const auto result =
            run({"curl", "-sS", "--max-time", "120", "--noproxy", "", "-x", mixedProxy(), "-H",
                 "Expect:", "--data-binary", "@" + sent.string(), "-o", received.string(),
                 m_origin.url("/echo")});
        EXPECT_EQ(result.exitCode, 0) << name;
        EXPECT_TRUE(sameContents(sent, received)) << name;
        std::filesystem::remove(received);
    }
}

TEST_F(VmessTest, WrongUuidFailsCleanlyAndTheCoreKeepsServing)
{
    const uint16_t tcp = port(VmessTransport::Tcp);
    ASSERT_TRUE(
        loadNodes(node("wrong", tcp, "", kOtherUuid) + node("right", tcp, ""), "wrong, right"));
    // Both nodes share a server and port and differ only in uuid, so the second result shows that
    // the server is up and the first failure is due to the uuid.
    EXPECT_EQ(delay("wrong"), -1);
    EXPECT_GT(delay("right"), 0);
    // The server holds a refused client without a word, as its anti-probing
    // asks, so the client gives up on its own.
    ASSERT_TRUE(m_engine.selectProxy("Proxy", "wrong"));
    const auto refused = curl({"--max-time", "4", "-x", mixedProxy()}, m_origin.url("/hello"));
    EXPECT_NE(refused.exitCode, 0);
    // Empty output means that no part of the origin's answer and no error page reached the client.
    EXPECT_EQ(refused.output, "");
    // The profile is not loaded again: the same running engine has to serve the good node right
    // after the failed one.
    ASSERT_TRUE(m_engine.selectProxy("Proxy", "right"));
    EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
}

TEST_F(VmessTest, ServerStoppedMidTransferClosesTheClientConnection)
{
    for (auto transport : {VmessTransport::Tcp, VmessTransport::WsTls}) {
        SCOPED_TRACE(static_cast<int>(transport));
        // The server is stopped for good below. That is harmless to the other tests, since each
        // gets its own fixture object and servers.
        auto& server = m_servers[static_cast<size_t>(transport)];
        const std::string extra = transport == VmessTransport::Tcp
                                      ? ""
                                      : "network: ws, tls: true, servername: localhost, "
                                        "skip-cert-verify: true, " +
                                            kWsOpts;
        ASSERT_TRUE(loadNodes(node("n", server->port(), extra), "n"));
        // Taken in each round, because the counter still includes the bytes of the previous
        // transport's download.
        const uint64_t before = relayedDown();
        // An endless download (--limit-rate keeps it going) that the server's
        // end must cut short.
        auto download = std::async(std::launch::async, [this] {
            // Runs on its own thread so that this one can stop the server meanwhile. At 20 MiB a
            // second, 100,000,000,000 bytes would take well over an hour, so the download cannot
            // end by itself first.
            return curl({"-x", mixedProxy(), "--limit-rate", "20M", "-o", "/dev/null"},
                        m_origin.url("/bytes/100000000000"));
        });
        // Waits up to about 10 seconds for two million bytes, so that the stop hits a transfer in
        // full flow and not one still connecting.
        for (int i = 0; i < 400 && relayedDown() < before + 2'000'000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_GT(relayedDown(), before + 2'000'000) << "the download did not start";
        server->stop();
        const auto result = download.get();
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.exitCode, 28) << "curl timed out: the connection hung";
        // The client's side being closed is not enough; the engine must also drop the connection
        // from its own list.
        EXPECT_TRUE(connectionsDrain());
    }
}

TEST_F(VmessTest, NodesWorkInEveryGroupKindAndLatencyTests)
{
    const uint16_t tcp = port(VmessTransport::Tcp);
    const uint16_t ws = port(VmessTransport::Ws);
    const std::string url = m_origin.url("/hello");
    // Written out in full because loadNodes makes a single select group. The bad node comes first
    // in fast and safe, so a group that merely took its first member would be caught.
    ASSERT_TRUE(load("proxies:\n" + node("bad", tcp, "", kOtherUuid) + node("good", tcp, "") +
                     node("good-ws", ws, "network: ws, " + kWsOpts) +
                     "proxy-groups:\n"
                     "  - {name: fast, type: url-test, proxies: [bad, good], url: '" +
                     url +
                     "', interval: 300}\n"
                     "  - {name: safe, type: fallback, proxies: [bad, good-ws], url: '" +
                     url +
                     "', interval: 300}\n"
                     "  - {name: spread, type: load-balance, strategy: round-robin, "
                     "proxies: [good, good-ws], url: '" +
                     url +
                     "', interval: 300}\n"
                     "  - {name: outer, type: select, proxies: [fast, safe, spread, good-ws]}\n"
                     "rules:\n  - MATCH,outer\n"));
    // The groups choose after latency tests that run in the background, so the choice is polled
    // for about 10 seconds rather than read once.
    const auto settlesOn = [this](const std::string& group, const std::string& expected) {
        for (int i = 0; i < 400; ++i) {
            if (m_engine.proxy(group).value()["now"] == expected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    };
    EXPECT_TRUE(settlesOn("fast", "good"));
    EXPECT_TRUE(settlesOn("safe", "good-ws"));
    EXPECT_EQ(m_engine.proxy("good").value()["type"], "Vmess");
    for (const char* group : {"fast", "safe", "spread", "good-ws"}) {
        ASSERT_TRUE(m_engine.selectProxy("outer", group));
        // Two requests, because spread takes its two members in turn and one request would
        // exercise just one of them.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(curl({"-x", mixedProxy()}, url).output, "hello") << group;
    }
    EXPECT_EQ(delay("bad"), -1);
    EXPECT_GT(delay("good-ws"), 0);
}

TEST_F(VmessTest, LegacyHeadersAndHttp2CarryTrafficByteExact)
{
    // The last number of each inbound goes with the alterId its nodes use: 4 here, 16 for
    // WebSocket. A node with alterId 0 must get through to this server too, which aead-to-legacy
    // checks.
    V2rayServer legacy(m_home, V2rayInbound{V2rayProtocol::Vmess, VmessTransport::Tcp, kUuid, 4});
    V2rayServer legacyWs(m_home, V2rayInbound{V2rayProtocol::Vmess, VmessTransport::Ws, kUuid, 16});
    V2rayServer h2(m_home, V2rayInbound{V2rayProtocol::Vmess, VmessTransport::H2, kUuid, 0});
    ASSERT_TRUE(legacy.started() && legacyWs.started() && h2.started());
    // Shared by the h2 node that must work; the two failing rows spell out their options, one with
    // another path and one without skip-cert-verify.
    const std::string h2Opts = std::string("network: h2, servername: localhost, ") +
                               "skip-cert-verify: true, h2-opts: {host: [" + kH2Host +
                               "], path: " + kH2Path + "}";
    struct Case
    {
        const char* name;
        uint16_t port;
        std::string extra;
        bool reachable;
    };
    const Case cases[] = {
        {"legacy-aes", legacy.port(), "alterId: 4, cipher: aes-128-gcm", true},
        {"legacy-none", legacy.port(), "alterId: 4, cipher: none", true},
        {"legacy-ws", legacyWs.port(),
         "alterId: 16, cipher: chacha20-poly1305, network: ws, " + kWsOpts, true},
        {"aead-to-legacy", legacy.port(), "alterId: 0", true},
        {"h2", h2.port(), "cipher: aes-128-gcm, " + h2Opts, true},
        {"h2-wrong-path", h2.port(),
         "network: h2, skip-cert-verify: true, h2-opts: {host: [" + std::string(kH2Host) +
             "], path: /elsewhere}",
         false},
        {"h2-verify", h2.port(),
         "network: h2, servername: localhost, h2-opts: {host: [" + std::string(kH2Host) +
             "], path: " + kH2Path + "}",
         false},
    };
    std::string nodes;
    std::string members;
    for (const Case& c : cases) {
        std::string entry = node(c.name, c.port, c.extra);
        // node() has already written alterId: 0, and a second key would clash with the case's own.
        // The 12 characters are ", alterId: 0" with its leading comma, and find() meets node()'s
        // copy first because extra comes after it, so the row that itself asks for 0 keeps its
        // own.
        if (c.extra.starts_with("alterId"))
            entry.erase(entry.find(", alterId: 0"), 12);
        nodes += entry;
        members += std::string(members.empty() ? "" : ", ") + c.name;
    }
    ASSERT_TRUE(loadNodes(nodes, members));
    const auto sent = m_home.path() / "sent.bin";
    // Smaller than in the large-body test, as it is sent and echoed once for each of the five
    // reachable nodes.
    writeRandomFile(sent, 20 * 1024 * 1024 + 321);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_engine.selectProxy("Proxy", c.name));
        EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output == "hello",
                  c.reachable);
        if (!c.reachable)
            continue;
        const auto received = m_home.path() / "received.bin";
        const auto result =
            run({"curl", "-sS", "--max-time", "120", "--noproxy", "", "-x", mixedProxy(), "-H",
                 "Expect:", "--data-binary", "@" + sent.string(), "-o", received.string(),
                 m_origin.url("/echo")});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(sameContents(sent, received));
        // The next case writes to the same name; a leftover file would let a transfer that saved
        // nothing pass the comparison.
        std::filesystem::remove(received);
    }
}

TEST_F(VmessTest, NodesWithWhatVmessCannotSpeakAreLeftOut)
{
    // Each pair holds the keys added to a node and the reason the load must give for leaving it
    // out.
    const std::pair<std::string, std::string> cases[] = {
        {"alterId: many", "'alterId' must be a number"},
        {"cipher: aes-128-cfb", "cipher 'aes-128-cfb' is not supported"},
        {"network: grpc", "network 'grpc' is not supported (tcp, ws, h2)"},
        {"network: h2, h2-opts: {path: nopath}", "'h2-opts.path' must start with '/'"},
        {"network: h2, h2-opts: {host: {a: b}}", "'h2-opts.host' must list names"},
        {"network: ws, ws-opts: {path: nopath}", "'ws-opts.path' must start with '/'"},
        {"network: ws, ws-opts: {path: /a, headers: [x]}", "'ws-opts.headers' must be a map"},
    };
    for (const auto& [extra, reason] : cases) {
        // alterId is given twice in the alterId case; the node writer adds 0 first.
        std::string entry = node("node", 1000, "");
        // Replaces the 10 characters "alterId: 0". "alterId: many" takes their place, while
        // "cipher: aes-128-cfb" becomes "alterId: 0, cipher: aes-128-cfb", so each entry has one
        // fault and one alterId.
        entry.replace(entry.find("alterId: 0"), 10,
                      extra.starts_with("alterId") ? extra : "alterId: 0, " + extra);
        // The load must succeed even though the MATCH rule names the node that is dropped: one
        // unusable node does not cost the user the whole profile.
        ASSERT_TRUE(load("proxies:\n" + entry + "rules:\n  - MATCH,node\n")) << extra;
        // The search text stops before the line number, so the check does not depend on where the
        // entry stands in the profile.
        EXPECT_NE(warningFor("proxy \"node\" (line ").find(" left out: " + reason),
                  std::string::npos)
            << extra;
    }
    // An empty value, one that is not hexadecimal, and the digits of kUuid without dashes, which
    // is refused as well.
    for (const char* uuid : {"", "not-a-uuid", "5b2a4c1e8f3d4e6a9b7c0d1e2f3a4b5c"}) {
        // The uuid is quoted here, so the empty case stays an empty string instead of becoming a
        // YAML null.
        const auto status = load("proxies:\n  - {name: node, type: vmess, server: 127.0.0.1, "
                                 "port: 1000, uuid: '" +
                                 std::string(uuid) + "'}\nrules:\n  - MATCH,node\n");
        ASSERT_TRUE(status) << uuid;
        EXPECT_NE(warningFor("proxy \"node\" (line ").find("uuid"), std::string::npos) << uuid;
    }
}
