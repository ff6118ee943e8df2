/*
 * Tests AEAD ss nodes end to end: curl or a raw client talks to the engine's mixed port, the
 * engine to real ss-server processes, and those to origins in the test process. The fixture starts
 * one server per cipher, and profile() names the nodes after the ciphers, so one string finds the
 * server, the node and the group entry. A profile must be loaded before a test selects nodes or
 * measures delays. Failures are covered as well: a wrong password, a killed server and settings
 * the engine refuses.
 */
#include "engine_fixture.h"
#include "raw_client.h"
#include "relay/traffic.h"
#include "ss_fixture.h"
#include "support/clash_library.h"

#include <fstream>
#include <future>
#include <map>

using namespace clash::test;
using Json = nlohmann::ordered_json;

namespace {

// Bytes relayed towards clients since the process started. The engine's own
// figure is a per-second rate, which cannot tell a new transfer from the
// tail of the previous one.
uint64_t relayedDown()
{
    return clash::relay::totalTraffic().down.load();
}

const char* const kCiphers[] = {"aes-128-gcm", "aes-192-gcm", "aes-256-gcm",
                                "chacha20-ietf-poly1305"};
const std::string kPassword = "correct horse battery staple";

std::string ssNode(const std::string& name, const std::string& cipher, uint16_t port,
                   const std::string& password)
{
    return "  - {name: " + name + ", type: ss, server: 127.0.0.1, port: " + std::to_string(port) +
           ", cipher: " + cipher + ", password: '" + password + "', udp: true}\n";
}

// One ss-server per AEAD cipher, a node for each, and a node with a wrong
// password, all in one select group.
class ShadowsocksTest : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        for (const char* cipher : kCiphers) {
            m_servers[cipher] = std::make_unique<SsServer>(cipher, kPassword);
            // A fatal failure in SetUp keeps the test body from running, so the tests can rely on
            // all four servers.
            ASSERT_TRUE(m_servers[cipher]->started()) << "ss-server did not start: " << cipher;
        }
    }

    std::string profile() const
    {
        std::string text = "proxies:\n";
        std::string members;
        for (const char* cipher : kCiphers) {
            text += ssNode(cipher, cipher, m_servers.at(cipher)->port(), kPassword);
            // Each name ends with a comma because "wrong" is added after the last one: the list
            // ends in "chacha20-ietf-poly1305, wrong".
            members += std::string(cipher) + ", ";
        }
        // Same server and cipher as the aes-128-gcm node, so a different result can only come from
        // the password.
        text += ssNode("wrong", "aes-128-gcm", m_servers.at("aes-128-gcm")->port(), "not it");
        return text + "proxy-groups:\n  - {name: Proxy, type: select, proxies: [" + members +
               "wrong]}\nrules:\n  - MATCH,Proxy\n";
    }

    // Turns the callback of testDelay into a plain return value. The callback refers to the local
    // promise, which stays alive because get() waits for it; it must come exactly once and must
    // not need the calling thread, or this blocks for ever.
    int delay(const std::string& node)
    {
        std::promise<int> result;
        m_engine.testDelay(node, m_origin.url("/hello"), 5000,
                           [&result](int ms) { result.set_value(ms); });
        return result.get_future().get();
    }

    bool connectionsDrain()
    {
        // 400 waits of 25 ms, about 10 seconds: connections may take a moment to close, so one
        // look could be too early.
        for (int i = 0; i < 400; ++i) {
            if (m_engine.connections()["connections"].empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    std::map<std::string, std::unique_ptr<SsServer>> m_servers;
    PatternOrigin m_pattern;
};

} // namespace

TEST_F(ShadowsocksTest, EveryCipherCarriesRequestsBothWays)
{
    ASSERT_TRUE(load(profile()));
    const std::string socks = "127.0.0.1:" + std::to_string(m_mixed);
    for (const char* cipher : kCiphers) {
        SCOPED_TRACE(cipher);
        ASSERT_TRUE(m_engine.selectProxy("Proxy", cipher));
        EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
        EXPECT_EQ(curl({"--socks5-hostname", socks}, m_origin.url("/hello")).output, "hello");
        // localhost travels as a host name in the target header.
        EXPECT_EQ(curl({"--socks5-hostname", socks},
                       "http://localhost:" + std::to_string(m_origin.port()) + "/hello")
                      .output,
                  "hello");
        // The SHA-256 of "abc" is written out, so this check does not depend on the fixture's own
        // hashing being right.
        EXPECT_EQ(
            curl({"-x", mixedProxy(), "--data-binary", "abc"}, m_pattern.url("/digest")).output,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        // A failed delay test gives -1, so a positive number means the node answered.
        EXPECT_GT(delay(cipher), 0);
    }
    const auto node = m_engine.proxy("aes-128-gcm").value();
    EXPECT_EQ(node["type"], "Shadowsocks");
    EXPECT_EQ(node["udp"], true);
}

TEST_F(ShadowsocksTest, LargeBodiesArriveByteExact)
{
    ASSERT_TRUE(load(profile()));
    constexpr uint64_t kSize = 100ull << 20;
    const std::string expected = patternDigest(kSize);
    const auto upload = m_home.path() / "upload.bin";
    {
        // The inner scope closes the stream, so the whole file is written out before curl reads
        // it.
        std::ofstream out(upload, std::ios::binary);
        for (uint64_t at = 0; at < kSize; at += 1 << 20) {
            const std::string block = patternBytes(at, 1 << 20);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    const auto download = m_home.path() / "download.bin";
    for (const char* cipher : kCiphers) {
        SCOPED_TRACE(cipher);
        ASSERT_TRUE(m_engine.selectProxy("Proxy", cipher));
        const auto got = curl({"-x", mixedProxy(), "--max-time", "120", "-o", download.string()},
                              m_pattern.url("/pattern/" + std::to_string(kSize)));
        EXPECT_EQ(got.exitCode, 0);
        EXPECT_EQ(std::filesystem::file_size(download), kSize);
        EXPECT_EQ(fileDigest(download), expected);
        const auto sent = curl({"-x", mixedProxy(), "--max-time", "120", "--data-binary",
                                "@" + upload.string(), "-H", "Content-Type:"},
                               m_pattern.url("/digest"));
        EXPECT_EQ(sent.output, expected);
    }
}

TEST_F(ShadowsocksTest, WrongPasswordFailsWhileOtherNodesKeepServing)
{
    ASSERT_TRUE(load(profile()));
    ASSERT_TRUE(m_engine.selectProxy("Proxy", "wrong"));
    // ss-server answers nothing to a stream it cannot open; the client gives up.
    auto refused = std::async(std::launch::async, [this] {
        // Runs beside the delay tests below, so a request stuck on the wrong node must not hold up
        // the others. curl gives up after 3 seconds.
        return curl({"-x", mixedProxy(), "--max-time", "3"}, m_origin.url("/hello"));
    });
    EXPECT_EQ(delay("wrong"), -1);
    EXPECT_GT(delay("aes-128-gcm"), 0); // the same server, the right password
    // Wait for curl before the group is switched: if it connected late, it could go through the
    // next node and succeed.
    EXPECT_NE(refused.get().output, "hello");
    ASSERT_TRUE(m_engine.selectProxy("Proxy", "chacha20-ietf-poly1305"));
    EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
}

TEST_F(ShadowsocksTest, KilledServerClosesTheClientConnection)
{
    ASSERT_TRUE(load(profile()));
    ASSERT_TRUE(m_engine.selectProxy("Proxy", "aes-256-gcm"));
    // Through a tunnel (SOCKS5): the server's end reaches the client as the
    // end of the stream, before the announced length.
    auto transfer = std::async(std::launch::async, [this] {
        // 64 GiB is far more than the 8 MiB waited for below, so the transfer is still running
        // when the server is killed.
        return curl({"--socks5-hostname", "127.0.0.1:" + std::to_string(m_mixed), "--max-time",
                     "120", "-o", "/dev/null"},
                    m_pattern.url("/pattern/" + std::to_string(64ull << 30)));
    });
    // The counter covers the whole process, so progress is measured from here. The loop wants 8
    // MiB more, 8388608 bytes, and allows 800 waits of 25 ms, about 20 seconds.
    const uint64_t before = relayedDown();
    for (int i = 0; i < 800 && relayedDown() < before + (8 << 20); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_GE(relayedDown(), before + (8 << 20)) << "the transfer did not start";
    m_servers.at("aes-256-gcm")->kill();
    const auto result = transfer.get();
    // curl was promised a Content-Length, so it must report an early end as a failure.
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.exitCode, 28) << "curl waited for its time limit: the connection hung";
    EXPECT_TRUE(connectionsDrain()) << m_engine.connections().dump();
    // The group still points to the dead server, so this request must fail; the next node then
    // shows that the engine itself goes on serving.
    EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "");
    ASSERT_TRUE(m_engine.selectProxy("Proxy", "aes-128-gcm"));
    EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
}

TEST_F(ShadowsocksTest, ServersThatSpeakFirstAreReached)
{
    // The client sends nothing after CONNECT: the target header must still go out.
    ASSERT_TRUE(load(profile()));
    ASSERT_TRUE(m_engine.selectProxy("Proxy", "aes-192-gcm"));
    BannerServer banner;
    const std::string target = "127.0.0.1:" + std::to_string(banner.port());
    const std::string reply =
        exchange(m_mixed, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n",
                 std::chrono::seconds(3));
    EXPECT_TRUE(reply.ends_with("\r\n\r\nready\n")) << reply;
}

TEST_F(ShadowsocksTest, UrlTestGroupsPickAWorkingNode)
{
    // wrong comes first in the list, so a group that just kept its first member would fail here.
    // Both nodes use the same server and port and differ, apart from the name, only in the
    // password.
    ASSERT_TRUE(load("proxies:\n" +
                     ssNode("wrong", "chacha20-ietf-poly1305",
                            m_servers.at("chacha20-ietf-poly1305")->port(), "x") +
                     ssNode("right", "chacha20-ietf-poly1305",
                            m_servers.at("chacha20-ietf-poly1305")->port(), kPassword) +
                     "proxy-groups:\n  - {name: Auto, type: url-test, proxies: [wrong, right], "
                     "url: '" +
                     m_origin.url("/hello") + "', interval: 300}\nrules:\n  - MATCH,Auto\n"));
    bool settled = false;
    // The choice may come after load() returns, so it is polled for about 20 seconds. That is well
    // below the 300-second interval, so the first round of tests has to settle it.
    for (int i = 0; i < 800 && !settled; ++i) {
        settled = m_engine.proxy("Auto").value()["now"] == "right";
        if (!settled)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(settled) << m_engine.proxy("Auto").value().dump();
    EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
}

TEST_F(ShadowsocksTest, DelayTestsThroughTheLibraryPostMinusOneForAWrongPassword)
{
    ClashLibrary library;
    ASSERT_TRUE(library.loaded());
    HostInbox inbox;
    library.init_native_api_bridge(inbox.api());
    library.set_home_dir(const_cast<char*>(m_home.path().c_str()));
    // The library gets a mixed port of its own from freePort(), and the same nodes as the other
    // tests.
    const auto file = m_home.write("library.yaml",
                                   "mixed-port: " + std::to_string(freePort()) + "\n" + profile());
    library.set_config(const_cast<char*>(file.c_str()));
    ASSERT_EQ(library.parse_options(), 0);
    const std::string url = m_origin.url("/hello");
    const std::pair<const char*, bool> cases[] = {
        {"aes-128-gcm", true}, {"chacha20-ietf-poly1305", true}, {"wrong", false}};
    // The index goes in as the port and comes back with the message, which links an answer to its
    // case.
    for (size_t i = 0; i < std::size(cases); ++i)
        library.async_test_delay(const_cast<char*>(cases[i].first), const_cast<char*>(url.c_str()),
                                 5000, static_cast<long>(i));
    const auto messages = inbox.waitFor(std::size(cases));
    ASSERT_EQ(messages.size(), std::size(cases));
    // Answers may come in any order: the one with port 2 belongs to wrong, wherever it stands in
    // the list.
    for (const auto& [port, body] : messages) {
        const auto& [name, works] = cases[port];
        const int ms = Json::parse(body)["delay"].get<int>();
        if (works)
            EXPECT_GT(ms, 0) << name << ": " << body;
        else
            EXPECT_EQ(ms, -1) << name << ": " << body;
    }
    const auto proxies = Json::parse(library.get_proxies())["proxies"];
    EXPECT_EQ(proxies["wrong"]["type"], "Shadowsocks");
}

TEST_F(ShadowsocksTest, NodesWithUnsupportedSettingsAreLeftOutWithTheReason)
{
    // Each pair holds the node's fields and the start of the expected reason. For the unknown
    // cipher the text stops at "(supported: ", so the list that follows is not fixed here.
    const std::pair<std::string, std::string> cases[] = {
        {"cipher: aes-128-gcm, password: pw, plugin: kcptun", "plugin \"kcptun\" is not supported"},
        {"cipher: aes-128-gcm, password: pw, plugin: obfs, plugin-opts: {mode: websocket}",
         "obfs mode \"websocket\" is not supported (http, tls)"},
        {"cipher: aes-128-gcm, password: pw, plugin: v2ray-plugin, plugin-opts: {mode: quic}",
         "v2ray-plugin mode \"quic\" is not supported (websocket)"},
        {"cipher: aes-128-gcm, password: pw, plugin: obfs, plugin-opts: [http]",
         "'plugin-opts' must be a map"},
        {"cipher: rc4-md5, password: pw", "cipher 'rc4-md5' is not supported: RC4 is broken"},
        {"cipher: bf-cfb, password: pw", "cipher 'bf-cfb' is not supported: Blowfish"},
        {"cipher: 2022-blake3-aes-128-gcm, password: pw",
         "cipher '2022-blake3-aes-128-gcm' is not supported: Shadowsocks 2022 is not supported"},
        {"cipher: aes-999-cfb, password: pw", "cipher 'aes-999-cfb' is not supported (supported: "},
        {"password: pw", "missing 'cipher'"},
        {"cipher: aes-128-gcm", "missing 'password'"},
        {"cipher: [aes-128-gcm], password: pw", "invalid value for 'cipher'"},
    };
    for (const auto& [fields, reason] : cases) {
        const auto file = m_home.write(
            "refused.yaml", general() +
                                "proxies:\n  - {name: node, type: ss, server: 127.0.0.1, "
                                "port: 8388, " +
                                fields + "}\nrules:\n  - MATCH,node\n");
        // A refused node does not make the profile invalid, even though the only rule names it;
        // the reason is reported as a warning.
        ASSERT_TRUE(m_engine.validate(file)) << fields;
        // The warning is looked up by the text before the line number and searched for the text
        // after it, so the test does not fix the line.
        EXPECT_NE(warningFor("proxy \"node\" (line ").find(" left out: " + reason),
                  std::string::npos)
            << fields;
    }
}
