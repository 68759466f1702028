#include "base/core/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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

bool ensurePrivateFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    const QByteArray p = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(p.constData(), 0700) != 0)
        return false;
    return true;
}

QString tempFolder()
{
    QString path;
    const QString h = home();
    if (!h.isEmpty()) {
        path = h + QStringLiteral("/tmp");
    } else {
        QString base = qEnvironmentVariable("TMPDIR");
        if (base.isEmpty())
            base = QStringLiteral("/tmp");
        path = base + QStringLiteral("/orvana-") + QString::number(::geteuid());
    }
    ensurePrivateFolder(path);
    return path;
}

QString runtimeFolder()
{
    QString path;
    const QString h = home();
    if (!h.isEmpty()) {
        path = h + QStringLiteral("/run");
    } else {
        QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (base.isEmpty())
            base = QStringLiteral("/tmp");
        path = base + QStringLiteral("/orvana-run-") + QString::number(::geteuid());
    }
    ensurePrivateFolder(path);
    return path;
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
