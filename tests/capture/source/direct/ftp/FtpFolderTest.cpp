// A story folder on an FTP server through the source's capture work directly, with pyftpdlib and the
// real download helper: each story is filed once on servers with MLSD, MLST, MDTM or LIST alone (also
// when the listing turns to the year form), names holding quotes and blanks, stories too short to file
// or refused for a bound of the program, a slow server checked often, a helper busy with a web server
// that hardly sends, an empty story file, exactly once and no original left across kills.
#include "PeerProcess.h"
#include "StaticWebServer.h"
#include "capturetest/DirectCapture.h"
#include "capturetest/FtpPeers.h"

#include "base/common/DebugLog.h"
#include "base/common/Parameters.h"
#include "base/core/GeneralServices.h"
#include "capture/scanning/ProcessedKeys.h"
#include "net/messages/Messages.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

using namespace orvana;
using namespace directcapture;
using capturetest::Fetchwell;
using capturetest::FtpServer;
using capturetest::kFtpPassword;
using capturetest::kFtpUser;
using capturetest::UploadClock;

namespace {

// The clock of the running test, when it has one.
UploadClock* uploads = nullptr;

struct TestClock
{
    TestClock() { uploads = &clock; }
    ~TestClock() { uploads = nullptr; }
    UploadClock clock;
};

// One story-check tick; returns once the helper has answered every request it sent and the stories it
// brought are filed, with the number of those requests.
int tick(Station& s, CaptureSource& source, int& handled)
{
    const int requestsBefore = s.display.requests;
    const int handledBefore = handled;
    source.StoryCheckTick();
    const int sent = s.display.requests - requestsBefore;
    EXPECT_TRUE(QTest::qWaitFor([&] { return handled - handledBefore >= sent; }, 60000));
    s.settle(); // and the outcomes of the stories they brought
    return sent;
}

// Two story-check ticks the settling time of an upload apart, as two passes of a source that checks
// every few seconds: a file found unchanged by both is taken. Returns the requests both sent.
int pass(Station& s, CaptureSource& source, int& handled)
{
    const int requestsBefore = s.display.requests;
    const int handledBefore = handled;
    source.StoryCheckTick();
    if (uploads)
        uploads->settle();
    source.StoryCheckTick();
    const int sent = s.display.requests - requestsBefore;
    EXPECT_TRUE(QTest::qWaitFor([&] { return handled - handledBefore >= sent; }, 60000));
    s.settle(); // and the outcomes of the stories they brought
    return sent;
}

std::shared_ptr<CaptureSource> ftpSource(Station& s, const FtpServer& ftp, bool deleteAfterImport = false)
{
    return s.load([&](cSourceConfiguration& config) {
        auto& text = config.TextConfiguration();
        text.StoryPath = QStringLiteral("ftp://") + ftp.host + QStringLiteral("/news");
        text.FTPUsername = kFtpUser;
        text.FTPPassword = kFtpPassword;
        text.FTPPassiveMode = true;
        text.DeleteAfterImport = deleteAfterImport;
    });
}

} // namespace

TEST(FtpFolder, EveryKindOfServerFilesAStoryOnce)
{
    TestClock time;
    Station s;
    ASSERT_TRUE(s.open);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    const QString flag = test::homeFolder() + QStringLiteral("/year-form");
    struct Server
    {
        const char* name;
        QStringList options;
        bool yearFormAfterFirstPass;
    };
    const Server servers[] = {
        {"MLSD", {}, false},
        {"MLST without MLSD", {QStringLiteral("--no-mlsd")}, false},
        {"LIST and MDTM", {QStringLiteral("--no-mlst")}, false},
        {"LIST alone", {QStringLiteral("--no-mlst"), QStringLiteral("--no-mdtm")}, false},
        {"LIST alone, turning to the year form",
         {QStringLiteral("--no-mlst"), QStringLiteral("--no-mdtm"), QStringLiteral("--year-form-flag"), flag},
         true},
    };
    int n = 0;
    for (const Server& server : servers) {
        SCOPED_TRACE(server.name);
        QFile::remove(flag);
        const QString root = test::homeFolder() + QStringLiteral("/ftp%1").arg(++n);
        const QString marker = QStringLiteral("SERVER%1X").arg(n);
        // Ten days old, at a time with minutes and seconds: LIST gives it to the minute. Each server's file
        // has its own name, as the source's processed list is the same throughout.
        const QDateTime written = QDateTime::currentDateTimeUtc().addDays(-10);
        ASSERT_TRUE(writeAt(root + QStringLiteral("/news/story%1.txt").arg(n), storyText(marker), written));
        FtpServer ftp(root, kFtpPassword, server.options);
        ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
        auto source = ftpSource(s, ftp);
        int handled = 0;
        countReplies(*source, handled);

        EXPECT_EQ(pass(s, *source, handled), 1);
        if (server.yearFormAfterFirstPass) {
            ASSERT_TRUE(writeAt(flag, "on"));
        }
        EXPECT_EQ(pass(s, *source, handled), 0);
        EXPECT_EQ(pass(s, *source, handled), 0);
        EXPECT_EQ(s.storyCount(marker), 1);
        // And after a restart.
        source = s.reload();
        EXPECT_EQ(pass(s, *source, handled), 0);
        EXPECT_EQ(s.storyCount(marker), 1);
    }
}

// A server whose certificate does not verify (self-signed, trusted by nobody) is refused, and the source
// says why where the station sees it: the library's reason at the normal level of the log and in the
// source's status, which stands while other passes come and go, until a login succeeds.
TEST(FtpFolder, AServerWhoseCertificateIsRefusedIsNamedWithTheReason)
{
    TestClock time;
    logToHome(cvGeneral::dbmNormal);
    qunsetenv("CURL_CA_BUNDLE");
    Station s;
    ASSERT_TRUE(s.open);
    QString certificate;
    QString key;
    ASSERT_TRUE(makeSelfSignedCertificate(test::homeFolder(), certificate, key));
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/a.txt"), storyText(QStringLiteral("ALPHA"))));
    FtpServer ftp(root, kFtpPassword,
                  {QStringLiteral("--tls-cert"), certificate, QStringLiteral("--tls-key"), key});
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    auto source = ftpSource(s, ftp);
    source->StoryCheckTick();

    EXPECT_EQ(s.storyCount(), 0);
    const QString said =
        QStringLiteral("Couldn't connect to FTP Server the server's certificate was refused: "
                       "SSL certificate problem: ");
    EXPECT_TRUE(s.display.status.startsWith(said)) << s.display.status.toStdString();
    EXPECT_TRUE(s.display.status.contains(QStringLiteral("self"))) << s.display.status.toStdString();
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("S01-") + said)) << log.toStdString();
    EXPECT_TRUE(
        log.contains(QStringLiteral("cFTP:Connect - ") + ftp.host +
                     QStringLiteral(" - the server's certificate was refused: SSL certificate problem: ")))
        << log.toStdString();
    // Another pass of the source (its audio scan) ends with the reason still shown.
    EXPECT_EQ(source->AudioScanTick(), CaptureSource::Tick::Ran);
    EXPECT_TRUE(s.display.status.startsWith(said)) << s.display.status.toStdString();

    // The station trusts the certificate now: the login goes, and the status no longer says it is refused.
    qputenv("CURL_CA_BUNDLE", QFile::encodeName(certificate));
    time.clock.clock.advance(3600 * 1000);
    source->StoryCheckTick();
    EXPECT_FALSE(s.display.status.contains(QStringLiteral("refused"))) << s.display.status.toStdString();
    EXPECT_EQ(logText().count(QStringLiteral("S01-Connecting to FTP site: ")), 2);
    EXPECT_EQ(logText().count(QStringLiteral("S01-Couldn't connect to FTP Server")), 1);
}

TEST(FtpFolder, NamesHoldingQuotesAndBlanksAreKeyedAndDeletedAndNoPasswordIsLogged)
{
    GeneralServices::instance().DebugLevel_let(10);
    GeneralServices::instance().DebugPath_let(test::homeFolder() + QStringLiteral("/log"));
    QDir().mkpath(test::homeFolder() + QStringLiteral("/log"));
    TestClock time;
    Station s;
    ASSERT_TRUE(s.open);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    for (const bool deleteAfterImport : {false, true}) {
        SCOPED_TRACE(deleteAfterImport);
        // Names of their own in each case: the source's processed list is the same throughout.
        const QString tail = deleteAfterImport ? QStringLiteral("-2.txt") : QStringLiteral("-1.txt");
        const QStringList names = {QStringLiteral("say \"yes\" now") + tail, QStringLiteral("a\"b") + tail,
                                   QStringLiteral("odd {0x22} name") + tail};
        const QString root =
            test::homeFolder() + (deleteAfterImport ? QStringLiteral("/del") : QStringLiteral("/keep"));
        for (int i = 0; i < names.size(); ++i)
            ASSERT_TRUE(writeAt(root + QStringLiteral("/news/") + names[i],
                                storyText(QStringLiteral("QUOTED%1%2X").arg(int(deleteAfterImport)).arg(i))));
        FtpServer ftp(root);
        ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
        auto source = ftpSource(s, ftp, deleteAfterImport);
        int handled = 0;
        countReplies(*source, handled);
        EXPECT_EQ(pass(s, *source, handled), names.size());
        EXPECT_EQ(pass(s, *source, handled), 0);
        EXPECT_EQ(pass(s, *source, handled), 0);
        for (int i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i].toStdString());
            EXPECT_EQ(s.storyCount(QStringLiteral("QUOTED%1%2X").arg(int(deleteAfterImport)).arg(i)), 1);
            EXPECT_EQ(QFile::exists(root + QStringLiteral("/news/") + names[i]), !deleteAfterImport);
        }
    }
    const QString log = QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()));
    EXPECT_TRUE(log.contains(QStringLiteral("Requesting file via FTP from Fetchwell GET")));
    EXPECT_TRUE(log.contains(QStringLiteral("Password= ")));
    EXPECT_FALSE(log.contains(QStringLiteral("s3cret")));
}

// A story refused for one of the program's own bounds (over 32 MiB, HTML beyond the bounds of a readable
// document) is remembered and, unlike one too short to file, stays on the server with delete-after-import:
// no story holds what it holds.
TEST(FtpFolder, AStoryRefusedForABoundOfTheProgramStaysOnTheServer)
{
    logToHome();
    TestClock time;
    Station s;
    ASSERT_TRUE(s.open);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    const QString deep = root + QStringLiteral("/news/deep.txt");
    const QString large = root + QStringLiteral("/news/large.txt");
    const QString brief = root + QStringLiteral("/news/brief.txt");
    ASSERT_TRUE(writeAt(deep, "<p>" + QByteArray("<b>").repeated(1200) + storyText(QStringLiteral("DEEP"))));
    QByteArray huge = storyText(QStringLiteral("LARGE"));
    huge.append(QByteArray(CaptureSource::kMaxStoryFileBytes, 'x'));
    ASSERT_TRUE(writeAt(large, huge));
    ASSERT_TRUE(writeAt(brief, "too short"));
    FtpServer ftp(root);
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    auto source = ftpSource(s, ftp, true);
    int handled = 0;
    countReplies(*source, handled);
    EXPECT_EQ(pass(s, *source, handled), 3);
    EXPECT_EQ(pass(s, *source, handled), 0);
    EXPECT_EQ(s.storyCount(), 0);
    EXPECT_TRUE(QFile::exists(deep));
    EXPECT_TRUE(QFile::exists(large));
    EXPECT_FALSE(QFile::exists(brief));
    const QString log = logText();
    for (const QString& kept : {deep, large})
        EXPECT_TRUE(log.contains(QStringLiteral("Not deleting the original ") + ftp.host +
                                 kept.mid(root.size()) +
                                 QStringLiteral(" as it was refused for a bound of this program")))
            << kept.toStdString();
}

TEST(FtpFolder, AStoryTooShortToFileIsRememberedOrDeleted)
{
    TestClock time;
    Station s;
    ASSERT_TRUE(s.open);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    for (const bool deleteAfterImport : {false, true}) {
        SCOPED_TRACE(deleteAfterImport);
        const QString root =
            test::homeFolder() + (deleteAfterImport ? QStringLiteral("/del") : QStringLiteral("/keep"));
        const QString file = root + (deleteAfterImport ? QStringLiteral("/news/short-2.txt")
                                                       : QStringLiteral("/news/short-1.txt"));
        ASSERT_TRUE(writeAt(file, "too short"));
        FtpServer ftp(root);
        ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
        auto source = ftpSource(s, ftp, deleteAfterImport);
        int handled = 0;
        countReplies(*source, handled);
        EXPECT_EQ(pass(s, *source, handled), 1);
        EXPECT_EQ(pass(s, *source, handled), 0);
        EXPECT_EQ(pass(s, *source, handled), 0);
        EXPECT_EQ(s.storyCount(), 0);
        EXPECT_EQ(QFile::exists(file), !deleteAfterImport);
        EXPECT_TRUE(QDir(s.tempFolder()).entryList(QDir::Files).isEmpty());
    }
}

// A file still being uploaded is listed and could be fetched half-way: it is taken only once two
// listings the settling time apart give the same size and time, then filed whole and once, and deleted
// with delete-after-import. An audio file is requested the same way.
TEST(FtpFolder, AFileStillBeingUploadedIsTakenWholeOnce)
{
    TestClock time;
    Station s;
    ASSERT_TRUE(s.open);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    struct Server
    {
        const char* name;
        QStringList options;
    };
    const Server servers[] = {
        {"MLSD", {}},
        {"LIST alone", {QStringLiteral("--no-mlst"), QStringLiteral("--no-mdtm")}},
    };
    int n = 0;
    for (const Server& server : servers) {
        SCOPED_TRACE(server.name);
        const QString root = test::homeFolder() + QStringLiteral("/up%1").arg(++n);
        const QString file = root + QStringLiteral("/news/grow%1.txt").arg(n);
        const QString head = QStringLiteral("HEAD%1X").arg(n);
        const QString tail = QStringLiteral("TAIL%1X").arg(n);
        // The first part alone is long enough to be filed as a story.
        ASSERT_TRUE(writeAt(file, storyText(head)));
        const QString audio = root + QStringLiteral("/clips/grow%1.wav").arg(n);
        ASSERT_TRUE(writeAt(audio, QByteArray(4000, 'a')));
        FtpServer ftp(root, kFtpPassword, server.options);
        ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
        auto source = s.load([&](cSourceConfiguration& config) {
            auto& text = config.TextConfiguration();
            text.StoryPath = QStringLiteral("ftp://") + ftp.host + QStringLiteral("/news");
            text.FTPUsername = kFtpUser;
            text.FTPPassword = kFtpPassword;
            text.FTPPassiveMode = true;
            text.DeleteAfterImport = true;
            auto& a = config.AudioConfiguration();
            a.SourceType = astAudioFolder;
            a.AudioPath = QStringLiteral("ftp://") + ftp.host + QStringLiteral("/clips");
            a.FTPUsername = kFtpUser;
            a.FTPPassword = kFtpPassword;
            a.FTPPassiveMode = true;
            a.AudioCheckInterval = 0;
        });
        int handled = 0;
        countReplies(*source, handled);

        EXPECT_EQ(tick(s, *source, handled), 0); // first sight
        const int audioBefore = s.display.requests;
        source->AudioScanTick();
        const auto grow = [](const QString& path, const QByteArray& more) {
            QFile f(path);
            return f.open(QIODevice::Append) && f.write(more) == more.size() && f.flush();
        };
        ASSERT_TRUE(grow(file, (tail + QStringLiteral(" closes the story.\r\n")).toUtf8()));
        ASSERT_TRUE(grow(audio, QByteArray(4000, 'b')));
        time.clock.settle();
        EXPECT_EQ(tick(s, *source, handled), 0); // grown since: not yet
        source->AudioScanTick();
        EXPECT_EQ(s.display.requests, audioBefore);
        time.clock.settle();
        EXPECT_EQ(tick(s, *source, handled), 1); // unchanged across the settling time: taken whole
        EXPECT_EQ(tick(s, *source, handled), 0);
        EXPECT_EQ(s.storyCount(tail), 1) << s.dump().toStdString();
        EXPECT_EQ(s.storyCount(head), 1);
        EXPECT_FALSE(QFile::exists(file));
        source->AudioScanTick();
        EXPECT_EQ(s.display.requests, audioBefore + 1);
    }
}

// An original is deleted from the server only while the server lists it as it was taken: same size
// and, when known, the same time.
TEST(FtpFolder, AnOriginalThatChangedSinceItWasTakenStaysOnTheServer)
{
    logToHome();
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    const QDateTime written(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const QByteArray bytes = storyText(QStringLiteral("WHOLE"));
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/a.txt"), bytes, written));
    FtpServer ftp(root);
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    auto source = ftpSource(s, ftp, true);
    const QString path = ftp.host + QStringLiteral("/news/a.txt");
    const QString time = sourcescan::FtpTimeText(FILETIME::fromDateTime(written));
    const QString earlier = sourcescan::FtpTimeText(FILETIME::fromDateTime(written.addSecs(-30)));
    const struct
    {
        qint64 size;
        QString time;
        bool deleted;
    } cases[] = {
        {bytes.size() / 2, time, false}, // half the file was taken
        {bytes.size(), earlier, false},  // written again since
        {bytes.size(), time, true},
    };
    for (const auto& c : cases) {
        source->DeleteFTPSourceFile(path, c.size, c.time);
        EXPECT_EQ(!QFile::exists(root + QStringLiteral("/news/a.txt")), c.deleted) << c.size;
    }
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Not deleting the original ") + path +
                             QStringLiteral(" as it now holds %1 bytes and %2 were taken")
                                 .arg(bytes.size())
                                 .arg(bytes.size() / 2)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("as it was written again after it was taken")));
}

// A server that sends a story slowly, its folder checked again and again while the file is on its way: the
// file is asked for once and filed once. A request whose reply is taken for lost (its bound passed while
// the file was still on its way) is asked for again, and of the two replies only the first is filed.
TEST(FtpFolder, ASlowServerCheckedOftenFilesItsStoryOnce)
{
    logToHome(cvGeneral::dbmNormal);
    TestClock time;
    Station s;
    ASSERT_TRUE(s.open);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    const QString root = test::homeFolder() + QStringLiteral("/slow");
    // A story of about 300 bytes: a few seconds on its way.
    const QByteArray more = QByteArray("More of the story follows here.\r\n").repeated(5);
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/slow.txt"), storyText(QStringLiteral("SLOWX")) + more));
    FtpServer ftp(root, kFtpPassword, {QStringLiteral("--throttle"), QStringLiteral("40")});
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    auto source = ftpSource(s, ftp);
    int handled = 0;
    countReplies(*source, handled);

    source->StoryCheckTick();
    time.clock.settle();
    source->StoryCheckTick();
    EXPECT_EQ(s.display.requests, 1);
    for (int i = 0; i < 5; ++i) {
        time.clock.settle();
        source->StoryCheckTick();
    }
    ASSERT_EQ(handled, 0) << "the server sent the story faster than the test can check";
    EXPECT_EQ(s.display.requests, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled == 1; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(s.storyCount(QStringLiteral("SLOWX")), 1);
    EXPECT_TRUE(
        logText().contains(QStringLiteral("1 story file(s) not asked for again: their requests are still "
                                          "outstanding")));

    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/slow2.txt"), storyText(QStringLiteral("SLOWY")) + more));
    source->StoryCheckTick();
    time.clock.settle();
    source->StoryCheckTick();
    EXPECT_EQ(s.display.requests, 2);
    time.clock.clock.advance(capture::OutstandingRequests::kReplyBoundMs);
    source->StoryCheckTick();
    ASSERT_EQ(handled, 1) << "the server sent the story faster than the test can check";
    EXPECT_EQ(s.display.requests, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled == 3; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(s.storyCount(QStringLiteral("SLOWY")), 1) << s.dump().toStdString();
    EXPECT_EQ(s.storyCount(), 2);
    EXPECT_TRUE(
        logText().contains(QStringLiteral("Not filing ") + ftp.host +
                           QStringLiteral("/news/slow2.txt again: it was taken before (its request was "
                                          "answered twice)")))
        << logText().toStdString();
}

// A download of a web server that hardly sends holds up only the downloads of its own server: an FTP story
// asked for meanwhile is fetched and filed while that download still runs.
TEST(FtpFolder, AWebServerThatHardlySendsHoldsUpNoFtpStory)
{
    TestClock time;
    Station s;
    ASSERT_TRUE(s.open);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    StaticWebServer web(test::homeFolder() + QStringLiteral("/www"));
    ASSERT_TRUE(web.isRunning());
    MessageWindow requester(QStringLiteral("another source"));
    QStringList trickled;
    requester.onCopyData = [&trickled](qintptr, const COPYDATASTRUCT& data) {
        trickled << cvGeneral::ReadCopyDataText(data);
        return 1;
    };
    QString request = QStringLiteral("GET");
    for (const auto& [name, value] :
         {std::pair{"Reference", QStringLiteral("WEBAUDIO")},
          {"Type", QStringLiteral("HTTP")},
          {"SourceFileName", web.url(QStringLiteral("trickle"))},
          {"DestinationFileName", s.tempFolder() + QStringLiteral("/elsewhere-trickle.mp3")}})
        cvGeneral::AppendExactParameter(request, QLatin1String(name), value);
    ASSERT_EQ(
        cvGeneral::SendCopyDataText(0, QStringLiteral("Corvane Fetchwell v4"), request, requester.hWnd()), 1);

    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/beside.txt"), storyText(QStringLiteral("BESIDEX"))));
    FtpServer ftp(root);
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    auto source = ftpSource(s, ftp);
    int handled = 0;
    countReplies(*source, handled);
    EXPECT_EQ(pass(s, *source, handled), 1);
    EXPECT_EQ(s.storyCount(QStringLiteral("BESIDEX")), 1);
    EXPECT_TRUE(trickled.isEmpty()) << "the slow download is still running";
}

// An empty story file cannot be filed: it is fetched once, and remembered by its listing across passes and
// a restart (the server hears one RETR). Once it changes on the server it is fetched again.
TEST(FtpFolder, AnEmptyStoryFileIsFetchedOnceAcrossPassesAndARestart)
{
    logToHome(cvGeneral::dbmNormal);
    TestClock time;
    Station s;
    ASSERT_TRUE(s.open);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    const QString empty = root + QStringLiteral("/news/empty.txt");
    ASSERT_TRUE(writeAt(empty, QByteArray()));
    FtpServer ftp(root, kFtpPassword, {QStringLiteral("--log-commands")});
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    auto source = ftpSource(s, ftp);
    int handled = 0;
    countReplies(*source, handled);
    QString heard;
    const auto retrs = [&] {
        heard += ftp.peer.errors(200);
        return heard.count(QRegularExpression(QStringLiteral("<- RETR [^\\n]*empty\\.txt")));
    };

    EXPECT_EQ(pass(s, *source, handled), 1);
    EXPECT_EQ(pass(s, *source, handled), 0);
    source = s.reload();
    countReplies(*source, handled);
    EXPECT_EQ(pass(s, *source, handled), 0);
    EXPECT_EQ(pass(s, *source, handled), 0);
    EXPECT_EQ(retrs(), 1) << heard.toStdString();
    EXPECT_EQ(logText().count(
                  QStringLiteral("Not filing ") + ftp.host +
                  QStringLiteral("/news/empty.txt: it is empty; it is not fetched again until it changes")),
              1)
        << logText().toStdString();

    ASSERT_TRUE(writeAt(empty, storyText(QStringLiteral("NOWFULL"))));
    EXPECT_EQ(pass(s, *source, handled), 1);
    EXPECT_EQ(s.storyCount(QStringLiteral("NOWFULL")), 1);
}

// Story files named in Cyrillic and in Chinese travel to the download helper and back under their own
// names: each is filed once, its reply ends its request (it is not asked for again while the first is
// answered), and neither is fetched again in later passes nor after a restart; with delete-after-import
// each is deleted from the server once filed.
TEST(FtpFolder, NamesOfAnyScriptAreFiledOnce)
{
    TestClock time;
    Station s;
    ASSERT_TRUE(s.open);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    for (const bool deleteAfterImport : {false, true}) {
        SCOPED_TRACE(deleteAfterImport);
        // Names and markers of their own in each case: the source's processed list is the same throughout.
        const QString tail = deleteAfterImport ? QStringLiteral("-2.txt") : QStringLiteral("-1.txt");
        const QString names[] = {
            QStringLiteral("\u041d\u043e\u0432\u043e\u0441\u0442\u0438 \u0434\u043d\u044f") + tail,
            QStringLiteral("\u65b0\u95fb\u7a3f") + tail,
            QStringLiteral("caf\u00e9") + tail,
        };
        const QString root =
            test::homeFolder() + (deleteAfterImport ? QStringLiteral("/del") : QStringLiteral("/keep"));
        const auto marker = [&](int i) {
            return QStringLiteral("SCRIPT%1%2X").arg(int(deleteAfterImport)).arg(i);
        };
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(writeAt(root + QStringLiteral("/news/") + names[i], storyText(marker(i))));
        FtpServer ftp(root);
        ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
        auto source = ftpSource(s, ftp, deleteAfterImport);
        int handled = 0;
        countReplies(*source, handled);

        EXPECT_EQ(pass(s, *source, handled), 3);
        for (const QString& name : names)
            EXPECT_FALSE(source->RequestOutstanding(QStringLiteral("FTPSTORY"),
                                                    ftp.host + QStringLiteral("/news/") + name))
                << name.toStdString();
        EXPECT_EQ(pass(s, *source, handled), 0);
        source = s.reload();
        countReplies(*source, handled);
        EXPECT_EQ(pass(s, *source, handled), 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s.storyCount(marker(i)), 1) << names[i].toStdString();
            EXPECT_EQ(QFile::exists(root + QStringLiteral("/news/") + names[i]), !deleteAfterImport)
                << names[i].toStdString();
        }
    }
    EXPECT_EQ(s.storyCount(), 6);
}

// A folder holding a link to itself, on a server that gives no "unique" fact (so the link is listed as a
// plain folder): the folder is walked once, its story filed once and, with delete-after-import, deleted
// once.
TEST(FtpFolder, ASelfLinkedFolderWithoutUniqueFactsGivesOneStory)
{
    logToHome(cvGeneral::dbmNormal);
    TestClock time;
    Station s;
    ASSERT_TRUE(s.open);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/looped.txt"), storyText(QStringLiteral("LOOPED"))));
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/sub/below.txt"), storyText(QStringLiteral("BELOW"))));
    ASSERT_EQ(::symlink(".", QFile::encodeName(root + QStringLiteral("/news/loop")).constData()), 0);
    ASSERT_EQ(::symlink("..", QFile::encodeName(root + QStringLiteral("/news/sub/up")).constData()), 0);
    FtpServer ftp(root, kFtpPassword, {QStringLiteral("--no-unique"), QStringLiteral("--log-commands")});
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    auto source = ftpSource(s, ftp, true);
    int handled = 0;
    countReplies(*source, handled);

    EXPECT_EQ(pass(s, *source, handled), 2);
    EXPECT_EQ(pass(s, *source, handled), 0);
    EXPECT_EQ(s.storyCount(QStringLiteral("LOOPED")), 1);
    EXPECT_EQ(s.storyCount(QStringLiteral("BELOW")), 1);
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/news/looped.txt")));
    QString heard;
    for (QDeadlineTimer deadline(10000);
         heard.count(QStringLiteral("<- DELE")) < 2 && !deadline.hasExpired();)
        heard += ftp.peer.errors(500);
    heard += ftp.peer.errors(300);
    EXPECT_EQ(heard.count(QRegularExpression(QStringLiteral("<- RETR [^\\n]*looped\\.txt"))), 1)
        << heard.toStdString();
    EXPECT_EQ(heard.count(QRegularExpression(QStringLiteral("<- DELE [^\\n]*looped\\.txt"))), 1);
    const QString log = logText();
    EXPECT_TRUE(
        log.contains(QStringLiteral("Skipping 2 folders, such as '/news/loop' and '/news/sub/up', as each "
                                    "lists what a folder above it lists")))
        << log.toStdString();
}

// An entry the server lists as a file and will not give (a folder listed as a file) is asked for once: its
// refusal is remembered by its listing, across passes and a restart, and logged once; once the server lists
// it otherwise it is asked for again. The files beside it are filed as ever.
TEST(FtpFolder, AnEntryTheServerWillNotGiveIsAskedForOnceUntilItChanges)
{
    logToHome(cvGeneral::dbmNormal);
    TestClock time;
    Station s;
    ASSERT_TRUE(s.open);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    const QString folder = root + QStringLiteral("/news/folder.txt");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/real.txt"), storyText(QStringLiteral("REAL"))));
    FtpServer ftp(
        root, kFtpPassword,
        {QStringLiteral("--folder-as-file"), QStringLiteral("folder.txt"), QStringLiteral("--log-commands")});
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    auto source = ftpSource(s, ftp);
    int handled = 0;
    countReplies(*source, handled);
    // The helper asks the size of a file before it fetches it: the server refuses the folder there.
    QString heard;
    const auto asked = [&] {
        heard += ftp.peer.errors(200);
        return heard.count(QRegularExpression(QStringLiteral("<- SIZE [^\\n]*folder\\.txt")));
    };

    EXPECT_EQ(pass(s, *source, handled), 2);
    EXPECT_EQ(pass(s, *source, handled), 0);
    source = s.reload();
    countReplies(*source, handled);
    EXPECT_EQ(pass(s, *source, handled), 0);
    EXPECT_EQ(asked(), 1) << heard.toStdString();
    EXPECT_EQ(s.storyCount(QStringLiteral("REAL")), 1);
    EXPECT_EQ(s.storyCount(), 1);
    const QString refusal = QStringLiteral("Not asking again for ") + ftp.host +
                            QStringLiteral("/news/folder.txt as the server refuses it (");
    EXPECT_EQ(logText().count(refusal), 1) << logText().toStdString();

    // Listed otherwise (another time): asked for once more.
    const qint64 later = QDateTime::currentSecsSinceEpoch() + 120;
    const struct timeval times[2] = {{time_t(later), 0}, {time_t(later), 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(folder).constData(), times), 0);
    EXPECT_EQ(pass(s, *source, handled), 1);
    EXPECT_EQ(pass(s, *source, handled), 0);
    EXPECT_EQ(asked(), 2) << heard.toStdString();
}

// ---- exactly once across kills ----

// Run by FtpFolder.ExactlyOnceAcrossKillsAndNoOriginalLeft as a child on its parent's station: passes over
// the FTP story folder; with ORVANA_KILL_AFTER=n it kills itself right after the n-th story of its run was
// saved, before the story's key is recorded or its original deleted.
TEST(CaptureChild, FilesTheFtpStoryFolder)
{
    const QString home = captureChildHome();
    if (home.isEmpty())
        GTEST_SKIP() << "run as a child of FtpFolder.ExactlyOnceAcrossKillsAndNoOriginalLeft";
    TestClock time;
    Station s(home);
    ASSERT_TRUE(s.open);
    s.killAfterSaves(qEnvironmentVariableIntValue("ORVANA_KILL_AFTER"));
    auto source = s.reload();
    int handled = 0;
    countReplies(*source, handled);
    for (int i = 0; i < 2; ++i)
        pass(s, *source, handled);
}

TEST(FtpFolder, ExactlyOnceAcrossKillsAndNoOriginalLeft)
{
    Station s;
    ASSERT_TRUE(s.open);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    constexpr int kStories = 12;
    for (int i = 0; i < kStories; ++i)
        ASSERT_TRUE(writeAt(root + QStringLiteral("/news/s%1.txt").arg(i, 2, 10, QLatin1Char('0')),
                            storyText(QStringLiteral("REMOTE%1X").arg(i, 2, 10, QLatin1Char('0')))));
    FtpServer ftp(root);
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    ftpSource(s, ftp, true);
    s.context.NewsDB->CloseDatabase();

    ASSERT_TRUE(runCaptureChildren(QStringLiteral("CaptureChild.*"), {1, 3, 2}, 1));

    Station after;
    ASSERT_TRUE(after.open);
    for (int i = 0; i < kStories; ++i) {
        const QString marker = QStringLiteral("REMOTE%1X").arg(i, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(after.storyCount(marker), 1) << marker.toStdString();
    }
    EXPECT_TRUE(QDir(root + QStringLiteral("/news")).entryList(QDir::Files).isEmpty())
        << QDir(root + QStringLiteral("/news")).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
}
