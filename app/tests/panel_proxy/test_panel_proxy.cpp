/*
 * Drives PanelProxy against a demo panel and checks its results together with the log lines it
 * leaves behind. A test uses setSwitch to change how the panel or address discovery behaves, then
 * waits for an operation with runTask. Two kinds of failure are told apart: a missing address
 * raises PanelAddressError, while a request that fails comes back as a message or an empty
 * optional. Tables of cases call SetUp again for each row, because switches, cached addresses and
 * log lines would otherwise spill into the next one.
 */
#include "endpoint_fixture.h"
#include "service/panel/panel_proxy.h"
#include "test_env.h"

#include <optional>

namespace {

using Json = EndpointTest::Json;

const QString kLoginFailed = QStringLiteral("登录失败，请稍后重试");
// A server error or a page that is not the panel's JSON.
const QString kTrouble = PanelProxy::serverTroubleText();

class PanelProxyTest : public EndpointTest
{
protected:
    // Returns the token that the reading operations need. A failed login is recorded with EXPECT,
    // since ASSERT cannot be used in a function that returns a value; if it gave no token, the
    // caller goes on with an empty string.
    QString signIn()
    {
        const LoginResult result = runTask(proxy.login(kDemoEmail, kDemoPassword));
        EXPECT_TRUE(result.isSuccess);
        return result.authData.value_or(QString());
    }

    // Points the API (or internal API) address at a host that fails.
    static void discoverAddress(const char* key, const char* candidate)
    {
        // The "text" form hands the address out as a single string, which is taken without
        // validation. The candidate's fault therefore shows up in the request itself and not while
        // discovery is still choosing an address.
        setSwitch({{"discovery", {{"prepend", {candidate}}, {"forms", {{key, "text"}}}}}});
    }

    PanelProxy proxy;
};

TEST_F(PanelProxyTest, EndpointTableAndInternalEndpoints)
{
    EXPECT_EQ(proxy.endpoints().size(), 10);
    EXPECT_EQ(proxy.endpoints().value(QStringLiteral("get_sub")),
              QStringLiteral("/api/v1/user/getSubscribe"));
    EXPECT_EQ(proxy.endpoints().value(QStringLiteral("get_traffic_log")),
              QStringLiteral("/api/v1/user/stat/getTrafficLog"));
    EXPECT_EQ(proxy.internalEndpoints(),
              (QSet<QString>{QStringLiteral("login"), QStringLiteral("get_sub")}));
}

TEST_F(PanelProxyTest, FullUrlUsesTheInternalAddressForLoginAndSubscription)
{
    EXPECT_EQ(runTask(proxy.getFullUrl(QStringLiteral("login"))),
              innerAddress() + QStringLiteral("/api/v1/passport/auth/login"));
    EXPECT_EQ(runTask(proxy.getFullUrl(QStringLiteral("get_plans"))),
              apiAddress() + QStringLiteral("/api/v1/user/plan/fetch"));
    EXPECT_TRUE(
        logs.has(QtInfoMsg, QStringLiteral("Using inner_api for endpoint: login, baseUrl: ") +
                                innerAddress()));
    EXPECT_TRUE(
        logs.has(QtInfoMsg, QStringLiteral("Using normal api for endpoint: get_plans, baseUrl: ") +
                                apiAddress()));
}

TEST_F(PanelProxyTest, SignsInWithoutLoggingSecrets)
{
    const QString token = signIn();
    EXPECT_FALSE(token.isEmpty());
    EXPECT_TRUE(logs.has(QtInfoMsg, QStringLiteral("login response: 200, url: ") + innerAddress() +
                                        QStringLiteral("/api/v1/passport/auth/login")));
    // The login answer carries the token and the request carries the password, so both must be
    // kept out of whatever the client logs along the way.
    EXPECT_FALSE(logs.anyContains(token));
    EXPECT_FALSE(logs.anyContains(kDemoPassword));
}

// Every failed sign-in: the panel's message first, then the built-in text.
TEST_F(PanelProxyTest, LoginFailuresByStatusAndMessage)
{
    // A row with a null switch gets the panel's own verdict on the email and password; the other
    // rows send valid credentials and force the answer.
    struct Case
    {
        const char* name;
        QString email, password;
        Json loginSwitch; // null: none
        QString message;
        LoginErrorType type;
    };
    // The status picks the error type: 401 gives invalidCredentials, 403 accountDisabled, 5xx
    // serverError, and 422, 404 or 201 unknown. A message from the panel wins over the built-in
    // text except for 5xx: the 422 row shows its own message, while the 503 row shows kTrouble
    // although it has one. A 200 whose body is not JSON counts as a server error too.
    const Case cases[] = {
        {"wrong password", kDemoEmail, "wrong-password", nullptr, "邮箱或密码错误",
         LoginErrorType::invalidCredentials},
        {"401 without message",
         kDemoEmail,
         kDemoPassword,
         {{"status", 401}, {"message", nullptr}},
         "用户名或密码错误，请检查后重试",
         LoginErrorType::invalidCredentials},
        {"banned account", "blocked@corvel.local", "blocked-demo-2026", nullptr,
         "该账户已被停止使用", LoginErrorType::accountDisabled},
        {"403 without message",
         kDemoEmail,
         kDemoPassword,
         {{"status", 403}, {"message", nullptr}},
         "账户已被禁用，请联系客服",
         LoginErrorType::accountDisabled},
        {"502 without message",
         kDemoEmail,
         kDemoPassword,
         {{"status", 502}, {"message", nullptr}},
         kTrouble,
         LoginErrorType::serverError},
        {"500 with empty body",
         kDemoEmail,
         kDemoPassword,
         {{"status", 500}, {"body", "empty"}},
         kTrouble,
         LoginErrorType::serverError},
        // A server in trouble may put its internals in the message.
        {"503 with message",
         kDemoEmail,
         kDemoPassword,
         {{"status", 503}, {"message", "服务器内部错误: SQLSTATE[HY000]"}},
         kTrouble,
         LoginErrorType::serverError},
        {"422 with message",
         kDemoEmail,
         kDemoPassword,
         {{"status", 422}, {"message", "参数不对"}},
         "参数不对",
         LoginErrorType::unknown},
        {"404 without message",
         kDemoEmail,
         kDemoPassword,
         {{"status", 404}, {"body", "json"}, {"json", {{"data", nullptr}}}},
         kLoginFailed,
         LoginErrorType::unknown},
        {"201 instead of 200",
         kDemoEmail,
         kDemoPassword,
         {{"status", 201}},
         kLoginFailed,
         LoginErrorType::unknown},
        {"200 without auth_data",
         kDemoEmail,
         kDemoPassword,
         {{"body", "json"}, {"json", {{"data", {{"is_admin", 0}}}}}},
         kLoginFailed,
         LoginErrorType::unknown},
        {"200 that is not JSON",
         kDemoEmail,
         kDemoPassword,
         {{"body", "non_json"}},
         kTrouble,
         LoginErrorType::serverError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row left. The banned account row sets no switch, so without
        // this it would still get the forced 401 of the row before it.
        SetUp();
        if (!c.loginSwitch.is_null())
            setSwitch({{"login", c.loginSwitch}});

        const LoginResult result = runTask(proxy.login(c.email, c.password));

        EXPECT_FALSE(result.isSuccess);
        EXPECT_EQ(result.authData, std::nullopt);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.errorType, c.type) << logs.dump().toStdString();
        // Only a 200 whose body yields no token writes this line. The comparison goes through
        // string_view because c.name is a char pointer, and comparing two pointers would not
        // compare the text.
        const bool unreadable = c.name == std::string_view("200 without auth_data") ||
                                c.name == std::string_view("200 that is not JSON");
        EXPECT_EQ(logs.count(QtCriticalMsg, QStringLiteral("login unknown error: ")),
                  unreadable ? 1 : 0);
        // A forced status of 300 or more is logged as a login error; a switch without a status
        // counts as 200. For the 201 row unreadable, raised and refused are all false: it fails
        // with kLoginFailed but writes neither critical line.
        const bool raised = c.loginSwitch.is_object() && c.loginSwitch.value("status", 200) >= 300;
        const bool refused = c.loginSwitch.is_null();
        EXPECT_EQ(logs.count(QtCriticalMsg, QStringLiteral("login error: ")),
                  raised || refused ? 1 : 0);
        EXPECT_FALSE(logs.anyContains(c.password));
    }
}

// An error answer that is not the panel's JSON (a proxy's or web server's
// page) says the server is in trouble instead of raising.
TEST_F(PanelProxyTest, LoginErrorBodyThatCannotBeReadIsServerTrouble)
{
    struct Case
    {
        const char* name;
        Json loginSwitch;
    };
    // An unreadable body outweighs the status: a 401 normally means invalidCredentials, but here
    // the type is serverError. A message that is the number 7 counts as unreadable, unlike a
    // missing message, which falls back to the built-in text for 401.
    const Case cases[] = {
        {"HTML error page", {{"status", 502}, {"body", "non_json"}}},
        {"HTML refusal", {{"status", 401}, {"body", "non_json"}}},
        {"message is a number", {{"status", 401}, {"body", "json"}, {"json", {{"message", 7}}}}},
        {"JSON text", {{"status", 401}, {"body", "json"}, {"json", "denied"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        setSwitch({{"login", c.loginSwitch}});
        const LoginResult result = runTask(proxy.login(kDemoEmail, kDemoPassword));
        EXPECT_FALSE(result.isSuccess);
        EXPECT_EQ(result.message, kTrouble);
        EXPECT_EQ(result.errorType, LoginErrorType::serverError);
    }
}

TEST_F(PanelProxyTest, LoginConnectionFailures)
{
    struct Case
    {
        const char* name;
        const char* candidate;
        QString message;
        LoginErrorType type;
    };
    const Case cases[] = {
        {"refused", "dead", "网络连接失败，请检查网络设置", LoginErrorType::networkError},
        {"untrusted certificate", "untrusted_tls", "网络连接失败，请检查网络设置",
         LoginErrorType::networkError},
        // The real 8 s connect limit.
        {"never connects", "blackhole", "请求超时，请检查网络连接", LoginErrorType::timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        discoverAddress("inner_api", c.candidate);
        const LoginResult result = runTask(proxy.login(kDemoEmail, kDemoPassword));
        EXPECT_FALSE(result.isSuccess);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.errorType, c.type);
        EXPECT_EQ(logs.count(QtCriticalMsg, QStringLiteral("login error: ")), 1);
    }
}

// The real 15 s receive limit against an answer that takes longer.
TEST_F(PanelProxyTest, LoginAnswerTooLateIsATimeout)
{
    // The answer comes after 20 s, 5 s past the limit. The result matches that of the connect
    // timeout, so a caller cannot tell the two apart.
    setSwitch({{"login", {{"delay_ms", 20000}}}});
    const LoginResult result = runTask(proxy.login(kDemoEmail, kDemoPassword));
    EXPECT_EQ(result.message, QStringLiteral("请求超时，请检查网络连接"));
    EXPECT_EQ(result.errorType, LoginErrorType::timeout);
}

TEST_F(PanelProxyTest, WithoutInternalAddressLoginAndSubscriptionRaise)
{
    // Login itself needs the internal address, so the token is fetched before that address is
    // taken away. SetUp then drops the cached address but the token stays valid, as the two reads
    // at the end rely on.
    const QString token = signIn();
    SetUp();
    setSwitch({{"discovery", {{"omit", {"inner_api"}}}}});

    struct Case
    {
        const char* name;
        std::function<void()> call;
        const char* endpoint;
    };
    const Case cases[] = {
        {"login", [&] { runTask(proxy.login(kDemoEmail, kDemoPassword)); }, "login"},
        {"getSubscribe", [&] { runTask(proxy.getSubscribe(token)); }, "get_sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A try block instead of EXPECT_THROW, because the text must name the endpoint that had no
        // address. Without ADD_FAILURE a call that returned normally would pass unnoticed.
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const PanelAddressError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Unable to get API URL for endpoint: ") + c.endpoint);
        }
    }
    EXPECT_TRUE(runTask(proxy.getUserInfo(token)).has_value());
    EXPECT_TRUE(runTask(proxy.getPlans(token)).has_value());
}

TEST_F(PanelProxyTest, WithoutAnyAddressEveryOperationRaises)
{
    // No address is cached at this point, so with discovery down each call fails before it has
    // anywhere to send the token.
    setSwitch({{"discovery", {{"down", true}}}});
    EXPECT_THROW(runTask(proxy.getUserInfo(QStringLiteral("t"))), PanelAddressError);
    EXPECT_THROW(runTask(proxy.getPlans(QStringLiteral("t"))), PanelAddressError);
    EXPECT_THROW(runTask(proxy.register_(QStringLiteral("a@b.c"), kDemoPassword, {})),
                 PanelAddressError);
}

// register_ answers nullopt for success and the text to show for failure, the reverse of the
// reading operations, where an empty optional means failure.
TEST_F(PanelProxyTest, RegistrationResults)
{
    const QString failed = QStringLiteral("注册失败");
    struct Case
    {
        const char* name;
        QString email, inviteCode;
        Json registerSwitch;
        std::optional<QString> result;
        bool accepted; // answered 2xx, so the response line is written
    };
    // New accounts use a different address in each row, so none depends on what an earlier row
    // registered. The messages follow login's pattern: a 5xx gives kTrouble even with a message of
    // its own, and a 422 without one falls back to the general text. The 201 row is a failure
    // although its answer is 2xx.
    const Case cases[] = {
        {"new account", "new1@corvel.local", "", nullptr, std::nullopt, true},
        {"new account with invite code", "new2@corvel.local", "CORVEL2026", nullptr, std::nullopt,
         true},
        {"taken address", kDemoEmail, "", nullptr, QStringLiteral("邮箱已在系统中存在"), false},
        {"used-up invite code", "new3@corvel.local", "USEDUP", nullptr,
         QStringLiteral("邀请码无效"), false},
        {"500 without message",
         "new4@corvel.local",
         "",
         {{"status", 500}, {"body", "json"}, {"json", Json::object()}},
         kTrouble,
         false},
        {"500 with a message",
         "new5@corvel.local",
         "",
         {{"status", 500}, {"message", "服务器内部错误: disk full"}},
         kTrouble,
         false},
        {"422 without message",
         "new7@corvel.local",
         "",
         {{"status", 422}, {"message", nullptr}},
         failed,
         false},
        {"201", "new6@corvel.local", "", {{"status", 201}}, failed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (!c.registerSwitch.is_null())
            setSwitch({{"register", c.registerSwitch}});
        EXPECT_EQ(runTask(proxy.register_(c.email, kDemoPassword, c.inviteCode)), c.result)
            << logs.dump().toStdString();
        // Each registration writes one of the two lines, not both. For 201 that is the response
        // line, so the log shows an answer while the caller gets a failure text.
        EXPECT_EQ(logs.count(QtInfoMsg, QStringLiteral("register response: ")), c.accepted ? 1 : 0);
        EXPECT_EQ(logs.count(QtCriticalMsg, QStringLiteral("register error: ")),
                  c.accepted ? 0 : 1);
        EXPECT_FALSE(logs.anyContains(kDemoPassword));
    }
}

TEST_F(PanelProxyTest, RegistrationLogsNoTokenOrPassword)
{
    ASSERT_EQ(runTask(proxy.register_(QStringLiteral("quiet@corvel.local"), kDemoPassword, {})),
              std::nullopt);
    // The answer carries the new account's token: the log shows it hidden.
    EXPECT_TRUE(logs.anyContains(QStringLiteral("\"auth_data\":\"***\"")))
        << logs.dump().toStdString();
    EXPECT_FALSE(logs.anyContains(kDemoPassword));
}

TEST_F(PanelProxyTest, RegistrationWithoutAnswerOrWithUnreadableBody)
{
    // Without an answer there is nothing to judge, so the result is the general failure text;
    // kTrouble is for answers that arrive but cannot be read.
    discoverAddress("cli_api", "dead");
    EXPECT_EQ(runTask(proxy.register_(QStringLiteral("x@corvel.local"), kDemoPassword, {})),
              QStringLiteral("注册失败"));
    EXPECT_EQ(logs.count(QtInfoMsg, QStringLiteral("request options: POST ")), 1)
        << logs.dump().toStdString();

    // Pages that are not the panel's JSON, whatever their status.
    for (const Json& answer :
         {Json{{"status", 502}, {"body", "non_json"}}, Json{{"status", 422}, {"body", "non_json"}},
          Json{{"status", 422}, {"body", "json"}, {"json", {{"message", 7}}}}}) {
        SCOPED_TRACE(answer.dump());
        SetUp();
        setSwitch({{"register", answer}});
        EXPECT_EQ(runTask(proxy.register_(QStringLiteral("y@corvel.local"), kDemoPassword, {})),
                  kTrouble);
        EXPECT_EQ(logs.count(QtInfoMsg, QStringLiteral("response.data: ")), 1);
    }
}

TEST_F(PanelProxyTest, UserInfoAndSubscription)
{
    const QString token = signIn();
    // Drops the lines of the sign-in, so that the counts and the search for secrets cover just the
    // two reads.
    logs.clear();

    const std::optional<UserInfo> info = runTask(proxy.getUserInfo(token));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->email, kDemoEmail);
    ASSERT_TRUE(info->uuid);
    EXPECT_EQ(logs.count(QtInfoMsg, QStringLiteral("getInfo response: {")), 1);

    const std::optional<Subscribe> subscribe = runTask(proxy.getSubscribe(token));
    ASSERT_TRUE(subscribe);
    ASSERT_TRUE(subscribe->subscribeUrl);
    EXPECT_TRUE(subscribe->subscribeUrl->startsWith(panelAddress()))
        << subscribe->subscribeUrl->toStdString();
    EXPECT_TRUE(logs.has(QtInfoMsg, QStringLiteral("getSubscribe response: 200, url: ") +
                                        innerAddress() +
                                        QStringLiteral("/api/v1/user/getSubscribe")));

    // No secret of the account reaches the log.
    for (const QString& secret :
         {token, *info->uuid, *subscribe->subscribeUrl, subscribe->token.value_or(token)})
        EXPECT_FALSE(logs.anyContains(secret)) << secret.toStdString();
}

// With an address at hand, a failed read gives an empty optional and an error line, not an
// exception, whether the token, the status or the body is at fault.
TEST_F(PanelProxyTest, ReadingOperationsAnswerEmptyOnFailure)
{
    const QString token = signIn();
    struct Case
    {
        const char* name;
        Json switches;
        QString token;
    };
    // Values are not converted: an email of 5, or a transfer_enable or month_price in quotes,
    // makes the whole answer fail. One bad entry in the plan list also loses the whole list. The
    // last row changes get_plans alone, so the other two reads are skipped there.
    const Case cases[] = {
        {"unknown token", nullptr, QStringLiteral("not-a-token")},
        {"error status",
         {{"user_info", {{"status", 500}}},
          {"get_sub", {{"status", 500}}},
          {"get_plans", {{"status", 500}}}},
         token},
        {"not JSON",
         {{"user_info", {{"body", "non_json"}}},
          {"get_sub", {{"body", "non_json"}}},
          {"get_plans", {{"body", "non_json"}}}},
         token},
        {"wrong types",
         {{"user_info", {{"body", "json"}, {"json", {{"data", {{"email", 5}}}}}}},
          {"get_sub",
           {{"body", "json"}, {"json", {{"data", {{"transfer_enable", "1073741824"}}}}}}},
          {"get_plans",
           {{"body", "json"}, {"json", {{"data", Json::array({{{"month_price", "1000"}}})}}}}}},
         token},
        {"data is not an object or list",
         {{"user_info", {{"body", "json"}, {"json", {{"data", Json::array()}}}}},
          {"get_sub", {{"body", "json"}, {"json", {{"data", nullptr}}}}},
          {"get_plans", {{"body", "json"}, {"json", {{"data", Json::object()}}}}}},
         token},
        {"a plan that is not an object",
         {{"get_plans", {{"body", "json"}, {"json", {{"data", Json::array({1})}}}}}},
         token},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (!c.switches.is_null())
            setSwitch(c.switches);
        // The row for the unknown token has null switches, where contains would give false, so
        // is_object is tested first to make all the reads run.
        if (!c.switches.is_object() || c.switches.contains("user_info")) {
            EXPECT_EQ(runTask(proxy.getUserInfo(c.token)).has_value(), false);
            EXPECT_EQ(logs.count(QtCriticalMsg, QStringLiteral("getInfo error: ")), 1);
            EXPECT_EQ(
                logs.count(QtCriticalMsg, QStringLiteral("getInfo error, url: ") + apiAddress()),
                1);
        }
        if (!c.switches.is_object() || c.switches.contains("get_sub")) {
            EXPECT_EQ(runTask(proxy.getSubscribe(c.token)).has_value(), false);
            EXPECT_EQ(logs.count(QtCriticalMsg, QStringLiteral("getSubscribe error: ")), 1);
        }
        EXPECT_EQ(runTask(proxy.getPlans(c.token)), std::nullopt);
        EXPECT_EQ(logs.count(QtCriticalMsg, QStringLiteral("getPlans error: ")), 1);
        EXPECT_FALSE(logs.anyContains(token));
    }
}

TEST_F(PanelProxyTest, PlansInTheOrderReceived)
{
    const QString token = signIn();
    const std::optional<QList<Plan>> plans = runTask(proxy.getPlans(token));
    ASSERT_TRUE(plans);
    ASSERT_GE(plans->size(), 2);
    EXPECT_EQ(plans->at(0).name, QStringLiteral("基础版"));

    // The ids come as 7, 3, so sorting by id would give 3, 7 and fail the checks. The answer also
    // shows that a plan with nothing but an id is accepted.
    setSwitch(
        {{"get_plans",
          {{"body", "json"}, {"json", {{"data", Json::array({{{"id", 7}}, {{"id", 3}}})}}}}}});
    const std::optional<QList<Plan>> two = runTask(proxy.getPlans(token));
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2);
    EXPECT_EQ(two->at(0).id, 7);
    EXPECT_EQ(two->at(1).id, 3);

    // An empty list is a valid answer: the optional holds a value and the list in it is empty.
    // ASSERT_TRUE tests the first, so this stays distinct from the nullopt of a failure.
    setSwitch({{"get_plans", {{"body", "json"}, {"json", {{"data", Json::array()}}}}}});
    const std::optional<QList<Plan>> none = runTask(proxy.getPlans(token));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
}

// A single-text API address is trusted without validation; requests to it
// then fail as requests do.
TEST_F(PanelProxyTest, DeadApiAddressMakesReadingOperationsEmpty)
{
    const QString token = signIn();
    SetUp();
    discoverAddress("cli_api", "dead");
    // An address that does not answer gives empty results, unlike having no address, which raises.
    EXPECT_EQ(runTask(proxy.getUserInfo(token)).has_value(), false);
    EXPECT_EQ(runTask(proxy.getPlans(token)), std::nullopt);
}

} // namespace
