#include "constant/constant.h"
#include "endpoint_fixture.h"
#include "service/panel/panel_proxy.h"
#include "test_env.h"

#include <chrono>
#include <optional>

namespace {

using namespace std::chrono_literals;

const QString kAsking = QStringLiteral("api url unreachable, asking discovery again: ");
const QString kInnerAsking = QStringLiteral("inner api url unreachable, asking discovery again: ");

// A cached panel address that stops answering: discovery is asked again and
// the request goes once more to what it hands out.
class RediscoveryTest : public EndpointTest
{
protected:
    // Signs in and reads the user info, so both addresses are cached.
    QString signInAndCache()
    {
        const LoginResult result = runTask(proxy.login(kDemoEmail, kDemoPassword));
        EXPECT_TRUE(result.isSuccess);
        const QString token = result.authData.value_or(QString());
        EXPECT_TRUE(runTask(proxy.getUserInfo(token)).has_value());
        EXPECT_EQ(runTask(Constant::getApiUrl()), apiAddress());
        EXPECT_EQ(runTask(Constant::getInnerApiUrl()), innerAddress());
        logs.clear();
        return token;
    }
    static QString movedApi() { return address(demo().apiMovedPort()); }
    static QString movedInner() { return address(demo().innerMovedPort()); }

    PanelProxy proxy;
};

// The provider moved both API hosts after sign-in: every kind of request
// still works, through the new addresses, and the switch is logged.
TEST_F(RediscoveryTest, RequestsFollowTheProviderToItsNewAddresses)
{
    const QString token = signInAndCache();
    setSwitch({{"api", {{"moved", true}}}, {"inner", {{"moved", true}}}});

    EXPECT_TRUE(runTask(proxy.getUserInfo(token)).has_value()) << logs.dump().toStdString();
    EXPECT_TRUE(runTask(proxy.getPlans(token)).has_value());
    EXPECT_TRUE(runTask(proxy.getSubscribe(token)).has_value());
    EXPECT_TRUE(runTask(proxy.login(kDemoEmail, kDemoPassword)).isSuccess);

    EXPECT_EQ(runTask(Constant::getApiUrl()), movedApi());
    EXPECT_EQ(runTask(Constant::getInnerApiUrl()), movedInner());
    EXPECT_TRUE(logs.has(QtWarningMsg, QStringLiteral("api url switched: ") + apiAddress() +
                                           QStringLiteral(" -> ") + movedApi()))
        << logs.dump().toStdString();
    EXPECT_TRUE(logs.has(QtWarningMsg, QStringLiteral("inner api url switched: ") + innerAddress() +
                                           QStringLiteral(" -> ") + movedInner()));
    // One lookup per kind: the second request of a kind used the new address.
    EXPECT_EQ(logs.count(QtWarningMsg, kAsking), 1);
    EXPECT_EQ(logs.count(QtWarningMsg, kInnerAsking), 1);
    EXPECT_FALSE(logs.anyContains(token));
}

// Requests that fail together wait for one lookup and all retry.
TEST_F(RediscoveryTest, RequestsFailingTogetherShareOneLookup)
{
    const QString token = signInAndCache();
    setSwitch({{"api", {{"moved", true}}}});

    auto info = proxy.getUserInfo(token);
    auto plans = proxy.getPlans(token);
    auto again = proxy.getUserInfo(token);
    EXPECT_TRUE(runTask(std::move(info)).has_value());
    EXPECT_TRUE(runTask(std::move(plans)).has_value());
    EXPECT_TRUE(runTask(std::move(again)).has_value());
    EXPECT_EQ(logs.count(QtWarningMsg, kAsking), 1) << logs.dump().toStdString();
}

// A host that is down with nowhere else to go: the request fails as before,
// and discovery is not asked again within the minute.
TEST_F(RediscoveryTest, AtMostOneLookupAMinute)
{
    const QString token = signInAndCache();
    setSwitch({{"api", {{"down", true}}}});

    EXPECT_FALSE(runTask(proxy.getUserInfo(token)).has_value());
    EXPECT_TRUE(logs.has(QtWarningMsg,
                         QStringLiteral("api url kept, discovery found no other: ") + apiAddress()))
        << logs.dump().toStdString();
    EXPECT_FALSE(runTask(proxy.getUserInfo(token)).has_value());
    EXPECT_FALSE(runTask(proxy.getPlans(token)).has_value());
    EXPECT_EQ(logs.count(QtWarningMsg, kAsking), 1);
    EXPECT_EQ(logs.count(QtInfoMsg, QStringLiteral("api url unreachable, looked up again less")),
              2);

    // Once the minute is over the next failure asks again, and the host has
    // moved meanwhile.
    Constant::setRediscoveryIntervalForTests(0ms);
    setSwitch({{"api", {{"moved", true}}}});
    EXPECT_TRUE(runTask(proxy.getUserInfo(token)).has_value());
    EXPECT_EQ(logs.count(QtWarningMsg, kAsking), 2);
    EXPECT_EQ(runTask(Constant::getApiUrl()), movedApi());
}

// Failures that are answers from the panel are not the address's fault.
TEST_F(RediscoveryTest, ErrorAnswersAskNoLookup)
{
    const QString token = signInAndCache();
    setSwitch({{"user_info", {{"status", 500}}}, {"login", {{"status", 502}}}});
    EXPECT_FALSE(runTask(proxy.getUserInfo(token)).has_value());
    EXPECT_FALSE(runTask(proxy.login(kDemoEmail, kDemoPassword)).isSuccess);
    EXPECT_EQ(logs.count(QtWarningMsg, kAsking), 0) << logs.dump().toStdString();
    EXPECT_EQ(logs.count(QtWarningMsg, kInnerAsking), 0);
}

// A registration whose answer timed out may have created the account: it is
// not sent a second time. (The real 15 s receive limit.)
TEST_F(RediscoveryTest, RegistrationIsNotRepeatedAfterItsAnswerTimedOut)
{
    signInAndCache();
    setSwitch({{"register", {{"delay_ms", 20000}}}});
    const int sentBefore = demo().requestCount("register");
    EXPECT_EQ(runTask(proxy.register_(QStringLiteral("slow@corvel.local"), kDemoPassword, {})),
              QStringLiteral("注册失败"));
    EXPECT_EQ(logs.count(QtWarningMsg, kAsking), 0) << logs.dump().toStdString();
    // A second try would have reached the provider before the answer came back.
    EXPECT_EQ(demo().requestCount("register"), sentBefore + 1);
}

// A registration that could not connect at all is safe to send again.
TEST_F(RediscoveryTest, RegistrationFollowsAMovedHost)
{
    signInAndCache();
    setSwitch({{"api", {{"moved", true}}}});
    EXPECT_EQ(runTask(proxy.register_(QStringLiteral("moved@corvel.local"), kDemoPassword, {})),
              std::nullopt)
        << logs.dump().toStdString();
    EXPECT_TRUE(logs.has(QtInfoMsg, QStringLiteral("retrying endpoint register at ") + movedApi() +
                                        QStringLiteral("/api/v1/passport/auth/register")));
}

} // namespace
