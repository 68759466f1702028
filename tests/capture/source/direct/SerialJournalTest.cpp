// The split of a serial wire and the journal of its line: what the journal holds beyond the split's mark
// is split at the next start, a story split again is neither lost nor filed twice, and no story is
// filed before the mark is past it.
#include "capturetest/DirectCapture.h"

#include "FullDisk.h"

#include "base/core/TerminationSignal.h"
#include "capture/comm/WireJournal.h"
#include "capture/source/SerialInput.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

using namespace orvana;
using namespace directcapture;
using orvana::capture::SerialInput;
using orvana::capture::StoryOutcome;
using orvana::capture::WireJournal;

namespace {

// A serial source (markers ZCZC and NNNN) whose stories are handed to `filer`.
struct JournalWire
{
    JournalWire()
    {
        source = station.load([](cSourceConfiguration& config) {
            config.TextConfiguration().SourceType = tstSerial;
            config.TextConfiguration().story.RawPrefix(QStringLiteral("ZCZC"));
            config.TextConfiguration().story.RawSuffix(QStringLiteral("NNNN"));
            config.TextConfiguration().MinimumStorySize = 0;
        });
    }
    // A new input on the source, as a start of the program makes it.
    std::shared_ptr<SerialInput> start(std::function<StoryOutcome(const QString&)> filer)
    {
        auto input = SerialInput::create(source);
        input->StepPauseSeconds = -1;
        input->setStoryFiler(std::move(filer));
        return input;
    }
    QString journal() const { return WireJournal::PathIn(QFileInfo(source->INIFile).absolutePath()); }
    // Appends bytes to the journal as the line's reading thread does.
    void arrive(const QByteArray& bytes)
    {
        WireJournal writer;
        QString error;
        ASSERT_TRUE(writer.Open(journal(), error)) << error.toStdString();
        qint64 written = 0;
        ASSERT_TRUE(writer.Append(bytes.constData(), bytes.size(), written, error)) << error.toStdString();
    }
    qint64 markPosition() const
    {
        WireJournal::Mark mark;
        return WireJournal::ReadMark(journal(), mark) ? mark.position : -1;
    }

    Station station;
    std::shared_ptr<CaptureSource> source;
};

} // namespace

// Killed after the stories went to the waiting file but before the split's mark was written: the next
// start splits them again, and each waits and is filed once. The story the kill cut is not filed.
TEST(SerialJournal, AKillBeforeTheMarkFilesNoStoryTwice)
{
    JournalWire wire;
    const QByteArray bytes = "ZCZC one NNNNZCZC two NNNNZCZC cut by the kill";
    ASSERT_NO_FATAL_FAILURE(wire.arrive(bytes));
    {
        // The News Database takes nothing: both stories wait.
        auto input = wire.start([](const QString&) { return StoryOutcome::Failed; });
        ASSERT_EQ(input->OpenJournal(), wire.journal());
        EXPECT_EQ(input->HeldStories(), 2);
        EXPECT_EQ(wire.markPosition(), bytes.indexOf("ZCZC cut"));
        // The kill: no close, and the mark as it was before this split.
        ASSERT_TRUE(QFile::remove(WireJournal::MarkPath(wire.journal())));
    }
    QStringList filed;
    auto input = wire.start([&](const QString& text) {
        filed << text;
        return StoryOutcome::Saved;
    });
    ASSERT_EQ(input->OpenJournal(), wire.journal());
    EXPECT_EQ(filed, (QStringList{QStringLiteral(" one "), QStringLiteral(" two ")}));
    EXPECT_EQ(input->HeldStories(), 0);
}

// The mark is past a story before the story is filed, so a story filed and gone from the waiting file
// is never split again; the story in hand at a kill is split again from its start and, cut, not filed.
TEST(SerialJournal, AStoryIsFiledOnlyOnceTheMarkIsPastIt)
{
    JournalWire wire;
    QStringList filed;
    QList<qint64> markWhenFiled;
    const auto filer = [&](const QString& text) {
        filed << text;
        markWhenFiled << wire.markPosition();
        return StoryOutcome::Saved;
    };
    auto input = wire.start(filer);
    ASSERT_EQ(input->OpenJournal(), wire.journal());
    const QByteArray first = "ZCZC one NNNNZCZC two NN";
    const QByteArray second = "NNZCZC in hand";
    for (const QByteArray& bytes : {first, second}) {
        ASSERT_NO_FATAL_FAILURE(wire.arrive(bytes));
        input->DataRecieved(bytes);
    }
    const QByteArray all = first + second;
    ASSERT_EQ(filed, (QStringList{QStringLiteral(" one "), QStringLiteral(" two ")}));
    EXPECT_GE(markWhenFiled.value(0), all.indexOf("NNNN") + 4);
    EXPECT_GE(markWhenFiled.value(1), all.lastIndexOf("NNNN") + 4);
    EXPECT_EQ(wire.markPosition(), all.indexOf("ZCZC in hand"));

    // A kill, then a start: nothing filed before is filed again.
    input.reset();
    filed.clear();
    input = wire.start(filer);
    ASSERT_EQ(input->OpenJournal(), wire.journal());
    EXPECT_TRUE(filed.isEmpty()) << filed.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(input->HeldStories(), 0);
    // The line goes on after the start: the rest of the cut story is dropped with it, the next is whole.
    const QByteArray after = " rest NNNNZCZC three NNNN";
    ASSERT_NO_FATAL_FAILURE(wire.arrive(after));
    input->DataRecieved(after);
    EXPECT_EQ(filed, QStringList{QStringLiteral(" three ")});
}

// What the line delivers once the program stops stays in the journal: the split takes none of it (the
// last deliveries a stop reads at once would only pass the split's bound), and the next start files each
// of its stories once.
TEST(SerialJournal, DeliveriesAfterAStopAreSplitAtTheNextStart)
{
    JournalWire wire;
    QStringList filed;
    const auto filer = [&](const QString& text) {
        filed << text;
        return StoryOutcome::Saved;
    };
    auto input = wire.start(filer);
    ASSERT_EQ(input->OpenJournal(), wire.journal());
    const QByteArray before = "ZCZC one NNNN";
    ASSERT_NO_FATAL_FAILURE(wire.arrive(before));
    input->DataRecieved(before);
    ASSERT_EQ(filed, QStringList{QStringLiteral(" one ")});

    TerminationSignal::requestStop();
    const auto cleared = qScopeGuard([] { TerminationSignal::clearStop(); });
    const QByteArray after = "ZCZC two NNNNZCZC three NNNN";
    ASSERT_NO_FATAL_FAILURE(wire.arrive(after));
    input->DataRecieved(after);
    EXPECT_EQ(filed, QStringList{QStringLiteral(" one ")});
    EXPECT_EQ(wire.markPosition(), before.size());
    input.reset();
    TerminationSignal::clearStop();

    filed.clear();
    input = wire.start(filer);
    ASSERT_EQ(input->OpenJournal(), wire.journal());
    EXPECT_EQ(filed, (QStringList{QStringLiteral(" two "), QStringLiteral(" three ")}));
}

// The line broke in a story and came back; what it sent then was in the journal but not split when the
// program was killed. The next start never joins it to the story the break cut.
TEST(SerialJournal, TextAfterABreakIsNeverJoinedToTheStoryItCut)
{
    JournalWire wire;
    QStringList filed;
    const auto filer = [&](const QString& text) {
        filed << text;
        return StoryOutcome::Saved;
    };
    auto input = wire.start(filer);
    ASSERT_EQ(input->OpenJournal(), wire.journal());
    const QByteArray before = "ZCZC whole NNNNZCZC cut in ";
    ASSERT_NO_FATAL_FAILURE(wire.arrive(before));
    input->DataRecieved(before);
    input->LineBroken();
    ASSERT_NO_FATAL_FAILURE(wire.arrive("half NNNNZCZC next NNNN")); // read, then the kill
    input.reset();

    input = wire.start(filer);
    ASSERT_EQ(input->OpenJournal(), wire.journal());
    EXPECT_EQ(filed, (QStringList{QStringLiteral(" whole "), QStringLiteral(" next ")}));
}

namespace {

// A wire story larger than a page of the file system: its line in the waiting file needs room of its own.
QByteArray bigStory(const char* name)
{
    return "ZCZC " + QByteArray(name) + ' ' + QByteArray(5000, 'x') + " NNNN";
}
QString bigStoryText(const char* name)
{
    return QLatin1Char(' ') + QLatin1String(name) + QLatin1Char(' ') + QString(5000, QLatin1Char('x')) +
           QLatin1Char(' ');
}

// The disk of the source's folder fills after the line's journal took a delivery of four whole stories
// and the beginning of a fifth, so the waiting file cannot take them; the News Database takes nothing.
// The program stops (`close`: a SIGTERM, the input closes; else a kill), and starts again: with room,
// or first (`fullAgain`) still full and killed again. Once there is room and the database takes
// stories, each whole story is filed once, in order.
void stopWhileTheDiskIsFull(bool close, bool fullAgain)
{
    JournalWire wire;
    test::FullDisk disk(QFileInfo(wire.journal()).absolutePath());
    if (!disk.mounted())
        GTEST_SKIP() << "a full disk needs a file system of the test's own";
    QStringList filed;
    bool saving = false;
    const auto filer = [&](const QString& text) {
        if (!saving)
            return StoryOutcome::Failed; // the News Database cannot take it now
        filed << text;
        return StoryOutcome::Saved;
    };
    auto input = wire.start(filer);
    ASSERT_EQ(input->OpenJournal(), wire.journal());
    const QByteArray first = bigStory("one");
    ASSERT_NO_FATAL_FAILURE(wire.arrive(first));
    input->DataRecieved(first);
    ASSERT_EQ(input->HeldStories(), 1);
    const QByteArray rest = bigStory("two") + bigStory("three") + bigStory("four") + "ZCZC in hand";
    ASSERT_NO_FATAL_FAILURE(wire.arrive(rest));
    disk.fill();
    input->DataRecieved(rest);
    // "two" waits in memory only, and the split behind it: the journal keeps everything from its start.
    EXPECT_EQ(input->HeldStories(), 2);
    EXPECT_TRUE(input->SplitWaits());
    EXPECT_EQ(wire.markPosition(), first.size());
    if (close)
        input->Close();
    input.reset();

    if (fullAgain) {
        input = wire.start(filer);
        ASSERT_EQ(input->OpenJournal(), wire.journal());
        EXPECT_TRUE(input->SplitWaits());
        EXPECT_EQ(wire.markPosition(), first.size());
        input.reset();
    }
    disk.release();
    saving = true;
    input = wire.start(filer);
    ASSERT_EQ(input->OpenJournal(), wire.journal());
    EXPECT_EQ(filed, (QStringList{bigStoryText("one"), bigStoryText("two"), bigStoryText("three"),
                                  bigStoryText("four")}));
    EXPECT_EQ(input->HeldStories(), 0);
    EXPECT_FALSE(input->SplitWaits());
}

} // namespace

TEST(SerialJournal, StoriesTheWaitingFileCannotTakeOutliveASigtermInTheJournal)
{
    stopWhileTheDiskIsFull(true, false);
}

TEST(SerialJournal, StoriesTheWaitingFileCannotTakeOutliveKillsInTheJournal)
{
    stopWhileTheDiskIsFull(false, true);
}

// With the disk of the source's folder full and the News Database well, each story is filed from
// memory as it is split, and the journal's mark does not pass a story before it is filed: killed just
// after one was filed, the next start splits it again, finds it filed and files none twice.
TEST(SerialJournal, StoriesAFullDiskKeepsInMemoryAreFiledOnceAlsoAfterAKill)
{
    JournalWire wire;
    test::FullDisk disk(QFileInfo(wire.journal()).absolutePath());
    if (!disk.mounted())
        GTEST_SKIP() << "a full disk needs a file system of the test's own";
    // Filed through the source's own pipeline, so that a story filed before is found by its key.
    auto input = SerialInput::create(wire.source);
    input->StepPauseSeconds = -1;
    ASSERT_EQ(input->OpenJournal(), wire.journal());
    QList<WireJournal::Mark> marksWhenFiled;
    wire.station.display.onShowStory = [&](const QString&) {
        WireJournal::Mark mark;
        EXPECT_TRUE(WireJournal::ReadMark(wire.journal(), mark));
        marksWhenFiled << mark;
    };
    const QByteArray bytes = bigStory("one") + bigStory("two") + bigStory("three") + "ZCZC in hand";
    ASSERT_NO_FATAL_FAILURE(wire.arrive(bytes));
    disk.fill();
    input->DataRecieved(bytes);
    EXPECT_EQ(wire.station.storyCount(), 3);
    EXPECT_EQ(input->HeldStories(), 0);
    ASSERT_EQ(marksWhenFiled.size(), 3);
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_LE(marksWhenFiled[i].position, i * bigStory("one").size()) << i;
    EXPECT_EQ(wire.markPosition(), bytes.indexOf("ZCZC in hand"));

    // Killed just after "two" was filed: the mark is as it was then.
    input.reset();
    ASSERT_TRUE(WireJournal::WriteMark(wire.journal(), marksWhenFiled[1]));
    disk.release();
    wire.station.display.onShowStory = nullptr;
    input = SerialInput::create(wire.source);
    input->StepPauseSeconds = -1;
    ASSERT_EQ(input->OpenJournal(), wire.journal());
    EXPECT_EQ(wire.station.storyCount(), 3);
    EXPECT_EQ(input->HeldStories(), 0);
    for (const char* name : {"one", "two", "three"})
        EXPECT_EQ(
            wire.station.storyCount(QLatin1String(name) + QLatin1Char(' ') + QString(5000, QLatin1Char('x'))),
            1)
            << name;
}
