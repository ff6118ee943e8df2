/*
 * Checks that ss nodes carry traffic intact with stream ciphers, with obfs and with v2ray-plugin.
 * Each test starts real servers, writes their ports into one profile through profileOf, loads it
 * into the engine and then calls expectCarries with node names. expectCarries switches the select
 * group, so the nodes are tried one after another through the same mixed port, against origins
 * that run in the test process. The servers are local to a test and must outlive its last
 * transfer.
 */
#include "engine_fixture.h"
#include "raw_client.h"
#include "ss_fixture.h"
#include "vmess_server.h"

#include <fstream>

using namespace clash::test;

namespace {

const std::string kPassword = "plugins and old ciphers";

// A profile with one ss node per case, all in one select group.
struct Node
{
    std::string name;
    std::string cipher;
    uint16_t port;
    std::string extra; // plugin keys
};

std::string profileOf(const std::vector<Node>& nodes)
{
    std::string text = "proxies:\n";
    std::string members;
    for (const auto& node : nodes) {
        // The extra keys go inside the same braces, so for a node without them the comma before
        // them is left out too.
        text += "  - {name: " + node.name +
                ", type: ss, server: 127.0.0.1, port: " + std::to_string(node.port) +
                ", cipher: " + node.cipher + ", password: '" + kPassword + "'" +
                (node.extra.empty() ? "" : ", " + node.extra) + "}\n";
        members += (members.empty() ? "" : ", ") + node.name;
    }
    return text + "proxy-groups:\n  - {name: Proxy, type: select, proxies: [" + members +
           "]}\nrules:\n  - MATCH,Proxy\n";
}

class ShadowsocksPluginTest : public EngineFixture
{
protected:
    // Small and large transfers both ways, and a server that speaks first.
    void expectCarries(const std::string& name)
    {
        SCOPED_TRACE(name);
        // A failed ASSERT leaves only this method; the calling test goes on with the next node.
        ASSERT_TRUE(m_engine.selectProxy("Proxy", name));
        EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
        constexpr uint64_t kSize = 12ull << 20;
        const auto got = curl({"-x", mixedProxy(), "--max-time", "60", "-o", m_download.string()},
                              m_pattern.url("/pattern/" + std::to_string(kSize)));
        // The exit code matters beside the digest: a file left by the previous node holds the same
        // bytes, so a transfer that failed before writing would still match.
        EXPECT_EQ(got.exitCode, 0);
        EXPECT_EQ(fileDigest(m_download), patternDigest(kSize));
        // --data-binary sends the file unchanged, and the empty Content-Type removes the header
        // curl would add.
        const auto sent = curl({"-x", mixedProxy(), "--max-time", "60", "--data-binary",
                                "@" + m_upload.string(), "-H", "Content-Type:"},
                               m_pattern.url("/digest"));
        EXPECT_EQ(sent.output, patternDigest(kUpload));
        const std::string target = "127.0.0.1:" + std::to_string(m_banner.port());
        const std::string reply =
            exchange(m_mixed, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n",
                     std::chrono::seconds(3));
        // The banner must directly follow the proxy's response header; nothing is sent after
        // CONNECT, so the node has to reach the target without client data.
        EXPECT_TRUE(reply.ends_with("\r\n\r\nready\n")) << reply;
    }

    void SetUp() override
    {
        EngineFixture::SetUp();
        std::ofstream out(m_upload, std::ios::binary);
        // The upload is the pattern from offset 0, so patternDigest(kUpload) gives the digest that
        // the origin should answer with.
        const std::string block = patternBytes(0, kUpload);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }

    static constexpr uint64_t kUpload = 5ull << 20;
    PatternOrigin m_pattern;
    BannerServer m_banner;
    // m_home comes from the base class, which is constructed before these members, so its path is
    // ready here.
    std::filesystem::path m_upload = m_home.path() / "upload.bin";
    std::filesystem::path m_download = m_home.path() / "download.bin";
};

} // namespace

TEST_F(ShadowsocksPluginTest, StreamCiphersCarryTrafficByteExact)
{
    const char* const ciphers[] = {"aes-128-cfb", "aes-192-cfb", "aes-256-cfb",   "aes-128-ctr",
                                   "aes-192-ctr", "aes-256-ctr", "chacha20-ietf", "chacha20"};
    // SsServer can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<SsServer>> servers;
    std::vector<Node> nodes;
    for (const char* cipher : ciphers) {
        servers.push_back(std::make_unique<SsServer>(cipher, kPassword));
        ASSERT_TRUE(servers.back()->started()) << cipher;
        nodes.push_back({cipher, cipher, servers.back()->port(), ""});
    }
    ASSERT_TRUE(load(profileOf(nodes)));
    for (const char* cipher : ciphers)
        expectCarries(cipher);
}

TEST_F(ShadowsocksPluginTest, ObfsInHttpAndTlsModes)
{
    SsServer http("aes-256-gcm", kPassword,
                  {"--plugin", "obfs-server", "--plugin-opts", "obfs=http"});
    SsServer tls("chacha20-ietf-poly1305", kPassword,
                 {"--plugin", "obfs-server", "--plugin-opts", "obfs=tls"});
    // The same obfs mode over a stream cipher; its node also leaves out the host option.
    SsServer tlsStream("aes-256-cfb", kPassword,
                       {"--plugin", "obfs-server", "--plugin-opts", "obfs=tls"});
    ASSERT_TRUE(http.started() && tls.started() && tlsStream.started());
    ASSERT_TRUE(load(profileOf({
        {"http", "aes-256-gcm", http.port(),
         "plugin: obfs, plugin-opts: {mode: http, host: a.test}"},
        {"tls", "chacha20-ietf-poly1305", tls.port(),
         "plugin: obfs, plugin-opts: {mode: tls, host: b.test}"},
        {"tls-stream", "aes-256-cfb", tlsStream.port(), "plugin: obfs, plugin-opts: {mode: tls}"},
    })));
    for (const char* name : {"http", "tls", "tls-stream"})
        expectCarries(name);
}

TEST_F(ShadowsocksPluginTest, V2rayPluginOverWebSocketWithAndWithoutMux)
{
    ASSERT_TRUE(makeLocalhostCertificate(m_home));
    const std::string cert = (m_home.path() / "cert.pem").string();
    const std::string key = (m_home.path() / "key.pem").string();
    // Two nodes share this server: ws names the mode and mux, while ws-default-mux leaves both out
    // and so depends on the engine's defaults.
    SsServer plain("aes-128-gcm", kPassword,
                   {"--plugin", "ss-v2ray-plugin", "--plugin-opts", "server;path=/ss"});
    SsServer tls("aes-256-gcm", kPassword,
                 {"--plugin", "ss-v2ray-plugin", "--plugin-opts",
                  "server;tls;host=localhost;path=/secure;cert=" + cert + ";key=" + key});
    // Without mux the stream is carried raw: v2ray as a WebSocket front
    // (dokodemo-door) before a plain ss-server.
    SsServer behind("aes-128-gcm", kPassword);
    ASSERT_TRUE(plain.started() && tls.started() && behind.started());
    // The raw node connects to frontPort, where v2ray takes off the WebSocket layer and passes the
    // bytes on to the port of behind. The node therefore combines the front's port with the cipher
    // of behind.
    const uint16_t frontPort = freePort();
    V2rayProcess front(
        m_home, "front",
        R"({"log": {"loglevel": "none"}, "inbounds": [{"listen": "127.0.0.1", "port": )" +
            std::to_string(frontPort) +
            R"(, "protocol": "dokodemo-door", "settings": {"address": "127.0.0.1", "port": )" +
            std::to_string(behind.port()) +
            R"(, "network": "tcp"}, "streamSettings": {"network": "ws", "wsSettings": )"
            R"({"path": "/raw"}}}], "outbounds": [{"protocol": "freedom"}]})");
    ASSERT_TRUE(front.running() && waitForPort(frontPort));
    ASSERT_TRUE(load(profileOf({
        {"ws", "aes-128-gcm", plain.port(),
         "plugin: v2ray-plugin, plugin-opts: {mode: websocket, "
         "path: /ss, mux: true}"},
        {"ws-default-mux", "aes-128-gcm", plain.port(),
         "plugin: v2ray-plugin, plugin-opts: {path: /ss}"},
        {"wss", "aes-256-gcm", tls.port(),
         "plugin: v2ray-plugin, plugin-opts: {mode: websocket, tls: true, host: localhost, "
         "skip-cert-verify: true, path: /secure, headers: {X-Test: yes}}"},
        {"raw", "aes-128-gcm", frontPort,
         "plugin: v2ray-plugin, plugin-opts: {mode: websocket, path: /raw, mux: false}"},
        {"wss-unverified", "aes-256-gcm", tls.port(),
         "plugin: v2ray-plugin, plugin-opts: {tls: true, host: localhost, path: /secure}"},
    })));
    for (const char* name : {"ws", "ws-default-mux", "wss", "raw"})
        expectCarries(name);
    // This node uses the same server and path as wss, which has just been tried, but does not set
    // skip-cert-verify, so its request is expected to fail on the certificate.
    ASSERT_TRUE(m_engine.selectProxy("Proxy", "wss-unverified"));
    EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "");
}
