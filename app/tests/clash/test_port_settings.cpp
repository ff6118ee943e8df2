/*
 * Loads the settings from a defaults file, an optional user file and a set of environment values,
 * then checks the two resulting ports and how many problems were noted. A rejected value costs one
 * problem and leaves the default in force. The sources must be complete, and their files written
 * out, before load() is called.
 */
#include "settings/app_settings.h"
#include "test_env.h"

#include <QFile>
#include <gtest/gtest.h>

// The core's control port and the mixed port: built-in defaults, packaged
// values, and overrides that are checked like every other setting.
TEST(PortSettingsTest, DefaultsOverridesAndBadValues)
{
    struct Case
    {
        const char* name;
        // Null and empty differ here: an empty array would still create a user file, one with no
        // content.
        QByteArray user; // null = no user file
        QList<std::pair<QString, QString>> env;
        quint16 controller, mixed;
        int problems;
    };
    // Both bad cases spoil one port in the file and the other in the environment, hence two
    // problems each. 70000 is above 65535 and 0 is refused as well. "7000" is not converted from
    // text, and "12ab" is not read as 12.
    const Case cases[] = {
        {"packaged", QByteArray(), {}, 22345, 7896, 0},
        {"environment",
         QByteArray(),
         {{"CORVEL_CONTROLLER_PORT", "40001"}, {"CORVEL_MIXED_PORT", "40002"}},
         40001,
         40002,
         0},
        {"user file", R"({"controller_port": 40003, "mixed_port": 40004})", {}, 40003, 40004, 0},
        {"out of range",
         R"({"controller_port": 70000})",
         {{"CORVEL_MIXED_PORT", "0"}},
         22345,
         7896,
         2},
        {"wrong type",
         R"({"mixed_port": "7000"})",
         {{"CORVEL_CONTROLLER_PORT", "12ab"}},
         22345,
         7896,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        AppSettings::Sources sources;
        sources.defaultsPath = AppSettings::packagedDefaultsPath();
        if (!c.user.isNull()) {
            sources.userPath = dir.filePath(QStringLiteral("user.json"));
            // The file closes at the end of this block, which puts its content on disk before
            // load() reads it.
            QFile file(sources.userPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.user);
        }
        for (const auto& [name, value] : c.env)
            sources.environment.insert(name, value);
        const AppSettings settings = AppSettings::load(sources);
        EXPECT_EQ(settings.controllerPort(), c.controller);
        EXPECT_EQ(settings.mixedPort(), c.mixed);
        EXPECT_EQ(settings.problems().size(), c.problems)
            << settings.problems().join('\n').toStdString();
    }
}

TEST(PortSettingsTest, FilesWithoutThePortsFallBackToTheBuiltInValues)
{
    ScratchDir dir;
    AppSettings::Sources sources;
    sources.defaultsPath = dir.filePath(QStringLiteral("defaults.json"));
    QFile file(sources.defaultsPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"client_key": "k"})");
    // The file object is still in scope here, so without this call the text could remain in its
    // buffer while load() reads the path.
    file.close();
    const AppSettings settings = AppSettings::load(sources);
    EXPECT_EQ(settings.controllerPort(), 22345);
    EXPECT_EQ(settings.mixedPort(), 7896);
    // Other problems are allowed, but a missing port must not be reported as one.
    for (const QString& problem : settings.problems())
        EXPECT_FALSE(problem.contains(u"port")) << problem.toStdString();
}
