// The real OrvanaNewsCap4 (offscreen, on a fresh ORVANA_HOME made by orvana_demo_setup) whose demo source
// takes an FTP story folder (tests/peers/ftp_server.py) of 200, 2,000 or 20,000 new story files with a WAV
// beside every tenth, with the demo's default audio assigned to stories automatically. The first pass sees
// every file new and asks for none (an upload is taken once two listings agree).
//
// Counters: first_pass_s, from the pass's login to its end (its log lines "Connecting to FTP site" and
// the count of files that may still be being uploaded); window_ms, the longest the window thread did not
// answer meanwhile, measured from outside by sending the program's message window WM_NULL back to back;
// sigterm_ms, how long the program takes to end on a SIGTERM sent halfway through that pass in a second
// run; beside the floors sigterm_floor_ms (1,500) and window_floor_ms (1,000).
//
// BM_ProgramFtpSlowServer: the same folder on a server that answers every command 200 ms late (a distant
// or busy server): first_story_s, from the program's start to the first story in the News Database,
// beside first_story_floor_s (60); s_per_file and round_trips_per_file, what each of the next 20 stories
// cost (a round trip is the server's 200 ms, round_trip_floor_s); sessions and logins, the connections
// and logins the server saw by then (the listing's and the download helper's, each a refusal of TLS and
// a plain login).
//
// BM_ProgramFtpDownloads: the same program filing a folder of 200 or 500 story files from the quick local
// server: filed (must be all of them) and files_per_second, from the first story's row to the last;
// passive_replies, the server's passive-mode replies meanwhile (the listings' and the download helper's);
// longest_passive_wait_ms, the longest a client took from such a reply to its next command (it connects
// the data connection in between), and slow_passive_waits, how many took passive_wait_floor_ms (800) or
// more (must be 0).
#include "PeerProcess.h"
#include "StoryFolderFiles.h"

#include "base/core/IniFile.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "net/windowmessages/WindowMessages.h"
#include "support/CaptureProgram.h"
#include "support/ProgramWindow.h"
#include "support/StoryRows.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

const QString kUser = QStringLiteral("wire");
const QString kPassword = QStringLiteral("wire-pass");

// A story of the folder.
const QByteArray kStory = "Headline\r\nThe council met today to discuss the new road scheme and agreed to go "
                          "ahead with the plans next spring, the mayor said.\r\n";

// The demo source made an FTP story folder of the server on `port`, checked every second.
bool configure(quint16 port)
{
    orvana::cSettings settings;
    if (!settings.ReadSettings(QStringLiteral("Demo")))
        return false;
    const QString file = orvana::GetPrivateProfileString(
        QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"), {}, settings.SourceIniFile(1));
    orvana::cSourceConfiguration config;
    if (file.isEmpty() || !config.LoadFromINI(file))
        return false;
    auto& text = config.TextConfiguration();
    text.SourceType = orvana::tstStoryFolder;
    text.StoryPath = QStringLiteral("ftp://127.0.0.1:%1/news").arg(port);
    text.FTPUsername = kUser;
    text.FTPPassword = kPassword;
    text.FTPPassiveMode = true;
    text.StoryCheckInterval = 1;
    return config.AutoAssignAudioToStories && config.SaveToIni(file);
}

// The diagnostic log of the day so far.
QString logText(const QString& home)
{
    QString text;
    const QDir logs(home + QStringLiteral("/data/DebugFiles"));
    for (const QString& name :
         logs.entryList({QStringLiteral("OrvanaNewsCap4.*.log")}, QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

struct Run
{
    double firstPassSeconds = -1;
    qint64 windowMs = -1;
    qint64 sigtermMs = -1;
    QString error;
};

const QString kStarted = QStringLiteral("S01-Connecting to FTP site: 127.0.0.1");
const QString kEnded = QStringLiteral("as they may still be being uploaded");

// One run of the program: with `stopHalfwayAfterMs` below 0 it measures the first pass and the window
// meanwhile; else it sends SIGTERM that long after the pass began and measures the end.
void runProgram(const QString& home, qint64 stopHalfwayAfterMs, Run& run)
{
    // (A second run writes to the log of the first.)
    const QString before = logText(home);
    const qsizetype startedBefore = before.count(kStarted);
    const qsizetype endedBefore = before.count(kEnded);
    QProcess program;
    if (!startCaptureProgram(program, home, {QStringLiteral("/DEBUG")})) {
        run.error = QStringLiteral("OrvanaNewsCap4 did not start");
        return;
    }
    QElapsedTimer clock;
    clock.start();
    qint64 startedAt = -1;
    while (clock.elapsed() < 120000 && program.state() == QProcess::Running) {
        if (logText(home).count(kStarted) > startedBefore) {
            startedAt = clock.elapsed();
            break;
        }
        QThread::msleep(10); // a log file to watch: no event to wait for
    }
    if (startedAt < 0) {
        run.error = QStringLiteral("no pass began");
    } else if (stopHalfwayAfterMs >= 0) {
        QThread::msleep(quint64(stopHalfwayAfterMs));
        QElapsedTimer stop;
        stop.start();
        program.terminate();
        if (program.waitForFinished(60000))
            run.sigtermMs = stop.elapsed();
    } else {
        const orvana::HWND window = orvana::FindWindow(kMessageWindowTitle);
        qint64 longest = 0;
        while (clock.elapsed() - startedAt < 120000 && window != 0) {
            const qint64 answer = windowAnswerMs(window, 30000);
            if (answer < 0)
                break;
            longest = std::max(longest, answer);
            if (logText(home).count(kEnded) > endedBefore) {
                run.firstPassSeconds = double(clock.elapsed() - startedAt) / 1000.0;
                break;
            }
            QThread::msleep(2);
        }
        run.windowMs = longest;
    }
    stopCaptureProgram(program);
    endDetachedHelpers(home);
}

// A fresh station on `home` whose demo source takes a folder of `stories` story files from `server`
// (ftp_server.py, started here with `options` more); False, the benchmark told why, when any of it failed.
bool setUpStation(benchmark::State& state, const QString& home, int stories, PeerProcess& server,
                  const QStringList& options = {})
{
    qputenv("ORVANA_HOME", QFile::encodeName(home));
    if (!runDemoSetup(home) || !writeStoryFolder(home + QStringLiteral("/ftp/news"), stories, kStory)) {
        state.SkipWithError("the station could not be set up");
        return false;
    }
    if (!server.start(QStringLiteral("ftp_server.py"),
                      QStringList{QStringLiteral("--root"), home + QStringLiteral("/ftp"),
                                  QStringLiteral("--user"), kUser, QStringLiteral("--password"), kPassword} +
                          options) ||
        !configure(server.port)) {
        state.SkipWithError("the FTP server or the source could not be set up");
        return false;
    }
    return true;
}

void BM_ProgramFtpFolder(benchmark::State& state)
{
    const int stories = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir home;
        PeerProcess server;
        if (!setUpStation(state, home.path(), stories, server))
            return;
        Run run;
        runProgram(home.path(), -1, run);
        if (run.firstPassSeconds > 0)
            runProgram(home.path(), qint64(run.firstPassSeconds * 500.0), run);
        if (!run.error.isEmpty() || run.firstPassSeconds < 0 || run.sigtermMs < 0) {
            state.SkipWithError(run.error.isEmpty() ? "no figures" : run.error.toUtf8().constData());
            return;
        }
        state.SetIterationTime(run.firstPassSeconds);
        state.counters["first_pass_s"] = run.firstPassSeconds;
        state.counters["window_ms"] = double(run.windowMs);
        state.counters["window_floor_ms"] = 1000;
        state.counters["sigterm_ms"] = double(run.sigtermMs);
        state.counters["sigterm_floor_ms"] = 1500;
    }
}

void BM_ProgramFtpSlowServer(benchmark::State& state)
{
    const int stories = int(state.range(0));
    constexpr int kDelayMs = 200;
    constexpr int kMeasured = 20;
    for (auto _ : state) {
        QTemporaryDir home;
        const QString sessions = home.path() + QStringLiteral("/sessions.log");
        PeerProcess server;
        if (!setUpStation(state, home.path(), stories, server,
                          {QStringLiteral("--reply-delay-ms"), QString::number(kDelayMs),
                           QStringLiteral("--session-log"), sessions}))
            return;
        const QString database = demoNewsDatabaseFile();
        QProcess program;
        QElapsedTimer clock;
        clock.start();
        if (!startCaptureProgram(program, home.path())) {
            state.SkipWithError("OrvanaNewsCap4 did not start");
            return;
        }
        qint64 firstMs = -1;
        qint64 measuredMs = -1;
        while (clock.elapsed() < 300000 && program.state() == QProcess::Running) {
            const qint64 rows = storyRows(database);
            if (rows > 0 && firstMs < 0)
                firstMs = clock.elapsed();
            if (rows > kMeasured) {
                measuredMs = clock.elapsed();
                break;
            }
            QThread::msleep(20); // a file to watch: no event to wait for
        }
        const QString seen = QString::fromUtf8([&] {
            QFile log(sessions);
            return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        }());
        stopCaptureProgram(program);
        endDetachedHelpers(home.path());
        if (firstMs < 0 || measuredMs < 0) {
            state.SkipWithError("no stories were filed");
            return;
        }
        const double perFile = double(measuredMs - firstMs) / 1000.0 / kMeasured;
        state.SetIterationTime(double(firstMs) / 1000.0);
        state.counters["first_story_s"] = double(firstMs) / 1000.0;
        state.counters["first_story_floor_s"] = 60;
        state.counters["s_per_file"] = perFile;
        state.counters["round_trips_per_file"] = perFile * 1000.0 / kDelayMs;
        state.counters["round_trip_floor_s"] = kDelayMs / 1000.0;
        state.counters["sessions"] = double(seen.count(QStringLiteral("connect")));
        state.counters["logins"] = double(seen.count(QStringLiteral("login ")));
    }
}
void BM_ProgramFtpDownloads(benchmark::State& state)
{
    const int stories = int(state.range(0));
    constexpr qint64 kSlowWaitMs = 800;
    for (auto _ : state) {
        QTemporaryDir home;
        const QString passive = home.path() + QStringLiteral("/passive.log");
        PeerProcess server;
        if (!setUpStation(state, home.path(), stories, server, {QStringLiteral("--passive-log"), passive}))
            return;
        const QString database = demoNewsDatabaseFile();
        QProcess program;
        if (!startCaptureProgram(program, home.path())) {
            state.SkipWithError("OrvanaNewsCap4 did not start");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        qint64 filed = 0;
        qint64 firstMs = -1;
        qint64 allMs = -1;
        while (clock.elapsed() < 600000 && program.state() == QProcess::Running) {
            filed = storyRows(database);
            if (filed > 0 && firstMs < 0)
                firstMs = clock.elapsed();
            if (filed >= stories) {
                allMs = clock.elapsed();
                break;
            }
            QThread::msleep(20); // a file to watch: no event to wait for
        }
        stopCaptureProgram(program);
        endDetachedHelpers(home.path());
        QFile log(passive);
        const QList<QByteArray> lines =
            log.open(QIODevice::ReadOnly) ? log.readAll().split('\n') : QList<QByteArray>();
        qint64 replies = 0;
        qint64 longestMs = 0;
        qint64 slow = 0;
        for (const QByteArray& line : lines) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() < 2 || words[0] != "passive")
                continue;
            const qint64 ms = words[1].toLongLong();
            ++replies;
            longestMs = std::max(longestMs, ms);
            slow += ms >= kSlowWaitMs ? 1 : 0;
        }
        if (allMs < 0) {
            state.SkipWithError("not every story was filed");
            return;
        }
        const double seconds = std::max(double(allMs - firstMs), 1.0) / 1000.0;
        state.SetIterationTime(seconds);
        state.counters["filed"] = double(filed);
        state.counters["files_per_second"] = double(filed - 1) / seconds;
        state.counters["passive_replies"] = double(replies);
        state.counters["longest_passive_wait_ms"] = double(longestMs);
        state.counters["slow_passive_waits"] = double(slow);
        state.counters["passive_wait_floor_ms"] = double(kSlowWaitMs);
    }
}
BENCHMARK(BM_ProgramFtpDownloads)
    ->Arg(200)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

BENCHMARK(BM_ProgramFtpSlowServer)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

BENCHMARK(BM_ProgramFtpFolder)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace
