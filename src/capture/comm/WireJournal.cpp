#include "capture/comm/WireJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orvana::capture {

namespace {

constexpr char kHeaderTag[] = "ORVWJ1 ";
constexpr char kMarkTag[] = "ORVWM1 ";
constexpr int kStreamChars = 32;
constexpr int kPositionChars = 20;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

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

QByteArray headerBytes(const WireJournal::Header& header)
{
    QByteArray line = kHeaderTag + header.stream + ' ' + number(header.base);
    line = line.leftJustified(WireJournal::kHeaderBytes - 1, ' ');
    line.append('\n');
    return line;
}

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

// Writes all of `bytes` at the end of `fd`; the number written in `written`.
bool writeAll(int fd, const char* data, qint64 size, qint64& written, int& error)
{
    written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size_t(size - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = ENOSPC;
            return false;
        }
        written += n;
    }
    return true;
}

void syncFolder(const QString& file)
{
    const int fd =
        ::open(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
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

bool WireJournal::StartNewStream(const QString& path, Header& out, QString& error)
{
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
    if (ReadHeader(path, out))
        return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return StartNewStream(path, out, error);
}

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
    mark.brokenAt = fields[4] == "1" ? brokenAt : -1;
    out = mark;
    return true;
}

bool WireJournal::WriteMark(const QString& journalPath, const Mark& mark)
{
    const QByteArray line = kMarkTag + mark.stream + ' ' + number(mark.position) + ' ' +
                            (mark.dropping ? "1" : "0") + ' ' + (mark.brokenAt >= 0 ? "1 " : "0 ") +
                            number(std::max<qint64>(0, mark.brokenAt)) + '\n';
    const int fd =
        ::open(QFile::encodeName(MarkPath(journalPath)).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The same length every time: one write in place replaces the mark.
    qint64 written = 0;
    bool ok = true;
    while (written < line.size()) {
        const ssize_t n = ::pwrite(fd, line.constData() + written, size_t(line.size() - written), written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += n;
    }
    ::close(fd);
    return ok;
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
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("the journal %1 cannot be opened: %2").arg(path, systemError(errno));
        return false;
    }
    path_ = path;
    fd_ = fd;
    header_ = header;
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
    int code = 0;
    const bool all = writeAll(fd_, data, size, written, code);
    fileBytes_ += written;
    if (!all) {
        error = QStringLiteral("the journal %1 takes no more: %2").arg(path_, systemError(code));
        return false;
    }
    if (::fdatasync(fd_) != 0) {
        error = QStringLiteral("the journal %1 cannot be synced: %2").arg(path_, systemError(errno));
        return false;
    }
    return true;
}

bool WireJournal::writeFresh(const Header& header, const QByteArray& tail, QString& error)
{
    const QString fresh = path_ + QStringLiteral(".new");
    const int fd =
        ::open(QFile::encodeName(fresh).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = QStringLiteral("the journal %1 cannot be written: %2").arg(fresh, systemError(errno));
        return false;
    }
    const QByteArray head = headerBytes(header);
    qint64 written = 0;
    int code = 0;
    bool ok = writeAll(fd, head.constData(), head.size(), written, code) &&
              writeAll(fd, tail.constData(), tail.size(), written, code);
    if (ok && ::fsync(fd) != 0) {
        code = errno;
        ok = false;
    }
    ::close(fd);
    if (!ok || ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path_).constData()) != 0) {
        if (ok)
            code = errno;
        error = QStringLiteral("the journal %1 cannot be written: %2").arg(fresh, systemError(code));
        QFile::remove(fresh);
        return false;
    }
    syncFolder(path_);
    return true;
}

bool WireJournal::Consumed(qint64 position, QString& error)
{
    if (fd_ < 0 || position <= Base() || position > End())
        return true;
    if (position < End() && position - Base() < kCompactAboveBytes)
        return true;
    QByteArray tail;
    if (position < End() && !ReadFrom(path_, header_, position, tail)) {
        error = QStringLiteral("the journal %1 cannot be read").arg(path_);
        return false;
    }
    Header header = header_;
    header.base = position;
    if (!writeFresh(header, tail, error))
        return false;
    const QString path = path_;
    return Open(path, error);
}

} // namespace orvana::capture
