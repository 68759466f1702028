#pragma once

#include "base/core/FileSearch.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>

// Turning an FTP server's folder listing into find-data records.
namespace orvana::net {

// One line of an MLSD listing ("fact=value;...; name"). Times of the "modify" fact are UTC by the
// protocol and kept to the hundred nanoseconds. A symbolic link ("type=OS.unix=slink", also with its
// target, or "OS.unix=symlink") has the attribute FILE_ATTRIBUTE_REPARSE_POINT and is neither a folder
// nor a plain file. False for lines without a name and for the entries of the folder itself and its
// parent ("cdir", "pdir"). With `unique`, that gets the entry's "unique" fact (empty without one).
bool parseMlsdLine(const QByteArray& line, WIN32_FIND_DATA& entry, QByteArray* unique = nullptr);

// The value of one fact (`name`, any letter case) of an MLSD or MLST line; empty when it has none.
QByteArray mlsdFact(const QByteArray& line, const QByteArray& name);

// One line of a LIST listing in the Unix ("drwxr-xr-x 2 owner group 4096 Jan 15 10:30 name") or the
// DOS form ("01-15-24  10:30AM  <DIR>  name"). The server gives no time zone; its times are taken as
// UTC so that the same file always gets the same time. A Unix time without a year lies in the twelve
// months up to `now` (plus a day of clock drift). A link ("lrwxrwxrwx ... name -> target") is named
// without its target and has the attribute FILE_ATTRIBUTE_REPARSE_POINT. False for other lines
// ("total 12") and for "." and "..".
bool parseListLine(const QByteArray& line, const QDateTime& now, WIN32_FIND_DATA& entry);

// True when `name` names an entry of the listed folder itself: not empty, not "." or "..", and without
// "/", a backslash or a control character. A server that lists any other name ("../../x", "a/b") names a file
// outside the folder, or none.
bool isPlainEntryName(const QString& name);

// A whole listing (lines ending in CR LF or LF): its entries in the server's order, the "unique" fact
// of each (MLSD; empty where the server gives none), and the names left out as not plain names of the
// folder (isPlainEntryName).
struct FtpListing
{
    QList<WIN32_FIND_DATA> entries;
    QList<QByteArray> uniques;
    QStringList refused;
};
FtpListing parseListing(const QByteArray& listing, bool mlsd, const QDateTime& now);

} // namespace orvana::net
