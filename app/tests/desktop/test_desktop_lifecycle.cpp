#include "base/preference_store.h"
#include "client_process.h"
#include "constant/constant.h"
#include "service/panel/panel_proxy.h"
#include "service/panel/token_store.h"
#include "settings/app_settings.h"
#include "support/free_port.h"

#include <QDir>
#include <csignal>
#include <demo_panel_process.h>
#include <gtest/gtest.h>
#include <optional>

namespace {

using Panel = corvel::demo::testing::DemoPanelProcess;

QString address(int port)
{
    return QString::fromStdString(Panel::address(port));
}

// The proxy keys a user's own set-up lives in, with their values.
QStringList proxyState(const ClientHome& home)
{
    QStringList state;
    for (const auto& [schema, key] :
         std::initializer_list<std::pair<const char*, const char*>>{{"", "mode"},
                                                                    {"", "autoconfig-url"},
                                                                    {"", "ignore-hosts"},
                                                                    {"http", "host"},
                                                                    {"http", "port"},
                                                                    {"https", "host"},
                                                                    {"socks", "host"}}) {
        state << QLatin1String(key) + QLatin1Char('=') +
                     home.proxySetting(QLatin1String(schema), QLatin1String(key));
    }
    return state;
}

// The real program against the demo provider, started and ended the ways a
// desktop starts and ends it. Its home persists across the starts of a test.
class DesktopLifecycleTest : public ::testing::Test
{
protected:
    DesktopLifecycleTest()
    {
        QStringList discovery;
        QStringList versions;
        for (int i = 0; i < 3; ++i) {
            discovery << address(panel.discoveryPort(i));
            versions << address(panel.versionPort(i));
        }
        settings = {
            {QStringLiteral("CORVEL_DISCOVERY_HOSTS"), discovery.join(u',')},
            {QStringLiteral("CORVEL_VERSION_HOSTS"), versions.join(u',')},
            {QStringLiteral("CORVEL_NETWORK_PROBE_URL"),
             address(panel.panelPort()) + QStringLiteral("/")},
            {QStringLiteral("CORVEL_MIXED_PORT"), QString::number(mixedPort)},
            {QStringLiteral("CORVEL_CONTROLLER_PORT"), QString::number(clash::test::freePort())}};
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            home.set(it.key(), it.value());
    }
    ~DesktopLifecycleTest() override
    {
        if (preferences)
            runTask(TokenStore(*preferences).remove());
    }

    // A proxy set-up of the user's own, made before the client ever runs.
    void userSetsUpTheirOwnProxy()
    {
        const QString root = QStringLiteral("org.gnome.system.proxy");
        home.gsettings(
            {QStringLiteral("set"), root, QStringLiteral("mode"), QStringLiteral("auto")});
        home.gsettings({QStringLiteral("set"), root, QStringLiteral("autoconfig-url"),
                        QStringLiteral("http://wpad.example/proxy.pac")});
        home.gsettings({QStringLiteral("set"), root, QStringLiteral("ignore-hosts"),
                        QStringLiteral("['localhost', 'intranet.example.org']")});
    }

    // The client's preference store and the credential store, as an earlier
    // run that ended while connected would have left them.
    void signInLeftConnected()
    {
        QDir().mkpath(home.dataFolder());
        preferences = std::make_unique<PreferenceStore>(
            QDir(home.dataFolder()).filePath(QStringLiteral("preferences.json")));
        runTask(preferences->open());
        ASSERT_TRUE(runTask(preferences->setBool(QStringLiteral("system_proxy"), true)));
        ASSERT_TRUE(runTask(TokenStore(*preferences).save(demoToken())));
    }

    void signOut() { ASSERT_TRUE(runTask(TokenStore(*preferences).remove())); }

    // The demo account's token, asked of the demo provider as the client asks.
    QString demoToken()
    {
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            qputenv(it.key().toLatin1().constData(), it.value().toUtf8());
        Constant::resetForTests();
        PanelProxy::resetSharedClientForTests();
        Constant::useSettings(AppSettings::load());
        const LoginResult result = runTask(PanelProxy().login(QStringLiteral("demo@corvel.local"),
                                                              QStringLiteral("corvel-demo-2026")));
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            qunsetenv(it.key().toLatin1().constData());
        Constant::resetForTests();
        PanelProxy::resetSharedClientForTests();
        return result.authData.value_or(QString());
    }

    // Requests the provider answers only for a signed-in account, from any run so far.
    int accountRequests() const
    {
        int sum = 0;
        for (const char* target : {"user_info", "get_sub", "subscription", "get_plans"})
            sum += panel.requestCount(target);
        return sum;
    }

    // The client's own record, read afresh from its file: connected when it last changed.
    std::optional<bool> recordedConnected() const
    {
        PreferenceStore stored(
            QDir(home.dataFolder()).filePath(QStringLiteral("preferences.json")));
        runTask(stored.open());
        return stored.getBool(QStringLiteral("system_proxy"));
    }

    bool connected() const
    {
        return home.proxySetting(QString(), QStringLiteral("mode")) == u"'manual'" &&
               home.proxySetting(QStringLiteral("http"), QStringLiteral("port")) ==
                   QString::number(mixedPort);
    }

    Panel panel;
    int mixedPort = clash::test::freePort();
    QHash<QString, QString> settings;
    ClientHome home;
    std::unique_ptr<PreferenceStore> preferences;
};

// Killed while connected: the desktop is left pointing at a dead port. The
// next start gives the user's own settings back before anyone signs in, and
// also when nobody does.
TEST_F(DesktopLifecycleTest, KilledWhileConnectedThenStartedSignedOut)
{
    userSetsUpTheirOwnProxy();
    const QStringList theirs = proxyState(home);
    signInLeftConnected();
    {
        ClientProcess killed(home);
        ASSERT_TRUE(waitUntil([&] { return connected(); }, 120000)) << killed.log().toStdString();
        killed.terminate(SIGKILL);
        ASSERT_TRUE(killed.waitForExit());
    }
    ASSERT_TRUE(connected()) << "a kill gives nothing back";
    const int signedInRequests = accountRequests();
    ASSERT_GT(signedInRequests, 0) << "a signed-in start asks for the account";

    signOut();
    ClientProcess next(home);
    // The line comes once every key is written back: the keys can read as
    // theirs a moment before it, and its text may still be in the pipe.
    EXPECT_TRUE(next.waitForLog(QStringLiteral("with nothing listening"), 120000))
        << next.log().toStdString();
    EXPECT_EQ(proxyState(home), theirs) << next.log().toStdString();
    // A signed-in start decides before the login screen comes up.
    ASSERT_TRUE(next.waitForLog(QStringLiteral("screen shown: login"), 120000))
        << next.log().toStdString();
    next.terminate(SIGTERM);
    ASSERT_TRUE(next.waitForExit());
    EXPECT_EQ(next.exitCode(), 0);
    // Read once it has ended, so nothing of the run is still on its way:
    // nobody signed in, so no core service started and the account was never asked for.
    EXPECT_FALSE(next.log().contains(QStringLiteral("init cs ok."))) << next.log().toStdString();
    EXPECT_EQ(accountRequests(), signedInRequests);
}

// SIGTERM (a session ending), SIGINT and SIGHUP end the client the orderly
// way: the user's settings come back and the exit status is 0. A client that
// was connected is connected again at its next start, unless the setting
// says otherwise.
TEST_F(DesktopLifecycleTest, SignalsEndTheOrderlyWayAndTheNextStartReconnects)
{
    userSetsUpTheirOwnProxy();
    const QStringList theirs = proxyState(home);
    signInLeftConnected();
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ClientProcess client(home);
        ASSERT_TRUE(waitUntil([&] { return connected(); }, 120000)) << client.log().toStdString();
        client.terminate(signal);
        ASSERT_TRUE(client.waitForExit());
        EXPECT_FALSE(client.crashed());
        EXPECT_EQ(client.exitCode(), 0) << client.log().toStdString();
        EXPECT_EQ(proxyState(home), theirs);
    }

    ASSERT_EQ(recordedConnected(), true) << "an orderly end keeps the choice for the next start";

    home.set(QStringLiteral("CORVEL_RECONNECT_ON_START"), QStringLiteral("false"));
    ClientProcess client(home);
    // The start decides whether to reconnect once the leftovers are cleared.
    ASSERT_TRUE(client.waitForLog(QStringLiteral("系统代理清理完成"), 120000))
        << client.log().toStdString();
    client.terminate(SIGHUP);
    ASSERT_TRUE(client.waitForExit());
    EXPECT_EQ(client.exitCode(), 0);
    // Read once it has ended: it stayed disconnected, and says so for the next start.
    EXPECT_FALSE(client.log().contains(QStringLiteral("重新设置系统代理")))
        << client.log().toStdString();
    EXPECT_EQ(recordedConnected(), false);
    EXPECT_EQ(proxyState(home), theirs);
}

// A second launch brings the first one's window up and ends, so no second
// core starts; the lock and socket of a killed client are taken over.
TEST_F(DesktopLifecycleTest, SecondLaunchShowsTheFirstAndEnds)
{
    const QString listening = QStringLiteral("listening for later launches");
    const QString asked = QStringLiteral("a second launch asked for the window");
    ClientProcess first(home);
    ASSERT_TRUE(first.waitForLog(listening)) << first.log().toStdString();

    ClientProcess second(home);
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.log().contains(QStringLiteral("already running")));
    EXPECT_TRUE(first.waitForLog(asked));

    first.terminate(SIGKILL);
    ASSERT_TRUE(first.waitForExit());
    ClientProcess afterCrash(home);
    ASSERT_TRUE(afterCrash.waitForLog(listening)) << afterCrash.log().toStdString();
    ClientProcess another(home);
    ASSERT_TRUE(another.waitForExit());
    EXPECT_EQ(another.exitCode(), 0);
    EXPECT_TRUE(afterCrash.waitForLog(asked));
    afterCrash.terminate(SIGTERM);
    ASSERT_TRUE(afterCrash.waitForExit());
    EXPECT_EQ(afterCrash.exitCode(), 0);
}

} // namespace
