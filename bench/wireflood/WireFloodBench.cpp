// The real capture program with a wire faster than its filing: OrvanaNewsCap4 runs offscreen on a fresh
// ORVANA_HOME made by orvana_demo_setup, its source 2 a network wire (markers ZCZC and NNNN) to which the
// benchmark sends 500, 5,000 or 50,000 short stories back to back, each as soon as the connection takes
// it, on the default SQLite News Database. The run ends once every story is a row (or nothing more is
// filed for a minute).
//
// stories_per_second is the filing pace from the first of the wire's rows to the last; floor_per_second
// the same stories filed as rows (story, key, history entry, event line) through the SQLite library
// itself, one commit each (support/RawStoryStore.h), in the same run; of_floor the first over the second.
// Beside them: filed (rows of the wire's stories), duplicates (rows beyond one per story: must be 0),
// given_up (stories in the source's given-up files: must be 0), send_s (how long the sender took to
// send them all: a wire held back waits), first_row_s (from the first byte sent to the first row: the
// filing's turn while the wire sends), filed_when_sent (rows when the last story was sent), peak_rss_mb
// (the program's resident memory at its highest) and ended_early (1 when the program ended by itself
// before the run did). The program gets a runtime folder of its own, so that no other program of the
// user finds its windows.
//
// BM_SigtermInABurst sends 200, 2,000 or 20,000 stories the same way and stops the program with SIGTERM
// 8 s after the first byte, whatever it has filed: stop_ms is how long it took to end, beside the floor
// idle_stop_ms (the same program stopped with nothing in hand, in the same run). The program is started
// again and runs until every story the sender had written when the stop came is a row (or nothing more
// is filed for a minute): written (stories whose every write had returned), filed_at_stop, filed, lost
// (written stories without a row: must be 0) and duplicates (must be 0).
#include "base/core/IniFile.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "support/CaptureProgram.h"
#include "support/RawStoryStore.h"
#include "support/WireSender.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

namespace {

constexpr qint64 kStallMs = 60000;

QByteArray wireStory(qint64 n)
{
    return "ZCZC Flood " + QByteArray::number(n) + "\r\nFlood story " + QByteArray::number(n) +
           ": markets opened higher today as traders weighed the latest figures on jobs and prices from "
           "the statistics office.\r\nNNNN\r\n";
}

// Rows of the wire's stories: how many, how many titles, and the save times of the first and the last
// (ms since the epoch); -1 rows when the file cannot be read yet.
struct Rows
{
    qint64 count = -1;
    qint64 titles = 0;
    qint64 firstMs = 0;
    qint64 lastMs = 0;
};

Rows readRows(const QString& file, bool full)
{
    Rows rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        const char* sql =
            full
                ? "SELECT COUNT(*), COUNT(DISTINCT title), MIN(lastmodified), MAX(lastmodified) FROM stories "
                  "WHERE title LIKE 'Flood %'"
                : "SELECT COUNT(*), 0, '', '' FROM stories WHERE title LIKE 'Flood %'";
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            rows.count = sqlite3_column_int64(statement, 0);
            rows.titles = sqlite3_column_int64(statement, 1);
            const auto ms = [&](int column) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                return text && *text ? QDateTime::fromString(QString::fromUtf8(text),
                                                             QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
                                           .toMSecsSinceEpoch()
                                     : 0;
            };
            rows.firstMs = ms(2);
            rows.lastMs = ms(3);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// Of the first `written` stories of the wire, how many have a row.
qint64 storiesKept(const QString& file, qint64 written)
{
    qint64 kept = -1;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT COUNT(DISTINCT title) FROM stories WHERE title LIKE 'Flood %' AND "
                               "CAST(substr(title, 7) AS INTEGER) < ?",
                               -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_bind_int64(statement, 1, written) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            kept = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return kept;
}

// Stories in the given-up files of the folder (lines of an item added).
qint64 givenUpStories(const QString& folder)
{
    qint64 count = 0;
    for (const QFileInfo& file :
         QDir(folder).entryInfoList({QStringLiteral("GivenUpStories*.DWS")}, QDir::Files)) {
        QFile given(file.filePath());
        if (given.open(QIODevice::ReadOnly))
            count += given.readAll().count("A\t");
    }
    return count;
}

// Source 2 of the demo profile: a network wire to `port`; its folder in `folder`.
bool configure(quint16 port, QString& folder, QString& error)
{
    orvana::cSettings settings;
    if (!settings.ReadSettings(QStringLiteral("Demo"))) {
        error = QStringLiteral("the demo profile cannot be read");
        return false;
    }
    const QString first = orvana::GetPrivateProfileString(
        QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"), {}, settings.SourceIniFile(1));
    orvana::cSourceConfiguration wire;
    wire.Name = QStringLiteral("Flood Wire");
    wire.AutoAssignAudioToStories = false;
    auto& text = wire.TextConfiguration();
    text.SourceType = orvana::tstSerial;
    text.MinimumStorySize = 70;
    text.story.RawPrefix(QStringLiteral("ZCZC"));
    text.story.RawSuffix(QStringLiteral("NNNN"));
    for (orvana::cTextField* rule : {&text.Title, &text.Header}) {
        rule->LineNumber = 1;
        rule->RawSuffix(QStringLiteral("{0D}{0A}"));
    }
    const QString wireFile = QFileInfo(first).absolutePath() + QStringLiteral("/Flood Wire.ini");
    const QString wireIni = settings.SourceIniFile(2);
    folder = QFileInfo(wireIni).absolutePath();
    QDir().mkpath(folder);
    settings.NumberSources(2);
    if (first.isEmpty() || !wire.SaveToIni(wireFile) ||
        !orvana::WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                                           wireFile, wireIni) ||
        !orvana::WritePrivateProfileString(QStringLiteral("Serial"), QStringLiteral("CapturePort"),
                                           QStringLiteral("127.0.0.1:%1").arg(port), wireIni) ||
        !settings.WriteSettings(QStringLiteral("Demo"))) {
        error = QStringLiteral("the wire source cannot be written");
        return false;
    }
    return true;
}

// The floor: the same stories filed as rows through sqlite3 itself, one commit each; stories per second.
double floorRate(qint64 stories, QString& error)
{
    return sqliteFloorRate(stories, error, [](qint64 n, RawStory& story) {
        story.body = wireStory(n);
        story.title = "Flood " + QByteArray::number(n);
        story.author = "Flood Wire";
        story.reference = "wire";
        story.time = RawStory::now();
        story.key = "wire:" + QByteArray::number(n);
        return true;
    });
}

// A fresh home with the demo profile whose source 2 is a wire from `sender`; "" (and `error`) when not.
QString prepareHome(QTemporaryDir& home, const WireSender& sender, QString& folder, QString& error)
{
    const QString homePath = home.path();
    qputenv("ORVANA_HOME", QFile::encodeName(homePath));
    const QString runtime = homePath + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    if (!runDemoSetup(homePath)) {
        error = QStringLiteral("orvana_demo_setup failed");
        return {};
    }
    if (sender.port == 0 || !configure(sender.port, folder, error)) {
        if (error.isEmpty())
            error = QStringLiteral("the sender did not start");
        return {};
    }
    return homePath;
}

void BM_ProgramFilesAFastWire(benchmark::State& state)
{
    const qint64 stories = state.range(0);
    for (auto _ : state) {
        QTemporaryDir home;
        WireSender sender(wireStory, stories);
        QString folder;
        QString error;
        const QString homePath = prepareHome(home, sender, folder, error);
        if (homePath.isEmpty()) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        const QString database = demoNewsDatabaseFile();

        QProcess program;
        if (!startCaptureProgram(program, homePath)) {
            state.SkipWithError("OrvanaNewsCap4 did not start");
            return;
        }
        qint64 filed = 0;
        qint64 filedWhenSent = -1;
        double peakMb = 0;
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        bool endedEarly = false;
        while (sinceProgress.elapsed() < kStallMs) {
            if (program.waitForFinished(0) || program.state() != QProcess::Running) {
                endedEarly = true;
                break;
            }
            const qint64 now = readRows(database, false).count;
            if (now > filed) {
                filed = now;
                sinceProgress.restart();
            }
            if (filedWhenSent < 0 && sender.lastSentMs.load() >= 0)
                filedWhenSent = filed;
            peakMb = std::max(peakMb, residentMb(program.processId(), "VmRSS:"));
            if (filed >= stories)
                break;
            QThread::msleep(200); // polling a database file: no event to wait for
        }
        stopCaptureProgram(program);
        endDetachedHelpers(homePath);
        const Rows rows = readRows(database, true);
        const qint64 givenUp = givenUpStories(folder);
        if (rows.count <= 1 || rows.lastMs <= rows.firstMs) {
            state.SkipWithError("the program filed no story of the wire");
            return;
        }
        const double floor = floorRate(stories, error);
        if (!error.isEmpty()) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        const double filingSeconds = double(rows.lastMs - rows.firstMs) / 1000.0;
        const double rate = double(rows.count - 1) / filingSeconds;
        state.SetIterationTime(filingSeconds);
        state.counters["filed"] = double(rows.count);
        state.counters["duplicates"] = double(rows.count - rows.titles);
        state.counters["given_up"] = double(givenUp);
        state.counters["stories_per_second"] = rate;
        state.counters["floor_per_second"] = floor;
        state.counters["of_floor"] = rate / floor;
        state.counters["send_s"] = sender.lastSentMs.load() >= 0
                                       ? double(sender.lastSentMs.load() - sender.firstSentMs.load()) / 1000.0
                                       : -1;
        state.counters["first_row_s"] = double(rows.firstMs - sender.firstSentMs.load()) / 1000.0;
        state.counters["filed_when_sent"] = double(filedWhenSent);
        state.counters["peak_rss_mb"] = peakMb;
        state.counters["ended_early"] = endedEarly ? 1 : 0;
    }
}
BENCHMARK(BM_ProgramFilesAFastWire)
    ->ArgName("stories")
    ->Arg(500)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void BM_SigtermInABurst(benchmark::State& state)
{
    const qint64 stories = state.range(0);
    for (auto _ : state) {
        // The floor: the program stopped with nothing in hand.
        double idleStop = -1;
        {
            QTemporaryDir home;
            WireSender quiet(wireStory, 0);
            QString folder;
            QString error;
            const QString homePath = prepareHome(home, quiet, folder, error);
            QProcess program;
            if (homePath.isEmpty() || !startCaptureProgram(program, homePath)) {
                state.SkipWithError(error.isEmpty() ? "OrvanaNewsCap4 did not start"
                                                    : error.toUtf8().constData());
                return;
            }
            QThread::msleep(3000); // its start is over
            idleStop = stopCaptureProgram(program);
            endDetachedHelpers(homePath);
        }

        QTemporaryDir home;
        WireSender sender(wireStory, stories);
        QString folder;
        QString error;
        const QString homePath = prepareHome(home, sender, folder, error);
        QProcess program;
        if (homePath.isEmpty() || !startCaptureProgram(program, homePath)) {
            state.SkipWithError(error.isEmpty() ? "OrvanaNewsCap4 did not start"
                                                : error.toUtf8().constData());
            return;
        }
        const QString database = demoNewsDatabaseFile();
        QElapsedTimer waited;
        waited.start();
        while (sender.firstSentMs.load() < 0 && waited.elapsed() < kStallMs)
            QThread::msleep(20);
        while (QDateTime::currentMSecsSinceEpoch() - sender.firstSentMs.load() < 8000)
            QThread::msleep(20);
        const qint64 written = sender.sentStories.load();
        const double stop = stopCaptureProgram(program);
        const qint64 filedAtStop = std::max<qint64>(0, readRows(database, false).count);

        // Started again: what was written is filed from the journal.
        QProcess again;
        if (!startCaptureProgram(again, homePath)) {
            state.SkipWithError("OrvanaNewsCap4 did not start again");
            return;
        }
        qint64 filed = filedAtStop;
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        while (storiesKept(database, written) < written && sinceProgress.elapsed() < kStallMs &&
               again.state() == QProcess::Running) {
            QThread::msleep(200); // polling a database file: no event to wait for
            const qint64 now = readRows(database, false).count;
            if (now > filed) {
                filed = now;
                sinceProgress.restart();
            }
        }
        stopCaptureProgram(again);
        endDetachedHelpers(homePath);
        const Rows rows = readRows(database, true);
        state.SetIterationTime(std::max(stop, 0.0) / 1000.0);
        state.counters["stop_ms"] = stop;
        state.counters["idle_stop_ms"] = idleStop;
        state.counters["written"] = double(written);
        state.counters["filed_at_stop"] = double(filedAtStop);
        state.counters["filed"] = double(rows.count);
        state.counters["lost"] = double(written - storiesKept(database, written));
        state.counters["duplicates"] = double(rows.count - rows.titles);
    }
}
BENCHMARK(BM_SigtermInABurst)
    ->ArgName("stories")
    ->Arg(200)
    ->Arg(2000)
    ->Arg(20000)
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
