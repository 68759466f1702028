#pragma once

#include <QString>

struct News4Context;
class frmSplash;

namespace News4_Common_API {

// The first half of start-up: refuses a second running copy, reads the start-up switches of
// `commandLine` (the Windows form of the command line), settles the station profile, creates its
// folders, runs the setup wizard when the profile is not set up, and creates the directory, the
// sound-device settings, the playout profile and the cart store into `context`. True when start-up may
// go on; on False the reason has been reported (ReportStartupEnding) and what was made so far stays in
// `context`.
bool InitialiseNews(News4Context& context, frmSplash& splash, const QString& commandLine);

// Names why start-up ends: writes `reason` to standard error (after the program's title) and to the
// diagnostic log at the normal level, with `closesIndent` closing the indentation of InitialiseNews.
// Every road that ends start-up calls it once.
void ReportStartupEnding(const QString& reason, bool closesIndent = false);
// Whether ReportStartupEnding has been called in this process.
bool StartupEndingReported();

} // namespace News4_Common_API
