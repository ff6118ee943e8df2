#pragma once

#include <QString>

// The single-instance lock over "clash.lock": an open file with an
// exclusive, non-waiting lock on it. The lock belongs to this open handle,
// so a second handle (another process, or another object in this one) is
// refused while the first holds it. Closing the handle releases it.
class ClashLockFile
{
public:
    // Opens (creating, owner-only, and emptying) the file; throws
    // std::runtime_error when it cannot be opened.
    explicit ClashLockFile(const QString& path);
    ~ClashLockFile();
    ClashLockFile(const ClashLockFile&) = delete;
    ClashLockFile& operator=(const ClashLockFile&) = delete;

    // Throws std::runtime_error when another handle holds the lock.
    void lock();
    // Releases the lock and keeps the handle open; harmless when not held.
    void unlock();
    bool isLocked() const { return m_locked; }

private:
    int m_fd = -1;
    bool m_locked = false;
};
