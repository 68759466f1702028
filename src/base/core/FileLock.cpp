/*
 * Holds an exclusive flock on a lock file from construction, which blocks while another holds it,
 * until destruction closes the descriptor.
 */
#include "base/core/FileLock.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvana {

FileLock::FileLock(const QString& lockFile)
{
    fd_ = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        ::flock(fd_, LOCK_EX);
}

FileLock::~FileLock()
{
    if (fd_ >= 0)
        ::close(fd_); // closing lets the lock go
}

} // namespace orvana
