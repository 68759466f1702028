/*
 * Sends two kinds of notification e-mail and keeps their state under a per-profile Notifications
 * registry key. Corrupted stories are appended to a registry list; once the list grows past its
 * threshold, the list is deleted and, if every switch allows, one message names all the entries.
 * Twitter capture failure reports are limited by the time of the last sent notice, which is stored
 * under the same key. Both paths call showBusy, then prepare, which takes the server and login
 * from the open News Database's settings, then send, which logs, sends and restores the pointer.
 */
#include "capture/shellrules/Notifications.h"

#include "base/common/DebugLog.h"
#include "base/core/Clock.h"
#include "base/core/DateTimeServices.h"
#include "base/core/GeneralServices.h"
#include "base/core/PromptService.h"
#include "base/core/RegistryServices.h"
#include "capture/context/News4_API.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "net/clients/cEmail.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/NewsStory.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>

#include <cmath>

using namespace cvGeneral;
using namespace orvana;

namespace {
// Value names under the Notifications key; kLastFailEmail holds the time of the last failure
// notice in kDateFormat.
const QString kList = QStringLiteral("CorruptedStories.List");
const QString kThreshold = QStringLiteral("CorruptedStories.Threshold");
const QString kEnabled = QStringLiteral("Enabled");
const QString kCorruptedEnabled = QStringLiteral("CorruptedStories.Enabled");
const QString kEmailTo = QStringLiteral("email.to");
const QString kEmailFrom = QStringLiteral("email.from");
const QString kLastFailEmail = QStringLiteral("TwitterCaptureLastFailEmail");
const QString kDateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

void logLine(const QString& text, LogIndent indent = cvNone)
{
    WriteDebugLog(text, dbmNormal, indent);
}

// The mouse pointer is the hourglass while an e-mail is prepared and sent, and the default afterwards.
void showBusy()
{
    prompts().setMousePointer(vbHourglass);
    QCoreApplication::processEvents();
}

void showDefaultPointer()
{
    prompts().setMousePointer(vbDefault);
}

// A registry value of only spaces counts as unset, so the program setting is used instead; a
// non-blank value is returned untrimmed.
QString registryOrSetting(const QString& registryValue, const QString& setting)
{
    return registryValue.trimmed().isEmpty() ? setting : registryValue;
}

QDateTime readDate(const QString& text)
{
    // When the text cannot be parsed, or is empty, the ISO form is tried; if that fails too, the
    // caller gets an invalid moment and treats it as no notice having been sent.
    QDateTime moment = QDateTime::fromString(text.trimmed(), kDateFormat);
    if (!moment.isValid())
        moment = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    return moment;
}
} // namespace

bool NotificationEmails::programSettingsAllow(bool corruptedStories) const
{
    // Without program settings (a host that has none) the switches of the notification key decide alone.
    if (!ctx_.clsSettings)
        return true;
    // With program settings present, the global switch must be on, and for corrupted-story notices
    // their own switch as well.
    return ctx_.clsSettings->EmailNotificationsEnabled &&
           (!corruptedStories || ctx_.clsSettings->NotifyCorruptedStoriesEnabled);
}

QString NotificationEmails::NotificationKey(const QString& profileName)
{
    // Example: profile "A" gives the capture key followed by \Profiles\A\Notifications.
    return News4_Common_API::CaptureKey() + QStringLiteral("\\Profiles\\") + profileName +
           QStringLiteral("\\Notifications");
}

QString NotificationEmails::GeneralDate(const QDateTime& moment)
{
    return DateTimeServices::FormatGeneralDate(moment);
}

QString NotificationEmails::CorruptedStoryEntry(const cSourceConfiguration& source, const NewsStory& story)
{
    // Entries take the form "<created> - <title> From <source name>", with " (Reason: ...)" added
    // only when the story carries a corruption reason.
    QString entry = GeneralDate(story.Created_get()) + QStringLiteral(" - ") +
                    GeneralServices::instance().ConvertText(story.Title_get(), 4) + QStringLiteral(" From ") +
                    source.Name;
    if (!story.CorruptionReason_get().isEmpty())
        entry += QStringLiteral(" (Reason: ") + story.CorruptionReason_get() + QLatin1Char(')');
    return entry;
}

qint64 NotificationEmails::ClockHoursBetween(const QDateTime& from, const QDateTime& to)
{
    // Counts clock-hour boundaries, not elapsed time, and ignores minutes: 10:59 to 11:01 gives 1,
    // while 10:00 to 10:59 gives 0.
    const auto hours = [](const QDateTime& t) { return t.date().toJulianDay() * 24 + t.time().hour(); };
    return hours(to) - hours(from);
}

bool NotificationEmails::prepare(cEmail& email)
{
    // Without an open News Database there is no mail server; false is returned and the e-mail is
    // left untouched.
    if (!ctx_.NewsDB)
        return false;
    const NewsDatabaseSettings* settings = ctx_.NewsDB->Settings_get();
    email.MailServer = settings->SmtpServer_get();
    // The port comes from this object's ServerPort, narrowed to qint16, not from the database
    // settings.
    email.ServerPort = static_cast<qint16>(ServerPort);
    // User name and password are set only when the settings ask for SMTP authentication.
    if (settings->SmtpAuthentication_get() != 0) {
        email.UserName = settings->SmtpUserName_get();
        email.Password = settings->SmtpPassword_get();
    }
    return true;
}

bool NotificationEmails::send(cEmail& email, QString& reason)
{
    // The password is never logged.
    logLine(QStringLiteral("Mail Server: ") + email.MailServer + QStringLiteral(", UserName: ") +
            email.UserName + QStringLiteral(", Subject: ") + email.Message().Subject);
    reason.clear();
    // The default pointer is restored whatever the outcome, ending the busy pointer that each
    // caller set before preparing.
    const bool sent = email.SendEmail(reason, true);
    showDefaultPointer();
    return sent;
}

void NotificationEmails::CorruptedStoryReceived(const cSourceConfiguration* source, const NewsStory* story)
{
    // A null source or story is ignored, and nothing is logged.
    if (!source || !story)
        return;
    logLine(QStringLiteral("Starting CorruptedStoryReceived ") + source->Name + QStringLiteral(", Ref: ") +
                QString::number(story->ID_get()),
            cvIndent);
    auto& reg = RegistryServices::instance();
    const QString key = NotificationKey(ctx_.ProfileName);
    // The list lives in the registry, so it keeps growing across runs until the threshold is
    // passed.
    QStringList entries = reg.ReadRegistryStringList(HKEY_LOCAL_MACHINE, key, kList);
    entries.append(CorruptedStoryEntry(*source, *story));
    reg.WriteRegistryStringList(HKEY_LOCAL_MACHINE, key, kList, entries);
    logLine(QString::number(entries.size()) + QStringLiteral(" Corrupted Stories in list"));

    // The threshold is the smaller of the stored value (default 10) and 100; a notice is due once
    // the list holds more than that, e.g. at the 11th entry with the default.
    const qint32 threshold = GeneralServices::instance().MinLong(
        reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, key, kThreshold, 10), 100);
    if (entries.size() > threshold) {
        // The entries stay in memory for this notice; the list starts again whether or not it goes out.
        reg.DeleteRegistryValue(HKEY_LOCAL_MACHINE, key, kList);
        // All of these must hold: the key's Enabled value (default 1), the database's e-mail
        // switch, the corrupted-stories value (default 1) and the program settings. With no News
        // Database the list is still cleared, but nothing is sent.
        const bool enabled = reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, key, kEnabled, 1) != 0 && ctx_.NewsDB &&
                             ctx_.NewsDB->Settings_get()->EmailEnabled_get() &&
                             reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, key, kCorruptedEnabled, 1) != 0 &&
                             programSettingsAllow(true);
        if (enabled) {
            logLine(QStringLiteral("Creating Corrupted Notification Email"));
            showBusy();
            cEmail email;
            // The result of prepare is not checked here; enabled already requires a News Database.
            prepare(email);
            EmailMessage& message = email.Message();
            // The addresses of the notification key where it has them, else those of the program settings.
            message.To = registryOrSetting(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, key, kEmailTo),
                                           ctx_.clsSettings ? ctx_.clsSettings->EmailNotifyTo : QString());
            // The sender goes into From as well: a message without a From field is refused by the sender.
            message.Sender =
                QStringLiteral("Orvana News Capture <") +
                registryOrSetting(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, key, kEmailFrom),
                                  ctx_.clsSettings ? ctx_.clsSettings->EmailNotifyFrom : QString()) +
                QLatin1Char('>');
            message.From = message.Sender;
            message.Subject =
                QStringLiteral("Orvana News Capture Notification - Several corrupted stories received");
            const GeneralServices& gs = GeneralServices::instance();
            QString body =
                QStringLiteral("<html><font face='Arial'>") +
                QStringLiteral("This is an automatic e-mail from Orvana News Capture.") +
                QStringLiteral("<br><br>") +
                QStringLiteral("Several stories have been detected that may be corrupted:<br><br>");
            // Each entry goes through TextToHtml, on its own line, indented by four non-breaking
            // spaces.
            for (const QString& entry : entries)
                body += QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;") + gs.TextToHtml(entry) +
                        QStringLiteral("<br>");
            body += QStringLiteral("</font></html>");
            message.HTMLBody = body;
            QString reason;
            if (send(email, reason))
                logLine(QStringLiteral("Corrupted Notification Email Sent OK"));
            else
                logLine(QStringLiteral("Failed sending Corrupted Notification Email - Reason: ") + reason);
        }
    }
    // This also restores the pointer on the paths that never called showBusy.
    showDefaultPointer();
    logLine(QStringLiteral("Finished CorruptedStoryReceived"), cvOutdent);
}

void NotificationEmails::SendTwitterCaptureFailureEmail(const QString& report)
{
    auto& reg = RegistryServices::instance();
    const QString key = NotificationKey(ctx_.ProfileName);
    const QDateTime now = orvana::clock().now();
    const QDateTime last = readDate(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, key, kLastFailEmail));
    bool numeric = false;
    // The frequency is read as text from the current user's Twitter settings, default "12"; a
    // fraction is rounded to the nearest whole hour, e.g. 1.6 gives 2.
    const double hoursText =
        reg.ReadRegistryString(HKEY_CURRENT_USER,
                               News4_Common_API::CaptureKey() + QStringLiteral("\\Twitter"),
                               QStringLiteral("FailureEmailFrequencyHours"), QStringLiteral("12"))
            .trimmed()
            .toDouble(&numeric);
    // A value that is not a number keeps the default rate rather than lifting the limit.
    const qint64 frequency = numeric ? static_cast<qint64>(std::nearbyint(hoursText)) : 12;
    // A notice that is not sent is still written to the log, with the reason and the report.
    const auto notSent = [&report](const QString& why) {
        logLine(QStringLiteral("Twitter Capture Failure Notification Email not sent as ") + why +
                QStringLiteral(".  Body: ") + report);
    };
    // A valid last time and a positive frequency block sending while fewer clock hours than the
    // frequency have passed. Example: last 08:30, frequency 12 and now 20:10 give 12, so the
    // notice is sent. A frequency of 0 or less, or no stored time, lifts the limit.
    if (last.isValid() && frequency > 0 && ClockHoursBetween(last, now) < frequency) {
        notSent(QStringLiteral("one was sent at ") + GeneralDate(last) +
                QStringLiteral(" (at most one each ") + QString::number(frequency) +
                QStringLiteral(" hours)"));
        return;
    }
    if (!ctx_.NewsDB) {
        notSent(QStringLiteral("no News Database is open"));
        return;
    }
    // The checks run in order, and the first one that fails names the reason in the log.
    if (reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, key, kEnabled, 1) == 0 ||
        !ctx_.NewsDB->Settings_get()->EmailEnabled_get() || !programSettingsAllow(false)) {
        notSent(QStringLiteral("e-mail notifications are off"));
        return;
    }
    // A blank SMTP server stops the notice here; the corrupted-story path has no such check.
    if (ctx_.NewsDB->Settings_get()->SmtpServer_get().trimmed().isEmpty()) {
        notSent(QStringLiteral("no mail server is set"));
        return;
    }

    logLine(QStringLiteral("Creating Twitter Capture Failure Notification Email"));
    showBusy();
    cEmail email;
    prepare(email);
    EmailMessage& message = email.Message();
    // Addresses come only from the program settings here, and are empty when there are none.
    message.To = ctx_.clsSettings ? ctx_.clsSettings->EmailNotifyTo : QString();
    message.From = ctx_.clsSettings ? ctx_.clsSettings->EmailNotifyFrom : QString();
    message.Sender = message.From;
    message.Subject = QStringLiteral("Orvana News Capture Notification - Twitter Capture Error");
    message.HTMLBody = GeneralServices::instance().TextToHtml(report);
    QString reason;
    if (send(email, reason)) {
        logLine(QStringLiteral("Twitter Capture Failure Notification Email Sent OK"));
        // Only a notice that was sent moves the last-send time, so failed attempts do not start
        // the wait.
        reg.WriteRegistryString(HKEY_LOCAL_MACHINE, key, kLastFailEmail, now.toString(kDateFormat));
    } else {
        logLine(QStringLiteral("Failed sending Twitter Capture Failure Notification Email - Reason: ") +
                reason + QStringLiteral(".  Body: ") + report);
    }
}
