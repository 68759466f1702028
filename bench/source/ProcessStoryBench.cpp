// Stories per second through a source window's ProcessStory: a 5 KB wire story with a typical
// configuration (title, author and header rules, category catch words, priority codes, forced line
// breaks to join) on an SQLite News Database. The counter outside_db_share is the part of each story's
// time not spent in the News Database: one minus the time the same database calls (new story, save,
// history entry, event line) take on their own, divided by the time of ProcessStory.
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "platform/core/IniFile.h"
#include "platform/newsdb/DatabaseServer.h"
#include "platform/newsdb/NewsDatabase.h"
#include "shell/api/News4_API.h"
#include "source/frmSource.h"
#include "support/WidgetBenchMain.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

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
}

void BM_ProcessStory(benchmark::State& state)
{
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
    if (!server.CreateDatabase(20, location, QStringLiteral("sqlite"), QStringLiteral("News"), QStringLiteral("News"),
                               true, status) ||
        context.NewsDB->OpenDatabase(location, QStringLiteral("sqlite"), QStringLiteral("News")) != 0 ||
        !context.NewsDB->CompleteOpen()) {
        state.SkipWithError("the benchmark database could not be made");
        return;
    }
    const QString ini = context.clsSettings->SourceIniFile(1);
    QDir().mkpath(QFileInfo(ini).absolutePath());
    WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                              home.path() + QStringLiteral("/Wire.ini"), ini);
    frmSource window(context);
    window.SourceNumber = 1;
    window.Form_Load();
    configure(*window.clsSourceConfig);
    window.clsSourceConfig->TextConfiguration().AddCategoryCode(
        CategoryCodeEntry{QStringLiteral("WEATHER"), cwfCategory, cwmWholeField, 1});

    using Clock = std::chrono::steady_clock;
    double pipelineNs = 0;
    double databaseNs = 0;
    qint64 n = 0;
    for (auto _ : state) {
        const QString text = wireStory(++n);
        NewsStoryPtr story;
        const auto t0 = Clock::now();
        const NewsStoryPtr saved = window.ProcessStory(story, text, QStringLiteral("/wire/in/storm.txt"), {});
        pipelineNs += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        if (!saved) {
            state.SkipWithError("ProcessStory saved nothing");
            break;
        }
        // The same database calls on their own.
        state.PauseTiming();
        const auto t1 = Clock::now();
        NewsStoryPtr copy = context.NewsDB->NewStory();
        copy->Title_let(saved->Title_get());
        copy->Author_let(saved->Author_get());
        copy->Body_let(saved->Body_get());
        copy->Category_let(saved->Category_get());
        copy->Priority_let(saved->Priority_get());
        copy->Flags_let(saved->Flags_get());
        bool ok = false;
        context.NewsDB->SaveStory(copy, ok);
        context.NewsDB->AddStoryHistory(41, copy->ID_get(), QDateTime::currentDateTime(), QString(),
                                        QStringLiteral("Captured from Wire"), ok);
        context.NewsDB->LogEvent(QStringLiteral("Saved Story ") + copy->Title_get(), ok);
        databaseNs += std::chrono::duration<double, std::nano>(Clock::now() - t1).count();
        state.ResumeTiming();
    }
    state.counters["stories_per_second"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    if (pipelineNs > 0)
        state.counters["outside_db_share"] = std::max(0.0, 1.0 - databaseNs / pipelineNs);
}
BENCHMARK(BM_ProcessStory)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return RunWidgetBenchmarks(argc, argv);
}
