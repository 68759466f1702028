// The fetcher program end to end: the real binary loads fixture feeds from a local web server and posts
// to a message window of this process over the real message transport.
#include "FeedServer.h"
#include "TestEnvironment.h"

#include "base/common/Parameters.h"
#include "base/core/Folders.h"
#include "net/messages/Messages.h"
#include "net/windowmessages/WindowMessages.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace rssfetcher;

namespace {

struct Received
{
    QString text;
    quint32 type = 0;
    qintptr wParam = -1;
    qint64 atMs = 0;
};

struct FetcherRun
{
    QList<Received> messages;
    QString log;
    qint64 pid = 0;
};

QString logFolder()
{
    return orvana::folders::debugFolderDefault();
}

QString readLogs()
{
    QString all;
    const QDir dir(logFolder());
    for (const QString& name : dir.entryList({QStringLiteral("OrvanaNewsCaptureRSS.*.log")}, QDir::Files))
        all += QString::fromUtf8(orvana::test::readFile(dir.filePath(name)));
    return all;
}

void clearLogs()
{
    QDir dir(logFolder());
    for (const QString& name : dir.entryList({QStringLiteral("OrvanaNewsCaptureRSS.*.log")}, QDir::Files))
        dir.remove(name);
}

// Runs the fetcher with `arguments` ("{hwnd}" replaced by the receiving window's handle) and collects
// what it posts while it runs.
FetcherRun runFetcher(const QStringList& arguments, const QProcessEnvironment& extra = {},
                      const QByteArray& input = {})
{
    clearLogs();
    FetcherRun run;
    orvana::MessageWindow window(QStringLiteral("RSS test receiver"));
    EXPECT_NE(window.hWnd(), 0);
    QElapsedTimer clock;
    clock.start();
    window.onCopyData = [&](qintptr wParam, const orvana::COPYDATASTRUCT& data) {
        run.messages.append({cvGeneral::ReadCopyDataAnsi(data), data.dwData, wParam, clock.elapsed()});
        return 1;
    };

    QStringList args;
    for (QString a : arguments)
        args << a.replace(QStringLiteral("{hwnd}"), QString::number(window.hWnd()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC0"));
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    if (!extra.contains(QStringLiteral("CURL_CA_BUNDLE")))
        env.remove(QStringLiteral("CURL_CA_BUNDLE"));

    QProcess fetcher;
    fetcher.setProcessEnvironment(env);
    fetcher.setProcessChannelMode(QProcess::ForwardedChannels);
    QSignalSpy finished(&fetcher, &QProcess::finished);
    fetcher.start(QStringLiteral(ORVANA_BUILD_DIR "/OrvanaNewsCaptureRSS"), args);
    EXPECT_TRUE(fetcher.waitForStarted(30000));
    fetcher.write(input);
    fetcher.closeWriteChannel();
    run.pid = fetcher.processId();
    // The fetcher waits for each message to be handled, so the event loop must run meanwhile.
    EXPECT_TRUE(finished.wait(120000));
    EXPECT_EQ(fetcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(fetcher.exitCode(), 0);
    run.log = readLogs();
    return run;
}

// The value as it stands in the message text, and as the receiver reads it back with decoding.
QString value(const QString& text, const char* key)
{
    return cvGeneral::GetParameterValueEx(text, QString::fromLatin1(key), QStringLiteral("="), false,
                                          QStringLiteral(" "), true);
}

QString decodedValue(const QString& text, const char* key)
{
    return cvGeneral::GetParameterValueEx(text, QString::fromLatin1(key), QStringLiteral("="), true,
                                          QStringLiteral(" "), true);
}

QString quoted(const QString& s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

class FetcherProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        www_ = test::copyTestData();
    }
    QString www_;
};

} // namespace

TEST_F(FetcherProgram, PostsNewItemsInOrderAsRssItemMessages)
{
    test::FeedServer server(www_);
    ASSERT_TRUE(server.isRunning());
    const QString feed = server.url(QStringLiteral("feed.xml"));
    const FetcherRun run =
        runFetcher({QStringLiteral("/DEBUG"), QStringLiteral("/HWND={hwnd}"),
                    QStringLiteral("/MAXIMAGEWIDTH=100"), QStringLiteral("/MAXIMAGEHEIGHT=0"),
                    QStringLiteral("/URL=") + quoted(feed), QStringLiteral("/SINCE=\"\"")});
    ASSERT_EQ(run.messages.size(), 4) << run.log.toStdString();

    const char* keys[] = {"Reference", "Success",     "CreateDate", "Title", "Author",
                          "Body",      "Description", "Hyperlink",  "URL",   "Images"};
    for (const Received& m : run.messages) {
        EXPECT_EQ(m.type, 4u);
        EXPECT_EQ(m.wParam, 0);
        // Every pair, in the order the receiver expects.
        qsizetype last = -1;
        for (const char* key : keys) {
            const qsizetype at =
                m.text.indexOf(QLatin1Char(' ') + QString::fromLatin1(key) + QLatin1Char('='));
            EXPECT_GT(at, last) << key << " in " << m.text.toStdString();
            last = at;
        }
        EXPECT_EQ(value(m.text, "Reference"), QStringLiteral("2"));
        EXPECT_EQ(value(m.text, "Success"), QStringLiteral("-1"));
        EXPECT_EQ(value(m.text, "URL"), feed);
        EXPECT_EQ(value(m.text, "Description"), QString());
    }

    const QString first = run.messages[0].text;
    EXPECT_EQ(value(first, "CreateDate"), QStringLiteral("2024-03-01T10:00:00+00:00"));
    EXPECT_EQ(value(first, "Title"), QStringLiteral("Council says {0x22}no{0x22} to the bridge"));
    EXPECT_EQ(value(first, "Author"), QStringLiteral("Ann Writer"));
    EXPECT_EQ(
        value(first, "Body"),
        QString::fromUtf8("<p>Vote held \u2013 {0x22}final{0x22} word from the mayor's office <today></p>"));
    EXPECT_EQ(value(first, "Hyperlink"), QStringLiteral("http://news.example.org/story?id=1&tag=\"bridge\""));
    EXPECT_EQ(value(first, "Images"),
              QStringLiteral("http://img.example.org/small.jpg|http://img.example.org/plain.jpg|"));
    EXPECT_EQ(decodedValue(first, "Title"), QStringLiteral("Council says \"no\" to the bridge"));
    EXPECT_EQ(decodedValue(first, "Hyperlink"), value(first, "Hyperlink"));

    EXPECT_EQ(value(run.messages[1].text, "CreateDate"), QStringLiteral("2024-03-02T09:00:00+00:00"));
    EXPECT_EQ(value(run.messages[1].text, "Author"), feed);
    EXPECT_EQ(value(run.messages[1].text, "Hyperlink"), QStringLiteral("http://news.example.org/guid/2"));
    EXPECT_EQ(value(run.messages[2].text, "CreateDate"), QStringLiteral("2024-03-03T10:00:00+00:00"));
    EXPECT_EQ(value(run.messages[2].text, "Body"), QStringLiteral("Roads & rails"));
    EXPECT_EQ(value(run.messages[2].text, "Author"), QStringLiteral("bob@example.org (Bob)"));
    EXPECT_EQ(value(run.messages[3].text, "Title"), QStringLiteral("Sports results"));
    EXPECT_EQ(value(run.messages[3].text, "CreateDate"), QStringLiteral("2024-03-04T10:00:00+00:00"));

    // The log lines carry the process id; the unreadable date is named.
    const QString pid = QString::number(run.pid).rightJustified(10, QLatin1Char(' '));
    EXPECT_TRUE(run.log.contains(pid + QStringLiteral(" Start downloading RSS Feed : ") + feed))
        << run.log.toStdString();
    EXPECT_TRUE(run.log.contains(
        QStringLiteral("Found thumbnail:http://img.example.org/small.jpg (width 80,height 60)")));
    EXPECT_TRUE(run.log.contains(QStringLiteral("Unreadable pubDate \"sometime yesterday\"")));
    EXPECT_TRUE(run.log.contains(QStringLiteral("Parsed 4 items out of 5")));
    EXPECT_TRUE(run.log.contains(QStringLiteral("Finish downloading RSS Feed : ") + feed));
}

TEST_F(FetcherProgram, SinceIsAStrictLowerBound)
{
    test::FeedServer server(www_);
    ASSERT_TRUE(server.isRunning());
    // The second item's time exactly: it is not sent again.
    const FetcherRun run =
        runFetcher({QStringLiteral("/DEBUG"), QStringLiteral("/HWND={hwnd}"),
                    QStringLiteral("/URL=") + quoted(server.url(QStringLiteral("feed.xml"))),
                    QStringLiteral("/SINCE=\"2024-03-02T09:00:00\"")});
    ASSERT_EQ(run.messages.size(), 2) << run.log.toStdString();
    EXPECT_EQ(value(run.messages[0].text, "CreateDate"), QStringLiteral("2024-03-03T10:00:00+00:00"));
    EXPECT_EQ(value(run.messages[1].text, "CreateDate"), QStringLiteral("2024-03-04T10:00:00+00:00"));
    EXPECT_TRUE(run.log.contains(QStringLiteral("Parsed 2 items out of 5")));

    // A CreateDate passed back as /SINCE leaves nothing new.
    const FetcherRun again =
        runFetcher({QStringLiteral("/HWND={hwnd}"),
                    QStringLiteral("/URL=") + quoted(server.url(QStringLiteral("feed.xml"))),
                    QStringLiteral("/SINCE=") + quoted(value(run.messages[1].text, "CreateDate"))});
    EXPECT_TRUE(again.messages.isEmpty());
}

TEST_F(FetcherProgram, ItemsAcrossTheAutumnClockChangeAreComparedAsInstants)
{
    test::FeedServer server(www_);
    ASSERT_TRUE(server.isRunning());
    QProcessEnvironment helsinki;
    helsinki.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Helsinki"));
    const auto fetch = [&](const QString& since) {
        return runFetcher({QStringLiteral("/DEBUG"), QStringLiteral("/HWND={hwnd}"),
                           QStringLiteral("/URL=") + quoted(server.url(QStringLiteral("fall-back.xml"))),
                           QStringLiteral("/SINCE=") + quoted(since)},
                          helsinki);
    };
    const auto titles = [](const FetcherRun& run) {
        QStringList list;
        for (const Received& m : run.messages)
            list << value(m.text, "Title");
        return list.join(QLatin1Char(' '));
    };

    // Each item travels with its own offset: the repeated hour's two "03:05" are two instants.
    const FetcherRun all = fetch(QString());
    ASSERT_EQ(all.messages.size(), 9) << all.log.toStdString();
    const char* const created[] = {
        "2017-10-29T02:50:00+03:00", "2017-10-29T03:05:00+03:00", "2017-10-29T03:20:00+03:00",
        "2017-10-29T03:35:00+03:00", "2017-10-29T03:50:00+03:00", "2017-10-29T03:05:00+02:00",
        "2017-10-29T03:20:00+02:00", "2017-10-29T03:35:00+02:00", "2017-10-29T03:50:00+02:00"};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(value(all.messages[i].text, "CreateDate"), QString::fromLatin1(created[i])) << i;

    // 00:30 UTC given with its offset: the six later items, three of them in the repeated hour.
    EXPECT_EQ(titles(fetch(QStringLiteral("2017-10-29T03:30:00+03:00"))),
              QStringLiteral("i4 i5 i6 i7 i8 i9"));
    // A bound without an offset is local time; in the repeated hour its earlier instant (00:10 UTC).
    EXPECT_EQ(titles(fetch(QStringLiteral("2017-10-29T03:10:00"))), QStringLiteral("i3 i4 i5 i6 i7 i8 i9"));

    // Each CreateDate passed back as /SINCE leaves exactly the items after it: none lost, none twice.
    for (int i = 0; i < 9; ++i) {
        const FetcherRun after = fetch(value(all.messages[i].text, "CreateDate"));
        EXPECT_EQ(after.messages.size(), 8 - i) << i << " " << titles(after).toStdString();
    }
}

TEST_F(FetcherProgram, AddressWithoutSchemeIsLoadedOverHttp)
{
    test::FeedServer server(www_);
    ASSERT_TRUE(server.isRunning());
    const QString bare =
        QStringLiteral("127.0.0.1:") + QString::number(server.port) + QStringLiteral("/feed.xml");
    const FetcherRun run = runFetcher({QStringLiteral("/HWND={hwnd}"), QStringLiteral("/URL=") + quoted(bare),
                                       QStringLiteral("/SINCE=\"2024-03-03T10:00:00\"")});
    ASSERT_EQ(run.messages.size(), 1);
    EXPECT_EQ(value(run.messages[0].text, "URL"), QStringLiteral("http://") + bare);
}

TEST_F(FetcherProgram, HttpsFeedLoadsOnlyWithATrustedCertificate)
{
    QString certificate, key;
    ASSERT_TRUE(makeSelfSignedCertificate(orvana::test::homeFolder(), certificate, key));
    test::FeedServer server(www_, certificate, key);
    ASSERT_TRUE(server.isRunning());
    const QString feed = server.url(QStringLiteral("feed.xml"));
    const QStringList args{QStringLiteral("/DEBUG"), QStringLiteral("/HWND={hwnd}"),
                           QStringLiteral("/URL=") + quoted(feed)};

    QProcessEnvironment trusted;
    trusted.insert(QStringLiteral("CURL_CA_BUNDLE"), certificate);
    const FetcherRun run = runFetcher(args, trusted);
    ASSERT_EQ(run.messages.size(), 4) << run.log.toStdString();
    EXPECT_EQ(value(run.messages[0].text, "URL"), feed); // not "http://https://..."

    const FetcherRun untrusted = runFetcher(args);
    EXPECT_TRUE(untrusted.messages.isEmpty());
    EXPECT_TRUE(untrusted.log.contains(QStringLiteral("Error downloading RSS Feed : ")))
        << untrusted.log.toStdString();
}

TEST_F(FetcherProgram, DelayPausesAQuarterSecondAfterEachMessage)
{
    test::FeedServer server(www_);
    ASSERT_TRUE(server.isRunning());
    const FetcherRun run =
        runFetcher({QStringLiteral("/HWND={hwnd}"),
                    QStringLiteral("/URL=") + quoted(server.url(QStringLiteral("feed.xml"))),
                    QStringLiteral("/DELAYMS=500")});
    ASSERT_EQ(run.messages.size(), 4);
    // A lower bound only: each message follows the pause after the one before.
    for (int i = 1; i < run.messages.size(); ++i)
        EXPECT_GE(run.messages[i].atMs - run.messages[i - 1].atMs, 200) << i;
}

TEST_F(FetcherProgram, FailuresAreLoggedAndNothingIsSent)
{
    test::FeedServer server(www_);
    ASSERT_TRUE(server.isRunning());
    const struct
    {
        QStringList args;
        const char* logLine;
    } cases[] = {
        {{QStringLiteral("/DEBUG"), QStringLiteral("/URL=") + quoted(server.url(QStringLiteral("feed.xml")))},
         "No destination hwnd specified"},
        {{QStringLiteral("/DEBUG"), QStringLiteral("/HWND={hwnd}")}, "No RSS URL specified"},
        {{QStringLiteral("/DEBUG"), QStringLiteral("/HWND={hwnd}"),
          QStringLiteral("/URL=") + quoted(server.url(QStringLiteral("missing.xml")))},
         "Error downloading RSS Feed : "},
        {{QStringLiteral("/DEBUG"), QStringLiteral("/HWND={hwnd}"),
          QStringLiteral("/URL=") + quoted(QStringLiteral("file://") + www_ + QStringLiteral("/feed.xml"))},
         "Error downloading RSS Feed : "},
        {{QStringLiteral("/DEBUG"), QStringLiteral("/HWND={hwnd}"),
          QStringLiteral("/URL=") + quoted(server.url(QStringLiteral("empty-channel.xml")))},
         "Error parsing RSS items : no items to read"},
        {{QStringLiteral("/DEBUG"), QStringLiteral("/HWND={hwnd}"),
          QStringLiteral("/URL=") + quoted(server.url(QStringLiteral("atom.xml")))},
         "Error parsing RSS items : the feed is an Atom feed, and Atom feeds are not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        const FetcherRun run = runFetcher(c.args);
        EXPECT_TRUE(run.messages.isEmpty());
        EXPECT_TRUE(run.log.contains(QString::fromLatin1(c.logLine))) << run.log.toStdString();
        EXPECT_TRUE(run.log.contains(QStringLiteral("Finish OrvanaNewsCaptureRSS")));
    }
}

TEST_F(FetcherProgram, PasswordOfTheFeedAddressStaysOutOfTheLog)
{
    test::FeedServer server(www_);
    ASSERT_TRUE(server.isRunning());
    const QString feed = QStringLiteral("http://reader:S3cretWord@127.0.0.1:") +
                         QString::number(server.port) + QStringLiteral("/feed.xml");
    const FetcherRun run = runFetcher(
        {QStringLiteral("/DEBUG"), QStringLiteral("/HWND={hwnd}"), QStringLiteral("/URL=") + quoted(feed)});
    ASSERT_EQ(run.messages.size(), 4) << run.log.toStdString();
    EXPECT_EQ(value(run.messages[0].text, "URL"), feed); // the receiver still gets the address it subscribed
    EXPECT_TRUE(run.log.contains(QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(server.port)));
    EXPECT_FALSE(run.log.contains(QStringLiteral("S3cretWord")));
}

// The capture program hands a feed's login over on the fetcher's standard input: the server that asks
// for it gets it, and neither the command line nor the log holds it.
TEST_F(FetcherProgram, ALoginGivenOnTheInputReachesTheServer)
{
    test::FeedServer server(www_, {}, {}, QStringLiteral("reader:S3cret Word"));
    ASSERT_TRUE(server.isRunning());
    const QString feed = server.url(QStringLiteral("feed.xml"));
    const QStringList arguments{QStringLiteral("/DEBUG"), QStringLiteral("/HWND={hwnd}"),
                                QStringLiteral("/URL=") + quoted(feed), QStringLiteral("/LOGININPUT")};

    const FetcherRun run = runFetcher(arguments, {}, QByteArrayLiteral("reader:S3cret%20Word\n"));
    ASSERT_EQ(run.messages.size(), 4) << run.log.toStdString();
    EXPECT_EQ(value(run.messages[0].text, "URL"), feed);
    EXPECT_FALSE(run.log.contains(QStringLiteral("S3cret")));

    // Without the login (or with a wrong one) the server refuses, and that is logged.
    for (const QByteArray& input : {QByteArray(), QByteArrayLiteral("reader:wrong\n")}) {
        const FetcherRun refused = runFetcher(arguments, {}, input);
        EXPECT_TRUE(refused.messages.isEmpty());
        EXPECT_TRUE(refused.log.contains(QStringLiteral("401"))) << refused.log.toStdString();
    }
}
