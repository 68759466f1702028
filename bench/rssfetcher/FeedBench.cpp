// One large feed, about 2 MB with 1,000 items:
// - BM_ParseAndFilterFeed: parsing it and filtering its items (half of them newer than the bound) in
//   this process;
// - BM_WholeFetcherProcess: the real OrvanaNewsCaptureRSS program fetching it from a web server on
//   127.0.0.1 (a thread of this process) and sending all 1,000 items to a message window of this process,
//   from its start to its end. Beside it, in the same run: floor_ms, pugixml's own parse of the feed, and
//   bare_process_ms, the same program started with nothing to do (the cost of starting a process).
#include "apps/rssfetcher/FeedLoader.h"
#include "apps/rssfetcher/RssFetcher.h"
#include "base/common/DebugLog.h"
#include "net/messages/Messages.h"
#include "net/windowmessages/WindowMessages.h"
#include "support/CaptureProgram.h"
#include "support/ProgramWindow.h"
#include "support/RawStoryStore.h"
#include "support/StoryRows.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A feed of `items` items, each with a description of `paragraphs` paragraphs (about 150 bytes each)
// and, with `thumbnails`, a picture.
QByteArray makeFeed(int items, int paragraphs = 14, bool thumbnails = true)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QByteArray paragraph =
        QByteArray("Lorem ipsum dolor sit amet, &amp;nbsp;consectetur \"adipiscing\" elit, sed do eiusmod "
                   "tempor incididunt ut labore et dolore magna aliqua. ")
            .repeated(paragraphs);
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
        if (thumbnails)
            feed += "<media:thumbnail url=\"http://img.example.org/" + QByteArray::number(i) +
                    ".jpg\" width=\"" + QByteArray::number(50 + i % 100) + "\" height=\"60\"/>";
        feed += "</item>\n";
    }
    feed += "</channel></rss>\n";
    return feed;
}

// The titles of makeFeed's items, as a LIKE pattern.
const QByteArray kItemTitles = "Story number %";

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

// Adds an RSS subscription of `address` to the News Database file (as the subscription window does).
bool subscribe(const QString& file, const QString& address)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = address.toUtf8();
    const bool added =
        sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "INSERT INTO twitterrssfeeds (feedtype, source) VALUES (2, ?1)", -1,
                           &statement, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(statement, 1, text.constData(), int(text.size()), SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return added;
}

// The real OrvanaNewsCap4 on a fresh ORVANA_HOME of the demo profile (offscreen, SQLite), with `more`
// switches and, when `feedPort` is not 0, subscribed to the feed of the server on that port. Empty when it
// runs, else what failed.
const char* startStation(QTemporaryDir& home, QProcess& program, quint16 feedPort,
                         const QStringList& more = {})
{
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    qputenv("ORVANA_HOME", QFile::encodeName(home.path()));
    if (!runDemoSetup(home.path()))
        return "orvana_demo_setup failed";
    if (feedPort != 0 &&
        !subscribe(demoNewsDatabaseFile(), QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(feedPort)))
        return "the subscription could not be added";
    if (!startCaptureProgram(program, home.path(), more))
        return "OrvanaNewsCap4 did not start";
    return "";
}

// The event lines "Saved RSS Item to Story …" of the News Database file: all of them, and how many different
// ones (each item's title is its own); -1 while the file cannot be read.
std::pair<qint64, qint64> savedItemLines(const QString& file)
{
    std::pair<qint64, qint64> lines{-1, -1};
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_busy_timeout(db, 1000) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "SELECT COUNT(*), COUNT(DISTINCT text) FROM eventlog "
                           "WHERE text LIKE 'Saved RSS Item to Story %'",
                           -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        lines = {sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1)};
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return lines;
}

// A feed of 200, 2,000 or 20,000 items through the whole station: the real OrvanaNewsCap4 (offscreen, the
// demo profile, SQLite) subscribed to it starts the real fetcher at its first Twitter and RSS check, and
// files every item. items_per_second is the pace from the first item's row to the last one's (by the rows'
// own save times); beside it, in the same run, floor_per_second: the same rows (story, key, history entry,
// event line) through the SQLite library itself, one commit per item. A flat cost per item keeps the
// pace the same at every size. window_ms is the window thread's longest answer to WM_NULL (sent back to
// back from here) from the first item's row until the last one's, beside window_floor_ms (200 ms);
// event_lines and event_lines_once count the items' "Saved RSS Item to Story" lines in the event log
// (all, and different ones) once they are written: each item's exactly once.
void BM_FeedThroughTheProgram(benchmark::State& state)
{
    const int items = int(state.range(0));
    FeedServer server(makeFeed(items, 2, false));
    if (server.port() == 0) {
        state.SkipWithError("the feed server did not start");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess program;
        if (const char* failed = startStation(home, program, server.port()); *failed) {
            state.SkipWithError(failed);
            return;
        }
        const QString database = demoNewsDatabaseFile();
        const orvana::HWND window = waitForMessageWindow(program);
        // The first check comes a minute after the start; then the items at the program's pace.
        QElapsedTimer waited;
        waited.start();
        const qint64 limitMs = 120000 + qint64(items) * 100;
        while (waited.elapsed() < limitMs && program.state() == QProcess::Running &&
               readStoryRows(database, kItemTitles).count < 1)
            QThread::msleep(100); // polling a database file: no event to wait for
        const qint64 longest = window == 0 ? -1 : longestAnswerUntil(program, window, limitMs, 250, 0, [&] {
            return readStoryRows(database, kItemTitles).count >= items;
        });
        // The event lines are written after their stories: the last ones a moment later.
        std::pair<qint64, qint64> lines{-1, -1};
        waited.restart();
        while (waited.elapsed() < 30000 && program.state() == QProcess::Running &&
               (lines = savedItemLines(database)).first < items)
            QThread::msleep(100);
        stopCaptureProgram(program);
        endDetachedHelpers(home.path());
        lines = savedItemLines(database);
        const StoryRows rows = readStoryRows(database, kItemTitles);
        if (rows.count != items || rows.lastMs <= rows.firstMs || longest < 0) {
            state.SkipWithError("the program did not file every item once");
            return;
        }
        QString error;
        const double floor = sqliteFloorRate(items, error, [](qint64 n, RawStory& story) {
            story.title = "Story number " + QByteArray::number(n) + " & more";
            story.author = "Writer " + QByteArray::number(n % 17);
            story.body = QByteArray("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ").repeated(5);
            story.reference = "http://news.example.org/story?id=" + QByteArray::number(n);
            story.time = RawStory::now();
            story.key = "rss:" + QByteArray::number(n);
            return true;
        });
        if (!error.isEmpty()) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        const double seconds = double(rows.lastMs - rows.firstMs) / 1000.0;
        const double rate = double(items - 1) / seconds;
        state.SetIterationTime(seconds);
        state.counters["items_per_second"] = rate;
        state.counters["floor_per_second"] = floor;
        state.counters["of_floor"] = rate / floor;
        state.counters["window_ms"] = double(longest);
        state.counters["window_floor_ms"] = 200;
        state.counters["event_lines"] = double(lines.first);
        state.counters["event_lines_once"] = double(lines.second);
    }
}
BENCHMARK(BM_FeedThroughTheProgram)
    ->ArgName("items")
    ->Arg(200)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// The longest line, in bytes with its line end, of every diagnostic log file below `folder`.
qint64 longestLogLine(const QString& folder)
{
    qint64 longest = 0;
    QDirIterator files(folder, {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        for (qsizetype start = 0; start < bytes.size();) {
            qsizetype end = bytes.indexOf('\n', start);
            end = end < 0 ? bytes.size() : end + 1;
            longest = std::max(longest, end - start);
            start = end;
        }
    }
    return longest;
}

// The length of the title of the first story whose title begins with `start`; -1 when there is none.
qint64 titleLength(const QString& file, const QByteArray& start)
{
    qint64 length = -1;
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    const QByteArray pattern = start + '%';
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_busy_timeout(db, 1000) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT length(title) FROM stories WHERE title LIKE ?1 LIMIT 1", -1,
                           &statement, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(statement, 1, pattern.constData(), int(pattern.size()), SQLITE_STATIC) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        length = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return length;
}

// How an item with an 8 MB title reaches the capture program.
enum HugeTitleWay : int {
    kThroughTheFetcher = 0, // a subscribed feed with such an item, fetched by the real fetcher
    kStraightTitle = 1,     // an RSS item message with such a title sent straight to the window
    kStraightWords = 2,     // an RSS item message of 8 MB of short blank-separated words, then a title
};

// An item with an 8 MB title through the real OrvanaNewsCap4 (offscreen, the demo profile, the log at
// MAX), in the ways of HugeTitleWay: window_ms is the window thread's longest answer to WM_NULL (sent
// back to back from here) from the message window's appearance until the item is a story and two more
// seconds have passed; title_chars the length of its story's title; log_line_bytes the longest line of
// every diagnostic log written meanwhile (the capture program's and the fetcher's). Beside them
// window_floor_ms, the most a person at the window may wait (1 s), and log_limit_bytes, the bound of a
// line.
void BM_HugeTitle(benchmark::State& state)
{
    const auto way = HugeTitleWay(state.range(0));
    const QByteArray huge(8 * 1024 * 1024, 'x');
    QByteArray feed = makeFeed(3, 2, false);
    feed.replace("<title>Story number 1 &amp; more</title>", "<title>" + huge + "</title>");
    FeedServer server(feed);
    if (server.port() == 0) {
        state.SkipWithError("the feed server did not start");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess program;
        if (const char* failed = startStation(home, program, way == kThroughTheFetcher ? server.port() : 0,
                                              {QStringLiteral("/DEBUG=MAX")});
            *failed) {
            state.SkipWithError(failed);
            return;
        }
        const QString database = demoNewsDatabaseFile();
        const orvana::HWND window = waitForMessageWindow(program);
        // The program is ready for items once its News Database is open: the demo's sample story is filed.
        QElapsedTimer waited;
        waited.start();
        while (window != 0 && readStoryRows(database).count < 1 && waited.elapsed() < 120000 &&
               program.state() == QProcess::Running)
            QThread::msleep(50); // polling a database file: no event to wait for
        std::thread sender;
        if (window != 0 && way != kThroughTheFetcher) {
            const QString text =
                way == kStraightTitle
                    ? QStringLiteral("Reference=2 Success=-1 CreateDate=2024-03-01T10:00:00+00:00 Title=") +
                          QString::fromLatin1(huge) +
                          QStringLiteral(" Author=Bench Body=Body URL=http://127.0.0.1/feed.xml")
                    : QStringLiteral("Reference=2 ") + QStringLiteral("x ").repeated(huge.size() / 2) +
                          QStringLiteral("Success=-1 CreateDate=2024-03-01T10:00:00+00:00 Title=") +
                          QStringLiteral("xxxxxxxx-words Body=Body URL=http://127.0.0.1/feed.xml");
            sender = std::thread([window, text] { cvGeneral::SendCopyDataAnsi(window, QString(), text, 0); });
        }
        qint64 title = -1;
        const qint64 longest = window == 0 ? -1 : longestAnswerUntil(program, window, 240000, 250, 2000, [&] {
            title = titleLength(database, "xxxxxxxx");
            return title > 0;
        });
        if (sender.joinable())
            sender.join();
        stopCaptureProgram(program);
        endDetachedHelpers(home.path());
        if (longest < 0) {
            state.SkipWithError("the item was not filed");
            return;
        }
        state.SetIterationTime(double(longest) / 1000.0);
        state.counters["window_ms"] = double(longest);
        state.counters["window_floor_ms"] = 1000;
        state.counters["title_chars"] = double(title);
        state.counters["log_line_bytes"] = double(longestLogLine(home.path()));
        state.counters["log_limit_bytes"] = double(cvGeneral::kDebugLogLineLimitBytes);
    }
}
BENCHMARK(BM_HugeTitle)
    ->ArgName("way")
    ->Arg(kThroughTheFetcher)
    ->Arg(kStraightTitle)
    ->Arg(kStraightWords)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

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
