#pragma once

// The temporary files of this computer (temporaryFilesOf, deleteTemporaryFiles) are cleared when a News
// Database opens; their rules live with the opening.
#include "capture/opendatabase/TemporaryFiles.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <optional>

// Pure rules of the capture program's start-up, timers and window layout, kept apart from the windows
// so that they can be checked on their own.
namespace News4Rules {

// The start-up switches of the command line. `storedLine` is the command line in upper case with one
// blank appended; every switch but "/Profile" is read from it.
struct StartupOptions
{
    QString storedLine;
    bool noPrevCheck = false;
    bool silent = false;
    bool setupWizard = false;
    bool disableTwitterRss = false;
    QString profile;    // value of "/Profile" with the case typed; empty when absent
    qint32 players = 0; // leading number of "/PLAYERS" rounded to a whole number; 0 when none
};
StartupOptions readStartupOptions(const QString& commandLine);

// The leading number of a text as Val reads it ("4.01abc" -> 4.01, "x" -> 0).
double leadingNumber(const QString& text);

// True when the profile's stored "SetupWizardVersion" asks for the setup wizard: its leading number,
// taken in single precision, is below 4.01 in single precision.
bool setupWizardNeeded(const QString& storedVersion);

// The status bar's line once "Check Twitter & RSS Now" has asked the helper programs: when, and how many
// Twitter accounts and RSS feeds were asked (none: where to subscribe them).
QString twitterRssCheckSummary(int twitterAccounts, int rssFeeds, const QTime& at);

// The box shown when the setup wizard ends without setting up the profile `profile` (`reason` from the
// wizard: "it was cancelled" when a person cancelled it): the program ends, and how to set up by hand
// (the set-up mark in the profile's settings file `settingsFile`) or with the wizard.
QString setupWizardEndingText(const QString& profile, const QString& settingsFile, const QString& reason);

// The local date as a whole day number (days since 30 December 1899).
qint32 dayNumber(const QDate& date);

// The daily housekeeping rule of the database log tick. Returns true when housekeeping starts at `now`
// after it last started on day `lastDay` (0 = never): on the first tick, else once per new day on the
// first tick more than 900 seconds past a full hour (seconds of the day rounded half to even).
// `today` receives the day number of `now`.
bool housekeepingDue(qint32 lastDay, const QDateTime& now, qint32& today);

// The capture cart range that the News Database records.
struct SourceCarts
{
    bool hasConfiguration = false;
    qint32 startCart = 0;
    qint32 endCart = 0;
};
struct CartRange
{
    qint32 start = 0;
    qint32 end = 0;
};
// The manual range when it is on; else the lowest start and highest end of the sources that have a
// configuration and both carts above 0; nullopt when nothing is to be stored.
std::optional<CartRange> captureAudioRange(bool manualRange, qint32 manualStart, qint32 manualEnd,
                                           const QVector<SourceCarts>& sources);

// Stacking the source windows and fitting the main window around them. Sizes in twips unless named
// "Px". `frameWidthPx` and `frameHeightPx` are what the window system adds around the inner area
// (borders, title and menu bar). Each source window is as high as its controls need (`sourceHeight`),
// but never lower than designed.
struct SourceLayoutInput
{
    int sourceCount = 0;
    int sourceHeight = 0;
    int statusBarHeight = 0;
    int directCaptureHeight = 0;
    double twipsPerPixelX = 15.0;
    double twipsPerPixelY = 15.0;
    int frameWidthPx = 0;
    int frameHeightPx = 0;
    int heightLimitPx = 0; // 0 or less: no limit
    int widthLimitPx = 0;
    int screenWidthPx = 0;
    int screenHeightPx = 0;
    int windowLeftPx = 0;
};
struct SourceLayout
{
    static constexpr int kSourceWidth = 12000;
    static constexpr int kSourceHeight = 3370;
    QVector<int> sourceTops; // twips, one per source window
    int sourceHeight = 0;    // twips, of every source window
    int outerWidthPx = 0;
    int outerHeightPx = 0;
    int limitWidth = 0;  // twips: minimum and maximum width of the main window
    int limitHeight = 0; // twips: minimum and maximum height
    int leftPx = 0;
    int topPx = 0;
};
SourceLayout layoutSources(const SourceLayoutInput& in);
// The height limit of the main window: the screen height less 600 twips, in pixels.
int heightLimitPx(int screenHeightPx, double twipsPerPixelY);

} // namespace News4Rules
