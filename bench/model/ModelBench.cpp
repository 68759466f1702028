// Speed of the configuration model's hot paths: cutting the fields of a wire story, and asking a
// processed list whether a file was already taken.
#include "model/ProcessedList.h"
#include "model/cSourceText.h"
#include "support/WireStory.h"

#include <benchmark/benchmark.h>

#include <QStringList>

using namespace orvana;

namespace {

// A wire story of about 5 KB: the header block, then a long body of one sentence a line.
QString wireStory()
{
    QString story = WireStoryHeader(QStringLiteral("2"));
    const QString sentence =
        QStringLiteral("The council met late into the evening to debate the harbour plan, "
                       "which would change the waterfront for a generation. ");
    while (story.size() < 5000)
        story += sentence + QStringLiteral("\r\n");
    story += QStringLiteral("NNNN\x03");
    return story;
}

void BM_GetFieldWireStory(benchmark::State& state)
{
    cSourceText text;
    SetWireStoryRules(text);
    cTextField* rules[] = {&text.Title,     &text.Author, &text.Category,    &text.Priority,    &text.Cut,
                           &text.AudioFile, &text.OutCue, &text.PublishDate, &text.PublishTime, &text.Body};
    const QString story = wireStory();
    for (auto _ : state) {
        for (cTextField* rule : rules)
            benchmark::DoNotOptimize(rule->GetField(story, QString()));
    }
    state.SetBytesProcessed(state.iterations() * story.size() * 2);
}
BENCHMARK(BM_GetFieldWireStory);

// The time of one lookup must not grow with the number of keys stored.
void BM_ProcessedListLookup(benchmark::State& state)
{
    model::ProcessedList list;
    const qint64 keys = state.range(0);
    for (qint64 i = 0; i < keys; ++i)
        list.add(QStringLiteral("2024-03-01T14:05:%1$/srv/wire/in/story%2.txt").arg(i % 60).arg(i));
    const QString hit =
        QStringLiteral("2024-03-01T14:05:%1$/SRV/WIRE/IN/STORY%2.TXT").arg(7 % 60).arg(keys / 2 + 7);
    const QString miss = QStringLiteral("2024-03-01T14:05:00$/srv/wire/in/story.txt");
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.contains(hit));
        benchmark::DoNotOptimize(list.contains(miss));
    }
}
BENCHMARK(BM_ProcessedListLookup)->Arg(1000)->Arg(10000)->Arg(100000);

} // namespace

BENCHMARK_MAIN();
