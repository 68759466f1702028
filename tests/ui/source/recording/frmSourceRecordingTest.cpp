/*
 * Drives a recording source window against a stepped file input and a real cart store. The Fixture
 * opens settings, a test News Database and a sqlite cart store. It installs a recorder input
 * factory that notes which card was asked for and hands out a stepped input over a tone. It also
 * writes source 1's ini, pointing at a level-triggered configuration. Tests call load() to build
 * the window, then advance the input with Feed, so meters, durations and cart lengths follow the
 * fed milliseconds rather than the clock. The destructor clears the factory again.
 */
#include "AudioFixtures.h"
#include "Eventually.h"
#include "TestEnvironment.h"
#include "newsdbtest/NewsDbTestSupport.h"
#include "newsdbtest/WaitedCarts.h"

#include "base/core/IniFile.h"
#include "capture/context/News4_API.h"
#include "capture/recording/LevelRecording.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/recorder/FileRecorderInput.h"
#include "services/recorder/uDriftenRecorder4.h"
#include "ui/source/frmSource.h"
#include "ui/widgets/AudioAmpBar2.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// Source 1 recording from "sound card" 1, which is a stepped file input over a 30 s tone at half
// scale; carts 9001..9020 in a real cart store.
struct Fixture
{
    Fixture()
    {
        context.clsSettings = std::make_shared<cSettings>();
        context.clsSettings->ReadSettings(QStringLiteral("Demo"));
        context.NewsDB = test::openTestNewsDatabase();
        // open stays false when no database opens, and the && below then skips opening the carts.
        open = context.NewsDB != nullptr;
        context.PlaySysAudio = std::make_shared<CartStore>();
        QString reason;
        open = open && orvana::test::openCarts(*context.PlaySysAudio, QStringLiteral("sqlite"),
                                               test::homeFolder() + QStringLiteral("/Cartaro"), reason);

        const QString tone = test::soxTone(QStringLiteral("line.wav"), 30, 22050, 1, 0.5);
        // The factory captures this: each request overwrites requested and fed. The returned
        // unique_ptr owns the input, so fed is only a borrowed pointer into it.
        uDriftenRecorder4::setInputFactory([this, tone](qint32 number, const QByteArray& id) {
            requested = {number, id};
            auto input = std::make_unique<FileRecorderInput>(tone);
            // Stepped: the tests move the audio on with Feed, in milliseconds.
            input->SetStepped(true);
            fed = input.get();
            return std::unique_ptr<RecorderInput>(std::move(input));
        });

        cSourceConfiguration config;
        config.Name = QStringLiteral("Studio Line");
        config.AudioConfiguration().SourceType = astLevelTriggered;
        // On a 0..100 meter the half-scale tone reads 50, under 60, so the level never starts a
        // recording.
        config.AudioConfiguration().AudioActivationLevel =
            60; // the tone stays below: only the button records
        config.AudioConfiguration().AudioStartDuration = 5;
        config.AudioConfiguration().AudioEndDuration = 25;
        config.AudioConfiguration().MaxRecordingLength = 3600;
        config.AudioConfiguration().AudioFormatClass().SampleRate = 22050;
        config.SaveToIni(test::homeFolder() + QStringLiteral("/Line.ini"));
        // The per-source ini comes from the settings for source 1, and its folder may not exist
        // yet, hence mkpath.
        ini = context.clsSettings->SourceIniFile(1);
        QDir().mkpath(QFileInfo(ini).absolutePath());
        IniFile file(ini);
        file.writeString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                         test::homeFolder() + QStringLiteral("/Line.ini"));
        // SoundCard and SoundCardId are what the factory is later asked for, checked as {2,
        // "alsa:line-in"} in the first test.
        for (const auto& [key, value] : {std::pair{"CaptureCartStart", "9001"},
                                         {"CaptureCartEnd", "9020"},
                                         {"CaptureCartIndex", "9000"},
                                         {"CaptureCartClearCount", "3"},
                                         {"SoundCard", "2"},
                                         {"SoundCardId", "alsa:line-in"}})
            file.writeString(QStringLiteral("Audio"), QLatin1String(key), QLatin1String(value));
        file.save();
    }
    ~Fixture() { uDriftenRecorder4::setInputFactory({}); }

    std::unique_ptr<frmSource> load()
    {
        auto w = std::make_unique<frmSource>(context);
        // The number must be set before Form_Load, which reads that source's ini.
        w->Capture()->SourceNumber = 1;
        w->Form_Load();
        return w;
    }
    CartPtr cart(qint32 number) const
    {
        return orvana::test::getCart(*context.PlaySysAudio, QString::number(number));
    }

    News4Context context;
    QString ini;
    FileRecorderInput* fed = nullptr;
    // Card number and id from the last factory call; empty until the window opens the recorder.
    std::pair<qint32, QByteArray> requested;
    bool open = false;
};

} // namespace

TEST(frmSourceRecording, TheButtonRecordsAndTheMetersShowTheInput)
{
    Fixture f;
    ASSERT_TRUE(f.open);
    auto w = f.load();
    // The panel shows for a sound-card source; the recorder takes the card by its number and id.
    EXPECT_TRUE(w->RecordingPanelShown());
    EXPECT_TRUE(w->picRecording->isVisibleTo(w.get()));
    EXPECT_TRUE(w->ListeningArmed());
    EXPECT_EQ(f.requested, (std::pair<qint32, QByteArray>{2, QByteArrayLiteral("alsa:line-in")}));
    EXPECT_EQ(w->AudioCaptureCaption(), QStringLiteral(" line.wav"));
    w->resize(900, 300);

    // Begin only starts the listening timer; the record button stays off until it fires.
    w->Begin();
    EXPECT_TRUE(w->tmrStartListening->isActive());
    EXPECT_FALSE(w->cmdRecord->isEnabled());
    // Calling the timer slot directly stands in for the second's wait.
    w->tmrStartListening_Timer(); // a second later
    ASSERT_EVENTUALLY_EQ(w->RecorderState(), 9, 10000);
    EXPECT_TRUE(w->cmdRecord->isEnabled());
    ASSERT_TRUE(f.cart(9002));
    EXPECT_EQ(f.cart(9002)->Title_get(), QStringLiteral("The next cut from"));
    // The trigger line marks 60 on the meter.
    EXPECT_TRUE(w->picLevelTrigger->isVisibleTo(w.get()));
    // The trigger line sits 60% up the meter, so 40% down from the top: for a 200 px meter, y =
    // 80.
    EXPECT_EQ(w->picLevelTrigger->y(), qRound(w->rvmLeftVol->height() * 0.4));

    // 1000 ms of the half-scale tone puts both meters at 50.
    f.fed->Feed(1000);
    EXPECT_EQ(w->rvmLeftVol->Value(), 50);
    EXPECT_EQ(w->rvmRightVol->Value(), 50);

    w->cmdRecord->click();
    EXPECT_EQ(w->RecorderState(), 5);
    f.fed->Feed(2000);
    // Two fed seconds show as 00:02, and the stored cart is 2.0 s long, not the wall time the test
    // took.
    EXPECT_EQ(w->lblRecordingDuration->text(), QStringLiteral("00:02"));
    w->cmdRecord->click();
    ASSERT_EVENTUALLY(!w->Recording()->Ending(), 10000);
    ASSERT_TRUE(f.cart(9002));
    EXPECT_FLOAT_EQ(f.cart(9002)->Length_get(), 2.0f);
    EXPECT_EQ(w->rvmLeftVol->Value(), 0);
    // Stopping a recording arms the next cart through the same timer.
    EXPECT_TRUE(w->tmrStartListening->isActive()); // the next cart a second later
    EXPECT_FALSE(w->cmdRecord->isEnabled());

    // Closing the window during a recording stores it and arms nothing more.
    w->tmrStartListening_Timer();
    ASSERT_EVENTUALLY_EQ(w->RecorderState(), 9, 10000);
    w->cmdRecord->click();
    f.fed->Feed(1000);
    // Unloading with a recording running must still be allowed (true), and it stores the 1 s taken
    // so far in cart 9003.
    ASSERT_TRUE(w->Form_QueryUnload(1));
    ASSERT_EVENTUALLY(!w->Recording()->Ending(), 10000);
    ASSERT_TRUE(f.cart(9003));
    EXPECT_FLOAT_EQ(f.cart(9003)->Length_get(), 1.0f);
    EXPECT_FALSE(w->tmrStartListening->isActive());
    // The last cart stored is written to the source's ini as LastCapturedCart.
    EXPECT_EQ(GetPrivateProfileString(QStringLiteral("Audio"), QStringLiteral("LastCapturedCart"), {}, f.ini),
              QStringLiteral("9003"));
}

TEST(frmSourceRecording, SavingKeepsTheSoundCardIdAndWritesBothPortKeys)
{
    Fixture f;
    ASSERT_TRUE(f.open);
    auto w = f.load();
    // The fixture's ini has no Serial keys, so this save alone must create them.
    ASSERT_TRUE(w->SaveSettings());
    IniFile saved(f.ini);
    EXPECT_EQ(saved.readString(QStringLiteral("Audio"), QStringLiteral("SoundCard")), QStringLiteral("2"));
    EXPECT_EQ(saved.readString(QStringLiteral("Audio"), QStringLiteral("SoundCardId")),
              QStringLiteral("alsa:line-in"));
    // Both port keys are written, empty for no port.
    EXPECT_TRUE(saved.hasKey(QStringLiteral("Serial"), QStringLiteral("CapturePort")));
    EXPECT_TRUE(saved.hasKey(QStringLiteral("Serial"), QStringLiteral("BouncePort")));
    EXPECT_TRUE(saved.readString(QStringLiteral("Serial"), QStringLiteral("CapturePort")).isEmpty());

    // A port key that is there stays, empty or not.
    WritePrivateProfileString(QStringLiteral("Serial"), QStringLiteral("BouncePort"), QStringLiteral("3"),
                              f.ini);
    IniFile withKeys(f.ini);
    // An empty CapturePort that is present, with BouncePort set to 3, both read back by
    // LoadSettings, must come through the next save unchanged.
    withKeys.writeString(QStringLiteral("Serial"), QStringLiteral("CapturePort"), QString());
    ASSERT_TRUE(withKeys.save());
    w->LoadSettings();
    ASSERT_TRUE(w->SaveSettings());
    IniFile again(f.ini);
    EXPECT_TRUE(again.hasKey(QStringLiteral("Serial"), QStringLiteral("CapturePort")));
    EXPECT_EQ(again.readString(QStringLiteral("Serial"), QStringLiteral("BouncePort")), QStringLiteral("3"));
}
