// A story folder on an FTP server (pyftpdlib on 127.0.0.1), fetched through the real download helper:
// the scan's order and keys, the round trip of a key from scan to reply, deletion of originals only
// after a save, and servers that cannot be reached.
#include "capturetest/CaptureTestSupport.h"
#include "capturetest/FtpPeers.h"

#include "base/core/FileSystemServices.h"
#include "capture/scanning/ProcessedKeys.h"

#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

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

// Two listings the settling time apart (the files are then taken), then the events until the source has
// handled `replies` replies of the helper (counted in `handled`, see countReplies); False when they do not
// come.
bool takeSettledFiles(LoadedSource& w, UploadClock& uploads, const int& handled, int replies)
{
    w.tmrCheckStoryIndex_Timer();
    uploads.settle();
    w.tmrCheckStoryIndex_Timer();
    return QTest::qWaitFor([&] { return handled >= replies; }, 120000);
}

QDateTime at(int minute)
{
    return QDateTime(QDate(2024, 5, 6), QTime(7, minute, 9), Qt::UTC);
}

QString ftpKey(const QDateTime& written, const QString& remotePath)
{
    return sourcescan::FtpTimeText(FILETIME::fromDateTime(written)) + QLatin1Char(':') + remotePath;
}

// The story half of a source that takes the folder /news of `host` as the test's user, in passive mode.
cSourceText& ftpStoryFolder(cSourceConfiguration& config, const QString& host)
{
    auto& text = config.TextConfiguration();
    text.StoryPath = QStringLiteral("ftp://") + host + QStringLiteral("/news");
    text.FTPUsername = kUser;
    text.FTPPassword = kPassword;
    text.FTPPassiveMode = true;
    return text;
}

QString logText()
{
    return QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()));
}

// The folders "deeper" below `folder` the endless tree of the test server made: one more than it listed.
int deeperLevels(const QString& folder)
{
    int levels = 0;
    for (QString path = folder + QStringLiteral("/deeper"); QFileInfo(path).isDir();
         path += QStringLiteral("/deeper"))
        ++levels;
    return levels;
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

// What a hostile or broken server lists: links to a folder that holds them (the folder itself, its parent),
// names that reach outside the listed folder, and a tree without end. Each folder is scanned once (by the
// server's identity of it over MLSD, by its listing on a server that gives no identity, as a link over
// LIST), no name outside the folder is taken, and the scan keeps to its bounds, each hit logged once a
// pass; what it skips is logged once a pass, one line per reason.
TEST(FtpCapture, AHostileTreeIsScannedOnceWithinBoundsAndOnlyItsPlainNamesTaken)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    for (const char* name : {"news/a.txt", "news/sub/b.txt", "news/..\\back.txt", "news/ padded.txt",
                             "escape1.txt", "../escape1.txt"})
        ASSERT_TRUE(writeAt(root + QLatin1Char('/') + QLatin1String(name), "x", at(1)));
    ASSERT_EQ(::symlink(".", QFile::encodeName(root + QStringLiteral("/news/loop")).constData()), 0);
    ASSERT_EQ(::symlink("..", QFile::encodeName(root + QStringLiteral("/news/sub/up")).constData()), 0);
    auto w = s.load([](cSourceConfiguration&) {});
    const QStringList hostile{QStringLiteral("--extra-name"), QStringLiteral("../../escape1.txt")};
    const struct
    {
        const char* name;
        QStringList options;
        const char* skipped; // the line of the links
    } servers[] = {
        {"MLSD",
         {},
         "Skipping 2 folders, such as '/news/loop' and '/news/sub/up', as they were scanned in this pass "
         "already (the server lists them twice, or they are links to them)"},
        {"MLSD without unique facts",
         {QStringLiteral("--no-unique")},
         "Skipping 2 folders, such as '/news/loop' and '/news/sub/up', as each lists what a folder above it "
         "lists (a link to it, on a server that does not tell folders apart): they are not scanned"},
        {"LIST",
         {QStringLiteral("--no-mlsd")},
         "Skipping 2 links, such as '/news/loop' and '/news/sub/up': links are not followed"},
    };
    for (const auto& server : servers) {
        SCOPED_TRACE(server.name);
        FtpServer ftp(root, kPassword, hostile + server.options);
        ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
        QStringList found;
        ASSERT_TRUE(CaptureTestAccess::scanFtpStories(*w, QStringLiteral("127.0.0.1"), ftp.peer.port,
                                                      QStringLiteral("/news"), found, kUser, kPassword));
        EXPECT_EQ(found, QStringList({"/news/a.txt", "/news/sub/b.txt"}));
        EXPECT_EQ(logText().count(QLatin1String(server.skipped)), 1) << logText().toStdString();
    }
    const QString log = logText();
    EXPECT_EQ(log.count(QStringLiteral("Skipping 3 entries of 2 folders whose names are not plain names of "
                                       "their folder, such as '")),
              3);
    EXPECT_EQ(log.count(QStringLiteral("Skipping file '/news/ padded.txt' as its name begins or ends with a "
                                       "blank")),
              3);
    EXPECT_FALSE(log.contains(QStringLiteral("Skipping '/news/loop'")));

    // A new folder in every folder: the scan goes 8 folders deep and no further, however often it runs,
    // and the file at the top is found first.
    const QString endless = test::homeFolder() + QStringLiteral("/endless");
    ASSERT_TRUE(writeAt(endless + QStringLiteral("/news/top.txt"), "x", at(1)));
    FtpServer tree(endless, kPassword, {QStringLiteral("--endless-tree")});
    ASSERT_TRUE(tree.up) << tree.peer.errors().toStdString();
    const QString deepNote =
        QStringLiteral("nor other folders as deep: the scan goes at most 8 folders below "
                       "'/news'");
    for (int pass = 1; pass <= 2; ++pass) {
        QStringList found;
        ASSERT_TRUE(CaptureTestAccess::scanFtpStories(*w, QStringLiteral("127.0.0.1"), tree.peer.port,
                                                      QStringLiteral("/news"), found, kUser, kPassword));
        EXPECT_EQ(found, QStringList({"/news/top.txt"}));
        EXPECT_EQ(deeperLevels(endless + QStringLiteral("/news")), 9); // 1 + 8 folders listed
        EXPECT_EQ(logText().count(deepNote), pass);
    }
    // The bounds on folders listed and on entries looked at, each logged once a pass.
    const struct
    {
        capture::FtpScanBounds bounds;
        const char* note;
        int levels;
    } bounded[] = {
        {{8, 3, 200000}, "' and the 0 folders after it: 3 folders were listed in this pass", 9},
        {{20, 1000, 12},
         "': 12 entries of listings were looked at in this pass, the most a pass looks at",
         11},
    };
    for (const auto& b : bounded) {
        SCOPED_TRACE(b.note);
        QStringList found;
        ASSERT_TRUE(CaptureTestAccess::scanFtpStories(*w, QStringLiteral("127.0.0.1"), tree.peer.port,
                                                      QStringLiteral("/news"), found, kUser, kPassword,
                                                      b.bounds));
        EXPECT_EQ(found, QStringList({"/news/top.txt"}));
        EXPECT_EQ(deeperLevels(endless + QStringLiteral("/news")), b.levels);
        EXPECT_EQ(logText().count(QLatin1String(b.note)), 1) << logText().toStdString();
    }
}

// A server listing a great many entries the scan skips (links, names holding ':', files whose uploads are
// not known to be complete) costs a line per reason and pass, with the count and a few names: never a
// line per entry, which would fill the day's log.
TEST(FtpCapture, WhatAPassSkipsIsLoggedOnceAsACount)
{
    UploadClock uploads;
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    constexpr int kEach = 300;
    ASSERT_TRUE(
        writeAt(root + QStringLiteral("/news/target.txt"), storyText(QStringLiteral("TARGET")), at(1)));
    for (int i = 0; i < kEach; ++i) {
        const QString n = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_EQ(::symlink("target.txt", QFile::encodeName(root + QStringLiteral("/news/link") + n +
                                                            QStringLiteral(".txt"))
                                              .constData()),
                  0);
        ASSERT_TRUE(writeAt(root + QStringLiteral("/news/bad:") + n + QStringLiteral(".txt"), "x", at(1)));
    }
    FtpServer ftp(root, kPassword, {QStringLiteral("--no-mlsd")});
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    auto w = s.load([&](cSourceConfiguration& config) { ftpStoryFolder(config, ftp.host); });
    for (int pass = 1; pass <= 2; ++pass) {
        w->Capture()->LastStoryCheck = {};
        w->tmrCheckStoryIndex_Timer();
        const QString log = logText();
        EXPECT_EQ(log.count(QStringLiteral("Skipping 300 links, such as '/news/link")), pass)
            << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("Skipping 300 files, such as '/news/bad:")), pass);
        EXPECT_EQ(log.count(QStringLiteral("' as it is a link: links are not followed")), 0);
        EXPECT_EQ(log.count(QStringLiteral("Skipping file '")), 0);
        EXPECT_LT(log.count(QLatin1Char('\n')), 200) << "lines in the log";
    }
}

// The work on a long listing lets the program's events run in between, and a stop that one of them
// brings (the polling held, as the main window does) ends the scan there.
TEST(FtpCapture, ALongListingLetsEventsRunAndAStopEndsItsScan)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    constexpr int kFiles = 1000;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(
            writeAt(root + QStringLiteral("/news/s%1.txt").arg(i, 4, 10, QLatin1Char('0')), "x", at(1)));
    FtpServer ftp(root);
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    auto w = s.load([](cSourceConfiguration& config) {
        config.AutoAssignAudioToStories = true;
        config.TextConfiguration().StoryLinkedAudioExtensions = QStringLiteral("mp3,wav");
    });
    // Once the walk of the listing has begun, an event is posted that holds the polling.
    struct Holding : orvana::capture::ICaptureDisplay
    {
        void SetStatusText(const QString& text) override
        {
            if (posted || !text.startsWith(QLatin1String("Scanning (Stories) - '/news/' (")))
                return;
            posted = true;
            QTimer::singleShot(0, [this] { source->HoldPolling(); });
        }
        LoadedSource* source = nullptr;
        bool posted = false;
    } display;
    display.source = w.get();
    w->Capture()->setDisplay(&display);
    QStringList found;
    ASSERT_TRUE(CaptureTestAccess::scanFtpStories(*w, QStringLiteral("127.0.0.1"), ftp.peer.port,
                                                  QStringLiteral("/news"), found, kUser, kPassword));
    EXPECT_TRUE(display.posted);
    EXPECT_TRUE(w->Capture()->PollingHeld()) << "the event ran during the scan";
    EXPECT_LT(found.size(), kFiles);
    w->Capture()->setDisplay(&w->display);

    // Resumed, the next scan takes the whole listing.
    w->ResumePolling();
    found.clear();
    ASSERT_TRUE(CaptureTestAccess::scanFtpStories(*w, QStringLiteral("127.0.0.1"), ftp.peer.port,
                                                  QStringLiteral("/news"), found, kUser, kPassword));
    EXPECT_EQ(found.size(), kFiles);
}

// The same server as the station meets it, deleting after import: the story at the top of a self-linked,
// endless tree is filed once, and the names outside the folder are neither fetched nor deleted.
TEST(FtpCapture, AHostileServersStoryIsFiledOnceAndNothingOutsideTheFolderTouched)
{
    UploadClock uploads;
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/top.txt"), storyText(QStringLiteral("TOP")), at(2)));
    for (const QString& outside :
         {root + QStringLiteral("/escape1.txt"), test::homeFolder() + QStringLiteral("/escape1.txt")})
        ASSERT_TRUE(writeAt(outside, storyText(QStringLiteral("ESCAPE")), at(2)));
    ASSERT_EQ(::symlink(".", QFile::encodeName(root + QStringLiteral("/news/loop")).constData()), 0);
    FtpServer ftp(root, kPassword,
                  {QStringLiteral("--endless-tree"), QStringLiteral("--extra-name"),
                   QStringLiteral("../../escape1.txt"), QStringLiteral("--log-commands")});
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    auto w = s.load(
        [&](cSourceConfiguration& config) { ftpStoryFolder(config, ftp.host).DeleteAfterImport = true; });
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    int handled = 0;
    countReplies(*w, handled);
    ASSERT_TRUE(takeSettledFiles(*w, uploads, handled, 1));
    for (int pass = 0; pass < 2; ++pass) {
        uploads.settle();
        w->tmrCheckStoryIndex_Timer();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(s.storyCount(QStringLiteral("TOP")), 1);
    EXPECT_EQ(s.storyCount(QStringLiteral("ESCAPE")), 0);
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/news/top.txt")));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/escape1.txt")));
    EXPECT_TRUE(QFile::exists(test::homeFolder() + QStringLiteral("/escape1.txt")));
    EXPECT_LE(deeperLevels(root + QStringLiteral("/news")), 9);
    QString heard;
    for (QDeadlineTimer deadline(10000); !heard.contains(QStringLiteral("DELE")) && !deadline.hasExpired();)
        heard += ftp.peer.errors(500);
    heard += ftp.peer.errors(300);
    EXPECT_EQ(heard.count(QRegularExpression(QStringLiteral("<- RETR [^\\n]*top\\.txt"))), 1)
        << heard.toStdString();
    EXPECT_FALSE(
        heard.contains(QRegularExpression(QStringLiteral("<- (RETR|DELE|SIZE|MDTM|MLST) [^\\n]*escape"))))
        << heard.toStdString();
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

    auto w = s.load([&](cSourceConfiguration& config) {
        // (The scheme in any letter case.)
        ftpStoryFolder(config, ftp.host)
            .StoryPath.replace(QStringLiteral("ftp://"), QStringLiteral("FTP://"));
    });
    EXPECT_FALSE(CaptureTestAccess::checkFetchwellResponding(*w));
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    EXPECT_TRUE(CaptureTestAccess::checkFetchwellResponding(*w));

    int handled = 0;
    countReplies(*w, handled);
    ASSERT_TRUE(takeSettledFiles(*w, uploads, handled, 2));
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
        auto& text = ftpStoryFolder(config, ftp.host);
        text.StoryLinkedAudioExtensions = QStringLiteral("mp3");
        text.ModStoryFileFilename.RawSuffix(QStringLiteral(".txt"));
        text.DeleteAfterImport = true;
    });
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    int handled = 0;
    countReplies(*w, handled);
    ASSERT_TRUE(takeSettledFiles(*w, uploads, handled, 2));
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
        ftpStoryFolder(config, textServer.host);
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

// A source that requires TLS of its server logs in to a server without TLS neither to scan nor to delete:
// the server hears neither user nor password.
TEST(FtpCapture, ASourceThatRequiresTlsNeverSendsItsLoginInClear)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    ASSERT_TRUE(writeAt(root + QStringLiteral("/news/a.txt"), storyText(QStringLiteral("PLAIN")), at(1)));
    FtpServer ftp(root, kPassword, {QStringLiteral("--log-commands")});
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    auto w = s.load([&](cSourceConfiguration& config) {
        auto& text = ftpStoryFolder(config, ftp.host);
        text.FTPRequireTLS = true;
        text.DeleteAfterImport = true;
    });
    w->tmrCheckStoryIndex_Timer();
    CaptureTestAccess::deleteFtpSourceFile(*w, ftp.host + QStringLiteral("/news/a.txt"));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/news/a.txt")));
    EXPECT_EQ(s.storyCount(), 0);
    // Said by the client and by the source, at each of the two logins.
    const QString refusal =
        QStringLiteral("The server ") + ftp.host +
        QStringLiteral(" does not offer TLS, which is required for it, so the login was not sent");
    EXPECT_EQ(logText().count(QStringLiteral("cFTP:Connect - ") + refusal), 2) << logText().toStdString();
    EXPECT_EQ(logText().count(QStringLiteral("S01-Couldn't connect to FTP Server ") + refusal), 2);
    QString heard;
    for (QDeadlineTimer deadline(10000); heard.count(QStringLiteral("AUTH")) < 2 && !deadline.hasExpired();)
        heard += ftp.peer.errors(500);
    heard += ftp.peer.errors(300);
    EXPECT_GE(heard.count(QStringLiteral("AUTH")), 2) << heard.toStdString();
    EXPECT_FALSE(heard.contains(QStringLiteral("USER")) || heard.contains(QStringLiteral("PASS")));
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

// A login written inside the folder's address ("ftp://user:password@host/folder"), however it is
// written, logs in, the listing's and the helper's alike, and the deletion of an original too; neither
// the password nor a user name written there is found in any file the station writes (its logs, the
// processed list, the News Database, the helper's log) or in any text the source shows.
TEST(FtpCapture, ALoginWrittenInsideTheFolderAddressLogsInAndIsKeptNowhere)
{
    GeneralServices::instance().DebugLevel_let(-1);
    UploadClock uploads;
    Station s;
    ASSERT_TRUE(s.open);
    const QString configured = QStringLiteral("news@station.example"); // the source's own FTP password
    const struct
    {
        const char* user;
        const char* password; // the server's
        const char* written;  // in front of the address's "@"
        QStringList secrets;
    } cases[] = {
        {"capture", "Url@Pw:9", "capture:Url%40Pw:9", {"Url@Pw", "Url%40Pw"}},
        // "/", "#" and "?" as they stand in the password.
        {"capture", "Url/Pw#9?x", "capture:Url/Pw#9?x", {"Url/Pw", "Pw#9"}},
        // A token as the user name, with the source's own password.
        {"TOKEN0424abc", "news@station.example", "TOKEN0424abc", {"TOKEN0424abc"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const QString story = QStringLiteral("STORY%1").arg(++n);
        // A folder of its own: the processed list keys a file by its path and time.
        const QString root = test::homeFolder() + QStringLiteral("/ftp");
        const QString folder = QStringLiteral("/news%1").arg(n);
        ASSERT_TRUE(writeAt(root + folder + QStringLiteral("/one.txt"),
                            storyText(story + QStringLiteral("ONE")), at(1)));
        ASSERT_TRUE(writeAt(root + folder + QStringLiteral("/two.txt"),
                            storyText(story + QStringLiteral("TWO")), at(2)));
        FtpServer ftp(root, QString::fromUtf8(c.password), {}, QString::fromUtf8(c.user));
        ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
        auto w = s.load([&](cSourceConfiguration& config) {
            auto& text = ftpStoryFolder(config, ftp.host);
            text.StoryPath = QStringLiteral("ftp://") + QString::fromUtf8(c.written) + QLatin1Char('@') +
                             ftp.host + folder;
            text.FTPUsername = QStringLiteral("anonymous");
            text.FTPPassword = configured;
            text.DeleteAfterImport = true;
        });
        Fetchwell helper({QStringLiteral("/DEBUG=MAX")});
        ASSERT_TRUE(helper.ready());
        int handled = 0;
        countReplies(*w, handled);
        ASSERT_TRUE(takeSettledFiles(*w, uploads, handled, 2)) << logText().toStdString();
        QCoreApplication::processEvents();
        EXPECT_EQ(s.storyCount(story + QStringLiteral("ONE")), 1);
        EXPECT_EQ(s.storyCount(story + QStringLiteral("TWO")), 1);
        EXPECT_FALSE(
            QFile::exists(root + folder + QStringLiteral("/one.txt"))); // deleted with the same login
        EXPECT_FALSE(QFile::exists(root + folder + QStringLiteral("/two.txt")));
        EXPECT_TRUE(logText().contains(QStringLiteral("Connecting to FTP site: ") + ftp.host +
                                       QStringLiteral(",(user in the address)")));

        // Only the configuration the station wrote holds it.
        w->Capture()->WritePendingKeys();
        for (const QString& secret : c.secrets) {
            EXPECT_EQ(test::filesHolding(test::homeFolder(), secret.toUtf8(), {s.configFile}), QStringList())
                << secret.toStdString();
            for (const QString& shown : {w->display.status, w->display.textCaption, w->display.lightText})
                EXPECT_FALSE(shown.contains(secret)) << shown.toStdString();
        }
    }
}

// The files of a pass travel over one session of the download helper, and a server that offers no TLS
// is not asked for it again before each file: fifty files cost the listing's login and the helper's,
// not two logins each.
TEST(FtpCapture, APassOverFiftyFilesTakesAFewSessions)
{
    UploadClock uploads;
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(writeAt(root + QStringLiteral("/news/s%1.txt").arg(i, 2, 10, QLatin1Char('0')),
                            storyText(QStringLiteral("FIFTY%1X").arg(i)), at(1)));
    const QString sessions = test::homeFolder() + QStringLiteral("/sessions.log");
    FtpServer ftp(root, kPassword, {QStringLiteral("--session-log"), sessions});
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    auto w = s.load([&](cSourceConfiguration& config) { ftpStoryFolder(config, ftp.host); });
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    int handled = 0;
    countReplies(*w, handled);
    w->tmrCheckStoryIndex_Timer(); // the first listing only notes the files
    uploads.settle();
    QFile::remove(sessions);
    w->tmrCheckStoryIndex_Timer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled >= 50; }, 120000)) << handled;
    EXPECT_EQ(s.storyCount(QStringLiteral("FIFTY")), 50);
    const QString log = QString::fromUtf8(test::readFile(sessions));
    // The listing's session and the helper's, each a refusal of TLS and the plain login after it.
    EXPECT_LE(log.count(QStringLiteral("connect")), 5) << log.toStdString();
    EXPECT_LE(log.count(QStringLiteral("login ")), 5) << log.toStdString();
}
