#pragma once

#include "base/core/FileSearch.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

// Turning an FTP server's folder listing into find-data records.
namespace orvana::net {

// One line of an MLSD listing ("fact=value;...; name"). Times of the "modify" fact are UTC by the
// protocol and kept to the hundred nanoseconds. False for lines without a name and for the entries of
// the folder itself and its parent ("cdir", "pdir").
bool parseMlsdLine(const QByteArray& line, WIN32_FIND_DATA& entry);

// One line of a LIST listing in the Unix ("drwxr-xr-x 2 owner group 4096 Jan 15 10:30 name") or the
// DOS form ("01-15-24  10:30AM  <DIR>  name"). The server gives no time zone; its times are taken as
// UTC so that the same file always gets the same time. A Unix time without a year lies in the twelve
// months up to `now` (plus a day of clock drift). False for other lines ("total 12") and for "." and "..".
bool parseListLine(const QByteArray& line, const QDateTime& now, WIN32_FIND_DATA& entry);

// Every entry of a whole listing (lines ending in CR LF or LF), in the server's order.
QList<WIN32_FIND_DATA> parseListing(const QByteArray& listing, bool mlsd, const QDateTime& now);

} // namespace orvana::net
