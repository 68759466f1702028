// The real OrvanaNewsCap4 (offscreen, a fresh ORVANA_HOME, a network wire sending to it) on a PostgreSQL
// server of its own behind pg_commit_proxy.py, in each kind of stall of uitest/ServerStalls.h. Per stall:
// sigterm_ms, how long the program takes to end on a SIGTERM sent 3 s into the stall, beside its floor
// sigterm_floor_ms (1.5 s); window_ms, the window thread's longest stall from the stall's start to the
// SIGTERM, beside its floor window_floor_ms (1 s), and window_well_ms, the same over 3 s with the server
// well just before. The window thread is measured from outside the program: the benchmark sends the
// program's message window (the one the Twitter and RSS programs send to) WM_NULL back to back, each
// answered by the window thread's event loop; the longest round trip is the longest time that thread
// did not run its events (within a few milliseconds).
//
// BM_SlowServer: the same station on a server that is slow rather than stalled: the proxy delivers every
// reply of the server late by 500, 700, 1,200 or 3,000 ms while five wire stories come. window_ms, the
// window thread's longest stall while they are filed, beside window_floor_ms (200 ms); filed, how many of
// the six stories are stored (each exactly once, else once_each is 0), file_s, how long they took.
//
// BM_RoundTrips: the station on a link that adds 100 ms to every round trip, sent 2, 20 or 200 stories
// back to back (a backlog). round_trips_per_story, the round trips the program made (all its
// connections, counted by the proxy) per story; backlog_s, the time until every story is stored; beside
// them floor_s, the same rows (a story, its key, its history entry, its event line) sent through libpq on
// the same link in one pipeline.
#include "TestEnvironment.h"
#include "uitest/ServerStalls.h"

#include "net/windowmessages/WindowMessages.h"
#include "support/ProgramWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>

using namespace shelltest::stalls;

namespace {

// Starts the station with its wire source and waits for its first story.
bool startStation(Station& s)
{
    return s.start(QString(), false) && s.startProgram() && s.send(QStringLiteral("Before")) &&
           shelltest::waitWhileRunning(s.program, [&] { return s.stored().size() == 1; });
}

// The proxy's count of round trips so far; -1 when it did not answer.
qint64 roundTrips(Station& s)
{
    s.proxy.write("turns\n");
    const QString answer = s.proxy.readLine();
    return answer.startsWith(QLatin1String("turns ")) ? answer.mid(6).toLongLong() : -1;
}

// True when every title of `titles` is stored exactly once.
bool eachOnce(const QMap<QString, int>& stored, const QStringList& titles)
{
    return std::all_of(titles.cbegin(), titles.cend(),
                       [&](const QString& t) { return stored.value(t) == 1; });
}

// The longest answer of the program's message window to WM_NULL over `ms`; -1 when it never answered.
qint64 longestAnswerMs(int ms)
{
    const orvana::HWND window = orvana::FindWindow(kMessageWindowTitle);
    if (window == 0)
        return -1;
    QElapsedTimer span;
    span.start();
    qint64 longest = 0;
    while (span.elapsed() < ms) {
        const qint64 answer = windowAnswerMs(window, 30000);
        if (answer < 0)
            return -1;
        longest = std::max(longest, answer);
        QThread::msleep(2);
    }
    return longest;
}

void BM_Stall(benchmark::State& state)
{
    const Stall& stall = kinds()[static_cast<size_t>(state.range(0))];
    state.SetLabel(stall.name);
    for (auto _ : state) {
        orvana::test::resetEnvironment();
        Station s;
        if (!s.start(stall.slowName ? QStringLiteral(ORVANA_SLOW_NAME_SHIM) : QString(), stall.audioFolder) ||
            !s.startProgram() || !s.send(QStringLiteral("Before the stall")) ||
            !shelltest::waitWhileRunning(s.program, [&] { return s.stored().size() == 1; })) {
            state.SkipWithError("the station did not start");
            return;
        }
        const qint64 well = longestAnswerMs(kIntoTheStallMs);
        if (!stall.begin(s) || !s.send(QStringLiteral("During the stall"))) {
            state.SkipWithError("the stall did not begin");
            return;
        }
        const qint64 window = longestAnswerMs(kIntoTheStallMs);
        const qint64 ended = s.terminate();
        stall.end(s);
        state.SetIterationTime(static_cast<double>(ended) / 1000.0);
        state.counters["sigterm_ms"] = static_cast<double>(ended);
        state.counters["sigterm_floor_ms"] = 1500;
        state.counters["window_ms"] = static_cast<double>(window);
        state.counters["window_floor_ms"] = 1000;
        state.counters["window_well_ms"] = static_cast<double>(well);
    }
}
BENCHMARK(BM_Stall)
    ->DenseRange(0, static_cast<int>(kinds().size()) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void BM_SlowServer(benchmark::State& state)
{
    const int lateMs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        orvana::test::resetEnvironment();
        Station s;
        if (!startStation(s)) {
            state.SkipWithError("the station did not start");
            return;
        }
        if (!s.tell("late " + QByteArray::number(lateMs), QStringLiteral("late"))) {
            state.SkipWithError("the proxy did not answer");
            return;
        }
        QStringList titles{QStringLiteral("Before")};
        for (int i = 1; i <= 5; ++i) {
            titles << QStringLiteral("Slow %1").arg(i);
            s.send(titles.last());
        }
        QElapsedTimer took;
        took.start();
        qint64 window = 0;
        QMap<QString, int> stored;
        while (took.elapsed() < 180000 && s.program.state() == QProcess::Running) {
            window = std::max(window, longestAnswerMs(1000));
            stored = s.stored();
            if (std::all_of(titles.cbegin(), titles.cend(),
                            [&](const QString& t) { return stored.contains(t); }))
                break;
        }
        const double fileSeconds = static_cast<double>(took.elapsed()) / 1000.0;
        const qint64 ended = s.terminate();
        state.SetIterationTime(fileSeconds);
        state.counters["window_ms"] = static_cast<double>(window);
        state.counters["window_floor_ms"] = 200;
        state.counters["filed"] = static_cast<double>(stored.size());
        state.counters["once_each"] = eachOnce(stored, titles) ? 1 : 0;
        state.counters["file_s"] = fileSeconds;
        state.counters["sigterm_ms"] = static_cast<double>(ended);
    }
}
BENCHMARK(BM_SlowServer)
    ->Arg(500)
    ->Arg(700)
    ->Arg(1200)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// The same rows as a story's filing, `count` times, through libpq on the link of `s`, in one pipeline;
// the seconds it took, -1 when it failed.
double pipelinedFloor(Station& s, int count)
{
    const auto direct = orvana::newsdb::ConnectionSetting::parse(s.server.setting());
    const QByteArray info = QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3 sslmode=disable")
                                .arg(s.proxy.port)
                                .arg(direct.user, kDatabase.toLower())
                                .toUtf8();
    PGconn* connection = PQconnectdb(info.constData());
    if (PQstatus(connection) != CONNECTION_OK) {
        PQfinish(connection);
        return -1;
    }
    const char* sql =
        "WITH s AS (INSERT INTO stories (title, body) VALUES ($1, $2) RETURNING reference), "
        "k AS (INSERT INTO capturedkeys (sourcereference, capturekey, storyreference) VALUES (1, $1, (SELECT "
        "reference FROM s))), h AS (INSERT INTO storyhistory (code, storyreference) VALUES (1, (SELECT "
        "reference FROM s))), e AS (INSERT INTO eventlog (text) VALUES ($1)) SELECT reference FROM s";
    QElapsedTimer took;
    took.start();
    bool ok = PQenterPipelineMode(connection) == 1;
    std::vector<QByteArray> titles;
    for (int i = 0; ok && i < count; ++i) {
        titles.push_back(QByteArray("floor ") + QByteArray::number(i));
        const char* values[] = {titles.back().constData(), "The council met late into the evening."};
        ok = PQsendQueryParams(connection, sql, 2, nullptr, values, nullptr, nullptr, 0) == 1;
    }
    ok = ok && PQpipelineSync(connection) == 1;
    int results = 0;
    while (ok) {
        PGresult* result = PQgetResult(connection);
        if (!result)
            continue;
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        if (status == PGRES_PIPELINE_SYNC)
            break;
        ok = status == PGRES_TUPLES_OK;
        ++results;
    }
    const double seconds = static_cast<double>(took.elapsed()) / 1000.0;
    PQfinish(connection);
    return ok && results == count ? seconds : -1;
}

void BM_RoundTrips(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        orvana::test::resetEnvironment();
        Station s;
        if (!startStation(s) || !s.tell("late 100", QStringLiteral("late"))) {
            state.SkipWithError("the station did not start");
            return;
        }
        const qint64 before = roundTrips(s);
        QStringList titles{QStringLiteral("Before")};
        QByteArray backlog;
        for (int i = 1; i <= count; ++i) {
            titles << QStringLiteral("Backlog %1").arg(i);
            backlog += shelltest::wireStory(titles.last());
        }
        s.line->write(backlog);
        s.line->waitForBytesWritten(10000);
        QElapsedTimer took;
        took.start();
        QMap<QString, int> stored;
        shelltest::waitWhileRunning(
            s.program,
            [&] {
                stored = s.stored();
                return stored.size() >= titles.size();
            },
            300000);
        const double seconds = static_cast<double>(took.elapsed()) / 1000.0;
        const qint64 after = roundTrips(s);
        s.terminate();
        const double floor = pipelinedFloor(s, count);
        state.SetIterationTime(seconds);
        state.counters["round_trips_per_story"] = static_cast<double>(after - before) / count;
        state.counters["backlog_s"] = seconds;
        state.counters["floor_s"] = floor;
        state.counters["once_each"] = eachOnce(stored, titles) ? 1 : 0;
    }
}
BENCHMARK(BM_RoundTrips)
    ->Arg(2)
    ->Arg(20)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    orvana::test::beginRun();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    orvana::test::endRun();
    return 0;
}
