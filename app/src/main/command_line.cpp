/*
 * Decides from the arguments alone whether the program starts or ends at once with an answer. The
 * argc/argv overload converts the raw arguments and passes them, with the standard streams, to the
 * other overload. That one cuts off the browser's share, parses the rest and returns a status or
 * nullopt. Qt's options are registered so that the parser accepts them; their values are not read
 * here.
 */
#include "main/command_line.h"

#include "main/about_box.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace {

// Options Qt's application classes and its X11 platform read themselves:
// accepted here and left to them, so `corvel-pro -platform offscreen` works.
const char* const kToolkitValueOptions[] = {"platform",      "platformpluginpath",
                                            "platformtheme", "plugin",
                                            "qmljsdebugger", "qwindowgeometry",
                                            "geometry",      "qwindowtitle",
                                            "title",         "qwindowicon",
                                            "icon",          "session",
                                            "display",       "name",
                                            "visual",        "style",
                                            "stylesheet"};
// These take no value. Registered with one, a flag would swallow the next argument: in `-reverse
// --help` the help request would be lost.
const char* const kToolkitFlags[] = {"reverse", "widgetcount", "nograb",
                                     "dograb",  "sync",        "testability"};

// Everything after this marker is for the embedded browser's engine.
const QString kBrowserArguments = QStringLiteral("--webEngineArgs");

QString programName(const QStringList& arguments)
{
    // "/usr/bin/corvel-pro" gives "corvel-pro"; an empty list or a path ending in a slash gives
    // the fixed name.
    const QString name = arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
    return name.isEmpty() ? QStringLiteral("corvel-pro") : name;
}

void addToolkitOptions(QCommandLineParser& parser)
{
    for (const char* name : kToolkitValueOptions) {
        // The value name makes the parser expect a value, so `-platform offscreen` takes both
        // words and `offscreen` is not left over as a positional argument.
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kToolkitFlags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

QString helpText(const QString& program)
{
    return QStringLiteral("Usage: %1 [options]\n"
                          "Corvel Pro: the desktop client of a subscription proxy service.\n"
                          "\n"
                          "Options:\n"
                          "  -h, --help     Show this help and exit.\n"
                          "  -v, --version  Show the versions of Corvel Pro and its proxy core "
                          "and exit.\n"
                          "\n"
                          "Qt's own options (-platform, -style, ...) are passed on to Qt.\n")
        .arg(program);
}

QString versionText()
{
    return QStringLiteral("Corvel Pro %1\nproxy core libclash %2\n")
        .arg(AboutBox::appVersion(), AboutBox::coreVersion());
}

int usageError(QTextStream& err, const QString& program, const QString& problem)
{
    err << program << ": " << problem << '\n'
        << "Try '" << program << " --help' for more information.\n";
    err.flush();
    return CommandLine::kUsageError;
}

} // namespace

namespace CommandLine {

std::optional<int> handle(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const QString program = programName(arguments);
    // In `corvel-pro -v --webEngineArgs --foo` the marker is at index 2, so the first two entries
    // are parsed. Without the cut, `--foo` would be an unknown option and end the program with a
    // usage error.
    const qsizetype browserStart = arguments.indexOf(kBrowserArguments);
    const QStringList ours = browserStart < 0 ? arguments : arguments.first(browserStart);

    QCommandLineParser parser;
    // By default `-platform` would be read as the one-letter options p, l, a and so on. Here it is
    // one long name, and `-h` and `-v` still match.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(
        QStringList{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOption(help);
    parser.addOption(version);
    addToolkitOptions(parser);

    // parse() reports a failure and returns, where process() would print a message and end the
    // process itself. An unknown option or a missing value leads here.
    if (!parser.parse(ours))
        return usageError(err, program, parser.errorText());
    // Checked before help and version, so `corvel-pro --help extra` is a usage error and prints no
    // help text.
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            err, program,
            QStringLiteral("unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    // Help wins when both help and version are given.
    if (parser.isSet(help)) {
        out << helpText(program);
        out.flush();
        return 0;
    }
    if (parser.isSet(version)) {
        out << versionText();
        out.flush();
        return 0;
    }
    return std::nullopt;
}

std::optional<int> handle(int argc, char* argv[])
{
    QStringList arguments;
    // Converted by hand because QCoreApplication::arguments() needs an application object, and
    // appMain calls this before creating one.
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QTextStream out(stdout);
    QTextStream err(stderr);
    return handle(arguments, out, err);
}

} // namespace CommandLine
