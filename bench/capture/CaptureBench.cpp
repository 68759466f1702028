// One scan pass of a local story folder of 20,000 files, 19,990 of them already in the processed list
// (as far as the list holds them: it keeps itself below 500,000 characters by dropping its oldest
// quarter, so a long list of keys does not all stay).
#include "model/cSourceConfiguration.h"
#include "shell/api/News4_API.h"
#include "source/frmSource.h"
#include "source/scanning/ProcessedKeys.h"
#include "support/WidgetBenchMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

class CaptureTestAccess
{
public:
    static void scanStories(frmSource& w, const QString& folder, QStringList& found)
    {
        w.ScanDirectoryForStories(folder, found);
    }
};

namespace {

void BM_LocalStoryScan(benchmark::State& state)
{
    QTemporaryDir home;
    qputenv("ORVANA_HOME", QFile::encodeName(home.path()));
    const QString folder = home.path() + QStringLiteral("/stories");
    QDir().mkpath(folder);
    auto config = std::make_shared<orvana::cSourceConfiguration>();
    config->TextConfiguration().StoryPath = folder;
    for (int i = 0; i < 20000; ++i) {
        const QString path = folder + QStringLiteral("/%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write("story text") != 10) {
            state.SkipWithError("cannot write the story files");
            return;
        }
        f.close();
        if (i >= 10)
            config->TextConfiguration().AddStoryToProcessedList(sourcescan::GetProcessedFileKey(path));
    }
    News4Context context;
    frmSource window(context);
    window.SourceNumber = 1;
    window.clsSourceConfig = config;
    qsizetype found = 0;
    for (auto _ : state) {
        QStringList list;
        CaptureTestAccess::scanStories(window, folder, list);
        found = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["found"] = double(found);
    state.counters["files"] = 20000;
}
BENCHMARK(BM_LocalStoryScan)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return RunWidgetBenchmarks(argc, argv);
}
