/*
 * Checks the program settings dialog's entries before saving, chooses the note about the News
 * Database's mail server, fills the capture cart boxes and sends the test e-mail. Each check
 * returns the message of its first failing rule, so the dialog shows one problem at a time. The
 * mail server tests in mailServerNotice and testEmailRefusal read the same two database settings.
 */
#include "capture/dialogrules/ProgramSettingsRules.h"

#include "base/common/DebugLog.h"
#include "capture/dialogrules/TypedNumbers.h"
#include "net/clients/cEmail.h"
#include "services/newsdb/NewsDatabase.h"

namespace orvana::dialogs {

QString programSettingsRefusal(const ProgramSettingsEntries& entries)
{
    if (entries.ManualRange) {
        // Text that is not a number reads as 0 and is refused like 0: a start of "10" with an end
        // of "5" is refused, and so is "abc" to "20".
        const qint32 start = typedNumber(entries.Start).value_or(0);
        const qint32 end = typedNumber(entries.End).value_or(0);
        if (start == 0 || end == 0 || end < start)
            return QStringLiteral(
                "You must enter a valid Range to set as the Orvana News Capture cart range");
    }
    if (entries.Notifications) {
        // Blanks around an address are ignored for these checks only; the entries themselves are
        // not changed.
        const QString destination = entries.Destination.trimmed();
        const QString sender = entries.Sender.trimmed();
        if (destination.isEmpty() || sender.isEmpty())
            return QStringLiteral(
                "You must specify a mail server, a destination email address, and an email address "
                "that this server can use to send the emails");
        // The address test is only the presence of an at sign: "news@" passes.
        if (!destination.contains(QLatin1Char('@')))
            return QStringLiteral("The Destination Email address is not valid");
        if (!sender.contains(QLatin1Char('@')))
            return QStringLiteral("The Sending Email address is not valid");
    }
    return {};
}

std::optional<Notice> mailServerNotice(bool notifications, NewsDatabase* newsDB)
{
    if (!notifications)
        return std::nullopt;
    if (!newsDB)
        return Notice{
            QStringLiteral("Information: After the News Database has been opened, you will need to configure "
                           "an SMTP e-mail server or no emails will be sent."),
            vbInformation};
    const NewsDatabaseSettings* settings = newsDB->Settings_get();
    // A database with e-mail turned on but a server name of blanks gets the same warning as one
    // with e-mail off.
    if (!settings->EmailEnabled_get() || settings->SmtpServer_get().trimmed().isEmpty())
        return Notice{
            QStringLiteral("Warning: You have not configured an SMTP e-mail server for this News Database so "
                           "no emails will be sent"),
            vbExclamation};
    return std::nullopt;
}

QString captureCartText(qint32 stored, NewsDatabase* newsDB, const QString& settingName)
{
    // A stored 0 or negative number falls through to the database's setting.
    if (stored > 0)
        return QString::number(stored);
    if (newsDB)
        return newsDB->Settings_get()->GetSetting(settingName, QString());
    return {};
}

QString testEmailRefusal(const NewsDatabaseSettings& settings, const QString& destination,
                         const QString& sender)
{
    if (!settings.EmailEnabled_get() || settings.SmtpServer_get().trimmed().isEmpty())
        return QStringLiteral(
            "You have not configured an SMTP e-mail server for this News Database so you cannot send "
            "a test message");
    if (destination.trimmed().isEmpty() || sender.trimmed().isEmpty())
        return QStringLiteral("You must enter the destination and the sending e-mail addresses to use");
    return {};
}

bool sendTestEmail(const NewsDatabaseSettings& settings, const QString& destination, const QString& sender,
                   quint16 port, QString& reason)
{
    cEmail email;
    email.MailServer = settings.SmtpServer_get().trimmed();
    email.ServerPort = static_cast<qint16>(port);
    // A non-zero authentication setting adds the user name and password; otherwise the mail goes
    // without them.
    if (settings.SmtpAuthentication_get() != 0) {
        email.UserName = settings.SmtpUserName_get();
        email.Password = settings.SmtpPassword_get();
    }
    EmailMessage& message = email.Message();
    message.From = sender;
    message.Sender = sender;
    message.To = destination;
    message.Subject = kTestEmailSubject;
    message.TextBody = kTestEmailBody;
    // The password is never logged.
    cvGeneral::WriteDebugLog(QStringLiteral("Sending test e-mail - Mail Server: ") + email.MailServer +
                                 QStringLiteral(", UserName: ") + email.UserName + QStringLiteral(", To: ") +
                                 destination,
                             cvGeneral::dbmNormal);
    // Cleared first so a failure reports only this attempt's reason.
    reason.clear();
    const bool sent = email.SendEmail(reason, false);
    // The outcome is logged either way, with the reason on failure.
    cvGeneral::WriteDebugLog(sent ? QStringLiteral("Test e-mail sent")
                                  : QStringLiteral("Test e-mail not sent - Reason: ") + reason,
                             cvGeneral::dbmNormal);
    return sent;
}

} // namespace orvana::dialogs
