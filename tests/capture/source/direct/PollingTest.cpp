// When a source's inputs are ready and what the window is told to show of them (the readiness rule, with
// stand-ins for the folder and helper checks), and the source's own polling timers: armed from that rule,
// started staggered, held and resumed, stopped on close.
#include "capturetest/DirectCapture.h"

#include "capture/source/InputReadiness.h"
#include "capture/source/SourcePolling.h"
#include "model/cSourceAudio.h"
#include "model/cSourceText.h"

#include <gtest/gtest.h>

using namespace orvana;
using namespace directcapture;
using orvana::capture::InputReadiness;
using orvana::capture::ReadinessProbes;
using orvana::capture::ReadinessStep;
using orvana::capture::SourcePolling;

namespace {

using Steps = QList<ReadinessStep>;

// Shorthands for the two kinds of step a decision lists; every expected step list in the tables
// below is built from these two.
ReadinessStep logLine(const QString& text)
{
    return {ReadinessStep::Log, text};
}
ReadinessStep redLight(const QString& text)
{
    return {ReadinessStep::RedLight, text};
}

// Probes with fixed answers that count their calls.
struct Probes
{
    // The answer every folder check gives; the path handed to the check is ignored.
    bool folderThere = true;
    bool helperReady = true;
    // Calls made through get(), so a case can show which checks the rule consulted and how often.
    int folderChecks = 0;
    int helperChecks = 0;
    // The returned checks capture this object by pointer, so a Probes must stay in place and
    // outlive the decision for its counts to land in it. Each test builds a fresh one per case, so
    // the counts start at zero.
    ReadinessProbes get()
    {
        return {[this](const QString&) {
                    ++folderChecks;
                    return folderThere;
                },
                [this] {
                    ++helperChecks;
                    return helperReady;
                }};
    }
};

struct Expected
{
    bool ready;
    bool configError;
    // std::nullopt expects no caption at all, which EXPECT_EQ tells apart from an empty caption.
    std::optional<QString> caption;
    Steps steps;
    int firstTickMs; // 0: not armed
    // Zero folder or helper checks means the rule decided without consulting that probe.
    int folderChecks;
    int helperChecks;
};

// The probe counts are read after the decision, so they cover this one call. StartPolling is not
// listed in Expected but follows from firstTickMs: 6000 expects polling, and 0 expects none and a
// zero first tick.
void expectDecision(const InputReadiness& r, const Probes& p, const Expected& e)
{
    EXPECT_EQ(r.Ready, e.ready);
    EXPECT_EQ(r.ConfigError, e.configError);
    EXPECT_EQ(r.Caption, e.caption);
    EXPECT_EQ(r.Steps, e.steps);
    EXPECT_EQ(r.StartPolling, e.firstTickMs > 0);
    EXPECT_EQ(r.FirstTickMs, e.firstTickMs);
    EXPECT_EQ(p.folderChecks, e.folderChecks);
    EXPECT_EQ(p.helperChecks, e.helperChecks);
}

} // namespace

// Each case starts from a cSourceText with a 30 check interval, applies its setup, and decides
// with 3 and the case's probe answers. Every ready case that polls expects a 6000 ms first tick.
TEST(InputReadiness, TextInputs)
{
    const QString folder = QStringLiteral("/data/wire");
    // A complete index setup: a page address plus the characters around each link, href=" before
    // and a quote after. The fault cases start from it and unset one part.
    const auto linkedIndex = [](cSourceText& t) {
        t.SourceType = tstIndexFile;
        t.StoryIndexFilename = QStringLiteral("http://wire.example/index.html");
        t.StoryIndexStoryFilename.RawPrefix(QStringLiteral("href=\""));
        t.StoryIndexStoryFilename.RawSuffix(QStringLiteral("\""));
    };
    // The decision on an index whose links cannot be found, as `which` of their characters are not set.
    const auto unlinked = [](const QString& which) {
        const QString index = QStringLiteral("wire.example/index.html");
        return Expected{
            false,
            true,
            index,
            {logLine(index + QStringLiteral(" - FAIL")),
             redLight(QStringLiteral("No story link can be found in the index: the characters that ") +
                      which + QStringLiteral(" are not set"))},
            0,
            0,
            0};
    };
    const struct
    {
        const char* name;
        std::function<void(cSourceText&)> setup;
        bool folderThere;
        bool helperReady;
        Expected expected;
    } cases[] = {
        {"index page",
         [&](cSourceText& t) {
             linkedIndex(t);
             t.StoryIndexFilename = QStringLiteral("HTTP://wire.example/http://index.html");
         },
         true,
         true,
         {true, false, QStringLiteral("wire.example/index.html"), {}, 6000, 0, 1}},
        {"index page, helper not running",
         linkedIndex,
         true,
         false,
         {false, true, QStringLiteral("wire.example/index.html"), {}, 0, 0, 1}},
        // An index whose links cannot be found files nothing: a fault, whatever the helper does.
        {"index page without the characters that begin its links",
         [&](cSourceText& t) {
             linkedIndex(t);
             // Clearing the prefix alone is enough for the fault; the suffix set by linkedIndex
             // stays.
             t.StoryIndexStoryFilename.RawPrefix(QString());
         },
         true, true,
         unlinked(QStringLiteral("begin its links (\"Characters that filenames must start with\")"))},
        {"index page without the characters that end its links",
         [&](cSourceText& t) {
             linkedIndex(t);
             t.StoryIndexStoryFilename.RawSuffix(QString());
         },
         true, true, unlinked(QStringLiteral("end its links (\"Characters that filenames must end with\")"))},
        {"index page not set",
         [](cSourceText& t) { t.SourceType = tstIndexFile; },
         true,
         true,
         {false,
          true,
          QStringLiteral("(The Index Web Page has not been set)"),
          {logLine(QStringLiteral("(The Index Web Page has not been setup) FAIL")),
           redLight(QStringLiteral("The Index Web Page has not been set"))},
          0,
          0,
          0}},
        {"story folder",
         [&](cSourceText& t) {
             // A local story folder asks only the folder check, so the helper not running in this
             // case does not stop it.
             t.SourceType = tstStoryFolder;
             t.StoryPath = folder;
         },
         true,
         false,
         {true, false, folder, {}, 6000, 1, 0}},
        {"story folder, no check interval",
         [&](cSourceText& t) {
             t.SourceType = tstStoryFolder;
             t.StoryPath = folder;
             // With a zero interval the source is still ready and the folder still checked once,
             // but no polling is armed.
             t.StoryCheckInterval = 0;
         },
         true,
         true,
         {true, false, folder, {}, 0, 1, 0}},
        {"story folder missing",
         [&](cSourceText& t) {
             // The folder check answers false here: the caption gains " - Missing" and the source
             // counts as a configuration fault.
             t.SourceType = tstStoryFolder;
             t.StoryPath = folder;
         },
         false,
         true,
         {false,
          true,
          folder + QStringLiteral(" - Missing"),
          {logLine(folder + QStringLiteral(" - Missing - FAIL")),
           redLight(QStringLiteral("The Story Directory could not be found"))},
          0,
          1,
          0}},
        {"FTP story folder",
         [](cSourceText& t) {
             t.SourceType = tstStoryFolder;
             t.StoryPath = QStringLiteral("FTP://files.example/news");
         },
         false,
         true,
         {true, false, QStringLiteral("FTP://files.example/news"), {}, 6000, 0, 1}},
        {"story folder not set",
         [](cSourceText& t) { t.SourceType = tstStoryFolder; },
         true,
         true,
         {false,
          true,
          QStringLiteral("(No Directory Specified)"),
          {logLine(QStringLiteral("(No Directory Specified) - FAIL")),
           redLight(QStringLiteral("No Story Directory has been specified to scan"))},
          0,
          0,
          0}},
        {"mailbox",
         [](cSourceText& t) {
             // A mailbox asks neither probe; its caption names the server.
             t.SourceType = tstEmail;
             t.EMailServer = QStringLiteral("mail.example");
             t.EMailUsername = QStringLiteral("desk");
         },
         true,
         true,
         {true, false, QStringLiteral("POP3 Email: mail.example"), {}, 6000, 0, 0}},
        {"mailbox without a user",
         [](cSourceText& t) {
             // A server without a username is already a fault.
             t.SourceType = tstEmail;
             t.EMailServer = QStringLiteral("mail.example");
         },
         true,
         true,
         {false,
          true,
          QStringLiteral("(No Server/Username Specified)"),
          {logLine(QStringLiteral("(No Server/Username Specified) - FAIL")),
           redLight(QStringLiteral("No e-mail server or username specified"))},
          0,
          0,
          0}},
        {"serial data",
         [](cSourceText& t) { t.SourceType = tstSerial; },
         true,
         true,
         {false, false, std::nullopt, {}, 0, 0, 0}},
        {"no text input",
         [](cSourceText& t) { t.SourceType = tstNone; },
         true,
         true,
         {false, false, std::nullopt, {}, 0, 0, 0}},
    };
    // The serial and no-input cases end the table as the only text inputs that are neither ready
    // nor faults: no caption, no steps, no checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cSourceText text;
        // Set before setup so that a case can override it, as the zero-interval case does.
        text.StoryCheckInterval = 30;
        c.setup(text);
        // Aggregate order fills folderThere and helperReady; both counters start at zero for each
        // case.
        Probes probes{c.folderThere, c.helperReady};
        // probes.get() hands over checks bound to this local probes, which lives until
        // expectDecision reads its counts.
        expectDecision(capture::TextInputReadiness(text, 3, probes.get()), probes, c.expected);
    }
}

// Each case sets an audio source's type, path and a 30 interval, then decides with the text
// source's type, 3 and a sound card number. Besides the shared fields it also checks Listen.
TEST(InputReadiness, AudioInputs)
{
    const QString folder = QStringLiteral("/data/audio");
    // The caption of every audio case that is not ready; it begins with a space.
    const QString noAudio = QStringLiteral(" No Audio for this source");
    const ReadinessStep downloaded = logLine(QStringLiteral("Audio will be Downloaded"));
    // Ends the step list of every case that is not ready, after any log line and red light.
    const ReadinessStep disabled = logLine(QStringLiteral("Disabling Audio Functions"));
    const struct
    {
        const char* name;
        qint32 type;
        // Empty for the types that take no folder, and for the fault where the folder is not set.
        QString path;
        // Decides whether audio polls on its own: the same ready folder beside a story folder gets
        // a zero first tick.
        qint32 textType;
        qint16 soundCard;
        bool folderThere;
        bool helperReady;
        // A ready audio folder beside an index page first ticks at 6500 ms, half a second after
        // the 6000 a text source gets with the same 3.
        Expected expected;
    } cases[] = {
        {"audio folder",
         astAudioFolder,
         folder,
         tstIndexFile,
         0,
         true,
         true,
         {true, false, folder, {downloaded}, 6500, 1, 0}},
        // A story folder's own pass scans the audio folder.
        {"audio folder beside a story folder",
         astAudioFolder,
         folder,
         tstStoryFolder,
         0,
         true,
         true,
         {true, false, folder, {downloaded}, 0, 1, 0}},
        {"audio folder missing",
         astAudioFolder,
         folder,
         tstIndexFile,
         0,
         false,
         true,
         {false,
          true,
          noAudio,
          {logLine(folder + QStringLiteral(" - Missing - FAIL")),
           redLight(QStringLiteral("The Audio Directory could not be found")), disabled},
          0,
          1,
          0}},
        {"FTP audio folder, helper not running",
         astAudioFolder,
         QStringLiteral("ftp://files.example/audio"),
         tstNone,
         0,
         true,
         false,
         {false, true, noAudio, {disabled}, 0, 0, 1}},
        {"audio folder not set",
         astAudioFolder,
         {},
         tstNone,
         0,
         true,
         true,
         {false,
          true,
          noAudio,
          {logLine(QStringLiteral("(No Directory Specified) - FAIL")),
           redLight(QStringLiteral("No Audio Directory has been specified to scan")), disabled},
          0,
          0,
          0}},
        {"links in stories",
         astStoryLinkedAudio,
         {},
         tstNone,
         0,
         true,
         true,
         {true,
          false,
          QStringLiteral(" Audio will be downloaded from links in the Stories"),
          {downloaded},
          0,
          0,
          0}},
        {"level-triggered",
         astLevelTriggered,
         {},
         tstNone,
         2,
         true,
         true,
         {true, false, std::nullopt, {}, 0, 0, 0}},
        {"level-triggered without a sound card",
         astLevelTriggered,
         {},
         tstNone,
         0,
         true,
         true,
         {false, false, noAudio, {disabled}, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cSourceAudio audio;
        audio.SourceType = c.type;
        audio.AudioPath = c.path;
        audio.AudioCheckInterval = 30;
        Probes probes{c.folderThere, c.helperReady};
        const InputReadiness r =
            capture::AudioInputReadiness(audio, c.textType, 3, c.soundCard, probes.get());
        expectDecision(r, probes, c.expected);
        // Listen holds only for level-triggered audio with a sound card above 0. Without a card
        // that type is not ready and shows the disabled step.
        EXPECT_EQ(r.Listen, c.type == astLevelTriggered && c.soundCard > 0);
    }
}

TEST(SourcePolling, ArmedFromTheInputsStartedHeldResumedAndStoppedOnClose)
{
    // ASSERT ends the test if the station did not open, since every later step loads from it.
    Station s;
    ASSERT_TRUE(s.open);
    // Created so that the second source's folder check finds its story folder.
    const QString stories = test::homeFolder() + QStringLiteral("/in");
    QDir().mkpath(stories);
    auto source = s.load([&](cSourceConfiguration& config) {
        config.TextConfiguration().SourceType = tstIndexFile; // no index page: not ready
        config.TextConfiguration().StoryCheckInterval = 30;
    });
    SourcePolling& polling = source->Polling();
    // An index source with no page is not ready, and its story check stays unarmed.
    EXPECT_FALSE(source->CheckTextInput().Ready);
    EXPECT_FALSE(polling.StoryCheckArmed());

    // This load replaces source; armed below refers to the polling of the new one.
    source = s.load([&](cSourceConfiguration& config) {
        config.TextConfiguration().StoryPath = stories;
        config.TextConfiguration().StoryCheckInterval = 30;
    });
    SourcePolling& armed = source->Polling();
    EXPECT_TRUE(source->CheckTextInput().Ready);
    source->CheckAudioInput(); // level-triggered without a sound card: nothing to poll
    // Arming follows from the readiness decision, but the timer itself waits for Start.
    EXPECT_TRUE(armed.StoryCheckArmed());
    EXPECT_FALSE(armed.AudioScanArmed());
    EXPECT_FALSE(armed.tmrCheckStoryIndex().isActive()); // not before Start
    armed.Start();
    EXPECT_TRUE(armed.tmrCheckStoryIndex().isActive());
    EXPECT_EQ(armed.tmrCheckStoryIndex().interval(), 2000); // source 1's first tick
    // The audio scan was not armed, so Start leaves its timer off.
    EXPECT_FALSE(armed.tmrScanAudioFiles().isActive());

    // Held: the running timers stop and no tick runs a pass; resumed: they run again.
    armed.IndexFileDownloaded(QStringLiteral("/tmp/index.html"));
    // IndexFileDownloaded just above queues an index for processing, so Hold must also stop that
    // timer while keeping the path.
    armed.Hold();
    EXPECT_TRUE(source->PollingHeld());
    EXPECT_FALSE(armed.tmrCheckStoryIndex().isActive());
    EXPECT_FALSE(armed.tmrProcessDownloadedStoryIndex().isActive());
    armed.Hold(); // a second hold forgets nothing
    // A tick while held must not run a pass: LastStoryCheck is read before it and its Day compared
    // after.
    const TimeStamp before = source->LastStoryCheck;
    armed.tmrCheckStoryIndex_Timer();
    EXPECT_EQ(source->LastStoryCheck.Day, before.Day);
    // Resume restarts both timers, and the queued index survives the hold.
    armed.Resume();
    EXPECT_FALSE(source->PollingHeld());
    EXPECT_TRUE(armed.tmrCheckStoryIndex().isActive());
    EXPECT_TRUE(armed.tmrProcessDownloadedStoryIndex().isActive());
    EXPECT_EQ(armed.PendingIndexFile(), QStringLiteral("/tmp/index.html"));

    // A tick runs the pass and sets the steady pace.
    armed.tmrCheckStoryIndex_Timer();
    // A nonzero Day shows that this tick ran the pass.
    EXPECT_GT(source->LastStoryCheck.Day, 0);
    // After the first tick, the staggered 2000 ms gives way to the steady interval.
    EXPECT_EQ(armed.tmrCheckStoryIndex().interval(), SourcePolling::kSteadyIntervalMs);

    // Closing stops every timer and forgets the waiting index; nothing arms again.
    source->Close();
    // Close stops the timers and also clears the queued index.
    EXPECT_FALSE(armed.tmrCheckStoryIndex().isActive());
    EXPECT_FALSE(armed.tmrProcessDownloadedStoryIndex().isActive());
    EXPECT_TRUE(armed.PendingIndexFile().isEmpty());
    // A download after the close must not start processing again.
    armed.IndexFileDownloaded(QStringLiteral("/tmp/index.html"));
    EXPECT_FALSE(armed.tmrProcessDownloadedStoryIndex().isActive());
}
