// The number formats and size texts of the statistics, and the window's geometry rules.
#include "capture/statistics/StatisticsText.h"
#include "capture/statistics/StatisticsWindowRules.h"

#include <gtest/gtest.h>

using namespace orvana::statistics;

TEST(StatisticsText, FormatPatternsUnderEnglishAndGermanLocales)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case
    {
        double value;
        const char* pattern;
        const char* english;
        const char* german;
    };
    // Patterns with no 0 before the point print nothing for a value that rounds to zero and ".13"
    // without a leading zero; halves round away from zero, as 0.5 to 1, 2.5 to 3 and -1234.5 to
    // -1,235, and 1.005, whose double lies just below it, still gives 1.01; -0.2 gives a plain
    // "0"; "0.0#" has no grouping and an optional second decimal.
    const Case cases[] = {
        {0, "###,###", "", ""},
        {0.4, "###,###", "", ""},
        {0.5, "###,###", "1", "1"},
        {1024, "###,###", "1,024", "1.024"},
        {1234567, "###,###", "1,234,567", "1.234.567"},
        {0, "###,###,##0", "0", "0"},
        {999999.5, "###,###,##0", "1,000,000", "1.000.000"},
        {2.5, "###,##0", "3", "3"},
        {1024, "###,##0.00", "1,024.00", "1.024,00"},
        {0.125, "###,###.00", ".13", ",13"},
        {1.005, "###,##0.00", "1.01", "1,01"},
        {1234.5, "0.0#", "1234.5", "1234,5"},
        {-1234.5, "###,##0", "-1,235", "-1.235"},
        {-0.2, "###,##0", "0", "0"},
    };
    for (const Case& c : cases) {
        // Labels any failure with its value and pattern, since all cases share one assertion line.
        SCOPED_TRACE(std::to_string(c.value) + " " + c.pattern);
        EXPECT_EQ(formatNumber(c.value, QString::fromLatin1(c.pattern), english),
                  QString::fromUtf8(c.english));
        EXPECT_EQ(formatNumber(c.value, QString::fromLatin1(c.pattern), german), QString::fromUtf8(c.german));
    }
}

TEST(StatisticsText, SizeTextsAreExactAtTheirBoundaries)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Case
    {
        qint64 bytes;
        const char* cartSize;
        const char* fileSize;
    };
    // Both texts stay in KB up to 1048576 bytes, rounding 511 down to 0 and 512 up to 1 KB, and
    // switch to MB with two decimals one byte later; only sizeText goes on to GB after 1073741824,
    // so 5 GiB, past 32 bits, is "5.00 GB" there but "5,120.00 MB" as a file size.
    const Case cases[] = {
        {0, "0 KB", "0 KB"},
        {511, "0 KB", "0 KB"},
        {512, "1 KB", "1 KB"},
        {1048575, "1,024 KB", "1,024 KB"},
        {1048576, "1,024 KB", "1,024 KB"},
        {1048577, "1.00 MB", "1.00 MB"},
        {1073741823, "1,024.00 MB", "1,024.00 MB"},
        {1073741824, "1,024.00 MB", "1,024.00 MB"},
        {1073741825, "1.00 GB", "1,024.00 MB"},
        {5LL * 1073741824, "5.00 GB", "5,120.00 MB"}, // beyond 32 bits
        {4398046511104LL, "4,096.00 GB", "4,194,304.00 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(sizeText(c.bytes, english), QString::fromLatin1(c.cartSize));
        EXPECT_EQ(fileSizeText(c.bytes, english), QString::fromLatin1(c.fileSize));
    }
    // The third argument replaces the text only for 0 or fewer bytes; a single byte still shows as
    // "0 KB".
    EXPECT_EQ(fileSizeText(0, english, QStringLiteral("Not found.")), QStringLiteral("Not found."));
    EXPECT_EQ(fileSizeText(-1, english, QStringLiteral("Not found.")), QStringLiteral("Not found."));
    EXPECT_EQ(fileSizeText(1, english, QStringLiteral("Not found.")), QStringLiteral("0 KB"));
    // Only a count of 1 takes the singular.
    EXPECT_EQ(categoryCountText(1), QStringLiteral("1 category"));
    EXPECT_EQ(categoryCountText(0), QStringLiteral("0 categories"));
    EXPECT_EQ(itemCountText(1), QStringLiteral("1 item"));
    EXPECT_EQ(itemCountText(12), QStringLiteral("12 items"));
    EXPECT_EQ(countText(1234567, english), QStringLiteral("1,234,567"));
}

TEST(StatisticsWindowRules, ListStripColumnsAndActivityBar)
{
    // Read as left, top, width and height: alone the list ends at 480 + 7515 = 7995; with the
    // strip it stops at 480 + 7260 = 7740, where the 255-high strip starts and runs to the same
    // 7995.
    EXPECT_EQ(statisticsLayout(false).list, (TwipRect{120, 480, 9375, 7515}));
    EXPECT_EQ(statisticsLayout(true).list, (TwipRect{120, 480, 9375, 7260}));
    EXPECT_EQ(statisticsLayout(true).strip, (TwipRect{120, 7740, 9375, 255}));
    EXPECT_EQ(statisticsLayout(false).list.bottom(), statisticsLayout(false).strip.bottom());

    // Neither pair fills the width: 9060 and 9055 against 9375.
    EXPECT_EQ(initialColumnWidths(9375), (ColumnWidths{2000, 7060}));
    EXPECT_EQ(autoSizedColumnWidths(1500, 9375), (ColumnWidths{1755, 7300}));
    // Of the two three-character texts the first, "xyz", wins.
    EXPECT_EQ(
        longestItemText({QStringLiteral("ab"), QStringLiteral("xyz"), QStringLiteral("123"), QString()}),
        QStringLiteral("xyz"));
    EXPECT_EQ(longestItemText({}), QString());

    // The bar slides right, turns when it reaches the inner edge, slides back and turns at 0.
    struct Step
    {
        ActivityBar from;
        ActivityBar to;
    };
    // With a step of 30 the right turn comes at 980, which is 1180 less 200: 950 goes to 980 and
    // the second field flips to 1; on the way back 20 goes past 0 to -10 and turns, and the next
    // step gives 20.
    const Step steps[] = {
        {{0, 0}, {30, 0}},   {{950, 0}, {980, 1}}, {{980, 1}, {950, 1}},
        {{20, 1}, {-10, 0}}, {{-10, 0}, {20, 0}},
    };
    for (const Step& s : steps)
        EXPECT_EQ(nextActivityStep(s.from, 200, 1180, 30), s.to) << s.from.left;
}
