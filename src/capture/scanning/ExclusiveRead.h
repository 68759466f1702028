#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <sys/stat.h>

// Taking a file that no other program holds open. Windows programs open a captured file with a share
// mode that denies every other open; Linux has no such open, but a write lease can be placed on a file
// only while no other process has it open, and it can be taken on a file opened for reading.
namespace sourcescan {

// What became of an attempt to take a file.
enum class ExclusiveRead {
    Read,        // the whole file was read while no other program had it open
    InUse,       // another program has the file open (a writer may still be adding to it)
    Gone,        // there is no file at the path (any more)
    NotRegular,  // the path names a folder, a pipe, a device, a socket: nothing to read as a story
    TooLarge,    // the file is larger than the limit given; nothing was read
    Unsupported, // the file system cannot tell whether others have the file open (network file systems,
                 // files owned by another user): the caller waits for the file to settle instead
    Failed,      // the file could not be read
    Replaced,    // the path no longer leads to the file the scan found (see ScannedFile): nothing was read
};

// A file a scan of a local folder found, as the scan saw it. Opened for a ScannedFile, a path must reach
// that very file: a symbolic link standing at its name (put there after the scan looked) is not
// followed, and the file opened must be a plain file on the folder's device, lying inside the folder
// once every link on the way is resolved, with the size the scan saw. Anything else gives Replaced.
struct ScannedFile
{
    QString folder;   // the real (canonical) path of the scanned folder; "" for no folder check
    qint64 size = -1; // the size the scan saw; -1 when not known
};

// The real (canonical) path of a folder a scan was asked for, as ScannedFile holds it.
QString ScannedFolder(const QString& folder);

// Reads the whole file at `path` while holding a write lease on it, so that no other process has it
// open while it is read: a file that a slow writer still holds open, however long the writer pauses,
// gives InUse. `modified` is the file's last-write time (UTC) as it was read. The lease is held only
// for the read; another program that opens the file meanwhile waits for it to end. `error` says why for
// Failed and Unsupported.
// With `scanned`, the file must be the one the scan found (else Replaced).
ExclusiveRead ReadFileExclusively(const QString& path, qint64 maxBytes, QByteArray& bytes,
                                  QDateTime& modified, QString& error, const ScannedFile* scanned = nullptr);

// Reads the whole file without a lease (for files where leases are Unsupported, once they have
// settled). Gives Read, Gone, NotRegular, TooLarge or Failed.
ExclusiveRead ReadFileShared(const QString& path, qint64 maxBytes, QByteArray& bytes, QDateTime& modified,
                             QString& error, const ScannedFile* scanned = nullptr);

// Opens the file at `path` for reading as the one the scan found (`scanned`; without it, any plain file
// that is not a link): Read with the open descriptor in `fd` (the caller closes it) and its status in
// `st`; Gone, NotRegular, Replaced or Failed (with `error`) otherwise, and `fd` is then -1.
ExclusiveRead OpenScannedFile(const QString& path, const ScannedFile* scanned, int& fd, struct stat& st,
                              QString& error);

// True when the file can be taken now: Read when no other process has it open (nothing is read),
// InUse, Gone, NotRegular or Unsupported otherwise.
ExclusiveRead ProbeFileFree(const QString& path);

} // namespace sourcescan
