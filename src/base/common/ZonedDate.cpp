/*
 * Converts between the computer's wall-clock times, instants that carry their offset from UTC, and
 * text that names such instants. LocalWallTime turns a date and time into an instant by trying the
 * offsets in force a day before, at and a day after the wall time, and keeping only those the zone
 * really has at the instant they give. ReadZonedDate parses the text and uses the offset it names.
 * When the text names none, it hands the date and time to LocalWallTime. FormatZonedDate writes an
 * instant as local wall time followed by the offset in force then.
 */
#include "base/common/ZonedDate.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace cvGeneral {
namespace {

// The computer's offset from UTC, in seconds, at the instant `secs` after the epoch.
int offsetAt(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, Qt::LocalTime).offsetFromUtc();
}

} // namespace

QDateTime LocalWallTime(const QDate& date, const QTime& time)
{
    if (!date.isValid() || !time.isValid())
        return {};
    // Reading the wall time as UTC gives a seconds count; subtracting a candidate offset from it
    // gives the instant that offset would mean.
    const QDateTime asUtc(date, time, Qt::UTC);
    const qint64 wall = asUtc.toSecsSinceEpoch();
    const int msecs = time.msec();
    // Every offset in force within a day of the wall time; a zone changes its offset far less often.
    std::array<int, 3> offsets{offsetAt(wall - 86400), offsetAt(wall), offsetAt(wall + 86400)};
    qint64 best = 0;
    bool found = false;
    for (const int offset : offsets) {
        const qint64 instant = wall - offset;
        // A candidate is kept only when the zone has that offset at the instant it gives. Example:
        // the clock jumps from +01:00 to +02:00 and the wall time 02:30 falls in the skipped hour.
        // With +01:00 the instant is 01:30 UTC, when the zone is already at +02:00. With +02:00 it
        // is 00:30 UTC, when the zone is still at +01:00. Both are rejected.
        if (offsetAt(instant) != offset)
            continue;
        // Equal offsets give the same instant; keeping the smallest picks the earlier of the two
        // instants in a repeated hour.
        if (!found || instant < best)
            best = instant;
        found = true;
    }
    if (!found)
        best = wall - offsets[0]; // a skipped hour: read with the offset before the change
    // The offset is read again at the chosen instant, so a skipped-hour result such as 01:30 UTC
    // shows as 03:30 at +02:00. The milliseconds are added back because toSecsSinceEpoch dropped
    // them.
    QDateTime result = QDateTime::fromSecsSinceEpoch(best, Qt::OffsetFromUTC, offsetAt(best));
    return result.addMSecs(msecs);
}

QString FormatZonedDate(const QDateTime& moment)
{
    if (!moment.isValid())
        return {};
    const QDateTime local = moment.toLocalTime();
    const int offset = local.offsetFromUtc();
    // The sign is written apart from the digits: -19800 seconds gives 330 minutes, written
    // "-05:30".
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QDateTime ReadZonedDate(const QString& text)
{
    // Compiled once. Captures 1 to 3 are the date and 4 and 5 the hour and minute. 6 holds the
    // optional seconds, 7 the fraction and 8 the zone.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?"
                       "(Z|[+-]\\d{2}(?::?\\d{2})?)?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Fraction to milliseconds: the first three digits, padded on the right, so "5" gives 500 and
    // "123456" gives 123.
    const int msecs =
        m.captured(7).isEmpty() ? 0 : m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    // Absent seconds capture as empty text, which toInt reads as 0.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), msecs);
    // The pattern accepts any digits, so a month of 13 or an hour of 24 is rejected only here.
    if (!date.isValid() || !time.isValid())
        return {};
    const QString zone = m.captured(8);
    if (zone.isEmpty())
        return LocalWallTime(date, time);
    int offset = 0;
    if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) != 0) {
        // "+0530" and "+05:30" both leave "0530"; "+05" leaves only the hours, and the minutes
        // stay 0.
        const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        // The pattern allows any two digits, so an offset such as "+25:00" is refused here.
        if (hours > 23 || minutes > 59)
            return {};
        offset = (hours * 60 + minutes) * 60 * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

} // namespace cvGeneral
