#include "isolated_config_home.h"
#include "platform/linux/gnome_system_proxy.h"
#include "test_env.h"

#include <QFile>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

const QString kProxy = QStringLiteral("org.gnome.system.proxy");
const char* const kSchemas[] = {"org.gnome.system.proxy", "org.gnome.system.proxy.http",
                                "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"};

QString kindSchema(const char* kind)
{
    return kProxy + QLatin1Char('.') + QLatin1String(kind);
}

// A user's own proxy set-up, written the way the settings panel writes it.
struct UserSetup
{
    const char* name;
    const char* mode = nullptr; // null: never set
    const char* autoconfig = nullptr;
    std::vector<const char*> ignoreHosts;
    const char* httpHost = nullptr;
    int httpPort = 0;
};

void write(const UserSetup& setup)
{
    GSettings* root = g_settings_new("org.gnome.system.proxy");
    if (setup.mode)
        g_settings_set_string(root, "mode", setup.mode);
    if (setup.autoconfig)
        g_settings_set_string(root, "autoconfig-url", setup.autoconfig);
    if (!setup.ignoreHosts.empty()) {
        std::vector<const char*> hosts = setup.ignoreHosts;
        hosts.push_back(nullptr);
        g_settings_set_strv(root, "ignore-hosts", hosts.data());
    }
    g_object_unref(root);
    if (setup.httpHost) {
        GSettings* http = g_settings_new("org.gnome.system.proxy.http");
        g_settings_set_string(http, "host", setup.httpHost);
        g_settings_set_int(http, "port", setup.httpPort);
        g_object_unref(http);
    }
    g_settings_sync();
}

// Every key of the four schemas with its own value, or "-" when the key has
// none (its default is in force): what "exactly as it was" compares.
QStringList userValues()
{
    QStringList values;
    for (const char* id : kSchemas) {
        GSettings* settings = g_settings_new(id);
        GSettingsSchema* schema = nullptr;
        g_object_get(settings, "settings-schema", &schema, nullptr);
        gchar** keys = g_settings_schema_list_keys(schema);
        for (gchar** key = keys; *key; ++key) {
            GVariant* value = g_settings_get_user_value(settings, *key);
            gchar* printed = value ? g_variant_print(value, TRUE) : g_strdup("-");
            values << QStringLiteral("%1 %2=%3")
                          .arg(QLatin1String(id), QLatin1String(*key), QString::fromUtf8(printed));
            g_free(printed);
            if (value)
                g_variant_unref(value);
        }
        g_strfreev(keys);
        g_settings_schema_unref(schema);
        g_object_unref(settings);
    }
    return values;
}

void resetAll()
{
    for (const char* id : kSchemas) {
        GSettings* settings = g_settings_new(id);
        GSettingsSchema* schema = nullptr;
        g_object_get(settings, "settings-schema", &schema, nullptr);
        gchar** keys = g_settings_schema_list_keys(schema);
        for (gchar** key = keys; *key; ++key)
            g_settings_reset(settings, *key);
        g_strfreev(keys);
        g_settings_schema_unref(schema);
        g_object_unref(settings);
    }
    g_settings_sync();
}

void connectAll(GnomeSystemProxy& proxy, int port)
{
    for (SystemProxy::Kind kind : {SystemProxy::Kind::Http, SystemProxy::Kind::Https})
        runTask(proxy.setProxy(kind, QStringLiteral("127.0.0.1"), port));
    runTask(proxy.setProxy(SystemProxy::Kind::Socks, QStringLiteral("127.0.0.1"), port + 1));
}

class GnomeSystemProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(isolatedConfigHome().isEmpty());
        if (!GnomeSystemProxy::isAvailable())
            GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
        resetAll();
        m_proxy.setOwnPort(7896);
    }

    // One backup file per test, as the app keeps one in its data folder.
    GnomeSystemProxy makeProxy() const
    {
        GnomeSystemProxy proxy(m_dir.filePath(QStringLiteral("gnome.json")));
        return proxy;
    }

    ScratchDir m_dir;
    GnomeSystemProxy m_proxy = makeProxy();
};

// Whatever the user had, connecting and disconnecting gives back exactly that,
// down to keys that never had a value of their own.
TEST_F(GnomeSystemProxyTest, DisconnectGivesBackExactlyWhatTheUserHad)
{
    const UserSetup setups[] = {
        {"never configured"},
        {"automatic (PAC)",
         "auto",
         "http://wpad.example/proxy.pac",
         {"localhost", "intranet.example.org"}},
        {"own manual proxy", "manual", nullptr, {}, "proxy.example.org", 3128},
        {"switched off, server kept", "none", nullptr, {}, "proxy.example.org", 3128},
    };
    for (const UserSetup& setup : setups) {
        SCOPED_TRACE(setup.name);
        resetAll();
        write(setup);
        const QStringList before = userValues();

        connectAll(m_proxy, 7896);
        EXPECT_EQ(gsettingsGet(kProxy, QStringLiteral("mode")), QStringLiteral("'manual'"));
        EXPECT_EQ(gsettingsGet(kindSchema("http"), QStringLiteral("host")),
                  QStringLiteral("'127.0.0.1'"));
        EXPECT_EQ(gsettingsGet(kindSchema("https"), QStringLiteral("port")),
                  QStringLiteral("7896"));
        EXPECT_EQ(gsettingsGet(kindSchema("socks"), QStringLiteral("port")),
                  QStringLiteral("7897"));
        EXPECT_TRUE(runTask(m_proxy.isSetByUs()));

        runTask(m_proxy.cleanProxy());
        EXPECT_EQ(userValues(), before);
        EXPECT_FALSE(QFile::exists(m_proxy.backup().path())) << "nothing left to give back";
    }
}

// The bypass list goes with our proxy, after the user's own entries.
TEST_F(GnomeSystemProxyTest, BypassListIsWrittenWithOurProxy)
{
    write({"own exceptions", nullptr, nullptr, {"localhost", "intranet.example.org"}});
    runTask(m_proxy.setProxy(SystemProxy::Kind::Http, QStringLiteral("127.0.0.1"), 7896));
    EXPECT_EQ(gsettingsGet(kProxy, QStringLiteral("ignore-hosts")),
              QStringLiteral("['localhost', 'intranet.example.org', '127.0.0.0/8', '::1', "
                             "'10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', '169.254.0.0/16', "
                             "'fc00::/7', 'fe80::/10', '*.local']"));
    // A second kind adds nothing twice.
    runTask(m_proxy.setProxy(SystemProxy::Kind::Https, QStringLiteral("127.0.0.1"), 7896));
    EXPECT_EQ(gsettingsGet(kProxy, QStringLiteral("ignore-hosts")).count(QStringLiteral("::1")), 1);
}

// The start-up clean-up must never switch off a proxy the user set up: only
// settings that point at our port, or that we recorded as ours, are cleaned.
TEST_F(GnomeSystemProxyTest, SettingsThatAreNotOursAreNeverTouched)
{
    const UserSetup setups[] = {
        {"own PAC", "auto", "http://wpad.example/proxy.pac"},
        {"own remote proxy", "manual", nullptr, {}, "proxy.example.org", 3128},
        {"own local proxy on another port", "manual", nullptr, {}, "127.0.0.1", 8118},
        {"our host and port, but switched off", "none", nullptr, {}, "127.0.0.1", 7896},
    };
    for (const UserSetup& setup : setups) {
        SCOPED_TRACE(setup.name);
        resetAll();
        write(setup);
        const QStringList before = userValues();
        EXPECT_FALSE(runTask(m_proxy.isSetByUs()));
        runTask(m_proxy.cleanProxy());
        EXPECT_EQ(userValues(), before);
    }
}

// The user sets up their own proxy while ours is on: disconnecting leaves
// theirs, and the saved values (now out of date) are dropped.
TEST_F(GnomeSystemProxyTest, ChangedByTheUserWhileConnectedIsLeftAlone)
{
    write({"PAC before", "auto", "http://old.example/proxy.pac"});
    connectAll(m_proxy, 7896);
    write({"PAC now", "auto", "http://new.example/proxy.pac"});
    const QStringList theirs = userValues();

    runTask(m_proxy.cleanProxy());
    EXPECT_EQ(userValues(), theirs);
    EXPECT_FALSE(QFile::exists(m_proxy.backup().path()));
}

// The process is killed while connected: the backup on disk marks the
// settings as ours, also for a later run that uses another mixed port, and
// that run gives the user's settings back.
TEST_F(GnomeSystemProxyTest, ALaterRunGivesBackWhatAKilledRunTook)
{
    write({"own manual proxy", "manual", nullptr, {"localhost"}, "proxy.example.org", 3128});
    const QStringList before = userValues();
    {
        GnomeSystemProxy killed = makeProxy();
        connectAll(killed, 7896);
    }
    GnomeSystemProxy next = makeProxy();
    next.setOwnPort(17000);
    EXPECT_TRUE(runTask(next.isSetByUs()));
    runTask(next.cleanProxy());
    EXPECT_EQ(userValues(), before);
}

// Settings at our port left by a run without a backup (an older version):
// our entries go and proxies are switched off; other entries stay.
TEST_F(GnomeSystemProxyTest, OurPortWithoutABackupIsSwitchedOff)
{
    write({"left behind", "manual", nullptr, {}, "127.0.0.1", 7896});
    GSettings* https = g_settings_new("org.gnome.system.proxy.https");
    g_settings_set_string(https, "host", "proxy.example.org");
    g_settings_set_int(https, "port", 3128);
    g_object_unref(https);

    EXPECT_TRUE(runTask(m_proxy.isSetByUs()));
    runTask(m_proxy.cleanProxy());
    EXPECT_EQ(gsettingsGet(kProxy, QStringLiteral("mode")), QStringLiteral("'none'"));
    EXPECT_EQ(gsettingsGet(kindSchema("http"), QStringLiteral("host")), QStringLiteral("''"));
    EXPECT_EQ(gsettingsGet(kindSchema("https"), QStringLiteral("host")),
              QStringLiteral("'proxy.example.org'"));
}

// A backup edited by hand (or cut short) never takes the settings with it.
TEST_F(GnomeSystemProxyTest, AnUnusableBackupStillCleans)
{
    connectAll(m_proxy, 7896);
    QFile backup(m_proxy.backup().path());
    ASSERT_TRUE(backup.open(QIODevice::WriteOnly | QIODevice::Truncate));
    backup.write(R"({"applied": {"http": 7896}, "values": {"mode": "42", "http.port": "'x'"}})");
    backup.close();

    runTask(m_proxy.cleanProxy());
    EXPECT_EQ(gsettingsGet(kProxy, QStringLiteral("mode")), QStringLiteral("'none'"));
    EXPECT_EQ(gsettingsGet(kindSchema("http"), QStringLiteral("port")), QStringLiteral("8080"));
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
    const QStringList before = userValues();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.host);
        EXPECT_THROW(runTask(m_proxy.setProxy(SystemProxy::Kind::Http, QString::fromUtf8(row.host),
                                              row.port)),
                     std::runtime_error);
    }
    EXPECT_EQ(userValues(), before);
    EXPECT_FALSE(QFile::exists(m_proxy.backup().path()));
}

} // namespace
