/*
 * Appends lines to a file that is opened on demand and rolled over by size. append() opens it if
 * needed, calls rotate() when the next line would pass the limit, then opens a fresh one. rotate()
 * leaves m_file closed, which is what makes ensureOpen() open it again.
 */
#include "log/rotating_log_file.h"

#include <QDir>
#include <QFileInfo>

RotatingLogFile::RotatingLogFile(QString path, qint64 maxBytes, int keep)
    : m_path(std::move(path)), m_maxBytes(maxBytes), m_keep(keep)
{}

bool RotatingLogFile::append(const QByteArray& line)
{
    if (!ensureOpen())
        return false;
    // The 1 is the newline: with a limit of 100 and 60 bytes present, a line of 39 fits and one of
    // 40 rotates. An empty file never rotates, so a line longer than the limit is still written.
    if (m_file.size() > 0 && m_file.size() + line.size() + 1 > m_maxBytes) {
        rotate();
        if (!ensureOpen())
            return false;
    }
    const bool written = m_file.write(line) == line.size() && m_file.write("\n", 1) == 1;
    m_file.flush();
    return written;
}

namespace {

// The log holds account details: only the user may read it, whatever the
// umask, and files an earlier version left readable are tightened.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

bool RotatingLogFile::ensureOpen()
{
    if (m_file.isOpen())
        return true;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append, kOwnerOnly))
        return false;
    // The permissions given to open() apply only to a file it creates; this covers one that
    // already existed.
    m_file.setPermissions(kOwnerOnly);
    return true;
}

// Goes from the oldest down because QFile::rename does not overwrite. With m_keep 3: .3 is
// removed, .2 becomes .3, .1 becomes .2 and the current file .1. With m_keep 0 the current file is
// deleted.
void RotatingLogFile::rotate()
{
    m_file.close();
    const auto numbered = [this](int n) { return m_path + u'.' + QString::number(n); };
    QFile::remove(numbered(m_keep));
    for (int n = m_keep - 1; n >= 1; --n)
        QFile::rename(numbered(n), numbered(n + 1));
    if (m_keep > 0)
        QFile::rename(m_path, numbered(1));
    else
        QFile::remove(m_path);
    for (int n = 1; n <= m_keep; ++n)
        if (QFile::exists(numbered(n)))
            QFile::setPermissions(numbered(n), kOwnerOnly);
}
