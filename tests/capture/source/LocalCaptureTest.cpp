// A story folder on disk: the scan's folder lists, name rules, keys and links; each story taken once
// across passes and restarts; files still being written; shut-down in the middle of a pass.
#include "capturetest/CaptureTestSupport.h"

#include "capture/scanning/ProcessedKeys.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace orvana;
using namespace capturetest;

namespace {

QStringList relative(const QStringList& paths, const QString& root)
{
    QStringList out;
    for (const QString& p : paths)
        out << p.mid(root.size() + 1);
    out.sort();
    return out;
}

} // namespace

TEST(LocalCapture, ScanFollowsFolderListsNameRulesAndVisitsALoopOnce)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/stories");
    for (const char* name : {"NEWS1.TXT", "news2.txt", "NEWS3.txt", "other.TXT", "archive/NEWS4.TXT",
                             "Today/NEWS5.TXT", "Sport/NEWS6.TXT"})
        ASSERT_TRUE(writeAt(root + QLatin1Char('/') + QLatin1String(name), "x"));
    // A link back up the tree: without a guard the scan would walk it for ever.
    ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/Today/loop")));

    struct Case
    {
        const char* include;
        const char* exclude;
        QStringList expected;
    };
    const Case cases[] = {
        // Exclusion wins over inclusion, names compared without regard to case; the prefix keeps its case,
        // the suffix does not.
        {"Archive|Today|loop", "Archive", {"NEWS1.TXT", "NEWS3.txt", "Today/NEWS5.TXT"}},
        // No include list: every folder not excluded, the loop entered once.
        {"", "archive", {"NEWS1.TXT", "NEWS3.txt", "Sport/NEWS6.TXT", "Today/NEWS5.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.include);
        auto w = s.load([&](cSourceConfiguration& config) {
            auto& text = config.TextConfiguration();
            text.StoryPath = root;
            text.ScanPathIncludeFolders = QString::fromLatin1(c.include);
            text.ScanPathExcludeFolders = QString::fromLatin1(c.exclude);
            text.ModStoryFileFilename.RawPrefix(QStringLiteral("NEWS"));
            text.ModStoryFileFilename.RawSuffix(QStringLiteral(".TXT"));
        });
        QStringList found;
        CaptureTestAccess::scanStories(*w, root, found);
        EXPECT_EQ(relative(found, root), c.expected);
    }

    // An empty folder path finds nothing; a processed key hides a file until the file changes.
    auto w = s.load([&](cSourceConfiguration& config) { config.TextConfiguration().StoryPath = root; });
    QStringList found;
    CaptureTestAccess::scanStories(*w, QString(), found);
    EXPECT_TRUE(found.isEmpty());
    const QString taken = root + QStringLiteral("/NEWS1.TXT");
    w->Capture()->clsSourceConfig->TextConfiguration().AddStoryToProcessedList(
        sourcescan::GetProcessedFileKey(taken));
    CaptureTestAccess::scanStories(*w, root, found);
    EXPECT_FALSE(found.contains(taken));
    ASSERT_TRUE(writeAt(taken, "changed", QDateTime::currentDateTimeUtc().addSecs(-3600)));
    found.clear();
    CaptureTestAccess::scanStories(*w, root, found);
    EXPECT_TRUE(found.contains(taken));
}

TEST(LocalCapture, EachStoryIsSavedOnceAcrossPassesAndARestart)
{
    struct Case
    {
        bool deleteAfterImport;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.deleteAfterImport);
        test::resetEnvironment();
        Station s;
        ASSERT_TRUE(s.open);
        const QString root = test::homeFolder() + QStringLiteral("/in");
        ASSERT_TRUE(writeAt(root + QStringLiteral("/a.txt"), storyText(QStringLiteral("ALPHA"))));
        ASSERT_TRUE(writeAt(root + QStringLiteral("/sub/b.txt"), storyText(QStringLiteral("BRAVO"))));
        ASSERT_TRUE(writeAt(root + QStringLiteral("/short.txt"), "too short to be a story"));
        const auto setup = [&](cSourceConfiguration& config) {
            config.TextConfiguration().StoryPath = root;
            config.TextConfiguration().DeleteAfterImport = c.deleteAfterImport;
        };
        auto w = s.load(setup);
        w->tmrCheckStoryIndex_Timer();
        EXPECT_EQ(s.storyCount(QStringLiteral("ALPHA")), 1);
        EXPECT_EQ(s.storyCount(QStringLiteral("BRAVO")), 1);
        EXPECT_EQ(s.storyCount(), 2) << s.dump().toStdString();
        EXPECT_EQ(QFile::exists(root + QStringLiteral("/a.txt")), !c.deleteAfterImport);
        // Never a story: remembered as processed, and kept also with delete-after-import (a file that
        // gave no story is never deleted).
        EXPECT_TRUE(QFile::exists(root + QStringLiteral("/short.txt")));
        EXPECT_EQ(CaptureTestAccess::busyMark(*w, true), QStringLiteral("0"));
        EXPECT_EQ(CaptureTestAccess::busyMark(*w, false), QStringLiteral("0"));

        w->tmrCheckStoryIndex_Timer();
        EXPECT_EQ(s.storyCount(), 2);

        // After a restart the processed list, read back from its file, still knows both stories.
        w.reset();
        ASSERT_TRUE(writeAt(root + QStringLiteral("/c.txt"), storyText(QStringLiteral("CHARLIE"))));
        w = s.reload();
        w->tmrCheckStoryIndex_Timer();
        EXPECT_EQ(s.storyCount(QStringLiteral("CHARLIE")), 1);
        EXPECT_EQ(s.storyCount(), 3);
    }
}

// A configuration made new in the editor has no field rules: its stories keep their words as the body,
// in the normal font, and a title rule, where one is set, still gives the title.
TEST(LocalCapture, ASourceWithoutFieldRulesFilesTheStorysWords)
{
    struct Case
    {
        bool titleRule;
        const char* title;
    };
    for (const Case c : {Case{false, "Unknown from Wire"}, Case{true, "ALPHA"}}) {
        SCOPED_TRACE(c.titleRule);
        test::resetEnvironment();
        Station s;
        ASSERT_TRUE(s.open);
        const QString root = test::homeFolder() + QStringLiteral("/in");
        ASSERT_TRUE(writeAt(root + QStringLiteral("/a.txt"), storyText(QStringLiteral("ALPHA"))));
        auto w = s.load([&](cSourceConfiguration& config) {
            auto& text = config.TextConfiguration();
            text.StoryPath = root;
            text.DeleteAfterImport = true;
            text.ForceNormalFont = true;
            text.Body = cTextField{};
            if (c.titleRule) {
                text.Title.RawPrefix(QStringLiteral("Headline for "));
                text.Title.RawSuffix(QStringLiteral("{0D}{0A}"));
            }
        });
        w->tmrCheckStoryIndex_Timer();
        const auto stories = s.stories();
        ASSERT_EQ(stories.size(), 1) << s.dump().toStdString();
        EXPECT_EQ(stories[0].first, QString::fromLatin1(c.title));
        const QString& body = stories[0].second;
        EXPECT_TRUE(body.contains(QStringLiteral("Headline for ALPHA"))) << body.toStdString();
        EXPECT_TRUE(body.contains(QStringLiteral("ALPHA reported today that the council met")))
            << body.toStdString();
        EXPECT_TRUE(body.contains(QStringLiteral("next spring."))) << body.toStdString();
        EXPECT_FALSE(QFile::exists(root + QStringLiteral("/a.txt")));
    }
}

TEST(LocalCapture, AFileStillBeingWrittenIsTakenWhenItsWriterHasFinished)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/in");
    const QString path = root + QStringLiteral("/slow.txt");
    ASSERT_TRUE(writeAt(path, storyText(QStringLiteral("FIRSTPART"))));
    auto w = s.load([&](cSourceConfiguration& config) { config.TextConfiguration().StoryPath = root; });

    // The writer adds to the file while the pass waits for it to settle.
    QTimer writer;
    int chunks = 0;
    QObject::connect(&writer, &QTimer::timeout, [&] {
        QFile f(path);
        if (f.open(QIODevice::Append))
            f.write(QByteArray(" more text ") + QByteArray::number(++chunks));
    });
    writer.start(100);
    w->tmrCheckStoryIndex_Timer();
    writer.stop();
    EXPECT_GT(chunks, 0);
    EXPECT_EQ(s.storyCount(), 0);

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(" LASTPART\r\n");
    f.close();
    w->tmrCheckStoryIndex_Timer();
    EXPECT_EQ(s.storyCount(QStringLiteral("LASTPART")), 1);
    EXPECT_EQ(s.storyCount(), 1);
}

TEST(LocalCapture, ShutDownStopsThePassAndLeavesThePollingFree)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/in");
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(
            writeAt(root + QStringLiteral("/s%1.txt").arg(i), storyText(QStringLiteral("S%1").arg(i))));
    auto w = s.load([&](cSourceConfiguration& config) { config.TextConfiguration().StoryPath = root; });

    // Shut-down begins at the scan's first yield.
    QTimer::singleShot(0, [&] { s.host.unloading = true; });
    w->tmrCheckStoryIndex_Timer();
    EXPECT_EQ(s.storyCount(), 0);
    EXPECT_EQ(w->Capture()->LastStoryCheck.Day, 0);
    EXPECT_EQ(CaptureTestAccess::busyMark(*w, true), QStringLiteral("0"));

    // A pass already running keeps a second one out; the next tick after it works again.
    s.host.unloading = false;
    CaptureTestAccess::setBusyMark(*w, QStringLiteral("1"));
    w->tmrCheckStoryIndex_Timer();
    EXPECT_EQ(s.storyCount(), 0);
    CaptureTestAccess::setBusyMark(*w, QStringLiteral("0"));
    w->tmrCheckStoryIndex_Timer();
    EXPECT_EQ(s.storyCount(), 5);
}

TEST(LocalCapture, TicksWaitForTheIntervalSinceTheLastPass)
{
    test::FakeClock clock;
    setClock(&clock);
    Station s;
    ASSERT_TRUE(s.open);
    auto w = s.load([](cSourceConfiguration& config) {
        config.TextConfiguration().SourceType = tstNone;
        config.TextConfiguration().StoryCheckInterval = 60;
    });
    w->tmrCheckStoryIndex_Timer(); // the first tick after loading works at once
    const QDateTime first = fromTimeStamp(w->Capture()->LastStoryCheck);
    EXPECT_EQ(first, clock.now());
    EXPECT_EQ(CaptureTestAccess::busyMark(*w, true), QStringLiteral("0"));
    clock.advance(59000);
    w->tmrCheckStoryIndex_Timer();
    EXPECT_EQ(fromTimeStamp(w->Capture()->LastStoryCheck), first);
    clock.advance(1500);
    w->HoldPolling(); // the main window holds the polling: no pass
    w->tmrCheckStoryIndex_Timer();
    EXPECT_EQ(fromTimeStamp(w->Capture()->LastStoryCheck), first);
    w->ResumePolling();
    w->tmrCheckStoryIndex_Timer();
    EXPECT_EQ(fromTimeStamp(w->Capture()->LastStoryCheck), clock.now());
    setClock(nullptr);
}
