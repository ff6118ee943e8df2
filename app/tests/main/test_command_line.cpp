/*
 * Checks how the command line is answered, first by calling CommandLine::handle() with text
 * streams in place of the console, then by running the built program. An exit code means the
 * program has answered and ends, while nullopt means it goes on to start. Both tests compare with
 * versionText(), which is built from the About box's own values.
 */
#include "main/about_box.h"
#include "main/command_line.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <optional>

namespace {

struct Answer
{
    std::optional<int> code;
    QString out;
    QString err;
};

// Takes the list by value, so putting the program's path in front, where argv[0] would be, leaves
// the caller's table as it is. The strings are declared before the streams that write into them.
Answer run(QStringList arguments)
{
    arguments.prepend(QStringLiteral("/usr/bin/corvel-pro"));
    QString outText;
    QString errText;
    QTextStream out(&outText);
    QTextStream err(&errText);
    const std::optional<int> code = CommandLine::handle(arguments, out, err);
    return {code, outText, errText};
}

QString versionText()
{
    return QStringLiteral("Corvel Pro %1\nproxy core libclash %2\n")
        .arg(AboutBox::appVersion(), AboutBox::coreVersion());
}

} // namespace

// A toolkit option takes its value along: "offscreen" after -platform is let through, while
// "profile.yaml" by itself is an unexpected argument. After --webEngineArgs the rest belongs to
// the browser, so even --version is not answered there.
TEST(CommandLine, AnswersItsOwnOptionsAndLetsTheToolkitsThrough)
{
    const struct
    {
        const char* label;
        QStringList arguments;
        std::optional<int> code; // nullopt: the program starts
        // Compared as a prefix, so the help cases need just the first words; an empty one matches
        // any output.
        QString outStart;
        QString errContains;
    } cases[] = {
        {"nothing", {}, std::nullopt, {}, {}},
        {"--version", {QStringLiteral("--version")}, 0, versionText(), {}},
        {"-v", {QStringLiteral("-v")}, 0, versionText(), {}},
        {"--help",
         {QStringLiteral("--help")},
         0,
         QStringLiteral("Usage: corvel-pro [options]\n"),
         {}},
        {"-h", {QStringLiteral("-h")}, 0, QStringLiteral("Usage: corvel-pro"), {}},
        {"-?", {QStringLiteral("-?")}, 0, QStringLiteral("Usage: corvel-pro"), {}},
        {"help wins",
         {QStringLiteral("--version"), QStringLiteral("--help")},
         0,
         QStringLiteral("Usage: corvel-pro"),
         {}},
        {"unknown long",
         {QStringLiteral("--verbose")},
         2,
         {},
         QStringLiteral("corvel-pro: Unknown option 'verbose'.")},
        {"unknown short", {QStringLiteral("-x")}, 2, {}, QStringLiteral("Unknown option 'x'.")},
        {"argument",
         {QStringLiteral("profile.yaml")},
         2,
         {},
         QStringLiteral("unexpected argument 'profile.yaml'")},
        {"toolkit value",
         {QStringLiteral("-platform"), QStringLiteral("offscreen")},
         std::nullopt,
         {},
         {}},
        {"toolkit value with =", {QStringLiteral("--style=Fusion")}, std::nullopt, {}, {}},
        {"toolkit flag", {QStringLiteral("-reverse")}, std::nullopt, {}, {}},
        {"toolkit value missing",
         {QStringLiteral("-platform")},
         2,
         {},
         QStringLiteral("Missing value after '-platform'.")},
        {"browser's own",
         {QStringLiteral("--webEngineArgs"), QStringLiteral("--remote-debugging-port=9222"),
          QStringLiteral("--version")},
         std::nullopt,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Answer answer = run(c.arguments);
        EXPECT_EQ(answer.code, c.code);
        EXPECT_TRUE(answer.out.startsWith(c.outStart)) << answer.out.toStdString();
        // An empty errContains is a check too: nothing may be written to the error stream.
        if (c.errContains.isEmpty()) {
            EXPECT_TRUE(answer.err.isEmpty()) << answer.err.toStdString();
        } else {
            EXPECT_TRUE(answer.err.contains(c.errContains)) << answer.err.toStdString();
            EXPECT_TRUE(answer.err.contains(QStringLiteral("Try 'corvel-pro --help'")));
            EXPECT_TRUE(answer.out.isEmpty());
        }
    }
}

// The real program: its answers need no display, so it must read its
// options before the toolkit opens one (with no display that start aborts).
TEST(CommandLine, TheProgramAnswersWithoutADisplay)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The rest of the environment is kept. QT_QPA_PLATFORM has to go as well, since it could name
    // a platform that needs no display, and a start that came too early would then go unnoticed.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    const struct
    {
        const char* option;
        int code;
        QString outStart;
    } cases[] = {
        {"--version", 0, versionText()},
        {"--help", 0, QStringLiteral("Usage: corvel-pro [options]")},
        {"--no-such-option", 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(CORVEL_PRO_BINARY), {QString::fromLatin1(c.option)});
        // Fatal, because the exit status and code mean nothing until the process has ended.
        ASSERT_TRUE(program.waitForFinished(60000));
        // Checked besides the code, as an exit code is not valid after a crash.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.code) << program.readAllStandardError().toStdString();
        EXPECT_TRUE(QString::fromUtf8(program.readAllStandardOutput()).startsWith(c.outStart));
    }
}
