/*
 * Builds the texts under which processed files are remembered. Local keys hold the UTC last-write
 * stamp, '$' and the path. FTP keys hold the two signed halves of the FILETIME, ':' and the joined
 * remote path, plus a day key for listings that give only the day. Stamps are written straight
 * from FILETIME ticks, falling back to QDateTime outside years 1 to 9999. An identity appends a
 * truncated SHA-256 digest with size, inode and change time; RecordKey cuts it back to the digest,
 * and CompareIdentity checks it against a fresh stat.
 */
#include "capture/scanning/ProcessedKeys.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdint>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace sourcescan {

namespace {

constexpr int kStampLength = 19; // "YYYY-MM-DDThh:mm:ss"

// The UTC calendar date of a day counted from 1970-01-01 (proleptic Gregorian).
void civilDate(qint64 days, qint64& year, int& month, int& day)
{
    // The count is moved so each computed year starts in March and February ends it; 146097 is the
    // days in 400 years. Day 0 gives era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and
    // monthIndex 10, hence day 1, month 1 and year 369 + 1600 + 1 = 1970.
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
    day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

void putDigits(char16_t*& out, qint64 value, int width)
{
    // Digits fill exactly `width` places from the right, so a longer value keeps only its low
    // digits.
    for (int i = width - 1; i >= 0; --i, value /= 10)
        out[i] = char16_t(u'0' + value % 10);
    out += width;
}

// Writes the stamp of a last-write time at `out`: the whole second (a fraction is dropped) in UTC,
// without a detour through the date classes, as a scan writes one per file. False for a year outside
// 1 to 9999, whose stamp is written the general way.
bool writeStamp(const orvana::FILETIME& lastWrite, char16_t* out)
{
    constexpr qint64 kEpochTicks = 116444736000000000LL;
    constexpr qint64 kTicksPerSecond = 10000000;
    // Subtracting kEpochTicks makes zero the first tick of 1970-01-01, the day civilDate counts
    // from.
    const qint64 ticks = qint64(lastWrite.ticks()) - kEpochTicks;
    // Both divisions round down, so -1 ticks gives seconds -1, days -1 and secondOfDay 86399,
    // which is 1969-12-31T23:59:59.
    const qint64 seconds =
        ticks >= 0 ? ticks / kTicksPerSecond : -((-ticks + kTicksPerSecond - 1) / kTicksPerSecond);
    const qint64 days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const qint64 secondOfDay = seconds - days * 86400;
    qint64 year = 0;
    int month = 0;
    int day = 0;
    civilDate(days, year, month, day);
    // Outside 1 to 9999 a four-digit year would not fit, and the caller formats through QDateTime
    // instead.
    if (year < 1 || year > 9999)
        return false;
    putDigits(out, year, 4);
    *out++ = u'-';
    putDigits(out, month, 2);
    *out++ = u'-';
    putDigits(out, day, 2);
    *out++ = u'T';
    putDigits(out, secondOfDay / 3600, 2);
    *out++ = u':';
    putDigits(out, secondOfDay / 60 % 60, 2);
    *out++ = u':';
    putDigits(out, secondOfDay % 60, 2);
    return true;
}

QString stampText(const QDateTime& modified)
{
    return modified.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

} // namespace

QString GetFileModifiedStamp(const QString& path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    const QFileInfo info(path);
    // Anything that is not a plain file, or cannot be opened, gives an empty stamp, and
    // GetProcessedFileKey then uses the bare path.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    // The time of the file opened, read as the folder scan and the read of a file read it.
    struct stat st
    {
    };
    // fstat on the open handle reads the file actually opened, not whatever the path leads to a
    // moment later.
    const bool read = ::fstat(file.handle(), &st) == 0;
    file.close();
    if (!read)
        return {};
    constexpr qint64 kEpochTicks = 116444736000000000LL;
    // Seconds times 10^7 plus nanoseconds / 100 gives 100 ns ticks, the same form a file search's
    // FILETIME has.
    const orvana::FILETIME lastWrite = orvana::FILETIME::fromTicks(
        quint64(qint64(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100 + kEpochTicks));
    QString stamp(kStampLength, Qt::Uninitialized);
    if (!writeStamp(lastWrite, reinterpret_cast<char16_t*>(stamp.data())))
        return stampText(lastWrite.toUtc());
    return stamp;
}

QString GetProcessedFileKey(const QString& path)
{
    const QString stamp = GetFileModifiedStamp(path);
    return stamp.isEmpty() ? path : stamp + QLatin1Char('$') + path;
}

QString LocalFileKey(const QString& path, const QDateTime& modified)
{
    if (!modified.isValid())
        return path;
    return stampText(modified) + QLatin1Char('$') + path;
}

QString LocalFileKey(const QString& path, const orvana::FILETIME& lastWrite)
{
    QString key(kStampLength + 1 + path.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(key.data());
    if (!writeStamp(lastWrite, out))
        return LocalFileKey(path, lastWrite.toUtc());
    out[kStampLength] = u'$';
    std::copy_n(reinterpret_cast<const char16_t*>(path.constData()), path.size(), out + kStampLength + 1);
    return key;
}

qsizetype WriteLocalFileKey(QString& key, QStringView folderPrefix, QStringView name,
                            const orvana::FILETIME& lastWrite)
{
    key.resize(kStampLength + 1 + folderPrefix.size() + name.size());
    char16_t* out = reinterpret_cast<char16_t*>(key.data());
    if (!writeStamp(lastWrite, out)) {
        const QString path = folderPrefix.toString() + name.toString();
        key = LocalFileKey(path, lastWrite);
        // Both forms end with the path, so the path starts at the key's length minus the path's
        // length.
        return key.size() - path.size();
    }
    out[kStampLength] = u'$';
    out += kStampLength + 1;
    out = std::copy_n(folderPrefix.utf16(), folderPrefix.size(), out);
    std::copy_n(name.utf16(), name.size(), out);
    return kStampLength + 1;
}

QString FtpDayKey(const QString& key)
{
    // Most keys are those of local files ("yyyy-MM-ddTHH:mm:ss$path"): the first character after the
    // leading number tells them apart without the expression.
    qsizetype digitsEnd = key.startsWith(QLatin1Char('-')) ? 1 : 0;
    // A local key stops at the '-' after its year digits and is turned away before the expression
    // runs.
    while (digitsEnd < key.size() && key.at(digitsEnd).isDigit())
        ++digitsEnd;
    if (digitsEnd >= key.size() || key.at(digitsEnd) != QLatin1Char('$'))
        return {};
    // DotMatchesEverythingOption lets the path part hold line breaks; each half allows an optional
    // sign and up to ten digits.
    static const QRegularExpression ftpKey(QStringLiteral("^(-?\\d{1,10})\\$(-?\\d{1,10}):(/.*)$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = ftpKey.match(key);
    if (!m.hasMatch())
        return {};
    bool highOk = false;
    bool lowOk = false;
    const qint64 high = m.captured(1).toLongLong(&highOk);
    const qint64 low = m.captured(2).toLongLong(&lowOk);
    if (!highOk || !lowOk || high < INT32_MIN || high > INT32_MAX || low < INT32_MIN || low > INT32_MAX)
        return {};
    constexpr quint64 kTicksPerDay = 864000000000ULL; // FILETIME counts from a midnight (UTC)
    // Casting through quint32 keeps a negative low half as its bit pattern: -1 becomes 0xFFFFFFFF
    // instead of filling the high half with sign bits.
    const quint64 ticks = (quint64(quint32(qint32(high))) << 32) | quint32(qint32(low));
    // A time already at a midnight gets no separate day key. Example: "0$5:/a.txt" holds tick 5,
    // whose day starts at tick 0, so the day key is "0$0:/a.txt".
    if (ticks % kTicksPerDay == 0)
        return {};
    return FtpTimeText(orvana::FILETIME::fromTicks(ticks - ticks % kTicksPerDay)) + QLatin1Char(':') +
           m.captured(3);
}

QString JoinRemotePath(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString FtpTimeText(const orvana::FILETIME& time)
{
    // Each half is printed as a signed 32-bit number, the form FtpDayKey parses back.
    return QString::number(static_cast<qint32>(time.dwHighDateTime)) + QLatin1Char('$') +
           QString::number(static_cast<qint32>(time.dwLowDateTime));
}

QString GetFtpProcessedFileKey(const orvana::FILETIME& time, const QString& folder, const QString& name)
{
    return FtpTimeText(time) + QLatin1Char(':') + JoinRemotePath(folder, name);
}

QString GetDownloadedFileKey(const QString& sourceFileName, const QString& lastWriteTime)
{
    QString key = sourceFileName;
    // Only a '/' after the first character cuts: "srv/in/a.txt" becomes "/in/a.txt", while a
    // leading '/' or no '/' keeps the name whole.
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    if (slash > 0)
        key = key.mid(slash);
    if (!lastWriteTime.isEmpty())
        key = lastWriteTime + QLatin1Char(':') + key;
    return key;
}

namespace {

QString digestText(const QByteArray& hash)
{
    // Only the first 16 of SHA-256's 32 bytes are kept, giving 32 hex digits.
    return QStringLiteral("sha256=") + QString::fromLatin1(hash.first(16).toHex());
}

} // namespace

QString ContentDigest(const QByteArray& bytes)
{
    return digestText(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

QString DigestOfFile(int fd)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[65536];
    // pread at an explicit offset starts at byte 0 whatever the descriptor's position, and leaves
    // that position unmoved.
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        // An interrupted read is retried. Any other error gives an empty digest, which
        // FileIdentity turns into no identity.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer, n));
        at += n;
    }
    return digestText(hash.result());
}

QString FileIdentity(const QString& digest, const struct stat& status)
{
    if (digest.isEmpty())
        return {};
    // The fields are joined as digest;size;inode;change time in nanoseconds, the four parts
    // CompareIdentity splits on ';'.
    return digest + QLatin1Char(';') + QString::number(qint64(status.st_size)) + QLatin1Char(';') +
           QString::number(quint64(status.st_ino)) + QLatin1Char(';') +
           QString::number(qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec);
}

QString KeyWithIdentity(const QString& key, const QString& identity)
{
    return identity.isEmpty() ? key : key + QLatin1Char('\t') + identity;
}

QString RecordKey(const QString& keyWithIdentity)
{
    // The last tab marks the identity, and one not starting with "sha256=" is left as it is.
    // Example: "k\tsha256=ab;10;5;7" becomes "k\tsha256=ab".
    const qsizetype tab = keyWithIdentity.lastIndexOf(QLatin1Char('\t'));
    if (tab < 0 || !QStringView(keyWithIdentity).sliced(tab + 1).startsWith(u"sha256="))
        return keyWithIdentity;
    return keyWithIdentity.first(tab) + QLatin1Char('\t') +
           keyWithIdentity.sliced(tab + 1).section(QLatin1Char(';'), 0, 0);
}

Sameness CompareIdentity(const QString& identity, const struct stat& status)
{
    const QStringList parts = identity.split(QLatin1Char(';'));
    if (parts.size() != 4)
        return Sameness::Unknown;
    // A different size proves different bytes. An equal size with another inode or change time
    // still needs the bytes to decide.
    if (parts[1].toLongLong() != qint64(status.st_size))
        return Sameness::Other;
    const qint64 changed = qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return parts[2].toULongLong() == quint64(status.st_ino) && parts[3].toLongLong() == changed
               ? Sameness::Same
               : Sameness::Unknown;
}

} // namespace sourcescan
