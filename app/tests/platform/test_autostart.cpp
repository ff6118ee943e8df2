/*
 * Checks how XdgAutostart writes, reads and removes the desktop entry that starts the client at
 * login, and how AutostartService picks up its state. The fixture tests work in a scratch folder:
 * setup() supplies the name and the program path first, then enable(), disable() and isEnabled()
 * are compared with the file on disk. The quoting table needs no folder, because quoteExecArgument
 * is called without an object.
 */
#include "platform/linux/xdg_autostart.h"
#include "service/autostart_service.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// A file that cannot be opened reads as empty text, so a missing entry shows up as a failed
// comparison.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class XdgAutostartTest : public ::testing::Test
{
protected:
    // Names the subfolder without creating it.
    QString autostartDir() const { return m_dir.filePath(QStringLiteral("autostart")); }

    ScratchDir m_dir;
};

TEST_F(XdgAutostartTest, EntryIsCreatedReadAndRemoved)
{
    XdgAutostart autostart(autostartDir());
    autostart.setup(QStringLiteral("Corvel Pro"), QStringLiteral("/opt/Corvel Pro/corvel-pro"));
    // The space becomes a dash in the file name only; Name= and Exec= below keep it.
    const QString entry = QDir(autostartDir()).filePath(QStringLiteral("Corvel-Pro.desktop"));
    EXPECT_EQ(autostart.entryPath(), entry);
    EXPECT_FALSE(autostart.isEnabled());

    autostart.enable();
    EXPECT_TRUE(autostart.isEnabled());
    EXPECT_EQ(readText(entry), QStringLiteral("[Desktop Entry]\n"
                                              "Type=Application\n"
                                              "Name=Corvel Pro\n"
                                              "Exec=\"/opt/Corvel Pro/corvel-pro\"\n"
                                              "X-GNOME-Autostart-enabled=true\n"));

    autostart.disable();
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(autostart.isEnabled());
    EXPECT_NO_THROW(autostart.disable()) << "nothing to remove is not an error";
}

// An entry the desktop's settings hid (Hidden=true) does not start the
// client; enabling again un-hides it and keeps the user's other lines.
TEST_F(XdgAutostartTest, HiddenEntryCountsAsOff)
{
    XdgAutostart autostart(autostartDir());
    autostart.setup(QStringLiteral("Corvel Pro"), QStringLiteral("/usr/bin/corvel-pro"));
    // The entry is written by hand before enable() has run, so the test makes the folder itself;
    // otherwise the open below would fail.
    QDir().mkpath(autostartDir());
    QFile file(autostart.entryPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nExec=/old/path\nHidden=true\nComment=mine\n");
    file.close();
    EXPECT_FALSE(autostart.isEnabled());

    autostart.enable();
    EXPECT_TRUE(autostart.isEnabled());
    const QString text = readText(autostart.entryPath());
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"/usr/bin/corvel-pro\"\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Comment=mine\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("Hidden")));
}

// Paths with the characters the desktop-entry format reserves.
TEST(XdgAutostartQuoting, ExecArgumentsAreQuotedAndEscaped)
{
    const struct
    {
        const char* path;
        // The expected text includes the surrounding quotes and is escaped twice: a dollar sign
        // gets a backslash from the argument quoting, and that backslash is doubled by the file
        // format's string escaping. One backslash in a path therefore ends up as four. A percent
        // sign is doubled because it would start a field code, and a newline becomes the two
        // characters \n.
        const char* exec;
    } cases[] = {
        {"/usr/bin/corvel-pro", R"("/usr/bin/corvel-pro")"},
        {"/home/a b/corvel", R"("/home/a b/corvel")"},
        {"/opt/$HOME/x", R"("/opt/\\$HOME/x")"},
        {"/opt/a\"b", R"("/opt/a\\"b")"},
        {"/opt/a`id`", R"("/opt/a\\`id\\`")"},
        {"/opt/a\\b", R"("/opt/a\\\\b")"},
        {"/opt/100%/x", R"("/opt/100%%/x")"},
        {"/opt/a;b&c|d", R"("/opt/a;b&c|d")"},
        {"/opt/new\nline", R"("/opt/new\nline")"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(XdgAutostart::quoteExecArgument(QString::fromUtf8(row.path)),
                  QString::fromUtf8(row.exec));
    }
}

// The entry's file name comes from the application's name: nothing in it
// can lead out of the autostart folder.
TEST_F(XdgAutostartTest, EntryNameStaysInTheFolder)
{
    // A run of refused characters collapses into one dash: the seven characters "../../." in front
    // of "bashrc" become "-". Underscores, digits and dashes pass unchanged.
    const struct
    {
        const char* name;
        const char* file;
    } cases[] = {{"Corvel Pro", "Corvel-Pro.desktop"},
                 {"../../.bashrc", "-bashrc.desktop"},
                 {"a/b", "a-b.desktop"},
                 {"corvel_pro-2", "corvel_pro-2.desktop"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        XdgAutostart autostart(autostartDir());
        autostart.setup(QString::fromUtf8(row.name), QStringLiteral("/usr/bin/corvel-pro"));
        const QFileInfo entry(autostart.entryPath());
        EXPECT_EQ(entry.fileName(), QString::fromUtf8(row.file));
        EXPECT_EQ(entry.absolutePath(), QDir(autostartDir()).absolutePath());
    }
    // setup() accepts a name made of slashes alone; the error comes only when enable() would have
    // to write the entry.
    XdgAutostart unnamed(autostartDir());
    unnamed.setup(QStringLiteral("//"), QStringLiteral("/usr/bin/corvel-pro"));
    EXPECT_THROW(unnamed.enable(), std::runtime_error);
}

// The service reads the flag from the system's record at start-up.
TEST_F(XdgAutostartTest, ServiceReadsTheFlagAtInit)
{
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        auto facility = std::make_unique<XdgAutostart>(autostartDir());
        // Taken before the move, since facility is null afterwards; the last check relies on the
        // service keeping the object alive.
        XdgAutostart* record = facility.get();
        record->setup(QStringLiteral("Corvel Pro"), QCoreApplication::applicationFilePath());
        if (enabled)
            record->enable();
        else
            record->disable();
        AutostartService service(std::move(facility));
        // The flag is false until init() has run, even when the entry is already enabled.
        EXPECT_FALSE(service.launchAtLogin());
        EXPECT_EQ(runTask(service.init()), &service);
        EXPECT_EQ(service.launchAtLogin(), enabled);
        EXPECT_EQ(record->executablePath(), QCoreApplication::applicationFilePath());
    }
}

} // namespace
