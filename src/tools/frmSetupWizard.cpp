/*
 * Runs the first-run setup as a single OK/Cancel prompt. With a profile name and OK, it writes the
 * wizard version into the General section of Settings.ini in the capture profile folder and
 * returns true. An empty name or Cancel returns false and writes nothing.
 */
#include "tools/frmSetupWizard.h"

#include "platform/core/IniFile.h"
#include "platform/core/PromptService.h"
#include "shared/DebugLog.h"
#include "shell/api/News4_API.h"

using namespace cvGeneral;

// The splash-visibility flag is not used.
bool frmSetupWizard::DisplaySetupWizard(News4Context& context, bool)
{
    WriteDebugLog(QStringLiteral("Start SetupWizard:DisplaySetupWizard"), dbmNormal, cvIndent);
    if (context.ProfileName.isEmpty()) {
        WriteDebugLog(QStringLiteral("Exit as no Profilename"), dbmNormal, cvOutdent);
        return false;
    }
    const int answer = orvana::MsgBox(
        QStringLiteral("The profile '") + context.ProfileName
            + QStringLiteral("' has not been set up for Orvana News Capture yet.\n\n"
                             "The setup wizard will set it up with the default settings: one source, which you "
                             "enable with its Settings button, and no notification e-mails.\n\n"
                             "Press OK to finish the setup, or Cancel to stop."),
        orvana::vbOKCancel | orvana::vbInformation, QStringLiteral("Orvana News Capture Setup Wizard"));
    // Anything other than OK, including closing the box, counts as cancel.
    if (answer != orvana::vbOK) {
        WriteDebugLog(QStringLiteral("Finish SetupWizard:DisplaySetupWizard - Cancelled"), dbmNormal, cvOutdent);
        return false;
    }
    orvana::WritePrivateProfileString(QStringLiteral("General"), QStringLiteral("SetupWizardVersion"),
                                      kSetupWizardVersion, context.CaptureProfileFolder + QStringLiteral("/Settings.ini"));
    WriteDebugLog(QStringLiteral("Finish SetupWizard:DisplaySetupWizard"), dbmNormal, cvOutdent);
    return true;
}
