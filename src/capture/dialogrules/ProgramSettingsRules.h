#pragma once

#include "base/core/PromptService.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace orvana {
class NewsDatabase;
class NewsDatabaseSettings;
} // namespace orvana

// The rules of the program settings dialog, apart from its window: which entries are refused, the
// notes about the News Database's mail server, and the test e-mail.
namespace orvana::dialogs {

// What the dialog's boxes hold when OK is pressed.
struct ProgramSettingsEntries
{
    bool ManualRange = false;
    QString Start;
    QString End;
    bool Notifications = false;
    QString Destination;
    QString Sender;
};

// The message of the first rule the entries break, or an empty text when they may be saved. A manual
// range needs a start and an end other than 0 with the end not below the start; notification e-mails
// need both addresses, each with an at sign. Addresses are checked only while notifications are on.
QString programSettingsRefusal(const ProgramSettingsEntries& entries);

// A message shown before saving, after which saving goes on.
struct Notice
{
    QString Text;
    int Style = vbInformation;
};
// With notifications on: a note when no News Database object exists yet (the dialog shown during
// start-up), or a warning when its settings send no e-mail or name no mail server. Nothing otherwise.
std::optional<Notice> mailServerNotice(bool notifications, NewsDatabase* newsDB);

// The text a capture cart box shows: the program's own number when above 0, else the News Database's
// named setting (while a News Database object exists), else nothing.
QString captureCartText(qint32 stored, NewsDatabase* newsDB, const QString& settingName);

// The message that refuses a test e-mail before anything is sent, or an empty text.
QString testEmailRefusal(const NewsDatabaseSettings& settings, const QString& destination,
                         const QString& sender);

inline const QString kTestEmailSubject = QStringLiteral("Test e-mail from Orvana News Capture");
inline const QString kTestEmailBody = QStringLiteral("This is a test email from Orvana News Capture");

// Sends the test e-mail through the News Database's mail server (with its user name and password when it
// asks for a login) on `port`, from and with the sender `sender` to `destination`. True when the server
// took it; otherwise `reason` says why. The server and user name are logged, the password never.
bool sendTestEmail(const NewsDatabaseSettings& settings, const QString& destination, const QString& sender,
                   quint16 port, QString& reason);

} // namespace orvana::dialogs
