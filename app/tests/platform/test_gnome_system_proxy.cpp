#include "isolated_config_home.h"
#include "platform/linux/gnome_system_proxy.h"
#include "test_env.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

const QString kProxy = QStringLiteral("org.gnome.system.proxy");

QString kindSchema(const char* kind)
{
    return kProxy + QLatin1Char('.') + QLatin1String(kind);
}

// Reads a key in this process through GSettings itself.
QString readInProcess(const char* schema, const char* key)
{
    GSettings* settings = g_settings_new(schema);
    GVariant* value = g_settings_get_value(settings, key);
    gchar* printed = g_variant_print(value, TRUE);
    const QString text = QString::fromUtf8(printed);
    g_free(printed);
    g_variant_unref(value);
    g_object_unref(settings);
    return text;
}

class GnomeSystemProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(isolatedConfigHome().isEmpty());
        if (!GnomeSystemProxy::isAvailable())
            GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
        GnomeSystemProxy::clean();
    }

    GnomeSystemProxy m_proxy;
};

// The three kinds the client sets, read back by another program.
TEST_F(GnomeSystemProxyTest, SetIsSeenByGsettingsAndCleanSwitchesItOff)
{
    runTask(m_proxy.setProxy(SystemProxy::Kind::Http, QStringLiteral("127.0.0.1"), 7896));
    runTask(m_proxy.setProxy(SystemProxy::Kind::Https, QStringLiteral("127.0.0.1"), 7896));
    runTask(m_proxy.setProxy(SystemProxy::Kind::Socks, QStringLiteral("127.0.0.1"), 7897));

    EXPECT_EQ(gsettingsGet(kProxy, QStringLiteral("mode")), QStringLiteral("'manual'"));
    // Ports set, and the schema's defaults that cleaning restores.
    const struct
    {
        const char* kind;
        const char* port;
        const char* defaultPort;
    } expected[] = {{"http", "7896", "8080"}, {"https", "7896", "0"}, {"socks", "7897", "0"}};
    for (const auto& row : expected) {
        SCOPED_TRACE(row.kind);
        EXPECT_EQ(gsettingsGet(kindSchema(row.kind), QStringLiteral("host")),
                  QStringLiteral("'127.0.0.1'"));
        EXPECT_EQ(gsettingsGet(kindSchema(row.kind), QStringLiteral("port")),
                  QString::fromLatin1(row.port));
        EXPECT_EQ(readInProcess(kindSchema(row.kind).toUtf8().constData(), "host"),
                  QStringLiteral("'127.0.0.1'"));
    }

    runTask(m_proxy.cleanProxy());
    EXPECT_EQ(gsettingsGet(kProxy, QStringLiteral("mode")), QStringLiteral("'none'"));
    EXPECT_EQ(readInProcess("org.gnome.system.proxy", "mode"), QStringLiteral("'none'"));
    for (const auto& row : expected) {
        SCOPED_TRACE(row.kind);
        EXPECT_EQ(gsettingsGet(kindSchema(row.kind), QStringLiteral("host")), QStringLiteral("''"));
        EXPECT_EQ(gsettingsGet(kindSchema(row.kind), QStringLiteral("port")),
                  QString::fromLatin1(row.defaultPort));
    }
}

// Cleaning takes away only what points at this machine: a proxy server the
// user configured stays recorded (switched off), as do keys we never touch.
TEST_F(GnomeSystemProxyTest, CleanKeepsTheUsersOwnEntries)
{
    GSettings* http = g_settings_new("org.gnome.system.proxy.http");
    g_settings_set_string(http, "host", "proxy.example.org");
    g_settings_set_int(http, "port", 3128);
    g_object_unref(http);
    GSettings* proxy = g_settings_new("org.gnome.system.proxy");
    const char* const ignored[] = {"localhost", "intranet.example.org", nullptr};
    g_settings_set_strv(proxy, "ignore-hosts", ignored);
    g_object_unref(proxy);
    runTask(m_proxy.setProxy(SystemProxy::Kind::Socks, QStringLiteral("127.0.0.1"), 7897));

    runTask(m_proxy.cleanProxy());
    EXPECT_EQ(gsettingsGet(kProxy, QStringLiteral("mode")), QStringLiteral("'none'"));
    EXPECT_EQ(gsettingsGet(kindSchema("http"), QStringLiteral("host")),
              QStringLiteral("'proxy.example.org'"));
    EXPECT_EQ(gsettingsGet(kindSchema("http"), QStringLiteral("port")), QStringLiteral("3128"));
    EXPECT_EQ(gsettingsGet(kindSchema("socks"), QStringLiteral("host")), QStringLiteral("''"));
    EXPECT_EQ(gsettingsGet(kProxy, QStringLiteral("ignore-hosts")),
              QStringLiteral("['localhost', 'intranet.example.org']"));
}

// Bad targets are refused before anything is written.
TEST_F(GnomeSystemProxyTest, RejectsBadHostsAndPortsWithoutChangingAnything)
{
    const struct
    {
        const char* host;
        int port;
    } cases[] = {{"127.0.0.1", 0},         {"127.0.0.1", -1}, {"127.0.0.1", 65536}, {"", 7896},
                 {"127.0.0.1 7896", 7896}, {"a\nb", 7896},    {"host'; rm", 7896}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.host);
        EXPECT_THROW(runTask(m_proxy.setProxy(SystemProxy::Kind::Http, QString::fromUtf8(row.host),
                                              row.port)),
                     std::runtime_error);
    }
    EXPECT_EQ(gsettingsGet(kProxy, QStringLiteral("mode")), QStringLiteral("'none'"));
    EXPECT_EQ(gsettingsGet(kindSchema("http"), QStringLiteral("host")), QStringLiteral("''"));
}

} // namespace
