// One large feed, about 2 MB with 1,000 items:
// - BM_ParseAndFilterFeed: parsing it and filtering its items (half of them newer than the bound) in
//   this process;
// - BM_WholeFetcherProcess: the real OrvanaNewsCaptureRSS program fetching it from a web server on
//   127.0.0.1 (a thread of this process) and sending all 1,000 items to a message window of this process,
//   from its start to its end. Beside it, in the same run: floor_ms, pugixml's own parse of the feed, and
//   bare_process_ms, the same program started with nothing to do (the cost of starting a process).
#include "apps/rssfetcher/FeedLoader.h"
#include "apps/rssfetcher/RssFetcher.h"
#include "net/messages/Messages.h"
#include "net/windowmessages/WindowMessages.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Runs the fetcher with `arguments` until it ends, the event loop running meanwhile (the fetcher waits
// for each message to be handled). False when it did not start or end normally.
bool runFetcher(const QStringList& arguments)
{
    QProcess fetcher;
    fetcher.setProcessChannelMode(QProcess::ForwardedChannels);
    QEventLoop loop;
    QObject::connect(&fetcher, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&fetcher, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    fetcher.start(QStringLiteral(ORVANA_BUILD_DIR "/OrvanaNewsCaptureRSS"), arguments);
    if (fetcher.state() != QProcess::NotRunning)
        loop.exec();
    return fetcher.exitStatus() == QProcess::NormalExit && fetcher.exitCode() == 0;
}

// A web server on 127.0.0.1 that answers every request with the feed, in a thread of its own: a peer
// as quick as a station's web server, so that what is timed is the fetcher.
class FeedServer
{
public:
    explicit FeedServer(QByteArray feed) : feed_(std::move(feed))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FeedServer()
    {
        if (listener_ >= 0)
            ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }
    quint16 port() const { return port_; }

private:
    void serve()
    {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            // The request up to its blank line, then the answer and the end of the connection.
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            const QByteArray answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
                QByteArray::number(feed_.size()) + "\r\nConnection: close\r\n\r\n" + feed_;
            for (qsizetype sent = 0; sent < answer.size();) {
                const ssize_t n =
                    ::send(client, answer.constData() + sent, size_t(answer.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            ::close(client);
        }
    }

    QByteArray feed_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
};

void BM_WholeFetcherProcess(benchmark::State& state)
{
    const QByteArray feed = makeFeed(1000);
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    FeedServer server(feed);
    if (server.port() == 0) {
        state.SkipWithError("the feed server did not start");
        return;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(server.port());

    orvana::MessageWindow window(QStringLiteral("RSS bench receiver"));
    qint64 received = 0;
    window.onCopyData = [&](qintptr, const orvana::COPYDATASTRUCT& data) {
        benchmark::DoNotOptimize(cvGeneral::ReadCopyDataAnsi(data).size());
        ++received;
        return 1;
    };
    const QStringList arguments{QStringLiteral("/HWND=%1").arg(window.hWnd()),
                                QStringLiteral("/MAXIMAGEWIDTH=100"), QStringLiteral("/MAXIMAGEHEIGHT=0"),
                                QStringLiteral("/URL=\"%1\"").arg(url), QStringLiteral("/SINCE=\"\"")};
    using Clock = std::chrono::steady_clock;
    double floorSeconds = 0;
    double bareSeconds = 0;
    for (auto _ : state) {
        received = 0;
        if (!runFetcher(arguments) || received != 1000) {
            state.SkipWithError("the fetcher did not send the 1,000 items");
            break;
        }
        state.PauseTiming();
        auto t0 = Clock::now();
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(feed.constData(), size_t(feed.size())));
        floorSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        t0 = Clock::now();
        runFetcher({});
        bareSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        state.ResumeTiming();
    }
    state.counters["items"] = 1000;
    state.counters["floor_ms"] = 1000.0 * floorSeconds / double(state.iterations());
    state.counters["bare_process_ms"] = 1000.0 * bareSeconds / double(state.iterations());
}
BENCHMARK(BM_WholeFetcherProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("ORVANA_HOME", QFile::encodeName(home.path()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
