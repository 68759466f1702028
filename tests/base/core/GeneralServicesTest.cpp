/*
 * Table checks for two service singletons: GetNextToken reads a token from a 1-based start up to a
 * delimiter, and FormatSeconds renders seconds in numbered styles.
 */
#include "base/core/GeneralServices.h"
#include "base/core/DateTimeServices.h"

#include <gtest/gtest.h>

using namespace orvana;

TEST(GeneralServices, GetNextToken)
{
    const struct
    {
        QString text;
        qint32 start;
        QString delimiter;
        QString token;
        qint32 position;
    } cases[] = {
        {"a b c", 1, " ", "a", 2},
        {"a b c", 3, " ", "b", 4},
        {"a b c", 5, " ", "c", 0}, // the last item: the rest of the text, position 0
        {"/DEBUG=MAX /SILENT ", 1, " ", "/DEBUG=MAX", 11},
        {"/DEBUG=MAX /SILENT ", 12, " ", "/SILENT", 19},
        {"  x", 1, " ", "", 1}, // a delimiter at the start gives an empty token
        {"a, b, c", 4, ", ", "b", 5},
        {"abc", 1, "", "abc", 0},
        {"", 1, " ", "", 0},
        {"abc", 4, " ", "", 0}, // start just past the end
        {"abc", 10, " ", "", 0},
    };
    const GeneralServices& gs = GeneralServices::instance();
    for (const auto& c : cases) {
        // The position is seeded with -7 so a call that never sets it fails every row. The
        // returned position is the 1-based index where the ending delimiter starts, or 0 when none
        // follows: "a, b, c" from 4 gives "b" and 5.
        qint32 position = -7;
        EXPECT_EQ(gs.GetNextToken(c.text, c.start, c.delimiter, position, true, true), c.token)
            << c.text.toStdString() << " from " << c.start;
        EXPECT_EQ(position, c.position) << c.text.toStdString() << " from " << c.start;
    }
}

TEST(DateTimeServices, FormatSecondsStyles)
{
    // 3725.5 s is 1 h 2 min 5.5 s. Style 2 shows all three parts, style 1 shows only hours and
    // minutes, and style 3 shows an unpadded hour only when there is one.
    const struct
    {
        double seconds;
        int style;
        const char* text;
    } cases[] = {
        {3725.5, 2, "01:02:05"}, {3725.5, 1, "01:02"},   {65.25, 0, "00:01:05.25"},
        {65.9, 3, "01:05"},      {3725.5, 3, "1:02:05"}, {0.0, 3, "00:00"},
        {3.1, 223, "00:04"},     {3.0, 223, "00:03"},    {-2.0, 223, "00:00"}, // a countdown rounds up
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateTimeServices::instance().FormatSeconds(c.seconds, c.style), QLatin1String(c.text))
            << c.seconds << " style " << c.style;
}
