#pragma once

#include <QString>

struct News4Context;

namespace News4_Common_API {

// What start-up shows and asks of the program around it: its steps on the splash window and the setup
// wizard. The program with windows shows them (ui/shell/StartupWindows.h); the steps show nothing by
// default.
class IStartupDisplay
{
public:
    virtual ~IStartupDisplay() = default;

    // The splash window's row of step icons: how many there are, and the picture and caption of icon
    // `iconIndex` (from 1).
    virtual void NumberIcons(int count) { (void)count; }
    virtual void SetIconInfo(int iconIndex, const QString& iconReference, const QString& iconDescription)
    {
        (void)iconIndex;
        (void)iconReference;
        (void)iconDescription;
    }
    // The step that runs now.
    virtual void SetCurrentAction(const QString& action) { (void)action; }
    // Shows (true) or hides the splash window.
    virtual void ShowSplash(bool visible) { (void)visible; }
    // Runs the setup wizard on the profile of `context`. True when it finished and applied its settings;
    // on False `reason` says why where it can ("" otherwise).
    virtual bool DisplaySetupWizard(News4Context& context, QString& reason) = 0;
};

// The first half of start-up: refuses a second running copy, reads the start-up switches of
// `commandLine` (the Windows form of the command line), settles the station profile, creates its
// folders, runs the setup wizard when the profile is not set up, and creates the directory, the
// sound-device settings, the playout profile and the cart store into `context`. Its steps show on
// `display` unless the start is silent. True when start-up may go on; on False the reason has been
// reported (ReportStartupEnding) and what was made so far stays in `context`.
bool InitialiseNews(News4Context& context, IStartupDisplay& display, const QString& commandLine);

// Names why start-up ends: writes `reason` to standard error (after the program's title) and to the
// diagnostic log at the normal level, with `closesIndent` closing the indentation of InitialiseNews.
// Every road that ends start-up calls it once.
void ReportStartupEnding(const QString& reason, bool closesIndent = false);
// Whether ReportStartupEnding has been called in this process.
bool StartupEndingReported();

} // namespace News4_Common_API
