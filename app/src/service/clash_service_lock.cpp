/*
 * Takes and drops a non-waiting exclusive flock() on a file that stays open for the object's
 * lifetime; failures to open or lock become exceptions.
 */
#include "service/clash_service_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::runtime_error systemError(const char* what)
{
    // Reads errno at this point, so call it straight after the failing system call, before
    // anything else can overwrite the value.
    return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

ClashLockFile::ClashLockFile(const QString& path)
{
    const QByteArray native = path.toLocal8Bit();
    m_fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (m_fd < 0)
        throw systemError("cannot open clash.lock");
}

ClashLockFile::~ClashLockFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ClashLockFile::lock()
{
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
        throw systemError("clash.lock is held by another instance");
    m_locked = true;
}

void ClashLockFile::unlock()
{
    if (m_locked)
        ::flock(m_fd, LOCK_UN);
    m_locked = false;
}
