#include "base/core/FileModes.h"
#include "base/core/Fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvana::filemodes {
namespace {

// How much of a tree one pass looks at: far more than a station's own folders hold.
constexpr qsizetype kMostEntries = 200000;
constexpr int kDeepest = 32;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The name through which a descriptor opened with O_PATH can be changed: the file itself, never a link
// put at its name since.
QByteArray viaDescriptor(int fd)
{
    return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
}

unsigned groupFolderMode(unsigned had)
{
    return (had & 07770u) | 0050u; // its group's bits, with reading and searching; nothing for others
}

// (Its deleter is ::closedir, named by its type: decltype(&::closedir) would carry glibc's attributes.)
using Entries = std::unique_ptr<DIR, int (*)(DIR*)>;

// The entries of the folder open as `fd`, which they then hold; nullptr (and `fd` closed) when `fd` is
// no descriptor or no folder.
DIR* openEntries(Fd fd)
{
    DIR* dir = fd.get() >= 0 ? ::fdopendir(fd.get()) : nullptr;
    if (dir)
        fd.release();
    return dir;
}

// "." or "..": the folder itself and its parent, never one of its entries.
bool dotEntry(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

} // namespace

bool isGroupFolder(const QString& folder)
{
    struct stat st
    {
    };
    return !folder.isEmpty() && ::stat(QFile::encodeName(folder).constData(), &st) == 0 &&
           S_ISDIR(st.st_mode) && (st.st_mode & S_ISGID) != 0;
}

int sharedFileMode(const QString& folder)
{
    return isGroupFolder(folder) ? 0640 : 0600;
}

bool makeSharedFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(clean).isDir())
        return true;
    // The missing folders, from the outermost in.
    QStringList missing;
    for (QString at = clean; !at.isEmpty() && !QFileInfo::exists(at);) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString& folder : std::as_const(missing)) {
        const QByteArray name = QFile::encodeName(folder);
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (!isGroupFolder(QFileInfo(folder).path()))
            continue;
        // Made in a group folder: it is one too (the system gave it the setgid bit), listable by the group.
        Fd fd(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st
        {
        };
        if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid())
            ::fchmod(fd.get(), groupFolderMode(st.st_mode & 07777u) | S_ISGID);
    }
    return QFileInfo(clean).isDir();
}

QString ModeReport::changedText() const
{
    if (changedCount() == 0)
        return {};
    const auto count = [](int n, const char* one, const char* many) {
        return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
    };
    QString text;
    if (privateFiles + privateFolders > 0)
        text = QStringLiteral("Made private what was open to others: ") +
               count(privateFiles, "file", "files") + QStringLiteral(" and ") +
               count(privateFolders, "folder", "folders");
    if (sharedFiles + sharedFolders > 0)
        text += (text.isEmpty() ? QStringLiteral("Shared") : QStringLiteral("; shared")) +
                QStringLiteral(" with the group of their group folder: ") +
                count(sharedFiles, "file", "files") + QStringLiteral(" and ") +
                count(sharedFolders, "folder", "folders");
    text += QStringLiteral(" (") + changed.join(QStringLiteral(", "));
    if (changedCount() > changed.size())
        text += QStringLiteral(" and ") + QString::number(changedCount() - changed.size()) +
                QStringLiteral(" more");
    text += QLatin1Char(')');
    if (cutShort)
        text += QStringLiteral("; the folders hold more than ") + QString::number(kMostEntries) +
                QStringLiteral(" entries, the rest is looked at the next start");
    return text;
}

QString ModeReport::failuresText() const
{
    if (failureCount == 0)
        return {};
    QString text = QStringLiteral("The modes of ") + QString::number(failureCount) +
                   QLatin1String(failureCount == 1 ? " file or folder" : " files or folders") +
                   QStringLiteral(" could not be set: ") + failures.join(QStringLiteral("; "));
    if (failureCount > failures.size())
        text += QStringLiteral(" and ") + QString::number(failureCount - failures.size()) +
                QStringLiteral(" more");
    return text;
}

void ModeCheck::failed(const QString& path, const QString& reason)
{
    if (report_.failureCount++ < ModeReport::kListed)
        report_.failures << path + QStringLiteral(": ") + reason;
}

void ModeCheck::note(const QString& path, Kind kind)
{
    switch (kind) {
    case Kind::PrivateFile:
        ++report_.privateFiles;
        break;
    case Kind::PrivateFolder:
        ++report_.privateFolders;
        break;
    case Kind::SharedFile:
        ++report_.sharedFiles;
        break;
    case Kind::SharedFolder:
        ++report_.sharedFolders;
        break;
    }
    if (report_.changed.size() < ModeReport::kListed)
        report_.changed << path;
}

bool ModeCheck::change(const QString& path, const QByteArray& via, unsigned want, unsigned had, Kind kind)
{
    if (want == had)
        return false;
    if (::chmod(via.constData(), want) != 0) {
        failed(path, systemError(errno));
        return false;
    }
    note(path, kind);
    return true;
}

bool ModeCheck::linkedElsewhere(const QString& path, const struct stat& st)
{
    if (!S_ISREG(st.st_mode) || st.st_nlink <= 1)
        return false;
    failed(path, QStringLiteral("it has %1 names (hard links), so its mode is left as it is")
                     .arg(quint64(st.st_nlink)));
    return true;
}

namespace {

// One entry of a folder, opened as itself (a link as the link, never what it leads to), and what it is.
struct Entry
{
    Entry(int dirFd, const char* name) : fd(::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC))
    {
        ok = fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid();
    }
    Fd fd;
    struct stat st
    {
    };
    bool ok = false; // there, and the user's own
    unsigned mode() const { return st.st_mode & 07777u; }
    QByteArray via() const { return viaDescriptor(fd.get()); }
};

// The mode a private folder is given: nothing for others, and nothing for its group either unless it is
// a group folder.
unsigned privateFolderMode(unsigned had)
{
    return (had & S_ISGID) ? had & ~07u : had & ~077u;
}

} // namespace

void ModeCheck::privateTree(const QString& root, const QStringList& skip)
{
    if (root.isEmpty())
        return;
    QStringList skipped;
    for (const QString& folder : skip)
        if (!folder.isEmpty())
            skipped << QDir::cleanPath(QDir(folder).absolutePath());
    const QString top = QDir::cleanPath(QDir(root).absolutePath());
    if (skipped.contains(top))
        return;
    // Not there (yet), or a link: not the program's own tree.
    Fd rootFd(::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st
    {
    };
    if (rootFd.get() < 0 || ::fstat(rootFd.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022))
        return;
    const unsigned had = st.st_mode & 07777u;
    if (const unsigned want = privateFolderMode(had); want != had) {
        if (::fchmod(rootFd.get(), want) == 0)
            note(top, Kind::PrivateFolder);
        else
            failed(top, systemError(errno));
    }

    // Breadth first below it, each folder opened through its parent.
    struct Level
    {
        QString path;
        Entries dir;
        int depth = 0;
    };
    std::deque<Level> queue;
    if (DIR* dir = openEntries(Fd(rootFd.release())))
        queue.push_back({top, Entries(dir, ::closedir), 0});
    while (!queue.empty()) {
        const Level level = std::move(queue.front());
        queue.pop_front();
        // errno is cleared before each read: a folder read to its end is told from one that failed.
        for (errno = 0; const dirent* item = ::readdir(level.dir.get()); errno = 0) {
            if (dotEntry(item->d_name))
                continue;
            const QByteArray name(item->d_name);
            if (++looked_ > kMostEntries) {
                report_.cutShort = true;
                break;
            }
            const QString path = level.path + QLatin1Char('/') + QFile::decodeName(name);
            const Entry entry(::dirfd(level.dir.get()), name.constData());
            if (!entry.ok)
                continue;
            if (S_ISREG(entry.st.st_mode)) {
                if (entry.mode() & 077u && !linkedElsewhere(path, entry.st))
                    change(path, entry.via(), entry.mode() & ~077u, entry.mode(), Kind::PrivateFile);
            } else if (S_ISDIR(entry.st.st_mode) && !skipped.contains(path) && !(entry.mode() & 022) &&
                       level.depth < kDeepest) {
                // (A folder others may write into, or one looked at elsewhere, is left with all it holds.)
                change(path, entry.via(), privateFolderMode(entry.mode()), entry.mode(), Kind::PrivateFolder);
                if (DIR* dir = openEntries(Fd(::openat(::dirfd(level.dir.get()), name.constData(),
                                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))))
                    queue.push_back({path, Entries(dir, ::closedir), level.depth + 1});
            }
        }
        if (report_.cutShort)
            return;
        if (errno == 0)
            walked_.insert(level.path);
    }
}

void ModeCheck::privateFiles(const QString& folder, const std::function<bool(const QString& name)>& which)
{
    // A folder a tree was walked through has had all its files made private already.
    if (walked_.contains(QDir::cleanPath(QDir(folder).absolutePath())))
        return;
    const Entries dir(
        openEntries(Fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))),
        ::closedir);
    if (!dir)
        return;
    while (const dirent* item = ::readdir(dir.get())) {
        if (dotEntry(item->d_name))
            continue;
        const QString name = QFile::decodeName(item->d_name);
        if (!which(name))
            continue;
        const Entry entry(::dirfd(dir.get()), item->d_name);
        const QString path = folder + QLatin1Char('/') + name;
        if (entry.ok && S_ISREG(entry.st.st_mode) && entry.mode() & 077u && !linkedElsewhere(path, entry.st))
            change(path, entry.via(), entry.mode() & ~077u, entry.mode(), Kind::PrivateFile);
    }
}

void ModeCheck::sharedFolder(const QString& folder, const std::function<bool(const QString& name)>& shared)
{
    if (folder.isEmpty())
        return;
    // The folder the station named, a link to it followed: that is its choice of place.
    Fd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st
    {
    };
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        return;
    const bool group = (st.st_mode & S_ISGID) != 0;
    const unsigned had = st.st_mode & 07777u;
    // A folder others may write into (a drop folder of another program) is left with all it holds.
    if (had & 022)
        return;
    if (st.st_uid == ::geteuid()) {
        const unsigned want = group ? groupFolderMode(had) : had & ~077u;
        if (want != had) {
            if (::fchmod(fd.get(), want) == 0)
                note(folder, group ? Kind::SharedFolder : Kind::PrivateFolder);
            else
                failed(folder, systemError(errno));
        }
    }
    const Entries dir(openEntries(Fd(fd.release())), ::closedir);
    if (!dir)
        return;
    while (const dirent* item = ::readdir(dir.get())) {
        if (dotEntry(item->d_name))
            continue;
        if (++looked_ > kMostEntries) {
            report_.cutShort = true;
            break;
        }
        const QString name = QFile::decodeName(item->d_name);
        const Entry entry(::dirfd(dir.get()), item->d_name);
        if (!entry.ok || !S_ISREG(entry.st.st_mode))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        bool share = group && shared(name);
        const unsigned wanted = share ? (entry.mode() & 0760u) | 0040u : entry.mode() & ~077u;
        if ((wanted == entry.mode() && (!share || entry.st.st_gid == st.st_gid)) ||
            linkedElsewhere(path, entry.st))
            continue;
        // Shared only in the folder's group: a file made before the folder became a group folder is given
        // it where the user may give it, and stays the user's own where not.
        bool regrouped = false;
        if (share && entry.st.st_gid != st.st_gid) {
            regrouped = ::chown(entry.via().constData(), uid_t(-1), st.st_gid) == 0;
            share = regrouped;
        }
        const unsigned want = share ? (entry.mode() & 0760u) | 0040u : entry.mode() & ~077u;
        const Kind kind = share ? Kind::SharedFile : Kind::PrivateFile;
        if (!change(path, entry.via(), want, entry.mode(), kind) && regrouped)
            note(path, kind);
    }
}

} // namespace orvana::filemodes
