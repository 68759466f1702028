// One 64 KiB delivery of a wire source (a story between markers), after 100 KiB, 1 MiB and 10 MiB were
// delivered before it (sizes spanning 100x): echo, story display (the real display widget, redrawn at
// every delivery as the worst case), split and filing (a filer that only counts). The default
// configuration: markers ZCZC and NNNN, no diagnostic log level. Its floor, timed in the same run:
// decoding the delivery's bytes, which every delivery costs whatever is done with it. Counters:
// delivery_us, floor_us, display_chars (what the display holds after the delivery).
#include "base/core/TextCodec.h"
#include "capture/context/News4_API.h"
#include "capture/source/CaptureSource.h"
#include "capture/source/SerialInput.h"
#include "model/cSourceConfiguration.h"
#include "support/WidgetBenchMain.h"
#include "ui/webbrowser/uWebBrowser.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using orvana::capture::SerialInput;

class DisplayPeer : public orvana::capture::ISerialPeer
{
public:
    QString StoryDisplayText() override { return display.toPlainText(); }
    void SetStoryDisplayText(const QString& text) override { display.Text_let(text); }
    uWebBrowser display;
};

QByteArray delivery(qsizetype size)
{
    QByteArray bytes = "ZCZC wire story\r\n";
    while (bytes.size() < size - 6)
        bytes += "The council met today and agreed the plans for the new road scheme. ";
    bytes.resize(size - 6);
    return bytes + "\r\nNNNN";
}

void BM_WireDelivery(benchmark::State& state)
{
    QTemporaryDir home;
    qputenv("ORVANA_HOME", QFile::encodeName(home.path()));
    News4Context context;
    auto source = orvana::capture::CaptureSource::create(context);
    auto config = std::make_shared<orvana::cSourceConfiguration>();
    config->TextConfiguration().SourceType = orvana::tstSerial;
    config->TextConfiguration().story.RawPrefix(QStringLiteral("ZCZC"));
    config->TextConfiguration().story.RawSuffix(QStringLiteral("NNNN"));
    source->clsSourceConfig = config;
    auto input = SerialInput::create(source);
    DisplayPeer peer;
    input->setPeer(&peer);
    input->StepPauseSeconds = -1;
    qint64 filed = 0;
    input->setStoryFiler([&](const QString&) {
        ++filed;
        return orvana::capture::StoryOutcome::Saved;
    });
    const QByteArray bytes = delivery(64 * 1024);
    for (qint64 before = 0; before < state.range(0) * 1024; before += bytes.size())
        input->DataRecieved(bytes);
    using Clock = std::chrono::steady_clock;
    double floorSeconds = 0;
    for (auto _ : state) {
        input->DataRecieved(bytes);
        state.PauseTiming();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(orvana::decodeAnsi(bytes));
        floorSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        state.ResumeTiming();
    }
    state.counters["before_KiB"] = double(state.range(0));
    state.counters["floor_us"] = 1e6 * floorSeconds / double(state.iterations());
    state.counters["display_chars"] = double(peer.display.toPlainText().size());
    state.counters["filed"] = double(filed);
}
BENCHMARK(BM_WireDelivery)->Arg(100)->Arg(1024)->Arg(10 * 1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return RunWidgetBenchmarks(argc, argv);
}
