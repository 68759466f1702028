/*
 * Table-driven checks of the capture program's shell rules: how the startup command line becomes
 * options, when the setup wizard runs for a stored version, when the daily housekeeping is due,
 * which cart range captured audio goes to, how source windows are stacked and sized in the main
 * window, and which temporary files a computer may delete. Each test feeds one free function rows
 * of inputs and compares every output field. Only the temporary-files test touches disk, and it
 * works under the test home folder.
 */
#include "capture/shellrules/ShellRules.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace News4Rules;

TEST(StartupOptions, CommandLineTable)
{
    struct Case
    {
        const char* line;
        bool noPrevCheck;
        bool silent;
        bool wizard;
        bool noTwitter;
        const char* profile;
        int players;
    };
    // Switch names match in any case, while the profile value keeps its own case and loses its
    // quotes. /PLAYERS rounds halves to even (5.5 gives 6, 4.5 gives 4), and text, a negative
    // number or 40000 all leave 0.
    const Case cases[] = {
        {"", false, false, false, false, "", 0},
        {"/nOpReVcHeCk /silent", true, true, false, false, "", 0},
        {"/Profile=Studio2", false, false, false, false, "Studio2", 0},
        {"/PROFILE=\"My Station\" /SETUPWIZARD", false, false, true, false, "My Station", 0},
        {"/profile=studio2 /DisableTwitterRSS", false, false, false, true, "studio2", 0},
        {"/PLAYERS=6", false, false, false, false, "", 6},
        {"/players=0", false, false, false, false, "", 0},
        {"/PLAYERS=abc", false, false, false, false, "", 0},
        {"/PLAYERS=5.5", false, false, false, false, "", 6},
        {"/PLAYERS=4.5", false, false, false, false, "", 4},
        {"/PLAYERS=40000", false, false, false, false, "", 0},
        {"/PLAYERS=-3", false, false, false, false, "", 0},
    };
    for (const Case& c : cases) {
        const StartupOptions o = readStartupOptions(QString::fromLatin1(c.line));
        SCOPED_TRACE(c.line);
        // The stored line is the whole line upper-cased with one space appended, so even an empty
        // line is stored as a single space.
        EXPECT_EQ(o.storedLine, QString::fromLatin1(c.line).toUpper() + QLatin1Char(' '));
        EXPECT_EQ(o.noPrevCheck, c.noPrevCheck);
        EXPECT_EQ(o.silent, c.silent);
        EXPECT_EQ(o.setupWizard, c.wizard);
        EXPECT_EQ(o.disableTwitterRss, c.noTwitter);
        EXPECT_EQ(o.profile, QString::fromLatin1(c.profile));
        EXPECT_EQ(o.players, c.players);
    }
}

TEST(StartupOptions, SetupWizardVersionTable)
{
    struct Case
    {
        const char* stored;
        bool runs;
    };
    // Values below 4.01 run the wizard, and so do empty and unreadable ones; "4.01beta" and "
    // 4.01" are not treated as older than 4.01.
    for (const Case& c : {Case{"0", true}, Case{"", true}, Case{"4.0", true}, Case{"4", true},
                          Case{"4.009", true}, Case{"abc", true}, Case{"4.01", false}, Case{"4.1", false},
                          Case{"4.01beta", false}, Case{" 4.01", false}, Case{"5", false}})
        EXPECT_EQ(setupWizardNeeded(QString::fromLatin1(c.stored)), c.runs) << c.stored;
}

TEST(Housekeeping, DailySchedule)
{
    const QDate today(2026, 12, 14);
    const qint32 todayNo = dayNumber(today);
    const qint32 yesterday = todayNo - 1;
    struct Case
    {
        qint32 last;
        QTime at;
        bool due;
    };
    // A last day of 0 is due at any time. Otherwise the last day must be before today, and the
    // seconds past the hour, with milliseconds rounded half to even, must exceed 900. So
    // 23:14:59.499 gives 899 and waits, while 12:59:59 gives 3599 and runs.
    const Case cases[] = {
        {0, QTime(3, 0), true}, // first tick, whatever the time
        {0, QTime(0, 1), true},
        {yesterday, QTime(0, 10, 0), false},
        {yesterday, QTime(0, 15, 0), false},      // 900 is not greater than 900
        {yesterday, QTime(0, 15, 0, 500), false}, // 900.5 rounds to the even 900
        {yesterday, QTime(0, 15, 0, 501), true},
        {yesterday, QTime(0, 15, 1), true},
        {yesterday, QTime(0, 15, 1, 500), true},
        {todayNo, QTime(0, 15, 1), false}, // once a day
        {todayNo, QTime(23, 59, 0), false},
        {yesterday, QTime(9, 10), false}, // a day reached late: waits for 15 minutes past an hour
        {yesterday, QTime(9, 16), true},
        {yesterday - 30, QTime(12, 59, 59), true},
        {yesterday, QTime(23, 14, 59, 499), false},
    };
    for (const Case& c : cases) {
        qint32 day = 0;
        EXPECT_EQ(housekeepingDue(c.last, QDateTime(today, c.at), day), c.due)
            << c.last << " " << c.at.toString("hh:mm:ss.zzz").toStdString();
        // The out-parameter receives today's day number on every call, whether the housekeeping is
        // due or not.
        EXPECT_EQ(day, todayNo);
    }
    EXPECT_EQ(dayNumber(QDate(1899, 12, 31)), 1);
    EXPECT_EQ(dayNumber(QDate(2000, 1, 1)), 36526);
}

TEST(CaptureRange, Table)
{
    using S = SourceCarts;
    struct Case
    {
        bool manual;
        QVector<SourceCarts> sources;
        std::optional<CartRange> expected;
    };
    // Manual capture takes the given 100..200 whatever the sources are. Otherwise the range runs
    // from the lowest start to the highest end of the flagged sources, gaps included, which gives
    // 8001..9600 here. Unflagged sources are skipped. An empty list gives no range, and so does a
    // set holding a start of 0 and an end of -1.
    const Case cases[] = {
        {true, {S{true, 9001, 9099}}, CartRange{100, 200}},
        {false, {S{true, 9001, 9099}, S{true, 8001, 8050}, S{true, 9500, 9600}}, CartRange{8001, 9600}},
        {false, {S{false, 1, 99999}, S{true, 9001, 9099}}, CartRange{9001, 9099}},
        {false, {S{true, 0, 9099}, S{true, 9001, -1}}, std::nullopt},
        {false, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto r = captureAudioRange(c.manual, 100, 200, c.sources);
        ASSERT_EQ(r.has_value(), c.expected.has_value());
        if (r) {
            EXPECT_EQ(r->start, c.expected->start);
            EXPECT_EQ(r->end, c.expected->end);
        }
    }
}

TEST(SourceLayout, StacksAndFitsTheMainWindow)
{
    SourceLayoutInput in;
    in.sourceCount = 10;
    in.frameWidthPx = 10;
    in.frameHeightPx = 50;
    in.screenWidthPx = 1920;
    in.screenHeightPx = 1080;
    const SourceLayout ten = layoutSources(in);
    ASSERT_EQ(ten.sourceTops.size(), 10);
    // Each source gets the designed height of 3370 units at 15 per pixel, so the tenth top is 9 ×
    // 3370 = 30330. The ten heights, 33700 units, make 2247 pixels, to which 5 and the frame
    // height are added; the width is 800 pixels plus 5 and the frame width.
    EXPECT_EQ(ten.sourceTops.last(), 30330);
    EXPECT_EQ(ten.outerWidthPx, 800 + 5 + 10);
    EXPECT_EQ(ten.outerHeightPx, 2247 + 5 + 50);

    // Taller than the limit: the limit, and 17 pixels wider for the scroll bar.
    in.heightLimitPx = heightLimitPx(1080, 15.0);
    EXPECT_EQ(in.heightLimitPx, 1040);
    const SourceLayout limited = layoutSources(in);
    EXPECT_EQ(limited.outerHeightPx, 1040);
    EXPECT_EQ(limited.outerWidthPx, 815 + 17);
    EXPECT_EQ(limited.limitHeight, 1040 * 15);
    EXPECT_EQ(limited.limitWidth, 832 * 15);
    // Centring uses the outer size: (1920 − 832) / 2 = 544 across and (1080 − 1040) / 2 = 20 down.
    EXPECT_EQ(limited.leftPx, (1920 - 832) / 2);
    EXPECT_EQ(limited.topPx, (1080 - 1040) / 2);

    // A window on a second screen is centred one screen width further right.
    in.windowLeftPx = 2000;
    EXPECT_EQ(layoutSources(in).leftPx, 1920 + (1920 - 832) / 2);

    // Source windows whose controls need more than the designed height get it, each of them; less
    // keeps the designed height.
    SourceLayoutInput tall;
    tall.sourceCount = 3;
    tall.sourceHeight = 3600;
    const SourceLayout t = layoutSources(tall);
    EXPECT_EQ(t.sourceHeight, 3600);
    // With the frame left at its default, three heights of 3600 make 10800 units, which is 720
    // pixels, plus 5.
    EXPECT_EQ(t.sourceTops, (QVector<int>{0, 3600, 7200}));
    EXPECT_EQ(t.outerHeightPx, 720 + 5);
    tall.sourceHeight = 3000;
    EXPECT_EQ(layoutSources(tall).sourceHeight, 3370);

    // A width limit grows the height by 17 first.
    SourceLayoutInput narrow;
    narrow.sourceCount = 1;
    narrow.widthLimitPx = 700;
    const SourceLayout n = layoutSources(narrow);
    EXPECT_EQ(n.outerWidthPx, 700);
    // The single source's 3370 units make 225 pixels (224.67 becomes 225), plus 5 and then 17 for
    // the horizontal scroll bar.
    EXPECT_EQ(n.outerHeightPx, 225 + 5 + 17);
}

TEST(TemporaryFiles, OnlyThisComputersFilesGo)
{
    const QString folder = orvana::test::homeFolder() + QStringLiteral("/Temp");
    for (const char* name : {"studio-a.tmp", "STUDIO-b.txt", "studio-", "studiox-c.tmp", "other-d.tmp",
                             "studio.tmp", "xstudio-e.tmp"})
        orvana::test::writeFile(QStringLiteral("Temp/") + QString::fromLatin1(name), "x");
    QDir().mkpath(folder + QStringLiteral("/studio-folder"));
    // Only files whose names start with the computer name and a hyphen are deleted, in any case
    // and with any or no extension. A folder of that form, a name without the hyphen, a longer
    // prefix and an extra leading character are all kept. The return value is the count of files
    // deleted.
    EXPECT_EQ(deleteTemporaryFiles(folder, QStringLiteral("studio")), 3);
    QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(left,
              (QStringList{"other-d.tmp", "studio-folder", "studio.tmp", "studiox-c.tmp", "xstudio-e.tmp"}));
    // A computer name that looks like a pattern matches only itself.
    orvana::test::writeFile(QStringLiteral("Temp/a*-1.tmp"), "x");
    EXPECT_EQ(deleteTemporaryFiles(folder, QStringLiteral("*")), 0);
    // An empty name and a missing folder both delete nothing and return 0.
    EXPECT_EQ(deleteTemporaryFiles(folder, QString()), 0);
    EXPECT_EQ(deleteTemporaryFiles(folder + QStringLiteral("/missing"), QStringLiteral("studio")), 0);
}
