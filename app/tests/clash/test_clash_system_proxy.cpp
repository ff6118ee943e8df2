/*
 * Checks that the service turns the desktop's proxy setting on and off, judged by what the
 * gsettings tool reports and not by the service's own state alone. Small helpers read one key at a
 * time, and the fixture starts a service and then replaces its ports so that each test can
 * recognise its own values. A start also clears an old proxy in the background, so the tests wait
 * for the matching log line before they set a new one. The last test sends a real download through
 * the proxy found in the desktop settings.
 */
#include "clash_fixture.h"
#include "http_test_server.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// What another program reads from the desktop's proxy settings.
QString gsettings(const QString& schema, const QString& key)
{
    QProcess process;
    process.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
    // Waits up to ten seconds. If the tool is missing or fails, the output is empty and the
    // comparison in the test fails.
    process.waitForFinished(10000);
    // trimmed removes the line end but not the single quotes that gsettings puts around strings.
    // Expected texts therefore read "'manual'", while port numbers have no quotes.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString proxyMode()
{
    return gsettings(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"));
}

// Each kind of proxy has its own child schema, so "http" reads the port from
// org.gnome.system.proxy.http.
QString kindPort(const char* kind)
{
    return gsettings(QStringLiteral("org.gnome.system.proxy.") + QLatin1String(kind),
                     QStringLiteral("port"));
}

QString kindHost(const char* kind)
{
    return gsettings(QStringLiteral("org.gnome.system.proxy.") + QLatin1String(kind),
                     QStringLiteral("host"));
}

class ClashSystemProxyTest : public ClashFixture
{
protected:
    ClashService& startWithPorts(std::optional<qint64> mixed, std::optional<qint64> socks)
    {
        ClashService& clash = startService();
        // The line reports the proxy state going to false during start-up. Going on earlier would
        // let that late update collide with the proxy a test is about to set.
        waitUntil([&] { return log.contains(QStringLiteral("更新系统代理状态: false")); });
        // Works on a copy, so everything except the two ports stays as the service had it.
        ClashConfigEntity entity = *clash.configEntity();
        entity.mixedPort = mixed;
        entity.socksPort = socks;
        clash.setConfigEntity(entity);
        return clash;
    }
};

} // namespace

TEST_F(ClashSystemProxyTest, SetPointsTheDesktopAtTheCore)
{
    struct Case
    {
        const char* name;
        std::optional<qint64> mixed, socks;
        bool on;
        bool socksSet;
    };
    // The mixed port decides: with 17001 both http and https point at 17001, and without a usable
    // one the desktop is left alone even if the SOCKS port is valid. The SOCKS port is an optional
    // addition, and 0 leaves it out.
    const Case cases[] = {
        {"mixed and socks", 17001, 17002, true, true},
        {"socks 0 is skipped", 17003, 0, true, false},
        {"mixed 0 changes nothing", 0, 17004, false, false},
        {"mixed missing changes nothing", std::nullopt, 17005, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClashService& clash = startWithPorts(c.mixed, c.socks);
        runTask(clash.setSystemProxy());
        EXPECT_EQ(clash.systemProxyOn(), c.on);
        EXPECT_EQ(clash.isSystemProxy(), c.on);
        EXPECT_EQ(proxyMode(), c.on ? "'manual'" : "'none'");
        if (c.on) {
            EXPECT_EQ(kindHost("http"), "'127.0.0.1'");
            EXPECT_EQ(kindPort("http"), QString::number(*c.mixed));
            EXPECT_EQ(kindPort("https"), QString::number(*c.mixed));
        } else {
            EXPECT_TRUE(log.contains(QStringLiteral("桌面端代理设置失败: mixedPort无效 (")));
        }
        // When SOCKS was not set, the desktop must not show the case's port. The check is left out
        // for 0, which is no port that could be recognised.
        if (c.socksSet)
            EXPECT_EQ(kindPort("socks"), QString::number(*c.socks));
        else if (*c.socks > 0)
            EXPECT_NE(kindPort("socks"), QString::number(*c.socks));
        // Clears the desktop setting before the service goes, because it outlives the service and
        // would otherwise carry over into the next case.
        runTask(clash.clearSystemProxy());
        service.reset();
    }
}

// The flag is switched on by hand first, so the test can tell that a refused call leaves it as it
// was instead of resetting it.
TEST_F(ClashSystemProxyTest, SetWithoutSettingsLeavesTheFlag)
{
    ClashService& clash = createService();
    runTask(clash.setIsSystemProxy(true));
    runTask(clash.setSystemProxy());
    EXPECT_TRUE(log.contains(QStringLiteral("setSystemProxy failed: configEntity is null")));
    EXPECT_TRUE(clash.systemProxyOn());
}

TEST_F(ClashSystemProxyTest, ClearIsPermanentUnlessToldOtherwise)
{
    ClashService& clash = startWithPorts(17011, 17012);
    runTask(clash.setSystemProxy());
    ASSERT_EQ(proxyMode(), "'manual'");

    // With false the desktop goes back to 'none' but the remembered wish for a proxy stays on. The
    // call without an argument further down also drops that wish.
    runTask(clash.clearSystemProxy(false));
    EXPECT_EQ(proxyMode(), "'none'");
    EXPECT_TRUE(clash.systemProxyOn());
    EXPECT_TRUE(clash.isSystemProxy());

    runTask(clash.setSystemProxy());
    runTask(clash.closeClashDaemon());
    EXPECT_EQ(proxyMode(), "'none'") << "closing takes the proxy away";
    EXPECT_TRUE(clash.isSystemProxy()) << "and keeps the flag for the next start";

    runTask(clash.clearSystemProxy());
    EXPECT_FALSE(clash.systemProxyOn());
    EXPECT_FALSE(clash.isSystemProxy());
}

TEST_F(ClashSystemProxyTest, StartClearsAProxyLeftByAnEarlierRun)
{
    {
        ClashService& earlier = startWithPorts(17021, 0);
        runTask(earlier.setSystemProxy());
        ASSERT_EQ(proxyMode(), "'manual'");
        // Ends the first run without clearSystemProxy, so cleaning up is left to the next start.
        service.reset();
    }
    // The earlier start may have logged the same line, and the wait below must not be satisfied by
    // it.
    log.clear();
    ClashService& clash = startService();
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("系统代理清理完成")); }));
    EXPECT_EQ(proxyMode(), "'none'");
    EXPECT_FALSE(clash.isSystemProxy());
}

// The whole road: the desktop's proxy setting leads curl through the core,
// and the relayed bytes show up in the sampled rates.
TEST_F(ClashSystemProxyTest, CurlFollowsTheDesktopProxyThroughTheCore)
{
    // 2.5 MiB in 64 KiB pieces every 50 ms: the transfer spans whole seconds
    // of the core's sampling.
    const QByteArray page(40 * 64 * 1024, 'x');
    // The body has 40 pieces, so with 50 ms for each the transfer takes about two seconds.
    HttpTestServer server([&](const HttpTestServer::Request&) {
        return std::optional<HttpTestServer::Reply>(
            HttpTestServer::Reply{200, {}, page, 50, 64 * 1024});
    });
    ASSERT_TRUE(server.listen());
    ClashService& clash = startService();
    // The clean-up at start has to be finished, or it could remove the proxy set on the next line.
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("系统代理清理完成")); }));
    runTask(clash.setSystemProxy());
    ASSERT_TRUE(clash.systemProxyOn());

    // The quotes that gsettings prints have to go before the host can be part of a URL.
    const QString host = kindHost("http").remove(u'\'');
    const QString port = kindPort("http");
    EXPECT_EQ(port.toInt(), mixedPort);
    // Keeps the highest rate, because the current one falls again once the transfer is over.
    double peakDown = 0;
    QObject::connect(&clash, &ClashService::downloadRateChanged,
                     [&] { peakDown = std::max(peakDown, clash.downloadRate()); });
    // curl does not read the desktop settings by itself, so the host and port found there are
    // passed with -x. The -w format prints the status and the number of bytes received, which
    // makes the result easy to compare.
    const QStringList arguments = {QStringLiteral("-s"),
                                   QStringLiteral("-o"),
                                   QStringLiteral("/dev/null"),
                                   QStringLiteral("-w"),
                                   QStringLiteral("%{http_code} %{size_download}"),
                                   QStringLiteral("--noproxy"),
                                   QStringLiteral(""),
                                   QStringLiteral("-x"),
                                   QStringLiteral("http://%1:%2").arg(host, port),
                                   server.baseUrl() + QStringLiteral("/page")};
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    // Polls instead of calling waitForFinished, which would block the event loop that the server
    // in this process needs to send its answer.
    ASSERT_TRUE(waitUntil([&] { return curl.state() == QProcess::NotRunning; }, 60000));
    // All 2,621,440 bytes must have arrived, so the expected output is "200 2621440".
    EXPECT_EQ(QString::fromUtf8(curl.readAllStandardOutput()),
              QStringLiteral("200 %1").arg(page.size()));
    EXPECT_GT(peakDown, 0.0) << "the core's sampled rate saw the relayed bytes";
    runTask(clash.clearSystemProxy());
}
