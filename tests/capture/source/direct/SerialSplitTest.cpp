// The split of a serial wire stream into stories, on raw bytes: markers across deliveries, letter case,
// NULs, code pages, runaway streams, re-entrant deliveries, the hold, the display, the bounce and the
// capture dump.
#include "capturetest/DirectCapture.h"

#include "FullDisk.h"
#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"
#include "capture/source/SerialInput.h"
#include "model/WaitingStories.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>

using namespace orvana;
using namespace directcapture;
using orvana::capture::SerialInput;
using orvana::capture::StoryOutcome;

namespace {

class FakePeer : public orvana::capture::ISerialPeer
{
public:
    bool BounceOpen() override { return bounceOpen; }
    void Bounce(const QByteArray& bytes) override { bounced += bytes; }
    QString StoryDisplayText() override { return display; }
    void SetStoryDisplayText(const QString& text) override { display = text; }

    bool bounceOpen = false;
    QByteArray bounced;
    QString display;
};

// A serial source with the given raw markers (hexadecimal escapes allowed) and an input whose stories
// are recorded instead of filed.
struct Wire
{
    explicit Wire(const QString& start = QStringLiteral("ZCZC"), const QString& end = QStringLiteral("NNNN"))
    {
        source = station.load([&](cSourceConfiguration& config) {
            config.TextConfiguration().SourceType = tstSerial;
            config.TextConfiguration().story.RawPrefix(start);
            config.TextConfiguration().story.RawSuffix(end);
            config.TextConfiguration().MinimumStorySize = 0; // texts of any length are stories here
        });
        input = SerialInput::create(source);
        input->setPeer(&peer);
        input->StepPauseSeconds = -1;
        input->setStoryFiler([this](const QString& text) {
            filed << text;
            return StoryOutcome::Saved;
        });
    }
    void deliver(const QByteArray& bytes) { input->DataRecieved(bytes); }

    Station station;
    std::shared_ptr<CaptureSource> source;
    std::shared_ptr<SerialInput> input;
    FakePeer peer;
    QStringList filed;
};

// The lines of today's diagnostic log that contain `part`.
QStringList logLines(const QString& part)
{
    QFile file(cvGeneral::CurrentLogFile());
    QStringList out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
        if (line.contains(part))
            out << line;
    return out;
}

} // namespace

TEST(SerialSplit, StoriesAreCutAtTheMarkersOfTheByteStream)
{
    struct Case
    {
        const char* name;
        QList<QByteArray> deliveries;
        QStringList stories; // filed, in order
        const char* running; // text of the story still being collected ("" = none runs)
        const char* start = "ZCZC";
        const char* end = "NNNN";
    };
    const Case cases[] = {
        {"story over two deliveries", {"ZCZC first story", " text NNNN"}, {" first story text "}, ""},
        {"story in one delivery", {"ZCZC first story text NNNN"}, {" first story text "}, ""},
        {"two stories in one delivery", {"ZCZC one NNNNZCZC two NNNN"}, {" one ", " two "}, ""},
        {"an end marker outside a story does nothing", {"NNNN", "abc"}, {}, "abc"},
        {"markers in any letter case", {"zczc lower nNnN"}, {" lower "}, ""},
        {"a start marker files the running story", {"ZCZC one ZCZC two NNNN"}, {" one ", " two "}, ""},
        {"text between stories is a story of its own",
         {"ZCZC one NNNN between ZCZC two NNNN"},
         {" one ", " between ", " two "},
         ""},
        {"an end marker cut between deliveries", {"ZCZC story NN", "NN after"}, {" story "}, " after"},
        {"a start marker cut three ways", {"ZCZC one Z", "c", "Zc two NNNN"}, {" one ", " two "}, ""},
        {"a marker's beginning that stays text", {"ZCZC NN and more", " NNNN"}, {" NN and more "}, ""},
        {"text ending like a marker waits for the next delivery", {"ZCZC ends with N"}, {}, " ends with "},
        {"NULs are removed from the story", {QByteArray("ZCZC a\0b NNNN", 13)}, {" ab "}, ""},
        {"control characters as markers",
         {"\x01"
          "first\x04\x01",
          "second\x04"},
         {"first", "second"},
         "",
         "{01}",
         "{04}"},
        {"the same marker both ways", {"##one##two##"}, {"one", "two"}, "", "##", "##"},
        {"Windows-1252 text",
         {"ZCZC caf\xe9 \x93quoted\x94 NNNN"},
         {QString::fromUtf8(" café “quoted” ")},
         ""},
        {"UTF-8 cut between deliveries", {"ZCZC caf\xc3", "\xa9 NNNN"}, {QString::fromUtf8(" café ")}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire(QString::fromLatin1(c.start), QString::fromLatin1(c.end));
        for (const QByteArray& bytes : c.deliveries)
            wire.deliver(bytes);
        EXPECT_EQ(wire.filed, c.stories);
        const QString running = QString::fromLatin1(c.running);
        EXPECT_EQ(wire.input->InStory(), !running.isEmpty());
        if (!running.isEmpty()) {
            EXPECT_EQ(wire.input->RawStory(), running);
        }
        EXPECT_FALSE(wire.input->Busy());
    }
}

TEST(SerialSplit, NulsAreEchoedWarnedAboutAndStrippedFromTheStoryOnly)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Wire wire;
    wire.peer.bounceOpen = true;
    const QByteArray bytes("ZCZC a\0b\x01 NNNN", 14);
    wire.deliver(bytes);
    EXPECT_EQ(wire.peer.bounced, bytes); // unchanged, NUL included
    EXPECT_EQ(wire.peer.display, QStringLiteral("ZCZC ab NNNN"));
    EXPECT_EQ(wire.filed, QStringList{QStringLiteral(" ab\x01 ")});
    EXPECT_EQ(logLines(QStringLiteral("WARNING - Buffer contains NullChar - 7")).size(), 1);
    EXPECT_EQ(logLines(QStringLiteral("Stripping NullChar From Buffer - pos 3")).size(), 1);

    // A closed bounce port gets nothing; the rest of the path is the same.
    wire.peer.bounceOpen = false;
    wire.deliver("ZCZC more NNNN");
    EXPECT_EQ(wire.peer.bounced, bytes);
    EXPECT_EQ(wire.filed.size(), 2);
}

TEST(SerialSplit, TheDisplayIsTrimmedAndFiltered)
{
    Wire wire;
    struct Case
    {
        qsizetype before;
        qsizetype kept;
    };
    // Above 15000 characters the first 14999 go; at 15000 nothing goes.
    for (const Case c : {Case{15001, 2}, Case{15000, 15000}, Case{40000, 25001}}) {
        wire.peer.display = QString(c.before, QLatin1Char('x'));
        wire.input->Serial_DisplayText(QStringLiteral("ab"));
        EXPECT_EQ(wire.peer.display, QString(c.kept, QLatin1Char('x')) + QStringLiteral("ab")) << c.before;
    }
    // A delivery of any size leaves only a bounded tail in view, the newest text last.
    wire.peer.display = QString(20000, QLatin1Char('x'));
    wire.input->Serial_DisplayText(QString(1024 * 1024, QLatin1Char('y')) + QStringLiteral("end"));
    EXPECT_EQ(wire.peer.display.size(), SerialInput::kDisplayMaxChars);
    EXPECT_TRUE(wire.peer.display.endsWith(QStringLiteral("yend")));
    wire.peer.display.clear();
    wire.input->Serial_DisplayText(QString::fromLatin1("a\x01\tb\r\n\x7f"
                                                       "c\xa0") +
                                   QChar(0x81));
    EXPECT_EQ(wire.peer.display, QString::fromLatin1("ab\r\nc\xa0"));
}

TEST(SerialSplit, ARunawayStreamIsDroppedWholeAndTheStoriesAfterItAreWhole)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Wire wire;
    // 3 MiB after a start marker and no end: the story passes its bound and is dropped whole, up to the
    // next marker; the text between is never filed in parts.
    wire.deliver("ZCZC");
    const QByteArray block(64 * 1024, 'w');
    for (int i = 0; i < 48; ++i) {
        wire.deliver(block);
        ASSERT_LE(wire.input->RawStory().size(), SerialInput::kMaxBufferChars);
    }
    EXPECT_TRUE(wire.input->DroppingStory());
    wire.deliver("NNNN");
    EXPECT_TRUE(wire.filed.isEmpty());
    EXPECT_FALSE(wire.input->DroppingStory());
    EXPECT_EQ(logLines(QStringLiteral("Serial story dropped - more than 1048576 characters")).size(), 1);
    EXPECT_EQ(logLines(QStringLiteral("Serial story dropped - ") + QString::number(48 * 64 * 1024) +
                       QStringLiteral(" characters without an end marker within the bound of a story"))
                  .size(),
              1);

    // Text between an end marker and the next start marker is a story of its own while it is within
    // the bound; a 2 MB run there (in one delivery, and cut into many) is dropped whole, and every
    // story after it is filed whole.
    for (const int piece : {2 * 1024 * 1024, 4096}) {
        SCOPED_TRACE(piece);
        wire.filed.clear();
        wire.deliver("ZCZC before NNNN between ");
        const QByteArray run(2 * 1024 * 1024, 'x');
        for (qsizetype at = 0; at < run.size(); at += piece)
            wire.deliver(run.mid(at, piece));
        QByteArray after;
        for (int i = 0; i < 40; ++i)
            after += "ZCZC story " + QByteArray::number(i) + " NNNN";
        wire.deliver(after);
        ASSERT_EQ(wire.filed.size(), 41);
        EXPECT_EQ(wire.filed.first(), QStringLiteral(" before "));
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(wire.filed.at(i + 1), QStringLiteral(" story %1 ").arg(i));
    }
    wire.filed.clear();
    wire.deliver("ZCZC before NNNN between ZCZC after NNNN");
    EXPECT_EQ(wire.filed, (QStringList{QStringLiteral(" before "), QStringLiteral(" between "),
                                       QStringLiteral(" after ")}));
}

TEST(SerialSplit, ABufferPastItsBoundDropsTheOldestTextNeverTheNewest)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Wire wire;
    // Held, nothing is split: the buffer fills. The oldest text goes (the story it belonged to with it),
    // what arrives last is kept and split whole once the hold ends.
    wire.source->SetPollingHeld(true);
    wire.deliver("ZCZC lost story NNNN ZCZC cut story ");
    wire.deliver(QByteArray(SerialInput::kMaxBufferChars, 'x'));
    EXPECT_EQ(wire.input->BufferedChars(), SerialInput::kMaxBufferChars);
    wire.deliver(" NNNN ZCZC kept story NNNN");
    EXPECT_EQ(wire.input->BufferedChars(), SerialInput::kMaxBufferChars);
    wire.source->SetPollingHeld(false);
    wire.input->ResumeHeld();
    // (The blank between the dropped story's end and the next start is a text of its own.)
    EXPECT_EQ(wire.filed, (QStringList{QStringLiteral(" "), QStringLiteral(" kept story ")}));
    EXPECT_EQ(wire.input->BufferedChars(), 0);
    const QStringList full = logLines(QStringLiteral("Serial buffer full - "));
    ASSERT_EQ(full.size(), 2) << full.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(full.at(0).contains(QStringLiteral("the oldest 36 characters were dropped")));
    EXPECT_TRUE(full.at(1).contains(QStringLiteral("Serial buffer full - 62 characters of received text were "
                                                   "dropped in all")));
}

TEST(SerialSplit, ABreakOfTheLineDropsTheStoryItCutWhole)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Wire wire;
    // The story before the break is whole and filed; the one cut by it is filed neither whole nor in
    // halves: what comes after the break up to the next marker is its rest.
    wire.deliver("ZCZC whole NNNN ZCZC cut in ");
    wire.input->LineBroken();
    EXPECT_TRUE(wire.input->DroppingStory());
    wire.deliver("half NNNN ZCZC next NNNN");
    EXPECT_EQ(wire.filed, (QStringList{QStringLiteral(" whole "), QStringLiteral(" "), QStringLiteral(" "),
                                       QStringLiteral(" next ")}));
    EXPECT_EQ(logLines(QStringLiteral("Serial story dropped - the capture line went away")).size(), 1);
    EXPECT_EQ(logLines(QStringLiteral("Serial story dropped - 13 characters of a story cut by the capture "
                                      "line going away"))
                  .size(),
              1);

    // A break between stories drops nothing.
    wire.filed.clear();
    wire.input->LineBroken();
    EXPECT_FALSE(wire.input->InStory());
    wire.deliver("ZCZC after NNNN");
    EXPECT_EQ(wire.filed, QStringList{QStringLiteral(" after ")});

    // A break while held: what came before it is split up to the break once the hold ends, and no
    // marker reaches across it.
    wire.filed.clear();
    wire.source->SetPollingHeld(true);
    wire.deliver("ZCZC one NNNN ZCZC two NN");
    wire.input->LineBroken();
    wire.deliver("NN three NNNN ZCZC four NNNN");
    wire.source->SetPollingHeld(false);
    wire.input->ResumeHeld();
    EXPECT_EQ(wire.filed, (QStringList{QStringLiteral(" one "), QStringLiteral(" "), QStringLiteral(" "),
                                       QStringLiteral(" four ")}));
}

TEST(SerialSplit, AReEntrantDeliveryAppendsAndTheRunUnderWayTakesIt)
{
    // Without the wait, deliveries come back while a story is filed (the pipeline lets events run);
    // with it, also while the run waits.
    for (const double pause : {-1.0, 0.1}) {
        SCOPED_TRACE(pause);
        Wire wire;
        wire.input->StepPauseSeconds = pause;
        int depth = 0;
        int deepest = 0;
        wire.input->setStoryFiler([&](const QString& text) {
            ++depth;
            deepest = std::max(deepest, depth);
            wire.filed << text;
            if (wire.filed.size() == 1) {
                wire.deliver("ZCZC two NN");
                wire.deliver("NNZCZC three NNNN");
            }
            EXPECT_TRUE(wire.input->Busy());
            --depth;
            return StoryOutcome::Saved;
        });
        wire.deliver("ZCZC");
        if (pause >= 0) {
            QTimer::singleShot(0, [&] { wire.deliver(" one"); });
            QTimer::singleShot(0, [&] { wire.deliver(" NNNN"); });
        } else {
            wire.deliver(" one");
            wire.deliver(" NNNN");
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !wire.input->Busy(); }, 10000));
        EXPECT_EQ(wire.filed,
                  (QStringList{QStringLiteral(" one "), QStringLiteral(" two "), QStringLiteral(" three ")}));
        EXPECT_EQ(deepest, 1);
        EXPECT_EQ(wire.input->BufferedChars(), 0);
    }
}

TEST(SerialSplit, ALongRunLetsOtherEventsRunBetweenItsSlices)
{
    // A delivery of many stories whose filing takes time: other events (another source's tick) run
    // while the run is still under way, and each story is filed once, in order.
    Wire wire;
    wire.input->StepPauseSeconds = 0;
    wire.input->setStoryFiler([&](const QString& text) {
        QElapsedTimer spent;
        spent.start();
        while (spent.elapsed() < 5) {
        }
        wire.filed << text;
        return StoryOutcome::Saved;
    });
    QByteArray stories;
    for (int i = 0; i < 100; ++i)
        stories += "ZCZC story " + QByteArray::number(i) + " NNNN";
    int ticksWhileBusy = 0;
    QTimer otherSource;
    otherSource.setInterval(0);
    QObject::connect(&otherSource, &QTimer::timeout, [&] {
        if (wire.input->Busy() && !wire.filed.isEmpty())
            ++ticksWhileBusy;
    });
    otherSource.start();
    wire.deliver(stories);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !wire.input->Busy(); }, 30000));
    otherSource.stop();
    EXPECT_GE(ticksWhileBusy, 3);
    ASSERT_EQ(wire.filed.size(), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(wire.filed.at(i), QStringLiteral(" story %1 ").arg(i));
}

TEST(SerialSplit, HeldInputIsKeptAndSplitOnceTheHoldEnds)
{
    Wire wire;
    wire.source->SetPollingHeld(true);
    wire.deliver("ZCZC held story NNNN");
    EXPECT_TRUE(wire.filed.isEmpty());
    EXPECT_GT(wire.input->BufferedChars(), 0);
    wire.source->SetPollingHeld(false);
    wire.input->ResumeHeld();
    EXPECT_EQ(wire.filed, QStringList{QStringLiteral(" held story ")});

    // A story whose filing fails because the hold began meanwhile is filed again after it (texts of any
    // length count as stories here).
    wire.source->clsSourceConfig->TextConfiguration().MinimumStorySize = 0;
    wire.filed.clear();
    int calls = 0;
    wire.input->setStoryFiler([&](const QString& text) {
        wire.filed << text;
        if (++calls == 1) {
            wire.source->SetPollingHeld(true);
            return StoryOutcome::Failed;
        }
        return StoryOutcome::Saved;
    });
    wire.deliver("ZCZC caught NNNNZCZC after");
    EXPECT_EQ(wire.input->HeldStories(), 1);
    EXPECT_EQ(wire.filed.size(), 1);
    wire.source->SetPollingHeld(false);
    wire.input->ResumeHeld();
    EXPECT_EQ(wire.filed, (QStringList{QStringLiteral(" caught "), QStringLiteral(" caught ")}));
    EXPECT_EQ(wire.input->HeldStories(), 0);
    EXPECT_EQ(wire.input->RawStory(), QStringLiteral(" after"));
}

// A stop (or a reload of the settings) that comes within the pause before a split keeps every whole
// story received in the waiting file; only the story still arriving goes.
TEST(SerialSplit, WholeStoriesReceivedBeforeACloseAreKept)
{
    Wire wire;
    wire.source->clsSourceConfig->TextConfiguration().MinimumStorySize = 0;
    wire.input->StepPauseSeconds = 0.1;
    const auto keptLines = [&] { return test::readFile(wire.input->WaitingStoriesFile()).count("A\t"); };
    wire.deliver("ZCZC first story NNNNZCZC second story NNNNZCZC still arriv");
    EXPECT_TRUE(wire.filed.isEmpty());
    // On disk the moment the delivery is taken, before any pause or event.
    EXPECT_EQ(keptLines(), 2);
    wire.input->Close();
    wire.input.reset();
    const auto again = SerialInput::create(wire.source);
    ASSERT_EQ(again->HeldStories(), 2);
    EXPECT_TRUE(wire.filed.isEmpty());
}

TEST(SerialSplit, EmptyMarkersCaptureNothingAndMakeNoLoop)
{
    Wire wire(QStringLiteral("ZCZC"), QString());
    wire.deliver("ZCZC story NNNN");
    EXPECT_TRUE(wire.filed.isEmpty());
    EXPECT_EQ(wire.input->BufferedChars(), 0);
    EXPECT_FALSE(wire.input->Busy());
}

TEST(SerialSplit, TheCaptureDumpFollowsTheLogLevelAndRestartsWhenLarge)
{
    Wire wire;
    const QString dump = SerialInput::DumpFilePath();
    ASSERT_FALSE(dump.isEmpty());
    wire.deliver("ZCZC quiet NNNN");
    EXPECT_FALSE(QFile::exists(dump)); // no log level: no dump

    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    EXPECT_EQ(SerialInput::DumpFilePath(), dump);
    const QByteArray raw("ZCZC caf\xe9\0 NNNN", 15);
    wire.deliver(raw);
    wire.deliver(raw);
    EXPECT_EQ(test::readFile(dump), raw + raw); // the bytes as received

    ASSERT_TRUE(writeAt(dump, QByteArray(SerialInput::kMaxDumpBytes + 1, 'x')));
    wire.deliver(raw);
    EXPECT_EQ(test::readFile(dump), raw);
}

// Wire text that can never be filed (too short, past the bound of a story, cut by a break of the line)
// is given up: kept, key and text, in the day's given-up file beside the waiting file; of a story past
// its bound the first part, as long as that bound, and the log counts the rest.
TEST(SerialSplit, WhatCannotBeFiledIsKeptInTheGivenUpFile)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Wire wire;
    wire.source->clsSourceConfig->TextConfiguration().MinimumStorySize = 10;
    const QString path = wire.input->WaitingList().GivenUpPath();
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("GivenUpStories.") +
                                              QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
                                              QStringLiteral(".DWS"));
    const auto givenUp = [&path] {
        QStringList texts;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QList<QByteArray> fields = line.split('\t');
                if (fields.size() == 3 && fields[0] == "A")
                    texts << QString::fromUtf8(QByteArray::fromBase64(fields[2]));
            }
        return texts;
    };

    // Too short; the blank between two stories is no text at all.
    wire.deliver("ZCZC short NNNN \r\n ZCZC a story long enough NNNN");
    EXPECT_EQ(wire.filed, QStringList{QStringLiteral(" a story long enough ")});
    EXPECT_EQ(givenUp(), QStringList{QStringLiteral(" short ")});

    // Past the bound of a story: dropped from the split whole; its first part as long as that bound is
    // kept, the rest (here up to 3 MB of a stream without markers) only counted.
    for (const int blocks : {11, 30}) {
        SCOPED_TRACE(blocks);
        const qsizetype before = givenUp().size();
        wire.deliver("ZCZC");
        const QByteArray block(100000, 'w');
        for (int i = 0; i < blocks; ++i)
            wire.deliver(block);
        wire.deliver("NNNN");
        EXPECT_EQ(givenUp().mid(before),
                  QStringList{QString(SerialInput::kMaxBufferChars, QLatin1Char('w'))});
        EXPECT_EQ(logLines(QStringLiteral("Serial story dropped - %1 characters without an end marker within "
                                          "the bound of a story; the split goes on at the next marker; its "
                                          "first 1048576 characters are kept with the given-up stories, the "
                                          "other %2 are not")
                               .arg(blocks * block.size())
                               .arg(blocks * block.size() - SerialInput::kMaxBufferChars))
                      .size(),
                  1);
    }

    // Cut by a break of the line: both halves, as one text.
    wire.deliver("ZCZC cut in ");
    wire.input->LineBroken();
    wire.deliver("half NNNN");
    EXPECT_EQ(givenUp().last(), QStringLiteral(" cut in half "));
    EXPECT_EQ(wire.filed.size(), 1);
}

// A given-up file that cannot be written (a folder at its name, a file that may not be written) does not
// hold the wire: a text too short to be a story stays in the waiting file, logged once, while the stories
// behind it are filed; once the file can be written, a later try gives it up with no story arriving.
TEST(SerialSplit, AGivenUpFileThatCannotBeWrittenHoldsNothingUp)
{
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "a folder at its name" : "a file that may not be written");
        test::resetEnvironment();
        GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
        Wire wire;
        wire.input->RetryMs = 100;
        wire.source->clsSourceConfig->TextConfiguration().MinimumStorySize = 10;
        model::WaitingStories& list = wire.input->WaitingList();
        const QString givenUpPath = list.GivenUpPath();
        std::optional<test::ReadOnlyFolder> readOnly;
        if (folder) {
            ASSERT_TRUE(QDir().mkpath(givenUpPath));
        } else {
            QFile file(givenUpPath);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(givenUpPath).absolutePath()) &&
                        file.open(QIODevice::WriteOnly));
            file.close();
            readOnly.emplace(givenUpPath);
            if (!readOnly->available()) {
                std::cout << "no way to make a file read-only here: case skipped\n";
                continue;
            }
        }
        const QByteArray shortText = QByteArray(" short ").toBase64();

        wire.deliver("ZCZC short NNNN ZCZC a story long enough NNNN");
        wire.deliver("ZCZC another story long enough NNNN");
        EXPECT_EQ(wire.filed, (QStringList{QStringLiteral(" a story long enough "),
                                           QStringLiteral(" another story long enough ")}));
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.Items().first().data, QByteArray(" short "));
        EXPECT_TRUE(test::readFile(wire.input->WaitingStoriesFile()).contains(shortText));
        EXPECT_EQ(logLines(QStringLiteral("cannot be given up")).size(), 1);
        EXPECT_TRUE(logLines(QStringLiteral("Serial story kept to be filed")).isEmpty());

        // The file can be written again: the retry gives it up, and it leaves the waiting file.
        if (folder) {
            ASSERT_TRUE(QDir().rmdir(givenUpPath));
        }
        readOnly.reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list.IsEmpty(); }, 10000));
        EXPECT_TRUE(test::readFile(givenUpPath).contains(shortText));
        EXPECT_FALSE(test::readFile(wire.input->WaitingStoriesFile()).contains(shortText));
        EXPECT_EQ(logLines(QStringLiteral("cannot be given up")).size(), 1);
        EXPECT_TRUE(logLines(QStringLiteral("Started Serial Capture of held text")).isEmpty()); // a quiet try
        EXPECT_EQ(wire.filed.size(), 2);
    }
}

// A story that arrives while another is being filed (the filing lets events run) is on disk before
// that filing goes on.
TEST(SerialSplit, AStoryArrivingDuringAFilingIsKeptAtOnce)
{
    Wire wire;
    wire.input->StepPauseSeconds = 0.1;
    qsizetype keptDuring = -1;
    wire.input->setStoryFiler([&](const QString& text) {
        if (wire.filed.isEmpty()) {
            wire.deliver("ZCZC arrived meanwhile NNNN");
            keptDuring = test::readFile(wire.input->WaitingStoriesFile()).count("A\t");
        }
        wire.filed << text;
        return StoryOutcome::Saved;
    });
    wire.deliver("ZCZC first NNNN");
    ASSERT_TRUE(QTest::qWaitFor([&] { return wire.filed.size() == 2; }, 30000));
    EXPECT_EQ(keptDuring, 2);
    EXPECT_EQ(wire.filed, (QStringList{QStringLiteral(" first "), QStringLiteral(" arrived meanwhile ")}));
}

// A list of waiting stories near its bound says so on the light (and in the log), and the light says
// when it is no more.
TEST(SerialSplit, AWaitingListNearItsBoundShowsItOnTheLight)
{
    Wire wire;
    // Stories that waited from before the program stopped, as many as make the list near its bound.
    QByteArray bytes;
    for (qsizetype i = 0; i < model::WaitingStories::kNearBoundItems; ++i)
        bytes += "A\t" + QStringLiteral("wire:%1").arg(i).toUtf8().toBase64() + '\t' +
                 ("story " + QByteArray::number(i)).toBase64() + '\n';
    QFile file(wire.input->WaitingStoriesFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    bool saving = false;
    wire.input->setStoryFiler([&](const QString& text) {
        if (!saving)
            return StoryOutcome::Failed; // the database cannot take it now
        wire.filed << text;
        return StoryOutcome::Saved;
    });
    wire.input->ResumeHeld();
    EXPECT_EQ(wire.input->HeldStories(), model::WaitingStories::kNearBoundItems);
    ASSERT_FALSE(wire.station.display.lights.isEmpty());
    EXPECT_EQ(wire.station.display.lights.last(),
              QStringLiteral("1,9000 wire stories wait to be filed, near the bound of 10000: beyond it the "
                             "oldest are given up"));

    saving = true;
    wire.input->ResumeHeld();
    EXPECT_EQ(wire.input->HeldStories(), 0);
    EXPECT_EQ(wire.filed.size(), model::WaitingStories::kNearBoundItems);
    EXPECT_EQ(wire.station.display.lights.last(), QStringLiteral("2,Running OK"));
}

// A wire faster than its filing is held back, never given up: the split takes no more stories once
// the waiting ones are at their high-water mark (the rest of the text waits, the port is asked to
// wait), and once the News Database takes them every story is filed, in order, once.
TEST(SerialSplit, AWireFasterThanItsFilingIsHeldBackAndGivesNothingUp)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Wire wire;
    // A bound of 40 (high-water mark 20, low-water mark 16).
    wire.input->WaitingList().setBounds(40, model::WaitingStories::kMaxBytes);
    QList<bool> flow;
    wire.input->setFlowControl([&](bool holdBack) { flow << holdBack; });
    bool saving = false;
    wire.input->setStoryFiler([&](const QString& text) {
        if (!saving)
            return StoryOutcome::Failed; // the database cannot take it now
        wire.filed << text;
        return StoryOutcome::Saved;
    });
    const auto stories = [](int from, int to) {
        QByteArray bytes;
        for (int i = from; i < to; ++i)
            bytes += "ZCZC story " + QByteArray::number(i) + " NNNN";
        return bytes;
    };
    wire.deliver(stories(0, 200));
    EXPECT_EQ(wire.input->HeldStories(), 20);
    EXPECT_TRUE(wire.input->SplitWaits());
    EXPECT_GT(wire.input->BufferedChars(), 0);
    EXPECT_EQ(flow, QList<bool>{true});
    // What was on its way when the port was asked to wait is kept, not split.
    wire.deliver(stories(200, 300));
    EXPECT_EQ(wire.input->HeldStories(), 20);
    EXPECT_EQ(logLines(QStringLiteral("Serial capture holds the wire back: 20 wire stories wait to be filed; "
                                      "it reads on once fewer than 16 wait"))
                  .size(),
              1);

    saving = true;
    wire.input->ResumeHeld();
    ASSERT_EQ(wire.filed.size(), 300);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(wire.filed.at(i), QStringLiteral(" story %1 ").arg(i));
    EXPECT_EQ(wire.input->HeldStories(), 0);
    EXPECT_EQ(wire.input->BufferedChars(), 0);
    EXPECT_EQ(flow.last(), false);
    EXPECT_TRUE(wire.input->WaitingList().GivenUpFiles().isEmpty());
    EXPECT_TRUE(logLines(QStringLiteral("is given up")).isEmpty());
}

// A delivery larger than a slice can split does not keep the filing waiting until all of it is split:
// the first story is filed while text still waits to be split (the waiting list's bounds raised here, so
// that only the slices share the time).
TEST(SerialSplit, TheFilingHasItsTurnWhileTheSplitHasMoreToDo)
{
    Wire wire;
    wire.input->StepPauseSeconds = 0;
    wire.input->WaitingList().setBounds(100000, model::WaitingStories::kMaxBytes);
    qsizetype unsplitAtFirst = -1;
    wire.input->setStoryFiler([&](const QString& text) {
        if (wire.filed.isEmpty())
            unsplitAtFirst = wire.input->BufferedChars();
        wire.filed << text;
        return StoryOutcome::Saved;
    });
    constexpr int kStories = 40000;
    QByteArray stories;
    for (int i = 0; i < kStories; ++i)
        stories += "ZCZC s" + QByteArray::number(i) + " NNNN";
    ASSERT_LT(stories.size(), SerialInput::kMaxBufferChars);
    wire.deliver(stories);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !wire.input->Busy(); }, 120000));
    ASSERT_EQ(wire.filed.size(), kStories);
    EXPECT_GT(unsplitAtFirst, 0);
    for (int i = 0; i < kStories; i += 9999)
        EXPECT_EQ(wire.filed.at(i), QStringLiteral(" s%1 ").arg(i));
}
