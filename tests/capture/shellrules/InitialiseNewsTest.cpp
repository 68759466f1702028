// The first half of start-up without a window: what it shows through its display and when it asks for
// the setup wizard.
#include "capture/shellrules/InitialiseNews.h"

#include "ScriptedPrompts.h"
#include "TestEnvironment.h"

#include "base/common/DebugLog.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "base/core/IniFile.h"
#include "capture/context/News4_API.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "services/playout/AudioSettings.h"
#include "services/playout/PlayoutProfile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <functional>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// Records what start-up shows, one line a call; the wizard answers as the test sets.
class RecordingDisplay : public News4_Common_API::IStartupDisplay
{
public:
    void NumberIcons(int count) override { calls << QStringLiteral("icons %1").arg(count); }
    void SetIconInfo(int iconIndex, const QString& iconReference, const QString&) override
    {
        calls << QStringLiteral("icon %1 %2").arg(iconIndex).arg(iconReference);
    }
    void SetCurrentAction(const QString& action) override { calls << QStringLiteral("action ") + action; }
    void ShowSplash(bool visible) override
    {
        calls << (visible ? QStringLiteral("show") : QStringLiteral("hide"));
    }
    bool DisplaySetupWizard(News4Context&, QString& reason) override
    {
        calls << QStringLiteral("wizard");
        reason = wizardRefusal;
        return wizardRefusal.isEmpty();
    }

    QStringList calls;
    QString wizardRefusal; // empty: the wizard finishes
};

const QString kProfile = QStringLiteral("Station");

void markSetUp()
{
    WritePrivateProfileString(
        QStringLiteral("General"), QStringLiteral("SetupWizardVersion"), QStringLiteral("4.01"),
        folders::commonAppData() +
            QStringLiteral("/Corvane/Orvana News v4/Capture/Profiles/Station/Settings.ini"));
}

QString logText()
{
    return QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()));
}

} // namespace

TEST(InitialiseNews, SetUpProfileFillsTheContextAndShowsItsStepsUnlessSilent)
{
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        test::resetEnvironment();
        markSetUp();
        RecordingDisplay display;
        News4Context context;
        const QString line = QStringLiteral("/NOPREVCHECK /Profile=Station") +
                             (silent ? QStringLiteral(" /SILENT") : QString());
        ASSERT_TRUE(News4_Common_API::InitialiseNews(context, display, line));

        EXPECT_EQ(context.ProfileName, kProfile);
        EXPECT_TRUE(context.CVDirectory && context.AudioSettings && context.PlaySysGeneral &&
                    context.PlaySysAudio);
        EXPECT_FALSE(display.calls.contains(QStringLiteral("wizard")));
        if (silent) {
            EXPECT_TRUE(display.calls.isEmpty()) << display.calls.join(QLatin1Char('|')).toStdString();
            continue;
        }
        ASSERT_GE(display.calls.size(), 6);
        EXPECT_EQ(display.calls.mid(0, 6),
                  (QStringList{QStringLiteral("icons 3"), QStringLiteral("icon 1 local"),
                               QStringLiteral("icon 2 security"), QStringLiteral("icon 3 playout"),
                               QStringLiteral("action Initialising Tool"), QStringLiteral("show")}));
        EXPECT_TRUE(display.calls.contains(QStringLiteral("icon 1 localon")));
        EXPECT_TRUE(display.calls.contains(QStringLiteral("icon 2 securityon")));
        EXPECT_EQ(display.calls.last(), QStringLiteral("action Finished Initialising Tool"));
    }
}

TEST(InitialiseNews, ProfileNotSetUpAsksTheWizardAndItsRefusalEndsStartUp)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    RecordingDisplay display;
    display.wizardRefusal = QStringLiteral("it was cancelled");
    News4Context context;
    EXPECT_FALSE(
        News4_Common_API::InitialiseNews(context, display, QStringLiteral("/NOPREVCHECK /Profile=Station")));

    // The splash window is out of the way while the wizard runs, and nothing follows the refusal.
    const qsizetype wizard = display.calls.indexOf(QStringLiteral("wizard"));
    ASSERT_GT(wizard, 0);
    EXPECT_EQ(display.calls.at(wizard - 1), QStringLiteral("hide"));
    EXPECT_EQ(wizard, display.calls.size() - 1);
    EXPECT_FALSE(context.CVDirectory);
    EXPECT_TRUE(News4_Common_API::StartupEndingReported());
    EXPECT_TRUE(
        logText().contains(QStringLiteral("Exit as the Setup Wizard did not finish: it was cancelled")));

    // A wizard that finishes lets start-up go on.
    display.wizardRefusal.clear();
    News4Context second;
    EXPECT_TRUE(
        News4_Common_API::InitialiseNews(second, display, QStringLiteral("/NOPREVCHECK /Profile=Station")));
    EXPECT_TRUE(second.PlaySysAudio);
}

// A run folder another user made first (or may write into) is passed over for a private one beside it,
// with a log line; with that one taken too, start-up ends with a box naming the folder.
TEST(InitialiseNews, ASquattedRunFolderNeitherStopsTheStationNorHoldsItsEndpoints)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    markSetUp();
    const QString run = folders::usualRuntimeFolder();
    ASSERT_EQ(::mkdir(QFile::encodeName(run).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(run).constData(), 0777), 0);
    // What a squatter holds there: another program's claim of the instance.
    test::writeFile(QStringLiteral("run/OrvanaNewsCap4.instance"), "");

    RecordingDisplay display;
    News4Context context;
    ASSERT_TRUE(News4_Common_API::InitialiseNews(context, display, QStringLiteral("/Profile=Station")));
    EXPECT_NE(folders::runtimeFolder(), run);
    EXPECT_FALSE(QDir(folders::runtimeFolder()).entryList({QStringLiteral("*.instance")}).isEmpty());
    EXPECT_TRUE(logText().contains(QStringLiteral("The folder ") + run +
                                   QStringLiteral(" is not this user's own or others may write into it")));
    EXPECT_TRUE(test::prompts().shown.isEmpty());

    // No private folder can be had beside it either.
    const QString beside = folders::runtimeFolder();
    ASSERT_TRUE(QDir(beside).removeRecursively());
    ASSERT_EQ(::mkdir(QFile::encodeName(beside).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(beside).constData(), 0777), 0);
    News4Context second;
    EXPECT_FALSE(
        News4_Common_API::InitialiseNews(second, display, QStringLiteral("/NOPREVCHECK /Profile=Station")));
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_TRUE(test::prompts().shown.first().prompt.contains(run))
        << test::prompts().shown.first().prompt.toStdString();
    EXPECT_TRUE(News4_Common_API::StartupEndingReported());
    for (const QString& folder : {run, beside})
        ::chmod(QFile::encodeName(folder).constData(), 0700);
}

// A station that follows its cart store's recording format takes it once the store is open: the store
// opens after the start-up returned, and the format follows in its answer.
TEST(InitialiseNews, TheCartStoresRecordingFormatIsTakenOnceTheStoreIsOpen)
{
    test::resetEnvironment();
    markSetUp();
    RecordingDisplay display;
    const QString line = QStringLiteral("/NOPREVCHECK /Profile=Station /SILENT");
    const QString format = QStringLiteral("type=2;channels=1;rate=22050;bits=16;bitrate=0;tag=1");
    {
        News4Context first;
        ASSERT_TRUE(News4_Common_API::InitialiseNews(first, display, line));
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.PlaySysAudio->IsOpen(); }, 10000));
        bool written = false;
        first.PlaySysAudio->SetSetting(QStringLiteral("RecordingFormat1"), format, nullptr,
                                       [&](bool ok) { written = ok; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return written; }, 10000));
    }
    News4Context second;
    ASSERT_TRUE(News4_Common_API::InitialiseNews(second, display, line));
    ASSERT_TRUE(second.AudioSettings->FollowCartStoreFormat_get());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return second.AudioSettings->DefaultFormat_get()->FormatString_get() == format; }, 10000))
        << second.AudioSettings->DefaultFormat_get()->FormatString_get().toStdString();
}

// A profile of an older release, its files 0644 and folders 0755 (the password key, the registry, the
// News Database with its -wal and -shm, the logs, the templates, the cart audio and every folder), is
// private after one start, which says once what it changed; the next start finds nothing to change.
TEST(InitialiseNews, AnOlderProfileLeftOpenIsPrivateAfterAStart)
{
    folders::UsePrivateFileModes(); // as the program does first thing
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    markSetUp();
    RecordingDisplay display;
    const QString line = QStringLiteral("/NOPREVCHECK /Profile=Station");
    {
        News4Context first; // makes the profile's folders
        ASSERT_TRUE(News4_Common_API::InitialiseNews(first, display, line));
    }
    const QString profile = QStringLiteral("data/Corvane/Orvana v3/Profiles/Station/");
    for (const QString& file :
         {QStringLiteral("config/secret.key"), profile + QStringLiteral("NewsData/OrvanaNews4.sqlite"),
          profile + QStringLiteral("NewsData/OrvanaNews4.sqlite-wal"),
          profile + QStringLiteral("NewsData/OrvanaNews4.sqlite-shm"),
          profile + QStringLiteral("NewsData/HTMLDocs/Story.htm"), profile + QStringLiteral("Carts/9001.wav"),
          QStringLiteral("data/DebugFiles/OrvanaNewsCaptureRSS.20200101.log")})
        test::writeFile(file, "older release");
    // What an older release left: everything open to everyone to read.
    const QString home = test::homeFolder();
    const auto walk = [&](const std::function<void(const QString&, bool)>& each) {
        for (const QString& top : {home + QStringLiteral("/config"), home + QStringLiteral("/data")}) {
            each(top, true);
            QDirIterator it(top, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                each(path, it.fileInfo().isDir());
            }
        }
    };
    int files = 0;
    int folders = 0;
    walk([&](const QString& path, bool folder) {
        ::chmod(QFile::encodeName(path).constData(), folder ? 0755 : 0644);
        ++(folder ? folders : files);
    });
    ASSERT_GE(files, 10);

    const qsizetype saidBefore = logText().count(QStringLiteral("Made private what was open"));
    News4Context second;
    ASSERT_TRUE(News4_Common_API::InitialiseNews(second, display, line));
    walk([&](const QString& path, bool) {
        struct stat st
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << path.toStdString();
    });
    struct stat key
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(home + QStringLiteral("/config/secret.key")).constData(), &key), 0);
    EXPECT_EQ(key.st_mode & 07777, 0600u);
    // Every file and folder there was (and the cart store's -wal and -shm that SQLite made, at its open
    // during the start, with the mode the open database file had then).
    const QRegularExpression said(
        QStringLiteral("Made private what was open to others: ([0-9]+) files and ([0-9]+) folders \\(.*") +
        QRegularExpression::escape(home + QStringLiteral("/config/secret.key")));
    QRegularExpressionMatch match;
    for (auto it = said.globalMatch(logText()); it.hasNext();)
        match = it.next(); // the second start's
    ASSERT_TRUE(match.hasMatch()) << logText().toStdString();
    EXPECT_GE(match.captured(1).toInt(), files);
    EXPECT_LE(match.captured(1).toInt(), files + 2);
    EXPECT_EQ(match.captured(2).toInt(), folders);
    EXPECT_EQ(logText().count(QStringLiteral("Made private what was open")), saidBefore + 1);

    News4Context third;
    ASSERT_TRUE(News4_Common_API::InitialiseNews(third, display, line));
    EXPECT_EQ(logText().count(QStringLiteral("Made private what was open")), saidBefore + 1);
}
