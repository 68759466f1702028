// One scan pass of an FTP story folder as a source's story check makes it: log in, list the folder, work
// through its listing (keys, the processed list, a story's linked audio by name), log out and keep the
// files whose uploads are complete. The folder holds 200, 2,000 or 20,000 new story files, with a WAV
// beside every tenth; the source assigns audio to stories automatically, with the linked extensions of a
// new source ("wav,mp3,mp2,ogg,wma"). The server is
// tests/peers/ftp_server.py (pyftpdlib) on 127.0.0.1.
//
// Timed: the pass (FtpFolderScanner::ScanServer and KeepCompleteUploads, a first pass: nothing is asked
// for). Beside it, each iteration: the floor, net::parseListing of the same MLSD listing (its bytes
// fetched once); and list_ms, the server's share: the same login, MLSD and logout through cFTP alone.
// Counters: entries (of the listing), found (new story files, each with its WAV where it has one),
// pass_us_per_entry, own_us_per_entry (the pass less the server's share), floor_us_per_entry, of_floor
// (floor over own), longest_hold_ms (the longest the event loop did not run during a pass, from a 1 ms
// timer's ticks; the first pass of the process includes libcurl's start) and longest_hold_cpu_ms (the
// same in this thread's CPU time, which the other programs of a loaded machine do not stretch).
#include "PeerProcess.h"
#include "StoryFolderFiles.h"

#include "base/core/Clock.h"
#include "capture/context/News4_API.h"
#include "capture/scanning/FileCompletionCheck.h"
#include "capture/source/CaptureSource.h"
#include "capture/source/FtpFolders.h"
#include "capture/source/FtpStoryFolderInput.h"
#include "model/cSourceConfiguration.h"
#include "net/clients/FtpListing.h"
#include "net/clients/cFTP.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include <time.h>

namespace {

const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-pass");

// The CPU time this thread has used, in milliseconds.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

size_t appendBytes(char* data, size_t size, size_t count, void* user)
{
    static_cast<QByteArray*>(user)->append(data, qsizetype(size * count));
    return size * count;
}

// The folder's MLSD listing as the server sends it; empty when it could not be had.
QByteArray rawListing(quint16 port)
{
    QByteArray body;
    CURL* h = curl_easy_init();
    if (!h)
        return body;
    const QByteArray url = "ftp://127.0.0.1:" + QByteArray::number(port) + "/news/";
    const QByteArray login = (kUser + QLatin1Char(':') + kPassword).toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_USERPWD, login.constData());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "MLSD");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBytes);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(h) != CURLE_OK)
        body.clear();
    curl_easy_cleanup(h);
    return body;
}

void BM_FtpStoryPass(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const int stories = int(state.range(0));
    QTemporaryDir home;
    qputenv("ORVANA_HOME", QFile::encodeName(home.path()));
    const QString root = home.path() + QStringLiteral("/ftp");
    if (!writeStoryFolder(root + QStringLiteral("/news"), stories,
                          "Headline\r\nThe council met today to discuss the new road scheme.\r\n")) {
        state.SkipWithError("cannot write the folder");
        return;
    }
    PeerProcess server;
    if (!server.start(QStringLiteral("ftp_server.py"),
                      {QStringLiteral("--root"), root, QStringLiteral("--user"), kUser,
                       QStringLiteral("--password"), kPassword})) {
        state.SkipWithError("the FTP server did not start");
        return;
    }
    const QByteArray listing = rawListing(server.port);
    if (listing.isEmpty()) {
        state.SkipWithError("no listing");
        return;
    }

    News4Context context;
    const auto source = orvana::capture::CaptureSource::create(context);
    source->SourceNumber = 1;
    auto config = std::make_shared<orvana::cSourceConfiguration>();
    config->AutoAssignAudioToStories = true;
    config->TextConfiguration().StoryLinkedAudioExtensions =
        QStringLiteral("wav,mp3,mp2,ogg,wma"); // a new source's
    config->TextConfiguration().StoryPath = QStringLiteral("ftp://127.0.0.1:%1/news").arg(server.port);
    source->clsSourceConfig = config;
    const orvana::capture::FtpFolder where =
        orvana::capture::parseFtpFolder(config->TextConfiguration().StoryPath);

    // The event loop's ticks: the longest gap between two is how long the pass held it.
    // (And the same in the CPU time of this thread, which a loaded machine does not stretch.)
    QElapsedTimer sinceTick;
    qint64 longestHoldMs = 0;
    double tickCpu = threadCpuMs();
    double longestHoldCpuMs = 0;
    bool watching = false;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (watching) {
            longestHoldMs = std::max(longestHoldMs, sinceTick.elapsed());
            longestHoldCpuMs = std::max(longestHoldCpuMs, threadCpuMs() - tickCpu);
        }
        sinceTick.restart();
        tickCpu = threadCpuMs();
    });
    ticker.start();

    double passSeconds = 0;
    double floorSeconds = 0;
    double listSeconds = 0;
    qsizetype found = 0;
    qsizetype entries = 0;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        auto t0 = Clock::now();
        sinceTick.restart();
        tickCpu = threadCpuMs();
        watching = true;
        QList<orvana::capture::FtpFoundFile> files;
        orvana::capture::FtpFolderScanner scanner(*source);
        scanner.ScanServer(where, kUser, kPassword, true, 1, files);
        found = std::max(found, files.size());
        sourcescan::RemoteCompletionCheck settling;
        orvana::capture::KeepCompleteUploads(*source, settling, files);
        watching = false;
        longestHoldMs = std::max(longestHoldMs, sinceTick.elapsed());
        longestHoldCpuMs = std::max(longestHoldCpuMs, threadCpuMs() - tickCpu);
        const double pass = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(pass);
        passSeconds += pass;

        t0 = Clock::now();
        const orvana::net::FtpListing parsed =
            orvana::net::parseListing(listing, true, QDateTime::currentDateTimeUtc());
        floorSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        entries = parsed.entries.size();
        benchmark::DoNotOptimize(parsed);
        t0 = Clock::now();
        orvana::cFTP ftp;
        if (ftp.Connect(where.server, where.port, kUser, kPassword, true)) {
            ftp.List(where.folder);
            benchmark::DoNotOptimize(ftp.ListCount());
            ftp.Disconnect();
        }
        listSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double n = double(state.iterations());
    const double perEntry = 1e6 / n / double(std::max<qsizetype>(1, entries));
    state.counters["entries"] = double(entries);
    state.counters["found"] = double(found);
    state.counters["list_ms"] = 1000.0 * listSeconds / n;
    state.counters["floor_ms"] = 1000.0 * floorSeconds / n;
    state.counters["pass_us_per_entry"] = passSeconds * perEntry;
    state.counters["own_us_per_entry"] = std::max(0.0, passSeconds - listSeconds) * perEntry;
    state.counters["floor_us_per_entry"] = floorSeconds * perEntry;
    state.counters["of_floor"] = floorSeconds / std::max(1e-9, passSeconds - listSeconds);
    state.counters["longest_hold_ms"] = double(longestHoldMs);
    state.counters["longest_hold_cpu_ms"] = longestHoldCpuMs;
}
BENCHMARK(BM_FtpStoryPass)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    orvana::setClock(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
