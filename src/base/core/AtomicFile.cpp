/*
 * Saves by writing into a temporary file and then moving it into place. open() checks what stands
 * at the path, creates the temporary file and sets its mode. write() appends bytes and records the
 * first failure. commit() syncs, closes and moves the temporary file into place, by rename or,
 * when replacing is off, by a hard link followed by removal of the temporary name. cancel() closes
 * and removes the temporary file, and the destructor calls it; after a successful commit it has
 * nothing left to do, because the descriptor and the temporary name are cleared.
 */
#include "base/core/AtomicFile.h"

#include "base/core/FileWrites.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvana {
namespace {

// The process's umask, read without changing it (umask() would change it for every thread).
mode_t currentUmask()
{
    // The umask is read from the process's status file; when that cannot be read or lacks the
    // line, the usual 022 is assumed.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The line reads like "Umask:\t0022"; the text after the six-character label is
                // parsed as octal.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return static_cast<mode_t>(mask & 0777);
            }
        }
    }
    return 022;
}

// Flushes a folder's entries (a rename in it) to the disk.
int syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // errno is taken before close, which could overwrite it.
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Some file systems cannot sync a folder; the rename itself has happened.
    return result == EINVAL || result == EROFS ? 0 : result;
}

} // namespace

AtomicFile::AtomicFile(const QString& path, const AtomicWriteOptions& options)
    : path_(path), options_(options)
{
}

AtomicFile::~AtomicFile()
{
    cancel();
}

bool AtomicFile::fail(const QString& what, int error)
{
    // Setting failed_ makes every later write refuse and commit cancel. The message reads "what
    // 'path': reason".
    failed_ = true;
    error_ = what + QStringLiteral(" '") + path_ + QStringLiteral("': ") + fileErrorText(error);
    return false;
}

bool AtomicFile::open()
{
    // A repeated open first drops the temporary file of the earlier one.
    cancel();
    failed_ = false;
    error_.clear();
    written_ = 0;
    if (path_.isEmpty()) {
        failed_ = true;
        error_ = QStringLiteral("No file name to write");
        return false;
    }
    // The usual mode with a umask of 022 is 0644.
    mode_t mode = options_.newFileMode >= 0 ? static_cast<mode_t>(options_.newFileMode)
                                            : static_cast<mode_t>(0666 & ~currentUmask());
    struct stat st
    {
    };
    // lstat sees a symbolic link itself rather than what it leads to.
    if (::lstat(QFile::encodeName(path_).constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode) && options_.linkAtPath == AtomicWriteOptions::LinkAtPath::Refuse)
            return fail(QStringLiteral("Cannot write"), ELOOP);
        if (S_ISDIR(st.st_mode)) {
            failed_ = true;
            error_ =
                QStringLiteral("A folder stands where the file should be: '") + path_ + QLatin1Char('\'');
            return false;
        }
        if (!options_.replace)
            return fail(QStringLiteral("The file exists already and is kept"), EEXIST);
        if (!S_ISLNK(st.st_mode) && options_.keepMode) // a link replaced gives the file no mode of its own
            mode = st.st_mode & 07777;
    }

    if (!options_.temporaryPath.isEmpty()) {
        // A name the caller knows: whatever an earlier write left there goes, and a link put at the name
        // is neither followed nor written through.
        const QByteArray name = QFile::encodeName(options_.temporaryPath);
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            return fail(QStringLiteral("Cannot replace the file beside"), errno);
        // O_EXCL together with O_NOFOLLOW fails when anything has appeared at the name since the
        // unlink. The final mode is set by fchmod below, so the umask cannot narrow it.
        fd_ = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return fail(QStringLiteral("Cannot create a file beside"), errno);
        temp_ = options_.temporaryPath;
    } else {
        const QFileInfo info(path_);
        // Example: "/a/b/c.ini" gives "/a/b/.c.ini.XXXXXX"; mkostemp replaces the six X characters
        // in the buffer, which is why the name is read back from it.
        QByteArray pattern = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                               QStringLiteral(".XXXXXX"));
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0)
            return fail(QStringLiteral("Cannot create a file beside"), errno);
        temp_ = QFile::decodeName(pattern);
    }
    if (::fchmod(fd_, mode) != 0) {
        const int error = errno;
        // The error is saved first, because cancel's close and unlink may change errno.
        cancel();
        return fail(QStringLiteral("Cannot set the mode of the file beside"), error);
    }
    return true;
}

bool AtomicFile::write(const char* data, qint64 size)
{
    if (fd_ < 0 || failed_)
        return false;
    qint64 written = 0;
    const int error = writeAll(fd_, data, size, &written);
    // written_ counts the bytes that reached the file even in a write that failed partway.
    written_ += written;
    return error == 0 || fail(QStringLiteral("Cannot write"), error);
}

bool AtomicFile::commit()
{
    if (fd_ < 0) {
        // A commit without a successful open keeps the message that open set, if any.
        if (error_.isEmpty())
            error_ = QStringLiteral("The file was not opened for writing: '") + path_ + QLatin1Char('\'');
        return false;
    }
    if (failed_) {
        // The message of the first failure is what commit reports; the temporary file is removed.
        const QString reason = error_;
        cancel();
        error_ = reason;
        return false;
    }
    // The contents are forced to the disk before the rename, so the name never points at data not
    // yet stored.
    if (options_.durable && ::fsync(fd_) != 0) {
        const int error = errno;
        cancel();
        return fail(QStringLiteral("Cannot store"), error);
    }
    const int closed = ::close(fd_);
    const int closeError = errno;
    // The descriptor is cleared before the check, so cancel does not close it a second time. A
    // failed close still fails the save.
    fd_ = -1;
    if (closed != 0) {
        cancel();
        return fail(QStringLiteral("Cannot store"), closeError);
    }

    const QByteArray from = QFile::encodeName(temp_);
    const QByteArray to = QFile::encodeName(path_);
    if (options_.replace) {
        // Within one folder the rename replaces the old file in one step. A symbolic link that was
        // allowed at the path is itself replaced.
        if (::rename(from.constData(), to.constData()) != 0) {
            const int error = errno;
            cancel();
            return fail(QStringLiteral("Cannot replace"), error);
        }
    } else {
        // A hard link never replaces: it fails when the file appeared in the meantime.
        if (::link(from.constData(), to.constData()) != 0) {
            const int error = errno;
            cancel();
            return fail(error == EEXIST ? QStringLiteral("The file exists already and is kept")
                                        : QStringLiteral("Cannot create"),
                        error);
        }
        ::unlink(from.constData());
    }
    // The file is in place now, so cancel and the destructor must no longer remove anything.
    temp_.clear();
    if (options_.durable) {
        const int error = syncFolder(QFileInfo(path_).absolutePath());
        // A failure here returns false even though the new file already stands in place.
        if (error != 0)
            return fail(QStringLiteral("Cannot store the folder entry of"), error);
    }
    return true;
}

void AtomicFile::cancel()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.isEmpty()) {
        ::unlink(QFile::encodeName(temp_).constData());
        temp_.clear();
    }
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* reason,
                         const AtomicWriteOptions& options)
{
    AtomicFile file(path, options);
    // Each step runs only when the one before succeeded. A file left uncommitted is cancelled by
    // the destructor.
    const bool ok = file.open() && file.write(bytes) && file.commit();
    if (!ok && reason)
        *reason = file.errorString();
    return ok;
}

} // namespace orvana
