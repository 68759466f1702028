#pragma once

#include <QString>

namespace orvana {

// An exclusive lock on a lock file (made with mode 0600 when missing), held for the object's lifetime,
// so that processes that change one file at the same moment take turns. The constructor waits while
// another process holds the lock.
class FileLock
{
public:
    explicit FileLock(const QString& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // False when the lock file could not be opened (nothing is held then).
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace orvana
