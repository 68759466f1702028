/*
 * Splits a configured FTP folder text into host, server, port and folder, builds addresses of
 * files under that host, and decides whether a remote path lies inside a folder without climbing
 * out of it.
 */
#include "capture/source/FtpFolders.h"

#include <QStringList>

namespace orvana::capture {

FtpFolder parseFtpFolder(const QString& path)
{
    FtpFolder f;
    QString rest = path;
    rest.remove(QStringLiteral("ftp://"), Qt::CaseInsensitive);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    f.host = slash < 0 ? rest : rest.left(slash);
    f.folder = slash < 0 ? QString() : rest.mid(slash);
    // A port may follow the host ("host:2121", "[::1]:2121"); a bare IPv6 address has no port.
    f.server = f.host;
    if (f.host.startsWith(QLatin1Char('['))) {
        const qsizetype close = f.host.indexOf(QLatin1Char(']'));
        if (close > 0) {
            f.server = f.host.mid(1, close - 1);
            // "[::1]:2121" gives server "::1" and port 2121; "[::1]" alone keeps port 21.
            if (f.host.mid(close + 1).startsWith(QLatin1Char(':')))
                f.port = static_cast<qint16>(f.host.mid(close + 2).toUShort());
        }
    } else if (f.host.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = f.host.indexOf(QLatin1Char(':'));
        f.server = f.host.left(colon);
        f.port = static_cast<qint16>(f.host.mid(colon + 1).toUShort());
    }
    // toUShort gives 0 for "h:" or "h:abc", which clears the server so valid() is false.
    if (f.port == 0)
        f.server.clear(); // a port that is not a number: no connection can be made
    return f;
}

QString FtpFolder::address(const QString& path) const
{
    return host + (path.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + path;
}

bool insideRemoteFolder(const QString& remotePath, const QString& folder)
{
    if (!remotePath.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = remotePath.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    QString base = folder;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // An empty folder (or "/") means anywhere: every path except "/" itself.
    if (base.isEmpty())
        return remotePath.size() > 1;
    if (!base.startsWith(QLatin1Char('/')))
        base.prepend(QLatin1Char('/'));
    // With folder "/news/" the base is "/news": "/news/a.txt" is inside, "/news/" and "/newsx/a"
    // are not.
    return remotePath.startsWith(base + QLatin1Char('/')) && remotePath.size() > base.size() + 1;
}

} // namespace orvana::capture
