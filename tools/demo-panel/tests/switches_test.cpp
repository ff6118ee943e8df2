/*
 * Checks the switches that make the demo panel fail, stall or move on demand. A test sets switches
 * through /__control, sends an ordinary request and compares what a client would see. Switches
 * stay in force until they are replaced, cleared with null or reset, so the tables apply a fresh
 * switch for each row. Tokens and subscription addresses are mostly fetched before a switch is
 * set, so that the switch affects just the request under test.
 */
#include "demo_panel_fixture.h"

namespace corvel::demo {
namespace {

class SwitchesTest : public DemoPanelTest
{
protected:
    // Goes to the inner API host, so switching that host off makes this call fail to connect.
    httplib::Result login() { return signIn(kDemoEmail, kDemoPassword); }
    // Takes plain text so that a test can send input that is not JSON, and hands back the response
    // so that the refusal can be examined.
    httplib::Result rawControl(const std::string& raw)
    {
        return panel()->Post("/__control", raw, "application/json");
    }
};

// Each row sets one switch on "login" and checks what the client then sees.
TEST_F(SwitchesTest, LoginAnswerShapes)
{
    struct Case
    {
        const char* name;
        Json behaviour;
        int status;
        std::string body; // exact body, or "" to skip
        bool hasAuthData;
    };
    // An explicit null message is sent as null, while leaving the message out gives a standard
    // text. To drop the key from the answer, a row has to supply its own JSON body. A row without
    // a status answers 200, and a success status such as 201 keeps the real answer, token
    // included.
    const Case cases[] = {
        {"401 with message",
         {{"status", 401}, {"message", "X"}},
         401,
         R"({"message":"X","data":null})",
         false},
        {"403 with null message",
         {{"status", 403}, {"message", nullptr}},
         403,
         R"({"message":null,"data":null})",
         false},
        {"403 without message",
         {{"status", 403}, {"body", "json"}, {"json", {{"data", nullptr}}}},
         403,
         R"({"data":null})",
         false},
        {"502 standard message", {{"status", 502}}, 502, "", false},
        {"422 message not a text",
         {{"status", 422}, {"body", "json"}, {"json", {{"message", 5}}}},
         422,
         R"({"message":5})",
         false},
        {"500 HTML page", {{"status", 500}, {"body", "non_json"}}, 500, "", false},
        {"500 empty body", {{"status", 500}, {"body", "empty"}}, 500, "", false},
        {"200 without auth_data",
         {{"body", "json"}, {"json", {{"data", Json::object()}}}},
         200,
         R"({"data":{}})",
         false},
        {"201 keeps the real answer", {{"status", 201}}, 201, "", true},
        {"204 has no body", {{"status", 204}}, 204, "", false},
    };
    for (const auto& c : cases) {
        // The reset travels in the same request as the new switch and is applied first, so no row
        // inherits anything from the row before.
        control({{"reset", true}, {"login", c.behaviour}});
        auto response = login();
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name;
        if (!c.body.empty()) {
            // This compares text, not parsed JSON, so key order and spacing count as well.
            EXPECT_EQ(response->body, c.body) << c.name;
        }
        const auto answer = body(response);
        // HTML and empty bodies do not parse, and data may be null, so each test guards the lookup
        // after it.
        const bool hasAuthData = !answer.is_discarded() && answer.contains("data") &&
                                 answer["data"].is_object() && answer["data"].contains("auth_data");
        EXPECT_EQ(hasAuthData, c.hasAuthData) << c.name;
    }
    control({{"reset", true}});
    EXPECT_EQ(login()->status, 200);
}

TEST_F(SwitchesTest, DelayOutlastsTheClientTimeout)
{
    // The delay is ten times the 300 ms that the first client waits, which leaves room for a slow
    // machine.
    control({{"user_info", {{"delay_ms", 3000}}}});
    auto impatient = client(port("panel"), 300);
    auto response = impatient->Get("/api/v1/user/info", {{"Authorization", demoToken()}});
    // A read error means that the connection was made and the answer did not come in time; a
    // refused connection would give a different error.
    EXPECT_EQ(response.error(), httplib::Error::Read);
    // Other endpoints are not held up.
    EXPECT_EQ(client(port("panel"), 2000)->Get("/api/v1/user/plan/fetch")->status, 403);
}

// A request is counted when it arrives, even one its client gave up on
// during the delay, on whichever host served it.
TEST_F(SwitchesTest, RequestsAreCountedOnArrival)
{
    const std::string token = demoToken(); // a login on the internal API host
    control({{"user_info", {{"delay_ms", 3000}}}});
    EXPECT_FALSE(client(port("panel"), 300)->Get("/api/v1/user/info", {{"Authorization", token}}));
    // Resetting clears the switches but keeps the request counts, as the next line relies on.
    control({{"reset", true}});
    // The counts are exact, so another login or user_info request added above would break this
    // line. Requests to /__control itself do not appear in them.
    EXPECT_EQ(body(panel()->Get("/__control"))["requests"], (Json{{"login", 1}, {"user_info", 1}}));
}

TEST_F(SwitchesTest, ForcedSuccessNeverTurnsARefusalIntoOne)
{
    control({{"user_info", {{"status", 201}}}});
    // A forced success status replaces only an answer that was already a success, so a bad token
    // still gets its 403.
    EXPECT_EQ(getWithToken("/api/v1/user/info", "not a token")->status, 403);
    EXPECT_EQ(getWithToken("/api/v1/user/info", demoToken())->status, 201);
}

TEST_F(SwitchesTest, SubscriptionDownloadFailures)
{
    const auto token = demoToken();
    const auto url = body(getWithToken("/api/v1/user/getSubscribe", token))["data"]["subscribe_url"]
                         .get<std::string>();
    const auto path = url.substr(panelAddress().size());
    struct Case
    {
        Json behaviour;
        int status;
        bool emptyBody;
    };
    // The last row sets no status, so it stands for a download that looks successful but brings
    // nothing.
    const Case cases[] = {{{{"status", 404}}, 404, false},
                          {{{"status", 204}}, 204, true},
                          {{{"body", "empty"}}, 200, true}};
    for (const auto& c : cases) {
        // No reset is needed, because a new value replaces the endpoint's whole behaviour. If the
        // values were merged, the last row would keep the 204 of the row before and not answer
        // 200.
        control({{"subscription", c.behaviour}});
        auto response = panel()->Get(path);
        EXPECT_EQ(response->status, c.status) << c.behaviour.dump();
        EXPECT_EQ(response->body.empty(), c.emptyBody) << c.behaviour.dump();
    }
}

// What the subscription's own switches serve: other documents and headers.
TEST_F(SwitchesTest, SubscriptionDocumentsAndHeaders)
{
    const auto token = demoToken();
    const auto url = body(getWithToken("/api/v1/user/getSubscribe", token))["data"]["subscribe_url"]
                         .get<std::string>();
    // The path is taken while no switch is set and serves all the rows, so they differ only in how
    // the download behaves.
    const auto path = url.substr(panelAddress().size());
    struct Case
    {
        const char* name;
        Json behaviour;
        std::vector<std::string> contains;
        std::vector<std::string> lacks;
        std::string interval; // "" = no header
        // Tells whether the subscription-userinfo header must be present.
        bool usage;
    };
    // Node names end in the plan's name, here the demo account's. The third node must also appear
    // as an indented list entry, so defining it without listing it would fail. A header given as
    // text is replaced and one given as null is left out, while the HTML page carries neither
    // header.
    const Case cases[] = {
        {"the account's profile",
         Json::object(),
         {"演示节点 01 - 标准版", "节点选择"},
         {"演示节点 03", "{{"},
         "24",
         true},
        {"a third node",
         {{"document", "extra_node"}},
         {"演示节点 03 - 标准版", "      - \"演示节点 03 - 标准版\""},
         {"{{"},
         "24",
         true},
        {"no profile", {{"document", "not_profile"}}, {"message:"}, {"proxies"}, "24", true},
        {"nodes the core cannot run",
         {{"document", "unsupported_nodes"}},
         {"type: wireguard", "type: snell"},
         {"socks5"},
         "24",
         true},
        {"headers replaced and left out",
         {{"headers", {{"profile-update-interval", "1"}, {"subscription-userinfo", nullptr}}}},
         {"演示节点 01"},
         {},
         "1",
         false},
        {"HTML page", {{"body", "non_json"}}, {"<html>"}, {"proxies"}, "", false},
    };
    for (const auto& c : cases) {
        // Adds the row's name to failures in the inner loops, which otherwise print only the text
        // searched for.
        SCOPED_TRACE(c.name);
        control({{"reset", true}, {"subscription", c.behaviour}});
        auto response = panel()->Get(path);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        for (const auto& part : c.contains)
            EXPECT_NE(response->body.find(part), std::string::npos) << part;
        for (const auto& part : c.lacks)
            EXPECT_EQ(response->body.find(part), std::string::npos) << part;
        // A missing header reads as an empty string, so the same comparison covers the rows that
        // expect none.
        EXPECT_EQ(response->get_header_value("profile-update-interval"), c.interval);
        EXPECT_EQ(response->has_header("subscription-userinfo"), c.usage);
    }
    auto refused = panel()->Post("/__control", R"({"subscription": {"document": "nope"}})",
                                 "application/json");
    EXPECT_EQ(refused->status, 400);
    refused = panel()->Post("/__control", R"({"login": {"document": "not_profile"}})",
                            "application/json");
    EXPECT_EQ(refused->status, 400) << "documents are the subscription's only";
}

TEST_F(SwitchesTest, SubscribeBaseMovesTheDocumentAddress)
{
    const auto token = demoToken();
    // Asks again on each call, since the address is built from the switch in force at that moment.
    auto subscribeUrl = [&] {
        return body(getWithToken("/api/v1/user/getSubscribe", token))["data"]["subscribe_url"]
            .get<std::string>();
    };
    // The word "dead" stands for the panel's refused port, so a client gets a well-formed address
    // that does not answer.
    control({{"subscribe_base", "dead"}});
    EXPECT_TRUE(subscribeUrl().starts_with("http://127.0.0.1:" + std::to_string(port("refused")) +
                                           "/api/v1/client/subscribe?token="));
    // A full address is used as given, with the usual path and token added to it.
    control({{"subscribe_base", "http://elsewhere.test"}});
    EXPECT_TRUE(subscribeUrl().starts_with("http://elsewhere.test/api/v1/client/subscribe?token="));
    control({{"subscribe_base", nullptr}});
    EXPECT_TRUE(subscribeUrl().starts_with(panelAddress()));
}

TEST_F(SwitchesTest, ApiGoesDownWhileThePanelStays)
{
    const auto token = demoToken();
    control({{"api", {{"down", true}}}});
    // The connection itself fails, so there is no status to read. The next request shows that the
    // same token still works at the default address.
    EXPECT_EQ(getWithToken("/api/v1/user/info", token, port("api")).error(),
              httplib::Error::Connection);
    EXPECT_EQ(getWithToken("/api/v1/user/info", token)->status, 200);
    control({{"api", nullptr}});
    EXPECT_EQ(getWithToken("/api/v1/user/info", token, port("api"))->status, 200);
}

TEST_F(SwitchesTest, InnerApiGoesDown)
{
    control({{"inner", {{"down", true}}}});
    EXPECT_EQ(login().error(), httplib::Error::Connection);
    // Signing in through the panel's port still works, so the two hosts fail independently.
    EXPECT_EQ(signIn(kDemoEmail, kDemoPassword, port("panel"))->status, 200);
    // Setting down to false brings the host back, just as null does for the API above.
    control({{"inner", {{"down", false}}}});
    EXPECT_EQ(login()->status, 200);
}

// A provider moving its API: the old address refuses, discovery hands out
// the new one, which answers with the same accounts; clearing moves it back.
TEST_F(SwitchesTest, ApiAndInnerMoveToAnotherAddress)
{
    const auto token = demoToken();
    // Reads the first address listed under the key, through the first discovery host.
    auto discovered = [&](const char* key) {
        auto response =
            client(port("discovery", 0))
                ->Get(std::string("/api/pro_info?skt=") + kEndpointToken + "&platform=linux",
                      {{"X-CLI", kClientKey}});
        return body(response)[key][0].get<std::string>();
    };
    auto address = [](int p) { return "http://127.0.0.1:" + std::to_string(p); };

    control({{"api", {{"moved", true}}}, {"inner", {{"moved", true}}}});
    EXPECT_EQ(discovered("cli_api"), address(port("api_moved")));
    EXPECT_EQ(discovered("inner_api"), address(port("inner_moved")));
    EXPECT_EQ(getWithToken("/api/v1/user/info", token, port("api")).error(),
              httplib::Error::Connection);
    EXPECT_EQ(signIn(kDemoEmail, kDemoPassword).error(), httplib::Error::Connection);
    // The token was issued before the move and still works, so moving does not sign anyone out.
    EXPECT_EQ(getWithToken("/api/v1/user/info", token, port("api_moved"))->status, 200);
    EXPECT_EQ(signIn(kDemoEmail, kDemoPassword, port("inner_moved"))->status, 200);

    // Clearing brings back the original ports, so addresses held from before the move become valid
    // again.
    control({{"api", nullptr}, {"inner", nullptr}});
    EXPECT_EQ(discovered("cli_api"), address(port("api")));
    EXPECT_EQ(discovered("inner_api"), address(port("inner")));
    EXPECT_EQ(getWithToken("/api/v1/user/info", token, port("api"))->status, 200);
}

TEST_F(SwitchesTest, BadControlRequestsAreRefusedAndChangeNothing)
{
    // A valid switch is set first, so that a refused request which changed something after all
    // would show at the end.
    control({{"login", {{"status", 500}}}});
    // Some rows use a key that is valid elsewhere: "down" and "moved" belong to the API hosts, not
    // to login. The row that joins a valid reset with a bad login value matters most, because the
    // whole request must be checked before any of it is applied.
    const char* bad[] = {
        "not json",
        "[]",
        R"({"nonsense": {}})",
        R"({"login": {"status": 42}})",
        R"({"login": {"delay_ms": -1}})",
        R"({"login": {"body": "weird"}})",
        R"({"login": {"body": "json"}})",
        R"({"login": {"down": true}})",
        R"({"login": {"moved": true}})",
        R"({"discovery": {"moved": true}})",
        R"({"api": {"moved": "yes"}})",
        R"({"login": {"prepend": ["dead"]}})",
        R"({"login": {"real": false}})",
        R"({"discovery": {"real": 0}})",
        R"({"discovery": {"prepend": ["nowhere"]}})",
        R"({"discovery": {"forms": {"cli_api": "tree"}}})",
        R"({"version.3": {}})",
        R"({"reset": "yes"})",
        R"({"reset": true, "login": 5})",
        R"({"versions": []})",
        R"({"subscribe_base": ""})",
    };
    for (const char* raw : bad) {
        auto response = rawControl(raw);
        ASSERT_TRUE(response) << raw;
        EXPECT_EQ(response->status, 400) << raw;
        EXPECT_TRUE(body(response)["message"].is_string()) << raw;
    }
    EXPECT_EQ(login()->status, 500);
    auto state = body(panel()->Get("/__control"));
    // Comparing the whole object catches both a lost login switch and a stray one left by a
    // refused request.
    EXPECT_EQ(state["switches"], Json::parse(R"({"login": {"status": 500}})"));
    EXPECT_EQ(state["ports"]["panel"], port("panel"));
}

} // namespace
} // namespace corvel::demo
