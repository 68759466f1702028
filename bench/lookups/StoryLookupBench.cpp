// Lookups of a News Database whose cost must stay flat as a station grows, at 1,000, 10,000 and 100,000
// stories (and as many history entries) on SQLite and PostgreSQL:
//   BM_StoriesAnnouncingAudio: the stories announcing an imported audio file by name, as every imported
//     file asks (audioimport::StoriesAnnouncingAudio); one story of the database announces it.
//   BM_HistoryHousekeeping: the housekeeping's removal of the history entries past their keeping time
//     (the statement of NewsDatabase::PerformHousekeeping); none is old enough, as on most runs.
// Beside each, timed in the same run: floor_us, the engine answering the cheapest question of the same
// shape through a session of the benchmark's own (one story read by its number; one history entry deleted by
// its number, which does not exist), and of_floor, the floor's time over the lookup's.
//
// PostgreSQL: the server named by ORVANA_BENCH_PG, or one of the benchmark's own (support/PostgresServer.h).
#include "capture/audioimport/AudioImport.h"
#include "services/newsdb/NewsDatabase.h"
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

// A News Database of `stories` stories, story n announcing "news<n>.mp3", and as many recent history
// entries.
struct FilledDatabase
{
    QTemporaryDir location;
    NewsDatabase db;
    // The benchmark's own session to the database: it fills the tables and runs the floor's statements.
    std::unique_ptr<newsdb::SqlConnection> connection;
    QString error;

    FilledDatabase(const QString& setting, qint64 stories)
    {
        if (!location.isValid() || !openBenchNewsDatabase(db, location.path(), setting, "bench_lookup")) {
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
            sql.exec(numbers + QStringLiteral("INSERT INTO \"Stories\" (\"Title\", \"Body\", "
                                              "\"OriginalAudioFile\", \"Created\", \"LastModified\") "
                                              "SELECT 'Story ' || i, 'A story body.', 'news' || i || '.mp3', "
                                              "?, ? FROM n"),
                     {stories, now, now})
                .ok() &&
            sql.exec(numbers + QStringLiteral("INSERT INTO \"StoryHistory\" (\"Code\", \"StoryReference\", "
                                              "\"Time\", \"Text\") SELECT 41, i, ?, 'Captured' FROM n"),
                     {stories, now})
                .ok() &&
            transaction.commit();
        if (!filled) {
            error = QStringLiteral("the benchmark database could not be filled");
            return;
        }
        for (const char* table : {"\"Stories\"", "\"StoryHistory\""})
            sql.exec(QStringLiteral("ANALYZE ") + QLatin1String(table));
    }
};

// One database per engine and size, kept while the benchmark library calls the benchmark again and
// closed before the program ends.
std::map<std::pair<QString, qint64>, std::unique_ptr<FilledDatabase>> g_databases;

FilledDatabase* databaseFor(const QString& setting, qint64 stories)
{
    auto& slot = g_databases[{setting, stories}];
    if (!slot)
        slot = std::make_unique<FilledDatabase>(setting, stories);
    return slot.get();
}

using Clock = std::chrono::steady_clock;

// Runs `lookup` per iteration and `floor` beside it, and reports both.
template <typename Lookup, typename Floor> void timed(benchmark::State& state, Lookup lookup, Floor floor)
{
    double lookupSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!lookup()) {
            state.SkipWithError("the lookup failed");
            return;
        }
        const auto t1 = Clock::now();
        if (!floor()) {
            state.SkipWithError("the floor failed");
            return;
        }
        const auto t2 = Clock::now();
        lookupSeconds += std::chrono::duration<double>(t1 - t0).count();
        floorSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double n = double(state.iterations());
    state.counters["lookup_us"] = 1e6 * lookupSeconds / n;
    state.counters["floor_us"] = 1e6 * floorSeconds / n;
    state.counters["of_floor"] = lookupSeconds > 0 ? floorSeconds / lookupSeconds : 0;
    state.counters["stories"] = double(state.range(0));
}

void storiesAnnouncingAudio(benchmark::State& state, const QString& setting)
{
    if (setting.isEmpty()) {
        state.SkipWithError("no PostgreSQL server (set ORVANA_BENCH_PG)");
        return;
    }
    FilledDatabase* filled = databaseFor(setting, state.range(0));
    if (!filled->error.isEmpty()) {
        state.SkipWithError(filled->error.toUtf8().constData());
        return;
    }
    const qint64 middle = state.range(0) / 2;
    const QString file = QStringLiteral("/audio/NEWS%1.mp3").arg(middle);
    newsdb::SqlConnection& sql = *filled->connection;
    timed(
        state, [&] { return audioimport::StoriesAnnouncingAudio(sql, file).size() == 1; },
        [&] {
            newsdb::SqlResult row =
                sql.exec(QStringLiteral("SELECT \"Reference\", \"OriginalAudioFile\" FROM \"Stories\" WHERE "
                                        "\"Reference\" = ?"),
                         {middle});
            return row.next();
        });
}

void historyHousekeeping(benchmark::State& state, const QString& setting)
{
    if (setting.isEmpty()) {
        state.SkipWithError("no PostgreSQL server (set ORVANA_BENCH_PG)");
        return;
    }
    FilledDatabase* filled = databaseFor(setting, state.range(0));
    if (!filled->error.isEmpty()) {
        state.SkipWithError(filled->error.toUtf8().constData());
        return;
    }
    newsdb::SqlConnection& sql = *filled->connection;
    const QDateTime limit = QDateTime::currentDateTime().addDays(-30);
    timed(
        state,
        [&] {
            return sql.exec(QStringLiteral("DELETE FROM \"StoryHistory\" WHERE \"Time\" < ?"), {limit}).ok();
        },
        [&] {
            return sql.exec(QStringLiteral("DELETE FROM \"StoryHistory\" WHERE \"Reference\" = ?"), {-1})
                .ok();
        });
}

// Started on first use, stopped before the program ends.
std::unique_ptr<BenchPostgresServer> g_postgres;

QString postgres()
{
    if (!g_postgres)
        g_postgres = std::make_unique<BenchPostgresServer>();
    return g_postgres->setting();
}

void BM_StoriesAnnouncingAudio_SQLite(benchmark::State& state)
{
    storiesAnnouncingAudio(state, QStringLiteral("sqlite"));
}
void BM_StoriesAnnouncingAudio_PostgreSQL(benchmark::State& state)
{
    storiesAnnouncingAudio(state, postgres());
}
void BM_HistoryHousekeeping_SQLite(benchmark::State& state)
{
    historyHousekeeping(state, QStringLiteral("sqlite"));
}
void BM_HistoryHousekeeping_PostgreSQL(benchmark::State& state)
{
    historyHousekeeping(state, postgres());
}

} // namespace

BENCHMARK(BM_StoriesAnnouncingAudio_SQLite)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK(BM_StoriesAnnouncingAudio_PostgreSQL)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK(BM_HistoryHousekeeping_SQLite)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK(BM_HistoryHousekeeping_PostgreSQL)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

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
