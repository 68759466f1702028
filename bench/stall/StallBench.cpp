// The real OrvanaNewsCap4 (offscreen, a fresh ORVANA_HOME, a network wire sending to it) on a PostgreSQL
// server of its own behind pg_commit_proxy.py, in each kind of stall of uitest/ServerStalls.h. Per stall:
// sigterm_ms, how long the program takes to end on a SIGTERM sent 3 s into the stall, beside its floor
// sigterm_floor_ms (1.5 s); window_ms, the window thread's longest stall from the stall's start to the
// SIGTERM, beside its floor window_floor_ms (1 s), and window_well_ms, the same over 3 s with the server
// well just before. The window thread is measured from outside the program: the benchmark sends the
// program's message window (the one the Twitter and RSS programs send to) WM_NULL back to back, each
// answered by the window thread's event loop; the longest round trip is the longest time that thread
// did not run its events (within a few milliseconds).
#include "TestEnvironment.h"
#include "uitest/ServerStalls.h"

#include "net/windowmessages/WindowMessages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace shelltest::stalls;

namespace {

const QString kCaption = QStringLiteral("Corvane Orvana Orvana News Capture");

// The longest answer of the program's message window to WM_NULL over `ms`; -1 when it never answered.
qint64 longestAnswerMs(int ms)
{
    const orvana::HWND window = orvana::FindWindow(kCaption);
    if (window == 0)
        return -1;
    QElapsedTimer span;
    span.start();
    qint64 longest = 0;
    while (span.elapsed() < ms) {
        QElapsedTimer one;
        one.start();
        qint32 result = 0;
        if (!orvana::SendMessageTimeout(window, orvana::WM_NULL, 0, nullptr, 30000, &result))
            return -1;
        longest = std::max(longest, one.elapsed());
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
