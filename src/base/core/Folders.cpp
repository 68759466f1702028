#include "base/core/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <mutex>

#include <cerrno>
#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

namespace orvana::folders {
namespace {

QString home()
{
    return qEnvironmentVariable("ORVANA_HOME");
}

QString xdg(const char* var, const QString& fallbackBelowHome)
{
    QString v = qEnvironmentVariable(var);
    if (v.isEmpty())
        v = QDir::homePath() + QLatin1Char('/') + fallbackBelowHome;
    return v;
}

} // namespace

void UsePrivateFileModes()
{
    ::umask(077);
}

QString commonAppData()
{
    const QString h = home();
    if (!h.isEmpty())
        return h + QStringLiteral("/data");
    return xdg("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/orvana");
}

QString configFolder()
{
    const QString h = home();
    if (!h.isEmpty())
        return h + QStringLiteral("/config");
    return xdg("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/orvana");
}

QString autostartFolder()
{
    // With ORVANA_HOME the entries stay under it, away from the user's own desktop session.
    const QString h = home();
    if (!h.isEmpty())
        return h + QStringLiteral("/autostart");
    return xdg("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/autostart");
}

QString programFolder()
{
    const QString p = QCoreApplication::applicationDirPath();
    return p.isEmpty() ? QDir::currentPath() : p;
}

QString resourceFolder()
{
    // An installed program finds its files in <prefix>/share/orvana; a build tree in its copy of resources/.
    const QString installed = QDir::cleanPath(programFolder() + QStringLiteral("/../share/orvana"));
    if (QFileInfo(installed).isDir())
        return installed;
#ifdef ORVANA_RESOURCE_DIR
    return QStringLiteral(ORVANA_RESOURCE_DIR);
#else
    return installed;
#endif
}

QString programFilesFolder()
{
    const QString installed = QDir::cleanPath(programFolder() + QStringLiteral("/../lib/orvana"));
    if (QFileInfo(installed).isDir())
        return installed;
#ifdef ORVANA_BUILD_DIR
    return QStringLiteral(ORVANA_BUILD_DIR);
#else
    return programFolder();
#endif
}

QString debugFolderDefault()
{
    return commonAppData() + QStringLiteral("/DebugFiles/");
}

namespace {

// The folders passed over by privateFolderOf since the process began, as they were named.
QStringList& passedOver()
{
    static QStringList folders;
    return folders;
}

std::mutex& passedOverLock()
{
    static std::mutex lock;
    return lock;
}

// A name part only this user's programs know: read from the user's own config folder (made there once,
// mode 0600), so that nobody else can make a folder of that name first. Empty when it can be neither
// read nor made.
QString folderToken()
{
    const QString folder = configFolder();
    if (!QDir().mkpath(folder))
        return {};
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/runfolder.token"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            char text[33] = {};
            struct stat st
            {
            };
            const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                                      (st.st_mode & 077) == 0
                                  ? ::read(fd, text, 32)
                                  : -1;
            ::close(fd);
            const QString token = n == 32 ? QString::fromLatin1(text, 32) : QString();
            const auto hexDigit = [](QChar c) {
                return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
            };
            if (token.size() == 32 && std::all_of(token.cbegin(), token.cend(), hexDigit))
                return token;
            return {};
        }
        if (errno != ENOENT)
            return {};
        // Made whole, or not at all: another program of the user may make it at the same moment.
        const QByteArray temporary = path + '.' + QByteArray::number(::getpid());
        const int out =
            ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0)
            return {};
        QByteArray token(16, '\0');
        QRandomGenerator::system()->generate(token.begin(), token.end());
        const QByteArray hex = token.toHex();
        const bool written = ::write(out, hex.constData(), size_t(hex.size())) == hex.size();
        ::close(out);
        if (!written || (::link(temporary.constData(), path.constData()) != 0 && errno != EEXIST)) {
            ::unlink(temporary.constData());
            return {};
        }
        ::unlink(temporary.constData());
    }
    return {};
}

// True when `path` is a folder of this user that nobody else may write into, not a link: made with mode
// 0700 when missing, its bits for others taken away when it only lets them read.
bool usablePrivateFolder(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) {
        if (errno != ENOENT || !QDir().mkpath(QFileInfo(path).absolutePath()) ||
            (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST))
            return false;
    }
    const int fd = ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                      (st.st_mode & 022) == 0 && ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ours;
}

// `path` when it is a private folder of this user (see usablePrivateFolder); else, a folder someone else
// made first or opened to others being never used, a private folder beside it named with folderToken;
// empty when neither can be had.
QString privateFolderOf(const QString& path)
{
    if (usablePrivateFolder(path))
        return path;
    {
        const std::lock_guard<std::mutex> hold(passedOverLock());
        if (!passedOver().contains(path))
            passedOver().append(path);
    }
    const QString token = folderToken();
    if (token.isEmpty())
        return {};
    const QString beside = path + QLatin1Char('-') + token;
    return usablePrivateFolder(beside) ? beside : QString();
}

} // namespace

bool ensurePrivateFolder(const QString& path)
{
    return !path.isEmpty() && usablePrivateFolder(path);
}

QStringList passedOverFolders()
{
    const std::lock_guard<std::mutex> hold(passedOverLock());
    return passedOver();
}

QString tempFolder()
{
    const QString h = home();
    if (!h.isEmpty())
        return privateFolderOf(h + QStringLiteral("/tmp"));
    QString base = qEnvironmentVariable("TMPDIR");
    if (base.isEmpty())
        base = QStringLiteral("/tmp");
    return privateFolderOf(base + QStringLiteral("/orvana-") + QString::number(::geteuid()));
}

QString runtimeFolder()
{
    return privateFolderOf(usualRuntimeFolder());
}

QString usualRuntimeFolder()
{
    const QString h = home();
    if (!h.isEmpty())
        return h + QStringLiteral("/run");
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty())
        base = QStringLiteral("/tmp");
    return base + QStringLiteral("/orvana-run-") + QString::number(::geteuid());
}

bool isSafeName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

QString confinedPath(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || name.isEmpty())
        return {};
    QString base = QFileInfo(folder).canonicalFilePath();
    if (base.isEmpty())
        base = QDir::cleanPath(QDir(folder).absolutePath());
    QString rel = name;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QDir::isAbsolutePath(rel))
        return {};
    QString joined = QDir::cleanPath(base + QLatin1Char('/') + rel);
    // Resolve links of the part that exists, so that a link cannot lead out of the folder.
    QFileInfo fi(joined);
    QString resolved = fi.exists() ? fi.canonicalFilePath() : QString();
    if (resolved.isEmpty()) {
        const QString parent = QFileInfo(QFileInfo(joined).absolutePath()).canonicalFilePath();
        resolved = parent.isEmpty() ? joined : parent + QLatin1Char('/') + fi.fileName();
    }
    if (resolved == base || !resolved.startsWith(base + QLatin1Char('/')))
        return {};
    return resolved;
}

} // namespace orvana::folders
