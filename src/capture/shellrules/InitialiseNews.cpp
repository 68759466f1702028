/*
 * Runs the first half of the capture program's start-up in a fixed order: the command line and
 * debug mode, the run folder and the single-instance check, the system prerequisites, localisation
 * and the splash, the station profile and its folders, the setup wizard, then the directory, the
 * sound-device settings, the playout profile, the file-mode check and the cart store. Every
 * failing step returns through ending(), which reports the reason, closes the log block and gives
 * false. Objects go into the context as they are made, and later steps use earlier ones: the
 * playout profile gets the audio settings, and the cart store opens only after the file modes are
 * settled.
 */
#include "capture/shellrules/InitialiseNews.h"

#include "base/common/DebugLog.h"
#include "base/common/Localisation.h"
#include "base/core/DateTimeServices.h"
#include "base/core/FileModes.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "base/core/ProgramInfo.h"
#include "base/core/PromptService.h"
#include "base/core/RegistryServices.h"
#include "base/core/SystemInformation.h"
#include "base/core/WorkerWait.h"
#include "capture/context/News4_API.h"
#include "capture/shellrules/ShellRules.h"
#include "capture/shellrules/StationFileModes.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "services/playout/AudioSettings.h"
#include "services/playout/PlayoutProfile.h"
#include "services/playout/ProfileLibrary.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

using namespace cvGeneral;
using namespace orvana;

namespace {
// The indent argument is passed through, so that the first and last lines of InitialiseNews can
// open and close its block in the log.
void logLine(const QString& text, LogIndent indent = cvNone)
{
    WriteDebugLog(text, dbmNormal, indent);
}

// Set by every ReportStartupEnding call and never cleared, so it answers for the whole process.
bool g_endingReported = false;

// Reports the reason and gives False, for `return ending(...)`.
bool ending(const QString& reason)
{
    // true closes the block opened by "Started InitialiseNews", because each ending leaves
    // InitialiseNews before its own closing line.
    News4_Common_API::ReportStartupEnding(reason, true);
    return false;
}
} // namespace

void News4_Common_API::ReportStartupEnding(const QString& reason, bool closesIndent)
{
    g_endingReported = true;
    WriteDebugLog(reason, dbmNormal, closesIndent ? cvOutdent : cvNone);
    // The reason also goes to standard error, so that a start without windows still says why it
    // ended.
    std::fprintf(stderr, "Orvana News Capture: %s\n", qUtf8Printable(reason));
    std::fflush(stderr);
}

bool News4_Common_API::StartupEndingReported()
{
    return g_endingReported;
}

bool News4_Common_API::InitialiseNews(News4Context& ctx, IStartupDisplay& display, const QString& commandLine)
{
    auto& gs = GeneralServices::instance();
    // The program's info is set first: the security registration and ApplySettings further down
    // read it back through Application_get.
    gs.Application_set(ProgramInfo::current());
    InitialiseDebugMode(commandLine);
    logLine(QStringLiteral("Started InitialiseNews"), cvIndent);

    const News4Rules::StartupOptions options = News4Rules::readStartupOptions(commandLine);
    // From here on the switch checks (/NOPREVCHECK, /SILENT, /SETUPWIZARD) read this stored line,
    // not the raw commandLine.
    gs.CommandLine_let(options.storedLine);

    // The folder of the message endpoints and the instance claim: never one that another user made first
    // or may write into.
    const QString runFolder = folders::runtimeFolder();
    for (const QString& passed : folders::passedOverFolders())
        logLine(QStringLiteral("The folder ") + passed +
                QStringLiteral(" is not this user's own or others may write into it, so it is not used: a "
                               "private folder beside it is"));
    // An empty result means that neither the usual folder nor a private one beside it can be used;
    // the user gets a critical box before the ending.
    if (runFolder.isEmpty()) {
        const QString folder = folders::usualRuntimeFolder();
        MsgBox(
            QStringLiteral("Orvana News Capture cannot start: the folder '") + folder +
                QStringLiteral("' that its programs talk through is not this user's own, or other users may "
                               "write into it, and no private folder could be made beside it. Remove that "
                               "folder (an administrator may have to) and start the program again."),
            vbCritical);
        return ending(QStringLiteral("Exit as the folder ") + folder + QStringLiteral(" cannot be used"));
    }
    // The /NOPREVCHECK switch skips the single-instance check.
    if (!gs.CommandLine_get().contains(QLatin1String("/NOPREVCHECK"))) {
        logLine(QStringLiteral("Check if already running"));
        if (gs.IsAlreadyRunning())
            return ending(QStringLiteral("Exit as App already running"));
    }
    auto& sys = SystemInformation::instance();
    // Each prerequisite check ends start-up on failure with its own logged reason.
    if (!sys.IsDataAccessInstalled(true, QString()))
        return ending(QStringLiteral("Exit as No MDAC Installed"));
    if (!sys.IsBrowserInstalled(true))
        return ending(QStringLiteral("Exit as IE4+ not Installed"));

    // Silent is settled before the first splash call. Every display call below is guarded by it,
    // while log lines are written either way.
    ctx.Silent = gs.CommandLine_get().contains(QLatin1String("/SILENT"));
    logLine(QStringLiteral("Read StartupOptions :") + gs.CommandLine_get());
    logLine(QStringLiteral("Initalising Localisation"));
    LocalisationFN::InitialiseLocalisation(true);

    if (!ctx.Silent) {
        // Icons are numbered from 1; icons 1 and 2 are switched to their "on" pictures further
        // down as their steps finish.
        display.NumberIcons(3);
        display.SetIconInfo(1, QStringLiteral("local"), QStringLiteral("Local Settings"));
        display.SetIconInfo(2, QStringLiteral("security"), QStringLiteral("User Security"));
        display.SetIconInfo(3, QStringLiteral("playout"), QStringLiteral("Audio Systems"));
        display.SetCurrentAction(QStringLiteral("Initialising Tool"));
        display.ShowSplash(true);
        QCoreApplication::processEvents(); // lets the splash window paint
    }

    auto& reg = RegistryServices::instance();
    const QString capturePath = News4_Common_API::CaptureKey();
    // A /Profile switch skips the chooser and leaves the stored LastProfile as it was.
    if (!options.profile.isEmpty()) {
        ctx.ProfileName = options.profile;
        logLine(QStringLiteral("Command line forcing Profile '") + ctx.ProfileName + QStringLiteral("'"));
    } else {
        if (!ctx.Silent)
            display.SetCurrentAction(QStringLiteral("Creating Profile Library"));
        logLine(QStringLiteral("Creating Profile Library"));
        // The last chosen profile, "Profile1" when none is stored, is offered to the chooser as
        // its suggestion.
        const QString suggestion = reg.ReadRegistryString(
            HKEY_CURRENT_USER, capturePath, QStringLiteral("LastProfile"), QStringLiteral("Profile1"));
        ProfileLibrary library;
        library.SuggestedProfile_let(suggestion);
        logLine(QStringLiteral("Getting Profile Name") +
                (suggestion.isEmpty()
                     ? QString()
                     : QStringLiteral(" (Suggesting '") + suggestion + QStringLiteral("')")));
        ctx.ProfileName = library.ChooseProfile(QStringLiteral("Software\\Corvane\\Orvana v3\\Profiles"));
        if (ctx.ProfileName.isEmpty()) {
            // The chooser closed without a choice (Cancel, Escape): the program says why it goes.
            if (somebodyAnswers())
                MsgBox(QStringLiteral("No station profile was chosen, so Orvana News Capture ends.\n\nStart "
                                      "it again to choose one, or start it with /Profile=<name>."),
                       vbInformation);
            return ending(QStringLiteral("No Profile chosen so finished"));
        }
        // Only a profile chosen in the chooser is remembered as LastProfile for the next start.
        reg.WriteRegistryString(HKEY_CURRENT_USER, capturePath, QStringLiteral("LastProfile"),
                                ctx.ProfileName, QStringLiteral("Profile1"));
        logLine(QStringLiteral("Profile Chosen: '") + ctx.ProfileName + QStringLiteral("'"));
    }
    // The profile name becomes a folder and a registry key name: it must be one plain name.
    if (!folders::isSafeName(ctx.ProfileName)) {
        // The rejected name is kept for the message and cleared from the context before ending.
        const QString name = ctx.ProfileName;
        ctx.ProfileName.clear();
        return ending(QStringLiteral("Exit as the Profile name cannot be used: '") + name +
                      QStringLiteral("'"));
    }

    auto& fs = FileSystemServices::instance();
    const QString appData = fs.GetSpecialFolder(CSIDL_COMMON_APPDATA);
    // There are two folders per profile under the common application-data folder, one under the v3
    // Profiles folder and one under the capture Profiles folder, each ending in the profile name.
    ctx.ProfileFolder = appData + QStringLiteral("/Corvane/Orvana v3/Profiles/") + ctx.ProfileName;
    ctx.CaptureProfileFolder =
        appData + QStringLiteral("/Corvane/Orvana News v4/Capture/Profiles/") + ctx.ProfileName;
    // If either folder cannot be made, start-up ends with that folder named.
    for (const QString& folder : {ctx.ProfileFolder, ctx.CaptureProfileFolder}) {
        if (!fs.CreateFolder(folder))
            return ending(QStringLiteral("Exit as the profile folder '") + folder +
                          QStringLiteral("' cannot be made"));
    }

    // The wizard version stored in the capture profile's Settings.ini, "0" when absent, decides
    // whether the wizard runs; /SETUPWIZARD forces it.
    const QString storedVersion =
        reg.ReadIniString(QStringLiteral("General"), QStringLiteral("SetupWizardVersion"),
                          QStringLiteral("0"), ctx.CaptureProfileFolder + QStringLiteral("/Settings.ini"));
    if (News4Rules::setupWizardNeeded(storedVersion) ||
        gs.CommandLine_get().contains(QLatin1String("/SETUPWIZARD"))) {
        if (!ctx.Silent) {
            display.SetCurrentAction(QStringLiteral("Starting Setup Wizard..."));
            // The splash is hidden while the wizard shows, and it is shown again only when the
            // wizard finishes.
            display.ShowSplash(false);
        }
        QString why;
        if (!display.DisplaySetupWizard(ctx, why)) {
            // The program never ends silently here: the box says so and how to set up by hand (nothing is
            // shown while the program is being stopped).
            MsgBox(News4Rules::setupWizardEndingText(
                       ctx.ProfileName, ctx.CaptureProfileFolder + QStringLiteral("/Settings.ini"), why),
                   vbInformation);
            return ending(QStringLiteral("Exit as the Setup Wizard did not finish") +
                          (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        }
        if (!ctx.Silent)
            display.ShowSplash(true);
    }
    if (!ctx.Silent)
        display.SetIconInfo(1, QStringLiteral("localon"), QStringLiteral("Local Settings"));

    // One debug level is handed to the directory, the audio settings and the playout profile
    // alike.
    const qint32 level = gs.DebugLevel_get();
    // Directory
    if (!ctx.Silent)
        display.SetCurrentAction(QStringLiteral("Creating Directory Interface"));
    logLine(QStringLiteral("Creating Corvane Directory Interface"));
    ctx.CVDirectory = std::make_shared<DirectoryService>();
    logLine(QStringLiteral("Setting CVDirectory DebugMode=") + QString::number(level));
    ctx.CVDirectory->DebugLevel_let(level);
    ctx.CVDirectory->AutoCreate_let(true);
    ctx.CVDirectory->Profile_let(ctx.ProfileName);
    // Application id 16 is the same id registered with the directory's security once it has
    // opened.
    ctx.CVDirectory->ApplicationID_let(16);
    ctx.CVDirectory->ApplicationName_let(QStringLiteral("Orvana News Capture"));
    ctx.CVDirectory->ApplicationOptions_let(23);
    if (!ctx.Silent)
        display.SetCurrentAction(QStringLiteral("Opening Corvane Directory"));
    logLine(QStringLiteral("Opening Default Directory"));
    // A nonzero code from Open ends start-up, with the code in the reason.
    if (const qint32 code = ctx.CVDirectory->Open(true); code != 0)
        return ending(QStringLiteral("Exit as the Corvane Directory could not be opened (code ") +
                      QString::number(code) + QStringLiteral(")"));
    ctx.CVDirectory->Security_get().RegisterApplication(16, gs.Application_get());
    if (!ctx.Silent)
        display.SetIconInfo(2, QStringLiteral("securityon"), QStringLiteral("User Security"));

    // Sound-device settings
    if (!ctx.Silent)
        display.SetCurrentAction(QStringLiteral("Creating Audio Settings Interface"));
    logLine(QStringLiteral("Creating Audio Settings Interface"));
    ctx.AudioSettings = std::make_shared<AudioSettings>();
    logLine(QStringLiteral("Setting AudioSettings DebugMode=") + QString::number(level));
    ctx.AudioSettings->DebugLevel_let(level);
    if (!ctx.Silent)
        display.SetCurrentAction(QStringLiteral("Loading Audio Settings Profile"));
    logLine(QStringLiteral("Loading Profile '") + ctx.ProfileName +
            QStringLiteral("' into Audio Settings Interface"));
    ctx.AudioSettings->LoadProfile(ctx.ProfileName, 12, 0);
    // The players option replaces the profile's player count only when it is positive and differs
    // from it.
    if (options.players > 0 && options.players != ctx.AudioSettings->PlayerCount_get()) {
        logLine(QStringLiteral("Overriding NumberPlayers to ") + QString::number(options.players));
        ctx.AudioSettings->PlayerCount_let(static_cast<qint16>(options.players));
    }

    // Playout profile
    if (!ctx.Silent)
        display.SetCurrentAction(QStringLiteral("Creating Playout Interface (General)"));
    logLine(QStringLiteral("Creating Playout Interface (General)"));
    ctx.PlaySysGeneral = std::make_shared<PlayoutProfile>();
    logLine(QStringLiteral("Setting PlaySysGeneral DebugMode=") + QString::number(level));
    ctx.PlaySysGeneral->DebugLevel_let(level);
    ctx.PlaySysGeneral->CartStore_get();
    // The cart store side gets the same AudioSettings object that the context holds.
    ctx.PlaySysGeneral->CartStoreAudioSettings_set(ctx.AudioSettings);
    // The cart store opens once the modes of the station's files are settled below: the files its open
    // makes (SQLite's -wal and -shm) take the mode of its database file.
    ctx.PlaySysGeneral->OpenCartStoreOnLoad_let(false);
    const bool profileLoaded = ctx.PlaySysGeneral->LoadProfile(ctx.ProfileName, 0xFFFF, true, true);
    // Opening on load is switched back on straight after this load, so only this load skips it;
    // OpenCartStore below does the deferred opening.
    ctx.PlaySysGeneral->OpenCartStoreOnLoad_let(true);
    // On failure the playout profile object stays in the context, as the header states for every
    // ending.
    if (!profileLoaded)
        return ending(QStringLiteral("Exit as the Profile '") + ctx.ProfileName +
                      QStringLiteral("' cannot be loaded: its locations file cannot be read"));
    if (!ctx.PlaySysGeneral->ApplySettings(gs.Application_get(), 0xFFFF))
        return ending(QStringLiteral("Exit as the settings of the Profile '") + ctx.ProfileName +
                      QStringLiteral("' cannot be applied"));
    // The News data location comes from the applied settings, so it is read only after
    // ApplySettings has succeeded.
    const QString newsData = ctx.PlaySysGeneral->Location_get(PlayoutProfile::kNewsDataLocation);
    if (!filemodes::makeSharedFolder(newsData))
        return ending(QStringLiteral("Exit as the News data location '") + newsData +
                      QStringLiteral("' cannot be made"));
    // What an older release left open to everyone is made private, and what the station shares with its
    // playout follows its folder: said once, at every start that changed something.
    {
        // The places checked are the config, data and log folders, the News data folder and the
        // cart audio folder; when no log file is open, the log folder is passed empty.
        capture::StationPlaces places;
        places.configFolder = folders::configFolder();
        places.dataFolder = folders::commonAppData();
        const QString logFile = CurrentLogFile();
        places.logFolder = logFile.isEmpty() ? QString() : QFileInfo(logFile).path();
        places.newsDataFolder = newsData;
        places.cartFolder = ctx.PlaySysGeneral->Location_get(PlayoutProfile::kCartAudioLocation);
        // (A large cart folder takes a while: the events go on meanwhile.)
        filemodes::ModeReport modes;
        // The check runs on a worker while this thread waits. Its results are only logged and
        // never end start-up.
        runOnWorker([&] { modes = capture::CheckStationFileModes(places); }, {});
        if (const QString changed = modes.changedText(); !changed.isEmpty())
            logLine(changed);
        if (const QString failures = modes.failuresText(); !failures.isEmpty())
            logLine(failures);
    }

    // Cart store
    if (!ctx.Silent)
        display.SetCurrentAction(QStringLiteral("Creating Playout Interface (Audio)"));
    logLine(QStringLiteral("Creating Playout Interface (Audio)"));
    // Opens the store whose opening was deferred above; the check below allows PlaySysAudio to be
    // empty afterwards.
    ctx.PlaySysGeneral->OpenCartStore();
    ctx.PlaySysAudio = ctx.PlaySysGeneral->CartStore_get();
    if (ctx.PlaySysAudio && ctx.AudioSettings->FollowCartStoreFormat_get()) {
        // The store's settings are read at its open.
        CartStore* const store = ctx.PlaySysAudio.get();
        // The callback holds the audio settings weakly, so it sets nothing once they are gone. It
        // copies the store's recording format into the default format only when that format is not
        // empty.
        ctx.PlaySysAudio->WhenOpen(store, [store, settings = std::weak_ptr(ctx.AudioSettings)] {
            const auto audio = settings.lock();
            const QString format = PlayoutProfile::CartStoreRecordingFormat(*store, 1);
            if (audio && !format.isEmpty())
                audio->DefaultFormat_get()->FormatString_let(format);
        });
    }

    if (!ctx.Silent) {
        display.SetCurrentAction(QStringLiteral("Finished Initialising Tool"));
        DateTimeServices::instance().Pause(0.3);
    }
    // This closes the log block opened at the start on the success path; each failure path closes
    // it through ending() instead.
    logLine(QStringLiteral("Finished OK"), cvOutdent);
    return true;
}
