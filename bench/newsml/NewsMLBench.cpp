// Parse speed of the NewsML reader: one 50 KB NewsML-G2 news item read from text, a 1 MB news message of
// many items, a 1 MB package whose items lie in files beside it, and how reading grows with the document
// (files of 1, 10 and 100 MB: a NewsML-G2 message of many items, one NewsML-G2 item, a NewsML 1.2
// agency file of many NewsItems). Beside each, timed in the same run
// read by read, its floor: pugixml's own parse of the same bytes (for the package, of each file it
// reads). Counters: floor_us (per read) and of_floor (floor time over reader time).
#include "model/newsml/cNewsML.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <chrono>
#include <vector>

namespace {

// One newsItem of about `bytes` bytes: metadata, renditions, a custom block and a body of paragraphs.
QString newsItem(int number, qsizetype bytes)
{
    QString body;
    for (int p = 0; body.size() < bytes; ++p) {
        body +=
            QStringLiteral("<p>Paragraph %1 of story %2: the harbour bridge reopened to traffic this morning "
                           "after &amp; repairs that took &lt;three&gt; weeks longer than planned.</p>\n")
                .arg(p)
                .arg(number);
    }
    return QStringLiteral(
               "<newsItem guid=\"urn:newsml:bench:%1\" standard=\"NewsML-G2\" version=\"1\">\n"
               "<itemMeta><itemClass qcode=\"ninat:text\"/><provider literal=\"Bench Wire\"/>"
               "<versionCreated>2010-05-01T12:30:00+01:00</versionCreated><pubStatus qcode=\"stat:usable\"/>"
               "<title>Story %1</title><role>Lead</role></itemMeta>\n"
               "<contentMeta><urgency>3</urgency><subject "
               "qcode=\"subj:04000000\"><name>Economy</name></subject>"
               "</contentMeta>\n<contentSet><inlineXML contenttype=\"application/nitf+xml\"><nitf><body>"
               "<body.head><byline><byttl>Reporter</byttl></byline></body.head><body.content>%2</"
               "body.content>"
               "</body></nitf></inlineXML>\n"
               "<remoteContent rendition=\"rnd:preview\" contenttype=\"image/jpeg\" href=\"pics/%1.jpg\"/>"
               "<remoteContent rendition=\"rnd:thumb\" contenttype=\"image/jpeg\" href=\"pics/%1-t.jpg\"/>"
               "<remoteContent format=\"fmt:mp3\" href=\"audio/%1.mp3\"/></contentSet>\n"
               "<corvaneCustom><guid>{%1}</guid><category>NEWS</category><priority>2</priority><cut>%1</cut>"
               "</corvaneCustom>\n</newsItem>\n")
        .arg(number)
        .arg(body);
}

QString message(const QString& items)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<newsMessage><itemSet>\n") + items +
           QStringLiteral("</itemSet></newsMessage>\n");
}

void writeText(const QString& path, const QString& text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text.toUtf8());
}

// The floor of one read: pugixml parsing the documents' bytes (read from their files when they are
// files), with the options the reader gives it. Adds its time to `seconds`.
void floorRead(const std::vector<QByteArray>& documents, const QStringList& files, double& seconds)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QByteArray bytes = file.readAll();
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(bytes.constData(), size_t(bytes.size()), pugi::parse_default,
                                                 pugi::encoding_utf8));
    }
    for (const QByteArray& bytes : documents) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(bytes.constData(), size_t(bytes.size()), pugi::parse_default,
                                                 pugi::encoding_utf8));
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void floorCounters(benchmark::State& state, double seconds)
{
    state.counters["floor_us"] = 1e6 * seconds / double(state.iterations());
    state.counters["of_floor"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void G2NewsItem50KB(benchmark::State& state)
{
    const QString xml = message(newsItem(1, 50 * 1024));
    const std::vector<QByteArray> floor{xml.toUtf8()};
    double floorSeconds = 0;
    for (auto _ : state) {
        cNewsML reader;
        if (!reader.LoadFromXML(xml) || reader.NewsItemCount != 1)
            state.SkipWithError("the item was not read");
        state.PauseTiming();
        floorRead(floor, {}, floorSeconds);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * xml.toUtf8().size());
    floorCounters(state, floorSeconds);
}

void G2Message1MB(benchmark::State& state)
{
    QString items;
    int count = 0;
    while (items.size() < 1024 * 1024)
        items += newsItem(++count, 5 * 1024);
    const QString xml = message(items);
    const std::vector<QByteArray> floor{xml.toUtf8()};
    double floorSeconds = 0;
    for (auto _ : state) {
        cNewsML reader;
        if (!reader.LoadFromXML(xml) || reader.NewsItemCount != count)
            state.SkipWithError("the items were not read");
        state.PauseTiming();
        floorRead(floor, {}, floorSeconds);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * xml.toUtf8().size());
    state.counters["items"] = count;
    floorCounters(state, floorSeconds);
}

void G2Package1MB(benchmark::State& state)
{
    QTemporaryDir folder;
    QString refs;
    const int files = 20;
    QStringList read;
    for (int i = 1; i <= files; ++i) {
        const QString name = QStringLiteral("item%1.xml").arg(i);
        writeText(folder.filePath(name), message(newsItem(i, 50 * 1024)));
        read << folder.filePath(name);
        refs += QStringLiteral("<itemRef href=\"%1\" contenttype=\"application/nitf+xml\"/>\n").arg(name);
    }
    const QString package = folder.filePath(QStringLiteral("package.xml"));
    writeText(package,
              QStringLiteral("<newsMessage><itemSet><packageItem standard=\"NewsML-G2\"><groupSet><group>%1"
                             "</group></groupSet></packageItem></itemSet></newsMessage>")
                  .arg(refs));
    read.prepend(package);
    double floorSeconds = 0;
    for (auto _ : state) {
        cNewsML reader;
        if (!reader.LoadFromFile(package) || reader.NewsItemCount != files)
            state.SkipWithError("the package was not read");
        state.PauseTiming();
        floorRead({}, read, floorSeconds);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * files * 50 * 1024);
    floorCounters(state, floorSeconds);
}

// A NewsML 1.2 agency file of 5 KB NewsItems.
QString v1Document(qsizetype bytes, int& count)
{
    QString items;
    count = 0;
    while (items.size() < bytes) {
        ++count;
        QString body;
        while (body.size() < 5 * 1024)
            body +=
                QStringLiteral("<p>The harbour bridge reopened to traffic this morning after repairs.</p>\n");
        items += QStringLiteral(
                     "<NewsItem><Identification><NewsIdentifier><ProviderId>Wire</ProviderId>"
                     "<NewsItemId>%1</NewsItemId></NewsIdentifier></Identification>"
                     "<NewsManagement><FirstCreated>20100501T123000+0100</FirstCreated>"
                     "<Urgency FormalName=\"3\"/></NewsManagement><NewsComponent>"
                     "<NewsLines><HeadLine>Story %1</HeadLine></NewsLines>"
                     "<ContentItem Href=\"audio/%1.mp3\"><MediaType FormalName=\"Audio\"/></ContentItem>"
                     "<ContentItem><MediaType FormalName=\"Text\"/><DataContent>%2</DataContent>"
                     "</ContentItem></NewsComponent></NewsItem>\n")
                     .arg(count)
                     .arg(body);
    }
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NewsML>") + items +
           QStringLiteral("</NewsML>\n");
}

// How reading grows with the document: a NewsML-G2 message of 5 KB items, one NewsML-G2 item and a
// NewsML 1.2 agency file of 5 KB items, each at 1, 10 and 100 MB, read from a file as the story folders
// do, beside pugixml's plain parse of the same bytes (floor_us). of_floor stays level when reading is
// linear. One iteration each: the 100 MB documents take about a second.
void readFileAtSize(benchmark::State& state, bool g2, bool oneItem = false)
{
    const qsizetype bytes = state.range(0) * 1024 * 1024;
    QString xml;
    int count = 0;
    if (oneItem) {
        count = 1;
        xml = message(newsItem(1, bytes));
    } else if (g2) {
        QString items;
        while (items.size() < bytes)
            items += newsItem(++count, 5 * 1024);
        xml = message(items);
    } else {
        xml = v1Document(bytes, count);
    }
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("doc.xml"));
    writeText(path, xml);
    xml.clear();
    double floorSeconds = 0;
    for (auto _ : state) {
        cNewsML reader;
        if (!reader.LoadFromFile(path) || reader.NewsItemCount != count)
            state.SkipWithError("the items were not read");
        state.PauseTiming();
        floorRead({}, {path}, floorSeconds);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
    state.counters["items"] = count;
    floorCounters(state, floorSeconds);
}

void G2MessageFile(benchmark::State& state)
{
    readFileAtSize(state, true);
}

void V1AgencyFile(benchmark::State& state)
{
    readFileAtSize(state, false);
}

void G2OneItemFile(benchmark::State& state)
{
    readFileAtSize(state, true, true);
}

} // namespace

BENCHMARK(G2MessageFile)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(V1AgencyFile)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(G2OneItemFile)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(G2NewsItem50KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(G2Message1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(G2Package1MB)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
