/*
 * Follows a profile from its source, be it a file, a subscription address or the cache, through
 * the rewriting of its port and DNS address to the moment the core accepts or refuses it. Local
 * HTTP servers play the subscription provider or another program on the control port, and their
 * recorded requests show which way a profile was loaded. Tests that change the settings do so
 * before starting the service. Where the core's view is needed, they read configEntity() or the
 * proxies; elsewhere they read the file on disk.
 */
#include "clash_fixture.h"
#include "constant/constant.h"
#include "demo_subscription.h"
#include "generated_bindings/native_library.h"
#include "http_test_server.h"
#include "local_servers.h"
#include "service/panel/panel_proxy.h"
#include "service/profile_document.h"
#include "settings/app_settings.h"
#include "ui/toast_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

using ClashProfilesTest = ClashFixture;

// The smallest profile used here: no nodes and everything direct. Callers pass a port other than
// the test's own, so the forced port shows up as a change.
QString profileText(quint16 mixedPort)
{
    return QStringLiteral("mixed-port: %1\nmode: rule\nproxies: []\nrules:\n  - MATCH,DIRECT\n")
        .arg(mixedPort);
}

// The DNS part of a subscription as providers write it, with the listen
// address they chose.
QByteArray dnsSection(const QString& listen)
{
    // The section starts at the left margin and ends with a newline, so it can be appended to any
    // profile text that ends with one.
    return "dns:\n"
           "  enable: true\n"
           "  ipv6: false\n"
           "  listen: " +
           listen.toUtf8() +
           "\n"
           "  enhanced-mode: fake-ip\n"
           "  fake-ip-range: 198.18.0.1/16\n"
           "  nameserver:\n"
           "    - 127.0.0.1\n";
}

QString dnsListenOf(const QString& profile)
{
    const ProfileDocument document = ProfileDocument::load(profile);
    const YAML::Node listen = document.root()["dns"]["listen"];
    return listen ? QString::fromStdString(listen.Scalar()) : QStringLiteral("<none>");
}

} // namespace

TEST_F(ClashProfilesTest, MixedPortIsForcedInEveryForm)
{
    struct Case
    {
        const char* name;
        QString in;
        QString out;
    };
    // The rewriting works on text, not on parsed YAML. "mixed-port:7890" gains its space, each of
    // two port lines is replaced, and a profile without one gets the line put in front. The quoted
    // value stays as it is and still counts as present, so no second line is added; digits in a
    // comment are replaced and count as present too.
    const Case cases[] = {
        {"spaces", "a: 1\nmixed-port: 7890\n", "a: 1\nmixed-port: 7896\n"},
        {"no space", "mixed-port:7890\n", "mixed-port: 7896\n"},
        {"two lines", "mixed-port: 1\nx: y\nmixed-port:   2\n",
         "mixed-port: 7896\nx: y\nmixed-port: 7896\n"},
        {"missing", "mode: rule\n", "mixed-port: 7896\nmode: rule\n"},
        {"quoted value left alone", "mixed-port: \"7890\"\n", "mixed-port: \"7890\"\n"},
        {"comment with digits", "# mixed-port: 1\nport: 2\n", "# mixed-port: 7896\nport: 2\n"},
        {"empty", "", "mixed-port: 7896\n"},
    };
    ClashService& clash = createService(); // not started: the built-in 7896
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clash._forcePort7896(c.in), c.out);
    }
}

TEST_F(ClashProfilesTest, CoreAcceptsRejectsAndListsProfiles)
{
    ClashService& clash = startService();
    const QString good = clashFile(QStringLiteral("tovra.yaml"));
    // The 1234 must be gone from the file itself afterwards, as the port is forced on disk and not
    // just in the core.
    writeFile(good, profileText(1234).toUtf8());
    EXPECT_TRUE(runTask(clash.changeYaml(good)));
    EXPECT_EQ(clash.currentYaml(), "tovra.yaml");
    EXPECT_EQ(store.getString(QStringLiteral("yaml")), "tovra.yaml");
    EXPECT_TRUE(readFile(good).startsWith("mixed-port: " + QByteArray::number(mixedPort)));
    EXPECT_TRUE(log.contains(QStringLiteral("config changed ret: 204")));
    // The service's copy of the core's settings may lag behind the switch, so the test waits for
    // the new port to appear in it.
    ASSERT_TRUE(waitUntil(
        [&] { return clash.configEntity() && clash.configEntity()->mixedPort == mixedPort; }));

    const QString bad = clashFile(QStringLiteral("broken.yaml"));
    // The YAML is well formed; it is the unknown node type that the core refuses.
    writeFile(bad, "proxies:\n  - {name: x, type: no-such-type}\nrules:\n  - MATCH,x\n");
    EXPECT_FALSE(runTask(clash.changeYaml(bad)));
    EXPECT_FALSE(QFile::exists(bad)) << "a profile the core rejects is deleted";
    EXPECT_EQ(clash.currentYaml(), "tovra.yaml");
    EXPECT_FALSE(runTask(clash.changeYaml(clashFile(QStringLiteral("missing.yaml")))));

    // The listing ignores the case of the extension but takes only "yaml": UPPER.YAML is found and
    // other.yml is not. The rejected broken.yaml is missing because it was deleted.
    writeFile(clashFile(QStringLiteral("UPPER.YAML")), "a: 1\n");
    writeFile(clashFile(QStringLiteral("other.yml")), "a: 1\n");
    clash.getConfigs();
    QStringList names;
    for (const QString& path : clash.yamlConfigs())
        names << QFileInfo(path).fileName();
    names.sort();
    EXPECT_EQ(names, (QStringList{"UPPER.YAML", "config.yaml", "tovra.yaml"}));
}

TEST_F(ClashProfilesTest, LogoutProfileSwitchWithABrokenDefaultFails)
{
    ClashService& clash = startService();
    // The name "config" leads to config.yaml. The packaged default gets no special treatment: once
    // the core refuses its content, this file is deleted like any other.
    writeFile(clashFile(QStringLiteral("config.yaml")), "rules: [MATCH,nowhere]\nproxies: 5\n");
    EXPECT_FALSE(runTask(clash.changeYamlByName(QStringLiteral("config"))));
    EXPECT_FALSE(QFile::exists(clashFile(QStringLiteral("config.yaml"))));
}

TEST_F(ClashProfilesTest, ChangeConfigFieldSendsTypedJsonAndRereads)
{
    ClashService& clash = startService();
    // Success alone would not show that the service read the settings again, so each change is
    // also checked in configEntity().
    EXPECT_TRUE(clash.changeConfigField(QStringLiteral("mode"), "global"));
    ASSERT_TRUE(clash.configEntity());
    EXPECT_EQ(clash.configEntity()->mode, "global");
    EXPECT_TRUE(clash.changeConfigFieldValue(QStringLiteral("mode"), QStringLiteral("rule")));
    EXPECT_EQ(clash.configEntity()->mode, "rule");
    // The value goes out with its JSON type: a number where the core expects a mode name is
    // refused, not turned into text.
    EXPECT_FALSE(clash.changeConfigField(QStringLiteral("mode"), 5));
}

// Another program on the control port is never sent a profile (nor the
// secret): the core loads profiles through the library, and the user is told.
TEST_F(ClashProfilesTest, ControlPortHeldByAnotherProgramIsNeverDriven)
{
    // Answers 200 to everything, so a profile sent here by mistake would look accepted; the empty
    // request list at the end is what rules that out.
    HttpTestServer other([](const HttpTestServer::Request&) {
        return std::optional<HttpTestServer::Reply>(HttpTestServer::Reply{200, {}, "{}"});
    });
    ASSERT_TRUE(other.listen());
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("CORVEL_CONTROLLER_PORT"), QString::number(other.port()));
    environment.insert(QStringLiteral("CORVEL_MIXED_PORT"), QString::number(mixedPort));
    // The settings must name the occupied port before the service starts, since starting is when
    // it finds the port taken.
    Constant::useSettings(
        AppSettings::load({AppSettings::packagedDefaultsPath(), QString(), environment}));

    ClashService& clash = startService();
    EXPECT_FALSE(clash.usesControlPort());
    const QString notice =
        QStringLiteral("内核控制端口 %1 已被其他程序占用，改为直接加载配置").arg(other.port());
    EXPECT_TRUE(log.contains(notice));
    const QString profile = clashFile(QStringLiteral("tovra.yaml"));
    writeFile(profile, profileText(1).toUtf8());
    EXPECT_TRUE(runTask(clash.changeYaml(profile)));
    EXPECT_EQ(clash.currentYaml(), "tovra.yaml");
    EXPECT_TRUE(toasts->toasts().contains(notice));
    ASSERT_TRUE(waitUntil(
        [&] { return clash.configEntity() && clash.configEntity()->mixedPort == mixedPort; }));
    EXPECT_TRUE(other.requests().isEmpty());
}

TEST_F(ClashProfilesTest, SubscriptionFromTheNetworkThenFromTheCache)
{
    MicroSocks socks;
    // The server captures this by reference, so setting it to 500 later makes the same address
    // fail without a new server.
    int status = 200;
    // The provider's document carries port 7890 instead of the test's own, so the forced port in
    // the saved file proves the rewriting.
    const QByteArray document =
        socksProfile(socks.port())
            .replace("mixed-port: " + QByteArray::number(mixedPort), "mixed-port: 7890");
    HttpTestServer panel([&](const HttpTestServer::Request&) {
        return std::optional<HttpTestServer::Reply>(HttpTestServer::Reply{status, {}, document});
    });
    ASSERT_TRUE(panel.listen());
    const QString url = panel.baseUrl() + QStringLiteral("/api/v1/client/subscribe?token=secret");
    ClashService& clash = startService();

    EXPECT_TRUE(runTask(clash.addProfileWithCache(url, cache)));
    EXPECT_EQ(store.getString(QStringLiteral("profile_tovra")), url);
    EXPECT_TRUE(readFile(clashFile(QStringLiteral("tovra.yaml")))
                    .startsWith("mixed-port: " + QByteArray::number(mixedPort)));
    EXPECT_TRUE(log.contains(QStringLiteral("使用最新的订阅配置创建Profile: tovra")));
    EXPECT_TRUE(log.contains(QStringLiteral("配置文件创建并应用成功")));
    EXPECT_TRUE(toasts->toasts().isEmpty());

    // From here the provider fails. The same address still succeeds from the document cached a
    // moment ago, and the user is told that its nodes may be out of date.
    status = 500;
    EXPECT_TRUE(runTask(clash.addProfileWithCache(url, cache)));
    EXPECT_TRUE(log.contains(QStringLiteral("使用缓存的订阅配置创建Profile: tovra")));
    EXPECT_TRUE(toasts->toasts().contains(QStringLiteral("使用缓存配置，节点可能不是最新")));

    // A document is in the cache, but it belongs to the first address. Another address must fail
    // instead of being given those nodes.
    EXPECT_FALSE(
        runTask(clash.addProfileWithCache(panel.baseUrl() + QStringLiteral("/other"), cache)));
    EXPECT_TRUE(log.contains(QStringLiteral("获取订阅配置失败: 网络获取失败且无可用缓存: ")));
    EXPECT_FALSE(log.contains(QStringLiteral("secret"))) << "the address's secret is not logged";
}

TEST_F(ClashProfilesTest, StartWithTheCachedDocumentRunsItBeforeTheNetwork)
{
    MicroSocks socks;
    const QByteArray document =
        socksProfile(socks.port())
            .replace("mixed-port: " + QByteArray::number(mixedPort), "mixed-port: 7890");
    // Puts the document in the store before the start, as an earlier run would have left it; no
    // subscription server exists in this test.
    runTask(store.setString(QString::fromLatin1(SubscriptionCacheService::kConfigContent),
                            QString::fromUtf8(document)));
    ClashService& clash = startService();
    EXPECT_TRUE(log.contains(QStringLiteral("使用缓存的配置文件初始化成功")));
    EXPECT_TRUE(readFile(clashFile(QStringLiteral("config.yaml")))
                    .startsWith("mixed-port: " + QByteArray::number(mixedPort)));
    // The node comes from the cached document, so finding it shows that the core runs that
    // document and not the packaged default.
    EXPECT_TRUE(clash.proxyEntry(QStringLiteral("node-1")).value(QStringLiteral("type")).isValid());
    EXPECT_EQ(clash.configEntity()->mixedPort, mixedPort);
}

TEST_F(ClashProfilesTest, DemoProviderSubscriptionBecomesTheRunningProfile)
{
    // Must come before startService(), because its constructor replaces the settings that the
    // service starts with.
    DemoSubscription demo(controllerPort, mixedPort);
    const QString url = demo.subscriptionUrl();
    ASSERT_FALSE(url.isEmpty());

    ClashService& clash = startService();
    EXPECT_TRUE(runTask(clash.addProfileWithCache(url, cache)));
    // Reads the proxies again so that the selectors below are those of the new profile.
    runTask(clash.reload());
    EXPECT_EQ(clash.currentYaml(), "tovra.yaml");
    EXPECT_EQ(clash.getSelectors(), QStringList{QStringLiteral("节点选择")});
    EXPECT_EQ(clash.configEntity()->mixedPort, mixedPort);
}

// Without LAN access the profile's DNS server answers this machine only,
// on the port the profile asked for; with it, the profile's choice stands.
TEST(ProfileDocumentTest, WithoutLanAccessTheDnsServerListensOnLoopback)
{
    // The profile asks for LAN access itself, yet the CoreAccess given to secure() decides: the
    // same head is used for the cases with and without it. The node name with emoji and markup
    // makes the document pass through the parser with more than plain ASCII.
    const QByteArray head = "mixed-port: 7890\n"
                            "allow-lan: true\n"
                            "proxies:\n"
                            "  - {name: \"🇭🇰 香港 01 <b>IPLC</b>\", type: ss, server: 127.0.0.1, "
                            "port: 8388, cipher: aes-128-gcm, password: pw}\n";
    const struct
    {
        const char* listen;
        bool allowLan;
        const char* expected;
    } cases[] = {
        {"0.0.0.0:53", false, "127.0.0.1:53"},
        {"0.0.0.0:1053", false, "127.0.0.1:1053"},
        {":1053", false, "127.0.0.1:1053"},
        {"'1053'", false, "127.0.0.1:1053"}, // a port alone: every address
        {"'[::]:53'", false, "[::1]:53"},
        {"192.168.1.20:53", false, "127.0.0.1:53"},
        {"127.0.0.1:5353", false, "127.0.0.1:5353"},
        {"'[::1]:53'", false, "[::1]:53"},
        {"0.0.0.0:53", true, "0.0.0.0:53"},
        {"'[::]:53'", true, "[::]:53"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.listen) + (c.allowLan ? " (LAN allowed)" : ""));
        ProfileDocument document = ProfileDocument::load(
            QString::fromUtf8(head + dnsSection(QString::fromUtf8(c.listen))));
        // secure() changes the document in place, so each case loads a fresh one.
        document.secure(CoreAccess{QStringLiteral("s3cr3t"), c.allowLan});
        // Read back from the text the core is given.
        EXPECT_EQ(dnsListenOf(document.text()), QString::fromUtf8(c.expected));
    }

    // A profile without a DNS server gets none.
    ProfileDocument plain = ProfileDocument::load(QString::fromUtf8(head));
    plain.secure(CoreAccess{QStringLiteral("s3cr3t"), false});
    EXPECT_FALSE(plain.text().contains(u"dns"));
}

TEST_F(ClashProfilesTest, ASubscriptionsDnsServerStaysOnThisMachine)
{
    MicroSocks socks;
    // A free port is used because the core really opens this DNS server when it loads the profile.
    const quint16 dnsPort = clash::test::freePort();
    const QByteArray document =
        socksProfile(socks.port()) + dnsSection(QStringLiteral("0.0.0.0:%1").arg(dnsPort));
    HttpTestServer panel([&](const HttpTestServer::Request&) {
        return std::optional<HttpTestServer::Reply>(HttpTestServer::Reply{200, {}, document});
    });
    ASSERT_TRUE(panel.listen());
    ClashService& clash = startService();
    ASSERT_TRUE(
        runTask(clash.addProfileWithCache(panel.baseUrl() + QStringLiteral("/sub"), cache)));
    // Reads the saved file, which shows that the address was changed on the way from the provider
    // to disk and not just in a document in memory.
    EXPECT_EQ(dnsListenOf(QString::fromUtf8(readFile(clashFile(QStringLiteral("tovra.yaml"))))),
              QStringLiteral("127.0.0.1:%1").arg(dnsPort));
}

// A control interface too busy to take a request (503), or gone, says
// nothing about the profile: the library loads it. Only a refusal of the
// profile itself keeps the running one.
TEST_F(ClashProfilesTest, ABusyOrSilentControlInterfaceLeavesTheLoadToTheLibrary)
{
    const struct
    {
        const char* name;
        int status; // of the stand-in on the control port; 0: nothing listens
        bool applied;
    } cases[] = {
        {"busy", 503, true},
        {"gone", 0, true},
        {"refused", 400, false},
    };
    // One service runs through all the cases, so the profile applied by one case is the running
    // one when the next begins.
    ClashService& clash = startService();
    // The core's own interface steps aside for a stand-in on its port.
    ASSERT_EQ(clashFFI()->set_ext_controller(0), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew in each round, so the control port is free again when the round ends. In
        // the "gone" case it is never told to listen, and connections to the port find nobody.
        HttpTestServer standIn([&](const HttpTestServer::Request&) {
            const QByteArray message = c.status == 503
                                           ? R"({"message":"too many control connections"})"
                                           : R"({"message":"rule 1: bad rule"})";
            return std::optional<HttpTestServer::Reply>(
                HttpTestServer::Reply{c.status, {}, message});
        });
        if (c.status != 0) {
            ASSERT_TRUE(standIn.listen(controllerPort));
        }
        // By the "refused" case this is "gone.yaml", left running by the case before; the refusal
        // must leave it in place.
        const QString before = clash.currentYaml();
        const QString name = QString::fromLatin1(c.name) + QStringLiteral(".yaml");
        writeFile(clashFile(name), profileText(1).toUtf8());

        EXPECT_EQ(runTask(clash.changeYaml(clashFile(name))), c.applied);
        EXPECT_EQ(clash.currentYaml(), c.applied ? name : before);
        // One request shows that the control port was tried once and the load not repeated there
        // after the 503 or the 400. With nothing listening, the count stays 0.
        EXPECT_EQ(standIn.requests().size(), c.status != 0 ? 1 : 0);
    }
}
