/*
 * Builds the texts that pass between the capture program and its helper processes: parameter
 * strings for the resident Twitter helper and the download helper, switch lists for the RSS
 * fetcher and the one-name Twitter poll, and the login line fed to the fetcher's standard input.
 * The path functions read HKEY_LOCAL_MACHINE and fall back to installation or common program
 * folders. RssFetcherArguments and FetcherLoginInput split the same source the same way, so a
 * caller that passes /LOGININPUT must also write the matching FetcherLoginInput line.
 */
#include "capture/feeds/IntakeRules.h"

#include "base/common/AddressLogin.h"
#include "base/common/TextBounds.h"
#include "base/common/ZonedDate.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "base/core/RegistryServices.h"
#include "capture/context/News4_API.h"

#include <QLocale>
#include <QUrl>

namespace orvana::feeds {

namespace {

// Adds one name/value pair through AppendParameterEx, passing "=" and a blank as its separators;
// every command builder below goes through it, so their pairs share one form.
void append(QString& text, const QString& name, const QString& value)
{
    GeneralServices::instance().AppendParameterEx(text, name, value, QStringLiteral("="), 0,
                                                  QStringLiteral(" "));
}

QString registryString(const QString& key, const char* name)
{
    return RegistryServices::instance().ReadRegistryString(HKEY_LOCAL_MACHINE, key,
                                                           QString::fromLatin1(name));
}

const QString kTwitterCaptureProgram = QStringLiteral("twittercapture");

} // namespace

QString FormatIntakeDate(const QDateTime& moment)
{
    return cvGeneral::FormatZonedDate(moment);
}

QDateTime ReadIntakeDate(const QString& text)
{
    return cvGeneral::ReadZonedDate(text);
}

QString FetcherAddress(const QString& source)
{
    QString result;
    result.reserve(source.size());
    for (const QChar c : source) {
        const char16_t u = c.unicode();
        // White space of any kind (not only the ASCII blank), a double quote, a C0 control
        // character or DEL is escaped; every other character is copied unchanged.
        if (c.isSpace() || u == u'"' || u < 0x20 || u == 0x7F) {
            // Each UTF-8 byte becomes "%" and two upper-case hex digits: a blank gives "%20", a
            // double quote "%22", a no-break space (U+00A0, two bytes) "%C2%A0".
            for (const char byte : QString(c).toUtf8())
                result +=
                    QLatin1Char('%') +
                    QString::number(static_cast<unsigned char>(byte), 16).toUpper().rightJustified(2, u'0');
        } else {
            result += c;
        }
    }
    return result;
}

QString RecentIntakeLine(const QDateTime& at, const QString& text)
{
    // The day name follows the system locale, so it appears in the user's language.
    return QLocale::system().toString(at, QStringLiteral("ddd HH:mm:ss ")) +
           cvGeneral::BoundedLine(text, cvGeneral::kShownLineChars);
}

bool TwitterRssDisabled(const QString& commandLine)
{
    return commandLine.contains(QLatin1String("/disabletwitterrss"), Qt::CaseInsensitive);
}

QString ScreenNameWithAt(const QString& screenName)
{
    // Every leading "@" is skipped before exactly one is added: "@@bob" and "bob" both give
    // "@bob", and an empty name gives "@".
    qsizetype at = 0;
    while (at < screenName.size() && screenName.at(at) == QLatin1Char('@'))
        ++at;
    return QLatin1Char('@') + screenName.mid(at);
}

QString AddFeedCommand(HWND notify, const QString& screenName, const QString& lastTweetId,
                       const QString& failureEmailAddress, const QString& imageFolder)
{
    QString text;
    append(text, QStringLiteral("Action"), QStringLiteral("AddFeed"));
    append(text, QStringLiteral("NotifyHWND"), QString::number(notify));
    append(text, QStringLiteral("ScreenName"), screenName);
    append(text, QStringLiteral("LastTweetID"), lastTweetId);
    // The optional pairs are left out when empty, so the helper never receives a blank value for
    // them.
    if (!failureEmailAddress.isEmpty())
        append(text, QStringLiteral("FailureEmailAddress"), failureEmailAddress);
    if (!imageFolder.isEmpty())
        append(text, QStringLiteral("ImageFolder"), imageFolder);
    return text;
}

QString RemoveFeedCommand(HWND notify, const QString& screenName, const QString& lastTweetId)
{
    QString text;
    append(text, QStringLiteral("Action"), QStringLiteral("RemoveFeed"));
    append(text, QStringLiteral("NotifyHWND"), QString::number(notify));
    append(text, QStringLiteral("ScreenName"), screenName);
    append(text, QStringLiteral("LastTweetID"), lastTweetId);
    return text;
}

QString ClearAllCommand(HWND notify)
{
    QString text;
    append(text, QStringLiteral("Action"), QStringLiteral("ClearAll"));
    append(text, QStringLiteral("NotifyHWND"), QString::number(notify));
    return text;
}

QString ImageRequest(const QString& type, qint32 storyNumber, const QString& address,
                     const QString& destination)
{
    GeneralServices& gs = GeneralServices::instance();
    QString text = QStringLiteral("GET");
    gs.AppendParameter(text, QStringLiteral("Type"), type);
    gs.AppendParameter(text, QStringLiteral("Reference"), QStringLiteral("3"));
    gs.AppendParameter(text, QStringLiteral("StoryReference"), QString::number(storyNumber));
    gs.AppendParameter(text, QStringLiteral("SourceFileName"), address);
    gs.AppendParameter(text, QStringLiteral("DestinationFileName"), destination);
    return text;
}

QStringList RssFetcherArguments(bool debug, HWND window, qint32 maxImageWidth, qint32 maxImageHeight,
                                const QString& source, const QString& since, qint32 delayMs)
{
    // Both this function and FetcherLoginInput split the source with the same arguments, so
    // /LOGININPUT is added exactly when that function returns a non-empty line.
    const cvGeneral::AddressLogin login = cvGeneral::SplitAddressLogin(source, true);
    QStringList arguments;
    if (debug)
        arguments << QStringLiteral("/DEBUG");
    arguments << QStringLiteral("/HWND=") + QString::number(window)
              << QStringLiteral("/MAXIMAGEWIDTH=") + QString::number(maxImageWidth)
              << QStringLiteral("/MAXIMAGEHEIGHT=") + QString::number(maxImageHeight)
              << QStringLiteral("/URL=") + FetcherAddress(login.address)
              << QStringLiteral("/SINCE=") + FetcherAddress(since);
    if (delayMs > 0)
        arguments << QStringLiteral("/DELAYMS=") + QString::number(delayMs);
    if (login.found)
        arguments << QStringLiteral("/LOGININPUT");
    return arguments;
}

QByteArray FetcherLoginInput(const QString& source)
{
    const cvGeneral::AddressLogin login = cvGeneral::SplitAddressLogin(source, true);
    if (!login.found)
        return {};
    // toPercentEncoding keeps only letters, digits and "-._~", so a ":" inside the user name
    // becomes "%3A" and cannot be taken for the separator.
    return QUrl::toPercentEncoding(login.user) + ':' + QUrl::toPercentEncoding(login.password) + '\n';
}

QStringList PollTwitterArguments(bool debug, const QString& screenName, HWND notify,
                                 const QString& sinceTweetId)
{
    QStringList arguments;
    if (debug)
        arguments << QStringLiteral("/DEBUG");
    // Unlike ScreenNameWithAt, a name already beginning with "@" is kept whole ("@@bob" stays
    // "@@bob"); only a missing "@" is added.
    const QString name = screenName.startsWith(QLatin1Char('@')) ? screenName : QLatin1Char('@') + screenName;
    arguments << QStringLiteral("/SCREENNAME=") + name
              << QStringLiteral("/NOTIFYHWND=") + QString::number(notify);
    if (sinceTweetId.isEmpty())
        arguments << QStringLiteral("/LATEST");
    else
        arguments << QStringLiteral("/AFTERID=") + sinceTweetId;
    return arguments;
}

QString TwitterCaptureLaunchPath()
{
    // Here the registry value is a folder; a "/" is appended only when missing, so empty results
    // from both sources give "/twittercapture".
    QString folder = registryString(QString::fromLatin1(kTwitterCaptureKey), "AppLocation");
    if (folder.isEmpty())
        folder = FileSystemServices::instance().GetSpecialFolder(CSIDL_PROGRAM_FILES_COMMON);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + kTwitterCaptureProgram;
}

QString TwitterCapturePollPath()
{
    const QString path = registryString(QString::fromLatin1(kTwitterCaptureKey), "AppLocation");
    // The same registry value serves here as the complete program path.
    return path.isEmpty() ? folders::programFolder() + QLatin1Char('/') + kTwitterCaptureProgram : path;
}

QString RssFetcherPath()
{
    const QString path = registryString(News4_Common_API::CaptureKey(), "CaptureRSSAppLocation");
    return path.isEmpty() ? folders::programFolder() + QStringLiteral("/OrvanaNewsCaptureRSS") : path;
}

QString FetchwellPath()
{
    const QString path =
        registryString(QStringLiteral("Software\\Corvane\\Utils\\Fetchwell v4"), "AppLocation");
    // Without a registry value the download helper is looked for in the common program files
    // folder, not in this installation's folder.
    return path.isEmpty() ? FileSystemServices::instance().GetSpecialFolder(CSIDL_PROGRAM_FILES_COMMON) +
                                QStringLiteral("/fetchwell")
                          : path;
}

} // namespace orvana::feeds
