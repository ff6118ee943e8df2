/*
 * Checks how AppSettings::load combines three layers of settings: a defaults file, an optional
 * user file and environment variables, the later ones winning. The fixture writes the two files
 * into a scratch directory, fills a Sources value with their paths and the variables, and hands
 * back the loaded settings. The tests then compare the values that came out and the list of
 * problems, because a bad entry has to be reported and must leave the lower layer's value in
 * force. The table-driven tests with an optional user file delete it before each case, since the
 * directory is shared within one test. One further test loads the packaged defaults instead of the
 * small file defined here.
 */
#include "settings/app_settings.h"
#include "test_env.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The bottom layer for the fixture's tests. Each value is recognisable, so an assertion shows
// which layer a setting came from. The two switches, allow_other_devices and reconnect_on_start,
// are absent, so their tests also show that a key missing here is no problem and yields a built-in
// value.
const QByteArray kDefaults = R"({
  "client_key": "defaultKey1",
  "endpoint_token": "defaultToken1",
  "discovery_hosts": ["https://d1.test", "https://d2.test", "https://d3.test"],
  "version_hosts": ["https://v1.test", "https://v2.test", "https://v3.test"],
  "latency_probe_url": "https://latency.test/generate_204",
  "network_probe_url": "https://probe.test",
  "avatar_base_url": "https://avatar.test/"
})";

class AppSettingsTest : public ::testing::Test
{
protected:
    // A null user means no user file is written, while an empty but non-null one creates an empty
    // file. Nothing here deletes a user.json left by an earlier call, so a caller that loads
    // repeatedly and passes null must remove it first. The defaults are written anew on each call.
    AppSettings load(const QByteArray& user, const QList<std::pair<QString, QString>>& env = {})
    {
        writeFile(QStringLiteral("defaults.json"), kDefaults);
        AppSettings::Sources sources;
        sources.defaultsPath = m_dir.filePath(QStringLiteral("defaults.json"));
        sources.userPath = m_dir.filePath(QStringLiteral("user.json"));
        if (!user.isNull())
            writeFile(QStringLiteral("user.json"), user);
        // Inserting a name twice keeps the last value.
        for (const auto& [name, value] : env)
            sources.environment.insert(name, value);
        return AppSettings::load(sources);
    }

    // Returns void because ASSERT_TRUE leaves the function with a plain return. A failed open is
    // therefore recorded as a test failure, but load still carries on. Truncate matters when a
    // case writes shorter text than the one before, and the file is flushed and closed when it
    // goes out of scope, before the settings are read.
    void writeFile(const QString& name, const QByteArray& contents)
    {
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }

    // New for each test, as GoogleTest builds a new fixture object each time, but shared by the
    // cases looped over inside one test.
    ScratchDir m_dir;
};

} // namespace

TEST_F(AppSettingsTest, EnvironmentBeatsUserFileBeatsDefaults)
{
    // Each case gives the two upper layers and the values expected after merging. The probe
    // address is there to show that a layer replaces single keys: in "environment wins" the key
    // comes from the variable, yet the probe still comes from the user file.
    struct Case
    {
        const char* name;
        QByteArray user; // null = no user file
        QList<std::pair<QString, QString>> env;
        QString clientKey;
        QStringList discovery;
        QString probe;
    };
    const QStringList defaultHosts = {"https://d1.test", "https://d2.test", "https://d3.test"};
    const Case cases[] = {
        {"defaults only", QByteArray(), {}, "defaultKey1", defaultHosts, "https://probe.test"},
        {"user file, only its keys",
         R"({"client_key":"userKey2"})",
         {},
         "userKey2",
         defaultHosts,
         "https://probe.test"},
        {"environment wins",
         R"({"client_key":"userKey2","network_probe_url":"https://user-probe.test"})",
         {{"CORVEL_CLIENT_KEY", "envKey3"}},
         "envKey3",
         defaultHosts,
         "https://user-probe.test"},
        {"environment list, spaces and a trailing slash",
         QByteArray(),
         {{"CORVEL_DISCOVERY_HOSTS", " http://127.0.0.1:40003 , https://b.test:8443/,,"}},
         "defaultKey1",
         {"http://127.0.0.1:40003", "https://b.test:8443"},
         "https://probe.test"},
        {"empty variable counts as unset",
         R"({"client_key":"userKey2"})",
         {{"CORVEL_CLIENT_KEY", ""}},
         "userKey2",
         defaultHosts,
         "https://probe.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the list case would still find the file of the case before it and get
        // "userKey2" where "defaultKey1" is expected.
        QFile::remove(m_dir.filePath(QStringLiteral("user.json")));
        const AppSettings settings = load(c.user, c.env);
        EXPECT_EQ(settings.clientKey(), c.clientKey);
        EXPECT_EQ(settings.discoveryHosts(), c.discovery);
        EXPECT_EQ(settings.networkProbeUrl(), c.probe);
        // No case sets the token or the version hosts, so the defaults must show through whatever
        // the upper layers hold.
        EXPECT_EQ(settings.endpointToken(), "defaultToken1");
        EXPECT_EQ(settings.versionHosts().size(), 3);
        EXPECT_TRUE(settings.problems().isEmpty()) << settings.problems().join('\n').toStdString();
    }
}

TEST_F(AppSettingsTest, BadUserFileIsReportedAndDefaultsStay)
{
    // Valid JSON is not enough: an array or a bare text is refused like broken syntax, because the
    // top level must be an object. No file has to be removed between cases, as each one is
    // non-null and overwrites the last.
    const QByteArray cases[] = {"{ not json", "[1, 2]", "\"text\"", ""};
    for (const QByteArray& user : cases) {
        SCOPED_TRACE(user.toStdString());
        const AppSettings settings = load(user);
        EXPECT_EQ(settings.clientKey(), "defaultKey1");
        EXPECT_EQ(settings.avatarBaseUrl(), "https://avatar.test/");
        // An ASSERT, because front() on an empty list is not allowed.
        ASSERT_EQ(settings.problems().size(), 1);
        EXPECT_TRUE(settings.problems().front().contains(u"not a JSON object"));
        // The message has to name the file, so that the user knows which one to mend.
        EXPECT_TRUE(settings.problems().front().contains(u"user.json"));
    }
}

TEST_F(AppSettingsTest, BadValuesAreIgnoredOneByOne)
{
    struct Case
    {
        const char* name;
        QByteArray user;
        QList<std::pair<QString, QString>> env;
        // Text the single problem must contain: the JSON key when the file is at fault, the
        // variable's name when the environment is.
        const char* problemMentions;
    };
    const Case cases[] = {
        {"wrong type", R"({"client_key": 5})", {}, "client_key"},
        {"header injection", R"({"client_key": "k\r\nX-Evil: 1"})", {}, "client_key"},
        {"base with a path",
         R"({"discovery_hosts": ["https://a.test/api"]})",
         {},
         "discovery_hosts"},
        {"empty host list", R"({"discovery_hosts": []})", {}, "discovery_hosts"},
        {"list of non-texts", R"({"version_hosts": [1]})", {}, "version_hosts"},
        {"not a web address",
         R"({"avatar_base_url": "file:///etc/passwd"})",
         {},
         "avatar_base_url"},
        {"unknown key", R"({"client_kee": "x"})", {}, "client_kee"},
        {"bad environment value",
         QByteArray(),
         {{"CORVEL_NETWORK_PROBE_URL", "ftp://x.test"}},
         "CORVEL_NETWORK_PROBE_URL"},
        {"bad environment list",
         QByteArray(),
         {{"CORVEL_VERSION_HOSTS", "https://ok.test,nope"}},
         "CORVEL_VERSION_HOSTS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_dir.filePath(QStringLiteral("user.json")));
        // A good key beside the bad one still applies.
        QByteArray user = c.user;
        // Puts a good key straight after the opening brace: {"client_kee": "x"} becomes
        // {"endpoint_token": "userToken9", "client_kee": "x"}. replace() changes every brace it
        // finds, so a case's text may hold only one "{".
        if (!user.isNull())
            user.replace("{", R"({"endpoint_token": "userToken9", )");
        const AppSettings settings = load(user, c.env);
        // Exactly one: the good key adds no problem and the bad one is not reported twice.
        ASSERT_EQ(settings.problems().size(), 1) << settings.problems().join('\n').toStdString();
        EXPECT_TRUE(settings.problems().front().contains(QLatin1String(c.problemMentions)))
            << settings.problems().front().toStdString();
        EXPECT_EQ(settings.clientKey(), "defaultKey1");
        EXPECT_EQ(settings.discoveryHosts().size(), 3);
        EXPECT_EQ(settings.versionHosts().size(), 3);
        EXPECT_EQ(settings.networkProbeUrl(), "https://probe.test");
        EXPECT_EQ(settings.avatarBaseUrl(), "https://avatar.test/");
        // The environment cases have no user file, so there the token would be the default.
        if (!user.isNull()) {
            EXPECT_EQ(settings.endpointToken(), "userToken9");
        }
    }
}

TEST_F(AppSettingsTest, MissingUserFileIsNotAProblem)
{
    const AppSettings settings = load(QByteArray());
    EXPECT_TRUE(settings.problems().isEmpty());
}

// Other devices may use the proxy only when the user says so, in a file or
// the environment; anything unclear keeps it off.
TEST_F(AppSettingsTest, OtherDevicesAreAllowedOnlyWhenSaid)
{
    struct Case
    {
        const char* name;
        QByteArray user;
        QList<std::pair<QString, QString>> env;
        bool allowed;
        bool problem;
    };
    // A JSON text "true" is not taken for the boolean: it is reported and the switch stays off.
    // Variables accept several spellings, and "NO" shows both that capitals are accepted and that
    // a variable can turn off what the file turned on.
    const Case cases[] = {
        {"not said", QByteArray(), {}, false, false},
        {"file: true", R"({"allow_other_devices": true})", {}, true, false},
        {"file: false", R"({"allow_other_devices": false})", {}, false, false},
        {"file: a text", R"({"allow_other_devices": "true"})", {}, false, true},
        {"variable: on", QByteArray(), {{"CORVEL_ALLOW_OTHER_DEVICES", "on"}}, true, false},
        {"variable: 1", QByteArray(), {{"CORVEL_ALLOW_OTHER_DEVICES", "1"}}, true, false},
        {"variable: NO over the file",
         R"({"allow_other_devices": true})",
         {{"CORVEL_ALLOW_OTHER_DEVICES", "NO"}},
         false,
         false},
        {"variable: maybe", QByteArray(), {{"CORVEL_ALLOW_OTHER_DEVICES", "maybe"}}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_dir.filePath(QStringLiteral("user.json")));
        const AppSettings settings = load(c.user, c.env);
        EXPECT_EQ(settings.allowOtherDevices(), c.allowed);
        EXPECT_EQ(!settings.problems().isEmpty(), c.problem)
            << settings.problems().join('\n').toStdString();
    }
}

// Uses neither the fixture nor a user file, so the values checked are those of the packaged
// defaults file itself.
TEST(PackagedSettingsTest, PackagedDefaultsAreCompleteAndValid)
{
    AppSettings::Sources sources;
    sources.defaultsPath = AppSettings::packagedDefaultsPath();
    const AppSettings settings = AppSettings::load(sources);
    EXPECT_TRUE(settings.problems().isEmpty()) << settings.problems().join('\n').toStdString();
    // Anchored at both ends, so 29 or 31 characters or any punctuation fail.
    const QRegularExpression key(QStringLiteral("^[A-Za-z0-9]{30}$"));
    EXPECT_TRUE(key.match(settings.clientKey()).hasMatch());
    EXPECT_TRUE(key.match(settings.endpointToken()).hasMatch());
    EXPECT_EQ(settings.discoveryHosts().size(), 3);
    EXPECT_EQ(settings.versionHosts().size(), 3);
    EXPECT_TRUE(settings.networkProbeUrl().startsWith(u"https://"));
    EXPECT_TRUE(settings.latencyProbeUrl().startsWith(u"https://"));
    EXPECT_FALSE(settings.allowOtherDevices());
}

// Connecting again at start is on unless a layer says otherwise; the file
// takes a JSON boolean, a variable the usual spellings of on and off.
TEST_F(AppSettingsTest, ReconnectOnStartIsASwitch)
{
    struct Case
    {
        const char* name;
        QByteArray user;
        QList<std::pair<QString, QString>> env;
        bool reconnect;
        bool reported;
    };
    // This switch falls back to on, the opposite of allow_other_devices: a text in the file or
    // "maybe" in the variable is reported and leaves it true. "Yes" over a false in the file shows
    // the variable winning in the other direction.
    const Case cases[] = {
        {"default", QByteArray(), {}, true, false},
        {"file off", R"({"reconnect_on_start": false})", {}, false, false},
        {"file text is no boolean", R"({"reconnect_on_start": "no"})", {}, true, true},
        {"variable off", QByteArray(), {{"CORVEL_RECONNECT_ON_START", "0"}}, false, false},
        {"variable on beats file off",
         R"({"reconnect_on_start": false})",
         {{"CORVEL_RECONNECT_ON_START", "Yes"}},
         true,
         false},
        {"variable nonsense", QByteArray(), {{"CORVEL_RECONNECT_ON_START", "maybe"}}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the previous case's file.
        QFile::remove(m_dir.filePath(QStringLiteral("user.json")));
        const AppSettings settings = load(c.user, c.env);
        EXPECT_EQ(settings.reconnectOnStart(), c.reconnect);
        // The problem names the JSON key or the variable, depending on the layer. The search is
        // case-sensitive, so the lower-case key would not match the variable's name and both are
        // looked for.
        const bool reported =
            settings.problems().join(u'\n').contains(QStringLiteral("reconnect_on_start")) ||
            settings.problems().join(u'\n').contains(QStringLiteral("CORVEL_RECONNECT_ON_START"));
        EXPECT_EQ(reported, c.reported) << settings.problems().join(u'\n').toStdString();
    }
}
