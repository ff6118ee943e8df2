// Who may reach the core: only the client, through its control port with the
// per-start secret, and the proxy only from this machine unless the user
// says otherwise; refused or unanswered control requests never hang it.
#include "clash_fixture.h"
#include "generated_bindings/native_library.h"
#include "http_test_server.h"
#include "local_servers.h"
#include "net/http_client.h"
#include "service/core_controller.h"
#include "service/core_report.h"
#include "service/profile_document.h"
#include "ui/toast_service.h"
#include "unaccepted_listener.h"

#include <QFile>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;
using ClashAccessTest = ClashFixture;

// A subscription that asks for everything the client must not grant it.
QByteArray openProfile(quint16 socksPort)
{
    return "mixed-port: 7890\n"
           "allow-lan: true\n"
           "bind-address: '*'\n"
           "external-controller: 0.0.0.0:9090\n"
           "secret: ''\n"
           "proxies:\n"
           "  - {name: node-1, type: socks5, server: 127.0.0.1, port: " +
           QByteArray::number(socksPort) +
           "}\n"
           "proxy-groups:\n  - {name: Proxy, type: select, proxies: [node-1]}\n"
           "rules:\n  - MATCH,Proxy\n";
}

} // namespace

// Each case scripts one reply from a local HTTP server and compares the whole Outcome: applied,
// status and reason. Only a 204 counts as applied, so even a 200 is reported as a failure. A
// second part repeats the call against a listener that takes no connection.
TEST(CoreControllerTest, EveryRequestCarriesTheSecretAndEndsInTime)
{
    struct Case
    {
        const char* name;
        std::optional<HttpTestServer::Reply> reply; // nullopt: never answers
        bool applied;
        // Zero means that no HTTP answer arrived, so a silent core can be told apart from one that
        // refused.
        int status;
        QString reason;
    };
    // The reason depends on what the body offers: the 400 carries a "message", which is passed on
    // word for word, while the 200 has an empty object and gets a text built from its status.
    // Success leaves the reason empty.
    const Case cases[] = {
        {"accepted", HttpTestServer::Reply{204, {}, {}}, true, 204, QString()},
        {"answered 200", HttpTestServer::Reply{200, {}, "{}"}, false, 200,
         QStringLiteral("the core answered 200")},
        {"refused with a reason",
         HttpTestServer::Reply{400, {}, R"({"message":"listen tcp 127.0.0.1:1: address in use"})"},
         false, 400, QStringLiteral("listen tcp 127.0.0.1:1: address in use")},
        {"silent", std::nullopt, false, 0, QStringLiteral("the core did not answer within 10 s")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case starts with an empty request list, so the count below covers
        // this case alone.
        HttpTestServer core([&](const HttpTestServer::Request&) { return c.reply; });
        ASSERT_TRUE(core.listen());
        CoreController controller(core.port());
        const CoreController::Outcome outcome =
            runTask(controller.putConfigs(QStringLiteral("/x/tovra.yaml")));
        EXPECT_EQ(outcome.applied, c.applied);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.reason, c.reason);
        // Exactly one request must arrive, so neither a refusal nor silence leads to a second try.
        // The assertion also guards front(), which must not be called on an empty list.
        ASSERT_EQ(core.requests().size(), 1);
        // The secret is read through a static call, so the expected header needs nothing from the
        // controller under test.
        EXPECT_EQ(core.requests().front().header("Authorization"),
                  "Bearer " + CoreController::secret().toLatin1());
        EXPECT_EQ(core.requests().front().target, "/configs?force=false");
    }

    // In the silent case the request reaches the server and only the answer is lacking. Here no
    // request gets that far, which must still end in an Outcome rather than a wait without end.
    UnacceptedListener full(UnacceptedListener::Mode::BacklogFull);
    ASSERT_TRUE(full.isListening());
    CoreController unreachable(full.port());
    const CoreController::Outcome outcome =
        runTask(unreachable.putConfigs(QStringLiteral("/x/tovra.yaml")));
    EXPECT_FALSE(outcome.applied);
    EXPECT_EQ(outcome.status, 0);
    // The exact text is left open here, but a failure must not come without a reason.
    EXPECT_FALSE(outcome.reason.isEmpty());
}

// Runs each profile through load(), secure() and text(), then looks for pieces in the written
// YAML. It needs no core, so it covers only what is written and not how a core acts on it.
TEST(ProfileDocumentTest, AccessSettingsOverrideWhatTheProfileSays)
{
    struct Case
    {
        const char* name;
        QString profile;
        CoreAccess access;
        // These are plain substrings, so line ends and quotes count. "secret: 1\n" matches that
        // complete value only, whereas "allow-lan: false" without a line end matches wherever the
        // text occurs.
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    // Port 1 in the first case is never contacted, since the profile is only rewritten. That case
    // expects external-controller to be gone altogether, while the other access keys get new
    // values. The second shows that missing keys are added. In the last, 0123 without quotes could
    // be read back as a number and lose its leading zero, so the quotes must be written.
    const Case cases[] = {
        {"opened by the subscription",
         QString::fromUtf8(openProfile(1)),
         CoreAccess{QStringLiteral("s3cr3t"), false},
         {"allow-lan: false\n", "bind-address: 127.0.0.1\n", "secret: s3cr3t\n"},
         {"external-controller", "allow-lan: true", "'*'"}},
        {"nothing said",
         QStringLiteral("mode: rule\n"),
         CoreAccess{QStringLiteral("s3cr3t"), false},
         {"allow-lan: false\n", "bind-address: 127.0.0.1\n", "secret: s3cr3t\n"},
         {}},
        {"other devices allowed",
         QStringLiteral("allow-lan: false\n"),
         CoreAccess{QStringLiteral("s3cr3t"), true},
         {"allow-lan: true\n", "bind-address: \"*\"\n"},
         {"allow-lan: false"}},
        {"a secret that reads as a number stays a text",
         QStringLiteral("secret: 1\n"),
         CoreAccess{QStringLiteral("0123"), false},
         {"secret: \"0123\"\n"},
         {"secret: 1\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileDocument document = ProfileDocument::load(c.profile);
        // This has to come before text(), because the settings change the loaded document and the
        // text is taken from it afterwards.
        document.secure(c.access);
        const QString text = document.text();
        for (const char* part : c.present)
            EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << "\n"
                                                                << text.toStdString();
        for (const char* part : c.absent)
            EXPECT_FALSE(text.contains(QString::fromUtf8(part))) << part << "\n"
                                                                 << text.toStdString();
    }
}

// Takes the hostile profile through the whole path: download from a local panel, apply to the
// running core, then check the core's state, its control port and the files left on disk.
TEST_F(ClashAccessTest, ASubscriptionCannotOpenTheCoreToOthers)
{
    MicroSocks socks;
    // The SOCKS server must exist first because its port goes into the profile. The panel's
    // handler holds this array by reference, so it is declared before the panel and outlives it.
    const QByteArray document = openProfile(socks.port());
    HttpTestServer panel([&](const HttpTestServer::Request&) {
        return std::optional<HttpTestServer::Reply>(HttpTestServer::Reply{200, {}, document});
    });
    ASSERT_TRUE(panel.listen());
    ClashService& clash = startService();
    ASSERT_TRUE(
        runTask(clash.addProfileWithCache(panel.baseUrl() + QStringLiteral("/sub"), cache)));

    // Asks the core itself what it runs with, so the check does not depend on what the profile
    // file says.
    const QByteArray settings = clashFFI()->get_configs();
    const Json configs = Json::parse(settings.toStdString());
    EXPECT_EQ(configs["allow-lan"], false);
    EXPECT_EQ(configs["bind-address"], "127.0.0.1");

    // The control interface answers only with the secret.
    const QString controller = QStringLiteral("http://127.0.0.1:%1/configs").arg(controllerPort);
    HttpClient anonymous;
    try {
        runTask(anonymous.get(controller));
        // Reached only if get() returns normally; a refusal is expected to arrive as an HttpError.
        ADD_FAILURE() << "the control interface answered without the secret";
    } catch (const HttpError& e) {
        // An error without a response would mean that nothing answered, which proves nothing about
        // the secret. Stopping here also keeps the next line from reading a missing response.
        ASSERT_TRUE(e.response());
        EXPECT_EQ(e.response()->statusCode, 401);
    }
    // The same address must work once the header is added, which shows that the 401 came from the
    // missing secret and not from a wrong port or path.
    HttpClientOptions withSecret;
    withSecret.headers = {{"Authorization", "Bearer " + CoreController::secret().toLatin1()}};
    EXPECT_EQ(runTask(HttpClient(withSecret).get(controller)).statusCode, 200);

    // The secret lives in the owner-only profiles, never in the preferences or the log.
    EXPECT_TRUE(readFile(clashFile(QStringLiteral("tovra.yaml")))
                    .contains(CoreController::secret().toLatin1()));
    EXPECT_FALSE(readFile(clashFile(QStringLiteral("tovra.yaml"))).contains("external-controller"));
    EXPECT_TRUE(readFile(clashFile(QStringLiteral("config.yaml")))
                    .contains(CoreController::secret().toLatin1()));
    EXPECT_FALSE(readFile(store.filePath()).contains(CoreController::secret().toLatin1()));
    EXPECT_FALSE(log.contains(CoreController::secret()));
}

// The core refusing a profile it found valid (a port taken by then) leaves
// the running profile in place, and the user reads why.
TEST_F(ClashAccessTest, ARefusedApplyKeepsTheRunningProfileAndSaysWhy)
{
    ClashService& clash = startService();
    // Port 0 lets the system pick a free port. The socket stays open until the test ends, so the
    // core cannot bind that port when the profile is applied.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const QString profile = clashFile(QStringLiteral("other.yaml"));
    writeFile(profile, "port: " + QByteArray::number(taken.serverPort()) +
                           "\nmode: rule\nproxies: []\nrules:\n  - MATCH,DIRECT\n");
    EXPECT_FALSE(runTask(clash.changeYaml(profile)));
    // The name must still be that of the profile in use before the change, not other.yaml.
    EXPECT_EQ(clash.currentYaml(), "config.yaml");
    ASSERT_FALSE(toasts->toasts().isEmpty());
    // Only the fixed opening is compared, as the reason follows the colon. The check before it is
    // needed because last() must not be called on an empty list.
    EXPECT_TRUE(
        toasts->toasts().last().startsWith(QStringLiteral("配置未能应用，继续使用当前配置：")))
        << toasts->toasts().last().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("配置应用失败: ")));
}

// Covers three steps from the core's JSON to what the user reads: parsing the report, matching
// node names against its warnings, and shortening a list of problems. Input that is no JSON object
// gives an empty result, whether it parses, like "[]", or not.
TEST(CoreReportTest, TheCoresReportIsReadAndShortened)
{
    const auto report = CoreReport::fromJson(
        R"({"errors":["rule 3: target \"X\" does not exist"],"warnings":["node \"a\" skipped: unsupported type wireguard"]})");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->errors, QStringList{QStringLiteral("rule 3: target \"X\" does not exist")});
    EXPECT_EQ(report->warnings.size(), 1);
    EXPECT_FALSE(CoreReport::fromJson("[]"));
    EXPECT_FALSE(CoreReport::fromJson("not json"));

    // Which nodes the core left out, as its warnings name them (names cut
    // after 80 bytes, "..." marking the cut).
    const QString longName(40, u'节');
    // The character 节 takes 3 bytes in UTF-8, so 26 of them make 78 bytes and a 27th would pass
    // the limit of 80. The full name has 40, or 120 bytes, and has to be recognised from the cut
    // form. The last warning concerns a group member, so it must not mark "kept" as left out.
    const CoreReport skipped{
        {},
        {QStringLiteral("proxy \"🇭🇰 香港 01\" left out: unsupported type \"wireguard\""),
         QStringLiteral("proxy \"dup\" (line 12) left out: the name is already taken"),
         QStringLiteral("proxy \"") + QString(26, u'节') +
             QStringLiteral("...\" left out: unsupported type \"tuic\""),
         QStringLiteral("group \"Auto\" member \"kept\" was left out")}};
    struct NodeCase
    {
        QString name;
        bool leftOut;
    };
    // A shorter name must not match a longer one unless the warning itself was cut. For "dup" the
    // warning concerns a later entry with the same name, so the name still has a running node.
    const NodeCase nodes[] = {
        {QStringLiteral("🇭🇰 香港 01"), true},
        {QStringLiteral("🇭🇰 香港"), false}, // a prefix of a left-out name
        {QStringLiteral("dup"), false},     // the first of the name still runs
        {longName, true},
        {QStringLiteral("kept"), false},
    };
    for (const NodeCase& c : nodes) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(skipped.leftOutNode(c.name), c.leftOut);
    }

    EXPECT_EQ(firstOfMany({QStringLiteral("a")}), "a");
    // The count covers the whole list, including the entry shown: three problems give "a" and the
    // number 3. A single entry is returned without any addition.
    EXPECT_EQ(firstOfMany({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}),
              QStringLiteral("a（共 3 个问题，详见日志）"));
}
