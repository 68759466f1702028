#include "apps/rssfetcher/RFC822Date.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using rssfetcher::IsZeroStamp;
using rssfetcher::ParseRFC822Date;

namespace {

enum class Kind { Utc, Local, Zero };

struct DateCase
{
    const char* text;
    Kind kind;
    QDateTime wall; // the UTC moment (Utc) or the local wall-clock time (Local)
};

QDateTime at(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

const DateCase kCases[] = {
    {"Tue, 03 Jun 2008 11:05:30 GMT", Kind::Utc, at(2008, 6, 3, 11, 5, 30)},
    {"Tue, 03 Jun 2008 11:05:30 +0200", Kind::Utc, at(2008, 6, 3, 9, 5, 30)},
    {"Tue, 03 Jun 2008 11:05:30 -0500", Kind::Utc, at(2008, 6, 3, 16, 5, 30)},
    {"Tue, 03 Jun 2008 11:05:30 +0530", Kind::Utc, at(2008, 6, 3, 5, 35, 30)},
    {"Tue, 03 Jun 2008 11:05:30 +05", Kind::Utc, at(2008, 6, 3, 6, 5, 30)},
    {"Tue, 03 Jun 2008 11:05:30 +200", Kind::Utc, at(2008, 6, 3, 11, 5, 30)}, // four characters: offset 0
    {"Tue, 03 Jun 2008 11:05:30 Z", Kind::Utc, at(2008, 6, 3, 11, 5, 30)},
    // The zone names of RFC 822, letter case ignored.
    {"Tue, 03 Jun 2008 11:05:30 UT", Kind::Utc, at(2008, 6, 3, 11, 5, 30)},
    {"Tue, 03 Jun 2008 11:05:30 UTC", Kind::Utc, at(2008, 6, 3, 11, 5, 30)},
    {"Tue, 03 Jun 2008 11:05:30 gmt", Kind::Utc, at(2008, 6, 3, 11, 5, 30)},
    {"Tue, 03 Jun 2008 11:05:30 EST", Kind::Utc, at(2008, 6, 3, 16, 5, 30)},
    {"Tue, 03 Jun 2008 11:05:30 EDT", Kind::Utc, at(2008, 6, 3, 15, 5, 30)},
    {"Tue, 03 Jun 2008 11:05:30 CST", Kind::Utc, at(2008, 6, 3, 17, 5, 30)},
    {"Tue, 03 Jun 2008 11:05:30 MDT", Kind::Utc, at(2008, 6, 3, 17, 5, 30)},
    {"Tue, 03 Jun 2008 11:05:30 PST", Kind::Utc, at(2008, 6, 3, 19, 5, 30)},
    {"Tue, 03 Jun 2008 11:05:30 pdt", Kind::Utc, at(2008, 6, 3, 18, 5, 30)},
    // Offsets that carry the moment over midnight and the year's end.
    {"Tue, 03 Jun 2008 23:30:00 -0500", Kind::Utc, at(2008, 6, 4, 4, 30, 0)},
    {"Wed, 31 Dec 2008 23:30:00 -0100", Kind::Utc, at(2009, 1, 1, 0, 30, 0)},
    {"Thu, 01 Jan 2009 00:15:00 +0100", Kind::Utc, at(2008, 12, 31, 23, 15, 0)},
    // Forms RFC 822 allows: no weekday, a two-digit year, a time without seconds.
    {"03 Jun 2008 11:05:30 GMT", Kind::Utc, at(2008, 6, 3, 11, 5, 30)},
    {"Tue, 03 Jun 08 11:05:30 GMT", Kind::Utc, at(2008, 6, 3, 11, 5, 30)},
    {"Thu, 03 Jun 99 11:05:30 GMT", Kind::Utc, at(1999, 6, 3, 11, 5, 30)},
    {"Tue, 03 Jun 2008 11:05 GMT", Kind::Utc, at(2008, 6, 3, 11, 5, 0)},
    {"Tue, 3 june 2008 11:05:30 GMT", Kind::Utc, at(2008, 6, 3, 11, 5, 30)},
    // Local time: no zone, a zone it does not know, or a comment after the zone (more than six parts).
    {"Tue, 03 Jun 2008 11:05:30", Kind::Local, at(2008, 6, 3, 11, 5, 30)},
    {"Tue, 03 Jun 2008 11:05:30 CEST", Kind::Local, at(2008, 6, 3, 11, 5, 30)},
    {"Tue, 03 Jun 2008 11:05:30 +0000 (UTC)", Kind::Local, at(2008, 6, 3, 11, 5, 30)},
    // Texts it cannot place.
    {"", Kind::Zero, {}},
    {"   ", Kind::Zero, {}},
    {"Tue, 03  Jun 2008 11:05:30 GMT", Kind::Zero, {}},
    {"Tue, 03 Foo 2008 11:05:30 GMT", Kind::Zero, {}},
    {"Tue, 03 Jun 2008", Kind::Zero, {}},
    {"2008-06-03T11:05:30Z", Kind::Zero, {}},
    {"sometime yesterday", Kind::Zero, {}},
    {"Tue, xx Jun 2008 11:05:30 GMT", Kind::Zero, {}},
};

void setTimeZone(const char* tz)
{
    ::setenv("TZ", tz, 1);
    ::tzset();
}

void checkAllCases()
{
    for (const DateCase& c : kCases) {
        SCOPED_TRACE(c.text);
        const orvana::TimeStamp stamp = ParseRFC822Date(QString::fromUtf8(c.text));
        const QDateTime instant = rssfetcher::ParseRFC822Instant(QString::fromUtf8(c.text));
        if (c.kind == Kind::Zero) {
            EXPECT_TRUE(IsZeroStamp(stamp));
            EXPECT_FALSE(instant.isValid());
            continue;
        }
        // The instant and the stamp name the same moment.
        EXPECT_EQ(instant, orvana::fromTimeStamp(stamp));
        ASSERT_FALSE(IsZeroStamp(stamp));
        QDateTime expected = c.wall;
        if (c.kind == Kind::Utc) {
            expected.setTimeSpec(Qt::UTC);
            expected = expected.toLocalTime();
        }
        EXPECT_EQ(orvana::fromTimeStamp(stamp), QDateTime(expected.date(), expected.time()));
    }
}

} // namespace

TEST(RFC822Date, ReadsEveryFormInCentralEuropeanTime)
{
    setTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Summer time: GMT 11:05:30 is 13:05:30 on the local clock.
    EXPECT_EQ(orvana::fromTimeStamp(ParseRFC822Date(QStringLiteral("Tue, 03 Jun 2008 11:05:30 GMT"))),
              at(2008, 6, 3, 13, 5, 30));
    EXPECT_EQ(orvana::fromTimeStamp(ParseRFC822Date(QStringLiteral("Mon, 15 Dec 2008 11:05:30 EST"))),
              at(2008, 12, 15, 17, 5, 30));
    checkAllCases();
}

TEST(RFC822Date, ReadsEveryFormInUsEasternTime)
{
    setTimeZone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(orvana::fromTimeStamp(ParseRFC822Date(QStringLiteral("Tue, 03 Jun 2008 11:05:30 GMT"))),
              at(2008, 6, 3, 7, 5, 30));
    // A date written in the local zone's own name comes back unchanged.
    EXPECT_EQ(orvana::fromTimeStamp(ParseRFC822Date(QStringLiteral("Mon, 15 Dec 2008 11:05:30 EST"))),
              at(2008, 12, 15, 11, 5, 30));
    checkAllCases();
}

TEST(RFC822Date, PartsOutOfRangeAndDatesPastTheYear9999GiveTheZeroStamp)
{
    setTimeZone("UTC0");
    const char* const zeroCases[] = {
        "Tue, 03 Jun 2008 99999999999999999999:05:30 GMT", // the hour that made the fetcher spin
        "Tue, 03 Jun 2008 4294967296:00:00 GMT",
        "Tue, 03 Jun 2008 24:00:00 GMT",
        "Tue, 03 Jun 2008 11:60:00 GMT",
        "Tue, 03 Jun 2008 11:05:61 GMT",
        "Tue, 03 Jun 2008 -1:05:30 GMT",
        "Tue, 03 Jun 2008 11:05:30 +2400",
        "Tue, 03 Jun 2008 11:05:30 -0099",
        "Tue, 32 Jun 2008 11:05:30 GMT",
        "Tue, 03 Jun 10000 11:05:30 GMT",
        "Tue, 03 Jun 99999999999999999999999 11:05:30 GMT",
        "Fri, 31 Dec 9999 23:30:00 -0100", // the zone moves it into the year 10000
        "Mon, 01 Jan 0001 00:30:00 +0100", // and this one before the year 1
    };
    for (const char* text : zeroCases) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(IsZeroStamp(ParseRFC822Date(QString::fromLatin1(text))));
    }
    // The edges that are dates.
    EXPECT_EQ(orvana::fromTimeStamp(ParseRFC822Date(QStringLiteral("Fri, 31 Dec 9999 23:59:59 GMT"))),
              at(9999, 12, 31, 23, 59, 59));
    EXPECT_EQ(orvana::fromTimeStamp(ParseRFC822Date(QStringLiteral("Tue, 30 Jun 2015 23:59:60 GMT"))),
              at(2015, 7, 1, 0, 0, 0));
    EXPECT_EQ(orvana::fromTimeStamp(ParseRFC822Date(QStringLiteral("Tue, 03 Jun 2008 11:05:30 -2359"))),
              at(2008, 6, 4, 11, 4, 30));
}
