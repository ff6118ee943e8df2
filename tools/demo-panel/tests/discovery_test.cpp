/*
 * Tests the discovery hosts: the document they hand out, the requests they refuse and the way
 * switches reshape or break their answers. Most tests set a switch through control, query a host
 * with ask and compare the status or the JSON body. The document shapes are checked by calling the
 * parser and the document builder directly, and the addresses handed out are also contacted to see
 * that each one behaves as its kind says.
 */
#include "demo_panel_fixture.h"
#include "discovery_routes.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

namespace corvel::demo {
namespace {

class DiscoveryTest : public DemoPanelTest
{
protected:
    // The defaults make a valid request, so a test changes only the part it is about. An empty key
    // or platform is left out altogether, while an empty skt is still sent as "skt=".
    httplib::Result ask(int index, const std::string& skt = kEndpointToken,
                        const std::string& key = kClientKey, const std::string& platform = "linux")
    {
        httplib::Headers headers;
        if (!key.empty())
            headers.emplace("X-CLI", key);
        std::string path = "/api/pro_info?skt=" + skt;
        if (!platform.empty())
            path += "&platform=" + platform;
        return client(port("discovery", index))->Get(path, headers);
    }
};

TEST_F(DiscoveryTest, AnswersTheThreeAddressKindsOnEveryHost)
{
    for (int index = 0; index < 3; ++index) {
        auto response = ask(index);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        const auto document = body(response);
        EXPECT_EQ(document["cli_api"],
                  Json::array({"http://127.0.0.1:" + std::to_string(port("api"))}));
        EXPECT_EQ(document["inner_api"],
                  Json::array({"http://127.0.0.1:" + std::to_string(port("inner"))}));
        EXPECT_EQ(document["url"], panelAddress());
    }
}

TEST_F(DiscoveryTest, RefusesRequestsWithoutTheRightTokenKeyOrPlatform)
{
    struct Case
    {
        const char* name;
        std::string skt, key, platform;
        int status;
    };
    // The wrong token and key have the right length and differ only in their last character, so a
    // check of just a prefix or the length would not pass. A missing platform gives 400 instead of
    // 403, and refusals too must carry a JSON object.
    const Case cases[] = {
        {"wrong skt", "Hs4kWq8Nz2Rb6TyLm1Vc9XpE3JdAuX", kClientKey, "linux", 403},
        {"empty skt", "", kClientKey, "linux", 403},
        {"no X-CLI", kEndpointToken, "", "linux", 403},
        {"wrong X-CLI", kEndpointToken, "Qw7rTn2LpX8vKd4MhZs6YbJc1FgNeX", "linux", 403},
        {"no platform", kEndpointToken, kClientKey, "", 400},
        {"all good", kEndpointToken, kClientKey, "macos", 200},
    };
    for (const auto& c : cases) {
        auto response = ask(1, c.skt, c.key, c.platform);
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name;
        EXPECT_TRUE(body(response).is_object()) << c.name;
    }
}

TEST_F(DiscoveryTest, ShapesTheDocumentAsTheSwitchSays)
{
    // Made-up addresses keep the expected documents readable: "p", "a" and "i" turn up as the real
    // entries of url, cli_api and inner_api.
    const Addresses addresses{"http://p", "http://a", "http://i", "http://dead", "http://hole"};
    struct Case
    {
        const char* name;
        Json request;
        Json expected;
    };
    const Case cases[] = {
        {"prepended candidates of every kind",
         {{"prepend", {"dead", "blackhole", "not_found", "created", "slow", "number", "empty"}}},
         {{"cli_api",
           {"http://dead", "http://hole", "http://p/__status/404", "http://p/__status/201",
            "http://p/__slow", 12345, "", "http://a"}},
          {"inner_api",
           {"http://dead", "http://hole", "http://p/__status/404", "http://p/__status/201",
            "http://p/__slow", 12345, "", "http://i"}},
          {"url", "http://dead"},
          {"platform", "linux"}}},
        {"single texts, a dead one first",
         {{"forms", {{"cli_api", "text"}, {"inner_api", "text"}, {"url", "list"}}},
          {"prepend", {"dead"}}},
         {{"cli_api", "http://dead"},
          {"inner_api", "http://dead"},
          {"url", {"http://dead", "http://p"}},
          {"platform", "linux"}}},
        {"inner_api left out",
         {{"omit", {"inner_api"}}},
         {{"cli_api", {"http://a"}}, {"url", "http://p"}, {"platform", "linux"}}},
        {"only failing candidates",
         {{"prepend", {"dead", "not_found"}}, {"real", false}},
         {{"cli_api", {"http://dead", "http://p/__status/404"}},
          {"inner_api", {"http://dead", "http://p/__status/404"}},
          {"url", "http://dead"},
          {"platform", "linux"}}},
        {"nothing left for a text",
         {{"real", false}, {"forms", {{"cli_api", "text"}}}},
         {{"cli_api", nullptr},
          {"inner_api", Json::array()},
          {"url", nullptr},
          {"platform", "linux"}}},
    };
    for (const auto& c : cases) {
        // Both flags are true, as they are when the switch board parses a "discovery" key.
        auto parsed = parseBehaviour(c.request, true, true);
        ASSERT_EQ(parsed.error, "") << c.name;
        EXPECT_EQ(discoveryDocument(parsed.value, addresses, "linux"), c.expected) << c.name;
    }
}

TEST_F(DiscoveryTest, CandidateAddressesFailValidationEachInItsOwnWay)
{
    control({{"discovery", {{"prepend", {"dead", "blackhole", "not_found", "created"}}}}});
    const auto list = body(ask(0))["cli_api"];
    // Four prepended candidates and the real address, which comes last.
    ASSERT_EQ(list.size(), 5u);

    auto candidate = [](const Json& address) {
        const auto text = address.get<std::string>();
        auto out = std::make_unique<httplib::Client>(text.substr(0, text.find('/', 7)));
        // Short, because the blackhole candidate uses up the whole connection timeout before it
        // fails.
        out->set_connection_timeout(std::chrono::milliseconds(300));
        out->set_read_timeout(std::chrono::seconds(20));
        const auto slash = text.find('/', 7);
        return std::make_pair(std::move(out),
                              slash == std::string::npos ? "/" : text.substr(slash));
    };
    auto [dead, deadPath] = candidate(list[0]);
    EXPECT_EQ(dead->Get(deadPath).error(), httplib::Error::Connection);
    auto [hole, holePath] = candidate(list[1]);
    EXPECT_EQ(hole->Get(holePath).error(), httplib::Error::ConnectionTimeout);
    auto [missing, missingPath] = candidate(list[2]);
    EXPECT_EQ(missing->Get(missingPath)->status, 404);
    auto [created, createdPath] = candidate(list[3]);
    EXPECT_EQ(created->Get(createdPath)->status, 201);
    auto [real, realPath] = candidate(list[4]);
    EXPECT_EQ(real->Get(realPath)->status, 200);
}

TEST_F(DiscoveryTest, TlsCandidateFailsVerificationUnlessItsCertificateIsTrusted)
{
    // The text form takes the first candidate, so cli_api is the prepended TLS address alone.
    control({{"discovery", {{"prepend", {"untrusted_tls"}}, {"forms", {{"cli_api", "text"}}}}}});
    const auto address = body(ask(0))["cli_api"].get<std::string>();
    ASSERT_EQ(address, "https://127.0.0.1:" + std::to_string(port("tls")));

    httplib::SSLClient verifying("127.0.0.1", port("tls"));
    verifying.enable_server_certificate_verification(true);
    verifying.set_connection_timeout(10);
    EXPECT_EQ(verifying.Get("/").error(), httplib::Error::SSLServerVerification);

    // Trusting the certificate the control endpoint hands out makes it work.
    const auto pem = body(panel()->Get("/__control"))["tls_certificate"].get<std::string>();
    // The BIO reads from pem's own memory without copying it, so pem must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  BIO_free);
    X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    ASSERT_NE(certificate, nullptr);
    X509_STORE* store = X509_STORE_new(); // owned by the client once set
    X509_STORE_add_cert(store, certificate);
    // The store holds its own reference to the certificate, so this one can be released at once.
    X509_free(certificate);
    httplib::SSLClient trusting("127.0.0.1", port("tls"));
    trusting.enable_server_certificate_verification(true);
    trusting.set_ca_cert_store(store);
    auto response = trusting.Get("/api/v1/user/plan/fetch");
    ASSERT_TRUE(response) << httplib::to_string(response.error());
    // No token was sent, so 403 is the panel's own answer, which shows that the handshake
    // succeeded and the request got through.
    EXPECT_EQ(response->status, 403);
}

// Host 2 answers 200 although its own switch names no status: a host's switch replaces the group's
// 404 instead of being merged with it.
TEST_F(DiscoveryTest, HostSwitchOverridesItsGroup)
{
    control(
        {{"discovery", {{"status", 404}}}, {"discovery.2", {{"forms", {{"cli_api", "text"}}}}}});
    EXPECT_EQ(ask(0)->status, 404);
    EXPECT_EQ(ask(1)->status, 404);
    auto third = ask(2);
    EXPECT_EQ(third->status, 200);
    EXPECT_EQ(body(third)["cli_api"], "http://127.0.0.1:" + std::to_string(port("api")));
}

TEST_F(DiscoveryTest, AHostGoesDownAndComesBackOnTheSamePort)
{
    control({{"discovery.0", {{"down", true}}}});
    EXPECT_EQ(ask(0).error(), httplib::Error::Connection);
    EXPECT_EQ(ask(1)->status, 200);
    // Null removes the switch. The port was recorded at start-up, so the next request succeeds
    // only if the host listens on the same number again.
    control({{"discovery.0", nullptr}});
    auto response = ask(0);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

TEST_F(DiscoveryTest, NonJsonAndEmptyBodies)
{
    control({{"discovery.0", {{"body", "non_json"}}}, {"discovery.1", {{"body", "empty"}}}});
    auto html = ask(0);
    EXPECT_EQ(html->status, 200);
    // The status stays 200, so a client can tell this answer is unusable only by parsing it.
    EXPECT_TRUE(body(html).is_discarded());
    auto empty = ask(1);
    EXPECT_EQ(empty->status, 200);
    EXPECT_EQ(empty->body, "");
}

} // namespace
} // namespace corvel::demo
