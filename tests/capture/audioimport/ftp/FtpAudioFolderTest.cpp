// An audio folder on an FTP server (pyftpdlib on 127.0.0.1) polled by a capture source, its files fetched
// by the real download helper and imported into carts.
#include "AudioFixtures.h"
#include "CartStoreWaits.h"
#include "capturetest/CaptureTestSupport.h"
#include "capturetest/DirectCapture.h"
#include "capturetest/FtpPeers.h"
#include "newsdbtest/WaitedCarts.h"

#include "base/common/DebugLog.h"
#include "base/common/Parameters.h"
#include "base/core/GeneralServices.h"
#include "net/messages/Messages.h"
#include "services/newsdb/CartStore.h"

#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace orvana;
using namespace capturetest;

namespace {
const QString kUser = kFtpUser;
const QString kPassword = kFtpPassword;
} // namespace

namespace {

// Keeps the text of every reply the source has handled.
void keepReplies(LoadedSource& w, QStringList& replies)
{
    auto inner = w.uHWndGrab1->onCopyData;
    w.uHWndGrab1->onCopyData = [inner, &replies](qintptr wParam, const COPYDATASTRUCT& data) {
        const qint32 result = inner(wParam, data);
        replies << cvGeneral::ReadCopyDataText(data);
        return result;
    };
}

QString valueOf(const QString& reply, const char* key)
{
    return cvGeneral::GetParameterValue(reply, QLatin1String(key), QStringLiteral("="), true,
                                        QStringLiteral(" "));
}

// The station's cart store: an SQLite one below the test's home.
bool openCartStore(Station& s)
{
    s.context.PlaySysAudio = std::make_shared<CartStore>();
    QString reason;
    return orvana::test::openCarts(*s.context.PlaySysAudio, QStringLiteral("sqlite"),
                                   test::homeFolder() + QStringLiteral("/Cartaro"), reason);
}

// The configuration of an audio-only source that takes the folder `path` of the FTP server as the test's
// user, in passive mode.
void ftpAudioFolder(cSourceConfiguration& config, const QString& path)
{
    config.TextConfiguration().SourceType = tstNone;
    auto& audio = config.AudioConfiguration();
    audio.SourceType = astAudioFolder;
    audio.AudioPath = path;
    audio.AudioCheckInterval = 60;
    audio.FTPUsername = kUser;
    audio.FTPPassword = kPassword;
    audio.FTPPassiveMode = true;
}

// Scan passes of the audio folder, each after the settling time of an upload.
void passes(LoadedSource& w, UploadClock& uploads, int count)
{
    for (int pass = 0; pass < count; ++pass) {
        uploads.settle();
        w.Capture()->LastAudioScan = {};
        w.tmrScanAudioFiles_Timer();
        QCoreApplication::processEvents();
    }
}

} // namespace

// Files in the folder and below it are requested, imported and, since the source deletes after import,
// removed from the server once their carts are saved; a file that cannot be imported stays there, its
// refusal is logged once, and it is fetched again only once it changed. A name with a query keeps it on
// the server and gets a local file of its own extension.
TEST(FtpAudioFolder, FilesBecomeCartsAndLeaveTheServerOnlyThen)
{
    UploadClock uploads;
    Station s;
    ASSERT_TRUE(s.open);
    ASSERT_TRUE(openCartStore(s));
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    const QString clip = root + QStringLiteral("/audio/clip.mp3?x=1");
    const QString deep = root + QStringLiteral("/audio/sub/deep/tone.wav");
    const QString bad = root + QStringLiteral("/audio/sub/bad.mp3");
    QDir().mkpath(root + QStringLiteral("/audio/sub/deep"));
    ASSERT_TRUE(QFile::copy(test::ffmpegTone(QStringLiteral("clip.mp3"), 0.5, 44100, 1,
                                             {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")}),
                            clip));
    ASSERT_TRUE(QFile::copy(test::soxTone(QStringLiteral("tone.wav"), 0.5), deep));
    ASSERT_TRUE(writeAt(bad, QByteArray(20000, '\x33')));
    FtpServer ftp(root);
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());

    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal); // the requests are logged at this level
    auto w = s.load([&](cSourceConfiguration& config) {
        ftpAudioFolder(config, QStringLiteral("FTP://") + ftp.host + QStringLiteral("/audio"));
        config.TextConfiguration().DeleteAfterImport = true;
    });
    QStringList replies;
    keepReplies(*w, replies);
    // Two listings the settling time apart find the files unchanged: they are fetched.
    w->tmrScanAudioFiles_Timer();
    uploads.settle();
    w->Capture()->LastAudioScan = {};
    w->tmrScanAudioFiles_Timer();
    EXPECT_EQ(CaptureTestAccess::busyMark(*w, false), QStringLiteral("0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() >= 3; }, 60000));
    // The imports answer after their replies were handled: what follows them is waited for.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w->display.recentTitles.size() >= 2 && !QFile::exists(clip) && !QFile::exists(deep); },
        60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(replies.size(), 3);

    QMap<QString, QString> destinationOf;
    for (const QString& reply : std::as_const(replies)) {
        EXPECT_EQ(valueOf(reply, "Reference"), QStringLiteral("FTPAUDIO"));
        destinationOf.insert(valueOf(reply, "SourceFileName"), valueOf(reply, "DestinationFileName"));
    }
    const QString clipSource = ftp.host + QStringLiteral("/audio/clip.mp3?x=1");
    ASSERT_TRUE(destinationOf.contains(clipSource))
        << destinationOf.keys().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(destinationOf.value(clipSource).endsWith(QStringLiteral(".mp3")));
    EXPECT_TRUE(destinationOf.contains(ftp.host + QStringLiteral("/audio/sub/deep/tone.wav")));

    // Two carts with their titles; their originals are gone from the server, the bad file stays.
    QStringList titles;
    for (qint32 n = 9001; n <= 9099; ++n)
        if (const CartPtr cart = orvana::test::getCart(*s.context.PlaySysAudio, QString::number(n)))
            titles << cart->Title_get();
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("clip"), QStringLiteral("tone")}));
    EXPECT_FALSE(QFile::exists(clip));
    EXPECT_FALSE(QFile::exists(deep));
    EXPECT_TRUE(QFile::exists(bad));
    EXPECT_TRUE(QDir(s.tempFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(w->display.recentTitles.size(), 2);
    // The conversion's progress bar is gone again and the audio status is clear.
    EXPECT_FALSE(w->display.progressShown);
    EXPECT_TRUE(w->display.audioStatus.isEmpty());

    // Within the interval nothing is requested; after it, nothing either while the file that could not
    // be imported stays as it was.
    const auto log = [] { return directcapture::logText(); };
    const auto requests = [&] {
        return log().count(QStringLiteral("Requesting audio file via FTP from Fetchwell "));
    };
    const QString refusal = QStringLiteral("Not importing ") + ftp.host +
                            QStringLiteral("/audio/sub/bad.mp3: it cannot be imported; it is not fetched "
                                           "again until it changes");
    EXPECT_EQ(requests(), 3);
    EXPECT_EQ(log().count(refusal), 1);
    replies.clear();
    const TimeStamp last = w->Capture()->LastAudioScan;
    w->tmrScanAudioFiles_Timer();
    EXPECT_EQ(requests(), 3);
    EXPECT_EQ(w->Capture()->LastAudioScan.Day, last.Day);
    EXPECT_EQ(w->Capture()->LastAudioScan.Seconds, last.Seconds);
    for (int pass = 0; pass < 2; ++pass) {
        uploads.settle();
        w->Capture()->LastAudioScan = {};
        w->tmrScanAudioFiles_Timer();
    }
    EXPECT_EQ(requests(), 3);
    EXPECT_EQ(log().count(refusal), 1);

    // Once it changed (and stayed so across the settling time), it is fetched again.
    ASSERT_TRUE(writeAt(bad, QByteArray(20001, '\x33')));
    for (int pass = 0; pass < 2; ++pass) {
        uploads.settle();
        w->Capture()->LastAudioScan = {};
        w->tmrScanAudioFiles_Timer();
    }
    EXPECT_EQ(requests(), 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !replies.isEmpty(); }, 60000));
    EXPECT_EQ(valueOf(replies.first(), "SourceFileName"), ftp.host + QStringLiteral("/audio/sub/bad.mp3"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return log().count(refusal) == 2; }, 60000)) << log().toStdString();
    EXPECT_TRUE(QFile::exists(bad));
}

// An audio folder holding a link to itself: its file becomes one cart, however often the folder is scanned.
TEST(FtpAudioFolder, ASelfLinkedFolderGivesOneCart)
{
    UploadClock uploads;
    Station s;
    ASSERT_TRUE(s.open);
    ASSERT_TRUE(openCartStore(s));
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    QDir().mkpath(root + QStringLiteral("/audio"));
    ASSERT_TRUE(QFile::copy(test::soxTone(QStringLiteral("tone.wav"), 0.5),
                            root + QStringLiteral("/audio/tone.wav")));
    ASSERT_EQ(::symlink(".", QFile::encodeName(root + QStringLiteral("/audio/loop")).constData()), 0);
    FtpServer ftp(root);
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    auto w = s.load([&](cSourceConfiguration& config) {
        ftpAudioFolder(config, QStringLiteral("ftp://") + ftp.host + QStringLiteral("/audio"));
    });
    QStringList replies;
    keepReplies(*w, replies);
    passes(*w, uploads, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !replies.isEmpty(); }, 60000));
    // The import answers after its reply was handled.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return orvana::test::listCarts(*s.context.PlaySysAudio, 9001, 9099).size() == 1; }, 60000));
    passes(*w, uploads, 3);
    orvana::test::settleCarts(*s.context.PlaySysAudio);
    EXPECT_EQ(replies.size(), 1);
    EXPECT_EQ(orvana::test::listCarts(*s.context.PlaySysAudio, 9001, 9099).size(), 1);
}

// An empty file in an FTP audio folder cannot be imported: it is fetched once, and its refusal,
// remembered by its listing, holds across passes and a restart (the server hears one RETR). Once it
// changes on the server it is fetched again.
TEST(FtpAudioFolder, AnEmptyFileIsFetchedOnceAcrossPassesAndARestart)
{
    UploadClock uploads;
    Station s;
    ASSERT_TRUE(s.open);
    ASSERT_TRUE(openCartStore(s));
    const QString root = test::homeFolder() + QStringLiteral("/ftp");
    const QString empty = root + QStringLiteral("/audio/empty.mp3");
    ASSERT_TRUE(writeAt(empty, QByteArray()));
    FtpServer ftp(root, kPassword, {QStringLiteral("--log-commands")});
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());

    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal); // the requests are logged at this level
    auto w = s.load([&](cSourceConfiguration& config) {
        ftpAudioFolder(config, QStringLiteral("ftp://") + ftp.host + QStringLiteral("/audio"));
    });
    QStringList replies;
    keepReplies(*w, replies);
    const auto log = [] { return directcapture::logText(); };
    const auto requests = [&] {
        return log().count(QStringLiteral("Requesting audio file via FTP from Fetchwell "));
    };
    QString heard;
    const auto retrs = [&] {
        heard += ftp.peer.errors(200);
        return heard.count(QRegularExpression(QStringLiteral("<- RETR [^\\n]*empty\\.mp3")));
    };
    passes(*w, uploads, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !replies.isEmpty(); }, 60000));
    QCoreApplication::processEvents();
    const QString refusal =
        QStringLiteral("Not importing ") + ftp.host +
        QStringLiteral("/audio/empty.mp3: it is empty; it is not fetched again until it changes");
    EXPECT_EQ(log().count(refusal), 1) << log().toStdString();
    passes(*w, uploads, 3);
    EXPECT_EQ(requests(), 1);
    // A restart reads the refusals back.
    w = s.reload();
    keepReplies(*w, replies);
    passes(*w, uploads, 3);
    EXPECT_EQ(requests(), 1);
    EXPECT_TRUE(QFile::exists(w->Capture()->RefusedAudioFileName()));
    EXPECT_EQ(retrs(), 1) << heard.toStdString();
    EXPECT_EQ(orvana::test::listCarts(*s.context.PlaySysAudio, 9001, 9099).size(), 0);

    // Changed on the server, it is fetched again (and, being no audio, refused as it is now, once its
    // import has answered).
    replies.clear();
    ASSERT_TRUE(writeAt(empty, QByteArray(2000, '\x33')));
    passes(*w, uploads, 2);
    EXPECT_EQ(requests(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !replies.isEmpty(); }, 60000));
    const QString notAudio =
        QStringLiteral("Not importing ") + ftp.host +
        QStringLiteral("/audio/empty.mp3: it cannot be imported; it is not fetched again "
                       "until it changes");
    EXPECT_TRUE(QTest::qWaitFor([&] { return log().count(notAudio) == 1; }, 60000)) << log().toStdString();
    passes(*w, uploads, 2);
    EXPECT_EQ(requests(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return retrs() == 2; }, 10000)) << heard.toStdString();
}
