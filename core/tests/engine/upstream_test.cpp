/*
 * Starts proxy servers on loopback ports and sends curl through the engine's mixed proxy, to check
 * that requests leave through the node a profile selects. The TLS fixture builds on the plain one:
 * the two plain servers come up first, then a TLS front whose config points at their ports. A test
 * writes a profile from those ports, loads it, selects a node where there is a group, and compares
 * curl's output with what is expected from the origin.
 */
#include "engine_fixture.h"
#include "support/process.h"

#include <cstdlib>

using namespace clash::test;

namespace {

// microsocks and tinyproxy as the real servers behind socks5 and http nodes.
class UpstreamTest : public EngineFixture
{
protected:
    // The ports are picked first because they go into the command line and the config file. Both
    // servers are launched before the first wait. A failed ASSERT here makes googletest skip the
    // test body.
    void SetUp() override
    {
        EngineFixture::SetUp();
        m_socksPort = freePort();
        m_microsocks = std::make_unique<Process>(
            std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p",
                                     std::to_string(m_socksPort), "-u", "bob", "-P", "pw1"});
        m_httpPort = freePort();
        const auto conf = m_home.write(
            "tinyproxy.conf", "Port " + std::to_string(m_httpPort) +
                                  "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\nAllow 127.0.0.1\n"
                                  "BasicAuth carol pw2\nDisableViaHeader Yes\n");
        m_tinyproxy = std::make_unique<Process>(
            std::vector<std::string>{"tinyproxy", "-d", "-c", conf.string()});
        ASSERT_TRUE(waitForPort(m_socksPort)) << "microsocks did not start";
        ASSERT_TRUE(waitForPort(m_httpPort)) << "tinyproxy did not start";
    }

    // Returns one entry of the "proxies" list, ending in a newline so that calls can be joined.
    // Values go in unquoted, so a comma or brace in a name or password would change the YAML.
    std::string node(const std::string& name, const std::string& type, uint16_t port,
                     const std::string& user, const std::string& pass) const
    {
        return "  - {name: " + name + ", type: " + type +
               ", server: 127.0.0.1, port: " + std::to_string(port) + ", username: " + user +
               ", password: " + pass + "}\n";
    }

    uint16_t m_socksPort = 0;
    uint16_t m_httpPort = 0;
    std::unique_ptr<Process> m_microsocks;
    std::unique_ptr<Process> m_tinyproxy;
};

} // namespace

TEST_F(UpstreamTest, TrafficLeavesThroughTheSelectedNode)
{
    // Good and bad nodes share a port and user and differ only in the password, so a refusal can
    // only come from the credentials.
    const std::string profile =
        "proxies:\n" + node("socks-ok", "socks5", m_socksPort, "bob", "pw1") +
        node("socks-bad", "socks5", m_socksPort, "bob", "wrong") +
        node("http-ok", "http", m_httpPort, "carol", "pw2") +
        node("http-bad", "http", m_httpPort, "carol", "wrong") +
        "proxy-groups:\n  - {name: Proxy, type: select, proxies: [socks-ok, socks-bad, http-ok, "
        "http-bad]}\nrules:\n  - MATCH,Proxy\n";
    ASSERT_TRUE(load(profile));
    const std::pair<std::string, bool> cases[] = {
        {"socks-ok", true}, {"socks-bad", false}, {"http-ok", true}, {"http-bad", false}};
    for (const auto& [name, reachable] : cases) {
        ASSERT_TRUE(m_engine.selectProxy("Proxy", name));
        // With -x alone curl sends a plain http request to the proxy itself; -p makes it open a
        // CONNECT tunnel first. The first option, "-x" or "-p", tells the two apart in a failure
        // message.
        for (const auto& options : {std::vector<std::string>{"-x", mixedProxy()},
                                    std::vector<std::string>{"-p", "-x", mixedProxy()}}) {
            const auto result = curl(options, m_origin.url("/hello"));
            // For a bad node anything but "hello" passes, be it an error page or no output at all.
            EXPECT_EQ(result.output == "hello", reachable) << name << " " << options[0];
        }
    }
}

TEST_F(UpstreamTest, LargeBodiesArriveWhole)
{
    ASSERT_TRUE(load("proxies:\n" + node("s", "socks5", m_socksPort, "bob", "pw1") +
                     "rules:\n  - MATCH,s\n"));
    // The body is thrown away and -w prints the byte count, so the output is that number alone. A
    // transfer cut short gives a smaller one; the content is not compared.
    const auto result = curl({"-x", mixedProxy(), "-o", "/dev/null", "-w", "%{size_download}"},
                             m_origin.url("/bytes/20000000"));
    EXPECT_EQ(result.output, "20000000");
}

namespace {

// stunnel terminates TLS in front of the same microsocks and tinyproxy, so
// socks5 and http nodes with `tls: true` speak to a real TLS peer whose
// certificate is self-signed.
class TlsUpstreamTest : public UpstreamTest
{
protected:
    void SetUp() override
    {
        UpstreamTest::SetUp();
        const auto dir = m_home.path();
        // -nodes leaves the key without a passphrase, so stunnel can load it unattended. The
        // quotes keep a path with spaces in one piece for the shell.
        const std::string makeCert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
                                     "/CN=localhost -keyout '" +
                                     (dir / "key.pem").string() + "' -out '" +
                                     (dir / "cert.pem").string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(makeCert.c_str()), 0) << "openssl could not make a certificate";
        m_tlsSocksPort = freePort();
        m_tlsHttpPort = freePort();
        // Staying in the foreground keeps stunnel the very process that was started, and the empty
        // pid turns the pid file off. Each section takes TLS on its own port and passes plain
        // bytes to the server behind it.
        const auto conf =
            m_home.write("stunnel.conf",
                         "foreground = yes\npid =\n"
                         "cert = " +
                             (dir / "cert.pem").string() + "\nkey = " + (dir / "key.pem").string() +
                             "\n[socks]\naccept = 127.0.0.1:" + std::to_string(m_tlsSocksPort) +
                             "\nconnect = 127.0.0.1:" + std::to_string(m_socksPort) +
                             "\n[http]\naccept = 127.0.0.1:" + std::to_string(m_tlsHttpPort) +
                             "\nconnect = 127.0.0.1:" + std::to_string(m_httpPort) + "\n");
        m_stunnel = std::make_unique<Process>(std::vector<std::string>{"stunnel4", conf.string()});
        ASSERT_TRUE(waitForPort(m_tlsSocksPort)) << "stunnel did not start";
        ASSERT_TRUE(waitForPort(m_tlsHttpPort)) << "stunnel did not start";
    }

    uint16_t m_tlsSocksPort = 0;
    uint16_t m_tlsHttpPort = 0;
    // Members of a derived class are destroyed before those of its base, so this goes before the
    // servers it connects to.
    std::unique_ptr<Process> m_stunnel;
};

} // namespace

TEST_F(TlsUpstreamTest, CertificatesAreVerifiedUnlessTheProfileSaysSkip)
{
    struct Case
    {
        const char* name;
        const char* type;
        uint16_t port;
        const char* credentials;
        const char* tlsOptions;
        bool reachable;
    };
    // Each server is tried with and without skip-cert-verify. The credentials are right
    // throughout, so a "verify" case that fails to connect does so over the self-signed
    // certificate.
    const Case cases[] = {
        {"socks-skip", "socks5", m_tlsSocksPort, "username: bob, password: pw1",
         "tls: true, skip-cert-verify: true", true},
        {"socks-verify", "socks5", m_tlsSocksPort, "username: bob, password: pw1", "tls: true",
         false},
        {"http-skip", "http", m_tlsHttpPort, "username: carol, password: pw2",
         "tls: true, skip-cert-verify: true, sni: localhost", true},
        {"http-verify", "http", m_tlsHttpPort, "username: carol, password: pw2", "tls: true",
         false},
    };
    std::string profile = "proxies:\n";
    std::string members;
    for (const Case& c : cases) {
        profile += std::string("  - {name: ") + c.name + ", type: " + c.type +
                   ", server: 127.0.0.1, port: " + std::to_string(c.port) + ", " + c.credentials +
                   ", " + c.tlsOptions + "}\n";
        members += std::string(members.empty() ? "" : ", ") + c.name;
    }
    profile += "proxy-groups:\n  - {name: Proxy, type: select, proxies: [" + members +
               "]}\nrules:\n  - MATCH,Proxy\n";
    ASSERT_TRUE(load(profile));
    for (const Case& c : cases) {
        ASSERT_TRUE(m_engine.selectProxy("Proxy", c.name));
        const auto result = curl({"-x", mixedProxy()}, m_origin.url("/hello"));
        EXPECT_EQ(result.output == "hello", c.reachable) << c.name;
    }
}
