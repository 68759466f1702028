// One scan pass of a local story folder of 20,000 files, 19,990 of them already in the processed list.
// Its floor, timed in the same run pass by pass: a plain walk of the same folder (readdir and one
// lstat per entry). Counters: pass_ms, floor_ms and of_floor (floor time over pass time). And the same
// pass over folders of 1,010 to 101,000 files all taken, past the processed list's bound.
#include "capture/context/News4_API.h"
#include "capture/scanning/ProcessedKeys.h"
#include "model/cSourceConfiguration.h"
#include "support/WidgetBenchMain.h"
#include "ui/source/frmSource.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

class CaptureTestAccess
{
public:
    static void scanStories(frmSource& w, const QString& folder, QStringList& found)
    {
        w.ScanDirectoryForStories(folder, found);
    }
};

namespace {

// The floor: every entry of the folder read and looked at once; the number of regular files.
qint64 plainWalk(const QString& folder)
{
    qint64 files = 0;
    DIR* listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing)
        return -1;
    while (const struct dirent* item = ::readdir(listing)) {
        struct stat st
        {
        };
        if (::fstatat(::dirfd(listing), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ++files;
    }
    ::closedir(listing);
    return files;
}

// Writes `count` small story files named by their number (`width` digits) into `folder`; their paths, or
// none when a file could not be written.
QStringList writeStoryFiles(const QString& folder, int count, int width)
{
    QStringList paths;
    paths.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/%1.txt").arg(i, width, 10, QLatin1Char('0'));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write("story text") != 10)
            return {};
        paths.append(path);
    }
    return paths;
}

// Times one scan pass of `folder` by the source window per iteration, and beside it, outside the timing,
// the plain walk of the same folder. Counters: found (the most files a pass found), floor_ms, of_floor.
void timeScansBesideTheFloor(benchmark::State& state,
                             const std::shared_ptr<orvana::cSourceConfiguration>& config,
                             const QString& folder)
{
    News4Context context;
    frmSource window(context);
    window.Capture()->SourceNumber = 1;
    window.Capture()->clsSourceConfig = config;
    using Clock = std::chrono::steady_clock;
    qsizetype found = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        QStringList list;
        CaptureTestAccess::scanStories(window, folder, list);
        found = std::max(found, list.size());
        benchmark::DoNotOptimize(list);
        state.PauseTiming();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(plainWalk(folder));
        floorSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        state.ResumeTiming();
    }
    state.counters["found"] = double(found);
    state.counters["floor_ms"] = 1000.0 * floorSeconds / double(state.iterations());
    state.counters["of_floor"] = benchmark::Counter(floorSeconds, benchmark::Counter::kIsRate);
}

void BM_LocalStoryScan(benchmark::State& state)
{
    QTemporaryDir home;
    qputenv("ORVANA_HOME", QFile::encodeName(home.path()));
    const QString folder = home.path() + QStringLiteral("/stories");
    QDir().mkpath(folder);
    auto config = std::make_shared<orvana::cSourceConfiguration>();
    config->TextConfiguration().StoryPath = folder;
    const QStringList paths = writeStoryFiles(folder, 20000, 5);
    if (paths.isEmpty()) {
        state.SkipWithError("cannot write the story files");
        return;
    }
    for (qsizetype i = 10; i < paths.size(); ++i)
        config->TextConfiguration().AddStoryToProcessedList(sourcescan::GetProcessedFileKey(paths[i]));
    timeScansBesideTheFloor(state, config, folder);
    state.counters["files"] = 20000;
}
BENCHMARK(BM_LocalStoryScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// One scan pass of a local story folder whose files were all taken, at three sizes up to 101,000 files:
// past the processed list's bound of 100,000 keys, where a trim once dropped the keys of files still in
// the folder and the pass found them again. Each file's key is in the list (written with one write);
// the pass must find none ("found" 0 at every size) and keep a cost in step with the plain walk.
// Counters: floor_ms (the same walk as BM_LocalStoryScan's floor), of_floor, found and keys.
void BM_LocalStoryScanPastTheListsBound(benchmark::State& state)
{
    const int files = int(state.range(0));
    QTemporaryDir home;
    qputenv("ORVANA_HOME", QFile::encodeName(home.path()));
    const QString folder = home.path() + QStringLiteral("/stories");
    QDir().mkpath(folder);
    auto config = std::make_shared<orvana::cSourceConfiguration>();
    config->TextConfiguration().StoryPath = folder;
    config->TextConfiguration().LoadProcessedStoryList(home.path() + QStringLiteral("/Wire.DSL"));
    const QStringList paths = writeStoryFiles(folder, files, 6);
    if (paths.isEmpty()) {
        state.SkipWithError("cannot write the story files");
        return;
    }
    QStringList keys;
    keys.reserve(files);
    for (const QString& path : paths)
        keys.append(sourcescan::GetProcessedFileKey(path));
    config->TextConfiguration().AddStoriesToProcessedList(keys);
    timeScansBesideTheFloor(state, config, folder);
    state.counters["keys"] = double(files);
}
BENCHMARK(BM_LocalStoryScanPastTheListsBound)
    ->Arg(1010)
    ->Arg(10100)
    ->Arg(101000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return RunWidgetBenchmarks(argc, argv);
}
