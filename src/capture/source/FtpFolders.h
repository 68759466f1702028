#pragma once

#include <QString>
#include <QtGlobal>

namespace orvana::capture {

// An FTP folder as a configuration names it: "ftp://host[:port]/folder". The host is what stands before
// the first "/" once every "ftp://" is removed (any letter case); the folder is the rest ("" for the
// server's start folder).
struct FtpFolder
{
    QString host;   // as written, with a port when one is given
    QString server; // the host without its port; empty when no connection can be made
    qint16 port = 21;
    QString folder;
    bool valid() const { return !server.isEmpty(); }
    // The address of a file of the server, as the download helper is asked for it: the host, then the
    // path (with a "/" between them when the path has none of its own).
    QString address(const QString& path) const;
};

FtpFolder parseFtpFolder(const QString& path);
// True when `remotePath` ("/news/a.txt") lies inside `folder` ("/news", "/news/", or "" for anywhere)
// and climbs nowhere with ".." or ".".
bool insideRemoteFolder(const QString& remotePath, const QString& folder);

} // namespace orvana::capture
