/*
 * Owns one POSIX file descriptor, with -1 standing for no file. Opening closes any earlier file
 * first, and writing repeats until the whole text is out.
 */
#include "log/log_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace clash::log {

LogFile::~LogFile()
{
    close();
}

bool LogFile::open(const std::filesystem::path& path, bool truncate)
{
    close();
    // O_APPEND puts each write at the file's current end, even when another process has added to
    // it.
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    m_fd = ::open(path.c_str(), flags, 0666);
    return m_fd >= 0;
}

void LogFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool LogFile::write(std::string_view text)
{
    while (m_fd >= 0 && !text.empty()) {
        const ssize_t n = ::write(m_fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A short write is no failure; the next round sends the rest.
        text.remove_prefix(static_cast<size_t>(n));
    }
    // With no file open this is false, unless text was empty.
    return text.empty();
}

} // namespace clash::log
