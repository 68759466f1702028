#pragma once

#include <QString>

// Whether the computer logs a user on by itself when it starts, as the settings of the registry store
// record it (the values that Windows keeps under its "Winlogon" key). On Linux nothing here changes these
// values: automatic logon is set in the desktop's login manager, and the program only shows what the
// values say. No logon password is read or stored.
namespace orvana::dialogs {

inline const QString kWinlogonKey =
    QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon");
inline const QString kReminderKey = QStringLiteral("SOFTWARE\\Corvane\\Utils\\Gatewise");

struct AutoLogonState
{
    QString AutoAdminLogon; // the value as stored ("1" for on)
    QString UserName;
    QString DomainName;

    // Reads AutoAdminLogon, DefaultUserName and DefaultDomainName of HKEY_LOCAL_MACHINE's Winlogon key.
    static AutoLogonState read();

    // The stored value read as a number is not 0 (the status line's test).
    bool configured() const;
    // The stored value reads as the number 1 (the tick box's test).
    bool ticked() const;
    // The account: the user name, with the domain and a backslash in front when there is a domain.
    QString account() const;
    // The status line of the program settings dialog.
    QString statusText() const;
};

} // namespace orvana::dialogs
