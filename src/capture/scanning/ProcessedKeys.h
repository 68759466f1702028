#pragma once

#include "base/core/FileSystemServices.h"

#include <QDateTime>
#include <QString>

#include <sys/stat.h>

// Processed-item keys: the texts by which a source's processed lists know the files it has taken.
namespace sourcescan {

// The last-write time of a local file as it stands in its key: "YYYY-MM-DDThh:mm:ss" in UTC, so that
// a key stays the same across changes of daylight-saving time, of the zone and across restarts.
// Empty when the path is not a file that can be opened for reading.
QString GetFileModifiedStamp(const QString& path);

// The key of a local file: its stamp, "$" and the path; the path alone when there is no stamp.
QString GetProcessedFileKey(const QString& path);

// The key of a local file whose last-write time is already known (read with the file): the time in
// the stamp's form, "$" and the path; the path alone for an invalid time.
QString LocalFileKey(const QString& path, const QDateTime& modified);
// The same for a last-write time as a file search gives it (no further look at the file).
QString LocalFileKey(const QString& path, const orvana::FILETIME& lastWrite);
// The same key for the path `folderPrefix` + `name`, written into `key` (whose memory is reused when it
// holds its own); returns where the path starts in it.
qsizetype WriteLocalFileKey(QString& key, QStringView folderPrefix, QStringView name,
                            const orvana::FILETIME& lastWrite);

// The identity of a local file that its processed key carries after a tab (model::ProcessedList): the
// digest of its bytes ("sha256=" and 32 hex digits), and after it the size, inode and change time the
// file had, by which a later scan tells the file is still the one taken without reading it.
QString ContentDigest(const QByteArray& bytes);
// The digest of the whole open file `fd`, read from its start; "" when it cannot be read.
QString DigestOfFile(int fd);
QString FileIdentity(const QString& digest, const struct stat& status);
// The key with an identity (or a digest) after a tab; the key alone for an empty identity.
QString KeyWithIdentity(const QString& key, const QString& identity);
// The key as the News Database and the cart store keep it with what was made of the file: the key and
// the digest of the identity it carries (without size, inode and time, which a copy of the same bytes
// does not keep); the key alone when it carries none.
QString RecordKey(const QString& keyWithIdentity);
// Whether the file as `status` shows it is the one the identity describes: Same for its size, inode and
// change time; Other for another size; Unknown when only its bytes can tell (another inode or change
// time with the same size, or an identity without them).
enum class Sameness { Same, Other, Unknown };
Sameness CompareIdentity(const QString& identity, const struct stat& status);

// A remote folder and a name joined by "/", left out when the folder already ends with "/". The
// server's start folder is the empty text, giving "/" and the name.
QString JoinRemotePath(const QString& folder, const QString& name);

// An FTP last-write time as keys hold it: the high and the low 32 bits of the FILETIME as signed
// decimal numbers (a low part of 2147483648 or more is negative), joined by "$".
QString FtpTimeText(const orvana::FILETIME& time);

// The key of a file on an FTP server: its time text, ":", and the folder and name joined.
QString GetFtpProcessedFileKey(const orvana::FILETIME& time, const QString& folder, const QString& name);

// An FTP server that lists with LIST gives a file's time to the minute while the file is recent, and
// only its day once it is older than about six months. A key made from the minute form would then no
// longer match. So with every FTP key its day key is kept too: the same key with the time moved to the
// start of its day (UTC). A file listed by day alone then finds the day key, and a listing that gives
// exact times finds the exact key. Empty when `key` is no FTP key or its time already is a day start.
QString FtpDayKey(const QString& key);

// The key of a file the download helper fetched, from its reply: the file name (SourceFileName or
// LinkedSourceFileName) without what stands before its first "/" when that "/" is not its first
// character ("server/news/a.txt" gives "/news/a.txt"), with the last-write time and ":" in front when
// the time is not empty. For an FTP file this equals the scan's key of the same file.
QString GetDownloadedFileKey(const QString& sourceFileName, const QString& lastWriteTime);

} // namespace sourcescan
