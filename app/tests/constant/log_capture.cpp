/*
 * Collects Qt log messages in one list by putting handle() in front of the handler installed
 * before. Messages can come from several threads, so a mutex guards the list and the query methods
 * work on the copy that lines() returns. The list and the earlier handler are globals, so one
 * capture must end before another begins.
 */
#include "log_capture.h"

namespace {

QMutex g_mutex;
QList<LogCapture::Line> g_lines;
QtMessageHandler g_previous = nullptr;

void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        // The inner block releases the mutex before the message is passed on, so the earlier
        // handler runs without it.
        QMutexLocker lock(&g_mutex);
        g_lines.append({type, QString::fromUtf8(context.category), text});
    }
    if (g_previous)
        g_previous(type, context, text);
}

} // namespace

LogCapture::LogCapture()
{
    clear();
    g_previous = qInstallMessageHandler(&handle);
}

LogCapture::~LogCapture()
{
    // The handler goes first; if the list were emptied before that, new lines could still arrive
    // in it.
    qInstallMessageHandler(g_previous);
    clear();
}

QList<LogCapture::Line> LogCapture::lines() const
{
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

void LogCapture::clear()
{
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
}

int LogCapture::count(QtMsgType type, const QString& prefix) const
{
    int found = 0;
    for (const Line& line : lines())
        found += line.type == type && line.text.startsWith(prefix) ? 1 : 0;
    return found;
}

bool LogCapture::has(QtMsgType type, const QString& text) const
{
    for (const Line& line : lines()) {
        if (line.type == type && line.text == text)
            return true;
    }
    return false;
}

bool LogCapture::anyContains(const QString& text) const
{
    for (const Line& line : lines()) {
        if (line.text.contains(text))
            return true;
    }
    return false;
}

QString LogCapture::dump() const
{
    QString all;
    for (const Line& line : lines())
        all += line.category + QStringLiteral(" [") + QString::number(line.type) +
               QStringLiteral("] ") + line.text + u'\n';
    return all;
}
