// Processed-item keys and the small rules of the folder scans.
#include "TestEnvironment.h"

#include "base/core/FileSearch.h"
#include "capture/scanning/ExclusiveRead.h"
#include "capture/scanning/FileCompletionCheck.h"
#include "capture/scanning/ProcessedKeys.h"
#include "capture/scanning/RefusedFiles.h"
#include "capture/scanning/ScanRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sourcescan;
using orvana::FILETIME;

namespace {

FILETIME fileTime(quint32 high, quint32 low)
{
    FILETIME t;
    t.dwHighDateTime = high;
    t.dwLowDateTime = low;
    return t;
}

} // namespace

TEST(ProcessedKeys, FtpKeys)
{
    struct Case
    {
        quint32 high;
        quint32 low;
        const char* folder;
        const char* name;
        const char* key;
    };
    const Case cases[] = {
        {30000000u, 12345u, "/news", "a.txt", "30000000$12345:/news/a.txt"},
        // A low part of 2^31 or more is written as its signed 32-bit value.
        {30000000u, 3000000000u, "/news", "a.txt", "30000000$-1294967296:/news/a.txt"},
        {30000000u, 2147483648u, "/news", "a.txt", "30000000$-2147483648:/news/a.txt"},
        {0x80000001u, 0u, "/news", "a.txt", "-2147483647$0:/news/a.txt"},
        // A folder that ends with "/" gets no second one; the start folder is empty.
        {1u, 2u, "/news/", "a.txt", "1$2:/news/a.txt"},
        {1u, 2u, "", "a.txt", "1$2:/a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(GetFtpProcessedFileKey(fileTime(c.high, c.low), QString::fromLatin1(c.folder),
                                         QString::fromLatin1(c.name)),
                  QString::fromLatin1(c.key));
    }
}

TEST(ProcessedKeys, DownloadedFileKeyMatchesTheScanKey)
{
    struct Case
    {
        const char* source;
        const char* time;
        const char* key;
    };
    const Case cases[] = {
        {"ftp.example.com/news/a.txt", "1$-2", "1$-2:/news/a.txt"},
        {"127.0.0.1:2121/a.txt", "1$2", "1$2:/a.txt"},
        {"ftp.example.com/news/a.txt", "", "/news/a.txt"},
        // A name whose only "/" is its first character is kept whole.
        {"/a.txt", "", "/a.txt"},
        {"a.txt", "1$2", "1$2:a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(GetDownloadedFileKey(QString::fromLatin1(c.source), QString::fromLatin1(c.time)),
                  QString::fromLatin1(c.key));
    }
    // The scan's key of the same file.
    EXPECT_EQ(
        GetDownloadedFileKey(QStringLiteral("host/news/a.txt"), FtpTimeText(fileTime(7, 3000000000u))),
        GetFtpProcessedFileKey(fileTime(7, 3000000000u), QStringLiteral("/news"), QStringLiteral("a.txt")));
}

TEST(ProcessedKeys, LocalKeyIsUtcAndFollowsChanges)
{
    // The key must not depend on the zone the program runs in.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const QString path = orvana::test::writeFile(QStringLiteral("stories/a story.txt"), "text");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // 01:30 UTC on the night the clocks go forward in Europe.
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2024, 3, 31), QTime(1, 30, 5, 900), Qt::UTC),
                                 QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(GetFileModifiedStamp(path), QStringLiteral("2024-03-31T01:30:05"));
    EXPECT_EQ(GetProcessedFileKey(path), QStringLiteral("2024-03-31T01:30:05$") + path);

    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2024, 3, 31), QTime(2, 0, 0), Qt::UTC),
                                 QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(GetProcessedFileKey(path), QStringLiteral("2024-03-31T02:00:00$") + path);

    const QString missing = orvana::test::homeFolder() + QStringLiteral("/stories/gone.txt");
    EXPECT_EQ(GetFileModifiedStamp(missing), QString());
    EXPECT_EQ(GetProcessedFileKey(missing), missing);
    EXPECT_EQ(GetProcessedFileKey(QFileInfo(path).absolutePath()), QFileInfo(path).absolutePath());
    qunsetenv("TZ");
    tzset();
}

// The scan builds a file's key from the time its file search read; it must be the key the file itself
// gives, and the key a pass records once it has read the file, to the second, for any time a file can
// carry (the epoch itself included).
TEST(ProcessedKeys, KeyFromTheSearchEqualsTheKeyOfTheFile)
{
    const QString path = orvana::test::writeFile(QStringLiteral("stories/keyed.txt"), "text");
    const QDateTime times[] = {
        QDateTime(QDate(2024, 3, 31), QTime(1, 30, 5, 900), Qt::UTC), // a fraction is dropped, not rounded
        QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0), Qt::UTC),
        QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC), // before 1970
        QDateTime(QDate(1901, 12, 14), QTime(0, 0, 1), Qt::UTC),         // early in the file system's range
        QDateTime(QDate(2000, 2, 29), QTime(23, 59, 59), Qt::UTC),       // a leap day
        QDateTime(QDate(2100, 3, 1), QTime(0, 0, 0), Qt::UTC),           // after a century without one
        QDateTime(QDate(2038, 1, 19), QTime(3, 14, 8), Qt::UTC),         // past 32-bit seconds
        QDateTime(QDate(2400, 12, 31), QTime(23, 59, 59), Qt::UTC),      // late in it
    };
    for (const QDateTime& time : times) {
        const qint64 ms = time.toMSecsSinceEpoch();
        const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        const struct timespec stamps[2] = {{time_t(seconds), long(ms - seconds * 1000) * 1000000},
                                           {time_t(seconds), long(ms - seconds * 1000) * 1000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), stamps, 0), 0)
            << time.toString().toStdString();
        orvana::WIN32_FIND_DATA entry;
        const qint32 search =
            orvana::FindFirstFile(QFileInfo(path).absolutePath() + QStringLiteral("/*.txt"), entry);
        ASSERT_NE(search, orvana::INVALID_HANDLE_VALUE);
        orvana::FindClose(search);
        EXPECT_EQ(LocalFileKey(path, entry.ftLastWriteTime), GetProcessedFileKey(path))
            << time.toString().toStdString();
        // The key a pass records once it has read the file.
        QByteArray bytes;
        QDateTime modified;
        QString error;
        ASSERT_EQ(ReadFileShared(path, 1024, bytes, modified, error), ExclusiveRead::Read);
        EXPECT_EQ(LocalFileKey(path, entry.ftLastWriteTime), LocalFileKey(path, modified))
            << time.toString().toStdString();
        EXPECT_EQ(LocalFileKey(path, entry.ftLastWriteTime), LocalFileKey(path, time))
            << time.toString().toStdString();
    }
}

// A search gives every name whole, whatever the names before it were (longer, shorter, not ASCII), and
// a name a caller kept stays as it was.
TEST(FileSearch, NamesOfAFolderWholeAndKept)
{
    const QStringList names = {QStringLiteral("a-rather-long-story-name.txt"),
                               QStringLiteral("b.txt"),
                               QStringLiteral("\u00e9t\u00e9.txt"),
                               QStringLiteral("\u0394.txt"),
                               QStringLiteral("c"),
                               QStringLiteral("another-long-name-of-a-story.txt")};
    QString folder;
    for (const QString& name : names)
        folder = QFileInfo(orvana::test::writeFile(QStringLiteral("names/") + name, "x")).absolutePath();
    orvana::WIN32_FIND_DATA entry;
    const qint32 search = orvana::FindFirstFile(folder + QStringLiteral("/*"), entry);
    ASSERT_NE(search, orvana::INVALID_HANDLE_VALUE);
    QStringList kept;
    QStringList copies;
    do {
        kept << entry.cFileName;                                           // shares the entry's text
        copies << QString(entry.cFileName.data(), entry.cFileName.size()); // a copy of its own
    } while (orvana::FindNextFile(search, entry));
    orvana::FindClose(search);
    EXPECT_EQ(kept, copies);
    kept.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(kept, expected);
}

// The key written into a reused text is the key made anew, with the path where it says it starts.
TEST(ProcessedKeys, KeyWrittenInPlaceEqualsTheKeyMadeAnew)
{
    const FILETIME times[] = {
        FILETIME::fromTicks(133000000000000000ULL), // 2022
        FILETIME::fromTicks(0),                     // 1601: the general form
        FILETIME::fromTicks(0xFFFFFFFFFFFFFFFFULL), // beyond year 9999
    };
    const QString prefixes[] = {QStringLiteral("/srv/a-long-folder-name/wire/"), QStringLiteral("/s/")};
    QString key;
    for (const FILETIME& time : times) {
        for (const QString& prefix : prefixes) {
            for (const QString& name :
                 {QStringLiteral("story-number-one.txt"), QStringLiteral("\u00e9.txt")}) {
                const qsizetype start = WriteLocalFileKey(key, prefix, name, time);
                EXPECT_EQ(key, LocalFileKey(prefix + name, time)) << key.toStdString();
                EXPECT_EQ(key.mid(start), prefix + name) << key.toStdString();
            }
        }
    }
}

TEST(ScanRules, FileNameRules)
{
    struct Case
    {
        const char* prefix;
        const char* suffix;
        const char* name;
        bool local;
        bool ftp;
    };
    const Case cases[] = {
        {"", "", "anything.bin", true, true},
        {"NEWS", "", "NEWS1.TXT", true, true},
        {"NEWS", "", "news1.txt", false, true},
        {"", ".TXT", "a.txt", true, true},
        {"NEWS", ".TXT", "NEWS1.doc", false, false},
        // FTP rules are trimmed of blanks; local ones are taken as they stand.
        {" NEWS ", "", "NEWS1.TXT", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvana::cTextFieldModifier rule;
        rule.RawPrefix(QString::fromLatin1(c.prefix));
        rule.RawSuffix(QString::fromLatin1(c.suffix));
        EXPECT_EQ(LocalFileQualifies(QString::fromLatin1(c.name), rule), c.local);
        EXPECT_EQ(FtpFileQualifies(QString::fromLatin1(c.name), rule), c.ftp);
    }
}

TEST(ScanRules, LinkedEntries)
{
    QString path, linked;
    SplitLinkedEntry(JoinLinkedEntry(QStringLiteral("/news/a.txt"), QStringLiteral("/news/a.mp3")), path,
                     linked);
    EXPECT_EQ(path, QStringLiteral("/news/a.txt"));
    EXPECT_EQ(linked, QStringLiteral("/news/a.mp3"));
    SplitLinkedEntry(JoinLinkedEntry(QStringLiteral("/news/a.txt"), QString()), path, linked);
    EXPECT_EQ(path, QStringLiteral("/news/a.txt"));
    EXPECT_EQ(linked, QString());
    // A name holding ":" would be cut in the wrong place, so the scans refuse it.
    EXPECT_FALSE(FtpNameUsable(QStringLiteral("12:30 news.txt")));
    EXPECT_TRUE(FtpNameUsable(QStringLiteral("news.txt")));
}

// A child process appends to a file one chunk per line it reads, and answers each with "ok", so that
// the test knows the file changed without waiting on the clock.
TEST(FileCompletion, WaitsUntilTheWriterHasStopped)
{
    orvana::test::FakeClock clock;
    FileCompletionCheck check(&clock);
    const QString path = orvana::test::homeFolder() + QStringLiteral("/incoming.txt");

    QProcess writer;
    writer.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys\n"
                                 "f = open(sys.argv[1], 'ab', buffering=0)\n"
                                 "for line in sys.stdin:\n"
                                 "    f.write(b'x' * 100)\n"
                                 "    print('ok', flush=True)\n"),
                  path});
    ASSERT_TRUE(writer.waitForStarted(30000));
    auto writeChunk = [&]() {
        writer.write("go\n");
        while (!writer.canReadLine())
            ASSERT_TRUE(writer.waitForReadyRead(30000));
        writer.readLine();
    };

    EXPECT_FALSE(check.IsComplete(path)); // not there yet
    writeChunk();
    EXPECT_FALSE(check.IsComplete(path)); // first sight
    for (int i = 0; i < 5; ++i) {
        clock.advance(1500);
        writeChunk();
        EXPECT_FALSE(check.IsComplete(path)) << "chunk " << i; // still growing
    }
    writer.closeWriteChannel();
    ASSERT_TRUE(writer.waitForFinished(30000));
    EXPECT_EQ(QFileInfo(path).size(), 600);

    clock.advance(999);
    EXPECT_FALSE(check.IsComplete(path)); // unchanged, but not yet for a second
    clock.advance(1);
    EXPECT_TRUE(check.IsComplete(path));
    EXPECT_TRUE(check.IsComplete(path));

    QFile::remove(path);
    EXPECT_FALSE(check.IsComplete(path));
}

// A LIST time to the minute and the day alone that a listing gives once the file is older: the day key
// of the first is the key of the second.
TEST(ProcessedKeys, FtpDayKeys)
{
    const auto key = [](const QDateTime& t, const char* path) {
        return GetFtpProcessedFileKey(FILETIME::fromDateTime(t), QString(), QString::fromLatin1(path));
    };
    const QDateTime minute(QDate(2024, 5, 6), QTime(7, 1), Qt::UTC);
    const QDateTime day(QDate(2024, 5, 6), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(FtpDayKey(key(minute, "a b \"c\".txt")), key(day, "a b \"c\".txt"));
    EXPECT_EQ(FtpDayKey(key(day.addMSecs(1), "a.txt")), key(day, "a.txt"));
    EXPECT_EQ(FtpDayKey(key(day, "a.txt")), QString()); // already the day
    for (const char* notFtp : {"2024-05-06T07:01:09$/in/a.txt", "http://web.example/a.txt", "/a.txt",
                               "1$2:a.txt", "99999999999$1:/a.txt"})
        EXPECT_EQ(FtpDayKey(QString::fromLatin1(notFtp)), QString()) << notFtp;
}

TEST(ExclusiveRead, AFileIsTakenOnlyWhileNoOtherProgramHasItOpen)
{
    const QString path = orvana::test::writeFile(QStringLiteral("in/story.txt"), "the whole story");
    QByteArray bytes;
    QDateTime modified;
    QString error;
    ASSERT_EQ(ReadFileExclusively(path, 1000, bytes, modified, error), ExclusiveRead::Read)
        << error.toStdString();
    EXPECT_EQ(bytes, QByteArray("the whole story"));
    EXPECT_EQ(modified, QFileInfo(path).lastModified().toUTC());
    EXPECT_EQ(ProbeFileFree(path), ExclusiveRead::Read);

    // Another process holds the file open (for reading, even): not taken, however long it waits.
    QProcess holder;
    holder.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys\nf = open(sys.argv[1], 'rb')\nprint('open', flush=True)\n"
                                 "sys.stdin.readline()\n"),
                  path});
    ASSERT_TRUE(holder.waitForStarted(30000));
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    EXPECT_EQ(ReadFileExclusively(path, 1000, bytes, modified, error), ExclusiveRead::InUse);
    EXPECT_EQ(ProbeFileFree(path), ExclusiveRead::InUse);
    holder.write("done\n");
    ASSERT_TRUE(holder.waitForFinished(30000));
    EXPECT_EQ(ReadFileExclusively(path, 1000, bytes, modified, error), ExclusiveRead::Read);

    const QString home = orvana::test::homeFolder();
    ASSERT_EQ(::mkfifo(QFile::encodeName(home + QStringLiteral("/in/pipe")).constData(), 0600), 0);
    struct Case
    {
        QString path;
        qint64 limit;
        ExclusiveRead expected;
    };
    const Case cases[] = {
        {home + QStringLiteral("/in/gone.txt"), 1000, ExclusiveRead::Gone},
        {home + QStringLiteral("/in"), 1000, ExclusiveRead::NotRegular},
        {home + QStringLiteral("/in/pipe"), 1000, ExclusiveRead::NotRegular}, // never waits for a writer
        {path, 5, ExclusiveRead::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(ReadFileExclusively(c.path, c.limit, bytes, modified, error), c.expected);
        EXPECT_EQ(ReadFileShared(c.path, c.limit, bytes, modified, error), c.expected);
    }
}

// A file read as the one a scan found is that file: no link at its name is followed (whatever it leads
// to), and what is opened lies inside the folder, on its device, with the size the scan saw.
TEST(ExclusiveRead, AScannedFileIsReadOnlyAsTheFileTheScanFound)
{
    const QString home = orvana::test::homeFolder();
    const QString story = orvana::test::writeFile(QStringLiteral("in/story.txt"), "the public story");
    const QString secret = orvana::test::writeFile(QStringLiteral("private/secret.txt"), "the private text");
    orvana::test::writeFile(QStringLiteral("in/inside.txt"), "another story inside");
    ASSERT_TRUE(QFile::link(secret, home + QStringLiteral("/in/swapped.txt")));
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/in/inside.txt"), home + QStringLiteral("/in/alias.txt")));
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/private"), home + QStringLiteral("/in/away")));
    const QString folder = ScannedFolder(home + QStringLiteral("/in"));
    struct Case
    {
        const char* name;
        QString path;
        qint64 size;
        ExclusiveRead expected;
    };
    const Case cases[] = {
        {"the file as found", story, 16, ExclusiveRead::Read},
        {"size not known", story, -1, ExclusiveRead::Read},
        {"another size than found", story, 17, ExclusiveRead::Replaced},
        {"a link to a file outside", home + QStringLiteral("/in/swapped.txt"), 16, ExclusiveRead::Replaced},
        {"a link to a file inside", home + QStringLiteral("/in/alias.txt"), -1, ExclusiveRead::Replaced},
        {"through a folder link out", home + QStringLiteral("/in/away/secret.txt"), 16,
         ExclusiveRead::Replaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScannedFile scanned{folder, c.size};
        QByteArray bytes;
        QDateTime modified;
        QString error;
        EXPECT_EQ(ReadFileExclusively(c.path, 1000, bytes, modified, error, &scanned), c.expected);
        EXPECT_EQ(ReadFileShared(c.path, 1000, bytes, modified, error, &scanned), c.expected);
        if (c.expected != ExclusiveRead::Read) {
            EXPECT_TRUE(bytes.isEmpty());
        }
        int fd = -1;
        struct stat st
        {
        };
        EXPECT_EQ(OpenScannedFile(c.path, &scanned, fd, st, error), c.expected);
        EXPECT_EQ(fd >= 0, c.expected == ExclusiveRead::Read);
        if (fd >= 0)
            ::close(fd);
    }
    // Without a scan to answer to, a link is still never read through.
    QByteArray bytes;
    QDateTime modified;
    QString error;
    EXPECT_EQ(ReadFileShared(home + QStringLiteral("/in/swapped.txt"), 1000, bytes, modified, error),
              ExclusiveRead::NotRegular);
}

// Refusals are known by key and size, outlive the object through their file (whose unreadable lines are
// passed over), and keep to their bound by dropping the oldest.
TEST(RefusedFiles, KeyAndSizeKeptInTheirFileWithinTheBound)
{
    const QString path = orvana::test::homeFolder() + QStringLiteral("/source.DRA");
    {
        RefusedFiles refused;
        refused.load(path);
        EXPECT_TRUE(refused.note(QStringLiteral("30$-5:/audio/a b.mp3"), 0));
        EXPECT_TRUE(refused.note(QStringLiteral("2026-01-02T03:04:05$/in/c.wav"), 1200));
        EXPECT_TRUE(refused.contains(QStringLiteral("30$-5:/audio/a b.mp3"), 0));
        EXPECT_FALSE(refused.contains(QStringLiteral("30$-5:/audio/a b.mp3"), 1)); // changed: tried again
        EXPECT_FALSE(refused.contains(QStringLiteral("31$-5:/audio/a b.mp3"), 0));
        // Refused again as it is now.
        EXPECT_TRUE(refused.note(QStringLiteral("2026-01-02T03:04:05$/in/c.wav"), 1300));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("not a line\r\n-4 negative\r\n12 \r\n");
    file.close();
    RefusedFiles again;
    again.load(path);
    EXPECT_EQ(again.size(), 2);
    EXPECT_TRUE(again.contains(QStringLiteral("30$-5:/audio/a b.mp3"), 0));
    EXPECT_TRUE(again.contains(QStringLiteral("2026-01-02T03:04:05$/in/c.wav"), 1300));
    EXPECT_FALSE(again.contains(QStringLiteral("2026-01-02T03:04:05$/in/c.wav"), 1200));

    for (qsizetype n = 0; n < RefusedFiles::kMaxFiles - 2; ++n)
        again.note(QStringLiteral("k%1").arg(n), n);
    EXPECT_EQ(again.size(), RefusedFiles::kMaxFiles);
    again.note(QStringLiteral("one more"), 1);
    EXPECT_EQ(again.size(), RefusedFiles::kMaxFiles - RefusedFiles::kMaxFiles / 4 + 1);
    EXPECT_FALSE(again.contains(QStringLiteral("30$-5:/audio/a b.mp3"), 0));
    EXPECT_TRUE(again.contains(QStringLiteral("one more"), 1));
    RefusedFiles read;
    read.load(path);
    EXPECT_EQ(read.size(), again.size());
}
