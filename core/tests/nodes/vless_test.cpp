/*
 * Sends real HTTP traffic through the engine to local v2ray VLESS servers and compares what comes
 * back. Each test starts one server per transport, then loads a YAML config. The traffic test
 * picks its nodes in turn through a select group and runs curl through the engine's local port to
 * the origin, first for a small page and then for a large echo. The other test sends no traffic:
 * it loads nodes with unusable settings and reads the warnings.
 */
#include "engine_fixture.h"
#include "vmess_server.h"

#include <fstream>
#include <random>

using namespace clash::test;

namespace {

constexpr const char* kUuid = "2f6e9a41-7c3b-4d58-a0e2-91b4c8d7f603";
// Differs from kUuid in the last digit only: well formed, so the node loads, but unknown to the
// servers.
constexpr const char* kOtherUuid = "2f6e9a41-7c3b-4d58-a0e2-91b4c8d7f604";

// v2ray VLESS servers over every transport the node speaks.
class VlessTest : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        for (auto transport : {VmessTransport::Tcp, VmessTransport::Ws, VmessTransport::WsTls,
                               VmessTransport::H2, VmessTransport::TcpTls}) {
            m_servers[transport] = std::make_unique<V2rayServer>(
                m_home, V2rayInbound{V2rayProtocol::Vless, transport, kUuid});
            // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
            // server missing.
            ASSERT_TRUE(m_servers[transport]->started()) << "v2ray did not start";
        }
    }

    uint16_t port(VmessTransport transport) const { return m_servers.at(transport)->port(); }

    // Builds one node as a YAML flow mapping. The keys in extra go in before the closing brace,
    // with a comma only if there are some: "tls: true" ends the line in ", tls: true}".
    static std::string node(const std::string& name, uint16_t port, const std::string& extra,
                            const std::string& uuid = kUuid)
    {
        return "  - {name: " + name +
               ", type: vless, server: 127.0.0.1, port: " + std::to_string(port) +
               ", uuid: " + uuid + (extra.empty() ? "" : ", " + extra) + "}\n";
    }

    std::map<VmessTransport, std::unique_ptr<V2rayServer>> m_servers;
};

const std::string kTls = "tls: true, servername: localhost, skip-cert-verify: true";

void writeRandomFile(const std::filesystem::path& file, size_t size)
{
    // The size is the seed, so a given size yields the same bytes on every run.
    std::mt19937_64 random(size);
    std::ofstream out(file, std::ios::binary);
    // Writes 8-byte words and trims the last: 8 MiB + 77 bytes leaves 5 for the final write.
    for (size_t written = 0; written < size; written += 8) {
        const uint64_t word = random();
        out.write(reinterpret_cast<const char*>(&word),
                  static_cast<std::streamsize>(std::min<size_t>(8, size - written)));
    }
}

std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST_F(VlessTest, EveryTransportCarriesTrafficBothWaysByteExact)
{
    const std::string ws = std::string("network: ws, ws-opts: {path: ") + kVmessWsPath + "}";
    const std::string h2 =
        std::string("network: h2, h2-opts: {host: [") + kH2Host + "], path: " + kH2Path + "}";
    struct Case
    {
        const char* name;
        VmessTransport transport;
        std::string extra;
        bool reachable;
    };
    // Both unreachable cases have a running server behind them. "h2-unverified" lacks
    // skip-cert-verify, so the self-signed certificate must stop it; "wrong-uuid" shares the port
    // of "tcp" and differs only in its user.
    const Case cases[] = {
        {"tcp", VmessTransport::Tcp, "", true},
        {"tcp-flow-none", VmessTransport::Tcp, "flow: ''", true},
        {"tls", VmessTransport::TcpTls, kTls + ", client-fingerprint: chrome", true},
        {"ws", VmessTransport::Ws, ws, true},
        {"wss", VmessTransport::WsTls, ws + ", " + kTls, true},
        {"h2", VmessTransport::H2, h2 + ", " + kTls, true},
        {"h2-unverified", VmessTransport::H2, h2 + ", servername: localhost", false},
        {"wrong-uuid", VmessTransport::Tcp, "", false},
    };
    std::string nodes = "proxies:\n";
    std::string members;
    for (const Case& c : cases) {
        const std::string uuid = std::string(c.name) == "wrong-uuid" ? kOtherUuid : kUuid;
        nodes += node(c.name, port(c.transport), c.extra, uuid);
        members += std::string(members.empty() ? "" : ", ") + c.name;
    }
    ASSERT_TRUE(load(nodes + "proxy-groups:\n  - {name: Proxy, type: select, proxies: [" + members +
                     "]}\nrules:\n  - MATCH,Proxy\n"));
    const auto sent = m_home.path() / "sent.bin";
    writeRandomFile(sent, 8 * 1024 * 1024 + 77);
    const std::string socks = "127.0.0.1:" + std::to_string(m_mixed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_engine.selectProxy("Proxy", c.name));
        // Compares two booleans, so one check serves both kinds of case: an unreachable node must
        // not produce "hello".
        EXPECT_EQ(curl({"--max-time", "5", "-x", mixedProxy()}, m_origin.url("/hello")).output ==
                      "hello",
                  c.reachable);
        if (!c.reachable)
            continue;
        // With --socks5-hostname curl leaves the name to the proxy, so this covers a host name
        // arriving over SOCKS.
        EXPECT_EQ(curl({"--socks5-hostname", socks},
                       "http://localhost:" + std::to_string(m_origin.port()) + "/hello")
                      .output,
                  "hello");
        const auto received = m_home.path() / "received.bin";
        // The empty --noproxy keeps a NO_PROXY setting from sending curl straight to the origin,
        // and the bare "Expect:" drops the header that would make it wait for a 100 response
        // before the body.
        const auto result =
            run({"curl", "-sS", "--max-time", "120", "--noproxy", "", "-x", mixedProxy(), "-H",
                 "Expect:", "--data-binary", "@" + sent.string(), "-o", received.string(),
                 m_origin.url("/echo")});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(contents(sent) == contents(received)) << "echoed bytes differ";
        // Without this a later case could be compared with the file of an earlier one.
        std::filesystem::remove(received);
    }
    EXPECT_EQ(m_engine.proxy("tcp").value()["type"], "Vless");
}

TEST_F(VlessTest, NodesWithWhatVlessCannotSpeakAreLeftOutWithTheReason)
{
    const std::pair<std::string, std::string> cases[] = {
        {"flow: xtls-rprx-vision", "flow \"xtls-rprx-vision\" is not supported"},
        {"flow: xtls-rprx-direct", "flow \"xtls-rprx-direct\" is not supported"},
        {"network: grpc", "network 'grpc' is not supported (tcp, ws, h2)"},
        {"network: ws, ws-opts: {path: nopath}", "'ws-opts.path' must start with '/'"},
    };
    // The load must succeed although the only node is dropped and the rule still names it.
    for (const auto& [extra, reason] : cases) {
        ASSERT_TRUE(load("proxies:\n" + node("node", 1000, extra) + "rules:\n  - MATCH,node\n"))
            << extra;
        EXPECT_NE(warningFor("proxy \"node\" (line ").find(" left out: " + reason),
                  std::string::npos)
            << extra;
    }
    ASSERT_TRUE(load("proxies:\n  - {name: node, type: vless, server: 127.0.0.1, "
                     "port: 1000, uuid: nope}\nrules:\n  - MATCH,node\n"));
    EXPECT_NE(warningFor("proxy \"node\" (line ").find("'uuid' is not a UUID"), std::string::npos);
}
