/*
 * Scans the application's QML and C++ sources for texts meant for the user and compares them with
 * the translation tables. screenTexts() walks the chosen folders, and textsIn() reads each file
 * line by line, drops comments and log lines and collects literals with their place. The tests
 * then check that the scan found something, that both tables hold each text, and that the two
 * tables agree on placeholders.
 */
#include "translation/clash_translation.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

// Every text the screens show is in both tables, so that every screen reads
// wholly in either language. The texts are found in the sources: Chinese
// literals anywhere in the views and in the C++ that feeds them (log lines
// aside), and any literal handed to a lookup function.
namespace {

// Besides the ideographs this covers Chinese punctuation and full-width forms, so a literal
// holding only "！" counts as Chinese too.
const QRegularExpression kHan(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-"
                                             "\\x{ffef}]"));
// An escaped quote does not end the literal. The captured text keeps its backslashes as written in
// the source, so a key with an escape is compared in that spelling.
const QRegularExpression kLiteral(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
// A literal given straight to a lookup: t(), tp(), translate(), tr(), ...
const QRegularExpression kLookup(
    QStringLiteral("(?:\\.tp?|translate|\\btr_?|translated|tellUser)\\(\\s*(?:QStringLiteral\\()?"
                   "\"((?:[^\"\\\\]|\\\\.)*)\""));
// Log lines and their continuations speak to developers.
const QRegularExpression kLogLine(QStringLiteral("qC?(Debug|Info|Warning|Critical)|console\\.|<<"));

struct Found
{
    QString text;
    QString where;
};

QString withoutComment(QString line)
{
    if (line.trimmed().startsWith(u"//"))
        return {};
    const qsizetype comment = line.indexOf(QStringLiteral(" // "));
    return comment < 0 ? line : line.left(comment);
}

// Matching works on single lines, so a lookup call is recognised only when its literal stands on
// the same line.
QList<Found> textsIn(const QString& folder, const QStringList& patterns)
{
    QList<Found> found;
    QDirIterator files(folder, patterns, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        // An unreadable file is passed over silently, and a missing folder simply yields no files.
        // SourcesAreFound is there to notice when the scan comes back short.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        for (int i = 0; i < lines.size(); ++i) {
            const QString line = withoutComment(lines[i]);
            if (line.isEmpty() || kLogLine.match(line).hasMatch())
                continue;
            // Drops the folder and the slash after it and counts lines from one, so the first line
            // of "a/B.qml" is reported as "a/B.qml:1".
            const QString where = path.mid(folder.size() + 1) + u':' + QString::number(i + 1);
            for (auto it = kLiteral.globalMatch(line); it.hasNext();) {
                const QString text = it.next().captured(1);
                if (kHan.match(text).hasMatch())
                    found.append({text, where});
            }
            // A Chinese literal inside a lookup call is collected by both loops. The duplicate
            // only repeats a check.
            for (auto it = kLookup.globalMatch(line); it.hasNext();)
                found.append({it.next().captured(1), where});
        }
    }
    return found;
}

// A new source folder whose code shows texts has to be added to this list, or its texts go
// unchecked.
QList<Found> screenTexts()
{
    const QString app = QStringLiteral(CORVEL_APP_SOURCE_DIR);
    QList<Found> all = textsIn(app + QStringLiteral("/qml"), {QStringLiteral("*.qml")});
    for (const char* folder : {"screen", "main", "ui", "platform", "service/panel"})
        all += textsIn(app + QStringLiteral("/src/") + QLatin1String(folder),
                       {QStringLiteral("*.cpp")});
    return all;
}

} // namespace

// Keeps the next test from passing for nothing: with no texts found, its loop would not run at
// all.
TEST(ScreenTextsTest, SourcesAreFound)
{
    const QList<Found> texts = screenTexts();
    QSet<QString> distinct;
    for (const Found& found : texts)
        distinct.insert(found.text);
    // Texts every screen is known to show, one per area.
    for (const char* text : {"登录", "节点选择", "个人中心", "立即订阅", "No Proxies", "退出",
                             "初始化基础服务...", "Retry"})
        EXPECT_TRUE(distinct.contains(QString::fromUtf8(text))) << text;
}

TEST(ScreenTextsTest, EveryScreenTextIsInBothTables)
{
    const auto& tables = ClashTranslations::keys();
    const auto& english = tables.value(QStringLiteral("en_US"));
    const auto& chinese = tables.value(QStringLiteral("zh_CN"));
    // Goes through every occurrence, not the distinct texts, so a failure names each place that
    // uses the missing text.
    for (const Found& found : screenTexts()) {
        EXPECT_TRUE(english.contains(found.text)) << "no English for \"" << found.text.toStdString()
                                                  << "\" at " << found.where.toStdString();
        EXPECT_TRUE(chinese.contains(found.text)) << "no Chinese for \"" << found.text.toStdString()
                                                  << "\" at " << found.where.toStdString();
    }
}

TEST(ScreenTextsTest, EnglishTextsHaveNoChineseAndKeepTheirPlaceholders)
{
    const auto& tables = ClashTranslations::keys();
    const auto& english = tables.value(QStringLiteral("en_US"));
    const auto& chinese = tables.value(QStringLiteral("zh_CN"));
    static const QRegularExpression placeholder(QStringLiteral("@[a-z]+"));
    auto placeholders = [](const QString& text) {
        QStringList names;
        for (auto it = placeholder.globalMatch(text); it.hasNext();)
            names << it.next().captured();
        // Sorted because a translation may put its placeholders in another order. Repeats are
        // kept, so a name used twice in one language must appear twice in the other.
        names.sort();
        return names;
    };
    for (auto it = english.cbegin(); it != english.cend(); ++it) {
        EXPECT_FALSE(kHan.match(it.value()).hasMatch()) << it.key().toStdString();
        EXPECT_EQ(placeholders(it.value()), placeholders(chinese.value(it.key())))
            << it.key().toStdString();
    }
}
