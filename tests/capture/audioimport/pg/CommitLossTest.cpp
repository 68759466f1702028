// A cart store on a PostgreSQL server of the test's own, reached through tests/peers/pg_commit_proxy.py,
// which can lose the server's reply to a COMMIT (the server committed, the connection went): an MP3
// import whose commit reply is lost keeps its audio, and the next pass finds its cart by the original's
// key; a key lookup that fails stops the import.
#include "../ImportAnswers.h"
#include "OwnPgServer.h"
#include "PeerProcess.h"
#include "capturetest/ImportStation.h"
#include "newsdbtest/WaitedCarts.h"

#include "base/common/DebugLog.h"
#include "capture/scanning/ProcessedKeys.h"

#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::test;
using namespace importtest;
using directcapture::audioScan;
using directcapture::logText;
using directcapture::logToHome;

namespace {

// The setting with the port replaced by `port`.
QString throughPort(const QString& setting, quint16 port)
{
    static const QRegularExpression portPattern(QStringLiteral(":(\\d+)/$"));
    const QRegularExpressionMatch found = portPattern.match(setting);
    if (!found.hasMatch())
        return {};
    QString changed = setting;
    changed.replace(found.capturedStart(1), found.capturedLength(1), QString::number(port));
    return changed;
}

QString serverPort(const QString& setting)
{
    static const QRegularExpression portPattern(QStringLiteral(":(\\d+)/$"));
    return portPattern.match(setting).captured(1);
}

// An audio folder source in MP3 (the files are taken as they are), deleting after import.
std::function<void(cSourceConfiguration&)> mp3Folder(const QString& folder)
{
    return [folder](cSourceConfiguration& config) {
        config.TextConfiguration().SourceType = tstNone;
        config.TextConfiguration().DeleteAfterImport = true;
        config.AudioConfiguration().SourceType = astAudioFolder;
        config.AudioConfiguration().AudioPath = folder;
        config.AudioConfiguration().AudioCheckInterval = 0;
        ASSERT_TRUE(config.AudioConfiguration().AudioFormatClass().FormatString_let(
            QStringLiteral("type=4;channels=2;rate=44100;bits=0;bitrate=128;tag=0")));
    };
}

QString mp3(const QString& name)
{
    return ffmpegTone(name, 0.5, 44100, 2,
                      {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                       QStringLiteral("128k")});
}

// The station's cart store on `setting` (its audio files in the usual folder).
bool openStore(ImportStation& s, const QString& setting)
{
    auto store = std::make_shared<CartStore>();
    QString reason;
    if (!orvana::test::openCarts(*store, setting, ImportStation::storeFolder(), reason)) {
        ADD_FAILURE() << reason.toStdString();
        return false;
    }
    s.context.PlaySysAudio = store;
    return true;
}

} // namespace

// Three MP3 files, each imported while the proxy loses the reply to its cart's commit: the import counts
// as failed and its file stays; the next passes, once the server answers again, find each cart by its
// key with its audio, and only then delete the original. Three carts, one per file, each with the audio
// of its file.
TEST(CartCommitLoss, ACartWhoseCommitReplyWasLostKeepsItsAudio)
{
    logToHome(cvGeneral::dbmNormal);
    OwnPgServer server;
    ASSERT_FALSE(server.setting().isEmpty());
    PeerProcess proxy;
    ASSERT_TRUE(proxy.start(QStringLiteral("pg_commit_proxy.py"), {serverPort(server.setting())}))
        << proxy.errors().toStdString();
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    ASSERT_TRUE(openStore(s, throughPort(server.setting(), proxy.port)));
    s.context.PlaySysAudio->Owner_get()->setReopenInterval(100);
    const QString folder = homeFolder() + QStringLiteral("/audio-in");
    ASSERT_TRUE(QDir().mkpath(folder));
    auto source = s.start(mp3Folder(folder));

    QMap<QString, QByteArray> audio; // by title
    for (const QString& name :
         {QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("charlie")}) {
        SCOPED_TRACE(name.toStdString());
        const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".mp3");
        ASSERT_TRUE(QFile::copy(mp3(name + QStringLiteral(".mp3")), file));
        audio[name] = readFile(file);

        proxy.write("arm\n");
        ASSERT_EQ(proxy.readLine(), QStringLiteral("armed"));
        source->LastAudioScan = {};
        audioScan(*source);
        ASSERT_EQ(proxy.readLine(), QStringLiteral("dropped"));
        EXPECT_TRUE(QFile::exists(file)) << "the import counted as failed";

        // The original goes only once its cart holds its audio.
        bool goneBeforeItsAudio = false;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                source->LastAudioScan = {};
                audioScan(*source);
                if (QFile::exists(file))
                    return false;
                const QList<qint32> carts = s.cartsIn(9001, 9020);
                goneBeforeItsAudio = std::none_of(carts.cbegin(), carts.cend(), [&](qint32 n) {
                    return s.cart(n)->Title_get() == name && readFile(s.cartFile(n)) == audio[name];
                });
                return true;
            },
            30000));
        EXPECT_FALSE(goneBeforeItsAudio);
    }

    QMap<QString, QByteArray> stored;
    for (const qint32 n : s.cartsIn(9001, 9020)) {
        const QString title = s.cart(n)->Title_get();
        EXPECT_FALSE(stored.contains(title)) << "a second cart for " << title.toStdString();
        stored[title] = readFile(s.cartFile(n));
    }
    EXPECT_EQ(stored.keys(), audio.keys());
    for (auto it = audio.cbegin(); it != audio.cend(); ++it)
        EXPECT_TRUE(stored.value(it.key()) == it.value()) << it.key().toStdString() << " holds its audio";
    EXPECT_EQ(logText().count(QStringLiteral("was committed although its commit was not confirmed")), 3)
        << logText().toStdString();
}

// A key lookup the cart store cannot answer (its server is down) stops the import before anything is
// chosen, erased or read: no cart, the original kept. Once the server is back, the file gets one cart.
TEST(CartCommitLoss, AFailedKeyLookupStopsTheImport)
{
    logToHome(cvGeneral::dbmNormal);
    OwnPgServer server;
    ASSERT_FALSE(server.setting().isEmpty());
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    ASSERT_TRUE(openStore(s, server.setting()));
    s.context.PlaySysAudio->Owner_get()->setReopenInterval(100);
    const QString folder = homeFolder() + QStringLiteral("/audio-in");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/delta.mp3");
    ASSERT_TRUE(QFile::copy(mp3(QStringLiteral("delta.mp3")), file));
    auto source = s.start(mp3Folder(folder));

    ASSERT_TRUE(server.run(QStringLiteral("halt")));
    capture::AudioCapture capture;
    capture.keyFromFile = true;
    EXPECT_EQ(importAudio(*source, file, QString(), true, 0, &capture), 0);
    EXPECT_FALSE(capture.refused);
    EXPECT_TRUE(capture.unreachable);
    EXPECT_EQ(
        orvana::test::capturedCart(*s.context.PlaySysAudio, sourcescan::RecordKey(capture.key), 9001, 9020)
            .number,
        CartStore::kLookupFailed);
    EXPECT_TRUE(
        logText().contains(QStringLiteral("The cart store cannot tell now whether a cart holds ") + file))
        << logText().toStdString();
    EXPECT_FALSE(s.shown.audioStatus.contains(QStringLiteral("Erasing old carts...")));
    EXPECT_TRUE(QFile::exists(file));

    ASSERT_TRUE(server.run(QStringLiteral("resume")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            source->LastAudioScan = {};
            audioScan(*source);
            return !QFile::exists(file);
        },
        30000));
    ASSERT_EQ(s.cartTitles(), QStringList{QStringLiteral("delta")});
    EXPECT_EQ(
        orvana::test::capturedCart(*s.context.PlaySysAudio, sourcescan::RecordKey(capture.key), 9001, 9020)
            .number,
        s.cartsIn(9001, 9020).first());
    EXPECT_EQ(
        orvana::test::capturedCart(*s.context.PlaySysAudio, QStringLiteral("no such key"), 9001, 9020).number,
        0);
}

// The store alone: a commit whose reply is lost (the server committed) or which is lost itself (the
// server rolled back) gives False and keeps the new audio file, noted on disk; the next key lookup, or
// the store opened again after a stop (nothing looked up before), settles it. A cart on record keeps the
// file as its audio (and the file it replaced goes); a file its cart does not name goes. The cart's file
// is never written over, also when the new audio has its name's extension.
TEST(CartCommitLoss, TheKeyLookupOrTheNextStartSettlesAFileOfAnUnknownCommit)
{
    logToHome(cvGeneral::dbmNormal);
    OwnPgServer server;
    ASSERT_FALSE(server.setting().isEmpty());
    PeerProcess proxy;
    ASSERT_TRUE(proxy.start(QStringLiteral("pg_commit_proxy.py"), {serverPort(server.setting())}))
        << proxy.errors().toStdString();
    ImportStation s;
    ASSERT_TRUE(s.open && s.storeOpen);
    const QString wav = soxTone(QStringLiteral("before.wav"), 0.5);
    const QString clip = mp3(QStringLiteral("clip.mp3"));
    const QString after = soxTone(QStringLiteral("after.wav"), 1.0);
    const QString folder = ImportStation::storeFolder();

    struct Case
    {
        const char* command;
        const char* answer;
        bool committed;
        bool stop; // the store goes before any lookup, and is opened again
        bool sameExtension;
    };
    qint32 number = 9001;
    for (const Case c : {Case{"arm", "dropped", true, false, false}, Case{"cut", "cut", false, false, false},
                         Case{"arm", "dropped", true, true, true}, Case{"cut", "cut", false, true, true}}) {
        SCOPED_TRACE(std::string(c.command) + (c.stop ? " and a stop" : " and a lookup"));
        ++number;
        const QString cart = QString::number(number);
        const QString audio = c.sameExtension ? after : clip;
        ASSERT_TRUE(openStore(s, throughPort(server.setting(), proxy.port)));
        s.context.PlaySysAudio->Owner_get()->setReopenInterval(100);
        // The cart held a WAV file before; the new audio goes in beside it under a name of its own.
        ASSERT_TRUE(orvana::test::importAudioFile(*s.context.PlaySysAudio, cart, wav));
        const QString before = orvana::test::cartFileName(*s.context.PlaySysAudio, cart);
        CartStore::CapturedAudio what;
        what.title = QStringLiteral("clip");
        what.captureKey = QStringLiteral("key of %1").arg(number);
        what.captureSize = QFileInfo(audio).size();

        proxy.write(QByteArray(c.command) + '\n');
        ASSERT_EQ(proxy.readLine(), QStringLiteral("armed"));
        EXPECT_FALSE(orvana::test::importCapturedAudio(*s.context.PlaySysAudio, cart, audio, what));
        ASSERT_EQ(proxy.readLine(), QLatin1String(c.answer));
        const QStringList both = QDir(folder).entryList({cart + QStringLiteral("*")}, QDir::Files);
        ASSERT_EQ(both.size(), 2) << "kept until it is settled: "
                                  << both.join(QLatin1Char(' ')).toStdString();
        const QString kept =
            QDir(folder).filePath(both.at(both.at(0) == QFileInfo(before).fileName() ? 1 : 0));
        EXPECT_TRUE(readFile(before) == readFile(wav)) << "the held audio is never written over";

        if (c.stop) {
            s.context.PlaySysAudio.reset();
            ASSERT_TRUE(openStore(s, server.setting()));
        } else {
            bool audioPresent = false;
            qint32 found = CartStore::kLookupFailed;
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    const CartStore::CapturedCartFound lookup =
                        orvana::test::capturedCart(*s.context.PlaySysAudio, what.captureKey, 9001, 9020);
                    found = lookup.number;
                    audioPresent = lookup.audioPresent;
                    return found != CartStore::kLookupFailed;
                },
                30000));
            EXPECT_EQ(found, c.committed ? number : 0);
            EXPECT_EQ(audioPresent, c.committed);
        }
        EXPECT_EQ(QFile::exists(kept), c.committed);
        EXPECT_EQ(QFile::exists(before), !c.committed);
        EXPECT_EQ(orvana::test::cartFileName(*s.context.PlaySysAudio, cart), c.committed ? kept : before);
        EXPECT_TRUE(readFile(orvana::test::cartFileName(*s.context.PlaySysAudio, cart)) ==
                    readFile(c.committed ? audio : wav));
        EXPECT_EQ(QDir(folder).entryList({cart + QStringLiteral("*")}, QDir::Files),
                  QStringList{QFileInfo(c.committed ? kept : before).fileName()});
        s.context.PlaySysAudio.reset();
    }
}
