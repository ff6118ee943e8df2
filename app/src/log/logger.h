#pragma once

#include <QString>
#include <QtGlobal>

// The process-wide leveled logger. Every source file declares its own
// category (Q_LOGGING_CATEGORY(lcX, "corvel.<file>")) and logs through
// qCDebug / qCInfo / qCWarning / qCCritical; the installed handler writes
// each message as one line (time, level, category, text) to stderr and to
// the rotating file "corvel.log" in the log folder.
//
// Secrets never belong in a message: use the helpers in log/redact.h.
class Logger
{
public:
    static constexpr qint64 kMaxFileBytes = 2 * 1024 * 1024;
    static constexpr int kKeptFiles = 3;

    // Installs the handler; the folder is created if needed. A folder that
    // cannot be written leaves stderr as the only output and says so there.
    static void install(const QString& logDir);
    // Restores the handler that was active before install().
    static void uninstall();

    static QString logFilePath();

    // One formatted line, without the newline.
    static QByteArray formatLine(QtMsgType type, const char* category, const QString& text);
};
