/*
 * Checks the FTP listing parsers against fixed lines. parseMlsdLine reads MLSD fact lines, and
 * parseListLine reads Unix and DOS style LIST lines, using a given current time to place dates
 * that have no year. parseListing splits a whole reply into entries, a parallel list of unique
 * ids, and the names it refused. Each entry is a WIN32_FIND_DATA whose name, attributes, 64-bit
 * size and last-write time are compared; lines for the folder itself, its parent, totals or no
 * name give no entry.
 */
#include "net/clients/FtpListing.h"

#include <gtest/gtest.h>

using namespace orvana;

TEST(FtpListing, LinesOfEveryFormBecomeEntries)
{
    // The current time is fixed so year-less LIST dates resolve the same on every run: Feb 9 stays
    // in 2024, while Dec 24 lies after Feb 10 and falls back to 2023.
    const QDateTime now(QDate(2024, 2, 10), QTime(12, 0), Qt::UTC);
    // The " lead" case shows that only one space separates facts from the name, so a second space
    // stays part of the name. The 5000000000 size needs more than 32 bits: nFileSizeHigh must hold
    // 1 and nFileSizeLow 705032704.
    const struct
    {
        bool mlsd;
        const char* line;
        const char* name; // nullptr: the line gives no entry
        quint32 attributes;
        quint64 size;
        QDateTime written;
    } cases[] = {
        {true, "type=file;size=11;modify=20200304050607;perm=r; a b.txt", "a b.txt", FILE_ATTRIBUTE_NORMAL,
         11, QDateTime(QDate(2020, 3, 4), QTime(5, 6, 7), Qt::UTC)},
        {true, "Type=dir;Modify=20231231235959.5;  lead", " lead", FILE_ATTRIBUTE_DIRECTORY, 0,
         QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59, 500), Qt::UTC)},
        {true, "type=file;size=5000000000;modify=20240101000000; big", "big", FILE_ATTRIBUTE_NORMAL,
         5000000000ull, QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC)},
        // Links, followed by no scan: a server's own form, with its target, and proftpd's.
        {true, "type=OS.unix=slink;size=1;modify=20240101000000; loop", "loop", FILE_ATTRIBUTE_REPARSE_POINT,
         1, QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC)},
        {true, "type=OS.unix=slink:/news;modify=20240101000000; up", "up", FILE_ATTRIBUTE_REPARSE_POINT, 0,
         QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC)},
        {true, "type=OS.unix=symlink;modify=20240101000000; l", "l", FILE_ATTRIBUTE_REPARSE_POINT, 0,
         QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC)},
        {true, "type=cdir;modify=20240101000000; /news", nullptr, 0, 0, {}},
        {true, "type=pdir;modify=20240101000000; ..", nullptr, 0, 0, {}},
        {true, "no-facts-and-no-name", nullptr, 0, 0, {}},
        {false, "-rw-r--r--   1 owner    group          42 Jan 15 10:30 story one.txt", "story one.txt",
         FILE_ATTRIBUTE_NORMAL, 42, QDateTime(QDate(2024, 1, 15), QTime(10, 30), Qt::UTC)},
        // Without a year, a date after today belongs to last year.
        {false, "-rw-r--r--   1 owner    group          42 Dec 24 18:00 xmas.txt", "xmas.txt",
         FILE_ATTRIBUTE_NORMAL, 42, QDateTime(QDate(2023, 12, 24), QTime(18, 0), Qt::UTC)},
        {false, "drwxr-xr-x   2 owner    group        4096 Mar  4  2020 archive", "archive",
         FILE_ATTRIBUTE_DIRECTORY, 0, QDateTime(QDate(2020, 3, 4), QTime(0, 0), Qt::UTC)},
        {false, "-rw-r--r-- 1 ftp 7 Feb  9 08:00 nogroup.txt", "nogroup.txt", FILE_ATTRIBUTE_NORMAL, 7,
         QDateTime(QDate(2024, 2, 9), QTime(8, 0), Qt::UTC)},
        {false, "-rw-r--r-- 1 1000 1000 9 Feb  9 08:00 numeric.txt", "numeric.txt", FILE_ATTRIBUTE_NORMAL, 9,
         QDateTime(QDate(2024, 2, 9), QTime(8, 0), Qt::UTC)},
        {false, "lrwxrwxrwx   1 owner    group          9 Feb  1 09:00 latest -> story.txt", "latest",
         FILE_ATTRIBUTE_REPARSE_POINT, 9, QDateTime(QDate(2024, 2, 1), QTime(9, 0), Qt::UTC)},
        {false, "01-15-24  10:30PM       <DIR>          Audio Files", "Audio Files", FILE_ATTRIBUTE_DIRECTORY,
         0, QDateTime(QDate(2024, 1, 15), QTime(22, 30), Qt::UTC)},
        {false, "12-01-2023  12:05AM              1234 bulletin.wav", "bulletin.wav", FILE_ATTRIBUTE_NORMAL,
         1234, QDateTime(QDate(2023, 12, 1), QTime(0, 5), Qt::UTC)},
        {false, "total 12", nullptr, 0, 0, {}},
        {false, "drwxr-xr-x   2 owner    group        4096 Jan 15 10:30 ..", nullptr, 0, 0, {}},
    };
    for (const auto& c : cases) {
        WIN32_FIND_DATA entry;
        const bool parsed =
            c.mlsd ? net::parseMlsdLine(c.line, entry) : net::parseListLine(c.line, now, entry);
        // ASSERT ends the test when a line parses against expectation, so no unfilled entry is
        // read.
        ASSERT_EQ(parsed, c.name != nullptr) << c.line;
        if (!parsed)
            continue;
        EXPECT_EQ(entry.cFileName, QString::fromUtf8(c.name)) << c.line;
        EXPECT_EQ(entry.dwFileAttributes, c.attributes) << c.line;
        // The size is rebuilt by shifting the high word left by 32 and or-ing in the low word.
        EXPECT_EQ((quint64(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow, c.size) << c.line;
        // Ticks are compared, not QDateTime values, so the half second of the dir case counts to
        // the 100 nanoseconds.
        EXPECT_EQ(entry.ftLastWriteTime.ticks(), FILETIME::fromDateTime(c.written).ticks()) << c.line;
    }
    // The fraction of a second is kept to the hundred nanoseconds.
    WIN32_FIND_DATA fine;
    ASSERT_TRUE(net::parseMlsdLine("type=file;modify=20240101000000.1234567; f", fine));
    // Ticks modulo 10,000,000 give the fraction of a second in 100-nanosecond units; seven
    // fraction digits match that unit exactly, so 1234567 must come through whole.
    EXPECT_EQ(fine.ftLastWriteTime.ticks() % 10000000, 1234567u);
}

TEST(FtpListing, WholeListingKeepsServerOrderAndSkipsNoise)
{
    // The listing mixes CRLF and bare LF line ends. The total line and the "." entry give nothing,
    // and the entries keep server order, zeta before alpha.
    const QByteArray listing = "total 3\r\n"
                               "-rw-r--r-- 1 o g 1 Mar  4  2020 zeta\r\n"
                               "drwxr-xr-x 2 o g 0 Mar  4  2020 .\r\n"
                               "-rw-r--r-- 1 o g 2 Mar  4  2020 alpha\n";
    const auto parsed = net::parseListing(listing, false, QDateTime::currentDateTimeUtc());
    ASSERT_EQ(parsed.entries.size(), 2);
    EXPECT_EQ(parsed.entries[0].cFileName, QStringLiteral("zeta"));
    EXPECT_EQ(parsed.entries[1].cFileName, QStringLiteral("alpha"));
    // LIST lines carry no unique fact, yet uniques still holds one empty value per entry, by
    // index.
    EXPECT_EQ(parsed.uniques, QList<QByteArray>({{}, {}}));
    EXPECT_TRUE(parsed.refused.isEmpty());
}

// A hostile server's names that reach outside the listed folder, or are no names, never become entries;
// the scans get the rest with the server's identity of each.
TEST(FtpListing, OnlyPlainNamesOfTheFolderBecomeEntries)
{
    // The refused names climb up, hold a slash or backslash, or hold a control character.
    // "a..b.txt" has dots but no separator, so it passes.
    const QByteArray mlsd = "type=file;size=1;modify=20240101000000;unique=801g17; ../../escape1.txt\r\n"
                            "type=file;size=1;modify=20240101000000; a/b.txt\r\n"
                            "type=file;size=1;modify=20240101000000; ..\\up.txt\r\n"
                            "type=file;size=1;modify=20240101000000; nul\x01.txt\r\n"
                            "type=dir;modify=20240101000000;UNIQUE=801g2a; sub\r\n"
                            "type=file;size=1;modify=20240101000000; a..b.txt\r\n";
    const auto parsed = net::parseListing(mlsd, true, QDateTime::currentDateTimeUtc());
    ASSERT_EQ(parsed.entries.size(), 2);
    EXPECT_EQ(parsed.entries[0].cFileName, QStringLiteral("sub"));
    EXPECT_EQ(parsed.entries[1].cFileName, QStringLiteral("a..b.txt"));
    // The fact name matches without regard to case (UNIQUE). The unique of a refused line leaves
    // with it, so index 0 belongs to sub.
    EXPECT_EQ(parsed.uniques, QList<QByteArray>({"801g2a", {}}));
    EXPECT_EQ(parsed.refused,
              QStringList({"../../escape1.txt", "a/b.txt", "..\\up.txt", QStringLiteral("nul\x01.txt")}));

    const QByteArray list = "-rw-r--r-- 1 o g 1 Mar  4  2020 ../../escape2.txt\r\n"
                            "lrwxrwxrwx 1 o g 1 Mar  4  2020 ../x -> y\r\n"
                            "-rw-r--r-- 1 o g 1 Mar  4  2020 fine.txt\r\n";
    const auto listed = net::parseListing(list, false, QDateTime::currentDateTimeUtc());
    ASSERT_EQ(listed.entries.size(), 1);
    EXPECT_EQ(listed.entries[0].cFileName, QStringLiteral("fine.txt"));
    // For a link, the name before " -> " is what gets checked, so "../x" is refused rather than
    // its target.
    EXPECT_EQ(listed.refused, QStringList({"../../escape2.txt", "../x"}));

    // The fact is found whatever its case and ends at the semicolon; an absent fact gives an empty
    // array.
    EXPECT_EQ(net::mlsdFact("type=dir;Unique=803g4;modify=1; /news", "unique"), QByteArray("803g4"));
    EXPECT_EQ(net::mlsdFact("type=dir; /news", "unique"), QByteArray());
}
