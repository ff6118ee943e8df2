/*
 * Replaces Qt's message handler for the lifetime of an object and stores each message, whatever
 * its severity, without passing it on. The handler is a plain function pointer, so the lines and
 * the previous handler are static; therefore only one capture may live at a time.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the warning lines written while it lives, so a test can see
// the conversions' console lines.
class ConsoleCapture
{
public:
    ConsoleCapture() { s_previous = qInstallMessageHandler(&ConsoleCapture::handle); }
    ~ConsoleCapture()
    {
        qInstallMessageHandler(s_previous);
        s_lines().clear();
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    const QStringList& lines() const { return s_lines(); }
    void clear() { s_lines().clear(); }
    qsizetype countStartingWith(const QString& prefix) const
    {
        qsizetype count = 0;
        for (const QString& line : s_lines())
            count += line.startsWith(prefix) ? 1 : 0;
        return count;
    }

private:
    // Built on first use and shared by all captures, hence the clearing in the destructor.
    static QStringList& s_lines()
    {
        static QStringList lines;
        return lines;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        s_lines().append(message);
    }
    static inline QtMessageHandler s_previous = nullptr;
};
