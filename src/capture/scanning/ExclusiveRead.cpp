#include "capture/scanning/ExclusiveRead.h"

#include "base/core/WorkerWait.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sourcescan {

namespace {

// The signal the kernel sends when another process opens a file this one holds a lease on. Its
// default, SIGIO, would end the program; SIGURG is ignored unless somebody handles it.
constexpr int kLeaseBreakSignal = SIGURG;

bool leaseSignalIgnored()
{
    struct sigaction current
    {
    };
    if (::sigaction(kLeaseBreakSignal, nullptr, &current) != 0)
        return false;
    if (current.sa_flags & SA_SIGINFO)
        return false;
    return current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN;
}

// Closes a descriptor on every way out, lifting a lease it holds.
class Descriptor
{
public:
    Descriptor() = default;
    ~Descriptor()
    {
        if (fd_ < 0)
            return;
        if (leased_)
            ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Takes the descriptor `open` gave; the object holds none before.
    void take(int fd) { fd_ = fd; }
    // Gives the descriptor (without a lease) to the caller, who closes it.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void leased() { leased_ = true; }

private:
    int fd_ = -1;
    bool leased_ = false;
};

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Whether the open file is the one the scan found: on the folder's device, inside the folder (by the
// path the kernel gives for the open file, where /proc tells it), of the size the scan saw.
bool isScannedFile(int fd, const struct stat& st, const ScannedFile& scanned)
{
    if (scanned.size >= 0 && st.st_size != scanned.size)
        return false;
    if (scanned.folder.isEmpty())
        return true;
    struct stat folder
    {
    };
    if (::stat(QFile::encodeName(scanned.folder).constData(), &folder) != 0 || folder.st_dev != st.st_dev)
        return false;
    char real[4096];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(self.constData(), real, sizeof real);
    if (n < 0)
        return errno == ENOENT; // no /proc: the device and the size have to do
    if (size_t(n) >= sizeof real)
        return false;
    const QString path = QFile::decodeName(QByteArray(real, qsizetype(n)));
    const QString prefix =
        scanned.folder.endsWith(QLatin1Char('/')) ? scanned.folder : scanned.folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

// Opens the path for reading without blocking (a pipe would otherwise wait for a writer) and without
// following a link at its name, and checks that it is a plain file (and, for `scanned`, the file the
// scan found).
ExclusiveRead openRegular(const QString& path, Descriptor& file, struct stat& st, QString& error,
                          const ScannedFile* scanned)
{
    if (path.isEmpty())
        return ExclusiveRead::Gone;
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    file.take(fd);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return ExclusiveRead::Gone;
        if (code == ELOOP)
            return scanned ? ExclusiveRead::Replaced : ExclusiveRead::NotRegular;
        if (code == ENXIO || code == EISDIR)
            return ExclusiveRead::NotRegular;
        error = errnoText(code);
        return ExclusiveRead::Failed;
    }
    if (::fstat(fd, &st) != 0) {
        error = errnoText(errno);
        return ExclusiveRead::Failed;
    }
    if (!S_ISREG(st.st_mode))
        return ExclusiveRead::NotRegular;
    if (scanned && !isScannedFile(fd, st, *scanned))
        return ExclusiveRead::Replaced;
    return ExclusiveRead::Read;
}

// Places the write lease; Read when placed.
ExclusiveRead lease(int fd, QString& error)
{
    if (!leaseSignalIgnored()) {
        error = QStringLiteral("the lease-break signal is handled elsewhere in the program");
        return ExclusiveRead::Unsupported;
    }
    if (::fcntl(fd, F_SETSIG, kLeaseBreakSignal) != 0) {
        error = errnoText(errno);
        return ExclusiveRead::Unsupported;
    }
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        const int code = errno;
        if (code == EAGAIN || code == EBUSY)
            return ExclusiveRead::InUse;
        error = errnoText(code);
        return ExclusiveRead::Unsupported;
    }
    return ExclusiveRead::Read;
}

// Opens the path as a plain file (see openRegular) and places the write lease on it; Read when both
// are done, and the descriptor then lifts the lease when it closes.
ExclusiveRead openLeased(const QString& path, Descriptor& fd, struct stat& st, QString& error,
                         const ScannedFile* scanned = nullptr)
{
    ExclusiveRead result = openRegular(path, fd, st, error, scanned);
    if (result != ExclusiveRead::Read)
        return result;
    result = lease(fd.get(), error);
    if (result == ExclusiveRead::Read)
        fd.leased();
    return result;
}

QDateTime modifiedOf(const struct stat& st)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000,
                                          Qt::UTC);
}

// Files larger than this are read on a worker while the caller's events go on.
constexpr qint64 kWorkerReadBytes = 1024 * 1024;

ExclusiveRead readAll(int fd, const struct stat& st, qint64 maxBytes, QByteArray& bytes, QString& error)
{
    if (maxBytes >= 0 && st.st_size > maxBytes)
        return ExclusiveRead::TooLarge;
    // Read straight into the array, sized as the file is; one that grows meanwhile is read on to its end
    // within the bound.
    const auto read = [&] {
        bytes.clear();
        bytes.resize(qsizetype(st.st_size) + 1);
        qsizetype got = 0;
        for (;;) {
            if (got == bytes.size())
                bytes.resize(got + 65536);
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = errnoText(errno);
                return ExclusiveRead::Failed;
            }
            if (n == 0)
                break;
            got += qsizetype(n);
            if (maxBytes >= 0 && got > maxBytes)
                return ExclusiveRead::TooLarge;
        }
        bytes.truncate(got);
        return ExclusiveRead::Read;
    };
    ExclusiveRead result = ExclusiveRead::Failed;
    if (st.st_size > kWorkerReadBytes)
        orvana::runOnWorker([&] { result = read(); }, {});
    else
        result = read();
    if (result != ExclusiveRead::Read)
        bytes.clear();
    return result;
}

} // namespace

ExclusiveRead ReadFileExclusively(const QString& path, qint64 maxBytes, QByteArray& bytes,
                                  QDateTime& modified, QString& error, const ScannedFile* scanned)
{
    error.clear();
    Descriptor fd;
    struct stat st
    {
    };
    const ExclusiveRead result = openLeased(path, fd, st, error, scanned);
    if (result != ExclusiveRead::Read)
        return result;
    // The time as the file stands under the lease: nobody can change it before the read ends.
    if (::fstat(fd.get(), &st) != 0) {
        error = errnoText(errno);
        return ExclusiveRead::Failed;
    }
    modified = modifiedOf(st);
    return readAll(fd.get(), st, maxBytes, bytes, error);
}

ExclusiveRead ReadFileShared(const QString& path, qint64 maxBytes, QByteArray& bytes, QDateTime& modified,
                             QString& error, const ScannedFile* scanned)
{
    error.clear();
    Descriptor fd;
    struct stat st
    {
    };
    const ExclusiveRead result = openRegular(path, fd, st, error, scanned);
    if (result != ExclusiveRead::Read)
        return result;
    modified = modifiedOf(st);
    return readAll(fd.get(), st, maxBytes, bytes, error);
}

ExclusiveRead ProbeFileFree(const QString& path)
{
    QString error;
    Descriptor fd;
    struct stat st
    {
    };
    return openLeased(path, fd, st, error);
}

ExclusiveRead OpenScannedFile(const QString& path, const ScannedFile* scanned, int& fd, struct stat& st,
                              QString& error)
{
    error.clear();
    fd = -1;
    Descriptor file;
    const ExclusiveRead result = openRegular(path, file, st, error, scanned);
    if (result == ExclusiveRead::Read)
        fd = file.release();
    return result;
}

QString ScannedFolder(const QString& folder)
{
    return folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
}

} // namespace sourcescan
