// Audio a story links to on a web server (python's http.server), fetched by the real download helper and
// imported into a cart store on a PostgreSQL server of the test's own, reached through
// tests/peers/pg_commit_proxy.py: the store cut off while the file downloads, then the reply to the
// cart's commit lost, then a restart of the source. Each story gets its one cart, three of three.
#include "OwnPgServer.h"
#include "PeerProcess.h"
#include "StaticWebServer.h"
#include "capturetest/FtpPeers.h"
#include "capturetest/ImportStation.h"
#include "newsdbtest/WaitedCarts.h"

#include "base/common/DebugLog.h"
#include "capture/source/LinkedMedia.h"

#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::test;
using namespace importtest;
using capture::LinkedMediaRequests;
using directcapture::countReplies;
using directcapture::logText;
using directcapture::logToHome;
using directcapture::writeAt;

namespace {

// The setting with its port replaced by `port`.
QString throughPort(const QString& setting, quint16 port)
{
    QString changed = setting;
    static const QRegularExpression portPattern(QStringLiteral(":(\\d+)/$"));
    const QRegularExpressionMatch found = portPattern.match(setting);
    return found.hasMatch()
               ? changed.replace(found.capturedStart(1), found.capturedLength(1), QString::number(port))
               : QString();
}

} // namespace

TEST(LinkedAudioOutage, AStorysAudioBecomesItsOneCartThroughAnOutageALostCommitReplyAndARestart)
{
    logToHome(cvGeneral::dbmNormal);
    capturetest::UploadClock time;
    OwnPgServer server;
    ASSERT_FALSE(server.setting().isEmpty());
    PeerProcess proxy;
    ASSERT_TRUE(
        proxy.start(QStringLiteral("pg_commit_proxy.py"),
                    {QRegularExpression(QStringLiteral(":(\\d+)/$")).match(server.setting()).captured(1)}))
        << proxy.errors().toStdString();
    const auto tell = [&proxy](const char* command, const char* answer) {
        proxy.write(QByteArray(command) + '\n');
        return proxy.readLine() == QLatin1String(answer);
    };
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    auto store = std::make_shared<CartStore>();
    QString reason;
    ASSERT_TRUE(orvana::test::openCarts(*store, throughPort(server.setting(), proxy.port),
                                        ImportStation::storeFolder(), reason))
        << reason.toStdString();
    store->Owner_get()->setReopenInterval(100);
    s.context.PlaySysAudio = store;

    const QString www = homeFolder() + QStringLiteral("/www");
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(writeAt(www + QStringLiteral("/media/clip%1.wav").arg(n),
                            readFile(soxTone(QStringLiteral("clip%1.wav").arg(n), 0.3 + 0.1 * n))));
    StaticWebServer web(www);
    ASSERT_TRUE(web.isRunning());
    capturetest::Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    const auto linkedAudio = [&](cSourceConfiguration& config) {
        config.TextConfiguration().SourceType = tstNone;
        config.AudioConfiguration().SourceType = astStoryLinkedAudio;
        config.AudioConfiguration().AudioPath = web.url(QStringLiteral("media"));
    };
    auto source = s.start(linkedAudio);
    int handled = 0;
    countReplies(*source, handled);

    QList<qint32> stories;
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const qint32 story = s.story(QStringLiteral("Story %1").arg(n), QString());
        stories << story;

        // The cart store goes while the file downloads: the download is kept for another try.
        ASSERT_TRUE(tell("down", "down"));
        const int before = handled;
        const auto unsettled = [] {
            return logText().count(QStringLiteral("Not yet settled: the linked audio "));
        };
        const int unsettledBefore = unsettled();
        capture::RequestLinkedMedia(*source, story, {QStringLiteral("clip%1.wav").arg(n)}, {}, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return handled > before; }, 60000));
        // The import answers after the reply was handled; its pause starts then.
        ASSERT_TRUE(QTest::qWaitFor([&] { return unsettled() > unsettledBefore; }, 60000));
        EXPECT_EQ(source->LinkedMedia().Kept(), 1);

        // It is back, and the reply to the cart's commit is lost: the kept download is taken again, and
        // again kept.
        ASSERT_TRUE(tell("up", "up"));
        ASSERT_TRUE(tell("arm", "armed"));
        time.clock.advance(LinkedMediaRequests::kFirstPauseMs);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return source->LinkedMediaTick() == CaptureSource::Tick::Ran; }, 30000));
        // The import runs after the tick, on this thread's events.
        ASSERT_EQ(proxy.awaitLine(), QStringLiteral("dropped"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return unsettled() > unsettledBefore + 1; }, 60000));
        EXPECT_EQ(source->LinkedMedia().Kept(), 1);

        // A restart (which clears the download folder) asks for the file again; its cart is found by its key
        // and linked to the story.
        source->Close();
        source = s.install(s.reload());
        countReplies(*source, handled);
        for (const QString& name : QDir(s.tempFolder()).entryList(QDir::Files))
            QFile::remove(s.tempFolder() + QLatin1Char('/') + name);
        time.clock.advance(LinkedMediaRequests::kLongestPauseMs);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                source->LinkedMediaTick();
                return source->LinkedMedia().Kept() == 0;
            },
            60000));
    }

    EXPECT_EQ(s.cartTitles(),
              (QStringList{QStringLiteral("Story 1"), QStringLiteral("Story 2"), QStringLiteral("Story 3")}));
    for (int n = 0; n < 3; ++n) {
        const QStringList carts = s.storyCarts(stories.at(n));
        ASSERT_EQ(carts.size(), 1) << n;
        EXPECT_EQ(s.cart(carts.first().toInt())->Title_get(), QStringLiteral("Story %1").arg(n + 1));
        EXPECT_GT(QFileInfo(s.cartFile(carts.first().toInt())).size(), 0);
    }
    const QString log = logText();
    EXPECT_EQ(log.count(QStringLiteral("Not yet settled: the linked audio ")), 6) << log.toStdString();
    EXPECT_FALSE(QFile::exists(source->LinkedMediaFileName()));
    EXPECT_TRUE(s.leftovers().isEmpty()) << s.leftovers().join(QLatin1Char(' ')).toStdString();
}
