#pragma once

#include <QByteArray>
#include <QString>

namespace orvana {

// How an atomic write treats the file it writes.
struct AtomicWriteOptions
{
    // Forces the new contents and the folder entry to the disk before the write reports success, so
    // that a power cut right afterwards finds the new file whole (the program's own settings, lists and
    // keys). Off for files that are made again when lost (downloads, endpoint notes).
    bool durable = true;
    // False: the file is only created; an existing file is never replaced and the write fails.
    bool replace = true;
    // Mode of a new file (e.g. 0600); -1 for the usual mode (0666 less the umask). A replaced file
    // keeps the mode it had, unless keepMode is False.
    int newFileMode = -1;
    // False: a replaced file gets the mode of a new file too (a file whose modes are the program's
    // alone, such as an autostart entry).
    bool keepMode = true;
    // The path of the temporary file, in the same folder as the file, for a caller that notes it before
    // it is made (so that a kill in the middle of the write leaves nothing the caller cannot find and
    // remove); a file left at that path by an earlier write is replaced. Empty: a new name beside the file
    // (".<name>.XXXXXX").
    QString temporaryPath;
    // What becomes of a symbolic link at the path. It is never written through: Refuse fails the write
    // (the link and what it leads to stay as they are, and errorString() says why); Replace puts the file
    // in the link's place (a file that another user or program must not be able to redirect, and that
    // must be written all the same, such as an autostart entry).
    enum class LinkAtPath { Refuse, Replace };
    LinkAtPath linkAtPath = LinkAtPath::Refuse;
};

// Writes a file whole or not at all: the bytes go into a temporary file beside it, which then takes
// the file's place by one rename. Every write is checked as it happens, so a full disk, a quota or a
// failing device fails the save: the old file then stays exactly as it was, the temporary file is
// removed, and errorString() says why. A symbolic link at the path is never written through (see
// AtomicWriteOptions::linkAtPath). The temporary file is made anew beside its file and never through a
// link.
//
// The one way the program replaces a file it owns: settings, registry hives, processed lists, keys
// and downloads all go through it.
class AtomicFile
{
public:
    explicit AtomicFile(const QString& path, const AtomicWriteOptions& options = {});
    ~AtomicFile(); // a file not committed is cancelled
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file (the folder must exist). False with errorString() on failure.
    bool open();
    bool isOpen() const { return fd_ >= 0; }
    // Appends bytes; false (and the save is lost) when they could not all be written.
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    qint64 size() const { return written_; }
    // Puts the new file in place. False when any write failed or the file cannot be put in place; the
    // old file is then untouched.
    bool commit();
    // Drops what was written; the old file stays.
    void cancel();

    QString errorString() const { return error_; }
    const QString& path() const { return path_; }

private:
    bool fail(const QString& what, int error);

    QString path_;
    QString temp_;
    AtomicWriteOptions options_;
    int fd_ = -1;
    qint64 written_ = 0;
    bool failed_ = false;
    QString error_;
};

// Writes `bytes` as the whole new contents of `path` through AtomicFile. False, with the reason in
// `reason` when given, on any failure; the old file then stays whole.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* reason = nullptr,
                         const AtomicWriteOptions& options = {});

} // namespace orvana
