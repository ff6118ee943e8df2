#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// Records every log message written while it lives (and still passes it
// on), so a test can check the lines a unit writes.
class LogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<Line> lines() const;
    void clear();

    // Lines of that type whose text starts with the prefix.
    int count(QtMsgType type, const QString& prefix) const;
    bool has(QtMsgType type, const QString& text) const;
    // Whether any line, of any type, contains the text.
    bool anyContains(const QString& text) const;
    // Every line, one per row, for failure messages.
    QString dump() const;
};
