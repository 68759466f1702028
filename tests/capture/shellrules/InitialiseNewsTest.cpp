// The first half of start-up without a window: what it shows through its display and when it asks for
// the setup wizard.
#include "capture/shellrules/InitialiseNews.h"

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

#include <QStringList>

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
