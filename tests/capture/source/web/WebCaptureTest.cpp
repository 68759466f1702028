// Index pages and the stories, NewsML confirmations, images and audio they lead to, fetched by the real
// download helper from Python's web server on 127.0.0.1, over HTTP and over HTTPS with a certificate
// made for the test.
#include "StaticWebServer.h"
#include "capturetest/CaptureTestSupport.h"
#include "capturetest/FtpPeers.h"

#include "base/common/DebugLog.h"
#include "base/core/FileSystemServices.h"
#include "base/core/GeneralServices.h"
#include "capture/source/MediaImport.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/NewsStory.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

using namespace orvana;
using namespace capturetest;

namespace {

// A static web server on 127.0.0.1 serving `root`, over HTTPS when given a certificate, asking every
// request for `login` ("user:password") when given one; every path asked for (and "auth <user>" for a
// request that carried a login) is written to a log the test reads.
struct WebServer
{
    WebServer(const QString& root, const QString& certificate = {}, const QString& key = {},
              const QString& login = {})
        : log(test::homeFolder() + QStringLiteral("/requests.log")), tls(!certificate.isEmpty())
    {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        QStringList args{QStringLiteral("--root"), root, QStringLiteral("--log"), log};
        if (tls)
            args << QStringLiteral("--cert") << certificate << QStringLiteral("--key") << key;
        if (!login.isEmpty())
            args << QStringLiteral("--basic-auth") << login;
        up = peer.start(QStringLiteral("http_server.py"), args);
    }
    QString base() const
    {
        return (tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
               QString::number(peer.port) + QLatin1Char('/');
    }
    QStringList requests() const
    {
        return QString::fromUtf8(test::readFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void forget() const { QFile::remove(log); }

    PeerProcess peer;
    QString log;
    bool tls = false;
    bool up = false;
};

// A self-signed certificate for 127.0.0.1, which the download helper is told to trust.
bool trustedTestCertificate(QString& certificate, QString& key)
{
    certificate = test::homeFolder() + QStringLiteral("/cert.pem");
    key = test::homeFolder() + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), certificate, QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return false;
    qputenv("CURL_CA_BUNDLE", QFile::encodeName(certificate)); // the helper started next inherits it
    return true;
}

// Counts the replies the source has handled.
void countReplies(LoadedSource& w, int& handled)
{
    auto inner = w.uHWndGrab1->onCopyData;
    w.uHWndGrab1->onCopyData = [inner, &handled](qintptr wParam, const COPYDATASTRUCT& data) {
        const qint32 result = inner(wParam, data);
        ++handled;
        return result;
    };
}

QStringList storyTitles(const Station& s)
{
    QStringList out;
    auto r = test::connectionOf(*s.context.NewsDB)
                 ->exec(QStringLiteral("SELECT \"Title\" FROM \"Stories\" ORDER BY \"Reference\""));
    while (r.next())
        out << r.value(0).toString();
    return out;
}

QString link(const QString& name)
{
    return QStringLiteral("<li><a href=\"") + name + QStringLiteral("\">") + name +
           QStringLiteral("</a></li>\n");
}

// A source reading the links (href="...") of the index `index`, the oldest story first.
void readIndexLinks(cSourceConfiguration& config, const QString& index)
{
    auto& text = config.TextConfiguration();
    text.SourceType = tstIndexFile;
    text.StoryIndexFilename = index;
    text.StoryIndexLatestAtTop = false;
    text.StoryIndexStoryFilename.RawPrefix(QStringLiteral("href=\""));
    text.StoryIndexStoryFilename.RawSuffix(QStringLiteral("\""));
}

// An index page of the newest stories last, its links relative to the page, through the helper.
void indexRoundTrip(bool secure)
{
    GeneralServices::instance().DebugLevel_let(10);
    GeneralServices::instance().DebugPath_let(test::homeFolder() + QStringLiteral("/log"));
    QDir().mkpath(test::homeFolder() + QStringLiteral("/log"));
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/www");
    // Names in mixed letter case: the server tells them apart.
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/Story-One.txt"), storyText(QStringLiteral("ONE"))));
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/story-TWO.txt"), storyText(QStringLiteral("TWO"))));
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/empty.txt"), QByteArray()));
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/index.html"),
                        (QStringLiteral("<html><body><ul>\n") + link(QStringLiteral("Story-One.txt")) +
                         link(QStringLiteral("story-TWO.txt")) + link(QStringLiteral("Story-One.txt")) +
                         link(QStringLiteral("empty.txt")) + QStringLiteral("</ul></body></html>\n"))
                            .toUtf8()));
    QString certificate;
    QString key;
    if (secure) {
        ASSERT_TRUE(trustedTestCertificate(certificate, key));
    }
    WebServer web(root, certificate, key);
    ASSERT_TRUE(web.up) << web.peer.errors().toStdString();
    const QString news = web.base() + QStringLiteral("news/");

    auto w = s.load([&](cSourceConfiguration& config) {
        auto& text = config.TextConfiguration();
        text.SourceType = tstIndexFile;
        text.StoryIndexFilename = news + QStringLiteral("index.html");
        text.StoryIndexLatestAtTop = false;
        text.StoryIndexStoryFilename.RawPrefix(QStringLiteral("href=\""));
        text.StoryIndexStoryFilename.RawSuffix(QStringLiteral("\""));
        text.ModStoryFileFilename.RawPrefix(news);
    });
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    int handled = 0;
    countReplies(*w, handled);

    // The index, then its three different stories: five replies.
    w->tmrCheckStoryIndex_Timer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled >= 4; }, 60000)) << handled;
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 4);
    // Filed in the order of the index (the oldest first).
    ASSERT_EQ(s.storyCount(), 2) << s.dump().toStdString();
    auto bodies = test::connectionOf(*s.context.NewsDB)
                      ->exec(QStringLiteral("SELECT \"Body\" FROM \"Stories\" ORDER BY \"Reference\""));
    ASSERT_TRUE(bodies.next());
    EXPECT_TRUE(bodies.value(0).toString().contains(QStringLiteral("ONE reported")));
    ASSERT_TRUE(bodies.next());
    EXPECT_TRUE(bodies.value(0).toString().contains(QStringLiteral("TWO reported")));
    EXPECT_EQ(web.requests(),
              (QStringList{QStringLiteral("/news/index.html"), QStringLiteral("/news/Story-One.txt"),
                           QStringLiteral("/news/story-TWO.txt"), QStringLiteral("/news/empty.txt")}));
    const auto& text = w->Capture()->clsSourceConfig->TextConfiguration();
    EXPECT_TRUE(text.AlreadyProcessedStory(news + QStringLiteral("Story-One.txt")));
    EXPECT_FALSE(text.AlreadyProcessedStory(news + QStringLiteral("empty.txt")));
    // The index copy and the empty download are gone.
    EXPECT_TRUE(QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()))
                    .contains(QStringLiteral("S01-Exit as destination file is empty")));
    EXPECT_TRUE(QDir(s.tempFolder()).entryList(QDir::Files).isEmpty())
        << QDir(s.tempFolder()).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(w->Capture()->bProcessing);
    EXPECT_EQ(w->display.textCaption,
              secure ? news + QStringLiteral("index.html") : news.mid(7) + QStringLiteral("index.html"));

    // The next pass asks for nothing new: only the index and the story that gave nothing yet.
    web.forget();
    handled = 0;
    w->tmrCheckStoryIndex_Timer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled >= 2; }, 60000)) << handled;
    QCoreApplication::processEvents();
    EXPECT_EQ(web.requests(),
              (QStringList{QStringLiteral("/news/index.html"), QStringLiteral("/news/empty.txt")}));
    EXPECT_EQ(s.storyCount(), 2);
    QString pending;
    EXPECT_FALSE(CaptureTestAccess::downloadedIndexPending(*w, pending));
    EXPECT_TRUE(pending.isEmpty());
}

// The audio import and the attachments, as the audio library will provide them: audio is recorded as
// handed over, an image is attached to its story; each answers after the call returned.
class StoryMedia : public orvana::capture::IMediaImport
{
public:
    explicit StoryMedia(std::shared_ptr<NewsDatabase> db) : db_(std::move(db)) {}
    void ProcessAudio(const QString& FileName, const QString& OriginalName, bool LinkToStory, qint32 StoryID,
                      capture::AudioCapture capture, capture::AudioImported reply) override
    {
        audio << QStringLiteral("%1 %2 %3 %4")
                     .arg(OriginalName, QString::fromUtf8(test::readFile(FileName)))
                     .arg(LinkToStory)
                     .arg(StoryID);
        QMetaObject::invokeMethod(
            qApp, [reply, capture] { reply(9001, capture); }, Qt::QueuedConnection);
    }
    void ProcessAttachment(const QString& FileName, const QString& OriginalName, bool, qint32 StoryID,
                           capture::AttachmentDone reply) override
    {
        QMetaObject::invokeMethod(
            qApp,
            [this, reply, FileName, OriginalName, StoryID] {
                const NewsStoryPtr story = test::getStory(*db_, StoryID);
                const bool attached =
                    story && test::attachFile(*db_, story, FileName,
                                              FileSystemServices::instance().GetBaseName(OriginalName));
                QFile::remove(FileName);
                reply(attached ? 1 : 0);
            },
            Qt::QueuedConnection);
    }
    QStringList audio;

private:
    std::shared_ptr<NewsDatabase> db_;
};

} // namespace

TEST(WebCapture, IndexPageOverHttp)
{
    indexRoundTrip(false);
}

TEST(WebCapture, IndexPageOverHttps)
{
    indexRoundTrip(true);
}

// An index page whose address holds a login ("http://user:password@host/..."): the page and the stories
// it links to on its server are fetched with that login, a link that holds a login of its own with that
// one, and the password is found in no file the station writes (its log, the processed list, the News
// Database's stories and keys, the helper's log) nor in what the source shows.
TEST(WebCapture, ALoginWrittenInsideTheIndexAddressLogsInAndIsKeptNowhere)
{
    GeneralServices::instance().DebugLevel_let(-1);
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/www");
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/one.txt"), storyText(QStringLiteral("ONE"))));
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/two.txt"), storyText(QStringLiteral("TWO"))));
    WebServer web(root, {}, {}, QStringLiteral("desk:Pa55@word"));
    ASSERT_TRUE(web.up) << web.peer.errors().toStdString();
    const QString server = QStringLiteral("127.0.0.1:") + QString::number(web.peer.port);
    // A relative link, and an absolute one with the login written inside it.
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/index.html"),
                        (link(QStringLiteral("one.txt")) + link(QStringLiteral("http://desk:Pa55%40word@") +
                                                                server + QStringLiteral("/news/two.txt")))
                            .toUtf8()));
    auto w = s.load([&](cSourceConfiguration& config) {
        readIndexLinks(config, QStringLiteral("http://desk:Pa55%40word@") + server +
                                   QStringLiteral("/news/index.html"));
    });
    Fetchwell helper({QStringLiteral("/DEBUG=MAX")});
    ASSERT_TRUE(helper.ready());
    int handled = 0;
    countReplies(*w, handled);
    w->tmrCheckStoryIndex_Timer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled >= 3; }, 60000)) << handled;
    QCoreApplication::processEvents();
    EXPECT_EQ(s.storyCount(QStringLiteral("ONE")), 1);
    EXPECT_EQ(s.storyCount(QStringLiteral("TWO")), 1);
    EXPECT_EQ(web.requests(), (QStringList{QStringLiteral("/news/index.html"), QStringLiteral("auth desk"),
                                           QStringLiteral("/news/one.txt"), QStringLiteral("auth desk"),
                                           QStringLiteral("/news/two.txt"), QStringLiteral("auth desk")}));
    const auto& text = w->Capture()->clsSourceConfig->TextConfiguration();
    EXPECT_TRUE(
        text.AlreadyProcessedStory(QStringLiteral("http://") + server + QStringLiteral("/news/one.txt")));

    w->Capture()->WritePendingKeys();
    for (const QByteArray& secret : {QByteArray("Pa55@word"), QByteArray("Pa55%40word")})
        EXPECT_EQ(test::filesHolding(test::homeFolder(), secret,
                                     {s.configFile, root + QStringLiteral("/news/index.html")}),
                  QStringList())
            << secret.constData();
    for (const QString& shown : {w->display.status, w->display.textCaption, w->display.lightText})
        EXPECT_FALSE(shown.contains(QStringLiteral("Pa55"))) << shown.toStdString();
}

// An index page whose links are relative, root-relative, scheme-relative and absolute: every story is
// fetched once from the page's own server; links that may not be fetched (another scheme, a link-local
// host) are skipped and logged once, not at every pass.
// An index page on a server whose certificate nobody vouches for (self-signed, not trusted) is not
// fetched, and the source says why at the normal level of the log and in its status: the helper's reason,
// which is the library's.
TEST(WebCapture, AServerWhoseCertificateIsRefusedIsNamedWithTheReason)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    GeneralServices::instance().DebugPath_let(test::homeFolder() + QStringLiteral("/log"));
    QDir().mkpath(test::homeFolder() + QStringLiteral("/log"));
    qunsetenv("CURL_CA_BUNDLE");
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/www");
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/index.html"), link(QStringLiteral("a.txt")).toUtf8()));
    QString certificate;
    QString key;
    ASSERT_TRUE(makeSelfSignedCertificate(test::homeFolder(), certificate, key));
    WebServer web(root, certificate, key);
    ASSERT_TRUE(web.up) << web.peer.errors().toStdString();
    const QString index = web.base() + QStringLiteral("news/index.html");
    auto w = s.load([&](cSourceConfiguration& config) { readIndexLinks(config, index); });
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    int handled = 0;
    countReplies(*w, handled);
    w->tmrCheckStoryIndex_Timer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled >= 1; }, 60000));
    QCoreApplication::processEvents();

    EXPECT_TRUE(web.requests().isEmpty());
    const QString said = QStringLiteral("Couldn't fetch ") + index +
                         QStringLiteral(": the server's certificate was refused: SSL certificate problem: ");
    EXPECT_TRUE(w->display.status.startsWith(said)) << w->display.status.toStdString();
    EXPECT_TRUE(w->display.status.contains(QStringLiteral("self"))) << w->display.status.toStdString();
    const QString log = QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()));
    EXPECT_TRUE(log.contains(QStringLiteral("S01-") + said)) << log.toStdString();
}

TEST(WebCapture, IndexLinksAreReadAgainstThePageAddress)
{
    GeneralServices::instance().DebugLevel_let(10);
    GeneralServices::instance().DebugPath_let(test::homeFolder() + QStringLiteral("/log"));
    QDir().mkpath(test::homeFolder() + QStringLiteral("/log"));
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/www");
    WebServer web(root);
    ASSERT_TRUE(web.up) << web.peer.errors().toStdString();
    const QString hostPort = QStringLiteral("127.0.0.1:") + QString::number(web.peer.port);
    QString page = QStringLiteral("<html><body><ul>\n");
    QStringList expected{QStringLiteral("/news/index.html")};
    for (int i = 1; i <= 40; ++i) {
        const QString name = QStringLiteral("s%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(
            writeAt(root + QStringLiteral("/news/stories/") + name, storyText(QStringLiteral("N%1").arg(i))));
        expected << QStringLiteral("/news/stories/") + name;
        switch (i % 4) {
        case 0:
            page += link(QStringLiteral("stories/") + name);
            break;
        case 1:
            page += link(QStringLiteral("/news/stories/") + name);
            break;
        case 2:
            page += link(QStringLiteral("//") + hostPort + QStringLiteral("/news/stories/") + name);
            break;
        default:
            page += link(QStringLiteral("http://") + hostPort +
                         QStringLiteral("/news/./stories/../stories/") + name);
        }
    }
    page += link(QStringLiteral("mailto:desk@example.org"));
    page += link(QStringLiteral("http://169.254.169.254/latest/meta-data"));
    page += link(QStringLiteral("http://[fe80::1]/story.txt"));
    page += QStringLiteral("</ul></body></html>\n");
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/index.html"), page.toUtf8()));

    auto w = s.load([&](cSourceConfiguration& config) {
        readIndexLinks(config, web.base() + QStringLiteral("news/index.html"));
    });
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    int handled = 0;
    countReplies(*w, handled);

    w->tmrCheckStoryIndex_Timer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled >= 41; }, 120000)) << handled;
    QCoreApplication::processEvents();
    EXPECT_EQ(s.storyCount(), 40) << s.dump().toStdString();
    QStringList asked = web.requests();
    EXPECT_EQ(asked.size(), 41);
    std::sort(asked.begin() + 1, asked.end());
    EXPECT_EQ(asked, expected);

    // A second pass asks for the index only; the skipped links are not logged again.
    web.forget();
    handled = 0;
    w->tmrCheckStoryIndex_Timer();
    const auto log = [] { return QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile())); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return log().count(QStringLiteral("Finished ProcessIndexFile")) >= 2; },
                                60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(web.requests(), QStringList{QStringLiteral("/news/index.html")});
    EXPECT_EQ(s.storyCount(), 40);
    EXPECT_EQ(handled, 1);
    for (const char* skipped :
         {"mailto:desk@example.org", "http://169.254.169.254/latest/meta-data", "http://[fe80::1]/story.txt"})
        EXPECT_EQ(log().count(QStringLiteral("Skipping the link '") + QString::fromLatin1(skipped)), 1)
            << skipped;
}

// A local index file is read on this computer: its absolute links to this computer are fetched (the
// helper connects to them), its relative links name no web address and a link-local link stays refused.
TEST(WebCapture, ALocalIndexFileMayLinkToThisComputer)
{
    GeneralServices::instance().DebugLevel_let(5);
    GeneralServices::instance().DebugPath_let(test::homeFolder() + QStringLiteral("/log"));
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/www");
    StaticWebServer web(root);
    ASSERT_TRUE(web.isRunning());
    QString index = QStringLiteral("<html><body><ul>\n");
    for (int i = 1; i <= 13; ++i) {
        const QString name = QStringLiteral("news/s%1.txt").arg(i);
        ASSERT_TRUE(writeAt(root + QLatin1Char('/') + name, storyText(QStringLiteral("LOCAL%1").arg(i))));
        index += link(web.url(name));
        if (i % 3 == 0)
            index += link(QStringLiteral("relative/r%1.txt").arg(i));
    }
    index += link(QStringLiteral("http://169.254.169.254/latest/meta-data"));
    index += QStringLiteral("</ul></body></html>\n");
    const QString indexFile = test::homeFolder() + QStringLiteral("/index/index.html");
    ASSERT_TRUE(writeAt(indexFile, index.toUtf8()));

    auto w = s.load([&](cSourceConfiguration& config) { readIndexLinks(config, indexFile); });
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    int handled = 0;
    countReplies(*w, handled);

    w->tmrCheckStoryIndex_Timer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled >= 13; }, 120000)) << handled;
    QCoreApplication::processEvents();
    EXPECT_EQ(s.storyCount(), 13) << s.dump().toStdString();
    EXPECT_EQ(s.storyCount(QStringLiteral("LOCAL13 ")), 1);
    const QString log = QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()));
    EXPECT_FALSE(log.contains(QStringLiteral("loopback"))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("as it is not an http:// or https:// address")), 4);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Skipping the link 'http://169.254.169.254/latest/meta-data' as its host is a link-local address")));
}

// A NewsML-G2 story linked from an index: filed, confirmed to its sender after the save, its image
// attached and its audio handed to the import, each fetched by the name as the document wrote it.
TEST(WebCapture, NewsMLStoryWithItsImageAndAudio)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/www");
    WebServer web(root);
    ASSERT_TRUE(web.up) << web.peer.errors().toStdString();
    const QString base = web.base();
    const QString document = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<newsMessage><itemSet><newsItem standard="NewsML-G2" guid="urn:wire:77">
  <itemMeta><itemClass qcode="ninat:text"/><provider literal="Wire Agency"/>
    <versionCreated>2024-05-06T07:15:00Z</versionCreated></itemMeta>
  <contentMeta><headline>Storm closes coast road</headline></contentMeta>
  <contentSet>
    <inlineXML><nitf><body><body.content>Storm winds closed the coast road this morning, and police advise
      drivers to stay away.</body.content></body></nitf></inlineXML>
    <remoteContent rendition="rnd:preview" contenttype="image/jpeg" href="Pics/Storm.JPG"/>
    <remoteContent format="fmt:mp3" href="./Audio/Storm-Report.MP3"/>
  </contentSet>
  <corvaneCustom><cut>C77</cut><confirmationURL>%1confirm/Storm-77</confirmationURL></corvaneCustom>
</newsItem></itemSet></newsMessage>
)")
                                 .arg(base);
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/Storm.xml"), document.toUtf8()));
    ASSERT_TRUE(
        writeAt(root + QStringLiteral("/news/index.html"), link(QStringLiteral("Storm.xml")).toUtf8()));
    ASSERT_TRUE(writeAt(root + QStringLiteral("/confirm/Storm-77"), "taken"));
    ASSERT_TRUE(writeAt(root + QStringLiteral("/media/Pics/Storm.JPG"), "JPEG picture"));
    ASSERT_TRUE(writeAt(root + QStringLiteral("/media/Audio/Storm-Report.MP3"), "ID3 audio"));

    auto w = s.load([&](cSourceConfiguration& config) {
        auto& text = config.TextConfiguration();
        text.SourceType = tstIndexFile;
        text.TextFormat = tftNewsML;
        text.StoryIndexFilename = base + QStringLiteral("news/index.html");
        text.StoryIndexStoryFilename.RawPrefix(QStringLiteral("href=\""));
        text.StoryIndexStoryFilename.RawSuffix(QStringLiteral("\""));
        text.ModStoryFileFilename.RawPrefix(base + QStringLiteral("news/"));
        text.StoryLinkedAudioExtensions = QStringLiteral("mp3");
        config.AudioConfiguration().SourceType = astStoryLinkedAudio;
        config.AudioConfiguration().AudioPath = base + QStringLiteral("media");
    });
    const auto media = std::make_shared<StoryMedia>(s.context.NewsDB);
    w->Capture()->setMediaImport(media);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    int handled = 0;
    countReplies(*w, handled);

    // The index, the story, its confirmation, its image and its audio.
    w->tmrCheckStoryIndex_Timer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled >= 5; }, 60000)) << handled;
    s.settle(); // what follows the imports waits for the story as stored
    EXPECT_EQ(storyTitles(s), QStringList{QStringLiteral("Storm closes coast road")});
    EXPECT_EQ(web.requests(),
              (QStringList{QStringLiteral("/news/index.html"), QStringLiteral("/news/Storm.xml"),
                           QStringLiteral("/confirm/Storm-77"), QStringLiteral("/media/Pics/Storm.JPG"),
                           QStringLiteral("/media/Audio/Storm-Report.MP3")}));

    auto story =
        test::connectionOf(*s.context.NewsDB)->exec(QStringLiteral("SELECT \"Reference\" FROM \"Stories\""));
    ASSERT_TRUE(story.next());
    const int id = story.value(0).toInt();
    auto attachments = test::connectionOf(*s.context.NewsDB)
                           ->exec(QStringLiteral("SELECT \"DisplayName\", \"Content\" FROM "
                                                 "\"StoryAttachments\" WHERE \"StoryReference\" = ?"),
                                  {id});
    ASSERT_TRUE(attachments.next());
    EXPECT_EQ(attachments.value(0).toString(), QStringLiteral("Storm"));
    EXPECT_EQ(attachments.value(1).toByteArray(), QByteArray("JPEG picture"));
    EXPECT_EQ(media->audio,
              QStringList{QStringLiteral("%1media/Audio/Storm-Report.MP3 ID3 audio 1 %2").arg(base).arg(id)});
    EXPECT_TRUE(QDir(s.tempFolder()).entryList(QDir::Files).isEmpty())
        << QDir(s.tempFolder()).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
}
