#include "net/clients/cFTP.h"

#include "PeerProcess.h"
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"
#include "base/core/RegistryServices.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <utility>

using namespace orvana;
using namespace orvana::wininet;

namespace {

const QString kUser = QStringLiteral("newsroom");
const QString kPassword = QStringLiteral("s3cret-Pw");
// An old time: listings without MLSD show such a file with its year and no time of day.
const QDateTime kOldTime(QDate(2020, 3, 4), QTime(5, 6, 7), Qt::UTC);

QString name(const WIN32_FIND_DATA& entry)
{
    return entry.cFileName;
}

// The server's tree: nested folders, a name with blanks, an empty folder, an old and a fresh file.
class FtpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = test::homeFolder() + QStringLiteral("/ftproot");
        test::writeFile(QStringLiteral("ftproot/top.txt"), "top");
        test::writeFile(QStringLiteral("ftproot/news/a.txt"), "alpha story");
        test::writeFile(QStringLiteral("ftproot/news/b b.txt"), "bravo");
        test::writeFile(QStringLiteral("ftproot/news/sub/deeper/fresh.wav"), QByteArray(3000, 'w'));
        QDir().mkpath(root + QStringLiteral("/empty"));
        for (const char* old : {"news/a.txt", "news/b b.txt"}) {
            QFile f(root + QLatin1Char('/') + QLatin1String(old));
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(kOldTime, QFileDevice::FileModificationTime));
        }
    }

    void startServer(bool mlsd = true) { startServer(server, mlsd); }
    void startServer(PeerProcess& peer, bool mlsd, const QStringList& more = {})
    {
        QStringList args{QStringLiteral("--root"),     root,     QStringLiteral("--user"), kUser,
                         QStringLiteral("--password"), kPassword};
        if (!mlsd)
            args << QStringLiteral("--no-mlsd");
        args << more;
        ASSERT_TRUE(peer.start(QStringLiteral("ftp_server.py"), args)) << peer.errors().toStdString();
    }

    bool connect(cFTP& ftp, bool passive = true, quint16 port = 0)
    {
        return ftp.Connect(QStringLiteral("127.0.0.1"), qint16(port ? port : server.port), kUser, kPassword,
                           passive);
    }

    std::map<QString, WIN32_FIND_DATA> listing(cFTP& ftp)
    {
        std::map<QString, WIN32_FIND_DATA> entries;
        for (qint32 i = 0; i < ftp.ListCount(); ++i)
            entries[name(ftp.Item(i))] = ftp.Item(i);
        return entries;
    }

    QString root;
    PeerProcess server;
};

TEST_F(FtpTest, ConnectFailsWithoutServerLoginOrAnswer)
{
    startServer();
    QTcpServer silent; // takes connections and never says a word
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const struct
    {
        const char* what;
        QString address;
        quint16 port;
        QString password;
        qint32 error;
    } cases[] = {
        {"empty address", QString(), server.port, kPassword, 0},
        {"nothing listens", QStringLiteral("127.0.0.1"), closedPort(), kPassword,
         ERROR_INTERNET_CANNOT_CONNECT},
        {"wrong password", QStringLiteral("127.0.0.1"), server.port, QStringLiteral("wrong"),
         ERROR_INTERNET_LOGIN_FAILURE},
        {"address that is a path", QStringLiteral("127.0.0.1/etc"), server.port, kPassword,
         ERROR_INTERNET_NAME_NOT_RESOLVED},
        {"server that never answers", QStringLiteral("127.0.0.1"), silent.serverPort(), kPassword,
         ERROR_INTERNET_TIMEOUT},
    };
    for (const auto& c : cases) {
        cFTP ftp;
        // Short for the silent server; the test server answers a wrong password only after 3 seconds.
        ftp.TimeoutSeconds = c.error == ERROR_INTERNET_TIMEOUT ? 1 : 10;
        EXPECT_FALSE(ftp.Connect(c.address, qint16(c.port), kUser, c.password, true)) << c.what;
        EXPECT_EQ(ftp.LastError(), c.error) << c.what;
        // Not connected afterwards: members that need a connection refuse.
        EXPECT_FALSE(ftp.List(QStringLiteral("/"))) << c.what;
        QString dir;
        qint32 len = 260;
        EXPECT_FALSE(ftp.GetRemoteDirectory(dir, len)) << c.what;
    }
}

TEST_F(FtpTest, ConnectAndDisconnectLogWithoutPassword)
{
    startServer();
    GeneralServices::instance().DebugLevel_let(10);
    {
        cFTP ftp;
        EXPECT_FALSE(ftp.Disconnect()); // never connected: harmless
        ASSERT_TRUE(connect(ftp));
        EXPECT_EQ(ftp.LastError(), 0);
        EXPECT_FALSE(ftp.Disconnect());
        EXPECT_FALSE(ftp.Disconnect());
        EXPECT_FALSE(ftp.List(QStringLiteral("/news")));
    }
    const QString log = QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()));
    EXPECT_TRUE(log.contains(QStringLiteral("Start cFTP:Connect 127.0.0.1")));
    EXPECT_TRUE(log.contains(QStringLiteral("Finish cFTP:Connect")));
    EXPECT_TRUE(log.contains(QStringLiteral("Finish cFTP:Disconnect")));
    EXPECT_FALSE(log.contains(kPassword));
}

// The same folders through a server with MLSD (passive transfers) and one with LIST only (active).
TEST_F(FtpTest, ListsFoldersWithAndWithoutMlsd)
{
    for (const bool mlsd : {true, false}) {
        SCOPED_TRACE(mlsd ? "MLSD, passive" : "LIST, active");
        PeerProcess peer;
        startServer(peer, mlsd);
        cFTP ftp;
        ASSERT_TRUE(connect(ftp, mlsd, peer.port));

        ASSERT_TRUE(ftp.List(QStringLiteral("/news")));
        ASSERT_EQ(ftp.ListCount(), 3);
        auto entries = listing(ftp);
        ASSERT_EQ(entries.size(), 3u);
        const WIN32_FIND_DATA& a = entries[QStringLiteral("a.txt")];
        EXPECT_EQ(a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
        EXPECT_EQ(a.nFileSizeLow, 11u);
        // MLSD gives the exact time; a LIST line of an old file gives its day.
        const QDateTime expected = mlsd ? kOldTime : QDateTime(kOldTime.date(), QTime(0, 0), Qt::UTC);
        EXPECT_EQ(a.ftLastWriteTime.toUtc(), expected);
        EXPECT_EQ(entries.count(QStringLiteral("b b.txt")), 1u);
        EXPECT_NE(entries[QStringLiteral("sub")].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
        const WIN32_FIND_DATA outside = ftp.Item(3);
        EXPECT_TRUE(outside.cFileName.isEmpty());
        EXPECT_EQ(outside.dwFileAttributes, 0u);
        EXPECT_EQ(outside.ftLastWriteTime.ticks(), 0u);

        // Keys of processed files are built from these times: a second listing must give the same.
        ASSERT_TRUE(ftp.List(QStringLiteral("/news/sub/deeper")));
        const FILETIME fresh = ftp.Item(0).ftLastWriteTime;
        EXPECT_NE(fresh.ticks(), 0u);
        ASSERT_TRUE(ftp.List(QStringLiteral("/news")));
        for (const auto& [entryName, entry] : listing(ftp))
            EXPECT_EQ(entry.ftLastWriteTime.ticks(), entries[entryName].ftLastWriteTime.ticks())
                << entryName.toStdString();
        ASSERT_TRUE(ftp.List(QStringLiteral("/news/sub/deeper/")));
        EXPECT_EQ(ftp.Item(0).ftLastWriteTime.ticks(), fresh.ticks());
        EXPECT_EQ(name(ftp.Item(0)), QStringLiteral("fresh.wav"));

        // A search name with wildcards.
        ASSERT_TRUE(ftp.List(QStringLiteral("/news/*.TXT")));
        EXPECT_EQ(ftp.ListCount(), 2);

        // Empty or missing folders list as failures and leave no entries behind.
        for (const char* folder : {"/empty", "/missing", "/news/*.doc"}) {
            EXPECT_FALSE(ftp.List(QString::fromLatin1(folder))) << folder;
            EXPECT_EQ(ftp.ListCount(), 0) << folder;
            EXPECT_NE(ftp.LastError(), 0) << folder;
        }
    }
}

TEST_F(FtpTest, FolderOperationsActOnTheServer)
{
    startServer();
    cFTP ftp;
    ASSERT_TRUE(connect(ftp));

    QString dir;
    qint32 len = 1;
    EXPECT_FALSE(ftp.GetRemoteDirectory(dir, len));
    EXPECT_EQ(ftp.LastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(len, 2);
    len = 260;
    ASSERT_TRUE(ftp.GetRemoteDirectory(dir, len));
    EXPECT_EQ(dir, QStringLiteral("/"));
    EXPECT_EQ(len, 1);

    EXPECT_TRUE(ftp.SetRemoteDirectory(QStringLiteral("news")));
    EXPECT_FALSE(ftp.SetRemoteDirectory(QStringLiteral("missing")));
    EXPECT_EQ(ftp.LastError(), ERROR_INTERNET_EXTENDED_ERROR);
    len = 260;
    ASSERT_TRUE(ftp.GetRemoteDirectory(dir, len));
    EXPECT_EQ(dir, QStringLiteral("/news"));

    // Relative to the current folder.
    EXPECT_TRUE(ftp.CreateDirectory(QStringLiteral("made here")));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/news/made here")).isDir());
    EXPECT_FALSE(ftp.CreateDirectory(QStringLiteral("made here")));
    EXPECT_EQ(ftp.LastError(), ERROR_INTERNET_EXTENDED_ERROR);

    // DeleteFile: a Path with "/" is changed to; one without stops at the root.
    test::writeFile(QStringLiteral("ftproot/x.txt"), "root x");
    test::writeFile(QStringLiteral("ftproot/news/x.txt"), "news x");
    test::writeFile(QStringLiteral("ftproot/news/sub/x.txt"), "sub x");
    const struct
    {
        const char* filename;
        const char* path;
        const char* removed;
        const char* folderAfter;
    } deletions[] = {
        {"x.txt", "/news/sub", "news/sub/x.txt", "/news/sub"},
        {"x.txt", "news", "x.txt", "/"},
        {"/news/x.txt", "", "news/x.txt", "/"},
    };
    for (const auto& d : deletions) {
        EXPECT_TRUE(ftp.DeleteFile(QString::fromUtf8(d.filename), QString::fromUtf8(d.path))) << d.removed;
        EXPECT_FALSE(QFile::exists(root + QLatin1Char('/') + QLatin1String(d.removed))) << d.removed;
        len = 260;
        ftp.GetRemoteDirectory(dir, len);
        EXPECT_EQ(dir, QString::fromUtf8(d.folderAfter)) << d.removed;
    }
    EXPECT_FALSE(ftp.DeleteFile(QStringLiteral("x.txt"), QStringLiteral("/missing/")));
    EXPECT_FALSE(ftp.DeleteFile(QStringLiteral("gone.txt")));
    EXPECT_EQ(ftp.LastError(), ERROR_INTERNET_EXTENDED_ERROR);

    // A line break cannot smuggle a second command to the server.
    EXPECT_FALSE(ftp.DeleteFile(QStringLiteral("gone.txt\r\nDELE /top.txt")));
    EXPECT_EQ(ftp.LastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/top.txt")));

    EXPECT_TRUE(ftp.DeleteDirectory(QStringLiteral("/news/made here")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/news/made here")));
    EXPECT_TRUE(ftp.DeleteDirectory(QStringLiteral("empty")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/empty")));
    EXPECT_FALSE(ftp.DeleteDirectory(QStringLiteral("news"))); // not empty
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/news")).isDir());
}

TEST_F(FtpTest, TransfersFilesAndSizes)
{
    startServer();
    GeneralServices::instance().DebugLevel_let(10);
    cFTP ftp;
    ASSERT_TRUE(connect(ftp));

    const QByteArray payload = QByteArray("binary\r\n\0data", 13).repeated(1000);
    const QString local = test::writeFile(QStringLiteral("up.bin"), payload);
    EXPECT_TRUE(ftp.UploadFile(local, QStringLiteral("/news/up load.bin"), FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_EQ(test::readFile(root + QStringLiteral("/news/up load.bin")), payload);
    EXPECT_FALSE(ftp.UploadFile(test::homeFolder() + QStringLiteral("/none.bin"), QStringLiteral("n.bin"),
                                FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_EQ(ftp.LastError(), ERROR_FILE_NOT_FOUND);

    qint32 size = 0;
    EXPECT_TRUE(
        ftp.GetRemoteFileSize(QStringLiteral("/news/up load.bin"), size, FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_EQ(size, payload.size());
    EXPECT_FALSE(ftp.GetRemoteFileSize(QStringLiteral("/news/none.bin"), size, FTP_TRANSFER_TYPE_BINARY, 0));
    // The connection still serves after a size query.
    EXPECT_TRUE(ftp.List(QStringLiteral("/news")));

    const QString target = test::homeFolder() + QStringLiteral("/in/fresh.wav");
    QDir().mkpath(test::homeFolder() + QStringLiteral("/in"));
    EXPECT_TRUE(ftp.DownloadFile(QStringLiteral("/news/sub/deeper/fresh.wav"), target, false, 0,
                                 FTP_TRANSFER_TYPE_BINARY, INTERNET_FLAG_RELOAD));
    EXPECT_EQ(test::readFile(target), QByteArray(3000, 'w'));
    EXPECT_EQ(ftp.LastError(), 0);
    const QString log = QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()));
    const qsizetype atRoot = log.indexOf(QStringLiteral("SetRemoteDirectory to '/'"));
    const qsizetype folders = log.indexOf(QStringLiteral("SetRemoteDirectory to '/news/sub/deeper/'"));
    EXPECT_TRUE(atRoot >= 0 && folders > atRoot);
    EXPECT_TRUE(log.contains(QStringLiteral("FTPGetFile Result: True")));

    // An existing file is kept when asked to, and a failed fetch leaves no file behind.
    test::writeFile(QStringLiteral("in/keep.txt"), "mine");
    EXPECT_FALSE(ftp.DownloadFile(QStringLiteral("/top.txt"),
                                  test::homeFolder() + QStringLiteral("/in/keep.txt"), true, 0,
                                  FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_EQ(ftp.LastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(test::readFile(test::homeFolder() + QStringLiteral("/in/keep.txt")), QByteArray("mine"));
    EXPECT_FALSE(ftp.DownloadFile(QStringLiteral("/news/none.wav"),
                                  test::homeFolder() + QStringLiteral("/in/none.wav"), false, 0,
                                  FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_FALSE(QFileInfo::exists(test::homeFolder() + QStringLiteral("/in/none.wav")));
    EXPECT_FALSE(
        ftp.DownloadFile(QStringLiteral("/missing/f.wav"), target, false, 0, FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_TRUE(QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()))
                    .contains(QStringLiteral("Exit cFTP:DownloadFile - Failed to Set Remote Directory")));
}

// Many files one after another over one login: each arrives whole, and the server sees the connections
// of the login alone (the one its refusal of TLS ended, then the plain one) and one login for all of them.
TEST_F(FtpTest, ManyFilesGoOverOneLoggedInConnection)
{
    constexpr int kFiles = 120;
    for (int i = 0; i < kFiles; ++i)
        test::writeFile(QStringLiteral("ftproot/many/f%1.txt").arg(i), "story " + QByteArray::number(i));
    const QString sessions = test::homeFolder() + QStringLiteral("/sessions.log");
    startServer(server, true, {QStringLiteral("--session-log"), sessions});
    cFTP ftp;
    ASSERT_TRUE(connect(ftp));
    QDir().mkpath(test::homeFolder() + QStringLiteral("/many"));
    for (int i = 0; i < kFiles; ++i) {
        const QString target = test::homeFolder() + QStringLiteral("/many/f%1.txt").arg(i);
        ASSERT_TRUE(ftp.DownloadFile(QStringLiteral("/many/f%1.txt").arg(i), target, false, 0,
                                     FTP_TRANSFER_TYPE_BINARY, 0))
            << i << " " << ftp.LastErrorText().toStdString();
        EXPECT_EQ(test::readFile(target), "story " + QByteArray::number(i));
    }
    ftp.Disconnect();
    const QString seen = QString::fromUtf8(test::readFile(sessions));
    EXPECT_EQ(seen.count(QStringLiteral("connect")), 2) << seen.toStdString();
    EXPECT_EQ(seen.count(QStringLiteral("login ")), 1) << seen.toStdString();
}

// A server that greets and then answers nothing more (a hung server): every call waits with the event
// loop running, fails after its time-out, and ends at once when the object is disconnected or destroyed
// meanwhile, or when the program quits. A call made from an event during the wait is refused.
TEST_F(FtpTest, AStalledServerHoldsNeitherTheEventLoopNorAStop)
{
    const QString stall = test::homeFolder() + QStringLiteral("/stall");
    startServer(server, true, {QStringLiteral("--stall-flag"), stall});
    const auto stallNow = [&] { test::writeFile(QStringLiteral("stall"), "x"); };
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    QElapsedTimer clock;

    // The time-out: at the login, and for a listing on a connection that was answered before.
    for (const bool loggedIn : {false, true}) {
        SCOPED_TRACE(loggedIn);
        QFile::remove(stall);
        cFTP ftp;
        ftp.TimeoutSeconds = 2;
        if (loggedIn) {
            ASSERT_TRUE(connect(ftp));
        }
        stallNow();
        ticks = 0;
        clock.start();
        EXPECT_FALSE(loggedIn ? ftp.List(QStringLiteral("/news")) : connect(ftp));
        EXPECT_EQ(ftp.LastError(), ERROR_INTERNET_TIMEOUT);
        EXPECT_GE(clock.elapsed(), 1500);
        // The timer went on all the while (some 100 ticks in two seconds).
        EXPECT_GT(ticks, 25);
    }

    // Ended from outside while it waits: Disconnect, the object's end, the program's quit.
    enum How { Disconnect, Destroy, Quit };
    for (const How how : {Disconnect, Destroy, Quit}) {
        SCOPED_TRACE(int(how));
        QFile::remove(stall);
        auto* ftp = new cFTP;
        ftp->TimeoutSeconds = 30;
        ASSERT_TRUE(connect(*ftp));
        stallNow();
        const QString target = test::homeFolder() + QStringLiteral("/in/a.txt");
        QDir().mkpath(test::homeFolder() + QStringLiteral("/in"));
        qint32 nested = -1;
        QTimer::singleShot(300, [&] {
            // Another call on the same object while one waits is refused and changes nothing.
            nested = ftp->List(QStringLiteral("/")) ? 0 : ftp->LastError();
            if (how == Disconnect)
                ftp->Disconnect();
            else if (how == Destroy)
                delete std::exchange(ftp, nullptr);
            else
                QCoreApplication::exit(0);
        });
        clock.start();
        cFTP* const called = ftp;
        EXPECT_FALSE(called->DownloadFile(QStringLiteral("/news/a.txt"), target, false, 0,
                                          FTP_TRANSFER_TYPE_BINARY, 0));
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(nested, ERROR_FTP_TRANSFER_IN_PROGRESS);
        EXPECT_FALSE(QFileInfo::exists(target));
        if (ftp) {
            EXPECT_EQ(ftp->LastError(), ERROR_INTERNET_OPERATION_CANCELLED);
            EXPECT_FALSE(ftp->List(QStringLiteral("/news"))); // the connection is gone
            delete ftp;
        }
        if (how == Quit) {
            // The quit stays asked until an application loop takes it: let one run and end.
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
    }
}

} // namespace

// A man in the middle that strips the server's offer of TLS at the first login, then the server itself
// with TLS, then the man in the middle again: once the server has offered TLS, the password is never
// sent in clear (the server hears neither user nor password), unless the station names it as plain; each
// login without TLS is logged. A login that requires TLS is never sent without it.
TEST_F(FtpTest, ALoginIsHeldToTheTlsItsServerHasOffered)
{
    QString cert, key;
    ASSERT_TRUE(makeTestCertificate(test::homeFolder(), cert, key));
    RegistryServices& reg = RegistryServices::instance();
    GeneralServices::instance().DebugLevel_let(5);
    const auto log = [] { return QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile())); };
    const auto offersTls = [&](quint16 port) {
        return reg.ReadRegistryLong(
            HKEY_LOCAL_MACHINE,
            QStringLiteral("Software\\Corvane\\Utils\\Servers\\ftp 127.0.0.1:%1").arg(port),
            QStringLiteral("OffersTLS"), -1);
    };
    const QString plainNote =
        QStringLiteral("without TLS, as it does not offer TLS: the password goes in clear");
    // What a server heard by the time it heard AUTH: the commands of one login.
    const auto heardLogin = [](PeerProcess& peer) {
        QString heard;
        for (QDeadlineTimer deadline(10000);
             !heard.contains(QStringLiteral("AUTH")) && !deadline.hasExpired();)
            heard += peer.errors(1000);
        heard += peer.errors(300);
        return heard;
    };

    // The first login meets the server without TLS (stripped): it is logged in to, and that is logged.
    quint16 port = 0;
    {
        PeerProcess stripped;
        startServer(stripped, true);
        port = stripped.port;
        for (int login = 1; login <= 2; ++login) {
            cFTP ftp;
            EXPECT_TRUE(connect(ftp, true, port)) << login;
        }
    }
    EXPECT_EQ(offersTls(port), 0);
    EXPECT_EQ(log().count(QStringLiteral("Logging in to the ftp server 127.0.0.1:%1 ").arg(port) + plainNote),
              2)
        << log().toStdString();

    // The server offers TLS now: it is used, and from now on required. (The test server's TLS data
    // connections do not work with libcurl, which begins their handshake at once: listings and transfers
    // are left to the plain servers.)
    {
        PeerProcess secure;
        startServer(secure, true,
                    {QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key,
                     QStringLiteral("--port"), QString::number(port)});
        cFTP ftp;
        ASSERT_TRUE(connect(ftp, true, port)) << ftp.LastError();
    }
    EXPECT_EQ(offersTls(port), 1);

    // The man in the middle again: the login is not sent.
    PeerProcess stripped;
    startServer(stripped, true,
                {QStringLiteral("--port"), QString::number(port), QStringLiteral("--log-commands")});
    {
        cFTP ftp;
        EXPECT_FALSE(connect(ftp, true, port));
        EXPECT_EQ(ftp.LastError(), ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
    }
    // The way round it is named in words a Linux station knows.
    const QString serverKey = QStringLiteral("Software\\Corvane\\Utils\\Servers\\ftp 127.0.0.1:%1").arg(port);
    EXPECT_TRUE(
        log().contains(QStringLiteral("offered TLS before and does not now, so the password was not sent "
                                      "(in the settings store, PlainLogin=1 under the key ") +
                       serverKey + QStringLiteral(" allows a login without TLS)")))
        << log().toStdString();
    QString heard = heardLogin(stripped);
    EXPECT_TRUE(heard.contains(QStringLiteral("AUTH"))) << heard.toStdString();
    EXPECT_FALSE(heard.contains(QStringLiteral("USER")) || heard.contains(QStringLiteral("PASS")));
    EXPECT_EQ(offersTls(port), 1);

    // Named as a plain server by the station, it is used without TLS, and that is logged.
    reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, serverKey, QStringLiteral("PlainLogin"), 1);
    {
        cFTP ftp;
        EXPECT_TRUE(connect(ftp, true, port)) << ftp.LastError();
    }
    for (QDeadlineTimer deadline(10000); !heard.contains(QStringLiteral("PASS")) && !deadline.hasExpired();)
        heard += stripped.errors(500); // (the login it was allowed)
    EXPECT_EQ(log().count(QStringLiteral("Logging in to the ftp server 127.0.0.1:%1 ").arg(port) + plainNote),
              3);

    // A login that requires TLS goes to neither, named plain or never seen.
    PeerProcess fresh;
    startServer(fresh, true, {QStringLiteral("--log-commands")});
    for (const quint16 to : {port, fresh.port}) {
        SCOPED_TRACE(to);
        cFTP ftp;
        ftp.RequireTLS = true;
        EXPECT_FALSE(connect(ftp, true, to));
        EXPECT_EQ(ftp.LastError(), ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
        EXPECT_TRUE(
            log().contains(QStringLiteral("The server 127.0.0.1:%1 does not offer TLS, which is required "
                                          "for it, so the login was not sent")
                               .arg(to)));
    }
    heard = heardLogin(stripped) + heardLogin(fresh);
    EXPECT_FALSE(heard.contains(QStringLiteral("USER")) || heard.contains(QStringLiteral("PASS")))
        << heard.toStdString();
    EXPECT_EQ(offersTls(fresh.port), -1);
}

// A server whose certificate does not verify (self-signed, trusted by nobody) is refused before the
// login, and the refusal says why, with the library's reason, in LastErrorText and at the normal level
// of the log.
TEST_F(FtpTest, ACertificateThatDoesNotVerifyIsRefusedWithTheLibrarysReason)
{
    QString cert, key;
    ASSERT_TRUE(makeSelfSignedCertificate(test::homeFolder(), cert, key));
    qunsetenv("CURL_CA_BUNDLE");
    GeneralServices::instance().DebugLevel_let(5);
    startServer(server, true,
                {QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key,
                 QStringLiteral("--log-commands")});
    cFTP ftp;
    EXPECT_FALSE(connect(ftp));
    EXPECT_EQ(ftp.LastError(), ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
    const QString said = QStringLiteral("the server's certificate was refused: SSL certificate problem: ");
    EXPECT_TRUE(ftp.LastErrorText().startsWith(said)) << ftp.LastErrorText().toStdString();
    const QString log = QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()));
    EXPECT_TRUE(
        log.contains(QStringLiteral("cFTP:Connect - 127.0.0.1:%1 - ").arg(server.port) + ftp.LastErrorText()))
        << log.toStdString();
    const QString heard = server.errors(1000);
    EXPECT_FALSE(heard.contains(QStringLiteral("USER")) || heard.contains(QStringLiteral("PASS")))
        << heard.toStdString();
}
