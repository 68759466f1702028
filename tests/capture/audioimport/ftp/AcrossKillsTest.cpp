// An FTP audio folder (pyftpdlib and the real download helper) imported by children that are killed
// inside their imports: every file ends in one cart, and with delete-after-import none stays on the
// server.
#include "capturetest/FtpPeers.h"
#include "capturetest/ImportStation.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::test;
using namespace importtest;
using capturetest::Fetchwell;
using capturetest::FtpServer;
using capturetest::kFtpPassword;
using capturetest::kFtpUser;
using capturetest::UploadClock;
using directcapture::captureChildHome;
using directcapture::runCaptureChildren;

// Run by FtpAudioFolder.OneCartPerFileAcrossKills as a child on its parent's station: audio passes over
// the FTP folder, each followed by the replies to its requests, until nothing is left to take (see
// ImportStation::killAfterCommit).
TEST(FtpAudioChild, ImportsTheFtpAudioFolder)
{
    const QString home = captureChildHome();
    if (home.isEmpty())
        GTEST_SKIP() << "run as a child of FtpAudioFolder.OneCartPerFileAcrossKills";
    UploadClock uploads;
    ImportStation s(home);
    ASSERT_TRUE(s.open && s.storeOpen);
    s.killAfterCommit(qEnvironmentVariableIntValue("ORVANA_KILL_AFTER"));
    auto source = s.install(s.reload());
    int handled = 0;
    auto inner = source->ReplyWindow()->onCopyData;
    source->ReplyWindow()->onCopyData = [inner, &handled](qintptr wParam, const COPYDATASTRUCT& data) {
        const qint32 result = inner(wParam, data);
        ++handled;
        return result;
    };
    // The first pass sees the files, the second (the settling time later) asks for them.
    for (int pass = 0; pass < 4; ++pass) {
        const int requestsBefore = s.shown.requests;
        const int handledBefore = handled;
        source->LastAudioScan = {};
        source->AudioScanTick();
        const int sent = s.shown.requests - requestsBefore;
        ASSERT_TRUE(QTest::qWaitFor([&] { return handled - handledBefore >= sent; }, 60000));
        uploads.settle();
    }
}

TEST(FtpAudioFolder, OneCartPerFileAcrossKills)
{
    const QString root = homeFolder() + QStringLiteral("/ftp");
    const QString folder = root + QStringLiteral("/audio");
    QDir().mkpath(folder);
    QStringList names;
    for (int i = 0; i < 6; ++i) {
        const QString made = soxTone(QStringLiteral("remote%1.wav").arg(i), 0.3, 44100, 1, 0.5);
        ASSERT_TRUE(QFile::copy(made, folder + QLatin1Char('/') + QFileInfo(made).fileName()));
        names << QFileInfo(made).completeBaseName();
    }
    FtpServer ftp(root);
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    {
        ImportStation s;
        ASSERT_TRUE(s.open && s.storeOpen);
        s.start([&](cSourceConfiguration& config) {
            config.TextConfiguration().SourceType = tstNone;
            config.TextConfiguration().DeleteAfterImport = true;
            auto& audio = config.AudioConfiguration();
            audio.SourceType = astAudioFolder;
            audio.AudioPath = QStringLiteral("ftp://") + ftp.host + QStringLiteral("/audio");
            audio.AudioCheckInterval = 0;
            audio.FTPUsername = kFtpUser;
            audio.FTPPassword = kFtpPassword;
            audio.FTPPassiveMode = true;
        });
        s.context.NewsDB->CloseDatabase();
        s.context.PlaySysAudio->Close();
    }

    ASSERT_TRUE(runCaptureChildren(QStringLiteral("FtpAudioChild.*"), {1, 3}, 1));

    ImportStation after;
    ASSERT_TRUE(after.open && after.storeOpen);
    QStringList titles = after.cartTitles();
    titles.sort();
    EXPECT_EQ(titles.join(QLatin1Char(' ')).toStdString(), names.join(QLatin1Char(' ')).toStdString());
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty())
        << QDir(folder).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
}
