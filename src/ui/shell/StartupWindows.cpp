/*
 * StartupWindows passes the splash progress calls on to the frmSplash it wraps, and runs the setup
 * wizard, returning its ending reason. The frmSplash overload of InitialiseNews wraps the splash
 * in StartupWindows and hands it to the overload that takes the windows.
 */
#include "ui/shell/StartupWindows.h"

#include "ui/shell/frmSplash.h"
#include "ui/tools/frmSetupWizard.h"

void StartupWindows::NumberIcons(int count)
{
    splash_.NumberIcons(count);
}

void StartupWindows::SetIconInfo(int iconIndex, const QString& iconReference, const QString& iconDescription)
{
    splash_.SetIconInfo(iconIndex, iconReference, iconDescription);
}

void StartupWindows::SetCurrentAction(const QString& action)
{
    splash_.SetCurrentAction(action);
}

void StartupWindows::ShowSplash(bool visible)
{
    if (visible)
        splash_.show();
    else
        splash_.hide();
}

bool StartupWindows::DisplaySetupWizard(News4Context& context, QString& reason)
{
    if (orvana::frmSetupWizard::DisplaySetupWizard(context, true))
        return true;
    // When the wizard ends without completing, its own last ending reason becomes the reason
    // start-up reports.
    reason = orvana::frmSetupWizard::LastEndingReason();
    return false;
}

bool News4_Common_API::InitialiseNews(News4Context& context, frmSplash& splash, const QString& commandLine)
{
    // The wrapper lives only for this call and refers to the caller's splash.
    StartupWindows windows(splash);
    return InitialiseNews(context, windows, commandLine);
}
