#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <memory>

struct News4Context;

namespace orvana {
class cEmail;
class cSourceConfiguration;
class NewsStory;
} // namespace orvana

// The notification e-mails of the unattended capture program: the notice about stories that the News
// Database judged possibly corrupted, sent once more of them have gathered than a threshold, and the
// forwarding of the Twitter capture program's error reports at a limited rate. Both go through the SMTP
// settings kept in the News Database; the switches, threshold, list and addresses of the corrupted-story
// notice live in the registry below the profile's "Notifications" key.
//
// The switches of the program settings (the program settings dialog) count as well: no notification goes
// out while notification e-mails are switched off there, and no corrupted-story notice while that notice
// is switched off there. The corrupted-story notice takes the program settings' addresses where the
// notification key has none.
class NotificationEmails
{
public:
    explicit NotificationEmails(News4Context& context) : ctx_(context) {}

    // The SMTP port of the server: 25 unless a caller (a test) sets another.
    quint16 ServerPort = 25;

    // Adds the story to the list of corrupted stories and, once the list holds more entries than the
    // threshold, empties it and sends one notice listing them all (when the notices are switched on).
    // Does nothing when either argument is missing. A failed send is only logged.
    void CorruptedStoryReceived(const orvana::cSourceConfiguration* source, const orvana::NewsStory* story);
    // E-mails an error report of the Twitter capture program unless the last one went less than the
    // configured number of hours ago. A failed send is only logged.
    void SendTwitterCaptureFailureEmail(const QString& report);

    // The registry key of the notification settings of a profile.
    static QString NotificationKey(const QString& profileName);
    // One line of the corrupted-story list.
    static QString CorruptedStoryEntry(const orvana::cSourceConfiguration& source,
                                       const orvana::NewsStory& story);
    // The whole hours between two moments, counted in changes of the clock hour (10:59 to 11:00 is 1).
    static qint64 ClockHoursBetween(const QDateTime& from, const QDateTime& to);
    // A moment in the general date form of the user's locale, as DateTimeServices::FormatGeneralDate
    // writes it (the date the corrupted-story list shows).
    static QString GeneralDate(const QDateTime& moment);

private:
    // The program settings' switches: notification e-mails on and, for the corrupted-story notice, that
    // notice on. True when there are no program settings.
    bool programSettingsAllow(bool corruptedStories) const;
    // Fills the server settings of the News Database into `email`; False when no database is there.
    bool prepare(orvana::cEmail& email);
    // Logs the settings line and sends silently; True when the server took the message.
    bool send(orvana::cEmail& email, QString& reason);

    News4Context& ctx_;
};
