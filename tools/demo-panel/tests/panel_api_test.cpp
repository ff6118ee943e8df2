/*
 * Drives a running demo panel over HTTP and checks its answers for sign-in, token checks, account
 * data, plans, registration, orders and the web page. Tokens link the requests: a test signs in or
 * registers, reads data.auth_data from the answer and sends it back as the Authorization header.
 * Subscription documents work differently, since their token travels in the query string. The
 * registration and order tests change server state, so they create accounts with addresses of
 * their own and leave the demo account's plan alone.
 */
#include "demo_panel_fixture.h"

namespace corvel::demo {
namespace {

class PanelApiTest : public DemoPanelTest
{
protected:
    // Sends a JSON body, with the token as the bare Authorization value. An onPort of 0 means the
    // panel's own port.
    httplib::Result post(const std::string& path, const Json& body, const std::string& token = {},
                         int onPort = 0)
    {
        httplib::Headers headers;
        // An empty token leaves the header out altogether, which is how a test makes a request
        // without signing in.
        if (!token.empty())
            headers.emplace("Authorization", token);
        return client(onPort ? onPort : port("panel"))
            ->Post(path, headers, body.dump(), "application/json");
    }
    // Sends an empty email_code with each registration. A successful answer carries a token in
    // data.auth_data, just as a sign-in does.
    httplib::Result registerAccount(const std::string& email, const std::string& password,
                                    const std::string& invite)
    {
        return post("/api/v1/passport/auth/register", {{"email", email},
                                                       {"password", password},
                                                       {"invite_code", invite},
                                                       {"email_code", ""}});
    }
};

TEST_F(PanelApiTest, SignInResults)
{
    struct Case
    {
        const char* email;
        const char* password;
        int status;
    };
    // A blocked account gets 403 only with its right password. An unknown address and a wrong
    // password share 401, so the status does not tell which of the two was wrong.
    const Case cases[] = {
        {kDemoEmail, kDemoPassword, 200},
        {kDemoEmail, "corvel-demo-2025", 401},
        {"nobody@corvel.local", kDemoPassword, 401},
        {"blocked@corvel.local", "blocked-demo-2026", 403},
        {"blocked@corvel.local", "wrong", 401}, // a wrong password says nothing about the ban
    };
    for (const auto& c : cases) {
        auto response = signIn(c.email, c.password);
        // A failed connection gives an empty result, and dereferencing it below would crash the
        // test program, so the test stops here instead.
        ASSERT_TRUE(response) << c.email;
        EXPECT_EQ(response->status, c.status) << c.email << " / " << c.password;
        const auto answer = body(response);
        // Indexing a const JSON object needs the key to exist, so each branch reads only the key
        // that its outcome should carry.
        if (c.status == 200) {
            EXPECT_TRUE(answer["data"]["auth_data"].is_string());
        } else {
            EXPECT_TRUE(answer["message"].is_string()) << response->body;
        }
    }
}

TEST_F(PanelApiTest, EverySignInGetsItsOwnToken)
{
    const auto first = demoToken();
    const auto second = demoToken();
    EXPECT_GE(first.size(), 32u);
    EXPECT_NE(first, second);
    // Both tokens are tried after the second sign-in, so the first line also shows that a later
    // sign-in does not revoke an earlier token.
    EXPECT_EQ(getWithToken("/api/v1/user/info", first)->status, 200);
    EXPECT_EQ(getWithToken("/api/v1/user/info", second)->status, 200);
}

TEST_F(PanelApiTest, SignInRefusesABodyThatIsNotAJsonObject)
{
    // The last body parses as JSON but is an array, so a handler that checked only for parse
    // errors would fail on that row.
    for (const char* raw : {"", "not json", "[1,2]"}) {
        auto response =
            client(port("inner"))->Post("/api/v1/passport/auth/login", raw, "text/plain");
        EXPECT_EQ(response->status, 422) << raw;
        EXPECT_TRUE(body(response)["message"].is_string());
    }
}

TEST_F(PanelApiTest, AuthenticatedEndpointsCheckTheToken)
{
    const auto token = demoToken();
    // With an empty token the altered tokens below would become just "x" and "Bearer ", and their
    // refusal would prove nothing about a near match.
    ASSERT_FALSE(token.empty());
    const char* paths[] = {"/api/v1/user/info",
                           "/api/v1/user/getSubscribe",
                           "/api/v1/user/notice/fetch",
                           "/api/v1/user/comm/config",
                           "/api/v1/user/plan/fetch",
                           "/api/v1/user/ticket/fetch",
                           "/api/v1/user/stat/getTrafficLog",
                           "/api/v1/user/order/fetch",
                           "/api/v1/user/invite/fetch"};
    for (const char* path : paths) {
        EXPECT_EQ(getWithToken(path, "")->status, 403) << path;
        // One extra character must be enough for a refusal, so comparing only the leading part of
        // the token would fail here.
        EXPECT_EQ(getWithToken(path, token + "x")->status, 403) << path;
        // The panel expects the token by itself, without the usual scheme word in front.
        EXPECT_EQ(getWithToken(path, "Bearer " + token)->status, 403) << path;
        // The unaltered token is also tried on the inner port, which shows that this host serves
        // these paths and accepts the same tokens.
        auto ok = getWithToken(path, token, port("inner"));
        EXPECT_EQ(ok->status, 200) << path;
        EXPECT_TRUE(body(ok).contains("data")) << path;
    }
}

TEST_F(PanelApiTest, UserInfoCarriesTheRecordKeysWithTheRightTypes)
{
    const auto info = body(getWithToken("/api/v1/user/info", demoToken()))["data"];
    EXPECT_EQ(info["email"], kDemoEmail);
    // The check fails for null, for numeric text and for a floating-point value. It holds for
    // plan_id because the demo account has a plan; a newly registered account has null there.
    for (const char* key : {"transfer_enable", "created_at", "expired_at", "commission_balance",
                            "plan_id", "last_login_at"})
        EXPECT_TRUE(info[key].is_number_integer()) << key;
    EXPECT_TRUE(info["uuid"].is_string());
    // Only the key's presence is required, so a null value passes.
    EXPECT_TRUE(info.contains("avatar_url"));
}

TEST_F(PanelApiTest, SubscriptionPointsAtADocumentOnThePanel)
{
    const auto subscription = body(getWithToken("/api/v1/user/getSubscribe", demoToken()))["data"];
    EXPECT_EQ(subscription["plan"]["name"], "标准版");
    EXPECT_EQ(subscription["plan_id"], 2);
    const auto url = subscription["subscribe_url"].get<std::string>();
    // This has to hold before the address is cut off below, because substr removes that many
    // characters without looking at them.
    ASSERT_TRUE(url.starts_with(panelAddress() + "/api/v1/client/subscribe?token="));

    // The client already knows the host, so it needs just the path and query,
    // "/api/v1/client/subscribe?token=...".
    auto document = panel()->Get(url.substr(panelAddress().size()));
    ASSERT_EQ(document->status, 200);
    EXPECT_NE(document->body.find("type: socks5"), std::string::npos);
    EXPECT_NE(document->body.find("port: 1080"), std::string::npos);
    // Double braces mark placeholders in the template, so finding any would mean that one was left
    // unfilled.
    EXPECT_EQ(document->body.find("{{"), std::string::npos);
    EXPECT_TRUE(document->get_header_value("subscription-userinfo").starts_with("upload="));

    // No Authorization header is sent for the document. A wrong query token and a missing one are
    // refused alike.
    EXPECT_EQ(panel()->Get("/api/v1/client/subscribe?token=wrong")->status, 403);
    EXPECT_EQ(panel()->Get("/api/v1/client/subscribe")->status, 403);
}

TEST_F(PanelApiTest, PlansCarryEveryKeyInOrder)
{
    const auto plans = body(getWithToken("/api/v1/user/plan/fetch", demoToken()))["data"];
    ASSERT_GE(plans.size(), 3u);
    for (const auto& plan : plans) {
        // Stopping on a wrong size also protects the next line, since an empty object has no first
        // key to read.
        ASSERT_EQ(plan.size(), 21u);
        EXPECT_EQ(plan.begin().key(), "capacity_limit");
        EXPECT_TRUE(plan["id"].is_number_integer());
        EXPECT_TRUE(plan["name"].is_string());
        // A plan may lack one of the two prices but not both. Plan 4, for example, can be ordered
        // with onetime_price but not with month_price.
        EXPECT_TRUE(plan["month_price"].is_number_integer() ||
                    plan["onetime_price"].is_number_integer());
    }
    // With an id in the query, data is a single plan object instead of an array.
    auto one = getWithToken("/api/v1/user/plan/fetch?id=3", demoToken());
    EXPECT_EQ(body(one)["data"]["name"], "专业版");
    // A number that matches no plan and a value that is not a number both give 422.
    EXPECT_EQ(getWithToken("/api/v1/user/plan/fetch?id=99", demoToken())->status, 422);
    EXPECT_EQ(getWithToken("/api/v1/user/plan/fetch?id=x", demoToken())->status, 422);
}

TEST_F(PanelApiTest, RegistrationResults)
{
    struct Case
    {
        const char* name;
        std::string email, password, invite;
        int status;
    };
    // Each refused row breaks one rule and keeps the other fields valid, so its 422 has one cause.
    // The two bad-invite rows use addresses that appear nowhere else in the table, which rules out
    // a clash with an existing account.
    const Case cases[] = {
        {"plain", "new@corvel.local", "long-enough", "", 200},
        {"with invite", "invited@corvel.local", "long-enough", "CORVEL2026", 200},
        {"taken", kDemoEmail, "long-enough", "", 422},
        {"short password", "short@corvel.local", "short", "", 422},
        {"bad e-mail", "not-an-email", "long-enough", "", 422},
        {"unknown invite", "x1@corvel.local", "long-enough", "NOPE", 422},
        {"used-up invite", "x2@corvel.local", "long-enough", "USEDUP", 422},
    };
    for (const auto& c : cases) {
        auto response = registerAccount(c.email, c.password, c.invite);
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name << ": " << response->body;
        if (c.status != 200) {
            EXPECT_TRUE(body(response)["message"].is_string()) << c.name;
        }
    }
    // The new account signs in and has no plan yet.
    auto response = signIn("new@corvel.local", "long-enough");
    // The sign-in relies on the "plain" row having created this account with the same password.
    ASSERT_EQ(response->status, 200);
    const auto token = body(response)["data"]["auth_data"].get<std::string>();
    EXPECT_TRUE(body(getWithToken("/api/v1/user/info", token))["data"]["plan_id"].is_null());
}

TEST_F(PanelApiTest, BuyingAPlanChangesTheSubscription)
{
    auto registration = registerAccount("buyer@corvel.local", "long-enough", "");
    ASSERT_EQ(registration->status, 200);
    // Registration already returns a usable token, so no separate sign-in is needed before
    // ordering.
    const auto token = body(registration)["data"]["auth_data"].get<std::string>();

    auto order =
        post("/api/v1/user/order/save", {{"plan_id", 4}, {"period", "onetime_price"}}, token);
    ASSERT_EQ(order->status, 200) << order->body;
    // Here data is the trade number itself, a plain string, and checkout uses it to find the
    // order.
    const auto tradeNo = body(order)["data"].get<std::string>();
    EXPECT_EQ(post("/api/v1/user/order/checkout", {{"trade_no", tradeNo}}, token)->status, 200);
    // Repeating the same checkout must be refused, because an order can be paid once.
    EXPECT_EQ(post("/api/v1/user/order/checkout", {{"trade_no", tradeNo}}, token)->status, 422);

    const auto subscription = body(getWithToken("/api/v1/user/getSubscribe", token))["data"];
    EXPECT_EQ(subscription["plan_id"], 4);
    // 200 GiB is 214,748,364,800 bytes. The LL suffix makes the multiplication 64-bit; with a
    // 32-bit int it would overflow.
    EXPECT_EQ(subscription["transfer_enable"], 200LL * 1024 * 1024 * 1024);
    // A plan bought with a one-time price has no end date, which shows as null rather than 0.
    EXPECT_TRUE(subscription["expired_at"].is_null());
    const auto orders = body(getWithToken("/api/v1/user/order/fetch", token))["data"];
    // The count also shows that the refused second checkout did not add an order.
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0]["status"], 3);

    // Another account cannot pay this order; a plan without that period cannot be ordered.
    EXPECT_EQ(post("/api/v1/user/order/checkout", {{"trade_no", tradeNo}}, demoToken())->status,
              422);
    EXPECT_EQ(
        post("/api/v1/user/order/save", {{"plan_id", 4}, {"period", "month_price"}}, token)->status,
        422);
    // The token argument is omitted, so the request is refused for want of a sign-in before the
    // plan matters.
    EXPECT_EQ(post("/api/v1/user/order/save", {{"plan_id", 1}, {"period", "month_price"}})->status,
              403);
}

TEST_F(PanelApiTest, WebPageIsServedAtTheRoot)
{
    auto page = panel()->Get("/");
    ASSERT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // These checks search the page's source text and run no script. The last route below is the
    // regular expression plan\/(\d+) as it is written in the page.
    EXPECT_NE(page->body.find("localStorage.getItem('authorization')"), std::string::npos);
    for (const char* route :
         {"'/order'", "'/ticket'", "'/profile'", "'/invite'", "'/traffic'", "plan\\/(\\d+)"})
        EXPECT_NE(page->body.find(route), std::string::npos) << route;
}

} // namespace
} // namespace corvel::demo
