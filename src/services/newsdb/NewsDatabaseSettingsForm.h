#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace orvana {

class NewsDatabaseSettings;

// The News Database settings that its settings dialog edits, apart from the dialog: the mail server the
// notification and test e-mails go through, the largest size of images taken with stories, and how long
// the event log and story history are kept. The capture cart range is shown only: the capture program
// keeps it up to date itself.
struct NewsDatabaseSettingsForm
{
    bool EmailEnabled = false;
    QString SmtpServer;
    bool SmtpAuthentication = false;
    QString SmtpUserName;
    bool HasSmtpPassword = false;           // a password is stored (it is never read into the form)
    std::optional<QString> NewSmtpPassword; // a password typed to replace the stored one ("" removes it)
    qint32 MaxImageWidth = 0;               // pixels; 0 = no limit
    qint32 MaxImageHeight = 0;
    qint32 HousekeepingLogDays = 90; // 0 = kept for ever
    qint32 CaptureRangeStart = 0;
    qint32 CaptureRangeEnd = 0;

    static NewsDatabaseSettingsForm read(const NewsDatabaseSettings& settings);
    // The message that refuses the entries, or an empty text: e-mail needs a server, a login a user name;
    // sizes and days are not negative.
    QString refusal() const;
    // Writes the entries (not the capture range); the stored password only when a new one was typed.
    // False when a setting could not be written.
    bool write(NewsDatabaseSettings& settings) const;
};

} // namespace orvana
