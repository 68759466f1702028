/*
 * Emulates a wildcard directory search. FindFirstFile reads every matching entry of one folder at
 * once, stores the list under a new handle and returns the first entry. FindNextFile hands out the
 * rest in order, and FindClose drops the list. The listing is a snapshot, so files created or
 * removed after FindFirstFile are not seen.
 */
#include "platform/core/FileSearch.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <sys/stat.h>

namespace orvana {
namespace {

struct Search
{
    QList<WIN32_FIND_DATA> entries;
    qsizetype next = 0;
};

// Open searches by handle. The program's window thread is the only user.
QHash<qint32, Search>& searches()
{
    static QHash<qint32, Search> open;
    return open;
}

qint32 g_nextHandle = 1;

FILETIME fromTimespec(const struct timespec& ts)
{
    // Seconds and nanoseconds become 100-nanosecond ticks, then kEpochDelta is added; tv_sec 1
    // with tv_nsec 500 gives 10000005 + kEpochDelta.
    constexpr qint64 kEpochDelta = 116444736000000000LL;
    return FILETIME::fromTicks(static_cast<quint64>(static_cast<qint64>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 +
                                                    kEpochDelta));
}

bool describe(const QString& path, const QString& name, WIN32_FIND_DATA& data)
{
    struct stat st {};
    // stat follows symbolic links, so a link whose target is gone fails here and is left out of
    // the search.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    data = WIN32_FIND_DATA{};
    data.cFileName = name;
    if (S_ISDIR(st.st_mode))
        data.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (name.startsWith(QLatin1Char('.')))
        data.dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
    if (!(st.st_mode & S_IWUSR))
        data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    // NORMAL marks only an entry that has none of the other attributes.
    if (data.dwFileAttributes == 0)
        data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    data.ftCreationTime = fromTimespec(st.st_ctim); // no birth time in stat
    data.ftLastAccessTime = fromTimespec(st.st_atim);
    data.ftLastWriteTime = fromTimespec(st.st_mtim);
    // Directories keep size 0; a file's 64-bit size is split into high and low 32-bit halves.
    if (!S_ISDIR(st.st_mode)) {
        const quint64 size = static_cast<quint64>(st.st_size);
        data.nFileSizeHigh = static_cast<quint32>(size >> 32);
        data.nFileSizeLow = static_cast<quint32>(size & 0xFFFFFFFFu);
    }
    return true;
}

} // namespace

qint32 FindFirstFile(const QString& pattern, WIN32_FIND_DATA& data)
{
    QString normal = pattern;
    normal.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = normal.lastIndexOf(QLatin1Char('/'));
    // Backslashes count as separators: "C:\data\*.wav" gives folder "C:/data" and wildcard
    // "*.wav". With no slash the folder is the current one, and a single leading slash means the
    // root. A trailing slash leaves no wildcard and fails.
    const QString folder = slash < 0 ? QStringLiteral(".") : (slash == 0 ? QStringLiteral("/") : normal.left(slash));
    const QString wildcard = normal.mid(slash + 1);
    if (wildcard.isEmpty())
        return INVALID_HANDLE_VALUE;
    // Both forms match every name, including names without a dot, which the converted "*.*"
    // pattern would miss.
    const bool all = wildcard == QLatin1String("*.*") || wildcard == QLatin1String("*");
    const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(wildcard),
                                   QRegularExpression::CaseInsensitiveOption);

    if (!QFileInfo(folder).isDir())
        return INVALID_HANDLE_VALUE;
    Search search;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (!all && !match.match(name).hasMatch())
            continue;
        WIN32_FIND_DATA entry;
        if (describe(it.filePath(), name, entry))
            search.entries.append(entry);
    }
    // An empty result opens no search, so there is no handle to close.
    if (search.entries.isEmpty())
        return INVALID_HANDLE_VALUE;
    data = search.entries.at(0);
    search.next = 1;
    const qint32 handle = g_nextHandle++;
    if (g_nextHandle <= 0)
        g_nextHandle = 1;
    searches().insert(handle, std::move(search));
    return handle;
}

bool FindNextFile(qint32 handle, WIN32_FIND_DATA& data)
{
    const auto it = searches().find(handle);
    // Past the last entry it keeps returning false, but the list stays stored until FindClose.
    if (it == searches().end() || it->next >= it->entries.size())
        return false;
    data = it->entries.at(it->next++);
    return true;
}

bool FindClose(qint32 handle)
{
    return searches().remove(handle) > 0;
}

} // namespace orvana
