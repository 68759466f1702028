// Stories per second when captured stories are saved one by one, each in its own transaction, as the
// story pipeline saves them. SQLite always; PostgreSQL when ORVANA_BENCH_PG holds a connection setting
// ("postgresql://user@host:port/"; the user needs the right to create databases).
#include "AnswerWait.h"
#include "services/newsdb/NewsDatabase.h"
#include "support/BenchNewsDatabase.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace orvana;

namespace {

// Makes one fresh News Database for one call of the benchmark; `ok` is true only when the
// directory, the creation, the open and CompleteOpen all succeeded, and the chain stops at the
// first step that fails.
struct BenchDatabase
{
    QTemporaryDir location;
    NewsDatabase db;
    bool ok = false;

    explicit BenchDatabase(const QString& setting)
    {
        // The benchmark library calls the benchmark several times: one database per call.
        static int run = 0;
        // The process id and a counter keep the names apart across calls and processes: process
        // 4242 on its third call gets "bench_4242_3".
        const QString name = QStringLiteral("bench_%1_%2").arg(QCoreApplication::applicationPid()).arg(++run);
        DatabaseServer server;
        qint16 status = -1;
        ok = location.isValid() &&
             server.CreateDatabase(20, location.path(), setting, name, QStringLiteral("Benchmark"), true,
                                   status) &&
             openNewsDatabaseAndWait(db, location.path(), setting, name) == NewsDatabase::ndbOK &&
             db.CompleteOpen();
    }
};

void saveStories(benchmark::State& state, const QString& setting)
{
    BenchDatabase bench(setting);
    if (!bench.ok) {
        state.SkipWithError("the benchmark database could not be made");
        return;
    }
    // Built once, outside the loop, so that only the saving is timed: 40 lines of 43 characters,
    // 1720 characters in all.
    const QString body = QStringLiteral("A captured story body with several lines.\r\n").repeated(40);
    qint64 n = 0;
    for (auto _ : state) {
        auto story = bench.db.NewStory();
        // ++n gives each story its own title: "Story 1", "Story 2", and so on.
        story->Title_let(QStringLiteral("Story %1").arg(++n));
        story->Author_let(QStringLiteral("Wire"));
        story->Body_let(body);
        story->Category_let(200);
        story->Priority_let(3);
        story->Flags_let(512);
        story->Created_let(QDateTime::currentDateTime());
        // Waits up to 60000 for SaveStory's reply; `saved` is false when none came, and its first
        // value is the save's success.
        const auto saved = test::answerWithin<bool, newsdb::SqlFault>(
            [&](auto reply) { bench.db.SaveStory(story, nullptr, reply); }, 60000);
        if (!saved || !std::get<0>(*saved)) {
            state.SkipWithError("SaveStory failed");
            // break, not return, so that the counter below is still set for the iterations already
            // run.
            break;
        }
    }
    // kIsRate divides by the elapsed time: 500 stories in 2 seconds give 250.
    state.counters["stories_per_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The SQLite run is always registered; UseRealTime times by the wall clock, since each
    // iteration waits for a reply.
    benchmark::RegisterBenchmark("SaveStory/sqlite",
                                 [](benchmark::State& s) { saveStories(s, QStringLiteral("sqlite")); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const QString pg = qEnvironmentVariable("ORVANA_BENCH_PG");
    if (!pg.isEmpty()) {
        benchmark::RegisterBenchmark("SaveStory/postgresql",
                                     [pg](benchmark::State& s) { saveStories(s, pg); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
