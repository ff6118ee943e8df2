/*
 * Checks the requests that leave the client: discovery is made to hand out a local recording
 * server as both panel addresses, and each test inspects what arrived there. SetUp must start the
 * recorder before handOutRecorder asks for its address. The form passed to handOutRecorder decides
 * whether a validation request comes first, which the exact request counts depend on.
 */
#include "constant/constant.h"
#include "endpoint_fixture.h"
#include "http_test_server.h"
#include "service/panel/panel_proxy.h"
#include "test_env.h"

#include <nlohmann/json.hpp>

namespace {

using Json = EndpointTest::Json;

const QByteArray kClientKey = QByteArrayLiteral("Qw7rTn2LpX8vKd4MhZs6YbJc1FgNeR");

// What the client puts on the wire, seen by a recording server that the
// discovery hosts hand out as every address.
class PanelRequestsTest : public EndpointTest
{
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        ASSERT_TRUE(recorder.listen());
    }

    // A list makes the client validate the address with a GET, while a single text is used as it
    // is. The tests of sign-in and reading use the text form, so index 0 is already their first
    // real request.
    void handOutRecorder(const char* form)
    {
        const std::string address = recorder.baseUrl().toStdString();
        Json value = std::string_view(form) == "list" ? Json::array({address}) : Json(address);
        setSwitch({{"discovery",
                    {{"body", "json"}, {"json", {{"cli_api", value}, {"inner_api", value}}}}}});
    }

    // Bad JSON gives a discarded value instead of an exception, so a comparison fails normally.
    // Json must keep the order of keys: sorting would put email_code before password and break the
    // registration check.
    Json bodyOf(int index) const
    {
        const QByteArray body = recorder.requests().at(index).body;
        return Json::parse(body.toStdString(), nullptr, false);
    }

    // One answer serves all requests: its auth_data is enough for login to succeed, and
    // registration accepts it too.
    HttpTestServer recorder{[](const HttpTestServer::Request&) {
        HttpTestServer::Reply reply;
        reply.headers = {{"Content-Type", "application/json"}};
        reply.body = R"({"data":{"auth_data":"Bearer abc"}})";
        return std::optional<HttpTestServer::Reply>(reply);
    }};
};

TEST_F(PanelRequestsTest, ValidationIsAPlainGetWithTheClientKeyAsUserAgent)
{
    handOutRecorder("list");
    ASSERT_EQ(runTask(Constant::getApiUrl()), recorder.baseUrl());
    ASSERT_EQ(recorder.requests().size(), 1);
    const HttpTestServer::Request& request = recorder.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/");
    EXPECT_EQ(request.header("User-Agent"), kClientKey);
    EXPECT_TRUE(request.header("X-CLI").isEmpty());
}

TEST_F(PanelRequestsTest, SignInAndRegistrationBodies)
{
    handOutRecorder("text");
    PanelProxy proxy;
    const LoginResult login = runTask(proxy.login(QStringLiteral("a@b.c"), QStringLiteral("pw 1")));
    EXPECT_EQ(login.authData, QStringLiteral("Bearer abc"));
    EXPECT_EQ(runTask(proxy.register_(QStringLiteral("a@b.c"), QStringLiteral("pw 1"), QString())),
              std::nullopt);

    ASSERT_EQ(recorder.requests().size(), 2);
    const HttpTestServer::Request& signIn = recorder.requests().at(0);
    EXPECT_EQ(signIn.method, "POST");
    EXPECT_EQ(signIn.target, "/api/v1/passport/auth/login");
    EXPECT_EQ(signIn.header("User-Agent"), kClientKey);
    EXPECT_TRUE(signIn.header("Content-Type").startsWith("application/json"));
    EXPECT_EQ(bodyOf(0).dump(), R"({"email":"a@b.c","password":"pw 1"})");

    EXPECT_EQ(recorder.requests().at(1).target, "/api/v1/passport/auth/register");
    // Key order and the two empty texts are part of what the panel expects.
    EXPECT_EQ(bodyOf(1).dump(),
              R"({"email":"a@b.c","password":"pw 1","invite_code":"","email_code":""})");
}

TEST_F(PanelRequestsTest, ReadingRequestsCarryTheTokenAsItWasGiven)
{
    handOutRecorder("text");
    PanelProxy proxy;
    const QString token = QStringLiteral("Bearer abc");
    // The results are ignored, since only the requests matter here. Each runTask ends before the
    // next call, so the recorded order matches paths.
    runTask(proxy.getUserInfo(token));
    runTask(proxy.getSubscribe(token));
    runTask(proxy.getPlans(token));
    ASSERT_EQ(recorder.requests().size(), 3);
    const char* paths[] = {"/api/v1/user/info", "/api/v1/user/getSubscribe",
                           "/api/v1/user/plan/fetch"};
    for (int i = 0; i < 3; ++i) {
        const HttpTestServer::Request& request = recorder.requests().at(i);
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, paths[i]);
        // The token already carries its scheme, so adding one would send "Bearer Bearer abc".
        EXPECT_EQ(request.header("Authorization"), "Bearer abc");
        EXPECT_EQ(request.header("User-Agent"), kClientKey);
    }
    EXPECT_FALSE(logs.anyContains(QStringLiteral("Bearer abc")));
}

} // namespace
