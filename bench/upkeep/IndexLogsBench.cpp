// The statistics upkeep the main window runs every minute on its thread (NewsDatabase::IndexLogs), with
// the event log and the story history each holding 1,000 / 100,000 / 1,000,000 rows, on SQLite and on
// PostgreSQL (the server named by ORVANA_BENCH_PG, or one of the benchmark's own).
//
// Beside it, timed in the same run call by call, its floor: the same upkeep of two tables of the same
// shape and indexes holding 1,000 rows each, on the same connection (what refreshing the statistics
// costs when there is almost nothing to look at). Counters: upkeep_ms, floor_ms, of_floor (the floor's
// time over the upkeep's; a bounded upkeep keeps it level as the logs grow) and full_analyze_ms, a plain
// ANALYZE of the two logs, timed once, for comparison.
#include "support/BenchNewsDatabase.h"
#include "support/PostgresServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>

using namespace orvana;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A News Database whose event log and story history hold `rows` rows each, with the floor's two small
// tables beside them.
struct LogsDatabase
{
    QTemporaryDir location;
    NewsDatabase db;
    // The benchmark's own session to the database: it fills the logs and runs the floor's statements.
    std::unique_ptr<newsdb::SqlConnection> connection;
    QString error;
    double fullAnalyzeSeconds = 0;

    LogsDatabase(const QString& setting, qint64 rows)
    {
        if (!location.isValid() || !openBenchNewsDatabase(db, location.path(), setting, "bench_upkeep")) {
            error = QStringLiteral("the benchmark database could not be made");
            return;
        }
        connection = db.ConnectionRecipe_get().open(error);
        if (!connection) {
            error = QStringLiteral("no session to the benchmark database: ") + error;
            return;
        }
        newsdb::SqlConnection& sql = *connection;
        const QDateTime now = QDateTime::currentDateTime();
        const QString numbers = numbersUpTo();
        newsdb::SqlTransaction transaction(sql);
        const bool filled =
            transaction.ok() &&
            sql.exec(numbers + QStringLiteral("INSERT INTO \"EventLog\" (\"Time\", \"ComputerName\", "
                                              "\"LoginName\", \"Text\") SELECT ?, 'studio-1', 'news', "
                                              "'Saved Story ' || i FROM n"),
                     {rows, now})
                .ok() &&
            sql.exec(numbers + QStringLiteral("INSERT INTO \"StoryHistory\" (\"Code\", \"StoryReference\", "
                                              "\"Time\", \"Text\") SELECT 41, i, ?, 'Captured' FROM n"),
                     {rows, now})
                .ok() &&
            // The floor's tables: the same columns and indexes, 1,000 rows.
            sql.exec(
                   QStringLiteral("CREATE TABLE \"FloorEventLog\" AS SELECT * FROM \"EventLog\" LIMIT 1000"))
                .ok() &&
            sql.exec(QStringLiteral("CREATE INDEX \"FloorEventLogTime\" ON \"FloorEventLog\" (\"Time\")"))
                .ok() &&
            sql.exec(QStringLiteral(
                         "CREATE TABLE \"FloorStoryHistory\" AS SELECT * FROM \"StoryHistory\" LIMIT 1000"))
                .ok() &&
            sql
                .exec(QStringLiteral(
                    "CREATE INDEX \"FloorStoryHistoryStory\" ON \"FloorStoryHistory\" (\"StoryReference\")"))
                .ok() &&
            sql.exec(QStringLiteral(
                         "CREATE INDEX \"FloorStoryHistoryTime\" ON \"FloorStoryHistory\" (\"Time\")"))
                .ok() &&
            transaction.commit();
        if (!filled) {
            error = QStringLiteral("the benchmark database could not be filled");
            return;
        }
        // What the upkeep was before it was bounded: a full analysis of both logs.
        const auto start = Clock::now();
        for (const char* table : {"\"EventLog\"", "\"StoryHistory\""})
            sql.exec(QStringLiteral("ANALYZE ") + QLatin1String(table));
        fullAnalyzeSeconds = secondsSince(start);
    }

    // The upkeep's statements on the floor's tables.
    bool floor()
    {
        newsdb::SqlConnection& sql = *connection;
        const bool sqlite = sql.engine() == newsdb::SqlEngine::SQLite;
        if (sqlite && !sql.exec(QStringLiteral("PRAGMA analysis_limit = 1000")).ok())
            return false;
        newsdb::SqlTransaction transaction(sql);
        return transaction.ok() &&
               (sqlite || sql.exec(QStringLiteral("SET LOCAL default_statistics_target = 10")).ok()) &&
               sql.exec(QStringLiteral("ANALYZE \"FloorEventLog\"")).ok() &&
               sql.exec(QStringLiteral("ANALYZE \"FloorStoryHistory\"")).ok() && transaction.commit();
    }
};

// One database per engine and size, kept while the benchmark library calls the benchmark again.
std::map<std::pair<QString, qint64>, std::unique_ptr<LogsDatabase>> g_databases;

// Started on first use, stopped before the program ends.
std::unique_ptr<BenchPostgresServer> g_postgres;

QString postgres()
{
    if (!g_postgres)
        g_postgres = std::make_unique<BenchPostgresServer>();
    return g_postgres->setting();
}

void indexLogs(benchmark::State& state, const QString& setting)
{
    if (setting.isEmpty()) {
        state.SkipWithError("no PostgreSQL server (set ORVANA_BENCH_PG)");
        return;
    }
    auto& slot = g_databases[{setting, state.range(0)}];
    if (!slot)
        slot = std::make_unique<LogsDatabase>(setting, state.range(0));
    LogsDatabase& logs = *slot;
    if (!logs.error.isEmpty()) {
        state.SkipWithError(logs.error.toUtf8().constData());
        return;
    }
    double upkeepSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!logs.db.IndexLogs()) {
            state.SkipWithError("IndexLogs failed");
            return;
        }
        const double upkeep = secondsSince(t0);
        const auto t1 = Clock::now();
        if (!logs.floor()) {
            state.SkipWithError("the floor failed");
            return;
        }
        floorSeconds += secondsSince(t1);
        upkeepSeconds += upkeep;
        state.SetIterationTime(upkeep);
    }
    const double n = double(state.iterations());
    state.counters["upkeep_ms"] = 1000.0 * upkeepSeconds / n;
    state.counters["floor_ms"] = 1000.0 * floorSeconds / n;
    state.counters["of_floor"] = upkeepSeconds > 0 ? floorSeconds / upkeepSeconds : 0;
    state.counters["full_analyze_ms"] = 1000.0 * logs.fullAnalyzeSeconds;
    state.counters["rows"] = double(state.range(0));
}

void BM_IndexLogs_SQLite(benchmark::State& state)
{
    indexLogs(state, QStringLiteral("sqlite"));
}

void BM_IndexLogs_PostgreSQL(benchmark::State& state)
{
    indexLogs(state, postgres());
}

} // namespace

BENCHMARK(BM_IndexLogs_SQLite)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK(BM_IndexLogs_PostgreSQL)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_databases.clear();
    g_postgres.reset();
    return 0;
}
