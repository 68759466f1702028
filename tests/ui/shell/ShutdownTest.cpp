// The close road of the capture program: its refusals, the order in which the windows, the News
// Database and the directory close, and a stop asked of a running program by SIGTERM.
#include "AudioFixtures.h"
#include "Eventually.h"
#include "ScriptedPrompts.h"
#include "newsdbtest/LongWorkSupport.h"
#include "newsdbtest/NewsDbTestSupport.h"
#include "newsdbtest/WaitedCarts.h"
#include "uitest/ShellTestSupport.h"

#include "base/core/IniFile.h"
#include "base/core/RegistryServices.h"
#include "base/core/TerminationSignal.h"
#include "capture/recording/LevelRecording.h"
#include "model/cSourceConfiguration.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "services/playout/PlayoutProfile.h"
#include "services/recorder/FileRecorderInput.h"
#include "services/recorder/uDriftenRecorder4.h"
#include "ui/source/frmSource.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using namespace orvana;
using shelltest::logIndex;
using shelltest::Program;

namespace {
const QString kClosed = QStringLiteral("Orvana News Capture v4.0.25 Closed");

// A child window of the main window that refuses to close until it is told otherwise.
class RefusingWindow : public QWidget
{
public:
    bool refuse = true;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (refuse)
            event->ignore();
        else
            event->accept();
    }
};

// The event log of the profile's database "OrvanaNews4", read after the program let it go.
QStringList closedEventLog()
{
    NewsDatabase db;
    if (test::openDatabase(db, shelltest::newsDataFolder(QStringLiteral("Demo")), QStringLiteral("sqlite"),
                           QStringLiteral("OrvanaNews4")) != 0)
        return {};
    return shelltest::eventLog(db);
}

// The News Database "OrvanaNews4" made in profile "Demo"'s News data folder and chosen as the profile's
// last one, with the question about the story templates already asked: the program opens it unasked.
void useDemoDatabase()
{
    ASSERT_TRUE(test::createNewsDatabase(shelltest::newsDataFolder(QStringLiteral("Demo")),
                                         QStringLiteral("sqlite"), QStringLiteral("OrvanaNews4"),
                                         QStringLiteral("Orvana v4 News Database")));
    auto& reg = RegistryServices::instance();
    reg.WriteRegistryString(HKEY_LOCAL_MACHINE,
                            QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture\\Profiles\\Demo"),
                            QStringLiteral("Lastv4Database"), QStringLiteral("OrvanaNews4"));
    reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Corvane\\Orvana News v4"),
                          QStringLiteral("PromptedtoCopyHTMLTemplates"), -1);
}

// The capture program started on profile "Demo" with the diagnostic log on.
void startRealProgram(QProcess& program)
{
    program.setProgram(QStringLiteral(ORVANA_BUILD_DIR "/OrvanaNewsCap4"));
    program.setArguments(
        {QStringLiteral("/Profile=Demo"), QStringLiteral("/NOPREVCHECK"), QStringLiteral("/DEBUG")});
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start();
    ASSERT_TRUE(program.waitForStarted(30000));
}

// Waits (without a time target) until the log holds a line ending with `text`; false when the program
// ended first or it never came.
bool waitForLogLine(const QProcess& program, const QString& text)
{
    QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired() && program.state() == QProcess::Running) {
        if (logIndex(shelltest::logLines(), text) >= 0)
            return true;
        QThread::msleep(20);
    }
    return logIndex(shelltest::logLines(), text) >= 0;
}

// A started program on profile "Demo" with a new database and `sources` configured sources.
void startProgram(Program& p, int sources)
{
    shelltest::prepareProfile(QStringLiteral("Demo"), sources);
    for (int n = 1; n <= sources; ++n)
        shelltest::configureSource(QStringLiteral("Demo"), n, 9001 + 100 * n, 9050 + 100 * n);
    test::prompts().answer(vbYes); // create the News Database
    test::prompts().answer(vbNo);  // no story templates
    ASSERT_TRUE(shelltest::load(p));
}
} // namespace

TEST(Shutdown, RefusalsComeInOrderAndChangeNothing)
{
    const char* loading = "You must wait for Orvana News Capture to finish loading before you can quit";
    const char* reloading =
        "You must wait for Orvana News Capture to finish re-loading the Sources before you can quit";
    const char* processing = "You must wait for Orvana News Capture to finish processing the current "
                             "Story/Index before you can quit";
    enum Setup { NotLoaded, Reloading, Processing, NotLoadedAndProcessing };
    const struct
    {
        const char* what;
        Setup setup;
        int reason;
        const char* refusal; // nullptr: the close goes through
    } cases[] = {
        {"close box during start-up", NotLoaded, 0, loading},
        {"close box while sources reload", Reloading, 0, reloading},
        {"exit while sources reload", Reloading, 1, nullptr},
        {"session end during start-up", NotLoaded, 2, nullptr},
        {"close box while a source processes", Processing, 0, processing},
        {"loading is refused before processing", NotLoadedAndProcessing, 0, loading},
        {"exit during start-up while a source processes", NotLoadedAndProcessing, 1, processing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::resetEnvironment();
        Program p(QStringLiteral("/Profile=Demo"));
        startProgram(p, 1);
        frmSource* source = p.context.Sources[0].data();
        ASSERT_TRUE(source);
        source->Capture()->bProcessing = c.setup == Processing || c.setup == NotLoadedAndProcessing;
        p.main->bFullyLoaded = !(c.setup == NotLoaded || c.setup == NotLoadedAndProcessing);
        p.main->bLoadingSources = c.setup == Reloading;
        const int boxes = static_cast<int>(test::prompts().shown.size());

        const bool closed = p.main->RequestClose(c.reason);
        if (!c.refusal) {
            EXPECT_TRUE(closed);
            EXPECT_TRUE(p.main->IsUnloaded());
            EXPECT_EQ(closedEventLog().count(kClosed), 1);
            continue;
        }
        EXPECT_FALSE(closed);
        ASSERT_EQ(test::prompts().shown.size(), boxes + 1);
        EXPECT_EQ(test::prompts().shown.last().prompt, QString::fromLatin1(c.refusal));
        EXPECT_EQ(test::prompts().shown.last().style, vbExclamation);
        // Nothing was closed: the window, its sources, its timers and the database stay.
        EXPECT_FALSE(p.main->IsUnloaded());
        EXPECT_FALSE(p.main->bUnloading);
        EXPECT_TRUE(p.main->isVisible());
        EXPECT_FALSE(p.context.Sources[0].isNull());
        EXPECT_TRUE(p.main->tmrDiskSpace->isActive());
        EXPECT_TRUE(p.main->tmrTwitter->isActive() || p.main->timerStartup->isActive());
        ASSERT_TRUE(p.context.NewsDB && p.context.NewsDB->IsOpen());
        EXPECT_FALSE(shelltest::eventLog(*p.context.NewsDB).contains(kClosed));
        EXPECT_TRUE(p.context.AudioSettings && p.context.CVDirectory);
        source->Capture()->bProcessing = false;
        p.main->bFullyLoaded = true;
        p.main->bLoadingSources = false;
    }
}

TEST(Shutdown, HousekeepingRefusesEveryReason)
{
    Program p(QStringLiteral("/Profile=Demo"));
    startProgram(p, 1);
    QVector<bool> results;
    QObject::connect(p.context.NewsDB.get(), &NewsDatabase::HouseKeepingStarted, p.main.get(), [&] {
        for (int reason : {0, 1})
            results.append(p.main->RequestClose(reason));
    });
    p.main->mnuHousekeeping_Click();
    EXPECT_EQ(results, QVector<bool>({false, false}));
    ASSERT_EQ(test::prompts().shown.size(), 4);
    EXPECT_EQ(test::prompts().shown.last().prompt,
              QStringLiteral(
                  "You must wait for Orvana News Capture to finish its housekeeping before you can quit"));
    EXPECT_FALSE(p.main->bUnloading);
    shelltest::settleUpkeep(*p.context.NewsDB);
    EXPECT_TRUE(p.main->RequestClose(0)); // housekeeping has ended
}

// The system's stops (session end, SIGTERM) ask nobody: what would be refused waits without a box, no
// new work starts, and the program closes by itself once the work in hand has finished.
TEST(Shutdown, SystemStopsWaitForTheWorkInHandWithoutABoxThenClose)
{
    for (const int reason : {2, 3}) {
        for (const bool housekeeping : {false, true}) {
            SCOPED_TRACE(QStringLiteral("reason %1, %2")
                             .arg(reason)
                             .arg(housekeeping ? "housekeeping" : "a story")
                             .toStdString());
            test::resetEnvironment();
            Program p(QStringLiteral("/Profile=Demo /DEBUG"));
            startProgram(p, 1);
            frmSource* source = p.context.Sources[0].data();
            ASSERT_TRUE(source);
            const int boxes = static_cast<int>(test::prompts().shown.size());
            bool waited = false;
            const auto stopNow = [&] {
                EXPECT_FALSE(p.main->RequestClose(reason));
                EXPECT_TRUE(p.main->IsStopPending());
                EXPECT_TRUE(p.main->bUnloading); // the sources start nothing new
                EXPECT_FALSE(p.main->tmrDiskSpace->isActive());
                EXPECT_FALSE(p.main->IsUnloaded());
                ASSERT_TRUE(p.context.NewsDB && p.context.NewsDB->IsOpen());
                waited = true;
            };
            if (housekeeping) {
                QObject::connect(p.context.NewsDB.get(), &NewsDatabase::HouseKeepingStarted, p.main.get(),
                                 stopNow);
                p.main->mnuHousekeeping_Click();
            } else {
                source->Capture()->bProcessing = true;
                stopNow();
                source->Capture()->bProcessing = false; // the story in hand is done
            }
            ASSERT_TRUE(waited);
            ASSERT_EVENTUALLY(p.main->IsUnloaded(), 30000);
            EXPECT_EQ(test::prompts().shown.size(), boxes);
            EXPECT_EQ(closedEventLog().count(kClosed), 1);
            const QStringList log = shelltest::logLines();
            const int waits =
                logIndex(log, QStringLiteral("Stop waits - ") +
                                  (housekeeping ? QStringLiteral("You must wait for Orvana News "
                                                                 "Capture to finish its housekeeping "
                                                                 "before you can quit")
                                                : QStringLiteral("You must wait for Orvana News "
                                                                 "Capture to finish processing the "
                                                                 "current Story/Index before you can "
                                                                 "quit")));
            ASSERT_GE(waits, 0);
            EXPECT_GT(logIndex(log, QStringLiteral("Stop goes ahead - the work it waited for has finished")),
                      waits);
        }
    }
}

// A close while a source records: the recording is ended and the close waits, without a box, until the
// cart store has stored the whole end (the audio copied, the cart saved and, with post-processing on,
// measured, then noted as the last captured cart and in the index cart) before the store goes.
TEST(Shutdown, ACloseDuringARecordingStoresTheWholeRecordingFirst)
{
    const struct
    {
        const char* what;
        int reason;
        bool postProcessing;
    } cases[] = {
        {"the close box, post-processing on", 0, true},
        {"a stop by the system, post-processing on", 3, true},
        {"a stop by the system, post-processing off", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::resetEnvironment();
        // Source 1 records from "sound card" 2, a stepped file over a tone; only the button records.
        FileRecorderInput* fed = nullptr;
        const QString tone = test::soxTone(QStringLiteral("line.wav"), 30, 22050, 1, 0.5);
        uDriftenRecorder4::setInputFactory([&fed, tone](qint32, const QByteArray&) {
            auto input = std::make_unique<FileRecorderInput>(tone);
            input->SetStepped(true);
            fed = input.get();
            return std::unique_ptr<RecorderInput>(std::move(input));
        });
        struct InputReset
        {
            ~InputReset() { uDriftenRecorder4::setInputFactory({}); }
        } inputReset;
        shelltest::prepareProfile(QStringLiteral("Demo"), 1);
        shelltest::configureSource(QStringLiteral("Demo"), 1, 9101, 9150);
        cSourceConfiguration config;
        config.Name = QStringLiteral("Studio Line");
        config.AudioConfiguration().SourceType = astLevelTriggered;
        config.AudioConfiguration().AudioActivationLevel = 60;
        config.AudioConfiguration().AudioStartDuration = 5;
        config.AudioConfiguration().AudioEndDuration = 25;
        config.AudioConfiguration().MaxRecordingLength = 3600;
        config.AudioConfiguration().AudioFormatClass().SampleRate = 22050;
        config.SaveToIni(test::homeFolder() + QStringLiteral("/Source1.ini"));
        cSettings settings;
        settings.ReadSettings(QStringLiteral("Demo"));
        const QString ini = settings.SourceIniFile(1);
        {
            IniFile file(ini);
            for (const auto& [key, value] :
                 {std::pair{"CaptureCartIndex", "9100"}, {"SoundCard", "2"}, {"SoundCardId", "alsa:line-in"}})
                file.writeString(QStringLiteral("Audio"), QLatin1String(key), QLatin1String(value));
            ASSERT_TRUE(file.save());
        }
        test::prompts().answer(vbYes); // create the News Database
        test::prompts().answer(vbNo);  // no story templates
        Program p(QStringLiteral("/Profile=Demo /DEBUG"));
        ASSERT_TRUE(shelltest::load(p));
        ASSERT_TRUE(p.context.PlaySysAudio && p.context.PlaySysAudio->IsOpen());
        ASSERT_TRUE(orvana::test::setSetting(*p.context.PlaySysAudio,
                                             QLatin1String(CartStore::kPostProcessRecordings),
                                             c.postProcessing ? QStringLiteral("1") : QStringLiteral("0")));
        frmSource* source = p.context.Sources[0].data();
        ASSERT_TRUE(source);
        ASSERT_EVENTUALLY_EQ(source->RecorderState(), 9, 20000); // armed
        ASSERT_TRUE(fed);
        source->cmdRecord->click();
        ASSERT_TRUE(source->Recording()->bRecording);
        const qint32 cart = source->Capture()->RecordCartNumber;
        ASSERT_GT(cart, 9100);
        fed->Feed(2000);
        const int boxes = static_cast<int>(test::prompts().shown.size());

        EXPECT_FALSE(p.main->RequestClose(c.reason)); // the end is being stored
        EXPECT_TRUE(p.main->bUnloading);
        ASSERT_EVENTUALLY(p.main->IsUnloaded(), 30000);
        EXPECT_EQ(test::prompts().shown.size(), boxes);

        PlayoutProfile profile;
        ASSERT_TRUE(profile.LoadProfile(QStringLiteral("Demo"), 0xFFFF, true, true));
        CartStore store;
        QString reason;
        ASSERT_TRUE(orvana::test::openCarts(store,
                                            profile.Location_get(PlayoutProfile::kSqlConnectionLocation),
                                            profile.Location_get(PlayoutProfile::kCartAudioLocation), reason))
            << reason.toStdString();
        const CartPtr recorded = orvana::test::getCart(store, QString::number(cart));
        ASSERT_TRUE(recorded);
        EXPECT_NEAR(recorded->Length_get(), 2.0, 0.05);
        EXPECT_EQ(recorded->Line2_get(), QStringLiteral("Recorded by Orvana News Capture"));
        EXPECT_EQ(
            GetPrivateProfileString(QStringLiteral("Audio"), QStringLiteral("LastCapturedCart"), {}, ini),
            QString::number(cart));
        const CartPtr index = orvana::test::getCart(store, QStringLiteral("9100"));
        ASSERT_TRUE(index);
        EXPECT_EQ(index->Line2_get(), QString::number(cart));
        const QStringList log = shelltest::logLines();
        const int waits = logIndex(log, QStringLiteral("Stop waits - a recording's end is being stored"));
        EXPECT_GE(waits, 0);
        const int goes =
            logIndex(log, QStringLiteral("Stop goes ahead - the work it waited for has finished"));
        EXPECT_GT(goes, waits);
        // The end was noted in full while the cart store was there: before the close went on.
        const int noted = logIndex(log, QStringLiteral("Finished Audio_UpdateIndexCart"), std::max(waits, 0));
        EXPECT_GE(noted, 0);
        EXPECT_LT(noted, goes);
        EXPECT_GT(logIndex(log, QStringLiteral("Closing the News Database")), goes);
    }
}

// Housekeeping that waits for a table another session holds does not hold a system stop: the stop ends
// it at its next statement and the program closes while the lock is still held.
TEST(Shutdown, ASystemStopEndsHousekeepingThatWaitsForALock)
{
    Program p(QStringLiteral("/Profile=Demo"));
    startProgram(p, 1);
    NewsDatabase& db = *p.context.NewsDB;
    auto story = db.NewStory();
    story->KillDate_let(QDateTime::currentDateTime().addDays(-1));
    ASSERT_TRUE(test::saveStory(db, story));
    test::TableLock lock(db.ConnectionRecipe_get(), QStringLiteral("stories"));
    ASSERT_TRUE(lock.held());
    QObject::connect(&db, &NewsDatabase::HouseKeepingStarted, p.main.get(),
                     [&] { QTimer::singleShot(300, p.main.get(), [&] { p.main->RequestClose(3); }); });
    test::Heartbeat heartbeat;
    p.main->mnuHousekeeping_Click();
    ASSERT_EVENTUALLY(p.main->IsUnloaded(), 20000);
    EXPECT_TRUE(lock.held());
    EXPECT_LT(heartbeat.longestStallMs(), 2500);
}

// Any box a stopping program would show is answered at once with its cancelling answer, unseen.
TEST(Shutdown, AStoppingProgramAsksNobody)
{
    Program p(QStringLiteral("/Profile=Demo /DEBUG"));
    startProgram(p, 1);
    const int boxes = static_cast<int>(test::prompts().shown.size());
    p.main->StopAsking();
    EXPECT_EQ(MsgBox(QStringLiteral("Do you want a new News Database to be automatically created for you?"),
                     vbYesNo | vbQuestion),
              vbNo);
    EXPECT_EQ(MsgBox(QStringLiteral("Saved"), vbOKOnly), vbOK);
    EXPECT_EQ(prompts().inputBox(QStringLiteral("Choose"), QString(), QStringLiteral("x")), std::nullopt);
    EXPECT_EQ(test::prompts().shown.size(), boxes);
    EXPECT_GE(
        logIndex(shelltest::logLines(), QStringLiteral("Not asked while stopping (answered 7): Do you want a "
                                                       "new News Database to be automatically created for "
                                                       "you?")),
        0);
}

TEST(Shutdown, AWindowThatRefusesKeepsTheProgramRunningWithItsSettings)
{
    Program p(QStringLiteral("/Profile=Demo"));
    startProgram(p, 1);
    auto* stub = new RefusingWindow;
    QMdiSubWindow* frame = p.main->mdiArea->addSubWindow(stub);
    frame->show();

    EXPECT_FALSE(p.main->RequestClose(1));
    EXPECT_FALSE(p.main->IsUnloaded());
    EXPECT_TRUE(p.main->isVisible());
    EXPECT_TRUE(p.main->bUnloading);
    // The timers no longer run, the source window that agreed is gone, nothing else was let go.
    for (QTimer* timer :
         {p.main->timerStartup, p.main->tmrDiskSpace, p.main->tmrIndexLogs, p.main->tmrTwitter})
        EXPECT_FALSE(timer->isActive()) << timer->objectName().toStdString();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(p.context.Sources[0].isNull());
    EXPECT_TRUE(p.context.AudioSettings != nullptr);
    ASSERT_TRUE(p.context.NewsDB && p.context.NewsDB->IsOpen());
    EXPECT_FALSE(shelltest::eventLog(*p.context.NewsDB).contains(kClosed));
    EXPECT_TRUE(p.context.CVDirectory && p.context.CVDirectory->CurrentUser_get());
    EXPECT_EQ(test::prompts().pointerHistory.last(), vbDefault);

    // A later close goes through the same steps again.
    stub->refuse = false;
    EXPECT_TRUE(p.main->RequestClose(1));
    EXPECT_TRUE(p.main->IsUnloaded());
    EXPECT_EQ(closedEventLog().count(kClosed), 1);
}

TEST(Shutdown, NormalCloseSavesEverySourceThenWritesOneClosingLineAndClosesTheDirectory)
{
    Program p(QStringLiteral("/Profile=Demo /DEBUG"));
    startProgram(p, 2);
    p.main->timerStartup_Timer();
    auto& reg = RegistryServices::instance();
    const QString appKey = QStringLiteral("SOFTWARE\\Corvane\\Directory\\Applications\\16");
    ASSERT_FALSE(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, appKey, QStringLiteral("Name")).isEmpty());
    const QString sourceIni = p.context.Sources[1]->Capture()->INIFile;
    QFile::remove(sourceIni);

    ASSERT_TRUE(p.main->RequestClose(0));
    EXPECT_TRUE(p.main->IsUnloaded());
    EXPECT_FALSE(p.main->isVisible());

    // The sources saved their settings, the last one first, before the database and directory closed.
    const QStringList log = shelltest::logLines();
    const int second = logIndex(log, QStringLiteral("S02-Finished SaveSettings"));
    const int first = logIndex(log, QStringLiteral("S01-Finished SaveSettings"));
    const int closing = logIndex(log, QStringLiteral("Closing the News Database"));
    ASSERT_GE(second, 0);
    EXPECT_GT(first, second);
    EXPECT_GT(closing, first);
    EXPECT_TRUE(QFileInfo::exists(sourceIni));

    const QStringList events = closedEventLog();
    EXPECT_EQ(events.count(kClosed), 1);
    EXPECT_EQ(events.last(), kClosed);
    EXPECT_EQ(p.context.NewsDB, nullptr);
    EXPECT_EQ(p.context.CVDirectory, nullptr);
    EXPECT_EQ(p.context.AudioSettings, nullptr);
    EXPECT_TRUE(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, appKey, QStringLiteral("Name")).isEmpty());
    QFile actions(DirectoryService::actionLogFile());
    ASSERT_TRUE(actions.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        QString::fromUtf8(actions.readAll()).trimmed().endsWith(QStringLiteral("LogOff NewsCapture4")));

    // A second close request finds nothing left to do.
    EXPECT_TRUE(p.main->Unload());
    EXPECT_EQ(closedEventLog().count(kClosed), 1);
}

TEST(Shutdown, StopSignalClosesARunningProgramInOrder)
{
    shelltest::prepareProfile(QStringLiteral("Demo"));
    shelltest::configureSource(QStringLiteral("Demo"), 1, 9001, 9099);
    ASSERT_NO_FATAL_FAILURE(useDemoDatabase());

    QProcess program;
    ASSERT_NO_FATAL_FAILURE(startRealProgram(program));
    // Waits (without a time target) until the program has written its audit line.
    ASSERT_TRUE(waitForLogLine(program, QStringLiteral("Shown Sources OK")));

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    const QStringList log = shelltest::logLines();
    const int saved = logIndex(log, QStringLiteral("S01-Finished SaveSettings"));
    ASSERT_GE(saved, 0);
    EXPECT_GT(logIndex(log, QStringLiteral("Closing the News Database")), saved);
    const QStringList events = closedEventLog();
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.last(), kClosed);
    EXPECT_EQ(events.count(kClosed), 1);
}

// A stop by the system while the start-up's question waits for an answer: the box goes, nobody is
// asked anything more, and the program ends.
TEST(Shutdown, StopSignalWhileABoxWaitsEndsTheProgram)
{
    shelltest::prepareProfile(QStringLiteral("Demo")); // no News Database: the start-up asks to make one
    QProcess program;
    ASSERT_NO_FATAL_FAILURE(startRealProgram(program));
    ASSERT_TRUE(waitForLogLine(program, QStringLiteral("No Databases, prompt for auto-create")));

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QStringList log = shelltest::logLines();
    const int requested = logIndex(log, QStringLiteral("Stop requested by the system"));
    ASSERT_GE(requested, 0);
    EXPECT_GT(logIndex(log, QStringLiteral("Closing the open dialog 'Orvana News Capture'"), requested),
              requested);
    // The question was answered No: no database was made.
    EXPECT_FALSE(QFileInfo::exists(shelltest::newsDataFolder(QStringLiteral("Demo")) +
                                   QStringLiteral("/OrvanaNews4.sqlite")));
}

// A stop by the system while a long story is processed: no box, the story is finished and handed to the
// filing, which saves it before the database closes; what the stop waited for is logged, and the program
// ends.
TEST(Shutdown, StopSignalDuringAStoryLetsItFinishWithoutABox)
{
    shelltest::prepareProfile(QStringLiteral("Demo"));
    shelltest::configureSource(QStringLiteral("Demo"), 1, 9001, 9099);
    const QString stories = test::homeFolder() + QStringLiteral("/stories");
    QDir().mkpath(stories);
    cSourceConfiguration config;
    config.Name = QStringLiteral("Long Wire");
    config.DefaultStoryCategory = 1;
    config.DefaultStoryPriority = 1;
    config.TextConfiguration().SourceType = tstStoryFolder;
    config.TextConfiguration().StoryPath = stories;
    config.TextConfiguration().StoryCheckInterval = 1;
    config.TextConfiguration().Title.LineNumber = 1;
    config.TextConfiguration().Title.RawSuffix(QStringLiteral("{0D}{0A}"));
    config.TextConfiguration().Body.LineNumber = 2; // the rest is the body
    ASSERT_TRUE(config.SaveToIni(test::homeFolder() + QStringLiteral("/Source1.ini")));
    ASSERT_NO_FATAL_FAILURE(useDemoDatabase());
    // A long wire story of lines the sender broke because they were full: every break is joined, and
    // each join is logged.
    QByteArray story = "The long story\r\n";
    const QByteArray line = "The council met late into the evening to debate the harbour plan once again\r\n";
    while (story.size() < 3 * 1024 * 1024)
        story += line;
    test::writeFile(QStringLiteral("stories/long.txt"), story);

    QProcess program;
    ASSERT_NO_FATAL_FAILURE(startRealProgram(program));
    ASSERT_TRUE(waitForLogLine(program, QStringLiteral("Starting ProcessStory")));
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    const QStringList log = shelltest::logLines();
    const int waits =
        logIndex(log, QStringLiteral("Stop waits - You must wait for Orvana News Capture to finish "
                                     "processing the current Story/Index before you can quit"));
    // The story in hand is made whole and handed to the filing, which stores it before the database closes.
    const int finished = logIndex(log, QStringLiteral("Story ready to be saved"));
    const int goes = logIndex(log, QStringLiteral("Stop goes ahead - the work it waited for has finished"));
    ASSERT_GE(waits, 0) << log.filter(QRegularExpression(
                                          QStringLiteral("Story|Stop|Unwrap|Forced|Saving|Closing")))
                               .join(QLatin1Char('\n'))
                               .toStdString();
    EXPECT_GT(finished, waits);
    EXPECT_GT(goes, finished);
    EXPECT_GT(logIndex(log, QStringLiteral("Closing the News Database")), goes);
    const QStringList events = closedEventLog();
    EXPECT_TRUE(events.contains(QStringLiteral("Saved Story The long story")))
        << events.join('|').toStdString();
    EXPECT_EQ(events.last(), kClosed);
    // The story the stop waited for was finished whole: every forced break of its body is joined.
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, shelltest::newsDataFolder(QStringLiteral("Demo")),
                                 QStringLiteral("sqlite"), QStringLiteral("OrvanaNews4")),
              0);
    auto rows =
        test::connectionOf(db)->exec(QStringLiteral("SELECT \"Body\" FROM \"Stories\" WHERE \"Title\" = ?"),
                                     {QStringLiteral("The long story")});
    ASSERT_TRUE(rows.next());
    const QString body = rows.value(0).toString();
    EXPECT_GT(body.size(), 3 * 1000 * 1000);
    EXPECT_EQ(body.count(QStringLiteral("\r\n")), 0) << body.left(400).toStdString();
    EXPECT_FALSE(rows.next());
}
