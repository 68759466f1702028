// Stories per second through a source's story pipeline and its filing, as a folder pass files them (each with
// its processed-item key, the window's updates those of a pass): a 5 KB wire story with a typical
// configuration (title, author and header rules, category catch words, priority codes, forced line
// breaks to join), on an SQLite News Database and on a PostgreSQL server with fsync on.
//
// Next to it, in the same run and interleaved story by story, its floor: the same rows (story, key,
// history entry, event line) written with the database's own client library into a database of the
// same schema, statements prepared once, one commit per story (support/RawStoryStore.h). The counters:
// stories_per_second, floor_per_second and of_floor (the first divided by the second).
//
// PostgreSQL: the server named by ORVANA_BENCH_PG, or one of the benchmark's own (support/PostgresServer.h).
#include "base/core/IniFile.h"
#include "capture/context/News4_API.h"
#include "capture/source/CaptureSource.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"
#include "support/BenchNewsDatabase.h"
#include "support/PostgresServer.h"
#include "support/RawStoryStore.h"
#include "ui/source/frmSource.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>

using namespace orvana;

namespace {

// About 5 KB: a header block, then paragraphs broken at 70 columns.
QString wireStory(qint64 n)
{
    QString text = QStringLiteral("ZCZC\nTITLE: Storm hits the coast %1\nBY: Regional desk\nCAT: WEATHER\n"
                                  "PRI: URGENT\n\n")
                       .arg(n);
    while (text.size() < 5000)
        text += QStringLiteral("The storm that crossed the coast overnight brought down power lines in\n"
                               "several towns and closed the main road north of the harbour for most\n"
                               "of the morning, the regional emergency service said on Tuesday.\n\n");
    return text;
}

void configure(cSourceConfiguration& config)
{
    config.Name = QStringLiteral("Wire");
    cSourceText& text = config.TextConfiguration();
    text.MinimumStorySize = 70;
    const auto rule = [](cTextField& field, const char* prefix) {
        field.RawPrefix(QLatin1String(prefix));
        field.RawSuffix(QStringLiteral("{0A}"));
    };
    rule(text.Title, "TITLE: ");
    rule(text.Author, "BY: ");
    rule(text.Category, "CAT: ");
    rule(text.Priority, "PRI: ");
    rule(text.Header, "PRI: ");
    text.PriorityCode(1, QStringLiteral("FLASH"));
    text.PriorityCode(2, QStringLiteral("URGENT"));
    text.PriorityFieldSearchOrder = 4;
    text.RemoveChar(1, 7);
    text.AddCategoryCode(CategoryCodeEntry{QStringLiteral("WEATHER"), cwfCategory, cwmWholeField, 1});
}

// A database of the News schema for the setting, with a name of this run.
bool makeDatabase(const QString& location, const QString& setting, const QString& name)
{
    DatabaseServer server;
    qint16 status = -1;
    return server.CreateDatabase(20, location, setting, name, QStringLiteral("News"), true, status);
}

QString runName(const char* prefix)
{
    static int run = 0;
    return QStringLiteral("%1_%2_%3")
        .arg(QLatin1String(prefix))
        .arg(QCoreApplication::applicationPid())
        .arg(++run);
}

// The floor of one engine.
class Floor
{
public:
    virtual ~Floor() = default;
    virtual bool save(const RawStory& story) = 0;
};

class SqliteFloor : public Floor
{
public:
    bool open(const QString& location, const QString& name)
    {
        return makeDatabase(location, QStringLiteral("sqlite"), name) &&
               store_.open(DatabaseServer::sqliteFile(location, name));
    }
    bool save(const RawStory& story) override { return store_.save(story); }

private:
    RawSqliteStore store_;
};

#ifdef ORVANA_BENCH_LIBPQ
class PostgresFloor : public Floor
{
public:
    bool open(const QString& location, const QString& setting, const QString& name)
    {
        const newsdb::ConnectionSetting server = newsdb::ConnectionSetting::parse(setting);
        return makeDatabase(location, setting, name) &&
               store_.open(server.host, server.port, server.user, name);
    }
    bool save(const RawStory& story) override { return store_.save(story); }

private:
    RawPostgresStore store_;
};
#endif

void processStories(benchmark::State& state, const QString& setting, Floor& floor)
{
    QTemporaryDir home;
    qputenv("ORVANA_HOME", home.path().toUtf8());
    News4Context context;
    context.clsSettings = std::make_shared<cSettings>();
    context.clsSettings->ReadSettings(QStringLiteral("Bench"));
    const QString location = home.path() + QStringLiteral("/NewsData");
    QDir().mkpath(location);
    const QString name = runName("bench_news");
    context.NewsDB = std::make_shared<NewsDatabase>();
    if (!makeDatabase(location, setting, name) ||
        openNewsDatabaseAndWait(*context.NewsDB, location, setting, name) != NewsDatabase::ndbOK ||
        !context.NewsDB->CompleteOpen()) {
        state.SkipWithError("the benchmark database could not be made");
        return;
    }
    const QString ini = context.clsSettings->SourceIniFile(1);
    QDir().mkpath(QFileInfo(ini).absolutePath());
    WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                              home.path() + QStringLiteral("/Wire.ini"), ini);
    frmSource window(context);
    window.Capture()->SourceNumber = 1;
    window.Form_Load();
    configure(*window.Capture()->clsSourceConfig);
    const std::shared_ptr<capture::CaptureSource> source = window.Capture();

    using Clock = std::chrono::steady_clock;
    double floorSeconds = 0;
    qint64 n = 0;
    // The stories are filed as a folder pass files them: inside the pass's busy mark.
    source->SetBusyMark(true);
    for (auto _ : state) {
        const QString text = wireStory(++n);
        const QString path = QStringLiteral("/wire/in/storm%1.txt").arg(n);
        const QString key = QStringLiteral("2024-05-06T07:01:09$") + path;
        std::optional<capture::StoryResult> filed;
        source->FileStory(text, path, path, key, -1, [&filed](const capture::StoryResult& r) { filed = r; });
        while (!filed)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const capture::StoryResult result = *filed;
        if (result.outcome != capture::StoryOutcome::Saved) {
            state.SkipWithError("the pipeline filed nothing");
            break;
        }
        state.PauseTiming();
        RawStory raw;
        raw.title = result.story->Title_get().toUtf8();
        raw.author = result.story->Author_get().toUtf8();
        raw.body = result.story->Body_get().toUtf8();
        raw.reference = path.toUtf8();
        raw.key = key.toUtf8();
        const auto t0 = Clock::now();
        raw.time = RawStory::now();
        const bool saved = floor.save(raw);
        floorSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        state.ResumeTiming();
        if (!saved) {
            state.SkipWithError("the floor could not save its story");
            break;
        }
    }
    source->SetBusyMark(false);
    state.counters["stories_per_second"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
    if (floorSeconds > 0) {
        state.counters["floor_per_second"] = double(n) / floorSeconds;
        // The time the floor took over the time the same stories took here.
        state.counters["of_floor"] = benchmark::Counter(floorSeconds, benchmark::Counter::kIsRate);
    }
}

void BM_ProcessStory_SQLite(benchmark::State& state)
{
    QTemporaryDir folder;
    SqliteFloor floor;
    if (!floor.open(folder.path(), runName("bench_floor"))) {
        state.SkipWithError("the floor database could not be made");
        return;
    }
    processStories(state, QStringLiteral("sqlite"), floor);
}

#ifdef ORVANA_BENCH_LIBPQ
// Started on first use, stopped before the program ends.
std::unique_ptr<BenchPostgresServer> g_postgres;

BenchPostgresServer& postgres()
{
    if (!g_postgres)
        g_postgres = std::make_unique<BenchPostgresServer>();
    return *g_postgres;
}

void BM_ProcessStory_PostgreSQL(benchmark::State& state)
{
    if (postgres().setting().isEmpty()) {
        state.SkipWithError(postgres().error().toUtf8().constData());
        return;
    }
    QTemporaryDir folder;
    PostgresFloor floor;
    if (!floor.open(folder.path(), postgres().setting(), runName("bench_floor"))) {
        state.SkipWithError("the floor database could not be made");
        return;
    }
    processStories(state, postgres().setting(), floor);
}
#endif

} // namespace

BENCHMARK(BM_ProcessStory_SQLite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
#ifdef ORVANA_BENCH_LIBPQ
BENCHMARK(BM_ProcessStory_PostgreSQL)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
#endif

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifdef ORVANA_BENCH_LIBPQ
    g_postgres.reset();
#endif
    return 0;
}
