/*
 * Keeps an append-only journal of received bytes in a file whose fixed-size header names a stream
 * (32 lowercase hex characters) and a base, the stream position of the first byte after the
 * header, so the byte at file offset kHeaderBytes + n is at position base + n. A separate mark
 * file holds a position in the same stream, a dropping flag and an optional break position. Open
 * prepares the file, keeping a readable header or else setting the old file aside as ".bad" and
 * starting a new stream. Append writes and syncs each chunk. Consumed rewrites the file around its
 * unread tail with a raised base and then reopens it.
 */
#include "capture/comm/WireJournal.h"

#include "base/core/AtomicFile.h"
#include "base/core/FileWrites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orvana::capture {

namespace {

constexpr char kHeaderTag[] = "ORVWJ1 ";
constexpr char kMarkTag[] = "ORVWM1 ";
constexpr int kStreamChars = 32;
constexpr int kPositionChars = 20;

// Zero-padded to 20 digits, so every header and every mark line has one length.
QByteArray number(qint64 value)
{
    return QByteArray::number(value).rightJustified(kPositionChars, '0');
}

bool isStream(const QByteArray& text)
{
    if (text.size() != kStreamChars)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Takes only exactly 20 digits, the form number() writes; a sign, a blank or a short field is
// refused.
bool readNumber(const QByteArray& text, qint64& out)
{
    if (text.size() != kPositionChars)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    bool ok = false;
    out = text.toLongLong(&ok);
    return ok && out >= 0;
}

// Padded with blanks to kHeaderBytes - 1 before the line end, so the data always starts at offset
// kHeaderBytes.
QByteArray headerBytes(const WireJournal::Header& header)
{
    QByteArray line = kHeaderTag + header.stream + ' ' + number(header.base);
    line = line.leftJustified(WireJournal::kHeaderBytes - 1, ' ');
    line.append('\n');
    return line;
}

// Checks the exact length, the tag, the stream, its blank and the 20-digit base, and that only
// blanks follow; trimmed() also drops the closing line end. `out` changes only on success.
bool parseHeader(const QByteArray& bytes, WireJournal::Header& out)
{
    const qsizetype tag = qsizetype(sizeof(kHeaderTag) - 1);
    if (bytes.size() != WireJournal::kHeaderBytes || !bytes.startsWith(kHeaderTag) || !bytes.endsWith('\n'))
        return false;
    const QByteArray stream = bytes.mid(tag, kStreamChars);
    if (!isStream(stream) || bytes.at(tag + kStreamChars) != ' ')
        return false;
    WireJournal::Header header;
    header.stream = stream;
    if (!readNumber(bytes.mid(tag + kStreamChars + 1, kPositionChars), header.base))
        return false;
    if (!bytes.mid(tag + kStreamChars + 1 + kPositionChars).trimmed().isEmpty())
        return false;
    out = header;
    return true;
}

// True, with the reason in `error`, when a link stands at the journal's name: such a journal is neither
// read nor written, as what the link leads to is not the line's.
bool linkAt(const QString& path, QString& error)
{
    if (!QFileInfo(path).isSymLink())
        return false;
    error = QStringLiteral("the journal %1 is not used: %2").arg(path, fileErrorText(ELOOP));
    return true;
}

} // namespace

QString WireJournal::PathIn(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("WireJournal.raw"));
}

bool WireJournal::ReadHeader(const QString& path, Header& out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return parseHeader(file.read(kHeaderBytes), out);
}

// A file already at the name, readable or not, is renamed to ".bad", replacing an earlier one. If
// that rename fails, nothing new is written, so the old bytes stay in place. The new header gets a
// fresh random stream id.
bool WireJournal::StartNewStream(const QString& path, Header& out, QString& error)
{
    if (linkAt(path, error))
        return false;
    if (QFileInfo::exists(path)) {
        const QString bad = path + QStringLiteral(".bad");
        QFile::remove(bad);
        if (!QFile::rename(path, bad)) {
            error = QStringLiteral("the journal %1 cannot be put aside").arg(path);
            return false;
        }
    }
    WireJournal journal;
    journal.path_ = path;
    Header header;
    header.stream = QUuid::createUuid().toByteArray(QUuid::Id128);
    if (!journal.writeFresh(header, {}, error))
        return false;
    out = header;
    return true;
}

bool WireJournal::Prepare(const QString& path, Header& out, QString& error)
{
    if (linkAt(path, error))
        return false;
    // A readable header is kept as it is; the data after it is not checked.
    if (ReadHeader(path, out))
        return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return StartNewStream(path, out, error);
}

// Example: base 1000 and a file of kHeaderBytes + 250 bytes end at position 1250. A file shorter
// than its header counts as empty.
qint64 WireJournal::EndOf(const QString& path, const Header& header)
{
    return header.base + std::max<qint64>(0, QFileInfo(path).size() - kHeaderBytes);
}

bool WireJournal::ReadFrom(const QString& path, const Header& header, qint64 from, QByteArray& out)
{
    out.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || from < header.base)
        return false;
    // Position 1100 with base 1000 is file offset kHeaderBytes + 100. Positions before the base
    // were compacted away and give false.
    if (!file.seek(kHeaderBytes + (from - header.base)))
        return false;
    out = file.readAll();
    return file.error() == QFile::NoError;
}

bool WireJournal::ReadMark(const QString& journalPath, Mark& out)
{
    QFile file(MarkPath(journalPath));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // At most 128 bytes are read, and the line end must lie within them.
    const QByteArray bytes = file.read(128);
    // Tag, stream, position, dropping flag, break flag and position, each after a blank; a line end.
    const QList<QByteArray> fields = bytes.chopped(bytes.endsWith('\n') ? 1 : 0).split(' ');
    if (!bytes.endsWith('\n') || fields.size() != 6 || fields[0] + ' ' != kMarkTag)
        return false;
    Mark mark;
    mark.stream = fields[1];
    qint64 brokenAt = 0;
    if (!isStream(mark.stream) || !readNumber(fields[2], mark.position) || !readNumber(fields[5], brokenAt) ||
        (fields[3] != "0" && fields[3] != "1") || (fields[4] != "0" && fields[4] != "1"))
        return false;
    mark.dropping = fields[3] == "1";
    // brokenAt -1 stands for no break, whatever number was written after the flag.
    mark.brokenAt = fields[4] == "1" ? brokenAt : -1;
    out = mark;
    return true;
}

bool WireJournal::WriteMark(const QString& journalPath, const Mark& mark, QString* error)
{
    const QByteArray line = kMarkTag + mark.stream + ' ' + number(mark.position) + ' ' +
                            (mark.dropping ? "1" : "0") + ' ' + (mark.brokenAt >= 0 ? "1 " : "0 ") +
                            number(std::max<qint64>(0, mark.brokenAt)) + '\n';
    // The same length every time: one write at the start replaces the mark.
    const int fd = openNoLink(MarkPath(journalPath), O_WRONLY | O_CREAT);
    // The code is errno from a failed open, or the code writeAll returns.
    const int code = fd < 0 ? errno : writeAll(fd, line.constData(), line.size());
    if (fd >= 0)
        ::close(fd);
    if (code != 0 && error)
        *error = fileErrorText(code);
    return code == 0;
}

WireJournal::~WireJournal()
{
    Close();
}

void WireJournal::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool WireJournal::Open(const QString& path, QString& error)
{
    Close();
    Header header;
    if (!Prepare(path, header, error))
        return false;
    const int fd = openNoLink(path, O_WRONLY | O_APPEND);
    if (fd < 0) {
        error = QStringLiteral("the journal %1 cannot be opened: %2").arg(path, fileErrorText(errno));
        return false;
    }
    path_ = path;
    fd_ = fd;
    header_ = header;
    // fileBytes_ starts at the file's length, and never below the header's size.
    fileBytes_ = std::max<qint64>(kHeaderBytes, ::lseek(fd, 0, SEEK_END));
    return true;
}

bool WireJournal::Append(const char* data, qint64 size, qint64& written, QString& error)
{
    written = 0;
    if (fd_ < 0) {
        error = QStringLiteral("the journal is not open");
        return false;
    }
    const int code = writeAll(fd_, data, size, &written);
    // Counts what was written even when the write stops partway, so fileBytes_ keeps following the
    // file.
    fileBytes_ += written;
    if (code != 0) {
        error = QStringLiteral("the journal %1 takes no more: %2").arg(path_, fileErrorText(code));
        return false;
    }
    // Each chunk reaches the disk before Append reports success.
    if (::fdatasync(fd_) != 0) {
        error = QStringLiteral("the journal %1 cannot be synced: %2").arg(path_, fileErrorText(errno));
        return false;
    }
    return true;
}

bool WireJournal::writeFresh(const Header& header, const QByteArray& tail, QString& error)
{
    // Made whole beside the journal (".new", whatever an earlier try left there) and renamed over it.
    AtomicWriteOptions options;
    options.newFileMode = 0600;
    options.temporaryPath = path_ + QStringLiteral(".new");
    AtomicFile fresh(path_, options);
    if (!fresh.open() || !fresh.write(headerBytes(header)) || !fresh.write(tail) || !fresh.commit()) {
        error = QStringLiteral("the journal %1 cannot be written: %2").arg(path_, fresh.errorString());
        return false;
    }
    return true;
}

bool WireJournal::Consumed(qint64 position, QString& error)
{
    // Nothing is done, and true is given, when the journal is closed, the position is not past the
    // base, or it lies beyond the end.
    if (fd_ < 0 || position <= Base() || position > End())
        return true;
    // Unread bytes stay in place until at least kCompactAboveBytes are consumed. A position at the
    // end always compacts, because the rewrite then copies nothing.
    if (position < End() && position - Base() < kCompactAboveBytes)
        return true;
    QByteArray tail;
    if (position < End() && !ReadFrom(path_, header_, position, tail)) {
        error = QStringLiteral("the journal %1 cannot be read").arg(path_);
        return false;
    }
    Header header = header_;
    // Raising the base to the consumed position keeps every stream position unchanged for readers.
    header.base = position;
    if (!writeFresh(header, tail, error))
        return false;
    // Open assigns path_, so it is given a copy. Reopening is needed because the rename replaced
    // the file, and the old descriptor still refers to the replaced one.
    const QString path = path_;
    return Open(path, error);
}

} // namespace orvana::capture
