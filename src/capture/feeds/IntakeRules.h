#pragma once

#include "net/windowmessages/WindowMessages.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Small rules of the Twitter and RSS intake: the texts it builds for the helper programs, the dates it
// reads and writes, the files it accepts.
namespace orvana::feeds {

// The address of the Twitter web site in a tweet's account address ("<site>/@<name>").
inline constexpr char kTwitterSite[] = "https://twitter.com";
// Story categories of tweets and RSS items whose subscription names none.
inline constexpr qint16 kDefaultTweetCategory = 400;
inline constexpr qint16 kDefaultRSSCategory = 500;

// The form in which item times travel between the programs: "yyyy-MM-ddTHH:mm:ss+hh:mm", the local
// wall-clock time with its offset from UTC, so that a time in an hour the autumn clock change repeats
// still names one instant.
QString FormatIntakeDate(const QDateTime& moment);
// A date of a message or of the database as text: "yyyy-MM-ddTHH:mm:ss" or "yyyy-MM-dd HH:mm:ss",
// with its offset from UTC or without (then the computer's wall-clock time, the earlier instant in a
// repeated hour); the result compares as an instant. An invalid date for anything else.
QDateTime ReadIntakeDate(const QString& text);

// A feed address as the RSS fetcher's /URL value: blanks, double quotes and control characters
// percent-encoded, so that the value never holds what could end it and start another switch.
QString FetcherAddress(const QString& source);

// One line of the recent-intake list: the time as "ddd hh:nn:ss " (abbreviated day name, 24-hour
// time, a blank), then the text, of which a window shows a row's worth (cvGeneral::kShownLineChars).
QString RecentIntakeLine(const QDateTime& at, const QString& text);

// True when the capture program was started with "/disabletwitterrss" (any letter case).
bool TwitterRssDisabled(const QString& commandLine);

// The commands to the Twitter capture program (message text). A failure address and the picture
// folder (where the capture program takes tweet pictures from: the download folder of the profile it
// runs) are written only when not empty.
QString AddFeedCommand(HWND notify, const QString& screenName, const QString& lastTweetId,
                       const QString& failureEmailAddress, const QString& imageFolder = {});
// A screen name as the log and status bar show it: one "@" in front, however the subscription wrote it.
QString ScreenNameWithAt(const QString& screenName);
QString RemoveFeedCommand(HWND notify, const QString& screenName, const QString& lastTweetId);
QString ClearAllCommand(HWND notify);

// The download helper's request for one image of a stored story; `type` "HTTP" or "FTP".
QString ImageRequest(const QString& type, qint32 storyNumber, const QString& address,
                     const QString& destination);

// Arguments of the RSS fetcher for one feed, one switch each; /DELAYMS only when above 0. A login written
// inside the feed's address never goes on the command line (every local user reads that): /URL is the
// address without it, and /LOGININPUT tells the fetcher to read it from its standard input, where
// FetcherLoginInput gives it.
QStringList RssFetcherArguments(bool debug, HWND window, qint32 maxImageWidth, qint32 maxImageHeight,
                                const QString& source, const QString& since, qint32 delayMs);
// The line the fetcher of `source` reads from its standard input: the feed's user name and password,
// each percent-encoded, joined by ":"; empty when the address holds no login.
QByteArray FetcherLoginInput(const QString& source);
// Arguments that start the Twitter capture program for one screen name.
QStringList PollTwitterArguments(bool debug, const QString& screenName, HWND notify,
                                 const QString& sinceTweetId);

// Where the helper programs are looked for (HKEY_LOCAL_MACHINE values, else folders of this
// installation): the Twitter capture program as the resident helper is started ("AppLocation" under
// "Software\Corvane\Utils\TwitterCapture v2", a folder) and as it is started for one screen name (the
// same value, a full path), the RSS fetcher ("CaptureRSSAppLocation" under
// "Software\Corvane\Orvana News v4\Capture") and the download helper ("AppLocation" under
// "Software\Corvane\Utils\Fetchwell v4").
QString TwitterCaptureLaunchPath();
QString TwitterCapturePollPath();
QString RssFetcherPath();
QString FetchwellPath();

// The registry key of the Twitter capture program's settings.
inline constexpr char kTwitterCaptureKey[] = "Software\\Corvane\\Utils\\TwitterCapture v2";
// The window titles the helper programs are found by.
inline constexpr char kTwitterCaptureTitle[] = "Corvane Twitter Capture";
inline constexpr char kFetchwellTitle[] = "Corvane Fetchwell v4";

} // namespace orvana::feeds
