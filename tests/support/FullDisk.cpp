/*
 * Two test helpers that make writes fail. FullDisk mounts a 256 KiB tmpfs on its folder inside a
 * private mount namespace, and fill writes a filler file until the space runs out. Where mounting
 * fails, fill instead lowers the process's file-size limit to limitBytes. release deletes the
 * filler or restores the limit, and the destructor calls release and then unmounts. ReadOnlyFolder
 * bind-mounts its folder onto itself read-only, falling back to chmod 0555 for a non-root user,
 * and undoes either in its destructor.
 */
#include "FullDisk.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvana::test {
namespace {

const char* const kFiller = "/.filler";

// A mount namespace for this thread whose mounts do not reach the system's.
bool privateMountNamespace()
{
    // Once the namespace is made, later calls return true without unsharing again.
    static bool done = false;
    if (done)
        return true;
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    // Marking every mount private, recursively, keeps the tmpfs and bind mounts made later from
    // propagating to the system's mounts.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    done = true;
    return true;
}

} // namespace

FullDisk::FullDisk(const QString& folder, qint64 limitBytes) : folder_(folder), limitBytes_(limitBytes)
{
    QDir().mkpath(folder_);
    const QByteArray path = QFile::encodeName(folder_);
    // mounted_ stays false when either the namespace or the mount fails, and fill then falls back
    // to the file-size limit.
    mounted_ = privateMountNamespace() && ::mount("orvana-full-disk", path.constData(), "tmpfs",
                                                  MS_NOSUID | MS_NODEV, "size=256k,mode=0755") == 0;
}

FullDisk::~FullDisk()
{
    release();
    if (mounted_)
        ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
}

void FullDisk::fill(qint64 leaveBytes)
{
    if (mounted_) {
        const int fd = ::open(QFile::encodeName(folder_ + QLatin1String(kFiller)).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        static const char block[4096] = {};
        size_t size = sizeof block;
        // Writes go in 4096-byte blocks until one fails, then the size halves: 4096, 2048, ..., 1,
        // 0. The loop ends only after even a 1-byte write fails, so the tmpfs is full to the byte.
        while (size > 0) {
            if (::write(fd, block, size) < 0)
                size /= 2; // the last pages, then the last bytes
        }
        if (leaveBytes > 0) {
            // The filler is cut back by leaveBytes from its full size: with 262144 bytes filled
            // and 1000 left, it ends at 261144.
            const off_t filled = ::lseek(fd, 0, SEEK_END);
            if (::ftruncate(fd, std::max<off_t>(0, filled - off_t(leaveBytes))) != 0)
                ::perror("FullDisk");
        }
        ::close(fd);
        return;
    }
    ::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails instead of ending the process
    struct rlimit limit
    {
    };
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // The current soft limit is saved so release can put it back.
    savedLimit_ = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(limitBytes_);
    // limited_ is set only when the new limit took effect, so release restores only a limit that
    // was really changed.
    limited_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void FullDisk::release()
{
    // Deleting the filler frees the whole tmpfs again.
    if (mounted_)
        QFile::remove(folder_ + QLatin1String(kFiller));
    if (limited_) {
        struct rlimit limit
        {
        };
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(savedLimit_);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Clearing the flag keeps the destructor's call to release from restoring a second time.
        limited_ = false;
    }
}

ReadOnlyFolder::ReadOnlyFolder(const QString& folder) : folder_(folder)
{
    QDir().mkpath(folder_);
    const QByteArray path = QFile::encodeName(folder_);
    if (privateMountNamespace() &&
        ::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0) {
        // Read-only needs a second remount of the bind; if that fails, the plain bind is detached
        // so no writable mount is left.
        mounted_ =
            ::mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        if (!mounted_)
            ::umount2(path.constData(), MNT_DETACH);
    }
    // The chmod fallback is skipped for root, since root writes regardless of permission bits.
    if (!mounted_ && ::geteuid() != 0)
        chmodded_ = ::chmod(path.constData(), 0555) == 0;
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    const QByteArray path = QFile::encodeName(folder_);
    if (mounted_)
        ::umount2(path.constData(), MNT_DETACH);
    if (chmodded_)
        ::chmod(path.constData(), 0755);
}

} // namespace orvana::test
