// The real capture program with two sources: how long a story dropped into source 1's folder takes to
// become a row, while source 2 is
//   0  idle (a story folder with nothing in it): the floor,
//   1  an FTP story folder whose server greets and then never answers (tests/peers/ftp_server.py with its
//      stall flag set; every exchange of source 2 waits its whole 30-second time-out),
//   2  a network wire that sends stories back to back as fast as the program reads them.
// OrvanaNewsCap4 runs offscreen on a fresh ORVANA_HOME made by orvana_demo_setup; both sources check every
// second. Source 1 gets 1, 10 or 100 stories, dropped 200 ms apart once the program has filed the demo's
// own sample story; each one's latency runs from its drop to the first poll that finds its row.
//
// max_latency_s and mean_latency_s are those of the run; floor_max_latency_s is the same maximum with
// source 2 idle (measured once per size in the same process), and of_floor the first over it. The
// iteration time is the maximum latency. program_end_s is how long the program took to end after the
// stop signal (SIGTERM) with source 2 in that state.
#include "PeerProcess.h"

#include "base/core/IniFile.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "support/CaptureProgram.h"
#include "support/StoryRows.h"
#include "support/WireSender.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <map>

namespace {

enum Second { Idle = 0, StalledFtp = 1, FloodingWire = 2 };

constexpr int kDropIntervalMs = 200;
constexpr qint64 kGiveUpMs = 180000;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray probeStory(int n)
{
    return "Latency probe " + QByteArray::number(n) +
           "\r\nThe council met today to discuss the new road scheme and agreed to go ahead with the plans "
           "next spring, the mayor said.\r\n";
}

// The probes filed so far: their numbers (from the title).
QList<int> filedProbes(const QString& database)
{
    QList<int> probes;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT title FROM stories WHERE title LIKE 'Latency probe %'", -1,
                               &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                if (text)
                    probes.append(QByteArray(text).mid(14).trimmed().toInt());
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return probes;
}

// A story of the flooding wire of source 2.
QByteArray floodStory(qint64 n)
{
    return "ZCZC Wire flood " + QByteArray::number(n) + "\r\nFlood story " + QByteArray::number(n) +
           ": markets opened higher today as traders weighed the latest figures on jobs and prices from the "
           "statistics office.\r\nNNNN\r\n";
}

// The FTP server of tests/peers, hung from the start by its stall flag.
class StalledFtpServer
{
public:
    explicit StalledFtpServer(const QString& folder)
    {
        QDir().mkpath(folder + QStringLiteral("/root/news"));
        writeFile(folder + QStringLiteral("/stall"), "hung");
        writeFile(folder + QStringLiteral("/root/news/waiting.txt"), probeStory(-1));
        if (peer_.start(QStringLiteral("ftp_server.py"),
                        {QStringLiteral("--root"), folder + QStringLiteral("/root"), QStringLiteral("--user"),
                         QStringLiteral("wire"), QStringLiteral("--password"), QStringLiteral("wire-pass"),
                         QStringLiteral("--stall-flag"), folder + QStringLiteral("/stall")}))
            port = peer_.port;
    }
    quint16 port = 0;

private:
    PeerProcess peer_;
};

struct Latencies
{
    double maxSeconds = 0;
    double meanSeconds = 0;
    double endSeconds = 0; // from the stop signal to the program's end
    QString error;
};

// Source 1 checking every second; source 2 as `second` asks, on `port` where it has a peer.
bool configure(const QString& home, Second second, quint16 port, QString& error)
{
    orvana::cSettings settings;
    if (!settings.ReadSettings(QStringLiteral("Demo"))) {
        error = QStringLiteral("the demo profile cannot be read");
        return false;
    }
    const QString first = orvana::GetPrivateProfileString(
        QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"), {}, settings.SourceIniFile(1));
    orvana::cSourceConfiguration one;
    if (first.isEmpty() || !one.LoadFromINI(first)) {
        error = QStringLiteral("the demo source cannot be read");
        return false;
    }
    one.TextConfiguration().StoryCheckInterval = 1;
    if (!one.SaveToIni(first)) {
        error = QStringLiteral("the demo source cannot be written");
        return false;
    }

    orvana::cSourceConfiguration two;
    two.Name = QStringLiteral("Second Wire");
    two.AutoAssignAudioToStories = false;
    auto& text = two.TextConfiguration();
    text.MinimumStorySize = 70;
    text.StoryCheckInterval = 1;
    for (orvana::cTextField* rule : {&text.Title, &text.Header}) {
        rule->LineNumber = 1;
        rule->RawSuffix(QStringLiteral("{0D}{0A}"));
    }
    switch (second) {
    case Idle:
        text.SourceType = orvana::tstStoryFolder;
        text.StoryPath = home + QStringLiteral("/idle");
        QDir().mkpath(text.StoryPath);
        break;
    case StalledFtp:
        text.SourceType = orvana::tstStoryFolder;
        text.StoryPath = QStringLiteral("ftp://127.0.0.1:%1/news").arg(port);
        text.FTPUsername = QStringLiteral("wire");
        text.FTPPassword = QStringLiteral("wire-pass");
        text.FTPPassiveMode = true;
        break;
    case FloodingWire:
        text.SourceType = orvana::tstSerial;
        text.story.RawPrefix(QStringLiteral("ZCZC"));
        text.story.RawSuffix(QStringLiteral("NNNN"));
        break;
    }
    const QString secondFile = QFileInfo(first).absolutePath() + QStringLiteral("/Second Wire.ini");
    const QString secondIni = settings.SourceIniFile(2);
    QDir().mkpath(QFileInfo(secondIni).absolutePath());
    if (!two.SaveToIni(secondFile) ||
        !orvana::WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                                           secondFile, secondIni)) {
        error = QStringLiteral("the second source cannot be written");
        return false;
    }
    if (second == FloodingWire)
        orvana::WritePrivateProfileString(QStringLiteral("Serial"), QStringLiteral("CapturePort"),
                                          QStringLiteral("127.0.0.1:%1").arg(port), secondIni);
    settings.NumberSources(2);
    if (!settings.WriteSettings(QStringLiteral("Demo"))) {
        error = QStringLiteral("the program settings cannot be written");
        return false;
    }
    return true;
}

Latencies measure(Second second, int stories)
{
    Latencies result;
    QTemporaryDir home;
    const QString homePath = home.path();
    qputenv("ORVANA_HOME", QFile::encodeName(homePath));
    if (!runDemoSetup(homePath)) {
        result.error = QStringLiteral("orvana_demo_setup failed");
        return result;
    }
    std::unique_ptr<StalledFtpServer> ftp;
    std::unique_ptr<WireSender> wire;
    quint16 port = 0;
    if (second == StalledFtp) {
        ftp = std::make_unique<StalledFtpServer>(homePath + QStringLiteral("/ftp"));
        port = ftp->port;
    } else if (second == FloodingWire) {
        wire = std::make_unique<WireSender>(floodStory);
        port = wire->port;
    }
    if (second != Idle && port == 0) {
        result.error = QStringLiteral("the peer of source 2 did not start");
        return result;
    }
    if (!configure(homePath, second, port, result.error))
        return result;
    const QString storyFolder = homePath + QStringLiteral("/data/stories");
    const QString database = demoNewsDatabaseFile();

    QProcess program;
    if (!startCaptureProgram(program, homePath)) {
        result.error = QStringLiteral("OrvanaNewsCap4 did not start");
        return result;
    }
    QElapsedTimer clock;
    clock.start();
    // Up: the demo's sample story is a row.
    while (clock.elapsed() < kGiveUpMs && program.state() == QProcess::Running) {
        if (storyRows(database) > 0)
            break;
        QThread::msleep(100); // polling a database file: no event to wait for
    }
    if (storyRows(database) <= 0) {
        stopCaptureProgram(program);
        endDetachedHelpers(homePath);
        result.error = QStringLiteral("the program did not file its sample story");
        return result;
    }

    QList<qint64> dropped(stories, -1);
    QList<qint64> filed(stories, -1);
    int next = 0;
    qint64 nextDropMs = clock.elapsed();
    int done = 0;
    const qint64 giveUpAt = clock.elapsed() + kGiveUpMs;
    while (done < stories && clock.elapsed() < giveUpAt && program.state() == QProcess::Running) {
        if (next < stories && clock.elapsed() >= nextDropMs) {
            const QString name =
                storyFolder + QStringLiteral("/probe%1.txt").arg(next, 4, 10, QLatin1Char('0'));
            if (!writeFile(name + QStringLiteral(".part"), probeStory(next)) ||
                !QFile::rename(name + QStringLiteral(".part"), name)) {
                result.error = QStringLiteral("a story file could not be written");
                break;
            }
            dropped[next] = clock.elapsed();
            ++next;
            nextDropMs += kDropIntervalMs;
        }
        for (const int n : filedProbes(database)) {
            if (n >= 0 && n < stories && filed[n] < 0 && dropped[n] >= 0) {
                filed[n] = clock.elapsed();
                ++done;
            }
        }
        QThread::msleep(20);
    }
    QElapsedTimer ending;
    ending.start();
    stopCaptureProgram(program);
    result.endSeconds = double(ending.elapsed()) / 1000.0;
    endDetachedHelpers(homePath);
    if (!result.error.isEmpty())
        return result;
    if (done < stories) {
        result.error = QStringLiteral("source 1 did not file every story within %1 s").arg(kGiveUpMs / 1000);
        return result;
    }
    double sum = 0;
    for (int n = 0; n < stories; ++n) {
        const double seconds = double(filed[n] - dropped[n]) / 1000.0;
        sum += seconds;
        result.maxSeconds = std::max(result.maxSeconds, seconds);
    }
    result.meanSeconds = sum / stories;
    return result;
}

// The latencies with source 2 idle, per number of stories, measured once in this process.
Latencies idleFloor(int stories)
{
    static std::map<int, Latencies> floors;
    const auto known = floors.find(stories);
    if (known != floors.end())
        return known->second;
    const Latencies idle = measure(Idle, stories);
    if (idle.error.isEmpty())
        floors[stories] = idle;
    return idle;
}

void BM_SourceOneLatency(benchmark::State& state)
{
    const auto second = static_cast<Second>(state.range(0));
    const int stories = int(state.range(1));
    for (auto _ : state) {
        const Latencies idle = idleFloor(stories);
        if (!idle.error.isEmpty()) {
            state.SkipWithError(("idle floor: " + idle.error).toUtf8().constData());
            return;
        }
        const Latencies run = second == Idle ? idle : measure(second, stories);
        if (!run.error.isEmpty()) {
            state.SkipWithError(run.error.toUtf8().constData());
            return;
        }
        const double floor = idle.maxSeconds;
        state.SetIterationTime(run.maxSeconds);
        state.counters["max_latency_s"] = run.maxSeconds;
        state.counters["mean_latency_s"] = run.meanSeconds;
        state.counters["floor_max_latency_s"] = floor;
        state.counters["of_floor"] = floor > 0 ? run.maxSeconds / floor : 0;
        state.counters["program_end_s"] = run.endSeconds;
    }
}
BENCHMARK(BM_SourceOneLatency)
    ->ArgNames({"second", "stories"})
    ->ArgsProduct({{Idle, StalledFtp, FloodingWire}, {1, 10, 100}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
