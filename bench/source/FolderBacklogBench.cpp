// A backlog in a story folder: 200, 2,000 or 20,000 story files wait when the source's pass comes, on an
// SQLite News Database in the station's default configuration (a story folder whose whole text is the
// body). files_per_second: the files filed, from the first batch the filing takes to the last outcome
// handed back (reading, cleaning and recording each file included; the settling second before the first
// take is not).
//
// Beside it, in the same run, its floors: the same number of stories' rows (story, key, history entry,
// event line) written with the SQLite library itself into a News Database of the same schema, synced as
// the program's are: floor_per_second one commit per story (the durable-commit floor), floor8_per_second
// and floor64_per_second eight and 64 stories to a commit. of_floor: files_per_second over
// floor_per_second (the target is 1.5 or more).
#include "base/core/IniFile.h"
#include "capture/context/News4_API.h"
#include "capture/source/CaptureSource.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"
#include "support/BenchNewsDatabase.h"
#include "support/RawStoryStore.h"
#include "support/WidgetBenchMain.h"
#include "ui/source/frmSource.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>

using namespace orvana;

namespace {

QByteArray storyFile(int n)
{
    QByteArray text = "Council agrees road plan " + QByteArray::number(n) + "\r\n";
    while (text.size() < 2000)
        text += "The council met on Monday to discuss the new road scheme and agreed to go ahead with the "
                "plans next spring, the mayor said.\r\n";
    return text;
}

// Stories per second written by the SQLite library itself, `perCommit` stories to a commit.
double floorRate(int count, int perCommit, QString& error)
{
    return sqliteFloorRate(
        count, error,
        [](qint64 n, RawStory& story) {
            story.title = "Council agrees road plan " + QByteArray::number(n);
            story.body = storyFile(int(n));
            story.reference = "/in/s" + QByteArray::number(n) + ".txt";
            story.key = "2024-05-06T07:01:09$" + story.reference;
            story.time = RawStory::now();
            return true;
        },
        perCommit);
}

void BM_FolderBacklog(benchmark::State& state)
{
    const int count = int(state.range(0));
    double filed = 0;
    double seconds = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        qputenv("ORVANA_HOME", home.path().toUtf8());
        News4Context context;
        context.clsSettings = std::make_shared<cSettings>();
        context.clsSettings->ReadSettings(QStringLiteral("Bench"));
        const QString location = home.path() + QStringLiteral("/NewsData");
        QDir().mkpath(location);
        DatabaseServer server;
        qint16 status = -1;
        context.NewsDB = std::make_shared<NewsDatabase>();
        if (!server.CreateDatabase(20, location, QStringLiteral("sqlite"), QStringLiteral("News"),
                                   QStringLiteral("News"), true, status) ||
            openNewsDatabaseAndWait(*context.NewsDB, location, QStringLiteral("sqlite"),
                                    QStringLiteral("News")) != NewsDatabase::ndbOK ||
            !context.NewsDB->CompleteOpen()) {
            state.SkipWithError("the benchmark database could not be made");
            return;
        }
        const QString folder = home.path() + QStringLiteral("/in");
        QDir().mkpath(folder);
        for (int n = 0; n < count; ++n) {
            QFile file(folder + QStringLiteral("/s%1.txt").arg(n, 5, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly) || file.write(storyFile(n)) < 0) {
                state.SkipWithError("a story file could not be written");
                return;
            }
        }
        cSourceConfiguration config;
        config.Name = QStringLiteral("Wire");
        config.TextConfiguration().SourceType = tstStoryFolder;
        config.TextConfiguration().StoryPath = folder;
        config.TextConfiguration().Body.Start = 1;
        config.TextConfiguration().StoryCheckInterval = 0;
        const QString configFile = home.path() + QStringLiteral("/Wire.ini");
        config.SaveToIni(configFile);
        const QString ini = context.clsSettings->SourceIniFile(1);
        QDir().mkpath(QFileInfo(ini).absolutePath());
        WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"), configFile,
                                  ini);
        frmSource window(context);
        window.Capture()->SourceNumber = 1;
        window.Form_Load();
        const std::shared_ptr<capture::CaptureSource> source = window.Capture();
        NewsDatabase& db = *context.NewsDB;

        using Clock = std::chrono::steady_clock;
        std::atomic<qint64> firstTaken{0};
        db.Owner_get()->setObserver([&firstTaken](newsdb::FilingStep step, const std::vector<QString>&) {
            qint64 none = 0;
            if (step == newsdb::FilingStep::Taken)
                firstTaken.compare_exchange_strong(none, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                             Clock::now().time_since_epoch())
                                                             .count());
        });
        const auto deadline = Clock::now() + std::chrono::minutes(10);
        while (db.FilingsDone_get() < count && Clock::now() < deadline) {
            if (db.FilingsPending_get() == 0)
                source->StoryCheckTick();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        const auto end = Clock::now();
        if (db.FilingsDone_get() < count || firstTaken.load() == 0) {
            state.SkipWithError("the backlog was not filed");
            return;
        }
        const double took = std::chrono::duration<double>(end.time_since_epoch() -
                                                          std::chrono::nanoseconds(firstTaken.load()))
                                .count();
        seconds += took;
        filed += count;
        state.SetIterationTime(took);
        window.Form_QueryUnload(1);
    }
    QString error;
    const double floor1 = floorRate(count, 1, error);
    const double floor8 = floorRate(count, 8, error);
    const double floor64 = floorRate(count, 64, error);
    if (!error.isEmpty()) {
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    const double rate = seconds > 0 ? filed / seconds : 0;
    state.counters["files_per_second"] = rate;
    state.counters["floor_per_second"] = floor1;
    state.counters["floor8_per_second"] = floor8;
    state.counters["floor64_per_second"] = floor64;
    state.counters["of_floor"] = floor1 > 0 ? rate / floor1 : 0;
}

} // namespace

BENCHMARK(BM_FolderBacklog)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

int main(int argc, char** argv)
{
    return RunWidgetBenchmarks(argc, argv);
}
