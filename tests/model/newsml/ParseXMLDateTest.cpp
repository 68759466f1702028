/*
 * Checks cNewsML::ParseXMLDate under two time zones set through TZ, with each result turned into
 * local time by fromTimeStamp, and checks StripNamespacePrefix on sample codes. The fixture
 * installs a FakeClock with setClock before each test and clears it afterwards, so texts without a
 * date resolve against a fixed today.
 */
#include "model/newsml/cNewsML.h"

#include "NewsMLTestSupport.h"

#include <gtest/gtest.h>

using namespace newsmltest;
using orvana::fromTimeStamp;

namespace {

// One input text and the local wall-clock time it must give.
struct DateCase
{
    const char* text;
    QDateTime local;
};

QDateTime at(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

void expectAll(const std::vector<DateCase>& cases)
{
    // The text is streamed with each comparison so that a failure names its case.
    for (const DateCase& c : cases)
        EXPECT_EQ(fromTimeStamp(cNewsML::ParseXMLDate(QString::fromUtf8(c.text))), c.local) << c.text;
}

// A fixed "now" for the texts that carry no date (18:26 local time on 13 December 2026).
class ParseXMLDate : public ::testing::Test
{
protected:
    orvana::test::FakeClock clock;
    void SetUp() override { orvana::setClock(&clock); }
    void TearDown() override { orvana::setClock(nullptr); }
};

} // namespace

// Central Europe: UTC+1 in winter, UTC+2 in summer (from the last Sunday of March, 01:00 UTC).
TEST_F(ParseXMLDate, CentralEuropeWithDaylightSaving)
{
    setTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The +0530 case at 12:30 is 07:00 UTC, shown as 09:00 in summer time. Two-digit years up to
    // 29 fall in the 2000s and those from 30 in the 1900s. A month or day out of range carries
    // forward, so month 13 becomes January 2011 and 30 February becomes 2 March. A missing zone,
    // or one of three digits, counts as UTC.
    expectAll({
        {"2010-05-01T12:30:00Z", at(2010, 5, 1, 14, 30)},
        {"20100501T123000Z", at(2010, 5, 1, 14, 30)},
        {"2010-05-01t12:30:00z", at(2010, 5, 1, 14, 30)},
        {"2010-05-01T12:30:00+01:00", at(2010, 5, 1, 13, 30)},
        {"2010-05-01T12:30:00-05:00", at(2010, 5, 1, 19, 30)},
        {"2010-05-01T12:30:00+0530", at(2010, 5, 1, 9, 0)},
        {"2010-05-01T01:00:00+05", at(2010, 4, 30, 22, 0)},
        {"2010-05-01T12:30:00+1", at(2010, 5, 1, 13, 30)},
        // A zero zone is UTC like any other.
        {"2010-05-01T12:30:00+00:00", at(2010, 5, 1, 14, 30)},
        {"2010-05-01T12:30:00-00:00", at(2010, 5, 1, 14, 30)},
        {"2010-05-01T12:30:00+0000", at(2010, 5, 1, 14, 30)},
        {"2010-05-01T12:30:00", at(2010, 5, 1, 14, 30)},
        {"2010-05-01T12:30:00+00", at(2010, 5, 1, 14, 30)},
        {"2010-05-01T12:30:00+123", at(2010, 5, 1, 14, 30)},
        {"2010-05-01T12:30:45.250Z", at(2010, 5, 1, 14, 30, 45)},
        {"10-05-01T12:30", at(2010, 5, 1, 14, 30)},
        {"99-12-31T23:00Z", at(2000, 1, 1, 0, 0)},
        {"29-01-01T00:00+00:00", at(2029, 1, 1, 1, 0)},
        {"30-01-01T00:00+00:00", at(1930, 1, 1, 1, 0)},
        {"2010-13-01T00:00:00+00:00", at(2011, 1, 1, 1, 0)},
        {"2010-02-30T00:00:00+00:00", at(2010, 3, 2, 1, 0)},
        {"2010-01-15T12:00:00Z", at(2010, 1, 15, 13, 0)},
        // Either side of the change to summer time on 28 March 2010 at 01:00 UTC.
        {"2010-03-28T00:30:00Z", at(2010, 3, 28, 1, 30)},
        {"2010-03-28T01:30:00Z", at(2010, 3, 28, 3, 30)},
        // A date of any other length leaves day 0.
        {"2010501T12:00+00:00", at(1899, 12, 30, 13, 0)},
        // Without "T" the text is a time of today (13 December 2026, winter time).
        {"12:30", at(2026, 12, 13, 13, 30)},
        {"2010-05-01", at(2026, 12, 14, 2, 11)},
    });
}

// India: UTC+5:30 all year.
TEST_F(ParseXMLDate, IndiaWithoutDaylightSaving)
{
    setTimeZone("IST-5:30");
    // Here 12:30 UTC is 18:00. A text with no zone is read as UTC as well, so "12:30" gives 18:00
    // on the fixed today.
    expectAll({
        {"2010-05-01T12:30:00Z", at(2010, 5, 1, 18, 0)},
        {"2010-05-01T12:30:00+01:00", at(2010, 5, 1, 17, 0)},
        {"2010-05-01T20:00:00-05:00", at(2010, 5, 2, 6, 30)},
        {"2010-05-01T12:30:00+0530", at(2010, 5, 1, 12, 30)},
        {"2010-05-01T12:30:00+00:00", at(2010, 5, 1, 18, 0)},
        {"2010-01-15T12:00:00Z", at(2010, 1, 15, 17, 30)},
        {"2010-03-28T01:30:00Z", at(2010, 3, 28, 7, 0)},
        {"12:30", at(2026, 12, 13, 18, 0)},
    });
}

TEST_F(ParseXMLDate, LogsStartAndFinish)
{
    enableLog();
    cNewsML::ParseXMLDate(QStringLiteral("2010-05-01T12:30:00Z"));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Start ParseXMLDate")));
    EXPECT_TRUE(log.contains(QStringLiteral("Finish ParseXMLDate")));
    EXPECT_EQ(cvGeneral::CurrentLogIndentLevel(), 0);
}

TEST(NewsMLCodes, StripNamespacePrefixKeepsTheTextAfterTheFirstColon)
{
    // Only the text after the first colon is kept, so "a:b:c" gives "b:c". Text without any colon,
    // an empty text, or a trailing colon gives an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"subj:04000000", "04000000"},
        {"a:b:c", "b:c"},
        {"AGENCY", ""},
        {"usable", ""},
        {":x", "x"},
        {"x:", ""},
        {"", ""},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(cNewsML::StripNamespacePrefix(QString::fromUtf8(code)), QString::fromUtf8(expected))
            << code;
}
