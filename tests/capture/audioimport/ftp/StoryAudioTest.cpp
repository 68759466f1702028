// Audio files beside the story files of an FTP story folder (pyftpdlib and the real download helper), with
// the source's audio assigned to stories automatically and a file name rule that every file meets.
#include "capturetest/FtpPeers.h"
#include "capturetest/ImportStation.h"
#include "newsdbtest/WaitedCalls.h"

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

// Every tenth of 200 stories has a WAV file of its name beside it: each WAV goes into one cart, linked to
// its own story, and is no story of its own (no story "RIFF..."); 200 stories, 20 carts.
TEST(FtpStoryFolder, AudioBesideStoriesBecomesTheirCartsAndNoStories)
{
    constexpr int kStories = 200;
    const QString root = homeFolder() + QStringLiteral("/ftp");
    const QString folder = root + QStringLiteral("/news");
    QDir().mkpath(folder);
    const QString tone = soxTone(QStringLiteral("tone.wav"), 0.2, 22050, 1, 0.5);
    for (int i = 0; i < kStories; ++i) {
        const QString name = QStringLiteral("story%1").arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_TRUE(directcapture::writeAt(folder + QLatin1Char('/') + name + QStringLiteral(".txt"),
                                           directcapture::storyText(QStringLiteral("MARK") + name)));
        if (i % 10 == 0) {
            ASSERT_TRUE(QFile::copy(tone, folder + QLatin1Char('/') + name + QStringLiteral(".wav")));
        }
    }
    FtpServer ftp(root);
    ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    UploadClock uploads;
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    s.writeCartRange({{"CaptureCartEnd", "9099"}});
    auto source = s.install(s.load([&](cSourceConfiguration& config) {
        config.AutoAssignAudioToStories = true;
        auto& text = config.TextConfiguration();
        text.StoryPath = QStringLiteral("ftp://") + ftp.host + QStringLiteral("/news");
        text.StoryCheckInterval = 0;
        text.FTPUsername = kFtpUser;
        text.FTPPassword = kFtpPassword;
        text.FTPPassiveMode = true;
        text.StoryLinkedAudioExtensions = QStringLiteral("wav");
        config.AudioConfiguration().SourceType = astStoryLinkedAudio;
    }));
    int handled = 0;
    auto inner = source->ReplyWindow()->onCopyData;
    source->ReplyWindow()->onCopyData = [inner, &handled](qintptr wParam, const COPYDATASTRUCT& data) {
        const qint32 result = inner(wParam, data);
        ++handled;
        return result;
    };
    // Passes until one asks for nothing: the first sees the files, the next asks for them.
    for (int pass = 0; pass < 4; ++pass) {
        const int asked = s.shown.storyRequests;
        const int handledBefore = handled;
        source->StoryCheckTick();
        const int sent = s.shown.storyRequests - asked;
        ASSERT_TRUE(QTest::qWaitFor([&] { return handled - handledBefore >= sent; }, 120000));
        // The imports answer after their replies were handled.
        ASSERT_TRUE(directcapture::settleImports(*source));
        if (pass == 1) {
            EXPECT_EQ(sent, kStories);
        } else if (pass > 1) {
            EXPECT_EQ(sent, 0);
        }
        uploads.settle();
    }

    EXPECT_EQ(s.storyCount(), kStories);
    EXPECT_EQ(s.storyCount(QStringLiteral("RIFF")), 0);
    EXPECT_EQ(s.cartsIn(9001, 9099).size(), kStories / 10);
    // Each WAV's cart is linked to its own story, and to no other.
    QMap<QString, int> cartsOfStories;
    auto r = test::connectionOf(*s.context.NewsDB)
                 ->exec(QStringLiteral("SELECT \"Reference\", \"Title\", \"Body\" FROM \"Stories\""));
    while (r.next()) {
        const QString body = r.value(2).toString();
        const qsizetype mark = body.indexOf(QStringLiteral("MARKstory"));
        ASSERT_GE(mark, 0) << r.value(1).toString().toStdString();
        const int number = body.mid(mark + 9, 3).toInt();
        const QStringList carts = s.storyCarts(r.value(0).toInt());
        EXPECT_EQ(carts.size(), number % 10 == 0 ? 1 : 0) << number;
        for (const QString& cart : carts)
            ++cartsOfStories[cart];
    }
    EXPECT_EQ(cartsOfStories.size(), kStories / 10);
    for (auto it = cartsOfStories.cbegin(); it != cartsOfStories.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
}
