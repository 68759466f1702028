#include "base/core/FileSearch.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <unordered_map>

namespace orvana {
namespace {

// An open search: the folder is read entry by entry as the caller asks for them.
struct Search
{
    explicit Search(DIR* folder) : listing(folder) {}
    ~Search() { ::closedir(listing); }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    DIR* listing;
    bool all = true; // every name matches
    QRegularExpression match;
    // The name being read; it takes the memory of the name of the entry before, so that a folder of
    // plain names is read without a new text per entry.
    QString name;
};

// Open searches by handle. The program's window thread is the only user.
std::unordered_map<qint32, std::unique_ptr<Search>>& searches()
{
    static std::unordered_map<qint32, std::unique_ptr<Search>> open;
    return open;
}

qint32 g_nextHandle = 1;

FILETIME fromTimespec(const struct timespec& ts)
{
    constexpr qint64 kEpochDelta = 116444736000000000LL;
    return FILETIME::fromTicks(
        static_cast<quint64>(static_cast<qint64>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + kEpochDelta));
}

// The entry `name` of the open folder `folder`: one lstat, and for a symbolic link a stat of what it
// leads to. False when neither can be read (a link that leads nowhere, an entry gone meanwhile).
// The name goes to `data`, and the name `data` held to `decodedName`.
bool describe(int folder, const char* name, QString& decodedName, WIN32_FIND_DATA& data)
{
    struct stat st
    {
    };
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const bool link = S_ISLNK(st.st_mode);
    if (link && ::fstatat(folder, name, &st, 0) != 0)
        return false;
    QString previous = std::move(data.cFileName);
    data = WIN32_FIND_DATA{};
    data.cFileName = std::move(decodedName);
    decodedName = std::move(previous);
    if (S_ISDIR(st.st_mode))
        data.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (name[0] == '.')
        data.dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
    if (!(st.st_mode & S_IWUSR))
        data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    if (link)
        data.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (data.dwFileAttributes == 0)
        data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    data.ftCreationTime = fromTimespec(st.st_ctim); // no birth time in stat
    data.ftLastAccessTime = fromTimespec(st.st_atim);
    data.ftLastWriteTime = fromTimespec(st.st_mtim);
    if (!S_ISDIR(st.st_mode)) {
        const quint64 size = static_cast<quint64>(st.st_size);
        data.nFileSizeHigh = static_cast<quint32>(size >> 32);
        data.nFileSizeLow = static_cast<quint32>(size & 0xFFFFFFFFu);
    }
    return true;
}

// A file name as the program shows it, written into `name`: a name of plain ASCII (nearly every one)
// directly, any other through the local 8-bit codec.
void decodeName(const char* raw, QString& name)
{
    const size_t size = std::strlen(raw);
    for (size_t i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(raw[i]) >= 0x80) {
            name = QFile::decodeName(raw);
            return;
        }
    }
    name.resize(qsizetype(size));
    char16_t* out = reinterpret_cast<char16_t*>(name.data());
    for (size_t i = 0; i < size; ++i)
        out[i] = char16_t(static_cast<unsigned char>(raw[i]));
}

// The next entry of the search that matches and can be looked at; False at the end of the folder.
bool readNext(Search& search, WIN32_FIND_DATA& data)
{
    const int folderFd = ::dirfd(search.listing);
    while (const struct dirent* item = ::readdir(search.listing)) {
        const char* raw = item->d_name;
        if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')))
            continue;
        decodeName(raw, search.name);
        if (!search.all && !search.match.match(search.name).hasMatch())
            continue;
        if (describe(folderFd, raw, search.name, data))
            return true;
    }
    return false;
}

} // namespace

qint32 FindFirstFile(const QString& pattern, WIN32_FIND_DATA& data)
{
    QString normal = pattern;
    normal.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = normal.lastIndexOf(QLatin1Char('/'));
    const QString folder =
        slash < 0 ? QStringLiteral(".") : (slash == 0 ? QStringLiteral("/") : normal.left(slash));
    const QString wildcard = normal.mid(slash + 1);
    if (wildcard.isEmpty())
        return INVALID_HANDLE_VALUE;
    const bool all = wildcard == QLatin1String("*.*") || wildcard == QLatin1String("*");
    const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(wildcard),
                                   QRegularExpression::CaseInsensitiveOption);

    DIR* listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing)
        return INVALID_HANDLE_VALUE;
    auto search = std::make_unique<Search>(listing);
    search->all = all;
    search->match = match;
    if (!readNext(*search, data))
        return INVALID_HANDLE_VALUE;
    const qint32 handle = g_nextHandle++;
    if (g_nextHandle <= 0)
        g_nextHandle = 1;
    searches()[handle] = std::move(search);
    return handle;
}

bool FindNextFile(qint32 handle, WIN32_FIND_DATA& data)
{
    const auto it = searches().find(handle);
    return it != searches().end() && readNext(*it->second, data);
}

bool FindClose(qint32 handle)
{
    return searches().erase(handle) > 0;
}

} // namespace orvana
