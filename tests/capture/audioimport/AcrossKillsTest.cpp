// An audio folder imported by children that are killed inside their imports (right after a cart's
// commit, before the file is recorded or deleted, and at random moments): every file ends in one cart.
#include "capturetest/ImportStation.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::test;
using namespace importtest;
using directcapture::captureChildHome;
using directcapture::runCaptureChildren;

namespace {
const QString kFolder = QStringLiteral("/audio-in");
} // namespace

// Run by AudioFolder.OneCartPerFileAcrossKills as a child on its parent's station: audio-folder passes
// until nothing is left to take (see ImportStation::killAfterCommit).
TEST(AudioChild, ImportsTheAudioFolder)
{
    const QString home = captureChildHome();
    if (home.isEmpty())
        GTEST_SKIP() << "run as a child of AudioFolder.OneCartPerFileAcrossKills";
    ImportStation s(home);
    ASSERT_TRUE(s.open && s.storeOpen);
    s.killAfterCommit(qEnvironmentVariableIntValue("ORVANA_KILL_AFTER"));
    auto source = s.install(s.reload());
    for (int pass = 0; pass < 3; ++pass) {
        source->LastAudioScan = {};
        source->AudioScanTick();
    }
}

namespace {

// Imports an audio folder of eight files with children that are killed right after the commits named,
// then at random moments, then one that finishes: each file is in one cart, the last cart noted is the
// one filled last, and with delete-after-import no file is left.
void oneCartPerFileAcrossKills(bool deleteAfterImport)
{
    const QString folder = homeFolder() + kFolder;
    QStringList names;
    {
        ImportStation s;
        ASSERT_TRUE(s.open && s.storeOpen);
        QDir().mkpath(folder);
        for (int i = 0; i < 8; ++i) {
            // Most already in the source's format, two converted first.
            const QString name = QStringLiteral("clip%1").arg(i);
            const QString made = i % 4 == 3
                                     ? ffmpegTone(name + QStringLiteral(".mp3"), 0.3, 44100, 1,
                                                  {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")})
                                     : soxTone(name + QStringLiteral(".wav"), 0.3, 44100, 1, 0.5);
            ASSERT_TRUE(QFile::copy(made, folder + QLatin1Char('/') + QFileInfo(made).fileName()));
            names << name;
        }
        s.start([&](cSourceConfiguration& config) {
            config.TextConfiguration().SourceType = tstNone;
            config.TextConfiguration().DeleteAfterImport = deleteAfterImport;
            config.AudioConfiguration().SourceType = astAudioFolder;
            config.AudioConfiguration().AudioPath = folder;
            config.AudioConfiguration().AudioCheckInterval = 0;
        });
        s.context.NewsDB->CloseDatabase();
        s.context.PlaySysAudio->Close();
    }

    ASSERT_TRUE(runCaptureChildren(QStringLiteral("AudioChild.*"), {1, 3, 2}, 2));

    ImportStation after;
    ASSERT_TRUE(after.open && after.storeOpen);
    QStringList titles = after.cartTitles();
    titles.sort();
    EXPECT_EQ(titles.join(QLatin1Char(' ')).toStdString(), names.join(QLatin1Char(' ')).toStdString());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), deleteAfterImport ? 0 : 8);
    qint32 newest = 0;
    for (const qint32 n : after.cartsIn(9001, 9020))
        if (newest == 0 || after.context.PlaySysAudio->WrittenAfter(n, newest))
            newest = n;
    EXPECT_EQ(GetPrivateProfileString(QStringLiteral("Audio"), QStringLiteral("LastCapturedCart"), {},
                                      after.context.clsSettings->SourceIniFile(1))
                  .toInt(),
              newest);
}

} // namespace

TEST(AudioFolder, OneCartPerFileAcrossKills)
{
    oneCartPerFileAcrossKills(true);
}

// The files stay in the folder: what keeps them from a second cart after a kill is their keys, which the
// processed list may not have had yet, and their carts hold.
TEST(AudioFolder, OneCartPerFileAcrossKillsWhenFilesStay)
{
    oneCartPerFileAcrossKills(false);
}
