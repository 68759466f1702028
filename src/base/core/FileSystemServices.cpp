/*
 * Converts between FILETIME ticks and Unix or Qt times, and offers path helpers, file tests, file
 * times and a copy by pattern through one shared instance. The copy lists the matching names and
 * then creates the destination. It calls the progress hook before each file. Once the loop starts,
 * a scope guard calls the finished hook on every way out, success or not.
 */
#include "base/core/FileSystemServices.h"

#include "base/core/FileModes.h"
#include "base/core/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace orvana {
namespace {
// Ticks between 1601-01-01 and 1970-01-01.
constexpr quint64 kEpochDelta = 116444736000000000ULL;

FILETIME fromTimespec(const struct timespec& ts)
{
    // Seconds become 100-ns ticks and nanoseconds are cut to ticks. For example, {1 s, 500 ns}
    // gives 10000000 + 5 = 10000005, and then kEpochDelta moves the count to 1601.
    const qint64 ticks = static_cast<qint64>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    return FILETIME::fromTicks(static_cast<quint64>(ticks + static_cast<qint64>(kEpochDelta)));
}
} // namespace

FILETIME FILETIME::fromTicks(quint64 ticks)
{
    FILETIME ft;
    // Splits the 64-bit count into halves; for example, 0x100000002 gives low 2 and high 1.
    ft.dwLowDateTime = static_cast<quint32>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<quint32>(ticks >> 32);
    return ft;
}

FILETIME FILETIME::fromDateTime(const QDateTime& dt)
{
    const qint64 ms = dt.toMSecsSinceEpoch();
    // One millisecond is 10000 ticks, so the Unix epoch (0 ms) becomes exactly kEpochDelta.
    return fromTicks(static_cast<quint64>(ms * 10000 + static_cast<qint64>(kEpochDelta)));
}

QDateTime FILETIME::toUtc() const
{
    // The inverse of fromDateTime; the division drops any part below a millisecond.
    const qint64 ms = (static_cast<qint64>(ticks()) - static_cast<qint64>(kEpochDelta)) / 10000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

FileSystemServices& FileSystemServices::instance()
{
    // A function-local static, built on the first call and shared by every caller afterwards.
    static FileSystemServices services;
    return services;
}

bool FileSystemServices::FileExists(const QString& path) const
{
    const QFileInfo fi(path);
    // A folder at the path counts as no file.
    return fi.exists() && !fi.isDir();
}

double FileSystemServices::GetFileLength(const QString& path) const
{
    const QFileInfo fi(path);
    if (!fi.exists() || fi.isDir())
        return -1;
    return static_cast<double>(fi.size());
}

bool FileSystemServices::CreateFolder(const QString& path, int) const
{
    if (path.isEmpty())
        return false;
    // The result of mkpath is not used; the isDir test decides, so a folder that already existed
    // also gives true.
    QDir().mkpath(path);
    return QFileInfo(path).isDir();
}

QString FileSystemServices::GetFolder(const QString& path, int) const
{
    // The last of either separator wins. For example, "a\\b/c" has '/' at 3 and '\\' at 1, so the
    // result is "a\\b". A path with no separator gives an empty text, and "/x" gives "/".
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    if (slash < 0)
        return {};
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString FileSystemServices::GetParentFolder(const QString& folder) const
{
    QString f = folder;
    // Trailing separators are cut, but a lone "/" is kept; "/a/b//" becomes "/a/b", whose folder
    // is "/a".
    while (f.size() > 1 && (f.endsWith(QLatin1Char('/')) || f.endsWith(QLatin1Char('\\'))))
        f.chop(1);
    return GetFolder(f);
}

QString FileSystemServices::GetBaseName(const QString& path) const
{
    // Only the last suffix and the folder are dropped: "/x/a.tar.gz" gives "a.tar".
    return QFileInfo(path).completeBaseName();
}

QString FileSystemServices::RemoveExtension(const QString& path) const
{
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // There is no extension when the point is missing (-1) or lies in the folder part;
    // "dir.v2/file" comes back unchanged.
    if (dot <= slash)
        return path;
    return path.left(dot);
}

QString FileSystemServices::GetSpecialFolder(int csidl) const
{
    switch (csidl) {
    case CSIDL_COMMON_APPDATA:
        return folders::commonAppData();
    case CSIDL_PROGRAM_FILES_COMMON:
        return folders::programFilesFolder();
    case CSIDL_WINDOWS:
        return folders::commonAppData();
    default:
        return {};
    }
}

bool FileSystemServices::GetFileTimes(const QString& path, FileTimes& times) const
{
    struct stat st
    {
    };
    const QByteArray p = QFile::encodeName(path);
    // stat follows a symbolic link, so the times are those of the file it leads to. On failure the
    // times are reset to zero.
    if (::stat(p.constData(), &st) != 0) {
        times = FileTimes{};
        return false;
    }
    // Linux keeps no birth time in stat; the last status change stands in for it.
    times.Creation = fromTimespec(st.st_ctim);
    times.LastWrite = fromTimespec(st.st_mtim);
    times.LastAccess = fromTimespec(st.st_atim);
    return true;
}

bool FileSystemServices::CopyFilesWithProgress(const QString& sourcePattern, const QString& destination,
                                               const QString& title, qintptr, int, bool overwrite) const
{
    const QFileInfo pattern(sourcePattern);
    QDir source(pattern.absolutePath());
    const QStringList names =
        source.entryList(QStringList{pattern.fileName()}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    // This fails before the guard exists, so no finished hook is called.
    if (!CreateFolder(destination))
        return false;
    // Its destructor runs on each return below. It calls the finished hook only when both hooks
    // are installed, so a stop or a failed copy still closes the window.
    struct Finish
    {
        const ProgressHook& progress;
        const ProgressFinishedHook& finished;
        const QString& title;
        ~Finish()
        {
            if (progress && finished)
                finished(title);
        }
    } finish{progress_, finished_, title};
    int done = 0;
    const int copyMode = filemodes::sharedFileMode(destination);
    for (const QString& name : names) {
        // Called before each file with the count done so far. A false return stops the copy with
        // false; files already copied stay.
        if (progress_ && !progress_(title, done, static_cast<int>(names.size())))
            return false;
        const QString target = QDir(destination).filePath(name);
        if (QFileInfo::exists(target)) {
            if (!overwrite)
                continue;
            // QFile::copy does not overwrite an existing file, so the old one is removed first.
            QFile::remove(target);
        }
        // The copy is the program's own file, private as every file it makes, unless its folder shares
        // what is written into it (a group folder, see filemodes); never the mode of the file it copies,
        // which a copy would keep.
        if (!QFile::copy(source.filePath(name), target) ||
            ::chmod(QFile::encodeName(target).constData(), mode_t(copyMode)) != 0)
            return false;
        // Skipped files are not counted: with 3 names and one kept, the last report says 2 of 3.
        ++done;
    }
    if (progress_)
        progress_(title, done, static_cast<int>(names.size()));
    return true;
}

} // namespace orvana
