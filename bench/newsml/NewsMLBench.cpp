// Parse speed of the NewsML reader: one 50 KB NewsML-G2 news item read from text, a 1 MB news message of
// many items, and a 1 MB package whose items lie in files beside it.
#include "model/newsml/cNewsML.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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

void G2NewsItem50KB(benchmark::State& state)
{
    const QString xml = message(newsItem(1, 50 * 1024));
    for (auto _ : state) {
        cNewsML reader;
        if (!reader.LoadFromXML(xml) || reader.NewsItemCount != 1)
            state.SkipWithError("the item was not read");
    }
    state.SetBytesProcessed(state.iterations() * xml.toUtf8().size());
}

void G2Message1MB(benchmark::State& state)
{
    QString items;
    int count = 0;
    while (items.size() < 1024 * 1024)
        items += newsItem(++count, 5 * 1024);
    const QString xml = message(items);
    for (auto _ : state) {
        cNewsML reader;
        if (!reader.LoadFromXML(xml) || reader.NewsItemCount != count)
            state.SkipWithError("the items were not read");
    }
    state.SetBytesProcessed(state.iterations() * xml.toUtf8().size());
    state.counters["items"] = count;
}

void G2Package1MB(benchmark::State& state)
{
    QTemporaryDir folder;
    QString refs;
    const int files = 20;
    for (int i = 1; i <= files; ++i) {
        const QString name = QStringLiteral("item%1.xml").arg(i);
        writeText(folder.filePath(name), message(newsItem(i, 50 * 1024)));
        refs += QStringLiteral("<itemRef href=\"%1\" contenttype=\"application/nitf+xml\"/>\n").arg(name);
    }
    const QString package = folder.filePath(QStringLiteral("package.xml"));
    writeText(package,
              QStringLiteral("<newsMessage><itemSet><packageItem standard=\"NewsML-G2\"><groupSet><group>%1"
                             "</group></groupSet></packageItem></itemSet></newsMessage>")
                  .arg(refs));
    for (auto _ : state) {
        cNewsML reader;
        if (!reader.LoadFromFile(package) || reader.NewsItemCount != files)
            state.SkipWithError("the package was not read");
    }
    state.SetBytesProcessed(state.iterations() * files * 50 * 1024);
}

} // namespace

BENCHMARK(G2NewsItem50KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(G2Message1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(G2Package1MB)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
