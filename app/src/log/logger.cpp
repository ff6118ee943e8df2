/*
 * Formats Qt log messages and writes them to stderr and a rotating file. install() sets up the
 * file and hooks handleMessage() into Qt; from then on each message is formatted and written under
 * the lock, until uninstall() puts the old handler back. All of them share one LoggerState, whose
 * mutex is not recursive, so nothing may log through Qt while holding it.
 */
#include "log/logger.h"

#include "log/rotating_log_file.h"

#include <QDateTime>
#include <QDir>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

struct LoggerState
{
    std::mutex mutex;
    std::unique_ptr<RotatingLogFile> file;
    QtMessageHandler previous = nullptr;
    bool installed = false;
};

LoggerState& state()
{
    static LoggerState s;
    return s;
}

const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO";
    case QtWarningMsg:
        return "WARN";
    case QtCriticalMsg:
        return "ERROR";
    case QtFatalMsg:
        return "FATAL";
    }
    return "?";
}

// Messages may come from any thread; one lock keeps lines whole and in order.
void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Formatted before locking, so that the lock is held for the output alone.
    const QByteArray line = Logger::formatLine(type, context.category, text);
    LoggerState& s = state();
    {
        std::lock_guard lock(s.mutex);
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        if (s.file)
            s.file->append(line);
    }
    // Placed after the block so that the fatal line has been handed to both outputs first.
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

// May be called again to change the folder: the file is replaced, but the handler is hooked once
// only. A second hooking would save handleMessage itself as the previous handler, and uninstall()
// could then never remove it.
void Logger::install(const QString& logDir)
{
    LoggerState& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.file.reset();
        if (QDir().mkpath(logDir))
            s.file = std::make_unique<RotatingLogFile>(
                QDir(logDir).filePath(QStringLiteral("corvel.log")), kMaxFileBytes, kKeptFiles);
        if (!s.installed) {
            s.previous = qInstallMessageHandler(handleMessage);
            s.installed = true;
        }
    }
    // Warns outside the locked block because the message comes back through handleMessage(), which
    // takes the same mutex.
    if (!s.file)
        qWarning("log folder %s cannot be created; logging to stderr only", qPrintable(logDir));
}

void Logger::uninstall()
{
    LoggerState& s = state();
    std::lock_guard lock(s.mutex);
    // Without this check, a call with no install() before it would pass a null handler to Qt and
    // so replace whatever handler is active with the default one.
    if (!s.installed)
        return;
    qInstallMessageHandler(s.previous);
    s.installed = false;
    s.previous = nullptr;
    s.file.reset();
}

// Empty before install(), after uninstall() and when the folder could not be created. A path does
// not mean that the file exists yet, as it is opened on the first append.
QString Logger::logFilePath()
{
    LoggerState& s = state();
    std::lock_guard lock(s.mutex);
    return s.file ? s.file->path() : QString();
}

// Uses local time. A null category is shown as "default", and a text of "a", newline, "b" comes
// out as the four characters a\nb.
QByteArray Logger::formatLine(QtMsgType type, const char* category, const QString& text)
{
    const QByteArray time =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    QByteArray line = time + ' ' + levelName(type) + ' ' + (category ? category : "default") +
                      ": " + text.toUtf8();
    // One message, one line: embedded newlines would let a message forge
    // lines of its own.
    line.replace('\n', "\\n");
    return line;
}
