// A story folder on disk through the source's capture work directly, without a window: what a pass
// files, records, deletes and logs; a reload during a pass; a writer that pauses with the file open;
// links that lead out of the folder; LF and CR LF story files; exactly once across kills.
#include "capturetest/DirectCapture.h"

#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"
#include "base/core/IniFile.h"
#include "capture/scanning/ProcessedKeys.h"
#include "capture/source/SourcePolling.h"
#include "capture/source/StoryFolderInput.h"
#include "newsdbtest/WaitedCalls.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvana;
using namespace directcapture;

TEST(StoryFolder, APassFilesRecordsDeletesAndSaysWhatItDid)
{
    logToHome();
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/in");
    const QString story = root + QStringLiteral("/a.txt");
    const QString deeper = root + QStringLiteral("/sub/b.txt");
    const QString brief = root + QStringLiteral("/short.txt");
    ASSERT_TRUE(writeAt(story, storyText(QStringLiteral("ALPHA"))));
    ASSERT_TRUE(writeAt(deeper, storyText(QStringLiteral("BRAVO"))));
    ASSERT_TRUE(writeAt(brief, "too short to be a story"));
    // A named pipe would block a plain open for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe.txt")).constData(), 0600), 0);
    auto source = s.load([&](cSourceConfiguration& config) {
        config.TextConfiguration().StoryPath = root;
        config.TextConfiguration().DeleteAfterImport = true;
    });
    ASSERT_TRUE(source->TextInput());

    const QString shortKey = sourcescan::GetProcessedFileKey(brief);
    EXPECT_EQ(passAndSettle(*source), CaptureSource::Tick::Ran);
    EXPECT_EQ(s.storyCount(QStringLiteral("ALPHA")), 1);
    EXPECT_EQ(s.storyCount(QStringLiteral("BRAVO")), 1);
    EXPECT_EQ(s.storyCount(), 2);
    EXPECT_FALSE(source->Busy());
    EXPECT_GT(source->LastStoryCheck.Day, 0);
    EXPECT_EQ(s.display.recentTitles.size(), 2);
    // Filed files go with delete-after-import; a refused one is remembered and kept.
    EXPECT_FALSE(QFile::exists(story));
    EXPECT_FALSE(QFile::exists(deeper));
    EXPECT_TRUE(QFile::exists(brief));
    EXPECT_TRUE(source->AlreadyProcessedStory(shortKey));

    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("S01-Filed ") + story + QStringLiteral(" as story ")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("S01-Deleted ") + story +
                             QStringLiteral(" as its story is filed and the source deletes after import")));
    EXPECT_TRUE(log.contains(QStringLiteral("S01-Not filing ") + brief +
                             QStringLiteral(": the text is not longer than the minimum story size of 70")));
    EXPECT_TRUE(log.contains(QStringLiteral("S01-Not filing ") + brief +
                             QStringLiteral(": the text is not longer than the minimum story size of 70 "
                                            "characters; it is kept and not taken again unless it changes")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Deleted ") + brief));
    EXPECT_TRUE(log.contains(QStringLiteral("S01-Skipping ") + root +
                             QStringLiteral("/pipe.txt as it is not a regular file")));

    // A stop request ends the next pass at its first wait, and says so.
    ASSERT_TRUE(writeAt(root + QStringLiteral("/c.txt"), storyText(QStringLiteral("CHARLIE"))));
    QTimer::singleShot(0, [&] { s.host.unloading = true; });
    EXPECT_EQ(passAndSettle(*source), CaptureSource::Tick::Stopped);
    EXPECT_EQ(s.storyCount(), 2);
    EXPECT_FALSE(source->Busy());
    EXPECT_TRUE(
        logText().contains(QStringLiteral("S01-Stop requested: the pass ends as the program is closing")));
}

// A News Database that will not store a story (its stories table is gone) turns the source's light red
// with the database's own words, and the file waits in its folder.
TEST(StoryFolder, ADatabaseThatStoresNoStoryTurnsTheLightRed)
{
    logToHome();
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/in");
    const QString story = root + QStringLiteral("/a.txt");
    ASSERT_TRUE(writeAt(story, storyText(QStringLiteral("ALPHA"))));
    auto source = s.load([&](cSourceConfiguration& config) {
        config.TextConfiguration().StoryPath = root;
        config.TextConfiguration().DeleteAfterImport = true;
    });
    ASSERT_TRUE(test::connectionOf(*s.context.NewsDB)->exec(QStringLiteral("DROP TABLE \"Stories\"")).ok());

    passAndSettle(*source);

    ASSERT_FALSE(s.display.lights.isEmpty());
    const QString light = s.display.lights.last();
    EXPECT_TRUE(light.startsWith(QStringLiteral("0,The News Database did not store the last story: ")))
        << light.toStdString();
    EXPECT_TRUE(light.contains(QStringLiteral("Stories"), Qt::CaseInsensitive)) << light.toStdString();
    // The database's words and the driver's after them are two sentences, not one.
    EXPECT_FALSE(light.contains(QRegularExpression(QStringLiteral("\\w Unable")))) << light.toStdString();
    EXPECT_TRUE(QFile::exists(story));
}

// A file that gives no story is recorded as processed, so that it is not read again on every pass, and
// is never deleted, also with delete-after-import: no story holds what it holds.
TEST(StoryFolder, AFileThatGivesNoStoryIsKeptAndNotReadAgain)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        qint64 size; // > 0: the file is made this large (a hole after the bytes)
        bool newsML;
    };
    const Case cases[] = {
        {"short.txt", "too short to be a story", 0, false},
        {"huge.txt", storyText(QStringLiteral("HUGE")), (qint64(32) << 20) + 1, false},
        {"broken.xml", "<?xml version=\"1.0\"?><NewsML><NewsItem><broken", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetEnvironment();
        logToHome();
        Station s;
        ASSERT_TRUE(s.open);
        const QString root = test::homeFolder() + QStringLiteral("/in");
        const QString path = root + QLatin1Char('/') + QLatin1String(c.name);
        ASSERT_TRUE(writeAt(path, c.bytes));
        if (c.size > 0) {
            ASSERT_TRUE(QFile::resize(path, c.size));
        }
        auto source = s.load([&](cSourceConfiguration& config) {
            config.TextConfiguration().StoryPath = root;
            config.TextConfiguration().DeleteAfterImport = true;
            if (c.newsML)
                config.TextConfiguration().TextFormat = tftNewsML;
        });
        for (int pass = 0; pass < 3; ++pass)
            passAndSettle(*source);
        EXPECT_EQ(s.storyCount(), 0);
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_TRUE(source->AlreadyProcessedStory(sourcescan::GetProcessedFileKey(path)));
        const QString log = logText();
        EXPECT_EQ(log.count(QStringLiteral("S01-Not filing ") + path), 1) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Deleted ") + path));
    }
}

// With delete-after-import, a file found under the name and the second of a filed story whose original
// is gone or left (a stop cut its deletion off): of another size it is another story, filed and then
// deleted, never deleted unfiled; of the same size it is the original left behind, deleted and not filed
// again. Also across a restart.
TEST(StoryFolder, AFileOfAFiledStorysNameAndSecondIsFiledWhenItsSizeDiffers)
{
    struct Case
    {
        const char* name;
        QString marker; // of the file put back
    };
    const Case cases[] = {{"other size", QStringLiteral("BRAVO-WITH-MORE")},
                          {"same file", QStringLiteral("ALPHA")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetEnvironment();
        logToHome();
        Station s;
        ASSERT_TRUE(s.open);
        const QString root = test::homeFolder() + QStringLiteral("/in");
        const QString path = root + QStringLiteral("/a.txt");
        QDateTime second = QDateTime::currentDateTimeUtc().addSecs(-60);
        second.setTime(QTime(second.time().hour(), second.time().minute(), second.time().second()));
        ASSERT_TRUE(writeAt(path, storyText(QStringLiteral("ALPHA")), second));
        auto source = s.load([&](cSourceConfiguration& config) {
            config.TextConfiguration().StoryPath = root;
            config.TextConfiguration().DeleteAfterImport = true;
        });
        passAndSettle(*source);
        ASSERT_EQ(s.storyCount(QStringLiteral("ALPHA")), 1);
        ASSERT_FALSE(QFile::exists(path));

        // Back under its name, within the same second: the key is the filed story's.
        ASSERT_TRUE(writeAt(path, storyText(c.marker), second.addMSecs(500)));
        ASSERT_TRUE(source->AlreadyProcessedStory(sourcescan::GetProcessedFileKey(path)));
        const bool other = c.marker != QLatin1String("ALPHA");
        for (int pass = 0; pass < 2; ++pass)
            passAndSettle(*source);
        EXPECT_EQ(s.storyCount(c.marker), 1);
        EXPECT_EQ(s.storyCount(), other ? 2 : 1);
        EXPECT_FALSE(QFile::exists(path));
        const QString log = logText();
        EXPECT_EQ(log.count(QStringLiteral("S01-Filed ") + path + QStringLiteral(" as story ")),
                  other ? 2 : 1)
            << log.toStdString();
        EXPECT_EQ(log.contains(QStringLiteral("S01-Deleted ") + path +
                               QStringLiteral(" as its story was filed and the source deletes after import "
                                              "(a stop came before its deletion)")),
                  !other);
        // The identity kept with the key tells the file is another before its size is looked at.
        EXPECT_FALSE(log.contains(QStringLiteral(" it is another file, not deleted as that one's original")));

        // After a restart, the second one's original left behind is known as filed.
        ASSERT_TRUE(writeAt(path, storyText(c.marker), second.addMSecs(700)));
        source = s.reload();
        passAndSettle(*source);
        EXPECT_EQ(s.storyCount(), other ? 2 : 1);
        EXPECT_FALSE(QFile::exists(path));
    }
}

// A folder of more files than the processed list's bound, left in place: every file is filed once,
// on every pass and after a restart. The bound is lowered through the configuration's setting.
TEST(StoryFolder, AFolderOfMoreFilesThanTheListsBoundIsFiledOnce)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/in");
    constexpr int kFiles = 150;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(writeAt(root + QStringLiteral("/s%1.txt").arg(i, 3, 10, QLatin1Char('0')),
                            storyText(QStringLiteral("STORY%1X").arg(i, 3, 10, QLatin1Char('0'))),
                            QDateTime::currentDateTimeUtc().addSecs(-60)));
    s.writeConfiguration([&](cSourceConfiguration& config) { config.TextConfiguration().StoryPath = root; });
    WritePrivateProfileString(QStringLiteral("TextData"), QStringLiteral("ProcessedListLimit"),
                              QStringLiteral("100"), s.configFile);
    auto source = s.reload();
    ASSERT_EQ(source->clsSourceConfig->TextConfiguration().ProcessedListLimit(), 100);
    for (int pass = 0; pass < 3; ++pass)
        passAndSettle(*source);
    EXPECT_EQ(s.storyCount(), kFiles);
    // A restart reads the list back whole and files nothing again; a new file is filed.
    source.reset();
    ASSERT_TRUE(writeAt(root + QStringLiteral("/new.txt"), storyText(QStringLiteral("NEWONE")),
                        QDateTime::currentDateTimeUtc().addSecs(-60)));
    source = s.reload();
    for (int pass = 0; pass < 2; ++pass)
        passAndSettle(*source);
    EXPECT_EQ(s.storyCount(QStringLiteral("NEWONE")), 1);
    EXPECT_EQ(s.storyCount(), kFiles + 1);
}

// A name that is not valid UTF-8 cannot be opened by the name read from the folder: the file is skipped
// with one log line saying why, and the pass neither waits for it nor says it has gone.
TEST(StoryFolder, ANameThatIsNotUtf8IsSkippedOnceWithItsReason)
{
    logToHome();
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/in");
    ASSERT_TRUE(writeAt(root + QStringLiteral("/good.txt"), storyText(QStringLiteral("GOOD"))));
    const QByteArray bad = QFile::encodeName(root) + "/bad\xff\xfe.txt";
    const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray text = storyText(QStringLiteral("BAD"));
    ASSERT_EQ(::write(fd, text.constData(), size_t(text.size())), text.size());
    ::close(fd);
    auto source = s.load([&](cSourceConfiguration& config) { config.TextConfiguration().StoryPath = root; });
    for (int pass = 0; pass < 3; ++pass)
        passAndSettle(*source);
    EXPECT_EQ(s.storyCount(QStringLiteral("GOOD")), 1);
    EXPECT_EQ(s.storyCount(), 1);
    const QString log = logText();
    EXPECT_EQ(log.count(QStringLiteral(" as its name is not valid UTF-8; it is not taken")), 1)
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("as it has gone")));
}

// A file named with a line break, ESC and a right-to-left override is filed, and its lines in the log
// stay single lines of this source that show the name's characters as escapes: the name cannot write a
// line of its own.
TEST(StoryFolder, ANameWithALineBreakAndEscapeCannotForgeALogLine)
{
    logToHome(5);
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/in");
    const QString name = QStringLiteral("wire\n07:00:00.00 S01-Filed forged.txt as story 1\x1b[2J") +
                         QChar(0x202E) + QStringLiteral("txt.exe");
    ASSERT_TRUE(writeAt(root + QLatin1Char('/') + name, storyText(QStringLiteral("ODD NAME"))));
    auto source = s.load([&](cSourceConfiguration& config) { config.TextConfiguration().StoryPath = root; });
    EXPECT_EQ(passAndSettle(*source), CaptureSource::Tick::Ran);
    EXPECT_EQ(s.storyCount(QStringLiteral("ODD NAME")), 1);

    const QString log = logText();
    const QString shown = root + QStringLiteral("/wire\\n07:00:00.00 S01-Filed forged.txt as story 1\\x1b[2J"
                                                "\\u202etxt.exe");
    EXPECT_TRUE(log.contains(QStringLiteral("S01-Filed ") + shown + QStringLiteral(" as story ")))
        << log.toStdString();
    static const QRegularExpression forged(QStringLiteral("^[0-9:.]+ +S01-Filed forged"));
    for (const QString& line : log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        EXPECT_FALSE(line.contains(forged)) << line.toStdString();
        for (const QChar c : line)
            EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() != 0x7f && c.unicode() != 0x202E)
                << line.toStdString();
    }
}

// A folder of more new files than the filing may hold at once: a pass hands over no more than the bound
// and leaves the rest in the folder; once fewer wait for their filing, the same pass goes on with the
// rest without waiting for the next check, and every file is filed once.
TEST(StoryFolder, APassHoldsNoMoreForTheFilingThanItsBound)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/in");
    const int files = int(capture::StoryFolderInput::kMaxFilesInFiling) + 50;
    for (int i = 0; i < files; ++i)
        ASSERT_TRUE(writeAt(root + QStringLiteral("/s%1.txt").arg(i, 4, 10, QLatin1Char('0')),
                            storyText(QStringLiteral("BOUND%1X").arg(i, 4, 10, QLatin1Char('0')))));
    auto source = s.load([&](cSourceConfiguration& config) {
        config.TextConfiguration().StoryPath = root;
        config.TextConfiguration().DeleteAfterImport = true;
    });
    // Another connection holds the write lock through the pass: nothing handed over is filed meanwhile.
    QString reason;
    auto holder = newsdb::SqlConnection::openSqlite(test::connectionOf(*s.context.NewsDB)->target(),
                                                    newsdb::SqlConnection::SqliteMode::ReadWrite, reason);
    ASSERT_TRUE(holder) << reason.toStdString();
    ASSERT_TRUE(holder->exec(QStringLiteral("BEGIN IMMEDIATE")).ok());
    source->StoryCheckTick();
    EXPECT_EQ(s.context.NewsDB->FilingsPending_get(), capture::StoryFolderInput::kMaxFilesInFiling);
    const auto passStamp = source->LastStoryCheck;
    ASSERT_TRUE(holder->exec(QStringLiteral("COMMIT")).ok());
    holder.reset();
    EXPECT_EQ(s.storyCount(), files);
    EXPECT_EQ(source->LastStoryCheck.Day, passStamp.Day); // no new pass: the interval still paces those
    EXPECT_EQ(source->LastStoryCheck.Seconds, passStamp.Seconds);
    EXPECT_EQ(s.storyCount(QStringLiteral("BOUND0000X")), 1);
    EXPECT_EQ(s.storyCount(QStringLiteral("BOUND%1X").arg(files - 1, 4, 10, QLatin1Char('0'))), 1);
    EXPECT_TRUE(QDir(root).entryList(QDir::Files).isEmpty());
}

TEST(StoryFolder, AReloadDuringAPassLosesNoKey)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/in");
    ASSERT_TRUE(writeAt(root + QStringLiteral("/a.txt"), storyText(QStringLiteral("ALPHA"))));
    auto source = s.load([&](cSourceConfiguration& config) { config.TextConfiguration().StoryPath = root; });

    // The settings are reloaded while the pass waits for the new file to settle.
    bool reloaded = false;
    QTimer::singleShot(0, [&] {
        reloaded = source->LoadConfiguration();
        source->UpdateSourceRow();
        source->ReadSourceSettings();
    });
    passAndSettle(*source);
    ASSERT_TRUE(reloaded);
    for (int pass = 2; pass <= 3; ++pass)
        passAndSettle(*source);
    EXPECT_EQ(s.storyCount(QStringLiteral("ALPHA")), 1);
    // Also after a restart.
    source = s.reload();
    passAndSettle(*source);
    EXPECT_EQ(s.storyCount(), 1);
}

// A writer that holds the story file open and pauses for longer than the settling time between its two
// parts (a slow network copy): the file is taken only once the writer has closed it.
TEST(StoryFolder, AWriterThatPausesWithTheFileOpenIsWaitedFor)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/in");
    QDir().mkpath(root);
    const QString path = root + QStringLiteral("/slow.txt");
    auto source = s.load([&](cSourceConfiguration& config) { config.TextConfiguration().StoryPath = root; });

    QProcess writer;
    writer.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, time\n"
                        "f = open(sys.argv[1], 'wb', buffering=0)\n"
                        "f.write(b'Headline FIRSTPART\\r\\n' + b'The first part of a long story. ' * 5)\n"
                        "print('paused', flush=True)\n"
                        "sys.stdin.readline()\n"
                        "time.sleep(3)\n"
                        "f.write(b'LASTPART of the story.\\r\\n')\n"
                        "f.close()\n"),
         path});
    ASSERT_TRUE(writer.waitForStarted(30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return writer.canReadLine(); }, 30000));
    writer.write("go\n");   // the writer now sleeps three seconds with the file open
    passAndSettle(*source); // waits one settling second: the file does not change meanwhile
    EXPECT_EQ(s.storyCount(), 0);
    ASSERT_TRUE(writer.waitForFinished(30000));

    for (int pass = 2; pass <= 3; ++pass)
        passAndSettle(*source);
    EXPECT_EQ(s.storyCount(QStringLiteral("LASTPART")), 1);
    EXPECT_EQ(s.storyCount(), 1);
}

TEST(StoryFolder, LinksLeadingOutOfTheFolderAreNotFollowed)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString home = test::homeFolder();
    const QString root = home + QStringLiteral("/news/in");
    ASSERT_TRUE(writeAt(root + QStringLiteral("/inside/a.txt"), storyText(QStringLiteral("INSIDE"))));
    const QString outside = home + QStringLiteral("/news/private.txt");
    ASSERT_TRUE(writeAt(outside, storyText(QStringLiteral("PRIVATE"))));
    ASSERT_TRUE(writeAt(home + QStringLiteral("/secret/key.txt"), storyText(QStringLiteral("SECRET"))));
    // A link up to the home folder reaches the News Database, the configuration and everything else.
    ASSERT_TRUE(QFile::link(home, root + QStringLiteral("/up")));
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/private.txt")));
    ASSERT_TRUE(
        QFile::link(root + QStringLiteral("/inside"), root + QStringLiteral("/again"))); // stays inside
    auto source = s.load([&](cSourceConfiguration& config) {
        config.TextConfiguration().StoryPath = root;
        config.TextConfiguration().DeleteAfterImport = true;
    });
    for (int pass = 1; pass <= 2; ++pass)
        passAndSettle(*source);
    EXPECT_EQ(s.storyCount(QStringLiteral("INSIDE")), 1);
    EXPECT_EQ(s.storyCount(), 1);
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFile::exists(home + QStringLiteral("/secret/key.txt")));
    EXPECT_TRUE(QFile::exists(s.context.NewsDB->DatabaseInfo_get()->Location_get()));
    EXPECT_TRUE(QFile::exists(s.configFile));
}

// One configuration files a story alike whatever ends its lines: the demo's (title on the first line, up
// to CR LF, the body after it) and one written with LF alone.
TEST(StoryFolder, LineEndsDoNotChangeTitleOrBody)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QByteArray lines[] = {"Council agrees road plan", "",
                                "The council met on Monday to discuss the new road scheme.",
                                "It agreed to go ahead with the plans next spring, the mayor said."};
    const auto joined = [&](const QList<QByteArray>& ends) {
        QByteArray text;
        for (int i = 0; i < 4; ++i)
            text += lines[i] + ends[i % ends.size()];
        return text;
    };
    struct Rules
    {
        const char* name;
        const char* lineEnd;
    };
    for (const Rules& rules : {Rules{"demo", "{0D}{0A}"}, Rules{"LF", "{0A}"}}) {
        SCOPED_TRACE(rules.name);
        const QString root = test::homeFolder() + QStringLiteral("/in-") + QLatin1String(rules.name);
        ASSERT_TRUE(writeAt(root + QStringLiteral("/lf.txt"), joined({"\n"})));
        ASSERT_TRUE(writeAt(root + QStringLiteral("/crlf.txt"), joined({"\r\n"})));
        ASSERT_TRUE(writeAt(root + QStringLiteral("/mixed.txt"), joined({"\r\n", "\n"})));
        auto source = s.load([&](cSourceConfiguration& config) {
            auto& text = config.TextConfiguration();
            text.StoryPath = root;
            text.Body = cTextField();
            for (cTextField* rule : {&text.Title, &text.Header}) {
                rule->LineNumber = 1;
                rule->RawSuffix(QLatin1String(rules.lineEnd));
            }
        });
        const qsizetype before = s.stories().size();
        passAndSettle(*source);
        const auto filed = s.stories().mid(before);
        ASSERT_EQ(filed.size(), 3);
        for (const auto& [title, body] : filed) {
            EXPECT_EQ(title, QStringLiteral("Council agrees road plan"));
            EXPECT_EQ(body, filed.first().second);
            EXPECT_TRUE(body.startsWith(QStringLiteral("The council met on Monday"))) << body.toStdString();
            EXPECT_TRUE(body.contains(QStringLiteral("the mayor said."))) << body.toStdString();
        }
    }
}

// ---- exactly once across kills ----

// Run by StoryFolder.ExactlyOnceAcrossKills as a child process on its parent's station: passes over the
// story folder until nothing is left to take; with ORVANA_KILL_AFTER=n it kills itself with SIGKILL right
// after the n-th story of its run was saved, before the story's file is recorded or deleted.
TEST(CaptureChild, FilesTheStoryFolder)
{
    const QString home = captureChildHome();
    if (home.isEmpty())
        GTEST_SKIP() << "run as a child of StoryFolder.ExactlyOnceAcrossKills";
    Station s(home);
    ASSERT_TRUE(s.open);
    s.killAfterSaves(qEnvironmentVariableIntValue("ORVANA_KILL_AFTER"));
    auto source = s.reload();
    for (int pass = 0; pass < 3; ++pass)
        passAndSettle(*source);
}

namespace {

// Files a folder of 40 stories with children that are killed right after the saves named, then at
// random moments, then one that finishes: every story is filed once, and with delete-after-import no
// original is left, also of those whose deletion a kill cut off.
void fileOnceAcrossKills(bool deleteAfterImport, std::initializer_list<int> killsAfter, int randomKills)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/in");
    constexpr int kStories = 40;
    for (int i = 0; i < kStories; ++i)
        ASSERT_TRUE(writeAt(root + QStringLiteral("/s%1.txt").arg(i, 2, 10, QLatin1Char('0')),
                            storyText(QStringLiteral("STORY%1X").arg(i, 2, 10, QLatin1Char('0')))));
    s.load([&](cSourceConfiguration& config) {
        config.TextConfiguration().StoryPath = root;
        config.TextConfiguration().DeleteAfterImport = deleteAfterImport;
    });
    s.context.NewsDB->CloseDatabase();

    ASSERT_TRUE(runCaptureChildren(QStringLiteral("CaptureChild.*"), killsAfter, randomKills));

    Station after;
    ASSERT_TRUE(after.open);
    for (int i = 0; i < kStories; ++i) {
        const QString marker = QStringLiteral("STORY%1X").arg(i, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(after.storyCount(marker), 1) << marker.toStdString();
    }
    EXPECT_EQ(QDir(root).entryList(QDir::Files).size(), deleteAfterImport ? 0 : kStories);
}

} // namespace

TEST(StoryFolder, ExactlyOnceAcrossKills)
{
    fileOnceAcrossKills(true, {1, 3, 2, 5}, 4);
}

// The files stay in the folder: what keeps them from being filed again after a kill is their keys,
// which the processed list's file may not have had yet.
TEST(StoryFolder, ExactlyOnceAcrossKillsWhenFilesStay)
{
    fileOnceAcrossKills(false, {4, 7}, 2);
}

// A script swaps each new story file, again and again, for a link to a private file outside the folder
// (of the same size and time, so that the file looks settled either way): whatever moment the pass
// opens the name at, it never files the private text.
TEST(StoryFolder, ALinkSwappedInAfterTheScanNeverFilesThePrivateText)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString home = test::homeFolder();
    const QString root = home + QStringLiteral("/news/in");
    const QString secret = home + QStringLiteral("/private.txt");
    const QDateTime stamp = QDateTime::currentDateTimeUtc().addSecs(-60);
    ASSERT_TRUE(writeAt(secret, storyText(QStringLiteral("PRIVATE")), stamp));
    QDir().mkpath(root);
    auto source = s.load([&](cSourceConfiguration& config) { config.TextConfiguration().StoryPath = root; });

    std::atomic<bool> stop{false};
    std::atomic<int> round{0};
    std::thread swapper([&] {
        for (int i = 0; !stop; ++i) {
            const QByteArray name =
                QFile::encodeName(root + QStringLiteral("/story-%1.txt").arg(round.load()));
            const QString copy = home + QStringLiteral("/public-%1.txt").arg(i);
            const QByteArray link = QFile::encodeName(home + QStringLiteral("/link-%1").arg(i));
            // Both made first, then each stands at the name for about the same short while.
            if (!writeAt(copy, storyText(QStringLiteral("PUBLICX")), stamp) ||
                ::symlink(QFile::encodeName(secret).constData(), link.constData()) != 0 ||
                ::rename(QFile::encodeName(copy).constData(), name.constData()) != 0)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            if (::rename(link.constData(), name.constData()) != 0)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    for (int r = 0; r < 6; ++r) {
        round = r;
        const QByteArray name = QFile::encodeName(root + QStringLiteral("/story-%1.txt").arg(r));
        struct stat st
        {
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return ::lstat(name.constData(), &st) == 0; }, 30000));
        for (int pass = 0; pass < 3; ++pass) {
            source->LastStoryCheck = {};
            passAndSettle(*source);
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(s.storyCount(QStringLiteral("PRIVATE")), 0);
    EXPECT_TRUE(QFile::exists(secret));
}

// A story file replaced by another of the same size under the same name and second is a story of its
// own; the very bytes of the first put back with their time (as cp -p does) are not filed again.
TEST(StoryFolder, AFileReplacedUnderTheSameNameSizeAndSecondIsANewStory)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/in");
    const QString path = root + QStringLiteral("/wire.txt");
    const QByteArray first = storyText(QStringLiteral("ALPHA1"));
    const QByteArray second = storyText(QStringLiteral("BRAVO2"));
    ASSERT_EQ(first.size(), second.size());
    QDateTime stamp = QDateTime::currentDateTimeUtc().addSecs(-60);
    stamp.setTime(QTime(stamp.time().hour(), stamp.time().minute(), stamp.time().second()));
    ASSERT_TRUE(writeAt(path, first, stamp));
    auto source = s.load([&](cSourceConfiguration& config) { config.TextConfiguration().StoryPath = root; });
    const auto passes = [&] {
        for (int pass = 0; pass < 2; ++pass)
            passAndSettle(*source);
    };
    passes();
    ASSERT_EQ(s.storyCount(QStringLiteral("ALPHA1")), 1);

    ASSERT_TRUE(writeAt(path, second, stamp.addMSecs(300)));
    passes();
    EXPECT_EQ(s.storyCount(QStringLiteral("BRAVO2")), 1);

    ASSERT_TRUE(writeAt(path, first, stamp));
    passes();
    passes();
    EXPECT_EQ(s.storyCount(QStringLiteral("ALPHA1")), 1);
    EXPECT_EQ(s.storyCount(), 2);
}

// The source's row is answered later than the load asks for it: stories handed meanwhile wait for it and
// are filed under it, never under no source; a reload of the same configuration keeps the row's number.
TEST(StoryFolder, StoriesHandedBeforeTheSourcesRowIsKnownAreFiledUnderIt)
{
    Station s;
    ASSERT_TRUE(s.open);
    s.writeConfiguration([](cSourceConfiguration&) {});
    auto source = CaptureSource::create(s.context);
    source->SourceNumber = 1;
    source->setDisplay(&s.display);
    ASSERT_TRUE(source->LoadConfiguration());
    source->UpdateSourceRow();
    ASSERT_TRUE(source->RowAskUnderWay());
    std::optional<capture::StoryResult> filed;
    source->FileStory(storyText(QStringLiteral("EARLY")), QStringLiteral("early.txt"), {}, {}, -1,
                      [&filed](const capture::StoryResult& result) { filed = result; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return filed.has_value(); }, 60000));
    EXPECT_EQ(filed->outcome, capture::StoryOutcome::Saved) << filed->reason.toStdString();
    const qint32 reference = source->clsSourceConfig->SourceDBReference;
    ASSERT_GT(reference, 0);
    ASSERT_TRUE(filed->story);
    EXPECT_EQ(filed->story->SourceReference_get(), reference);
    EXPECT_EQ(s.storyCount(QStringLiteral("EARLY")), 1);

    ASSERT_TRUE(source->LoadConfiguration());
    EXPECT_EQ(source->clsSourceConfig->SourceDBReference, reference);
}
