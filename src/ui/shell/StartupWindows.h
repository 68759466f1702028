#pragma once

#include "capture/shellrules/InitialiseNews.h"

#include <QString>

struct News4Context;
class frmSplash;

// Start-up's display in the program with windows: its steps on the splash window, and the setup wizard
// window.
class StartupWindows : public News4_Common_API::IStartupDisplay
{
public:
    explicit StartupWindows(frmSplash& splash) : splash_(splash) {}

    void NumberIcons(int count) override;
    void SetIconInfo(int iconIndex, const QString& iconReference, const QString& iconDescription) override;
    void SetCurrentAction(const QString& action) override;
    void ShowSplash(bool visible) override;
    bool DisplaySetupWizard(News4Context& context, QString& reason) override;

private:
    frmSplash& splash_;
};

namespace News4_Common_API {

// InitialiseNews with the program's splash window and setup wizard window.
bool InitialiseNews(News4Context& context, frmSplash& splash, const QString& commandLine);

} // namespace News4_Common_API
