// An audio folder imported by children that are killed inside their imports (right after a cart's
// commit, before the file is recorded or deleted, and at random moments): every file ends in one cart.
#include "capturetest/ImportStation.h"
#include "newsdbtest/WaitedCarts.h"

#include "base/core/GeneralServices.h"
#include "base/core/SystemInformation.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::test;
using namespace importtest;
using directcapture::audioScan;
using directcapture::captureChildHome;
using directcapture::runCaptureChild;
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
        audioScan(*source);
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
        if (newest == 0 || orvana::test::writtenAfter(*after.context.PlaySysAudio, n, newest))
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

// ---- a story folder whose stories bring their audio ----

namespace {

const QString kStories = QStringLiteral("/stories-in");
const QString kLinkedAudio = QStringLiteral("/linked-audio");

} // namespace

// Run by StoryFolder.LinkedAudioOneCartPerStoryAcrossKills as a child on its parent's station: story
// passes until nothing is left to take (ORVANA_KILL_AFTER: see ImportStation::killInLinkedImport).
TEST(LinkedAudioChild, FilesTheStoryFolder)
{
    const QString home = captureChildHome();
    if (home.isEmpty())
        GTEST_SKIP() << "run as a child of StoryFolder.LinkedAudioOneCartPerStoryAcrossKills";
    ImportStation s(home);
    ASSERT_TRUE(s.open && s.storeOpen);
    s.killInLinkedImport(qEnvironmentVariableIntValue("ORVANA_KILL_AFTER"));
    auto source = s.install(s.reload());
    for (int pass = 0; pass < 3; ++pass) {
        source->LastStoryCheck = {};
        directcapture::passAndSettle(*source);
    }
}

namespace {

// Files a story folder of four stories, each with its audio file in the source's audio folder (which
// the source does not scan itself), with children killed inside the audio imports (before a cart is
// filled, and after its commit before the story holds it), then one that finishes: every story is
// filed once and holds the one cart of its own audio, and with delete-after-import no file is left.
void linkedAudioAcrossKills(bool deleteAfterImport)
{
    const QString stories = homeFolder() + kStories;
    const QString audio = homeFolder() + kLinkedAudio;
    QMap<QString, QString> expected;
    {
        ImportStation s;
        ASSERT_TRUE(s.open && s.storeOpen);
        QDir().mkpath(audio);
        for (int i = 0; i < 4; ++i) {
            const QString name = QStringLiteral("item%1").arg(i);
            const QString marker = QStringLiteral("ITEM%1").arg(i);
            ASSERT_TRUE(directcapture::writeAt(stories + QLatin1Char('/') + name + QStringLiteral(".txt"),
                                               directcapture::storyText(marker)));
            const QString made = soxTone(name + QStringLiteral(".wav"), 0.3, 44100, 1, 0.5);
            ASSERT_TRUE(QFile::copy(made, audio + QLatin1Char('/') + QFileInfo(made).fileName()));
            expected[marker] = name;
        }
        s.start([&](cSourceConfiguration& config) {
            auto& text = config.TextConfiguration();
            text.StoryPath = stories;
            text.StoryCheckInterval = 0;
            text.StoryLinkedAudioExtensions = QStringLiteral("wav");
            text.DeleteAfterImport = deleteAfterImport;
            config.AutoAssignAudioToStories = true;
            config.AudioConfiguration().SourceType = astStoryLinkedAudio;
            config.AudioConfiguration().AudioPath = audio;
        });
        s.context.NewsDB->CloseDatabase();
        s.context.PlaySysAudio->Close();
    }

    ASSERT_TRUE(runCaptureChildren(QStringLiteral("LinkedAudioChild.*"), {1, 102, 2, 101}, 0));

    ImportStation after;
    ASSERT_TRUE(after.open && after.storeOpen);
    EXPECT_EQ(describe(after.storiesWithCarts()), describe(expected));
    QStringList titles = after.cartTitles();
    titles.sort();
    EXPECT_EQ(titles.join(QLatin1Char(' ')).toStdString(), "item0 item1 item2 item3");
    EXPECT_EQ(QDir(stories).entryList(QDir::Files).size(), deleteAfterImport ? 0 : 4);
    EXPECT_EQ(QDir(audio).entryList(QDir::Files).size(), deleteAfterImport ? 0 : 4);
}

} // namespace

TEST(StoryFolder, LinkedAudioOneCartPerStoryAcrossKills)
{
    linkedAudioAcrossKills(true);
}

TEST(StoryFolder, LinkedAudioOneCartPerStoryAcrossKillsWhenFilesStay)
{
    linkedAudioAcrossKills(false);
}

// ---- audio fetched for a story from the web ----

namespace {

// Where the parent leaves the reply of the download helper and the audio it names for its children.
QString webReplyFile(const QString& home)
{
    return home + QStringLiteral("/web-reply.txt");
}
QString webAudioOriginal(const QString& home)
{
    return home + QStringLiteral("/web-original.wav");
}
// The file the download helper leaves in the station's download folder.
QString webDownload(const ImportStation& s)
{
    return s.tempFolder() + QLatin1Char('/') + SystemInformation::instance().ComputerName_get() +
           QStringLiteral("-harbour.wav");
}

} // namespace

// Run by WebAudio.OneCartPerItemAcrossKills as a child on its parent's station: the download helper's
// reply for a story's web audio handled, the download in place as the helper leaves it (ORVANA_KILL_AFTER:
// see ImportStation::killAfterCommit).
TEST(WebAudioChild, HandlesTheReply)
{
    const QString home = captureChildHome();
    if (home.isEmpty())
        GTEST_SKIP() << "run as a child of WebAudio.OneCartPerItemAcrossKills";
    ImportStation s(home);
    ASSERT_TRUE(s.open && s.storeOpen);
    s.killAfterCommit(qEnvironmentVariableIntValue("ORVANA_KILL_AFTER"));
    auto source = s.install(s.reload());
    if (!QFile::exists(webDownload(s))) {
        ASSERT_TRUE(QFile::copy(webAudioOriginal(home), webDownload(s)));
    }
    source->HandleReply(QString::fromUtf8(readFile(webReplyFile(home))));
    // What follows the import (the row, the event line, the download's removal) waits for the story as
    // stored; the program runs on until then.
    orvana::test::settleFiling(*s.context.NewsDB);
}

// The audio a story links to, fetched over HTTP, goes into its cart under the story and the address: a
// child killed right after that cart's commit, and the same reply handled again by the next run, leave
// one cart, linked to the story once.
TEST(WebAudio, OneCartPerItemAcrossKills)
{
    qint32 story = 0;
    {
        ImportStation s;
        ASSERT_TRUE(s.open && s.storeOpen);
        s.start([](cSourceConfiguration& config) {
            config.TextConfiguration().SourceType = tstNone;
            config.AudioConfiguration().SourceType = astStoryLinkedAudio;
            config.AudioConfiguration().AudioPath = QStringLiteral("http://web.example/audio");
        });
        story = s.story(QStringLiteral("Harbour"), QString());
        ASSERT_TRUE(QFile::copy(soxTone(QStringLiteral("harbour.wav"), 0.3, 44100, 1, 0.5),
                                webAudioOriginal(homeFolder())));
        QString reply;
        for (const auto& [name, value] :
             {std::pair{"Reference", QStringLiteral("WEBAUDIO")},
              {"Type", QStringLiteral("HTTP")},
              {"StoryReference", QString::number(story)},
              {"SourceFileName", QStringLiteral("http://web.example/audio/harbour.wav")},
              {"DestinationFileName", webDownload(s)}})
            GeneralServices::instance().AppendParameter(reply, QLatin1String(name), value);
        ASSERT_TRUE(directcapture::writeAt(webReplyFile(homeFolder()), reply.trimmed().toUtf8()));
        s.context.NewsDB->CloseDatabase();
        s.context.PlaySysAudio->Close();
    }

    ASSERT_TRUE(runCaptureChild(QStringLiteral("WebAudioChild.*"), 1, 0));
    {
        ImportStation killed;
        ASSERT_TRUE(killed.open && killed.storeOpen);
        ASSERT_EQ(killed.cartTitles(), QStringList{QStringLiteral("Harbour")}) << "killed after the commit";
    }
    ASSERT_TRUE(runCaptureChild(QStringLiteral("WebAudioChild.*"), 0, 0));

    ImportStation after;
    ASSERT_TRUE(after.open && after.storeOpen);
    EXPECT_EQ(after.cartTitles(), QStringList{QStringLiteral("Harbour")});
    const QList<qint32> carts = after.cartsIn(9001, 9020);
    ASSERT_EQ(carts.size(), 1);
    EXPECT_EQ(after.storyCarts(story), QStringList{QString::number(carts.first())});
    EXPECT_GT(QFileInfo(after.cartFile(carts.first())).size(), 0);
    EXPECT_TRUE(after.leftovers().isEmpty()) << after.leftovers().join(QLatin1Char(' ')).toStdString();
}
