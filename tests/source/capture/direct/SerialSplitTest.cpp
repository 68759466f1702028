// The split of a serial wire stream into stories, on raw bytes: markers across deliveries, letter case,
// NULs, code pages, runaway streams, re-entrant deliveries, the hold, the display, the bounce and the
// capture dump.
#include "DirectCapture.h"

#include "platform/core/GeneralServices.h"
#include "shared/DebugLog.h"
#include "source/capture/SerialInput.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace orvana;
using namespace directcapture;
using orvana::capture::SerialInput;
using orvana::capture::StoryOutcome;

namespace {

// Stands in for the serial peer. BounceOpen returns the flag the test sets, and Bounce appends
// everything it is given to bounced. The story display is a plain string that the input reads and
// writes.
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
        // Only the source type and the raw markers differ from the station's default story-folder
        // source.
        source = station.load([&](cSourceConfiguration& config) {
            config.TextConfiguration().SourceType = tstSerial;
            config.TextConfiguration().story.RawPrefix(start);
            config.TextConfiguration().story.RawSuffix(end);
        });
        input = SerialInput::create(source);
        input->setPeer(&peer);
        // A negative pause means no wait before each step; the re-entrancy test also runs with a
        // positive one.
        input->StepPauseSeconds = -1;
        // Every story is appended to filed and reported Saved, so nothing reaches the News
        // Database and the test sees the exact split texts.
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
    // A missing log file gives an empty list, so the counts checked against it read zero.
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
        // An empty string means no story is running. The start and end members fall back to ZCZC
        // and NNNN unless a case overrides them.
        const char* running; // text of the story still being collected ("" = none runs)
        const char* start = "ZCZC";
        const char* end = "NNNN";
    };
    // For example, "ZCZC one NNNN between ZCZC two NNNN" files " one ", " between " and " two ".
    // In "ZCZC ends with N" the trailing N could begin an end marker, so it is held back and the
    // running text is " ends with ".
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
        // A fresh Wire per case keeps markers, buffers and filed stories from leaking between
        // cases.
        Wire wire(QString::fromLatin1(c.start), QString::fromLatin1(c.end));
        for (const QByteArray& bytes : c.deliveries)
            wire.deliver(bytes);
        EXPECT_EQ(wire.filed, c.stories);
        const QString running = QString::fromLatin1(c.running);
        EXPECT_EQ(wire.input->InStory(), !running.isEmpty());
        if (!running.isEmpty()) {
            EXPECT_EQ(wire.input->RawStory(), running);
        }
        // After each case no split run may still be under way.
        EXPECT_FALSE(wire.input->Busy());
    }
}

TEST(SerialSplit, NulsAreEchoedWarnedAboutAndStrippedFromTheStoryOnly)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Wire wire;
    wire.peer.bounceOpen = true;
    // The length is given explicitly so the embedded NUL is kept. It is the 7th byte of the
    // delivery and the 3rd character of the story text after the start marker.
    const QByteArray bytes("ZCZC a\0b\x01 NNNN", 14);
    wire.deliver(bytes);
    EXPECT_EQ(wire.peer.bounced, bytes); // unchanged, NUL included
    EXPECT_EQ(wire.peer.display, QStringLiteral("ZCZC ab NNNN"));
    // Only the NUL is stripped from the filed story; the 0x01 byte stays, while the display drops
    // both.
    EXPECT_EQ(wire.filed, QStringList{QStringLiteral(" ab\x01 ")});
    EXPECT_EQ(logLines(QStringLiteral("WARNING - Buffer contains NullChar - 7")).size(), 1);
    EXPECT_EQ(logLines(QStringLiteral("Stripping NullChar From Buffer - pos 3")).size(), 1);

    // A closed bounce port gets nothing; the rest of the path is the same.
    wire.peer.bounceOpen = false;
    wire.deliver("ZCZC more NNNN");
    // The closed port gets nothing more, yet the story is still filed.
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
    wire.peer.display.clear();
    // Tab, 0x01, 0x7f and U+0081 are filtered out, while CR, LF and 0xa0 are kept.
    wire.input->Serial_DisplayText(QString::fromLatin1("a\x01\tb\r\n\x7f"
                                                       "c\xa0") +
                                   QChar(0x81));
    EXPECT_EQ(wire.peer.display, QString::fromLatin1("ab\r\nc\xa0"));
}

TEST(SerialSplit, ARunawayStreamIsBoundedAndCaptureGoesOn)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Wire wire;
    // 3 MiB with a start marker and no end: the story is dropped each time it would pass the bound.
    wire.deliver("ZCZC");
    const QByteArray block(64 * 1024, 'w');
    // 48 blocks of 64 KiB make 3 MiB after one start marker. After each delivery the running story
    // must stay within kMaxBufferChars, and two drops are logged in all.
    for (int i = 0; i < 48; ++i) {
        wire.deliver(block);
        ASSERT_LE(wire.input->RawStory().size(), SerialInput::kMaxBufferChars);
    }
    EXPECT_TRUE(wire.filed.isEmpty());
    EXPECT_EQ(logLines(QStringLiteral("Serial story dropped")).size(), 2);

    // One delivery above the bound keeps what fits, and the story holds no more than that.
    wire.deliver(QByteArray(SerialInput::kMaxBufferChars + 4096, 'v'));
    EXPECT_EQ(logLines(QStringLiteral("Serial buffer full")).size(), 1);
    wire.deliver("NNNN");
    ASSERT_EQ(wire.filed.size(), 1);
    EXPECT_EQ(wire.filed.at(0), QString(SerialInput::kMaxBufferChars, QLatin1Char('v')));
    // After the drops and the full buffer, a normal story is still split and filed.
    wire.deliver("ZCZC next NNNN");
    EXPECT_EQ(wire.filed.size(), 2);
    EXPECT_EQ(wire.filed.last(), QStringLiteral(" next "));
}

TEST(SerialSplit, AReEntrantDeliveryAppendsAndTheRunUnderWayTakesIt)
{
    // Without the wait, deliveries come back while a story is filed (the pipeline lets events run);
    // with it, also during the wait before each step.
    for (const double pause : {-1.0, 0.1}) {
        SCOPED_TRACE(pause);
        Wire wire;
        wire.input->StepPauseSeconds = pause;
        int depth = 0;
        int deepest = 0;
        // On the first story the filer delivers again while it is still running. depth counts
        // nested filer calls, and Busy must hold throughout.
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
        if (pause >= 0)
            QTimer::singleShot(0, [&] { wire.deliver(" one"); });
        wire.deliver("ZCZC");
        if (pause < 0)
            wire.deliver(" one");
        wire.deliver(" NNNN");
        EXPECT_EQ(wire.filed,
                  (QStringList{QStringLiteral(" one "), QStringLiteral(" two "), QStringLiteral(" three ")}));
        // A deepest depth of 1 shows that re-entrant deliveries only append to the buffer. The run
        // already under way files " two " and " three " itself, with no nested filing.
        EXPECT_EQ(deepest, 1);
        EXPECT_FALSE(wire.input->Busy());
        EXPECT_EQ(wire.input->BufferedChars(), 0);
    }
}

TEST(SerialSplit, HeldInputIsKeptAndSplitOnceTheHoldEnds)
{
    Wire wire;
    // While polling is held, deliveries are buffered but not split.
    wire.source->SetPollingHeld(true);
    wire.deliver("ZCZC held story NNNN");
    EXPECT_TRUE(wire.filed.isEmpty());
    EXPECT_GT(wire.input->BufferedChars(), 0);
    wire.source->SetPollingHeld(false);
    // Releasing the hold alone files nothing; ResumeHeld must follow to split what was buffered.
    wire.input->ResumeHeld();
    EXPECT_EQ(wire.filed, QStringList{QStringLiteral(" held story ")});

    // A story whose filing fails because the hold began meanwhile is filed again after it.
    wire.filed.clear();
    int calls = 0;
    // The first filing reports Failed after raising the hold, so " caught " is kept as a held
    // story. The text after the next start marker remains the running story.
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

TEST(SerialSplit, EmptyMarkersCaptureNothingAndMakeNoLoop)
{
    // The end marker is empty, so the delivery must be discarded rather than split forever.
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
    // Without a log level nothing is dumped, though the dump path is already known.
    EXPECT_FALSE(QFile::exists(dump)); // no log level: no dump

    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    EXPECT_EQ(SerialInput::DumpFilePath(), dump);
    // 15 bytes with a 0xe9 byte and a NUL check that the dump is byte-for-byte, not decoded text.
    const QByteArray raw("ZCZC caf\xe9\0 NNNN", 15);
    wire.deliver(raw);
    wire.deliver(raw);
    EXPECT_EQ(test::readFile(dump), raw + raw); // the bytes as received

    // A dump just over kMaxDumpBytes makes the next delivery restart the file, leaving only that
    // delivery's bytes.
    ASSERT_TRUE(writeAt(dump, QByteArray(SerialInput::kMaxDumpBytes + 1, 'x')));
    wire.deliver(raw);
    EXPECT_EQ(test::readFile(dump), raw);
}
