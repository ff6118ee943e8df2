/*
 * Drives the core service through its start, port set-up, locking and shutdown, and checks the
 * results in the working folder, the preference store, the log and the core's own settings. Most
 * tests start a service through the fixture and then look at what init left behind; a few use one
 * that was created but not started. A started service also refreshes in the background, so tests
 * that destroy or re-init one wait for that refresh first. The last test covers the loading of the
 * native library by itself.
 */
#include "clash_fixture.h"
#include "generated_bindings/native_library.h"
#include "service/clash_service_paths.h"
#include "service/config_converter_yaml.h"
#include "service/core_controller.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using ClashLifecycleTest = ClashFixture;

// A folder needs the execute bit to be entered, so true gives 0700 for the working folder and
// false gives 0600 for a file in it.
QFileDevice::Permissions ownerOnly(bool executable)
{
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable)
        permissions |= QFileDevice::ExeOwner;
    return permissions;
}

// Qt also reports the current user's own access in separate User bits. Masking them out leaves the
// nine owner, group and other bits, which can be compared with ownerOnly().
QFileDevice::Permissions accessOf(const QString& path)
{
    const QFileDevice::Permissions everyone =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther |
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    return QFileInfo(path).permissions() & everyone;
}

} // namespace

TEST_F(ClashLifecycleTest, FirstStartPreparesThePrivateWorkingFolder)
{
    ClashService& clash = startService();
    EXPECT_EQ(clash.clashDirectory(), clashDir());
    EXPECT_EQ(accessOf(clashDir()), ownerOnly(true));
    const QByteArray packaged = readFile(ClashPaths::packagedConfig());
    // Makes sure the packaged file has a port of its own, so that finding the test's port in the
    // written file proves a replacement.
    ASSERT_TRUE(packaged.contains("mixed-port: 7896\n"));
    // The packaged profile with the mixed port forced and the core reachable
    // only by this client, from this machine.
    nlohmann::json expected = ConfigYaml::parse(QString::fromUtf8(packaged));
    expected["mixed-port"] = mixedPort;
    expected["secret"] = CoreController::secret().toStdString();
    expected["allow-lan"] = false;
    expected["bind-address"] = "127.0.0.1";
    const nlohmann::json written =
        ConfigYaml::parse(QString::fromUtf8(readFile(clashFile(QStringLiteral("config.yaml")))));
    // Comparing parsed documents ignores layout, yet still fails on a key that was lost, added or
    // changed beyond the four set above.
    EXPECT_EQ(written, expected);
    EXPECT_EQ(accessOf(clashFile(QStringLiteral("config.yaml"))), ownerOnly(false));
    EXPECT_GT(QFileInfo(clashFile(QStringLiteral("Country.mmdb"))).size(), 1000000);
    EXPECT_TRUE(QFile::exists(clashFile(QStringLiteral("clash.lock"))));
    EXPECT_TRUE(clash.holdsLock());
    EXPECT_TRUE(log.contains(QStringLiteral("parse ok")));
    EXPECT_TRUE(log.contains(QStringLiteral("init cs ok.")));
    EXPECT_TRUE(log.contains(QStringLiteral("没有缓存的配置文件，使用默认配置")));
    EXPECT_TRUE(log.contains(QStringLiteral("没有缓存的代理信息，等待网络获取")));
    EXPECT_EQ(clash.currentYaml(), "config.yaml");
    EXPECT_FALSE(clash.systemProxyOn());
}

TEST_F(ClashLifecycleTest, LaterStartKeepsTheDatabaseAndReplacesTheProfile)
{
    // Both files hold content no real start would write, which shows afterwards which of them was
    // touched.
    writeFile(clashFile(QStringLiteral("Country.mmdb")), "kept");
    writeFile(clashFile(QStringLiteral("config.yaml")), "mixed-port: 1\n");
    startService();
    EXPECT_EQ(readFile(clashFile(QStringLiteral("Country.mmdb"))), "kept");
    const QString replaced = QString::fromUtf8(readFile(clashFile(QStringLiteral("config.yaml"))));
    EXPECT_EQ(ConfigYaml::parse(replaced)["mixed-port"], mixedPort);
    // The old file had no rules, so these show that the whole profile was replaced and not just
    // its port line.
    EXPECT_EQ(ConfigYaml::parse(replaced)["rules"], nlohmann::ordered_json{"MATCH,DIRECT"});
}

TEST_F(ClashLifecycleTest, PortsComeFromPreferencesAndSettings)
{
    struct Case
    {
        const char* name;
        std::optional<qint64> http, socks;
        qint64 expectedHttp, expectedSocks;
    };
    // With nothing stored the ports fall back to 12346 and 12347; stored values such as 20001 and
    // 20002 win over them.
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt, 12346, 12347},
        {"stored", 20001, 20002, 20001, 20002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store outlives each round, so values from an earlier case are cleared before this
        // one sets its own.
        runTask(store.remove(QStringLiteral("http-port")));
        runTask(store.remove(QStringLiteral("socks-port")));
        if (c.http)
            runTask(store.setInt(QStringLiteral("http-port"), *c.http));
        if (c.socks)
            runTask(store.setInt(QStringLiteral("socks-port"), *c.socks));
        // Unlike the other two, a stored mixed port does not count: the 1 written here must be
        // overwritten by the configured port, both in the service and in the store.
        runTask(store.setInt(QStringLiteral("mixed-port"), 1));
        ClashService& clash = createService();
        runTask(clash.init());
        EXPECT_EQ(clash.preferredHttpPort(), c.expectedHttp);
        EXPECT_EQ(clash.preferredSocksPort(), c.expectedSocks);
        EXPECT_EQ(clash.preferredMixedPort(), mixedPort);
        EXPECT_EQ(clash.controllerPort(), controllerPort);
        EXPECT_EQ(store.getInt(QStringLiteral("mixed-port")), qint64(mixedPort));
        // The refresh has to finish before the service is destroyed below.
        EXPECT_TRUE(waitForBackgroundRefresh(clash));
        service.reset();
    }
}

TEST_F(ClashLifecycleTest, SecondInstanceLogsTheLockAndStillStarts)
{
    ClashService& first = startService();
    ASSERT_TRUE(first.holdsLock());
    auto second = std::make_unique<ClashService>();
    // Clearing the log here makes sure that the messages found next come from the second instance
    // and not from the first.
    log.clear();
    EXPECT_EQ(runTask(second->init()), second.get());
    EXPECT_TRUE(log.contains(QStringLiteral("acquire lock error")));
    EXPECT_FALSE(second->holdsLock());
    EXPECT_TRUE(log.contains(QStringLiteral("parse ok")));
    EXPECT_TRUE(waitForBackgroundRefresh(*second));

    // Closing releases the lock for the next taker; a re-init takes it again.
    runTask(first.closeClashDaemon());
    EXPECT_FALSE(first.holdsLock());
    runTask(second->init());
    EXPECT_TRUE(second->holdsLock());
    EXPECT_TRUE(waitForBackgroundRefresh(*second));
}

TEST_F(ClashLifecycleTest, CheckPortFillsOnlyZeroPortsInOrder)
{
    ClashService& clash = startService();
    const qint64 http = clash.preferredHttpPort();
    const qint64 socks = clash.preferredSocksPort();

    ASSERT_TRUE(clash.changeConfigField(QStringLiteral("port"), 0));
    ASSERT_TRUE(clash.changeConfigField(QStringLiteral("mixed-port"), 0));
    ASSERT_TRUE(clash.changeConfigField(QStringLiteral("socks-port"), 0));
    ASSERT_TRUE(clash.configEntity());
    // Confirms that the zero was read back from the core; otherwise the checks after checkPort()
    // could pass on the old values.
    ASSERT_EQ(clash.configEntity()->port, 0);
    clash.checkPort();
    EXPECT_EQ(clash.configEntity()->port, http);
    EXPECT_EQ(clash.configEntity()->mixedPort, mixedPort);
    EXPECT_EQ(clash.configEntity()->socksPort, socks);
}

TEST_F(ClashLifecycleTest, CheckPortWithoutSettingsChangesNothing)
{
    // The service is created but not started, so there are no core settings yet; checkPort() must
    // cope with that and not make any up.
    ClashService& clash = createService();
    clash.checkPort();
    EXPECT_FALSE(clash.configEntity());
}

TEST_F(ClashLifecycleTest, CloseWithoutSystemProxyOnlyReleasesTheLock)
{
    ClashService& clash = startService();
    log.clear();
    runTask(clash.closeClashDaemon());
    EXPECT_TRUE(log.contains(QStringLiteral("closing daemon")));
    EXPECT_FALSE(clash.holdsLock());
    // No system proxy was switched on, so closing must not log an update of its state.
    EXPECT_FALSE(log.contains(QStringLiteral("更新系统代理状态")));
}

TEST(NativeLibraryTest, MissingLibraryOrFunctionIsAnError)
{
    EXPECT_THROW(NativeLibrary(QStringLiteral("libclash-missing.so")), std::runtime_error);
    // This library exists and loads, so the constructor succeeds; the error comes when a function
    // it does not export is called.
    NativeLibrary notTheCore(QStringLiteral("libm.so.6"));
    EXPECT_THROW(notTheCore.get_traffic(), std::runtime_error);
}
