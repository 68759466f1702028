// The download helper: its messages in-process, and the real program end to end against an FTP server
// (pyftpdlib) and a static web server on 127.0.0.1, answering a message window of this process.
#include "StaticWebServer.h"
#include "TestEnvironment.h"

#include "apps/fetchwell/Downloader.h"
#include "apps/fetchwell/FetchRequest.h"
#include "base/common/OutsideAddress.h"
#include "base/common/Parameters.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "base/core/RegistryServices.h"
#include "capture/scanning/ProcessedKeys.h"
#include "net/clients/cFTP.h"
#include "net/messages/Messages.h"
#include "net/windowmessages/WindowMessages.h"
#include "services/playout/PlayoutProfile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <QHostAddress>
#include <QHostInfo>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::fetchwell;

namespace {

// The login shared by the FTP server these tests start and by their requests. Several checks make
// sure part of the password shows up in no reply and no log.
const QString kUser = QStringLiteral("capture");
const QString kPassword = QStringLiteral("s3cret pass");

// Reads one key's value from the space-separated key=value text of a request or reply.
QString value(const QString& text, const char* key)
{
    return cvGeneral::GetParameterValue(text, QString::fromLatin1(key), QStringLiteral("="), false,
                                        QStringLiteral(" "));
}

// Tells whether a key appears at all, even with an empty value. The leading space added to the
// text lets a key at the very start match. The space before the key stops "LinkedSourceFileName="
// from counting as "SourceFileName=".
bool hasKey(const QString& text, const char* key)
{
    return (QLatin1Char(' ') + text).contains(QLatin1Char(' ') + QString::fromLatin1(key) + QLatin1Char('='));
}

// "GET" and the pairs in the order given, as the capture program's senders write them.
QString request(const QList<QPair<const char*, QString>>& pairs)
{
    QString text = QStringLiteral("GET");
    for (const auto& [name, v] : pairs)
        GeneralServices::instance().AppendParameter(text, QString::fromLatin1(name), v);
    return text;
}

// The capture data's download folder of a station profile in the test's home.
QString makeTempFolder()
{
    // The folder is created first because canonicalFilePath() is empty for a path that does not
    // exist. The canonical form lets later comparisons with CaptureTempFolders and the program's
    // replies match exactly.
    const QString folder =
        PlayoutProfile::profileFolder(QStringLiteral("Station")) + QStringLiteral("/NewsData/Temp");
    QDir().mkpath(folder);
    return QFileInfo(folder).canonicalFilePath();
}

QString content(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file reads as "<missing>", which no expected content equals, so a
    // failed check shows a readable value.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

} // namespace

// ---- messages, in-process ----

// A request that gives the times its sender's folder scan listed gets those back, in place of the times
// the download finds, so that the sender's keys come from one listing.
TEST(FetchwellMessages, TimesTheRequestGivesComeBackUnchanged)
{
    // Written as the capture program writes requests: every value reads back exactly.
    QString text = QStringLiteral("GET");
    // The source name holds double quotes and braces, and the write time has a negative part after
    // the '$'; both must survive the round trip unchanged.
    for (const auto& [name, v] : QList<QPair<const char*, QString>>{
             {"Reference", QStringLiteral("FTPSTORY")},
             {"Type", QStringLiteral("FTP")},
             {"SourceFileName", QStringLiteral("host/news/say \"yes\" {0x22}.txt")},
             {"DestinationFileName", QStringLiteral("/tmp/x/PC-a.txt")},
             {"LinkedSourceFileName", QStringLiteral("host/news/a.mp3")},
             {"LinkedDestinationFileName", QStringLiteral("/tmp/x/PC-a.mp3")},
             {"SourceFileLastWriteTime", QStringLiteral("31000000$-7")}})
        cvGeneral::AppendExactParameter(text, QString::fromLatin1(name), v);
    FetchRequest r;
    ASSERT_TRUE(ParseRequest(text, r));
    FetchOutcome ok;
    ok.ok = ok.linkedOk = true;
    // The outcome's times differ from the request's, so the reply shows which one wins. The
    // request's main-file time comes back. The linked file, for which the request gave no time,
    // gets the outcome's time.
    ok.lastWriteTime = QStringLiteral("31000000$99");
    ok.linkedLastWriteTime = QStringLiteral("1$2");
    const QString reply = BuildReply(r, ok);
    EXPECT_EQ(value(reply, "SourceFileLastWriteTime"), QStringLiteral("31000000$-7"));
    EXPECT_EQ(value(reply, "LinkedSourceFileLastWriteTime"), QStringLiteral("1$2"));
    // The name contains spaces and quotes, so it is read with the flag set to true instead of
    // through value().
    EXPECT_EQ(
        cvGeneral::GetParameterValue(reply, QStringLiteral("SourceFileName"), QStringLiteral("="), true),
        QStringLiteral("host/news/say \"yes\" {0x22}.txt"));
}

TEST(FetchwellMessages, RequestValuesComeBackInTheReplyWithoutTheLogin)
{
    const QString text = request({{"Reference", QStringLiteral("FTPSTORY")},
                                  {"Type", QStringLiteral("FTP")},
                                  {"SourceFileName", QStringLiteral("host/news/a b.txt")},
                                  {"DestinationFileName", QStringLiteral("/tmp/x/PC-a.txt")},
                                  {"Username", kUser},
                                  {"Password", kPassword},
                                  {"PassiveMode", QStringLiteral("0")},
                                  {"LinkedSourceFileName", QStringLiteral("host/news/a b.mp3")},
                                  {"LinkedDestinationFileName", QStringLiteral("/tmp/x/PC-a.mp3")}});
    FetchRequest r;
    ASSERT_TRUE(ParseRequest(text, r));
    EXPECT_EQ(r.SourceFileName, QStringLiteral("host/news/a b.txt"));
    EXPECT_EQ(r.Password, kPassword);
    EXPECT_EQ(r.PassiveMode, QStringLiteral("0"));
    EXPECT_TRUE(r.hasLinked);
    // hasStoryReference stays false when no StoryReference pair was given, and the reply then
    // carries no such key at all.
    EXPECT_FALSE(r.hasStoryReference);
    // The masked text must hide the user name as well as the password.
    EXPECT_FALSE(MaskPassword(text).contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(MaskPassword(text).contains(kUser));

    FetchOutcome ok;
    ok.ok = ok.linkedOk = true;
    ok.size = 12;
    ok.lastWriteTime = QStringLiteral("30000000$-5");
    ok.linkedSize = 3;
    ok.linkedLastWriteTime = QStringLiteral("1$2");
    const QString reply = BuildReply(r, ok);
    EXPECT_FALSE(reply.contains(QStringLiteral("s3cret")));
    // The login never travels back in the reply.
    EXPECT_FALSE(hasKey(reply, "Username"));
    EXPECT_FALSE(hasKey(reply, "StoryReference"));
    EXPECT_EQ(value(reply, "Reference"), QStringLiteral("FTPSTORY"));
    EXPECT_EQ(value(reply, "SourceFileName"), QStringLiteral("host/news/a b.txt"));
    EXPECT_EQ(value(reply, "LinkedSourceFileName"), QStringLiteral("host/news/a b.mp3"));
    EXPECT_EQ(value(reply, "DestinationFileName"), QStringLiteral("/tmp/x/PC-a.txt"));
    EXPECT_EQ(value(reply, "SourceFileSize"), QStringLiteral("12"));
    EXPECT_EQ(value(reply, "SourceFileLastWriteTime"), QStringLiteral("30000000$-5"));
    EXPECT_EQ(value(reply, "LinkedSourceFileLastWriteTime"), QStringLiteral("1$2"));

    // A linked file that did not arrive is not named back, so its source is not removed.
    FetchOutcome linkedFailed = ok;
    linkedFailed.linkedOk = false;
    linkedFailed.linkedError = QStringLiteral("missing");
    const QString partial = BuildReply(r, linkedFailed);
    EXPECT_EQ(value(partial, "DestinationFileName"), QStringLiteral("/tmp/x/PC-a.txt"));
    // The linked names are absent and read as empty, while the main destination remains.
    EXPECT_EQ(value(partial, "LinkedSourceFileName"), QString());
    EXPECT_EQ(value(partial, "LinkedDestinationFileName"), QString());

    // A failed download names no destination.
    FetchOutcome failed;
    failed.error = QStringLiteral("no such file");
    const QString failure = BuildReply(r, failed);
    EXPECT_EQ(value(failure, "DestinationFileName"), QString());
    // A failed outcome reports a size of 0. The request's reference is still echoed, so the sender
    // can match the reply.
    EXPECT_EQ(value(failure, "SourceFileSize"), QStringLiteral("0"));
    EXPECT_EQ(value(failure, "Reference"), QStringLiteral("FTPSTORY"));
    EXPECT_EQ(value(failure, "Error"), QStringLiteral("no such file"));

    // Only text that starts with GET as a word of its own is a request. Another verb, or GET run
    // into the first pair, is refused.
    EXPECT_FALSE(ParseRequest(QStringLiteral("PUT Reference=X"), r));
    EXPECT_FALSE(ParseRequest(QStringLiteral("GETReference=X"), r));
}

TEST(FetchwellMessages, FtpSources)
{
    struct Case
    {
        const char* source;
        bool ok;
        const char* host;
        int port;
        const char* path;
    };
    const Case cases[] = {
        {"ftp.example.com/news/a.txt", true, "ftp.example.com", 21, "/news/a.txt"},
        {"127.0.0.1:2121/a b%20.txt", true, "127.0.0.1", 2121, "/a b%20.txt"},   // as it stands
        {"ftp://127.0.0.1:2121/a%20b.txt", true, "127.0.0.1", 2121, "/a b.txt"}, // an address: decoded
        {"FTP://u:p@host/x.jpg", true, "host", 21, "/x.jpg"},
        {"[::1]:2121/x", true, "::1", 2121, "/x"},
        {"http://host/x", false, "", 0, ""},
        {"host", false, "", 0, ""},
        {"host/", false, "", 0, ""},
        {"/x.txt", false, "", 0, ""},
        {"ho st/x", false, "", 0, ""},
        {"host:99999/x", false, "", 0, ""},
        {"host/a\r\nDELE b", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        FtpSource s;
        QString error;
        // ASSERT stops the loop at the first wrong verdict and shows the parser's error.
        ASSERT_EQ(ParseFtpSource(QString::fromLatin1(c.source), s, error), c.ok) << error.toStdString();
        if (c.ok) {
            EXPECT_EQ(s.host, QString::fromLatin1(c.host));
            EXPECT_EQ(s.port, c.port);
            EXPECT_EQ(s.path, QString::fromLatin1(c.path));
        }
    }
}

TEST(FetchwellMessages, DestinationsOnlyInsideTheDownloadFolder)
{
    const QString temp = makeTempFolder();
    const QString home = test::homeFolder();
    QDir().mkpath(temp + QStringLiteral("/sub"));
    // One link inside the download folder points at the home folder and another at a file outside
    // it, to check that links are followed before a destination is judged.
    QFile::link(home, temp + QStringLiteral("/out"));
    test::writeFile(QStringLiteral("elsewhere.txt"), "x");
    QFile::link(home + QStringLiteral("/elsewhere.txt"), temp + QStringLiteral("/PC-link.txt"));
    // The test profile has exactly one download folder, the canonical one made above, so every
    // case is judged against it alone.
    const QStringList allowed = CaptureTempFolders();
    ASSERT_EQ(allowed, QStringList{temp});

    struct Case
    {
        QString path;
        bool ok;
    };
    // Only a plain file name directly inside the folder passes. Subfolders, "..", ".", relative
    // names, the folder itself and links that lead out are all refused.
    const Case cases[] = {
        {temp + QStringLiteral("/PC-a.txt"), true},
        {home + QStringLiteral("/PC-a.txt"), false},
        {temp + QStringLiteral("/../PC-a.txt"), false},
        {temp + QStringLiteral("/./PC-a.txt"), false},
        {QStringLiteral("PC-a.txt"), false},
        {temp + QStringLiteral("/sub/PC-a.txt"), false},
        {temp + QStringLiteral("/out/PC-a.txt"), false}, // a link to a folder elsewhere
        {temp + QStringLiteral("/PC-link.txt"), false},  // a link to a file elsewhere
        {temp + QStringLiteral("/sub"), false},
        {temp, false},
        {QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString reason;
        // CheckDestination returns the accepted path. On refusal it returns an empty string and
        // fills in the reason.
        EXPECT_EQ(!CheckDestination(c.path, allowed, reason).isEmpty(), c.ok) << reason.toStdString();
    }
}

TEST(FetchwellDownloads, HttpLimitsSchemesAndFailures)
{
    const QString temp = makeTempFolder();
    const QString www = test::homeFolder() + QStringLiteral("/www");
    // 5000 bytes: above the first options' 4096-byte cap and exactly at the second options' cap.
    test::writeFile(QStringLiteral("www/big.bin"), QByteArray(5000, 'b'));
    StaticWebServer web(www);
    ASSERT_NE(web.port, 0);
    FetchOptions small;
    small.maxBytes = 4096;
    // Short connect and low-speed limits keep the failing cases, the closed port above all, from
    // waiting long.
    small.connectTimeoutS = small.lowSpeedTimeS = 5;
    const QString dest = temp + QStringLiteral("/PC-x.bin");
    struct Case
    {
        QString type;
        QString source;
    };
    // Each way an HTTP fetch can fail: too large, not found, a redirect to a local file, a file or
    // ftp scheme given directly, a port where nothing listens, and an unknown type.
    const Case failing[] = {
        {QStringLiteral("HTTP"), web.url(QStringLiteral("big.bin"))},     // above the size cap
        {QStringLiteral("HTTP"), web.url(QStringLiteral("missing.txt"))}, // 404
        {QStringLiteral("HTTP"), web.url(QStringLiteral("to-file"))},     // redirected to file:
        {QStringLiteral("HTTP"), QStringLiteral("file:///etc/passwd")},
        {QStringLiteral("HTTP"), QStringLiteral("ftp://127.0.0.1/x")},
        {QStringLiteral("HTTP"), QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort())},
        {QStringLiteral("GOPHER"), web.url(QStringLiteral("big.bin"))},
    };
    for (const Case& c : failing) {
        SCOPED_TRACE(c.source.toStdString());
        const FileResult r = FetchFile(c.type, c.source, dest, {}, small);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.isEmpty());
        // A failed fetch leaves no destination file.
        EXPECT_FALSE(QFile::exists(dest));
    }
    // Nothing half-written stays behind.
    EXPECT_EQ(QDir(temp).entryList(QDir::Files | QDir::Hidden), QStringList());

    // A cap equal to the size is allowed: 5000 bytes under a 5000-byte cap succeed.
    FetchOptions roomy = small;
    roomy.maxBytes = 5000;
    const FileResult r =
        FetchFile(QStringLiteral("HTTP"), web.url(QStringLiteral("big.bin")), dest, {}, roomy);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.size, 5000);
    EXPECT_EQ(QFileInfo(dest).size(), 5000);
}

// However a server trickles, its download ends: past its grace it must keep up the rate its size asks for,
// and it never runs past its ceiling. Nothing of it stays behind.
TEST(FetchwellDownloads, ATricklingServerIsStoppedByTheTimeLimits)
{
    const QString temp = makeTempFolder();
    StaticWebServer web(test::homeFolder() + QStringLiteral("/www"));
    ASSERT_NE(web.port, 0);
    const QString dest = temp + QStringLiteral("/PC-trickle.bin");
    struct Case
    {
        const char* name;
        int graceS;
        qint64 minBytesPerS;
        int maxTotalS;
        const char* error;
    };
    // Each case leaves one time limit in force and sets the other to 0. The first has a one-second
    // grace and a floor of 1024 bytes per second; the second has no rate floor and a two-second
    // ceiling.
    const Case cases[] = {
        {"too slow once its grace is over", 1, 1024, 0, "the download was too slow: "},
        {"past its ceiling", 60, 0, 2, "the download took longer than 2 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FetchOptions options;
        // The connect and low-speed limits are 5 seconds, longer than the limit each case tests,
        // so the error names the limit under test.
        options.connectTimeoutS = options.lowSpeedTimeS = 5;
        options.graceS = c.graceS;
        options.minBytesPerS = c.minBytesPerS;
        options.maxTotalS = c.maxTotalS;
        const FileResult r =
            FetchFile(QStringLiteral("HTTP"), web.url(QStringLiteral("trickle")), dest, {}, options);
        EXPECT_FALSE(r.ok);
        // The start of the error tells which limit stopped the download. The slow case's message
        // goes on with figures that are not checked.
        EXPECT_TRUE(r.error.startsWith(QLatin1String(c.error))) << r.error.toStdString();
    }
    EXPECT_EQ(QDir(temp).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A fetch reaches this computer only when its address names it: a name that merely resolves to it (the
// computer's own name here) is refused once connected, with the reason.
TEST(FetchwellDownloads, OnlyAnAddressNamingThisComputerReachesIt)
{
    // The test only makes sense where the computer's own name is not itself a loopback name but
    // resolves to a loopback address; elsewhere it is skipped.
    const QString name = QHostInfo::localHostName();
    const QHostInfo resolved = QHostInfo::fromName(name);
    if (name.isEmpty() || cvGeneral::IsLoopbackHost(name) || resolved.addresses().isEmpty() ||
        !resolved.addresses().first().isLoopback())
        GTEST_SKIP() << "the computer's name does not resolve to a loopback address";
    const QString temp = makeTempFolder();
    test::writeFile(QStringLiteral("www/page.txt"), "page");
    StaticWebServer web(test::homeFolder() + QStringLiteral("/www"));
    ASSERT_NE(web.port, 0);
    const QString dest = temp + QStringLiteral("/PC-x.txt");
    // Same server and port as the fetch that succeeds below; only the way the host is named
    // differs.
    const FileResult byName =
        FetchFile(QStringLiteral("HTTP"), QStringLiteral("http://%1:%2/page.txt").arg(name).arg(web.port),
                  dest, {}, {});
    EXPECT_FALSE(byName.ok);
    EXPECT_TRUE(byName.error.contains(QStringLiteral("is this computer"))) << byName.error.toStdString();
    EXPECT_FALSE(QFile::exists(dest));
    const FileResult byAddress =
        FetchFile(QStringLiteral("HTTP"), web.url(QStringLiteral("page.txt")), dest, {}, {});
    EXPECT_TRUE(byAddress.ok) << byAddress.error.toStdString();
}

TEST(FetchwellDownloads, HttpsCertificatesAreChecked)
{
    const QString temp = makeTempFolder();
    const QString home = test::homeFolder();
    test::writeFile(QStringLiteral("www/story.txt"), "secure story");
    QString certificate, key;
    // The web server is given a self-signed certificate and key freshly made in the test's home.
    ASSERT_TRUE(makeSelfSignedCertificate(home, certificate, key));
    StaticWebServer web(home + QStringLiteral("/www"), certificate, key);
    ASSERT_NE(web.port, 0);
    const QString address = QStringLiteral("https://127.0.0.1:%1/story.txt").arg(web.port);
    const QString dest = temp + QStringLiteral("/PC-s.txt");

    // With the variable cleared, nothing vouches for the new certificate, so the first fetch must
    // fail.
    qunsetenv("CURL_CA_BUNDLE");
    FileResult r = FetchFile(QStringLiteral("HTTP"), address, dest, {}, {});
    EXPECT_FALSE(r.ok); // a certificate nobody vouches for
    EXPECT_FALSE(QFile::exists(dest));

    // Naming the test certificate in CURL_CA_BUNDLE makes it trusted for the second fetch. The
    // variable is cleared again right after, so later tests do not inherit it.
    qputenv("CURL_CA_BUNDLE", QFile::encodeName(certificate));
    r = FetchFile(QStringLiteral("HTTP"), address, dest, {}, {});
    qunsetenv("CURL_CA_BUNDLE");
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(content(dest), QStringLiteral("secure story"));
}

// A server whose first login offered TLS and that now answers without it: the download helper does not
// send the password, and fetches as before once the station names the server as plain.
TEST(FetchwellDownloads, AnFtpLoginIsHeldToTheTlsItsServerOfferedFirst)
{
    const QString temp = makeTempFolder();
    test::writeFile(QStringLiteral("ftp/news/story.txt"), "ftp story");
    PeerProcess ftp;
    ASSERT_TRUE(ftp.start(QStringLiteral("ftp_server.py"),
                          {QStringLiteral("--root"), test::homeFolder() + QStringLiteral("/ftp"),
                           QStringLiteral("--user"), kUser, QStringLiteral("--password"), kPassword}))
        << ftp.errors().toStdString();
    // The registry key that holds what is known about this server, named by host and port.
    const QString serverKey =
        QStringLiteral("Software\\Corvane\\Utils\\Servers\\ftp 127.0.0.1:%1").arg(ftp.port);
    RegistryServices& reg = RegistryServices::instance();
    // Recording that the server offered TLS before, while the test server offers none, makes the
    // next login a step down. The fetch must stop before sending the password.
    reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, serverKey, QStringLiteral("OffersTLS"), 1);
    TransferLogin login;
    login.user = kUser;
    login.password = kPassword;
    const QString source = QStringLiteral("127.0.0.1:%1/news/story.txt").arg(ftp.port);
    const QString dest = temp + QStringLiteral("/PC-f.txt");

    FileResult r = FetchFile(QStringLiteral("FTP"), source, dest, login, {});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains(QStringLiteral("offered TLS before and does not now")))
        << r.error.toStdString();
    EXPECT_FALSE(QFile::exists(dest));

    // PlainLogin marks the server as plain by the station's own choice, after which the same fetch
    // goes through.
    reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, serverKey, QStringLiteral("PlainLogin"), 1);
    r = FetchFile(QStringLiteral("FTP"), source, dest, login, {});
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(content(dest), QStringLiteral("ftp story"));
}

// ---- the program end to end ----

class FetchwellProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        temp = makeTempFolder();
        const QString home = test::homeFolder();
        test::writeFile(QStringLiteral("ftp/top.txt"), "top story");
        test::writeFile(QStringLiteral("ftp/news/story 1.txt"), "first story");
        test::writeFile(QStringLiteral("ftp/news/story 1.mp3"), "ID3 audio bytes");
        test::writeFile(QStringLiteral("ftp/news/pic.jpg"), "jpeg");
        test::writeFile(QStringLiteral("www/index.html"), "<a href=story.txt>story</a>");
        test::writeFile(QStringLiteral("www/story.txt"), "web story");
        test::writeFile(QStringLiteral("www/clip.mp3"), "web audio");
        // A write time whose FILETIME low part has its top bit set: keys then carry a negative number.
        QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
        // Steps one second at a time until the top bit of the FILETIME low part is set. FILETIME
        // counts 100 ns ticks, so one second adds 10,000,000 to the low part, and the bit turns on
        // within about 215 seconds (2^31 ticks).
        while (!(FILETIME::fromDateTime(when).dwLowDateTime & 0x80000000u))
            when = when.addSecs(1);
        QFile story(home + QStringLiteral("/ftp/news/story 1.txt"));
        ASSERT_TRUE(story.open(QIODevice::ReadWrite));
        // The chosen time becomes the file's modification time, which the FTP listing reports and
        // the reply's write time must carry.
        ASSERT_TRUE(story.setFileTime(when, QFileDevice::FileModificationTime));
        story.close();

        web = std::make_unique<StaticWebServer>(home + QStringLiteral("/www"));
        ASSERT_NE(web->port, 0);
        // ftp_server.py runs as a separate process with the same login the requests use. Its port
        // is read back from ftp.port.
        ASSERT_TRUE(ftp.start(QStringLiteral("ftp_server.py"),
                              {QStringLiteral("--root"), home + QStringLiteral("/ftp"),
                               QStringLiteral("--user"), kUser, QStringLiteral("--password"), kPassword}))
            << ftp.errors().toStdString();
        ftpHost = QStringLiteral("127.0.0.1:%1").arg(ftp.port);

        // A window of this process that receives the program's replies. Each request names it as
        // the sender.
        requester = std::make_unique<MessageWindow>(QStringLiteral("fetchwell test requester"));
        ASSERT_NE(requester->hWnd(), 0);
        // Each reply arrives as a COPYDATASTRUCT. Its text is kept, its tag must be 3 and its
        // sender must be the program's window. Returning 1 acknowledges it.
        requester->onCopyData = [this](qintptr wParam, const COPYDATASTRUCT& data) {
            replies << cvGeneral::ReadCopyDataText(data);
            EXPECT_EQ(data.dwData, 3u);
            EXPECT_EQ(HWND(wParam), FindWindow(QString::fromLatin1(kWindowTitle)));
            return 1;
        };

        program.setProcessChannelMode(QProcess::ForwardedChannels);
        // /TIMEOUT=3 sets the time-out the dead-server test relies on, and /DEBUG=MAX asks for the
        // log that the FTP test reads.
        program.start(QStringLiteral(ORVANA_BUILD_DIR "/fetchwell"),
                      {QStringLiteral("/DEBUG=MAX"), QStringLiteral("/TIMEOUT=3")});
        ASSERT_TRUE(program.waitForStarted(30000));
        // Requests can only be sent once the program's window exists, so SetUp waits up to 30
        // seconds for it.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return FindWindow(QString::fromLatin1(kWindowTitle)) != 0; }, 30000));
    }

    void TearDown() override
    {
        // terminate asks the program to quit. It must end by itself, since a kill gives an
        // abnormal exit status and fails the check below.
        program.terminate();
        if (!program.waitForFinished(30000))
            program.kill();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    }

    // Returns the program's answer to the message: 1 when a request is taken, 0 when it is refused
    // at once. With ansi set, the text goes as ANSI bytes instead of Unicode.
    qint32 send(const QString& text, bool ansi = false)
    {
        const QString title = QString::fromLatin1(kWindowTitle);
        return ansi ? cvGeneral::SendCopyDataAnsi(0, title, text, requester->hWnd())
                    : cvGeneral::SendCopyDataText(0, title, text, requester->hWnd());
    }

    // The reply whose SourceFileName is `source`.
    QString replyFor(const QString& source) const
    {
        // Replies arrive in any order, so each one is found by the source it names. An empty
        // string means no reply yet.
        for (const QString& r : replies) {
            if (value(r, "SourceFileName") == source)
                return r;
        }
        return {};
    }

    QString dest(const QString& name) const { return temp + QStringLiteral("/PC-") + name; }

    QString temp;
    std::unique_ptr<StaticWebServer> web;
    PeerProcess ftp;
    QString ftpHost;
    std::unique_ptr<MessageWindow> requester;
    QStringList replies;
    QProcess program;
};

TEST_F(FetchwellProgram, WebRequestsOfEveryKind)
{
    struct Case
    {
        const char* reference;
        const char* file;
        bool story;
    };
    const Case cases[] = {
        {"WEBINDEX", "index.html", false},     {"WEBSTORY", "story.txt", false},
        {"NEWSMLCONFIRM", "story.txt", false}, {"WEBAUDIO", "clip.mp3", true},
        {"WEBATTACH", "story.txt", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A query number makes each source unique, so replies can be told apart even where two
        // cases fetch the same file.
        const QString source =
            web->url(QString::fromLatin1(c.file)) + QStringLiteral("?n=") + QString::number(n);
        QList<QPair<const char*, QString>> pairs{{"Reference", QString::fromLatin1(c.reference)},
                                                 {"Type", QStringLiteral("HTTP")}};
        // Only the story kinds carry StoryReference. The reply must echo it exactly when it was
        // given.
        if (c.story)
            pairs.append({"StoryReference", QStringLiteral("42")});
        pairs.append({"SourceFileName", source});
        pairs.append({"DestinationFileName", dest(QString::number(n++))});
        // 1 means the request was taken; its reply comes later through the window.
        EXPECT_EQ(send(request(pairs)), 1);
    }
    // The main window's image request: Type first, Reference 3, sent as ANSI text.
    const QString image = web->url(QStringLiteral("clip.mp3"));
    EXPECT_EQ(send(request({{"Type", QStringLiteral("HTTP")},
                            {"Reference", QStringLiteral("3")},
                            {"StoryReference", QStringLiteral("7")},
                            {"SourceFileName", image},
                            {"DestinationFileName", dest(QStringLiteral("image.jpg"))}}),
                   true),
              1);
    // Five cases plus the image request give six replies.
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 6; }, 60000)) << replies.size();

    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        const QString source =
            web->url(QString::fromLatin1(c.file)) + QStringLiteral("?n=") + QString::number(n);
        const QString reply = replyFor(source);
        ASSERT_FALSE(reply.isEmpty());
        const QString file = dest(QString::number(n++));
        EXPECT_EQ(value(reply, "Reference"), QString::fromLatin1(c.reference));
        EXPECT_EQ(value(reply, "DestinationFileName"), file);
        EXPECT_EQ(content(file),
                  content(test::homeFolder() + QStringLiteral("/www/") + QString::fromLatin1(c.file)));
        EXPECT_EQ(value(reply, "SourceFileSize").toLongLong(), QFileInfo(file).size());
        // HTTP replies carry no write time.
        EXPECT_EQ(value(reply, "SourceFileLastWriteTime"), QString());
        EXPECT_EQ(hasKey(reply, "StoryReference"), c.story);
        if (c.story) {
            EXPECT_EQ(value(reply, "StoryReference"), QStringLiteral("42"));
        }
    }
    const QString imageReply = replyFor(image);
    EXPECT_EQ(value(imageReply, "Reference"), QStringLiteral("3"));
    EXPECT_EQ(value(imageReply, "StoryReference"), QStringLiteral("7"));
    // The image request fetched clip.mp3, so its destination holds that file's bytes even though
    // its name ends in .jpg.
    EXPECT_EQ(content(dest(QStringLiteral("image.jpg"))), QStringLiteral("web audio"));
}

TEST_F(FetchwellProgram, FtpRequestsAndKeysEqualToTheScan)
{
    auto ftpPairs = [&](const char* reference, const QString& source, const QString& destination) {
        return QList<QPair<const char*, QString>>{{"Reference", QString::fromLatin1(reference)},
                                                  {"Type", QStringLiteral("FTP")},
                                                  {"SourceFileName", source},
                                                  {"DestinationFileName", destination}};
    };
    // The login pairs go after the source pairs.
    auto login = [&](QList<QPair<const char*, QString>> pairs) {
        pairs.append({"Username", kUser});
        pairs.append({"Password", kPassword});
        pairs.append({"PassiveMode", QStringLiteral("1")});
        return pairs;
    };
    // Story with its linked audio, as the story-folder poll sends it.
    auto story = login(
        ftpPairs("FTPSTORY", ftpHost + QStringLiteral("/news/story 1.txt"), dest(QStringLiteral("s.txt"))));
    story.append({"LinkedSourceFileName", ftpHost + QStringLiteral("/news/story 1.mp3")});
    story.append({"LinkedDestinationFileName", dest(QStringLiteral("s.mp3"))});
    EXPECT_EQ(send(request(story)), 1);
    // A file of the server's start folder, as the audio-folder poll sends it.
    EXPECT_EQ(send(request(login(ftpPairs("FTPAUDIO", ftpHost + QStringLiteral("/top.txt"),
                                          dest(QStringLiteral("t.txt")))))),
              1);
    // An image linked from a story: an ftp address with a story number.
    auto attach = ftpPairs("FTPATTACH", QStringLiteral("ftp://") + ftpHost + QStringLiteral("/news/pic.jpg"),
                           dest(QStringLiteral("p.jpg")));
    // StoryReference goes in right after Type, ahead of the source names, so the request does not
    // follow the usual pair order.
    attach.insert(2, {"StoryReference", QStringLiteral("9")});
    EXPECT_EQ(send(request(login(attach))), 1);
    // A story whose linked file is missing: the story arrives, the linked file is not named back.
    auto orphan =
        login(ftpPairs("FTPSTORY", ftpHost + QStringLiteral("/news/pic.jpg"), dest(QStringLiteral("o.txt"))));
    orphan.append({"LinkedSourceFileName", ftpHost + QStringLiteral("/news/gone.mp3")});
    orphan.append({"LinkedDestinationFileName", dest(QStringLiteral("o.mp3"))});
    EXPECT_EQ(send(request(orphan)), 1);
    // A wrong password fails.
    auto badLogin =
        ftpPairs("FTPAUDIO", ftpHost + QStringLiteral("/top.txt"), dest(QStringLiteral("bad.txt")));
    // This request has no PassiveMode, unlike the other FTP requests.
    badLogin.append({"Username", kUser});
    badLogin.append({"Password", QStringLiteral("wrong")});
    EXPECT_EQ(send(request(badLogin)), 1);
    // Five requests give five replies, the failed login included.
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 5; }, 60000)) << replies.size();

    const QString storyReply = replyFor(ftpHost + QStringLiteral("/news/story 1.txt"));
    EXPECT_EQ(value(storyReply, "Reference"), QStringLiteral("FTPSTORY"));
    EXPECT_EQ(content(dest(QStringLiteral("s.txt"))), QStringLiteral("first story"));
    EXPECT_EQ(content(dest(QStringLiteral("s.mp3"))), QStringLiteral("ID3 audio bytes"));
    EXPECT_EQ(value(storyReply, "LinkedDestinationFileName"), dest(QStringLiteral("s.mp3")));
    // "ID3 audio bytes" is 15 bytes long.
    EXPECT_EQ(value(storyReply, "LinkedSourceFileSize"), QStringLiteral("15"));
    // The reply never echoes the password.
    EXPECT_FALSE(storyReply.contains(kPassword));
    // SetUp gave the story a write time whose key carries a negative number, and the "$-" shows it
    // came back.
    EXPECT_TRUE(value(storyReply, "SourceFileLastWriteTime").contains(QStringLiteral("$-")));

    const QString topReply = replyFor(ftpHost + QStringLiteral("/top.txt"));
    EXPECT_EQ(content(dest(QStringLiteral("t.txt"))), QStringLiteral("top story"));
    const QString attachReply =
        replyFor(QStringLiteral("ftp://") + ftpHost + QStringLiteral("/news/pic.jpg"));
    EXPECT_EQ(value(attachReply, "StoryReference"), QStringLiteral("9"));
    EXPECT_EQ(content(dest(QStringLiteral("p.jpg"))), QStringLiteral("jpeg"));

    const QString orphanReply = replyFor(ftpHost + QStringLiteral("/news/pic.jpg"));
    EXPECT_EQ(value(orphanReply, "DestinationFileName"), dest(QStringLiteral("o.txt")));
    EXPECT_EQ(value(orphanReply, "LinkedSourceFileName"), QString());
    EXPECT_FALSE(QFile::exists(dest(QStringLiteral("o.mp3"))));

    QString badReply;
    // The failed login's reply is the only one without a destination, so it is picked out that
    // way.
    for (const QString& r : replies) {
        if (value(r, "DestinationFileName").isEmpty())
            badReply = r;
    }
    EXPECT_FALSE(value(badReply, "Error").isEmpty());
    EXPECT_FALSE(QFile::exists(dest(QStringLiteral("bad.txt"))));

    // The scan's keys, from the server's listing, equal the keys rebuilt from the replies.
    cFTP client;
    // A separate client lists the same server the way a folder scan does, covering /news and the
    // start folder.
    ASSERT_TRUE(client.Connect(QStringLiteral("127.0.0.1"), qint16(ftp.port), kUser, kPassword, true));
    QHash<QString, QString> scanned;
    // The empty folder stands for the start folder. It is listed as "/" but joined into paths as
    // empty, which gives "/top.txt".
    for (const QString& folder : {QStringLiteral("/news"), QString()}) {
        ASSERT_TRUE(client.List(folder.isEmpty() ? QStringLiteral("/") : folder));
        for (qint32 i = 0; i < client.ListCount(); ++i) {
            const WIN32_FIND_DATA entry = client.Item(i);
            scanned.insert(
                sourcescan::JoinRemotePath(folder, entry.cFileName),
                sourcescan::GetFtpProcessedFileKey(entry.ftLastWriteTime, folder, entry.cFileName));
        }
    }
    client.Disconnect();
    // The key rebuilt from the reply's source name and write time must equal the key the listing
    // gives for the same file, so both name the file by one key.
    EXPECT_EQ(sourcescan::GetDownloadedFileKey(value(storyReply, "SourceFileName"),
                                               value(storyReply, "SourceFileLastWriteTime")),
              scanned.value(QStringLiteral("/news/story 1.txt")));
    EXPECT_EQ(sourcescan::GetDownloadedFileKey(value(storyReply, "LinkedSourceFileName"),
                                               value(storyReply, "LinkedSourceFileLastWriteTime")),
              scanned.value(QStringLiteral("/news/story 1.mp3")));
    EXPECT_EQ(sourcescan::GetDownloadedFileKey(value(topReply, "SourceFileName"),
                                               value(topReply, "SourceFileLastWriteTime")),
              scanned.value(QStringLiteral("/top.txt")));
    EXPECT_TRUE(scanned.value(QStringLiteral("/news/story 1.txt")).contains(QStringLiteral("$-")));

    // The program's log shows the requests, never the password.
    QString log;
    // Every fetchwell.*.log file in the default debug folder is read and joined.
    const QDir logs(folders::debugFolderDefault());
    for (const QString& name : logs.entryList({QStringLiteral("fetchwell.*.log")}, QDir::Files))
        log += QString::fromUtf8(test::readFile(logs.filePath(name)));
    EXPECT_TRUE(log.contains(QStringLiteral("FTPSTORY")));
    // Part of the password must appear in no log.
    EXPECT_FALSE(log.contains(QStringLiteral("s3cret")));
}

// Names of any script reach the server and come back in the reply exactly as the request gave them, so
// that the reply finds its request; a file the server refuses itself (a folder, a file that is not there)
// is said so, the main file's or the linked file's, while a failed login is not.
TEST_F(FetchwellProgram, AnyNameComesBackAsAskedAndAFileTheServerRefusesIsSaidSo)
{
    // A Cyrillic name with a space and a CJK name check that non-Latin names go to the server and
    // come back unchanged.
    const QString cyrillic = QStringLiteral("\u041d\u043e\u0432\u043e\u0441\u0442\u0438 \u0434\u043d\u044f");
    const QString cjk = QStringLiteral("\u65b0\u95fb\u7a3f");
    test::writeFile(QStringLiteral("ftp/news/") + cyrillic + QStringLiteral(".txt"), "cyrillic story");
    test::writeFile(QStringLiteral("ftp/news/") + cjk + QStringLiteral(".txt"), "cjk story");
    test::writeFile(QStringLiteral("ftp/news/") + cjk + QStringLiteral(".mp3"), "cjk audio");
    // A folder with a file's name, which the server refuses to send as a file.
    ASSERT_TRUE(QDir().mkpath(test::homeFolder() + QStringLiteral("/ftp/news/folder.txt")));
    // Sends one FTP story request, with a linked file when one is named. The linked destination is
    // the main destination plus ".mp3".
    const auto ask = [&](const QString& name, const QString& linked, const QString& password,
                         const char* to) {
        QList<QPair<const char*, QString>> pairs{
            {"Reference", QStringLiteral("FTPSTORY")},
            {"Type", QStringLiteral("FTP")},
            {"SourceFileName", ftpHost + QStringLiteral("/news/") + name},
            {"DestinationFileName", dest(QString::fromLatin1(to))},
            {"Username", kUser},
            {"Password", password},
            {"PassiveMode", QStringLiteral("1")}};
        if (!linked.isEmpty()) {
            pairs.append({"LinkedSourceFileName", ftpHost + QStringLiteral("/news/") + linked});
            pairs.append(
                {"LinkedDestinationFileName", dest(QString::fromLatin1(to) + QStringLiteral(".mp3"))});
        }
        return send(request(pairs));
    };
    EXPECT_EQ(ask(cyrillic + QStringLiteral(".txt"), {}, kPassword, "c.txt"), 1);
    EXPECT_EQ(ask(cjk + QStringLiteral(".txt"), cjk + QStringLiteral(".mp3"), kPassword, "j.txt"), 1);
    EXPECT_EQ(ask(QStringLiteral("folder.txt"), {}, kPassword, "f.txt"), 1);
    EXPECT_EQ(ask(QStringLiteral("missing.txt"), {}, kPassword, "m.txt"), 1);
    // The main file exists, but the linked "file" is a folder, so only the linked part is refused.
    EXPECT_EQ(ask(QStringLiteral("story 1.txt"), QStringLiteral("folder.txt"), kPassword, "l.txt"), 1);
    // A wrong password: a failed login, which must not be marked as an unavailable file.
    EXPECT_EQ(ask(QStringLiteral("pic.jpg"), {}, QStringLiteral("wrong"), "w.txt"), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 6; }, 60000)) << replies.size();

    const QString cyrillicReply =
        replyFor(ftpHost + QStringLiteral("/news/") + cyrillic + QStringLiteral(".txt"));
    // On a miss, all replies are printed to show how the name came back.
    ASSERT_FALSE(cyrillicReply.isEmpty()) << replies.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(content(value(cyrillicReply, "DestinationFileName")), QStringLiteral("cyrillic story"));
    const QString cjkReply = replyFor(ftpHost + QStringLiteral("/news/") + cjk + QStringLiteral(".txt"));
    ASSERT_FALSE(cjkReply.isEmpty());
    EXPECT_EQ(content(value(cjkReply, "DestinationFileName")), QStringLiteral("cjk story"));
    EXPECT_EQ(value(cjkReply, "LinkedSourceFileName"),
              ftpHost + QStringLiteral("/news/") + cjk + QStringLiteral(".mp3"));
    EXPECT_EQ(content(value(cjkReply, "LinkedDestinationFileName")), QStringLiteral("cjk audio"));
    for (const QString& reply : {cyrillicReply, cjkReply}) {
        EXPECT_FALSE(hasKey(reply, "SourceFileUnavailable"));
        EXPECT_FALSE(hasKey(reply, "LinkedSourceFileUnavailable"));
    }

    // SourceFileUnavailable=1 marks a file the server itself refused, both for the folder and for
    // the missing file. The destination stays empty.
    for (const char* refused : {"folder.txt", "missing.txt"}) {
        SCOPED_TRACE(refused);
        const QString reply = replyFor(ftpHost + QStringLiteral("/news/") + QString::fromLatin1(refused));
        ASSERT_FALSE(reply.isEmpty());
        EXPECT_EQ(value(reply, "DestinationFileName"), QString());
        EXPECT_FALSE(value(reply, "Error").isEmpty());
        EXPECT_EQ(value(reply, "SourceFileUnavailable"), QStringLiteral("1"));
    }
    const QString linkedRefused = replyFor(ftpHost + QStringLiteral("/news/story 1.txt"));
    EXPECT_EQ(content(dest(QStringLiteral("l.txt"))), QStringLiteral("first story"));
    EXPECT_FALSE(hasKey(linkedRefused, "SourceFileUnavailable"));
    EXPECT_EQ(value(linkedRefused, "LinkedSourceFileUnavailable"), QStringLiteral("1"));
    EXPECT_FALSE(value(linkedRefused, "LinkedError").isEmpty());
    const QString badLogin = replyFor(ftpHost + QStringLiteral("/news/pic.jpg"));
    EXPECT_FALSE(value(badLogin, "Error").isEmpty());
    // A failed login says nothing about the file, so the unavailable key must be absent.
    EXPECT_FALSE(hasKey(badLogin, "SourceFileUnavailable"));
}

TEST_F(FetchwellProgram, ForgedDestinationsAreRefused)
{
    const QString home = test::homeFolder();
    QFile::link(home, temp + QStringLiteral("/out"));
    // Destinations outside the download folder: by full path, through "..", through a link, and as
    // a relative name.
    const QString outside[] = {
        home + QStringLiteral("/evil.txt"),
        temp + QStringLiteral("/../evil.txt"),
        temp + QStringLiteral("/out/evil.txt"),
        QStringLiteral("evil.txt"),
    };
    // Each request is refused at once (send answers 0), yet a refusal reply still follows.
    for (const QString& d : outside)
        EXPECT_EQ(send(request({{"Reference", QStringLiteral("WEBSTORY")},
                                {"Type", QStringLiteral("HTTP")},
                                {"SourceFileName", web->url(QStringLiteral("story.txt"))},
                                {"DestinationFileName", d}})),
                  0);
    // A linked destination outside refuses the whole request.
    EXPECT_EQ(send(request({{"Reference", QStringLiteral("FTPSTORY")},
                            {"Type", QStringLiteral("FTP")},
                            {"SourceFileName", ftpHost + QStringLiteral("/top.txt")},
                            {"DestinationFileName", dest(QStringLiteral("fine.txt"))},
                            {"Username", kUser},
                            {"Password", kPassword},
                            {"PassiveMode", QStringLiteral("1")},
                            {"LinkedSourceFileName", ftpHost + QStringLiteral("/news/story 1.mp3")},
                            {"LinkedDestinationFileName", home + QStringLiteral("/evil.mp3")}})),
              0);
    // Four refused web requests and the refused FTP request give five replies. Each has an Error
    // beginning "refused" and no destination.
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 5; }, 60000)) << replies.size();
    for (const QString& r : replies) {
        EXPECT_TRUE(value(r, "Error").startsWith(QStringLiteral("refused"))) << r.toStdString();
        EXPECT_EQ(value(r, "DestinationFileName"), QString());
    }
    EXPECT_FALSE(QFile::exists(home + QStringLiteral("/evil.txt")));
    EXPECT_FALSE(QFile::exists(home + QStringLiteral("/evil.mp3")));
    EXPECT_FALSE(QFile::exists(dest(QStringLiteral("fine.txt"))));
    // A relative destination must not land in the current folder either, which the started program
    // shares with the test.
    EXPECT_FALSE(QFile::exists(QDir::currentPath() + QStringLiteral("/evil.txt")));
}

TEST_F(FetchwellProgram, DeadServersFailWithinTheTimeout)
{
    // One port where nothing listens, one server that takes the connection and never says a word.
    QTcpServer silent;
    // Port 0 lets the system pick a free port. Nothing ever reads from or writes to the
    // connections this server takes.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QString refused = QStringLiteral("127.0.0.1:%1/x.txt").arg(closedPort());
    const QString mute = QStringLiteral("127.0.0.1:%1/x.txt").arg(silent.serverPort());
    for (const QString& source : {refused, mute})
        EXPECT_EQ(send(request({{"Reference", QStringLiteral("FTPAUDIO")},
                                {"Type", QStringLiteral("FTP")},
                                {"SourceFileName", source},
                                {"DestinationFileName",
                                 dest(source.section(QLatin1Char(':'), 1, 1).section('/', 0, 0))}})),
                  1);
    // The silent server is also tried over HTTP.
    EXPECT_EQ(send(request({{"Reference", QStringLiteral("WEBSTORY")},
                            {"Type", QStringLiteral("HTTP")},
                            {"SourceFileName", QStringLiteral("http://") + mute},
                            {"DestinationFileName", dest(QStringLiteral("web"))}})),
              1);
    // The program's time-out is 3 seconds; the wait here only bounds a hang.
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 3; }, 60000)) << replies.size();
    for (const QString& r : replies) {
        EXPECT_FALSE(value(r, "Error").isEmpty()) << r.toStdString();
        EXPECT_EQ(value(r, "DestinationFileName"), QString());
    }
    // No partial files remain from the failed attempts.
    EXPECT_EQ(QDir(temp).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A server that hardly sends holds up only the requests of its own server: another server's files (over
// FTP, and the same web server under another name) come meanwhile, while a second file of the slow server
// waits for the first.
TEST_F(FetchwellProgram, ASlowServerHoldsUpOnlyItsOwnRequests)
{
    const QString trickle = web->url(QStringLiteral("trickle"));
    const QString sameServer = web->url(QStringLiteral("story.txt"));
    // "localhost" reaches the same web server as the numeric address but is treated as another
    // server, so the trickle does not hold it up.
    const QString otherName = QStringLiteral("http://localhost:%1/story.txt").arg(web->port);
    const QString ftpFile = ftpHost + QStringLiteral("/top.txt");
    EXPECT_EQ(send(request({{"Reference", QStringLiteral("WEBAUDIO")},
                            {"Type", QStringLiteral("HTTP")},
                            {"StoryReference", QStringLiteral("4")},
                            {"SourceFileName", trickle},
                            {"DestinationFileName", dest(QStringLiteral("trickle.mp3"))}})),
              1);
    EXPECT_EQ(send(request({{"Reference", QStringLiteral("WEBSTORY")},
                            {"Type", QStringLiteral("HTTP")},
                            {"SourceFileName", sameServer},
                            {"DestinationFileName", dest(QStringLiteral("same.txt"))}})),
              1);
    EXPECT_EQ(send(request({{"Reference", QStringLiteral("WEBSTORY")},
                            {"Type", QStringLiteral("HTTP")},
                            {"SourceFileName", otherName},
                            {"DestinationFileName", dest(QStringLiteral("other.txt"))}})),
              1);
    EXPECT_EQ(send(request({{"Reference", QStringLiteral("FTPAUDIO")},
                            {"Type", QStringLiteral("FTP")},
                            {"SourceFileName", ftpFile},
                            {"DestinationFileName", dest(QStringLiteral("top.txt"))},
                            {"Username", kUser},
                            {"Password", kPassword},
                            {"PassiveMode", QStringLiteral("1")}})),
              1);
    // Waits only for the other-name and FTP replies. At that point the trickle and the second file
    // from its server must still have no reply.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !replyFor(otherName).isEmpty() && !replyFor(ftpFile).isEmpty(); }, 60000))
        << replies.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(content(dest(QStringLiteral("other.txt"))), QStringLiteral("web story"));
    EXPECT_EQ(content(dest(QStringLiteral("top.txt"))), QStringLiteral("top story"));
    EXPECT_EQ(replyFor(trickle), QString());
    EXPECT_EQ(replyFor(sameServer), QString()) << "it waits for the slow download of its server";
}

TEST_F(FetchwellProgram, FiveHundredRequestsInOnePassAreAllAnswered)
{
    const int count = 500;
    // ASSERT stops at the first request that is not taken.
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(send(request({{"Reference", QStringLiteral("WEBSTORY")},
                                {"Type", QStringLiteral("HTTP")},
                                {"SourceFileName", web->url(QStringLiteral("story.txt?%1").arg(i))},
                                {"DestinationFileName", dest(QString::number(i) + QStringLiteral(".txt"))}})),
                  1);
    // The wait for 500 replies is bounded at four minutes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == count; }, 240000)) << replies.size();
    QSet<QString> sources;
    for (const QString& r : replies) {
        // "web story" is 9 bytes long, so every reply must report a size of 9.
        EXPECT_EQ(value(r, "SourceFileSize"), QStringLiteral("9"));
        sources.insert(value(r, "SourceFileName"));
    }
    // The query number makes each source unique, so 500 distinct sources show that no reply was
    // lost or doubled.
    EXPECT_EQ(sources.size(), count);
    // 500 files in the folder show that every destination was written.
    EXPECT_EQ(QDir(temp).entryList(QDir::Files).size(), count);
}
