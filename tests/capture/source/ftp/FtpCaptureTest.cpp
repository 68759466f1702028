// A story folder on an FTP server (pyftpdlib on 127.0.0.1), fetched through the real download helper:
// the scan's order and keys, the round trip of a key from scan to reply, deletion of originals only
// after a save, and servers that cannot be reached.
#include "capturetest/CaptureTestSupport.h"
#include "capturetest/FtpPeers.h"

#include "base/core/FileSystemServices.h"
#include "capture/scanning/ProcessedKeys.h"

#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
using namespace capturetest;

namespace {

const QString kUser = kFtpUser;
const QString kPassword = kFtpPassword;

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

QDateTime at(int minute)
{
    return QDateTime(QDate(2024, 5, 6), QTime(7, minute, 9), Qt::UTC);
}

QString ftpKey(const QDateTime& written, const QString& remotePath)
{
    return sourcescan::FtpTimeText(FILETIME::fromDateTime(written)) + QLatin1Char(':') + remotePath;
}

} // namespace

TEST(FtpCapture, ScanIsBreadthFirstAndSkipsWhatItCannotCarry)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    for (const char* name :
         {"news/a.txt", "news/a.mp3", "news/a.wav", "news/sub1/b.TXT", "news/sub1/deep/d.txt",
          "news/sub2/c.txt", "news/bad:name.txt", "news/empty/.keep", "news/skip.doc"})
        ASSERT_TRUE(writeAt(root + QLatin1Char('/') + QLatin1String(name), "x", at(1)));
    QFile::remove(root + QStringLiteral("/news/empty/.keep"));
    FtpServer ftp(root);
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();

    auto w = s.load([&](cSourceConfiguration& config) {
        config.AutoAssignAudioToStories = true;
        config.TextConfiguration().StoryLinkedAudioExtensions = QStringLiteral("mp3,wav");
        config.TextConfiguration().ModStoryFileFilename.RawSuffix(QStringLiteral(".txt"));
    });
    // A processed key of the scanner's form hides its file.
    w->Capture()->clsSourceConfig->TextConfiguration().AddStoryToProcessedList(
        ftpKey(at(1), QStringLiteral("/news/sub2/c.txt")));
    QStringList found;
    ASSERT_TRUE(CaptureTestAccess::scanFtpStories(*w, QStringLiteral("127.0.0.1"), ftp.peer.port,
                                                  QStringLiteral("/news/"), found, kUser, kPassword));
    // Folders level by level; one linked audio file travels with its story.
    EXPECT_EQ(found,
              (QStringList{QStringLiteral("/news/a.txt:/news/a.mp3"), QStringLiteral("/news/sub1/b.TXT"),
                           QStringLiteral("/news/sub1/deep/d.txt")}));
}

TEST(FtpCapture, StoriesTravelThroughTheHelperAndTheirKeysMatchTheScan)
{
    UploadClock uploads;
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    // A write time whose FILETIME low part has its top bit set, so that the key holds a negative number.
    QDateTime odd = at(2);
    while (!(FILETIME::fromDateTime(odd).dwLowDateTime & 0x80000000u))
        odd = odd.addSecs(1);
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/one.txt"), storyText(QStringLiteral("ONE")), odd));
    ASSERT_TRUE(
        writeAt(root + QStringLiteral("/news/deeper/two.txt"), storyText(QStringLiteral("TWO")), at(3)));
    FtpServer ftp(root);
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();

    const auto setup = [&](cSourceConfiguration& config) {
        auto& text = config.TextConfiguration();
        text.StoryPath = QStringLiteral("FTP://") + ftp.host + QStringLiteral("/news");
        text.FTPUsername = kUser;
        text.FTPPassword = kPassword;
        text.FTPPassiveMode = true;
    };
    auto w = s.load(setup);
    EXPECT_FALSE(CaptureTestAccess::checkFetchwellResponding(*w));
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    EXPECT_TRUE(CaptureTestAccess::checkFetchwellResponding(*w));

    int handled = 0;
    countReplies(*w, handled);
    // Two listings the settling time apart find the files unchanged: they are fetched.
    w->tmrCheckStoryIndex_Timer();
    uploads.settle();
    w->tmrCheckStoryIndex_Timer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled >= 2; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(s.storyCount(QStringLiteral("ONE")), 1);
    EXPECT_EQ(s.storyCount(QStringLiteral("TWO")), 1);
    const auto& text = w->Capture()->clsSourceConfig->TextConfiguration();
    EXPECT_TRUE(text.AlreadyProcessedStory(ftpKey(odd, QStringLiteral("/news/one.txt"))));
    EXPECT_TRUE(text.AlreadyProcessedStory(ftpKey(at(3), QStringLiteral("/news/deeper/two.txt"))));
    EXPECT_TRUE(QDir(s.tempFolder()).entryList(QDir::Files).isEmpty()); // downloads removed
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/news/one.txt"))); // not deleting after import

    // The keys the replies stored are the scan's: nothing is found again, also after a restart.
    QStringList found;
    ASSERT_TRUE(CaptureTestAccess::scanFtpStories(*w, QStringLiteral("127.0.0.1"), ftp.peer.port,
                                                  QStringLiteral("/news"), found, kUser, kPassword));
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char(' ')).toStdString();
    w.reset();
    w = s.reload();
    ASSERT_TRUE(CaptureTestAccess::scanFtpStories(*w, QStringLiteral("127.0.0.1"), ftp.peer.port,
                                                  QStringLiteral("/news"), found, kUser, kPassword));
    EXPECT_TRUE(found.isEmpty());
}

TEST(FtpCapture, OriginalsAreDeletedOnceFiledOrRefusedForGood)
{
    UploadClock uploads;
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/good.txt"), storyText(QStringLiteral("GOOD")), at(4)));
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/good.mp3"), "ID3 audio", at(4)));
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/short.txt"), "too short", at(4)));
    FtpServer ftp(root);
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    auto w = s.load([&](cSourceConfiguration& config) {
        config.AutoAssignAudioToStories = true;
        auto& text = config.TextConfiguration();
        text.StoryLinkedAudioExtensions = QStringLiteral("mp3");
        text.ModStoryFileFilename.RawSuffix(QStringLiteral(".txt"));
        text.StoryPath = QStringLiteral("ftp://") + ftp.host + QStringLiteral("/news");
        text.FTPUsername = kUser;
        text.FTPPassword = kPassword;
        text.FTPPassiveMode = true;
        text.DeleteAfterImport = true;
    });
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    int handled = 0;
    countReplies(*w, handled);
    // Two listings the settling time apart find the files unchanged: they are fetched.
    w->tmrCheckStoryIndex_Timer();
    uploads.settle();
    w->tmrCheckStoryIndex_Timer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled >= 2; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(s.storyCount(QStringLiteral("GOOD")), 1);
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/news/good.txt")));
    // The linked audio could not be imported: it stays on the server. The short text can never become a
    // story: it goes like a filed one.
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/news/good.mp3")));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/news/short.txt")));
    EXPECT_TRUE(QDir(s.tempFolder()).entryList(QDir::Files).isEmpty());
}

TEST(FtpCapture, DeletionStaysInsideTheConfiguredFoldersWithEachSidesLogin)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString textRoot = test::homeFolder() + QStringLiteral("/text");
    const QString audioRoot = test::homeFolder() + QStringLiteral("/audio");
    for (const char* name : {"news/a.txt", "other/x.txt", "x.txt"})
        ASSERT_TRUE(writeAt(textRoot + QLatin1Char('/') + QLatin1String(name), "x"));
    ASSERT_TRUE(writeAt(audioRoot + QStringLiteral("/clips/c.mp3"), "x"));
    FtpServer textServer(textRoot);
    FtpServer audioServer(audioRoot, QStringLiteral("other secret"));
    ASSERT_TRUE(textServer.up && audioServer.up);
    auto w = s.load([&](cSourceConfiguration& config) {
        auto& text = config.TextConfiguration();
        text.StoryPath = QStringLiteral("ftp://") + textServer.host + QStringLiteral("/news");
        text.FTPUsername = kUser;
        text.FTPPassword = kPassword;
        text.FTPPassiveMode = true;
        auto& audio = config.AudioConfiguration();
        audio.AudioPath = QStringLiteral("ftp://") + audioServer.host + QStringLiteral("/clips");
        audio.FTPUsername = kUser;
        audio.FTPPassword = QStringLiteral("other secret");
        audio.FTPPassiveMode = true;
    });
    struct Case
    {
        QString path;
        QString file;
        bool deleted;
    };
    const Case cases[] = {
        {textServer.host + QStringLiteral("/news/../other/x.txt"), textRoot + QStringLiteral("/other/x.txt"),
         false},
        {textServer.host + QStringLiteral("/other/x.txt"), textRoot + QStringLiteral("/other/x.txt"), false},
        // The server's name no longer comes out of the path: "127.0.0.1:n/x.txt" stays "/x.txt", outside.
        {textServer.host + QStringLiteral("/x.txt"), textRoot + QStringLiteral("/x.txt"), false},
        {audioServer.host + QStringLiteral("/news/a.txt"), textRoot + QStringLiteral("/news/a.txt"), false},
        {textServer.host + QStringLiteral("/news/a.txt"), textRoot + QStringLiteral("/news/a.txt"), true},
        {audioServer.host + QStringLiteral("/clips/c.mp3"), audioRoot + QStringLiteral("/clips/c.mp3"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        CaptureTestAccess::deleteFtpSourceFile(*w, c.path);
        EXPECT_EQ(!QFile::exists(c.file), c.deleted);
    }
}

TEST(FtpCapture, ADeadServerEndsThePassWithoutRequests)
{
    Station s;
    ASSERT_TRUE(s.open);
    QTcpServer silent; // takes connections and never greets
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QString hosts[] = {QStringLiteral("127.0.0.1:%1").arg(closedPort()),
                             QStringLiteral("127.0.0.1:%1").arg(silent.serverPort())};
    for (const QString& host : hosts) {
        SCOPED_TRACE(host.toStdString());
        auto w = s.load([&](cSourceConfiguration& config) {
            config.TextConfiguration().StoryPath = QStringLiteral("ftp://") + host + QStringLiteral("/news");
        });
        CaptureTestAccess::setFtpTimeout(*w, 2);
        w->tmrCheckStoryIndex_Timer();
        EXPECT_GT(w->Capture()->LastStoryCheck.Day, 0);
        EXPECT_EQ(CaptureTestAccess::busyMark(*w, true), QStringLiteral("0"));
        EXPECT_EQ(s.storyCount(), 0);
        EXPECT_TRUE(QDir(s.tempFolder()).entryList(QDir::Files).isEmpty());
    }
}
