#include "base/core/TimeStamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace orvana;

// An instant on the local clock shows what Qt's own conversion shows and stays the same instant:
// either side of the clock changes, in the hour the autumn change repeats, before 1970 (to the
// millisecond) and before the zone kept standard time.
TEST(LocalClock, ShowsTheLocalTimeAndKeepsTheInstant)
{
    setenv("TZ", "Europe/Berlin", 1);
    rereadTimeZone();
    const char* const instants[] = {
        "2010-03-28T00:59:59Z",     "2010-03-28T01:00:00Z",     "2010-10-31T00:30:00Z",
        "2010-10-31T01:30:00Z",     "1969-12-31T23:59:59.999Z", "1945-05-24T01:30:00Z",
        "1893-03-31T23:06:31.500Z", "1850-06-01T12:00:00Z",     "9999-12-31T12:00:00Z",
    };
    for (const char* text : instants) {
        const QDateTime instant = QDateTime::fromString(QLatin1String(text), Qt::ISODateWithMs);
        ASSERT_TRUE(instant.isValid()) << text;
        const QDateTime shown = onLocalClock(instant);
        const QDateTime qt = instant.toLocalTime();
        EXPECT_EQ(shown.date(), qt.date()) << text;
        EXPECT_EQ(shown.time(), qt.time()) << text;
        EXPECT_EQ(shown.toMSecsSinceEpoch(), instant.toMSecsSinceEpoch()) << text;
    }
    EXPECT_EQ(onLocalClock(QDateTime::fromString(QStringLiteral("2010-10-31T00:30:00Z"), Qt::ISODate))
                  .offsetFromUtc(),
              7200);
    EXPECT_EQ(onLocalClock(QDateTime::fromString(QStringLiteral("2010-10-31T01:30:00Z"), Qt::ISODate))
                  .offsetFromUtc(),
              3600);
    EXPECT_FALSE(onLocalClock(QDateTime()).isValid());
}
