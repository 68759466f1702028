// Parsing and filtering one large feed: about 2 MB with 1,000 items, half of them newer than the bound.
#include "rssfetcher/FeedLoader.h"
#include "rssfetcher/RssFetcher.h"

#include <QByteArray>
#include <QDateTime>

#include <benchmark/benchmark.h>

namespace {

QByteArray makeFeed(int items)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QByteArray paragraph =
        QByteArray("Lorem ipsum dolor sit amet, &amp;nbsp;consectetur \"adipiscing\" elit, sed do eiusmod "
                   "tempor incididunt ut labore et dolore magna aliqua. ")
            .repeated(14);
    QByteArray feed = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                      "xmlns:media=\"http://search.yahoo.com/mrss/\"><channel><title>Bench</title>\n";
    for (int i = 0; i < items; ++i) {
        const int day = 1 + i % 28;
        const char* month = months[(i / 28) % 12];
        feed += "<item><title>Story number " + QByteArray::number(i) + " &amp; more</title>";
        feed += "<link>http://news.example.org/story?id=" + QByteArray::number(i) + "</link>";
        feed += "<description><![CDATA[<p>" + paragraph + "</p>]]></description>";
        feed += "<dc:creator>Writer " + QByteArray::number(i % 17) + "</dc:creator>";
        feed += "<pubDate>Mon, " + QByteArray::number(day).rightJustified(2, '0') + ' ' + month + ' ' +
                QByteArray::number(2020 + i % 8) + " 10:" + QByteArray::number(10 + i % 50) +
                ":00 +0100</pubDate>";
        feed += "<media:thumbnail url=\"http://img.example.org/" + QByteArray::number(i) + ".jpg\" width=\"" +
                QByteArray::number(50 + i % 100) + "\" height=\"60\"/>";
        feed += "</item>\n";
    }
    feed += "</channel></rss>\n";
    return feed;
}

void BM_ParseAndFilterFeed(benchmark::State& state)
{
    const QByteArray feed = makeFeed(1000);
    const QDateTime bound(QDate(2024, 1, 1), QTime(0, 0));
    rssfetcher::MaxImageWidth = 100;
    rssfetcher::MaxImageHeight = 0;
    qint32 kept = 0;
    for (auto _ : state) {
        pugi::xml_document doc;
        QString error;
        if (!rssfetcher::ParseFeedDocument(feed, doc, error)) {
            state.SkipWithError("the generated feed did not parse");
            break;
        }
        const qint32 count = rssfetcher::ReadRSSItems(
            doc, QStringLiteral("http://feeds.example.org/bench"), bound,
            [](rssfetcher::RSSItem& item) { benchmark::DoNotOptimize(item.Images.size()); }, kept);
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * feed.size());
    state.counters["feed_bytes"] = static_cast<double>(feed.size());
    state.counters["items_kept"] = kept;
}
BENCHMARK(BM_ParseAndFilterFeed)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
