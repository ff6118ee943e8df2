#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// An append-only log file that rolls over at a size limit: "name" is the
// current file, "name.1" the previous one, up to "name.<keep>"; older files
// are dropped. Each line is flushed as it is written, so a crash loses at
// most the line being written. Not thread-safe: the caller serialises.
class RotatingLogFile
{
public:
    RotatingLogFile(QString path, qint64 maxBytes, int keep);

    // Appends the line (a newline is added). False when the file cannot be
    // written; the next call tries again.
    bool append(const QByteArray& line);

    QString path() const { return m_path; }

private:
    bool ensureOpen();
    void rotate();

    QString m_path;
    qint64 m_maxBytes;
    int m_keep;
    QFile m_file;
};
