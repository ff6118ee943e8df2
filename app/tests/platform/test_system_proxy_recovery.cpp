#include "isolated_config_home.h"
#include "main/system_proxy_recovery.h"
#include "platform/linux/gnome_system_proxy.h"
#include "test_env.h"

#include <QProcess>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

void resetProxySettings()
{
    QProcess::execute(QStringLiteral("gsettings"), {QStringLiteral("reset-recursively"),
                                                    QStringLiteral("org.gnome.system.proxy")});
}

QString mode()
{
    return gsettingsGet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"));
}

// At start, before sign-in: settings a crashed or killed run left on our port
// come back only when nothing answers there, and only when they are ours.
TEST(SystemProxyRecoveryTest, GivesBackOnlyOurSettingsOnADeadPort)
{
    ASSERT_FALSE(isolatedConfigHome().isEmpty());
    if (!GnomeSystemProxy::isAvailable())
        GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
    const struct
    {
        const char* name;
        bool ours;
        bool listening;
        bool restored;
    } cases[] = {
        {"ours, nothing listening", true, false, true},
        {"ours, the port answers", true, true, false},
        {"the user's own proxy", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetProxySettings();
        ScratchDir dir;
        QTcpServer listener;
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        const int port = listener.serverPort();
        if (!c.listening)
            listener.close();

        GnomeSystemProxy proxy(dir.filePath(QStringLiteral("gnome.json")));
        const QString host = c.ours ? QStringLiteral("127.0.0.1") : QStringLiteral("proxy.example");
        if (c.ours) {
            runTask(proxy.setProxy(SystemProxy::Kind::Http, host, port));
        } else {
            QProcess::execute(QStringLiteral("gsettings"),
                              {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"),
                               QStringLiteral("mode"), QStringLiteral("manual")});
        }
        ASSERT_EQ(mode(), QStringLiteral("'manual'"));

        EXPECT_EQ(runTask(recoverSystemProxy(proxy, port)), c.restored);
        EXPECT_EQ(mode(), c.restored ? QStringLiteral("'none'") : QStringLiteral("'manual'"));
    }
    resetProxySettings();
}

} // namespace
