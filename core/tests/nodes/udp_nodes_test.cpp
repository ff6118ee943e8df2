/*
 * Sends UDP from a SOCKS5 client into the core's mixed port and on through a real server of each
 * node kind to echo and DNS peers on the loopback interface. Set-up starts seven servers, kinds()
 * turns their ports into profile entries, and loadAll() joins those under a select group so a test
 * can step through them without reloading. One test checks that datagrams return unchanged and are
 * tracked; the other switches UDP off per node and checks that none gets out while TCP still
 * works.
 */
#include "dante_server.h"
#include "engine_fixture.h"
#include "ss_fixture.h"
#include "support/udp_peers.h"
#include "support/wait_until.h"
#include "trojan_process.h"
#include "vmess_server.h"

using namespace clash::test;

namespace {

constexpr const char* kUuid = "8c4d0b2e-51a3-4f6e-9d7a-3b2c1e0f9a8d";
constexpr const char* kPassword = "udp through every node";
// The largest datagrams the servers relay whole: v2ray cuts payloads into
// buffers of about 2 KB, trojan-gfw reads answers into 8192 bytes,
// ss-server has a datagram buffer of about 2.8 KB; dante takes anything
// UDP carries.
constexpr size_t kV2rayBuffer = 2000;
constexpr size_t kTrojanBuffer = 8192;
constexpr size_t kSsBuffer = 2700;

// One real server per node kind that carries UDP, a node for each, and the
// loopback UDP peers they reach: an echo server and a DNS server.
class UdpNodesTest : public EngineFixture
{
protected:
    struct Kind
    {
        std::string name;
        std::string node; // the profile entry
        size_t largest;   // the largest datagram the path carries
    };

    void SetUp() override
    {
        EngineFixture::SetUp();
        // Must precede the servers, because the trojan configuration refers to the certificate
        // files in this directory.
        ASSERT_TRUE(makeSelfSignedCertificate(m_home));
        m_dante = std::make_unique<DanteServer>(m_home);
        // -u makes ss-server relay UDP as well as TCP.
        m_ss = std::make_unique<SsServer>("aes-256-gcm", kPassword, std::vector<std::string>{"-u"});
        m_ssStream =
            std::make_unique<SsServer>("chacha20-ietf", kPassword, std::vector<std::string>{"-u"});
        m_trojan = std::make_unique<TrojanProcess>(
            TrojanProcess::server(m_home, kPassword, m_origin.port()));
        m_vmess = std::make_unique<V2rayServer>(m_home, VmessTransport::Tcp, kUuid);
        // The final 4 has its counterpart in alterId: 4 of the vmess-legacy entry; change them
        // together.
        m_legacy = std::make_unique<V2rayServer>(
            m_home, V2rayInbound{V2rayProtocol::Vmess, VmessTransport::Tcp, kUuid, 4});
        m_vless = std::make_unique<V2rayServer>(
            m_home, V2rayInbound{V2rayProtocol::Vless, VmessTransport::WsTls, kUuid});
        // Evaluated left to right, so the check stops at the first server that failed to start.
        ASSERT_TRUE(m_dante->started() && m_ss->started() && m_ssStream->started() &&
                    m_trojan->ready() && m_vmess->started() && m_legacy->started() &&
                    m_vless->started());
    }

    // Reads the ports of the running servers, so it must not be called before SetUp has created
    // them.
    std::vector<Kind> kinds() const
    {
        // Appended to every entry, which guarantees the literal text "udp: true" that the refusal
        // test searches for and replaces.
        const auto at = [](uint16_t port) {
            return ", server: 127.0.0.1, port: " + std::to_string(port) + ", udp: true";
        };
        // 65000 for socks5 stays below the 65507 bytes that a UDP datagram can carry over IPv4,
        // leaving room for the SOCKS5 header.
        return {
            {"socks5", "{name: socks5, type: socks5" + at(m_dante->port()) + "}", 65000},
            {"ss",
             "{name: ss, type: ss, cipher: aes-256-gcm, password: '" + std::string(kPassword) +
                 "'" + at(m_ss->port()) + "}",
             kSsBuffer},
            {"ss-stream",
             "{name: ss-stream, type: ss, cipher: chacha20-ietf, password: '" +
                 std::string(kPassword) + "'" + at(m_ssStream->port()) + "}",
             kSsBuffer},
            {"trojan",
             "{name: trojan, type: trojan, password: '" + std::string(kPassword) +
                 "', sni: localhost, skip-cert-verify: true" + at(m_trojan->port()) + "}",
             kTrojanBuffer},
            {"vmess",
             "{name: vmess, type: vmess, uuid: " + std::string(kUuid) +
                 ", alterId: 0, cipher: chacha20-poly1305" + at(m_vmess->port()) + "}",
             kV2rayBuffer},
            {"vmess-legacy",
             "{name: vmess-legacy, type: vmess, uuid: " + std::string(kUuid) +
                 ", alterId: 4, cipher: aes-128-gcm" + at(m_legacy->port()) + "}",
             kV2rayBuffer},
            {"vless",
             "{name: vless, type: vless, uuid: " + std::string(kUuid) +
                 ", network: ws, ws-opts: {path: " + kVmessWsPath +
                 "}, tls: true, servername: localhost, skip-cert-verify: true" +
                 at(m_vless->port()) + "}",
             kV2rayBuffer},
        };
    }

    // Rules are matched in order, so the extra ones go before the catch-all. They have to bring
    // their own indentation and line end.
    clash::Status loadAll(const std::string& extraRules = "")
    {
        std::string nodes = "proxies:\n";
        std::string members;
        for (const auto& kind : kinds()) {
            nodes += "  - " + kind.node + "\n";
            members += (members.empty() ? "" : ", ") + kind.name;
        }
        return load(nodes + "proxy-groups:\n  - {name: Proxy, type: select, proxies: [" + members +
                    "]}\nrules:\n" + extraRules + "  - MATCH,Proxy\n");
    }

    UdpEchoServer m_echo;
    DnsResponder m_dns;
    std::unique_ptr<DanteServer> m_dante;
    std::unique_ptr<SsServer> m_ss;
    std::unique_ptr<SsServer> m_ssStream;
    std::unique_ptr<TrojanProcess> m_trojan;
    std::unique_ptr<V2rayServer> m_vmess;
    std::unique_ptr<V2rayServer> m_legacy;
    std::unique_ptr<V2rayServer> m_vless;
};

} // namespace

TEST_F(UdpNodesTest, EveryKindCarriesDatagramsAndDnsByteExact)
{
    ASSERT_TRUE(loadAll());
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        ASSERT_TRUE(m_engine.selectProxy("Proxy", kind.name));
        // Created after the selection, so that its datagrams begin a new flow through the node
        // just chosen.
        Socks5UdpClient client(m_mixed);
        ASSERT_TRUE(client.ready());
        // From a single byte up to the limit of the path, which is 8192 for trojan and 2000 for
        // the v2ray kinds.
        for (size_t size : {1ul, 512ul, 1400ul, kind.largest}) {
            const std::string payload = numbered(static_cast<uint32_t>(size), size);
            const auto echoed = client.exchange("127.0.0.1", m_echo.port(), payload);
            // A missing answer compares unequal to the payload. Comparing inside EXPECT_TRUE keeps
            // up to 65000 bytes of payload out of the failure message.
            EXPECT_TRUE(echoed == payload)
                << size << " bytes sent, " << (echoed ? echoed->size() : 0) << " came back";
        }
        // Many datagrams, a window of them in flight at a time.
        uint32_t matched = 0;
        // 25 rounds of 16. Sizes run from 200 to 599 bytes, well under the limit of every kind, so
        // a loss here is not caused by size.
        for (uint32_t sent = 0; sent < 400; sent += 16) {
            for (uint32_t i = sent; i < sent + 16; ++i)
                client.send("127.0.0.1", m_echo.port(), numbered(i, 200 + i % 900));
            for (uint32_t i = 0; i < 16; ++i) {
                // Answers may arrive in any order, so each is judged by the sequence number in its
                // own first four bytes, from which the expected payload is rebuilt. A lost answer
                // ends the round early and leaves the total below 400.
                const auto answer = client.receive();
                if (!answer)
                    break;
                uint32_t sequence = 0;
                std::memcpy(&sequence, answer->payload.data(), 4);
                // The source reported to the client must be the echo server itself, not the proxy
                // that relayed the answer.
                matched += answer->payload == numbered(sequence, 200 + sequence % 900) &&
                           answer->host == "127.0.0.1" && answer->port == m_echo.port();
            }
        }
        EXPECT_EQ(matched, 400u);
        const uint16_t id = 0x5151;
        const auto dns = client.exchange("127.0.0.1", m_dns.port(), dnsQuery(id, "node.test"));
        ASSERT_TRUE(dns);
        EXPECT_EQ(dnsAnswer(*dns, id), DnsResponder::kDnsAddress);
        // Tracked as UDP, through the group and the node.
        const auto connections = m_engine.connections()["connections"];
        // The chain starts with the node and continues outwards to the group, so the node is
        // looked up at index 0 and the group at index 1.
        const auto flow = std::find_if(connections.begin(), connections.end(), [&](auto& entry) {
            return entry["metadata"]["network"] == "udp" && entry["chains"][0] == kind.name;
        });
        ASSERT_NE(flow, connections.end());
        EXPECT_EQ((*flow)["chains"][1], "Proxy");
        // In SOCKS5 a UDP association ends with its TCP control connection. Waiting for the list
        // to empty keeps this kind's flows out of the next round.
        client.closeControl();
        EXPECT_TRUE(waitUntil([this] { return m_engine.connections()["connections"].empty(); }));
    }
}

TEST_F(UdpNodesTest, NodesWithoutUdpRefuseItAndTcpStillWorks)
{
    std::string nodes = "proxies:\n";
    // Taken by value because the entry is edited. The list of nodes grows by one per round, and
    // the rule points at the newest.
    for (auto kind : kinds()) {
        // 9 is the length of "udp: true".
        kind.node.replace(kind.node.find("udp: true"), 9, "udp: false");
        nodes += "  - " + kind.node + "\n";
        ASSERT_TRUE(load(nodes + "rules:\n  - MATCH," + kind.name + "\n")) << kind.name;
        Socks5UdpClient client(m_mixed);
        ASSERT_TRUE(client.ready());
        client.send("127.0.0.1", m_echo.port(), "refused");
        // Silence for 500 ms counts as refusal.
        EXPECT_FALSE(client.receive(std::chrono::milliseconds(500))) << kind.name;
        // TCP through the same node succeeds, so the silence comes from the udp setting and not
        // from a dead server.
        EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello") << kind.name;
        EXPECT_EQ(m_engine.proxy(kind.name).value()["udp"], false);
    }
    // Covers all rounds: a refused datagram must not reach the peer by a direct route either.
    EXPECT_EQ(m_echo.received(), 0u);
}
