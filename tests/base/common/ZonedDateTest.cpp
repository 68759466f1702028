// Dates as text with their offset from UTC, read and written across the clock changes of a zone.
#include "base/common/ZonedDate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace cvGeneral;

namespace {

class ZonedDates : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Helsinki: 04:00 EEST becomes 03:00 EET at 01:00 UTC on 29 October 2017; 03:00 EET becomes
        // 04:00 EEST at 01:00 UTC on 26 March 2017.
        ::setenv("TZ", "Europe/Helsinki", 1);
        ::tzset();
    }
    void TearDown() override
    {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
};

QDateTime utc(int day, int month, int hour, int minute)
{
    return QDateTime(QDate(2017, month, day), QTime(hour, minute), Qt::UTC);
}

} // namespace

TEST_F(ZonedDates, AnOffsetNamesOneInstantInTheRepeatedHour)
{
    EXPECT_EQ(ReadZonedDate(QStringLiteral("2017-10-29T03:30:00+03:00")), utc(29, 10, 0, 30));
    EXPECT_EQ(ReadZonedDate(QStringLiteral("2017-10-29T03:30:00+02:00")), utc(29, 10, 1, 30));
    EXPECT_EQ(ReadZonedDate(QStringLiteral("2017-10-29 03:30:00+0200")), utc(29, 10, 1, 30));
    EXPECT_EQ(ReadZonedDate(QStringLiteral("2017-10-29T01:30:00.250Z")), utc(29, 10, 1, 30).addMSecs(250));
    EXPECT_EQ(FormatZonedDate(utc(29, 10, 0, 30)), QStringLiteral("2017-10-29T03:30:00+03:00"));
    EXPECT_EQ(FormatZonedDate(utc(29, 10, 1, 30)), QStringLiteral("2017-10-29T03:30:00+02:00"));
    EXPECT_EQ(FormatZonedDate(utc(28, 10, 23, 59)), QStringLiteral("2017-10-29T02:59:00+03:00"));
    // Every quarter hour across both changes reads back as the instant it was written from.
    for (int month : {3, 10}) {
        for (int minutes = -180; minutes <= 180; minutes += 15) {
            const QDateTime at = utc(month == 3 ? 26 : 29, month, 1, 0).addSecs(minutes * 60);
            EXPECT_EQ(ReadZonedDate(FormatZonedDate(at)), at) << FormatZonedDate(at).toStdString();
        }
    }
}

TEST_F(ZonedDates, WallClockTimesWithoutAnOffsetAreLocal)
{
    // The repeated hour: the earlier instant, so that nothing after it is passed over.
    EXPECT_EQ(ReadZonedDate(QStringLiteral("2017-10-29T03:10:00")), utc(29, 10, 0, 10));
    EXPECT_EQ(ReadZonedDate(QStringLiteral("2017-10-29 04:10:00")), utc(29, 10, 2, 10));
    EXPECT_EQ(ReadZonedDate(QStringLiteral("2017-10-29T02:10:00")), utc(28, 10, 23, 10));
    // The skipped hour is read with the offset before the change.
    EXPECT_EQ(ReadZonedDate(QStringLiteral("2017-03-26T03:30:00")), utc(26, 3, 1, 30));
    EXPECT_EQ(ReadZonedDate(QStringLiteral("2017-03-26T04:30:00")), utc(26, 3, 1, 30));
    EXPECT_EQ(ReadZonedDate(QStringLiteral("2017-07-01T12:00")), utc(1, 7, 9, 0));
    for (const char* bad : {"", "yesterday", "01/03/2024 23:59:58", "2024-13-01T00:00:00",
                            "2024-01-01T10:00:00+25:00", "2024-01-01T10:00:00 junk"})
        EXPECT_FALSE(ReadZonedDate(QString::fromLatin1(bad)).isValid()) << bad;
}
