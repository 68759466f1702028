// An FTP audio folder (pyftpdlib and the real download helper) imported by children that are killed
// inside their imports: every file ends in one cart, and with delete-after-import none stays on the
// server.
#include "capturetest/FtpPeers.h"
#include "capturetest/ImportStation.h"

#include <QTest>

#include <memory>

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

namespace {

// Runs `passes` passes (`pass` starts one), each followed by the replies to the requests it sent
// (counted by `requests`). The first pass sees the files, the next (the settling time later) asks for
// them.
template <typename Pass>
void runPasses(capture::CaptureSource& source, UploadClock& uploads, int passes, const int& requests,
               Pass pass)
{
    auto handled = std::make_shared<int>(0);
    auto inner = source.ReplyWindow()->onCopyData;
    source.ReplyWindow()->onCopyData = [inner, handled](qintptr wParam, const COPYDATASTRUCT& data) {
        const qint32 result = inner(wParam, data);
        ++*handled;
        return result;
    };
    for (int n = 0; n < passes; ++n) {
        const int requestsBefore = requests;
        const int handledBefore = *handled;
        pass();
        const int sent = requests - requestsBefore;
        ASSERT_TRUE(QTest::qWaitFor([&] { return *handled - handledBefore >= sent; }, 60000));
        // The imports answer after their replies were handled.
        ASSERT_TRUE(directcapture::settleImports(source));
        uploads.settle();
    }
}

} // namespace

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
    runPasses(*source, uploads, 4, s.shown.requests, [&] {
        source->LastAudioScan = {};
        source->AudioScanTick();
    });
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

// ---- an FTP story folder whose stories bring their audio ----

// Run by FtpStoryFolder.LinkedAudioOneCartPerStoryAcrossKills as a child on its parent's station: story
// passes over the FTP folder, each followed by the replies to its requests (ORVANA_KILL_AFTER: see
// ImportStation::killInLinkedImport).
TEST(FtpLinkedAudioChild, FilesTheFtpStoryFolder)
{
    const QString home = captureChildHome();
    if (home.isEmpty())
        GTEST_SKIP() << "run as a child of FtpStoryFolder.LinkedAudioOneCartPerStoryAcrossKills";
    UploadClock uploads;
    ImportStation s(home);
    ASSERT_TRUE(s.open && s.storeOpen);
    s.killInLinkedImport(qEnvironmentVariableIntValue("ORVANA_KILL_AFTER"));
    auto source = s.install(s.reload());
    runPasses(*source, uploads, 5, s.shown.storyRequests, [&] {
        source->LastStoryCheck = {};
        source->StoryCheckTick();
    });
}

// Three stories on an FTP server, each with its audio file beside it, filed by children killed inside
// the audio imports (before a cart is filled, and after its commit before the story holds it), then one
// that finishes: every story is filed once and holds the one cart of its own audio, and with
// delete-after-import nothing stays on the server.
TEST(FtpStoryFolder, LinkedAudioOneCartPerStoryAcrossKills)
{
    const QString root = homeFolder() + QStringLiteral("/ftp");
    const QString folder = root + QStringLiteral("/news");
    QDir().mkpath(folder);
    QMap<QString, QString> expected;
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("item%1").arg(i);
        ASSERT_TRUE(directcapture::writeAt(folder + QLatin1Char('/') + name + QStringLiteral(".txt"),
                                           directcapture::storyText(QStringLiteral("ITEM%1").arg(i))));
        const QString made = soxTone(name + QStringLiteral(".wav"), 0.3, 44100, 1, 0.5);
        ASSERT_TRUE(QFile::copy(made, folder + QLatin1Char('/') + QFileInfo(made).fileName()));
        // A cart of a story's audio is titled as its story.
        expected[QStringLiteral("ITEM%1").arg(i)] = QStringLiteral("Unknown from Wire");
    }
    FtpServer ftp(root);
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    {
        ImportStation s;
        ASSERT_TRUE(s.open && s.storeOpen);
        s.start([&](cSourceConfiguration& config) {
            config.AutoAssignAudioToStories = true;
            auto& text = config.TextConfiguration();
            text.StoryPath = QStringLiteral("ftp://") + ftp.host + QStringLiteral("/news");
            text.StoryCheckInterval = 0;
            text.FTPUsername = kFtpUser;
            text.FTPPassword = kFtpPassword;
            text.FTPPassiveMode = true;
            text.DeleteAfterImport = true;
            text.StoryLinkedAudioExtensions = QStringLiteral("wav");
            text.ModStoryFileFilename.RawSuffix(QStringLiteral(".txt"));
            config.AudioConfiguration().SourceType = astStoryLinkedAudio;
        });
        s.context.NewsDB->CloseDatabase();
        s.context.PlaySysAudio->Close();
    }

    ASSERT_TRUE(runCaptureChildren(QStringLiteral("FtpLinkedAudioChild.*"), {1, 102, 101}, 0));

    ImportStation after;
    ASSERT_TRUE(after.open && after.storeOpen);
    EXPECT_EQ(describe(after.storiesWithCarts()), describe(expected));
    EXPECT_EQ(after.cartsIn(9001, 9020).size(), 3); // one each
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty())
        << QDir(folder).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
}
