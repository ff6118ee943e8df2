#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every log message while it lives (and still passes each one on),
// so tests can check which lines a path wrote and that no secret leaked.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // Whether some line holds `text`.
    bool contains(const QString& text) const;
    // How many lines hold `text`.
    int count(const QString& text) const;
    void clear();
};
