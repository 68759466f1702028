// The capture program: composes the process-wide objects and runs the main window's start-up road.
#include "dialogs/frmSettings.h"
#include "model/ModelHooks.h"
#include "platform/core/CommandLine.h"
#include "platform/core/PromptService.h"
#include "platform/playout/AudioSettings.h"
#include "platform/playout/widgets/PlayoutDialogs.h"
#include "platform/widgets/QtPromptService.h"
#include "shell/api/News4_API.h"
#include "shell/frmMain.h"
#include "shared/widgets/CopyProgressWindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("OrvanaNewsCap4"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANA_VERSION));
    orvana::setProgramTitle(QStringLiteral("Orvana News Capture"));
    // The prompt service lives on main's stack, so it is unregistered before main returns and no
    // caller can reach it after it is destroyed.
    orvana::QtPromptService prompts;
    orvana::setPromptService(&prompts);
    orvana::installProfileChooserDialog();
    orvana::frmSettings::installAsSettingsDialog();
    cvGeneral::InstallCopyProgressWindow();

    News4Context context;
    // Both providers capture context by reference, so they are reset once the window is gone and
    // before context itself goes out of scope.
    orvana::model::setProfileNameProvider([&context] { return context.ProfileName; });
    orvana::model::setDefaultAudioFormatProvider([&context] {
        // With no audio settings the provider yields an empty string instead of dereferencing a
        // null pointer.
        return context.AudioSettings ? context.AudioSettings->DefaultFormat_get()->FormatString_get() : QString();
    });

    // Stays 1 when MDIForm_Load reports a failed start-up, so the process exits with 1 without
    // running the event loop.
    int result = 1;
    {
        // The inner scope destroys the window before the hooks that read context are cleared.
        frmMain main(context, orvana::windowsCommandLine());
        if (main.MDIForm_Load())
            result = app.exec();
    }
    orvana::model::setProfileNameProvider({});
    orvana::model::setDefaultAudioFormatProvider({});
    orvana::setPromptService(nullptr);
    return result;
}
