#include "AudioFixtures.h"
#include "RecordingStation.h"
#include "capturetest/ImportStation.h" // readPcm
#include "newsdbtest/WaitedCarts.h"

#include "services/recorder/FileRecorderInput.h"
#include "services/recorder/uDriftenRecorder4.h"

#include <gtest/gtest.h>

using namespace recordingtest;
using orvana::FileRecorderInput;
using orvana::uDriftenRecorder4;
namespace t = orvana::test;

namespace {

// Plays the whole input, 100 ms at a time in step with the clock, arming a second after the recording
// asked for it, and on for `afterEnd` ms once the file has ended.
void playThrough(Station& s, FileRecorderInput& input, int afterEnd)
{
    qint64 fed = 0;
    qint64 dueAt = -1;
    qint64 endedAt = -1;
    while (endedAt < 0 || fed < endedAt + afterEnd) {
        fed += 100;
        s.clock.advance(100);
        input.Feed(100);
        s.settle(); // the cart store's answers to an end or an arming
        if (input.AtEnd() && endedAt < 0)
            endedAt = fed;
        if (s.panel.timerEnabled && dueAt < 0)
            dueAt = fed + 1000;
        if (dueAt >= 0 && fed >= dueAt) {
            dueAt = -1;
            s.recording->Audio_BeginLevelListen();
        }
    }
}

} // namespace

TEST(FileFedRecording, ToneSilenceToneRecordsTwoCartsOfTheRightLength)
{
    // 8 s of tone, 14 s of silence, 8 s of tone, 14 s of silence.
    const QString tone = t::soxTone(QStringLiteral("tone.wav"), 8, 22050, 1, 0.9);
    const QString silence = t::soxSilence(QStringLiteral("silence.wav"), 14, 22050, 1);
    const QString feed = t::soxJoin(QStringLiteral("feed.wav"), {tone, silence, tone, silence});

    Station s;
    ASSERT_TRUE(s.open && s.storeOpen);
    s.start([](orvana::cSourceConfiguration& config) {
        config.AudioConfiguration().AudioStartDuration = 3;
        orvana::AudioFormat& format = config.AudioConfiguration().AudioFormatClass();
        format.SampleRate = 22050;
        format.Channels = 1;
    });
    auto recorder = std::make_shared<uDriftenRecorder4>();
    auto input = std::make_unique<FileRecorderInput>(feed);
    input->SetStepped(true);
    FileRecorderInput& fed = *input;
    recorder->SetInput(std::move(input));
    s.record(recorder);
    s.recording->Audio_BeginLevelListen();
    s.settle();
    ASSERT_EQ(recorder->State(), uDriftenRecorder4::rsListening) << recorder->LastError().toStdString();

    playThrough(s, fed, 3000);

    // Each tone starts a recording 3 s in and ends 10 s into the silence after it: 15 s each. The
    // silence at the end arms a third cart, which the end of the input leaves empty.
    EXPECT_EQ(s.cartsIn(9001, 9020), (QList<qint32>{9002, 9003}));
    for (const qint32 number : {9002, 9003}) {
        const orvana::CartPtr cart = s.cart(number);
        ASSERT_TRUE(cart);
        EXPECT_NEAR(cart->Length_get(), 15.0, 0.01) << number;
        EXPECT_EQ(cart->Line2_get(), QStringLiteral("Recorded by Orvana News Capture"));
        const importtest::Pcm pcm = importtest::readPcm(s.cartFile(number));
        EXPECT_NEAR(pcm.seconds(), 15.0, 0.01) << number;
        // The tone's last 4.9 s, then silence.
        EXPECT_NEAR(pcm.onset(0.5), 0.0, 0.01);
        EXPECT_GT(pcm.peak(), 0.85);
        const std::vector<qint16> tail(pcm.samples.begin() + 5 * 22050, pcm.samples.end());
        EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](qint16 v) { return v == 0; })) << number;
    }
    EXPECT_EQ(s.lastCaptured(), QStringLiteral("9003"));
    EXPECT_EQ(s.cart(9000)->Line2_get(), QStringLiteral("9003"));
    EXPECT_EQ(
        s.shown.rows,
        (QStringList{QStringLiteral("Started Recording 9002"), QStringLiteral("Finished Recording 9002"),
                     QStringLiteral("Started Recording 9003"), QStringLiteral("Finished Recording 9003")}));
    EXPECT_EQ(recorder->State(), uDriftenRecorder4::rsIdle);
    EXPECT_FALSE(QFileInfo::exists(s.cartFile(9004)));
}

TEST(FileFedRecording, PostProcessingMeasuresTheSavedCart)
{
    // The recorder says 4 s; its file holds 1.5 s of audio. With post-processing on, the saved cart gets
    // the measured length, and the end goes on to note it as the last recorded cart.
    Station s;
    ASSERT_TRUE(s.open && s.storeOpen);
    ASSERT_TRUE(orvana::test::setSetting(*s.context.PlaySysAudio,
                                         QLatin1String(orvana::CartStore::kPostProcessRecordings),
                                         QStringLiteral("1")));
    s.start();
    auto r = std::make_shared<FakeRecorder>();
    r->recorded = t::readFile(t::soxTone(QStringLiteral("take.wav"), 1.5, 22050, 1, 0.5));
    s.record(r)->Audio_BeginLevelListen();
    s.settle();
    s.recording->cmdRecord_Click();
    r->position = 4.0f;
    s.recording->cmdRecord_Click();
    s.settle();
    ASSERT_TRUE(s.cart(9002));
    EXPECT_NEAR(s.cart(9002)->Length_get(), 1.5, 0.05);
    EXPECT_EQ(s.cart(9002)->Line2_get(), QStringLiteral("Recorded by Orvana News Capture"));
    EXPECT_EQ(s.lastCaptured(), QStringLiteral("9002"));
    EXPECT_EQ(s.cart(9000)->Line2_get(), QStringLiteral("9002"));
}
