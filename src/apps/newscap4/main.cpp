// The capture program: composes the process-wide objects and runs the main window's start-up road.
#include "base/common/DebugLog.h"
#include "base/common/HelperPrograms.h"
#include "base/common/Programs.h"
#include "base/core/CommandLine.h"
#include "base/core/DateTimeServices.h"
#include "base/core/Folders.h"
#include "base/core/IniFile.h"
#include "base/core/PromptService.h"
#include "base/core/TerminationSignal.h"
#include "capture/context/News4_API.h"
#include "capture/shellrules/InitialiseNews.h"
#include "model/ModelHooks.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/playout/AudioSettings.h"
#include "services/playout/ProfileLibrary.h"
#include "ui/audioformat/AudioFormatDialog.h"
#include "ui/dialogs/frmSettings.h"
#include "ui/dialogs/frmSourceSettings.h"
#include "ui/directorydialogs/DirectoryDialogs.h"
#include "ui/newsdbdialogs/NewsDatabaseDialogs.h"
#include "ui/playoutdialogs/PlayoutDialogs.h"
#include "ui/sharedwidgets/CopyProgressWindow.h"
#include "ui/shell/frmMain.h"
#include "ui/source/frmSource.h"
#include "ui/widgets/AccessibleLists.h"
#include "ui/widgets/AccessibleWindows.h"
#include "ui/widgets/ClearScrollBars.h"
#include "ui/widgets/QtPromptService.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#include <cstdio>

#include <malloc.h>

int main(int argc, char** argv)
{
    // Memory freed at the top of the heap is kept for the next story instead of being handed back to the
    // system at once: filing a story frees and takes again a few hundred KB there (the database's page
    // cache), and each hand-back cost a system call and a flush of every processor's address cache, on
    // which the window thread waited. Blocks of 128 KB or more still come from the system and go back.
    ::mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TOP_PAD, 4 * 1024 * 1024);
    orvana::folders::UsePrivateFileModes();
    // Every saved story, log line and key reads the clock in local time: the zone is read once.
    orvana::DateTimeServices::ReadTimeZoneOnce();
    QApplication app(argc, argv);
    // One look for every scroll bar: the thumb darker than its track.
    orvana::widgets::UseClearScrollBarsEverywhere();
    // Every list reaches a screen reader by its label's name, every window by its title.
    orvana::widgets::NameListsByTheirLabels();
    orvana::widgets::AnnounceWindowsByTheirTitles();
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("OrvanaNewsCap4"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANA_VERSION));
    orvana::setProgramTitle(QStringLiteral("Orvana News Capture"));
    orvana::QtPromptService prompts;
    // Automated runs of the whole program (ORVANA_PROMPTS=headless) have nobody to answer: every box
    // then takes its default button and its text goes to standard error.
    const bool headless = qEnvironmentVariable("ORVANA_PROMPTS") == QLatin1String("headless");
    if (!headless) {
        orvana::setPromptService(&prompts);
        orvana::installProfileChooserDialog();
    } else {
        // The profile comes from the set-up answers ([SetupWizard] Profile) when they name one, otherwise
        // the suggested (last used) profile is taken: nobody is asked.
        const QString answers = qEnvironmentVariable("ORVANA_SETUP_WIZARD_ANSWERS");
        const QString profile =
            answers.isEmpty()
                ? QString()
                : orvana::GetPrivateProfileString(QStringLiteral("SetupWizard"), QStringLiteral("Profile"),
                                                  QString(), answers);
        orvana::ProfileLibrary::setChooser(orvana::ProfileLibrary::answeringChooser(profile));
    }
    orvana::installNewsDatabaseDialogs();
    if (headless) {
        // Nobody is there to choose a News Database: the only one found is taken (with several, the
        // opening ends the start-up before it asks).
        orvana::NewsDatabases::setChooser(
            [](const QList<orvana::DatabaseInfoPtr>&, const QString& suggested) {
                std::fprintf(stderr, "Choose News Database: %s\n", qUtf8Printable(suggested));
                return suggested;
            });
    }
    orvana::installDirectoryDialogs();
    cvGeneral::InstallCopyProgressWindow();
    installAudioFormatChooser();
    cvGeneral::setDocumentOpener(
        [](const QString& file) { return QDesktopServices::openUrl(QUrl::fromLocalFile(file)); });

    News4Context context;
    orvana::frmSettings::installAsSettingsDialog(context);
    orvana::frmSourceSettings::installAsSourceSettingsDialog(context);
    orvana::model::setProfileNameProvider([&context] { return context.ProfileName; });
    orvana::model::setDefaultAudioFormatProvider([&context] {
        return context.AudioSettings ? context.AudioSettings->DefaultFormat_get()->FormatString_get()
                                     : QString();
    });

    int result = 1;
    {
        frmMain main(context, orvana::windowsCommandLine());
        // A stop asked by the system runs the same close road as the window's own close; it comes in
        // through the event loop, never from inside the signal handler. It asks nobody: an open box
        // closes at once and no other is shown; work in hand is finished first (frmMain logs what it
        // waits for). A stop that arrives while start-up still runs its first part takes effect when that
        // part ends; the opening of the News Database that follows ends at once on a stop.
        TerminationSignal termination;
        bool starting = true;
        bool stopPending = false;
        const auto stop = [&main] { main.RequestClose(3); };
        QObject::connect(&termination, &TerminationSignal::terminationRequested, &main, [&] {
            cvGeneral::WriteDebugLog(QStringLiteral("Stop requested by the system"), cvGeneral::dbmNormal);
            main.StopAsking();
            if (starting)
                stopPending = true;
            else
                stop();
        });
        // The program ends once the window is unloaded, also one that was never shown (a start-up that
        // ended once its News Database was opened).
        QObject::connect(&main, &frmMain::Unloaded, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        const bool loaded = main.MDIForm_Load();
        starting = false;
        if (loaded) {
            if (stopPending)
                stop();
            result = main.IsUnloaded() ? 0 : app.exec();
            // A start-up that ended once its News Database was opened (or waited for its server).
            if (News4_Common_API::StartupEndingReported())
                result = 1;
        } else if (stopPending) {
            result = 0; // stopped while starting: not a failure
        } else if (!News4_Common_API::StartupEndingReported()) {
            News4_Common_API::ReportStartupEnding(
                QStringLiteral("Start-up ended before the main window was shown"));
        }
    }
    // The helpers this program started (the download helper, the Twitter capture program) end with it.
    cvGeneral::EndHelperPrograms();
    orvana::model::setProfileNameProvider({});
    orvana::model::setDefaultAudioFormatProvider({});
    orvana::model::setSettingsDialogHook({});
    frmSource::setSourceSettingsDialog({});
    orvana::setPromptService(nullptr);
    return result;
}
