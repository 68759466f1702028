/*
 * Opens the program's files without following a link at their names, and builds on that a loop
 * that writes every byte, an append that is undone on failure, and a cut to a given size. Error
 * numbers from the system are returned as they are, and fileErrorText words them.
 */
#include "base/core/FileWrites.h"

#include "base/core/Fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orvana {

int openNoLink(const QString& path, int flags, mode_t mode)
{
    return ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
}

int writeAll(int fd, const char* data, qint64 size, qint64* written)
{
    qint64 done = 0;
    int error = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        // An interrupted write is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing is reported as ENOSPC, so the loop cannot spin.
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    if (written)
        *written = done;
    return error;
}

int appendWhole(const QString& path, const QByteArray& bytes, bool sync)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const Fd fd(openNoLink(path, O_RDWR | O_CREAT | O_APPEND));
    if (fd.get() < 0)
        return errno;
    // The size before writing is kept so that a failed append can be cut back to it.
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 0)
        return errno;
    char last = '\n';
    // An empty file counts as ending in a line break, so no break is put in front.
    if (size > 0 && ::pread(fd.get(), &last, 1, size - 1) != 1)
        return errno != 0 ? errno : EIO;
    const QByteArray whole = last == '\n' ? bytes : '\n' + bytes;
    int error = writeAll(fd.get(), whole.constData(), whole.size());
    if (error == 0 && sync && ::fdatasync(fd.get()) != 0)
        error = errno;
    // The error returned is the write's own; a failure to cut back is not reported.
    if (error != 0 && ::ftruncate(fd.get(), size) == 0)
        ::fdatasync(fd.get());
    return error;
}

int cutFile(const QString& path, qint64 size)
{
    const Fd fd(openNoLink(path, O_WRONLY));
    if (fd.get() < 0)
        return errno;
    return ::ftruncate(fd.get(), off_t(size)) == 0 ? 0 : errno;
}

QString fileErrorText(int error)
{
    if (error == ELOOP)
        return QStringLiteral("a symbolic link stands at its name and is not written through");
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace orvana
