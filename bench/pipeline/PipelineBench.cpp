// Speed of what a source does with every captured text before it saves the story: cutting the fields,
// cleaning and unwrapping the body, and classifying it, on a wire story of about 5 KB.
#include "capture/pipeline/StoryFieldRoute.h"
#include "capture/pipeline/StoryText.h"
#include "model/cSourceConfiguration.h"
#include "support/WireStory.h"

#include <benchmark/benchmark.h>

using namespace orvana;
using namespace orvana::pipeline;

namespace {

// A body of about `size` characters broken at 72 columns into paragraphs of eight lines, as a wire
// service sends it: most of its breaks are joined by the unwrapping.
QString wrappedBody(qsizetype size)
{
    const QString words =
        QStringLiteral("The council met late into the evening to debate the harbour plan which "
                       "would change the waterfront for a generation and residents filled the "
                       "gallery to hear it ");
    QString body;
    while (body.size() < size)
        body += words;
    QString wrapped;
    qsizetype lineLength = 0;
    int lines = 0;
    for (const QString& word : body.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (lineLength + 1 + word.size() > 72) {
            wrapped += (++lines % 8 == 0) ? QStringLiteral(".\r\n\r\n") : QStringLiteral("\r\n");
            lineLength = 0;
        } else if (lineLength > 0) {
            wrapped += QLatin1Char(' ');
            ++lineLength;
        }
        wrapped += word;
        lineLength += word.size();
    }
    return wrapped;
}

// A wire story with a header block and a body broken at 72 columns into paragraphs.
QString wireStory()
{
    return WireStoryHeader(QStringLiteral("URGENT")) + wrappedBody(4600) + QStringLiteral("\r\nNNNN\x03");
}

cSourceConfiguration typicalSource()
{
    cSourceConfiguration config;
    config.Name = QStringLiteral("Wire");
    config.DefaultStoryCategory = 1;
    config.DefaultStoryPriority = 5;
    cSourceText& t = config.TextConfiguration();
    t.MinimumStorySize = 70;
    t.ForceNormalFont = true;
    t.PriorityFieldSearchOrder = pfsWholeTitleThenCut;
    SetWireStoryRules(t);
    t.RemoveChar(1, 2);
    t.RemoveChar(2, 3);
    t.RemoveSection(1)->RawPrefix(QStringLiteral("[note]"));
    t.RemoveSection(1)->RawSuffix(QStringLiteral("[/note]"));
    const char* words[] = {"sport",  "weather", "traffic",  "business",
                           "health", "court",   "election", "harbour"};
    qint16 code = 10;
    for (const char* w : words) {
        t.AddCategoryCode({QString::fromLatin1(w), cwfBody, cwmAnywhere, code++});
        t.AddCategoryCode({QString::fromLatin1(w).toUpper(), cwfCategory | cwfTitle, cwmWholeField, code++});
    }
    const char* priorities[] = {"FLASH", "URGENT", "PRIORITY", "ROUTINE"};
    for (qint16 i = 0; i < 4; ++i)
        t.PriorityCode(i + 1, QString::fromLatin1(priorities[i]));
    return config;
}

void BM_FieldRouteCleanAndClassify(benchmark::State& state)
{
    const cSourceConfiguration config = typicalSource();
    const QString text = wireStory();
    PipelineContext context;
    context.ReadStoryFont = [] {
        StoryFontSpec font;
        font.Name = QStringLiteral("Arial");
        font.Size = 12;
        return font;
    };
    for (auto _ : state) {
        StoryRecord story;
        if (PassesSizeGate(text, config.TextConfiguration().MinimumStorySize)) {
            ApplyStoryDefaults(story, config);
            RunFieldRoute(story, text, config.TextConfiguration());
            story.ExternalReference = QStringLiteral("/data/wire/nws0421.txt");
            Text_CropAndNormalFont(&story, config.TextConfiguration(), nullptr, context);
            Text_CheckPrioritiesCategoriesCutNumber(&story, config, context);
        }
        benchmark::DoNotOptimize(story.Body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_FieldRouteCleanAndClassify);

void BM_Unwrap(benchmark::State& state)
{
    const QString text = wireStory();
    PipelineContext context;
    for (auto _ : state)
        benchmark::DoNotOptimize(UnwrapForcedLineBreaks(text, context).size());
}
BENCHMARK(BM_Unwrap);

// The unwrapping by the size of the text, from 16 KB to 1.2 MB: the time per character stays the same
// (the fitted complexity is printed as "BigO").
void BM_UnwrapBySize(benchmark::State& state)
{
    const QString text = wrappedBody(state.range(0));
    PipelineContext context;
    for (auto _ : state)
        benchmark::DoNotOptimize(UnwrapForcedLineBreaks(text, context).size());
    state.SetComplexityN(text.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_UnwrapBySize)
    ->Arg(16 << 10)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(1200 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
