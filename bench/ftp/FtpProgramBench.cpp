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
#include "PeerProcess.h"
#include "StoryFolderFiles.h"

#include "base/core/IniFile.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "net/windowmessages/WindowMessages.h"
#include "support/CaptureProgram.h"
#include "support/ProgramWindow.h"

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

void BM_ProgramFtpFolder(benchmark::State& state)
{
    const int stories = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir home;
        qputenv("ORVANA_HOME", QFile::encodeName(home.path()));
        if (!runDemoSetup(home.path()) ||
            !writeStoryFolder(home.path() + QStringLiteral("/ftp/news"), stories, kStory)) {
            state.SkipWithError("the station could not be set up");
            return;
        }
        PeerProcess server;
        if (!server.start(QStringLiteral("ftp_server.py"),
                          {QStringLiteral("--root"), home.path() + QStringLiteral("/ftp"),
                           QStringLiteral("--user"), kUser, QStringLiteral("--password"), kPassword}) ||
            !configure(server.port)) {
            state.SkipWithError("the FTP server or the source could not be set up");
            return;
        }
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
BENCHMARK(BM_ProgramFtpFolder)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace
