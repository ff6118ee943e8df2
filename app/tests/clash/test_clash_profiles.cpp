#include "clash_fixture.h"
#include "constant/constant.h"
#include "demo_subscription.h"
#include "http_test_server.h"
#include "local_servers.h"
#include "service/panel/panel_proxy.h"
#include "settings/app_settings.h"
#include "ui/toast_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

using ClashProfilesTest = ClashFixture;

QString profileText(quint16 mixedPort)
{
    return QStringLiteral("mixed-port: %1\nmode: rule\nproxies: []\nrules:\n  - MATCH,DIRECT\n")
        .arg(mixedPort);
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
    writeFile(good, profileText(1234).toUtf8());
    EXPECT_TRUE(runTask(clash.changeYaml(good)));
    EXPECT_EQ(clash.currentYaml(), "tovra.yaml");
    EXPECT_EQ(store.getString(QStringLiteral("yaml")), "tovra.yaml");
    EXPECT_TRUE(readFile(good).startsWith("mixed-port: " + QByteArray::number(mixedPort)));
    EXPECT_TRUE(log.contains(QStringLiteral("config changed ret: 204")));
    ASSERT_TRUE(waitUntil(
        [&] { return clash.configEntity() && clash.configEntity()->mixedPort == mixedPort; }));

    const QString bad = clashFile(QStringLiteral("broken.yaml"));
    writeFile(bad, "proxies:\n  - {name: x, type: no-such-type}\nrules:\n  - MATCH,x\n");
    EXPECT_FALSE(runTask(clash.changeYaml(bad)));
    EXPECT_FALSE(QFile::exists(bad)) << "a profile the core rejects is deleted";
    EXPECT_EQ(clash.currentYaml(), "tovra.yaml");
    EXPECT_FALSE(runTask(clash.changeYaml(clashFile(QStringLiteral("missing.yaml")))));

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
    writeFile(clashFile(QStringLiteral("config.yaml")), "rules: [MATCH,nowhere]\nproxies: 5\n");
    EXPECT_FALSE(runTask(clash.changeYamlByName(QStringLiteral("config"))));
    EXPECT_FALSE(QFile::exists(clashFile(QStringLiteral("config.yaml"))));
}

TEST_F(ClashProfilesTest, ChangeConfigFieldSendsTypedJsonAndRereads)
{
    ClashService& clash = startService();
    EXPECT_TRUE(clash.changeConfigField(QStringLiteral("mode"), "global"));
    ASSERT_TRUE(clash.configEntity());
    EXPECT_EQ(clash.configEntity()->mode, "global");
    EXPECT_TRUE(clash.changeConfigFieldValue(QStringLiteral("mode"), QStringLiteral("rule")));
    EXPECT_EQ(clash.configEntity()->mode, "rule");
    EXPECT_FALSE(clash.changeConfigField(QStringLiteral("mode"), 5));
}

// Another program on the control port is never sent a profile (nor the
// secret): the core loads profiles through the library, and the user is told.
TEST_F(ClashProfilesTest, ControlPortHeldByAnotherProgramIsNeverDriven)
{
    HttpTestServer other([](const HttpTestServer::Request&) {
        return std::optional<HttpTestServer::Reply>(HttpTestServer::Reply{200, {}, "{}"});
    });
    ASSERT_TRUE(other.listen());
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("CORVEL_CONTROLLER_PORT"), QString::number(other.port()));
    environment.insert(QStringLiteral("CORVEL_MIXED_PORT"), QString::number(mixedPort));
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
    int status = 200;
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

    status = 500;
    EXPECT_TRUE(runTask(clash.addProfileWithCache(url, cache)));
    EXPECT_TRUE(log.contains(QStringLiteral("使用缓存的订阅配置创建Profile: tovra")));
    EXPECT_TRUE(toasts->toasts().contains(QStringLiteral("使用缓存配置，节点可能不是最新")));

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
    runTask(store.setString(QString::fromLatin1(SubscriptionCacheService::kConfigContent),
                            QString::fromUtf8(document)));
    ClashService& clash = startService();
    EXPECT_TRUE(log.contains(QStringLiteral("使用缓存的配置文件初始化成功")));
    EXPECT_TRUE(readFile(clashFile(QStringLiteral("config.yaml")))
                    .startsWith("mixed-port: " + QByteArray::number(mixedPort)));
    EXPECT_TRUE(clash.proxyEntry(QStringLiteral("node-1")).value(QStringLiteral("type")).isValid());
    EXPECT_EQ(clash.configEntity()->mixedPort, mixedPort);
}

TEST_F(ClashProfilesTest, DemoProviderSubscriptionBecomesTheRunningProfile)
{
    DemoSubscription demo(controllerPort, mixedPort);
    const QString url = demo.subscriptionUrl();
    ASSERT_FALSE(url.isEmpty());

    ClashService& clash = startService();
    EXPECT_TRUE(runTask(clash.addProfileWithCache(url, cache)));
    runTask(clash.reload());
    EXPECT_EQ(clash.currentYaml(), "tovra.yaml");
    EXPECT_EQ(clash.getSelectors(), QStringList{QStringLiteral("节点选择")});
    EXPECT_EQ(clash.configEntity()->mixedPort, mixedPort);
}
