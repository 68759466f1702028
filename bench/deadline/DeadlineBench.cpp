// What the deadline on every wait for PostgreSQL costs (services/newsdb/ServerWatch): filing rows one
// statement each, 10 / 100 / 1,000 statements per commit, on a server with fsync on (the benchmark's own,
// or the one named by ORVANA_BENCH_PG), through SqlConnection on the program's thread, where every
// statement, BEGIN and COMMIT is watched.
// Beside it, in the same run: floor_us, the same statements through libpq directly on a connection of its
// own (prepared once, no watch: the blocking path), of_floor, the floor's time over the watched one's, and
// watch_ns, what arming and ending one watch costs by itself (measured on that libpq connection).
#include "services/newsdb/ServerWatch.h"
#include "services/newsdb/SqlConnection.h"
#include "support/PostgresServer.h"

#include <QCoreApplication>
#include <QVariant>

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <memory>

Q_DECLARE_OPAQUE_POINTER(PGconn*)
Q_DECLARE_METATYPE(PGconn*)

using namespace orvana;
using Steady = std::chrono::steady_clock;

namespace {

std::unique_ptr<BenchPostgresServer> g_postgres;

struct Peers
{
    std::unique_ptr<newsdb::SqlConnection> watched;
    PGconn* raw = nullptr;
    QString error;

    Peers()
    {
        g_postgres = std::make_unique<BenchPostgresServer>();
        const auto setting = newsdb::ConnectionSetting::parse(g_postgres->setting());
        if (!setting.isValid()) {
            error = g_postgres->error();
            return;
        }
        watched = newsdb::SqlConnection::openPostgres(setting, QStringLiteral("postgres"), error);
        if (!watched)
            return;
        watched->exec(QStringLiteral("DROP TABLE IF EXISTS \"bench_deadline\""));
        watched->exec(QStringLiteral("CREATE TABLE \"bench_deadline\" (\"id\" BIGINT, \"text\" TEXT)"));
        const QByteArray info = QStringLiteral("host=%1 port=%2 user=%3 dbname=postgres")
                                    .arg(setting.host)
                                    .arg(setting.port)
                                    .arg(setting.user)
                                    .toUtf8();
        raw = PQconnectdb(info.constData());
        if (PQstatus(raw) != CONNECTION_OK) {
            error = QString::fromUtf8(PQerrorMessage(raw));
            return;
        }
        PQclear(
            PQprepare(raw, "insert", "INSERT INTO bench_deadline (id, text) VALUES ($1, $2)", 2, nullptr));
    }
    ~Peers()
    {
        if (raw)
            PQfinish(raw);
        watched.reset();
        g_postgres.reset();
    }
};

std::unique_ptr<Peers> g_peers; // made on first use, ended before the program ends (its server with it)

Peers& peers()
{
    if (!g_peers)
        g_peers = std::make_unique<Peers>();
    return *g_peers;
}

bool rawCommand(PGconn* connection, const char* command)
{
    PGresult* result = PQexec(connection, command);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return ok;
}

void BM_FilingWatched(benchmark::State& state)
{
    Peers& p = peers();
    if (!p.error.isEmpty() || !p.watched) {
        state.SkipWithError(p.error.toUtf8().constData());
        return;
    }
    const qint64 statements = state.range(0);
    const QString insert = QStringLiteral("INSERT INTO \"bench_deadline\" (\"id\", \"text\") VALUES (?, ?)");
    const QString text = QStringLiteral("A story body of a usual length, filed one row at a time.");
    const QByteArray rawText = text.toUtf8();
    double watchedSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Steady::now();
        {
            newsdb::SqlTransaction transaction(*p.watched);
            for (qint64 i = 0; i < statements; ++i)
                p.watched->exec(insert, {i, text});
            if (!transaction.commit()) {
                state.SkipWithError("the watched filing failed");
                return;
            }
        }
        const auto t1 = Steady::now();
        rawCommand(p.raw, "BEGIN");
        for (qint64 i = 0; i < statements; ++i) {
            const QByteArray id = QByteArray::number(i);
            const char* values[2] = {id.constData(), rawText.constData()};
            PQclear(PQexecPrepared(p.raw, "insert", 2, values, nullptr, nullptr, 0));
        }
        if (!rawCommand(p.raw, "COMMIT")) {
            state.SkipWithError("the floor's filing failed");
            return;
        }
        const auto t2 = Steady::now();
        watchedSeconds += std::chrono::duration<double>(t1 - t0).count();
        floorSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    // One watch armed and ended, by itself, many times.
    newsdb::ServerWatch watch;
    watch.attach(QVariant::fromValue(p.raw));
    constexpr int kWaits = 10000;
    const auto w0 = Steady::now();
    for (int i = 0; i < kWaits; ++i) {
        newsdb::ServerWatch::Wait wait(watch, newsdb::ServerWatch::kDeadlineMs);
        benchmark::DoNotOptimize(wait.end());
    }
    const double watchSeconds = std::chrono::duration<double>(Steady::now() - w0).count() / kWaits;
    const double n = double(state.iterations()) * double(statements);
    state.counters["us_per_statement"] = 1e6 * watchedSeconds / n;
    state.counters["floor_us"] = 1e6 * floorSeconds / n;
    state.counters["of_floor"] = watchedSeconds > 0 ? floorSeconds / watchedSeconds : 0;
    state.counters["watch_ns"] = 1e9 * watchSeconds;
    state.counters["statements"] = double(statements);
}

} // namespace

BENCHMARK(BM_FilingWatched)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv); // the watched connection is one of the program's thread
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_peers.reset();
    return 0;
}
