/*
 * Turns the raw bytes of an FTP folder listing into WIN32_FIND_DATA records. parseListing splits
 * the bytes into lines and hands each one to parseMlsdLine or parseListLine, depending on the
 * command that produced them. It then sorts each parsed entry into the kept entries or the refused
 * names, using isPlainEntryName. MLSD lines are read fact by fact; LIST lines are tried against a
 * Unix pattern first and a DOS pattern second. Every time is read as UTC and stored as FILETIME
 * ticks, and every size is split into the two 32-bit halves by setSize.
 */
#include "net/clients/FtpListing.h"

#include "base/core/TextCodec.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace orvana::net {
namespace {

// Splits the 64-bit size into the record's two halves, e.g. 5 GiB (0x140000000) gives a high half
// of 1 and a low half of 0x40000000.
void setSize(WIN32_FIND_DATA& entry, quint64 size)
{
    entry.nFileSizeHigh = static_cast<quint32>(size >> 32);
    entry.nFileSizeLow = static_cast<quint32>(size & 0xFFFFFFFFu);
}

// "YYYYMMDDHHMMSS[.fff...]" in UTC, as FILETIME ticks; false when malformed.
bool parseMlsdTime(const QByteArray& text, FILETIME& out)
{
    // The first 14 characters must all be digits, and QDate/QTime must accept them, so a month of
    // 13 or a leap second of 60 makes the whole time fail.
    if (text.size() < 14)
        return false;
    for (int i = 0; i < 14; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    const QDate date(text.mid(0, 4).toInt(), text.mid(4, 2).toInt(), text.mid(6, 2).toInt());
    const QTime time(text.mid(8, 2).toInt(), text.mid(10, 2).toInt(), text.mid(12, 2).toInt());
    if (!date.isValid() || !time.isValid())
        return false;
    // Fraction digits after the dot are padded on the right to seven, which makes them 100 ns
    // ticks: ".5" becomes 5000000 (half a second) and ".123" becomes 1230000. Digits past the
    // seventh are not looked at, and a bare trailing dot counts as zero.
    quint64 fraction = 0; // in 100 ns
    if (text.size() > 14) {
        if (text[14] != '.')
            return false;
        QByteArray digits = text.mid(15, 7);
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return false;
        }
        digits = digits.leftJustified(7, '0');
        fraction = digits.toULongLong();
    }
    const FILETIME whole = FILETIME::fromDateTime(QDateTime(date, time, Qt::UTC));
    out = FILETIME::fromTicks(whole.ticks() + fraction);
    return true;
}

// Matches the three-letter English month abbreviation in any letter case; any other text, such as
// a localised name, gives 0, which the caller treats as an unreadable line.
int monthNumber(const QByteArray& name)
{
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    const QByteArray lower = name.toLower();
    for (int i = 0; i < 12; ++i) {
        if (lower == months[i])
            return i + 1;
    }
    return 0;
}

bool isDotName(const QString& name)
{
    return name == QLatin1String(".") || name == QLatin1String("..");
}

} // namespace

// Everything after the first blank is the name, so names may themselves contain blanks; everything
// before it is the list of facts. Facts without '=' or with an empty key are skipped, as are
// unknown keys. A time that fails to parse leaves that field at zero from the reset.
bool parseMlsdLine(const QByteArray& line, WIN32_FIND_DATA& entry, QByteArray* unique)
{
    const qsizetype blank = line.indexOf(' ');
    if (blank < 0 || blank + 1 >= line.size())
        return false;
    entry = WIN32_FIND_DATA{};
    // Cleared here so that a line which has a name but no "unique" fact leaves it empty rather
    // than holding the previous line's value.
    if (unique)
        unique->clear();
    entry.cFileName = decodeExternalText(line.mid(blank + 1));
    bool folder = false;
    bool link = false;
    for (const QByteArray& fact : line.left(blank).split(';')) {
        const qsizetype eq = fact.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = fact.left(eq).toLower();
        const QByteArray value = fact.mid(eq + 1);
        if (key == "type") {
            const QByteArray type = value.toLower();
            // Returning at once means the entries for the folder itself and for its parent are
            // dropped whatever other facts follow them.
            if (type == "cdir" || type == "pdir")
                return false;
            folder = type == "dir";
            // The link value carries its target ("OS.unix=slink:/x"), so only the prefix is
            // compared; a link wins over "dir" when the attributes are chosen below.
            link = type.startsWith("os.unix=slink") || type.startsWith("os.unix=symlink");
        } else if (key == "size" || key == "sizd") {
            setSize(entry, value.toULongLong());
        } else if (key == "modify") {
            parseMlsdTime(value, entry.ftLastWriteTime);
        } else if (key == "create") {
            parseMlsdTime(value, entry.ftCreationTime);
        } else if (key == "unique" && unique) {
            *unique = value;
        }
    }
    if (isDotName(entry.cFileName))
        return false;
    entry.dwFileAttributes = link     ? FILE_ATTRIBUTE_REPARSE_POINT
                             : folder ? FILE_ATTRIBUTE_DIRECTORY
                                      : FILE_ATTRIBUTE_NORMAL;
    // Folders get size 0 even when a "size" or "sizd" fact gave a value.
    if (folder)
        setSize(entry, 0);
    return true;
}

// A line without a blank is read as facts only. The first fact with a matching key wins, and a
// fact such as "size=" gives the same empty result as an absent one.
QByteArray mlsdFact(const QByteArray& line, const QByteArray& name)
{
    const qsizetype blank = line.indexOf(' ');
    for (const QByteArray& fact : line.left(blank < 0 ? line.size() : blank).split(';')) {
        const qsizetype eq = fact.indexOf('=');
        if (eq > 0 && fact.left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return fact.mid(eq + 1);
    }
    return {};
}

// The first alternative of the Unix pattern (captures 1 to 7) has an HH:MM time, and the second
// (captures 8 to 13) has a year. Which one matched is told by capture 1 being non-empty, and
// `base` then points at the type, with the size, month and day following at +1, +2 and +3. The
// lazy owner/group part lets the size be the first number that fits.
bool parseListLine(const QByteArray& line, const QDateTime& now, WIN32_FIND_DATA& entry)
{
    // Unix: type and permissions, links, owner, optional group, size, month, day, time or year, name.
    static const QRegularExpression unixForm(
        QStringLiteral("^([-dlbcps])[-rwxsStTlL]{9}[+@.]?\\s+\\d+\\s+(?:\\S+\\s+){1,2}?(\\d+)\\s+([A-Za-z]{3}"
                       ")\\s+(\\d{1,2})\\s+"
                       "(\\d{1,2}):(\\d{2}) (.+)$|"
                       "^([-dlbcps])[-rwxsStTlL]{9}[+@.]?\\s+\\d+\\s+(?:\\S+\\s+){1,2}?(\\d+)\\s+([A-Za-z]{3}"
                       ")\\s+(\\d{1,2})\\s+"
                       "(\\d{4}) (.+)$"));
    // DOS: date, time with AM/PM (or 24 hours), <DIR> or size, name.
    static const QRegularExpression dosForm(
        QStringLiteral("^(\\d{2})-(\\d{2})-(\\d{2}|\\d{4})\\s+(\\d{1,2}):(\\d{2})\\s*([AaPp][Mm])?\\s+(<DIR>|"
                       "\\d+)\\s+(.+)$"));

    const QString text = decodeExternalText(line);
    entry = WIN32_FIND_DATA{};

    QRegularExpressionMatch m = unixForm.match(text);
    if (m.hasMatch()) {
        const bool withTime = m.capturedLength(1) > 0;
        const int base = withTime ? 1 : 8;
        const QChar type = m.captured(base).at(0);
        const int month = monthNumber(m.captured(base + 2).toLatin1());
        const int day = m.captured(base + 3).toInt();
        QString name = withTime ? m.captured(7) : m.captured(13);
        if (month == 0)
            return false;
        QDateTime when;
        if (withTime) {
            const QDateTime nowUtc = now.toUTC();
            const QTime time(m.captured(5).toInt(), m.captured(6).toInt());
            // A time without a year takes this year, or last year when that would land more than a
            // day ahead of `now`. With now at 2024-03-10, "Dec 20 10:00" becomes 2023-12-20, while
            // "Mar 11 09:00" stays in 2024. "Feb 29" moved into a non-leap year is invalid and
            // rejected below.
            int year = nowUtc.date().year();
            when = QDateTime(QDate(year, month, day), time, Qt::UTC);
            if (when > nowUtc.addDays(1))
                when = QDateTime(QDate(year - 1, month, day), time, Qt::UTC);
        } else {
            when = QDateTime(QDate(m.captured(12).toInt(), month, day), QTime(0, 0), Qt::UTC);
        }
        if (!when.isValid())
            return false;
        if (type == QLatin1Char('l')) {
            // Requiring `arrow > 0` keeps a name that begins with " -> " whole.
            const qsizetype arrow = name.indexOf(QLatin1String(" -> "));
            if (arrow > 0)
                name.truncate(arrow);
        }
        if (isDotName(name))
            return false;
        entry.cFileName = name;
        entry.dwFileAttributes = type == QLatin1Char('d')   ? FILE_ATTRIBUTE_DIRECTORY
                                 : type == QLatin1Char('l') ? FILE_ATTRIBUTE_REPARSE_POINT
                                                            : FILE_ATTRIBUTE_NORMAL;
        // Folders keep size 0 from the reset; links and other types keep their listed size.
        if (type != QLatin1Char('d'))
            setSize(entry, m.captured(base + 1).toULongLong());
        entry.ftLastWriteTime = FILETIME::fromDateTime(when);
        return true;
    }

    m = dosForm.match(text);
    if (m.hasMatch()) {
        // The DOS date is month-day-year. A two-digit year below 70 is taken as 20xx and the rest
        // as 19xx, so "01-15-24" is 2024 and "05-01-98" is 1998.
        int year = m.captured(3).toInt();
        if (m.capturedLength(3) == 2)
            year += year < 70 ? 2000 : 1900;
        // Converts a 12-hour clock to 24 hours: "12:05AM" becomes 0:05 and "01:30PM" becomes
        // 13:30. Without AM/PM the hour is used as given, and an hour like 25 makes the time
        // invalid.
        int hour = m.captured(4).toInt();
        const QString half = m.captured(6).toUpper();
        if (half == QLatin1String("PM") && hour < 12)
            hour += 12;
        else if (half == QLatin1String("AM") && hour == 12)
            hour = 0;
        const QDateTime when(QDate(year, m.captured(1).toInt(), m.captured(2).toInt()),
                             QTime(hour, m.captured(5).toInt()), Qt::UTC);
        const QString name = m.captured(8);
        if (!when.isValid() || isDotName(name))
            return false;
        const bool folder = m.captured(7).compare(QLatin1String("<DIR>"), Qt::CaseInsensitive) == 0;
        entry.cFileName = name;
        entry.dwFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        if (!folder)
            setSize(entry, m.captured(7).toULongLong());
        entry.ftLastWriteTime = FILETIME::fromDateTime(when);
        return true;
    }
    return false;
}

// Characters below 0x20 and DEL (0x7F) count as control characters.
bool isPlainEntryName(const QString& name)
{
    if (name.isEmpty() || isDotName(name))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

// A line that neither parser accepts is dropped without a trace. A parsed name that is not plain
// goes only into `refused`. Because `uniques` grows in step with `entries`, index i of each refers
// to the same entry, and for LIST listings every unique is empty.
FtpListing parseListing(const QByteArray& listing, bool mlsd, const QDateTime& now)
{
    FtpListing result;
    for (QByteArray line : listing.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        WIN32_FIND_DATA entry;
        QByteArray unique;
        if (!(mlsd ? parseMlsdLine(line, entry, &unique) : parseListLine(line, now, entry)))
            continue;
        if (!isPlainEntryName(entry.cFileName)) {
            result.refused.append(entry.cFileName);
            continue;
        }
        result.entries.append(entry);
        result.uniques.append(unique);
    }
    return result;
}

} // namespace orvana::net
