/*
 * Checks the size-limited log and the Qt message logger on real files in a scratch directory.
 * Three tests append straight to a RotatingLogFile and read back the current file and its numbered
 * copies, of which .1 is the youngest. The last test sends messages through Qt's logging macros
 * between Logger::install and Logger::uninstall and then reads what reached the disk.
 */
#include "log/logger.h"
#include "log/rotating_log_file.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <gtest/gtest.h>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcLoggerTest, "corvel.test_logger")

namespace {

// A missing file and an empty one both give an empty list, so a test that must tell them apart
// checks QFile::exists first.
QByteArrayList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList lines = file.readAll().split('\n');
    // The newline that ends the last line makes split() yield one more, empty piece.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

TEST(RotatingLogFileTest, RollsOverAtTheLimitAndKeepsTheNewestFiles)
{
    ScratchDir dir;
    const QString path = dir.filePath(QStringLiteral("corvel.log"));
    RotatingLogFile log(path, 100, 3);
    // A line takes 8 bytes with its newline, so at most 12 fit in 100 bytes and 40 lines need the
    // current file and all three copies.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(log.append(QByteArray("line ") + QByteArray::number(i).rightJustified(2, '0')));

    const QStringList kept = {path + ".3", path + ".2", path + ".1", path};
    QByteArrayList all;
    for (const QString& file : kept) {
        SCOPED_TRACE(file.toStdString());
        ASSERT_TRUE(QFile::exists(file));
        EXPECT_LE(QFileInfo(file).size(), 100);
        all += linesOf(file);
    }
    EXPECT_FALSE(QFile::exists(path + ".4"));
    // The kept files hold the newest lines, oldest file first, none missing.
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all.last(), "line 39");
    const int first = all.first().mid(5).toInt();
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i],
                  QByteArray("line ") + QByteArray::number(first + i).rightJustified(2, '0'));
}

TEST(RotatingLogFileTest, LineLongerThanTheLimitIsStillWritten)
{
    ScratchDir dir;
    const QString path = dir.filePath(QStringLiteral("corvel.log"));
    RotatingLogFile log(path, 10, 1);
    ASSERT_TRUE(log.append("short"));
    // Too long even for an empty file: "short" moves to .1 and the long line gets a fresh file,
    // uncut.
    ASSERT_TRUE(log.append(QByteArray(50, 'x')));
    EXPECT_EQ(linesOf(path), QByteArrayList{QByteArray(50, 'x')});
    EXPECT_EQ(linesOf(path + ".1"), QByteArrayList{"short"});
}

TEST(RotatingLogFileTest, OnlyTheUserMayReadTheFileAndItsRotatedCopies)
{
    ScratchDir dir;
    const QString path = dir.filePath(QStringLiteral("corvel.log"));
    // A copy an earlier version left readable by everyone.
    QFile old(path + ".2");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old line\n");
    old.close();
    ASSERT_TRUE(old.setPermissions(old.permissions() | QFileDevice::ReadOther));
    // Without a mask, default creation modes would let everyone read the files, so the log itself
    // has to restrict them. The mask is process-wide and is put back after the appends.
    const mode_t previousMask = ::umask(0);
    RotatingLogFile log(path, 20, 3);
    for (int i = 0; i < 4; ++i) // two lines a file: one roll-over, the old copy moves to .3
        ASSERT_TRUE(log.append("line " + QByteArray::number(i)));
    ::umask(previousMask);
    // Qt reports the rights of the current user as well as those of the owner, and here both are
    // the same account.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser;
    for (const QString& file : {path, path + ".1", path + ".3"}) {
        SCOPED_TRACE(file.toStdString());
        ASSERT_TRUE(QFile::exists(file));
        EXPECT_EQ(QFile::permissions(file), ownerOnly);
    }
}

TEST(LoggerTest, WritesOneLinePerMessageWithLevelAndCategory)
{
    ScratchDir dir;
    const QString logDir = dir.filePath(QStringLiteral("logs/nested"));
    Logger::install(logDir);
    qCInfo(lcLoggerTest) << "hello";
    qCWarning(lcLoggerTest) << "two\nlines";
    qCCritical(lcLoggerTest) << "broken";
    Logger::uninstall();
    qCInfo(lcLoggerTest) << "after uninstall";

    const QByteArrayList lines = linesOf(QDir(logDir).filePath(QStringLiteral("corvel.log")));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" INFO corvel.test_logger: hello")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" WARN corvel.test_logger: two\\nlines"))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(" ERROR corvel.test_logger: broken")) << lines[2].toStdString();
    // "yyyy-MM-dd HH:mm:ss.zzz" in front.
    EXPECT_EQ(lines[0].indexOf(" INFO"), 23);
}
