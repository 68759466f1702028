#pragma once

#include "base/core/ProgramInfo.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

namespace orvana {

// A user of the station's contacts-and-users directory. On Linux the logged-on user is the account
// that runs the program.
class DirectoryUser
{
public:
    DirectoryUser(QString loginName, QString fullName)
        : login_(std::move(loginName)), fullName_(std::move(fullName))
    {
    }
    QString LoginName_get() const { return login_; }
    QString FullName_get() const { return fullName_; }
    QString Name_get() const { return fullName_; }

private:
    QString login_;
    QString fullName_;
};

// A website the station publishes to, as the directory lists it.
class DirectoryWebsite
{
public:
    DirectoryWebsite(QString name, QString address) : name_(std::move(name)), address_(std::move(address)) {}
    QString Name_get() const { return name_; }
    QString Address_get() const { return address_; }

private:
    QString name_;
    QString address_;
};

// Access rights of the directory: which programs are announced, which users are barred.
class DirectorySecurity
{
public:
    // Records the program under its application number in the directory. True when recorded.
    bool RegisterApplication(qint32 applicationId, const ProgramInfo& app);
    // Takes the program's record under its application number away again (at the program's end). True
    // when nothing of it is left.
    bool UnregisterApplication(qint32 applicationId, const ProgramInfo& app);
    // True when the directory bars the user from logging on (value "Disabled" non-zero under the
    // user's key of the directory).
    bool IsUserDisabled(const QString& loginName) const;
};

// The station's contacts-and-users directory: opened once per process, a log-on per program, and a
// log of the actions users take. The directory lives in the registry store (users, applications) and
// in a folder (the action log): the folder configured for the computer (registry value "Location" of
// HKEY_LOCAL_MACHINE "Software\Corvane\Directory"), else "Corvane/Directory" of the shared application
// data. This directory keeps no database of its own, so it is never kept on a database server.
class DirectoryService
{
public:
    DirectoryService();

    void DebugLevel_let(qint32 level) { debugLevel_ = level; }
    void AutoCreate_let(bool value) { autoCreate_ = value; }
    void Profile_let(const QString& profile) { profile_ = profile; }
    void ApplicationID_let(qint32 id) { applicationId_ = id; }
    void ApplicationName_let(const QString& name) { applicationName_ = name; }
    void ApplicationOptions_let(qint32 options) { applicationOptions_ = options; }
    void DisableAutoBackups_let(bool value) { autoBackupsDisabled_ = value; }
    bool DisableAutoBackups_get() const { return autoBackupsDisabled_; }

    // Opens the directory in its folder (Location_get); 0 on success, 1 when the folder cannot be
    // created (with AutoCreate on) or does not exist (with it off).
    qint32 Open(bool createMissing);
    // Opens the directory in `folder` (its current folder when empty). A database connection cannot be
    // used by this directory: a non-empty `connection` gives 1. The flags are accepted as callers pass
    // them; the folder is made when missing.
    qint32 Open(const QString& folder, const QString& connection, bool flag1, bool flag2);
    bool IsOpen_get() const { return open_; }

    // The folder configured for this computer; empty while none is configured (the default folder is
    // then used). A folder given with Location_let counts as configured.
    QString ConfiguredLocation_get() const;
    // The directory's folder: the one given with Location_let, else the configured one, else the
    // default.
    QString Location_get() const;
    void Location_let(const QString& folder) { location_ = folder; }
    // A directory this computer already has: the default folder when it exists; empty otherwise. The
    // argument is accepted as callers pass it.
    QString FindExistingLocation(qint32 flags = 0) const;
    // Records Location_get as the computer's directory folder. False when it cannot be written.
    bool SaveLocation() const;
    // The database connection of the directory. This directory never opens one (see the class comment),
    // so it is empty unless a caller names one; Open refuses a directory named that way.
    QString DatabaseConnection_get() const { return databaseConnection_; }
    void DatabaseConnection_let(const QString& connection) { databaseConnection_ = connection; }
    // The folder of the directory's data files (the action log): its folder.
    QString DataFolder_get() const { return Location_get(); }
    // Where the directory is kept, for showing: its folder.
    QString LocationDescription_get() const { return Location_get(); }
    // Lets the user change the directory's folder (asked through the prompt service). True when it
    // changed.
    bool ShowLocationSettings();

    // Logs the account that runs the program on for `applicationName`. 0 on success; 1 when the
    // directory is not open, 2 when the account's name cannot be found, 3 when the directory bars it.
    qint32 Login(const QString& applicationName, const QString& profileKey, qint32 applicationId,
                 const QString& productName, qint32 options);
    // Logs the current user off; nothing when nobody is logged on.
    void LogOff();
    void Close();

    // The directory's records below its registry key: contacts ("Contacts", one key per contact with the
    // values "Name" and "LoginName"), users ("Users", one key per login name with the value "Name") and
    // websites ("Websites", one key per site with "Name" and "Address"). A filter keeps the entries whose
    // name holds it (any letter case); "" keeps all. The numbers given with the contact filter are
    // accepted as callers pass them. Empty while the directory is not open.
    std::vector<std::shared_ptr<DirectoryUser>> GetContacts(const QString& filter, qint32 reserved1 = 0,
                                                            qint32 reserved2 = 0) const;
    std::vector<std::shared_ptr<DirectoryUser>> GetUsers() const;
    std::vector<std::shared_ptr<DirectoryWebsite>> GetWebsites(const QString& filter) const;

    // The logged-on user, or null when nobody is logged on.
    std::shared_ptr<DirectoryUser> CurrentUser_get() const { return user_; }
    DirectorySecurity& Security_get() { return security_; }

    // Appends one line (time, user, program, action) to the directory's action log. False when the log
    // cannot be written or the directory is not open.
    bool LogAction(const QString& action);

    // The directory's own settings dialog (where the directory is kept, who is logged on). The dialog is a
    // function that the window library installs; without one nothing is shown and False is returned.
    // True when the user changed something.
    bool ShowSettingsDialog();
    static void setSettingsDialog(std::function<bool(DirectoryService&)> dialog);

    // The folder of the directory (configured or default), the default folder, and the file of the
    // action log in the folder of the directory.
    static QString directoryFolder();
    static QString defaultFolder();
    static QString actionLogFile();
    // The account that runs the program (from the system's user database, not from the environment).
    static QString systemLoginName();

private:
    qint32 debugLevel_ = 0;
    bool autoCreate_ = false;
    QString profile_;
    qint32 applicationId_ = 0;
    QString applicationName_;
    qint32 applicationOptions_ = 0;
    bool autoBackupsDisabled_ = false;
    bool open_ = false;
    QString location_;
    QString databaseConnection_;
    std::shared_ptr<DirectoryUser> user_;
    DirectorySecurity security_;
};

} // namespace orvana
