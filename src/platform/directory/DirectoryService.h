#pragma once

#include "platform/core/ProgramInfo.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace orvana {

// A user of the station's contacts-and-users directory. On Linux the logged-on user is the account
// that runs the program.
class DirectoryUser
{
public:
    DirectoryUser(QString loginName, QString fullName) : login_(std::move(loginName)), fullName_(std::move(fullName)) {}
    QString LoginName_get() const { return login_; }
    QString FullName_get() const { return fullName_; }

private:
    QString login_;
    QString fullName_;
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
// in a folder of the shared application data (the action log).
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

    // Opens the directory; 0 on success, 1 when the directory's folder cannot be created (with
    // AutoCreate on) or does not exist (with it off).
    qint32 Open(bool createMissing);
    bool IsOpen_get() const { return open_; }

    // Logs the account that runs the program on for `applicationName`. 0 on success; 1 when the
    // directory is not open, 2 when the account's name cannot be found, 3 when the directory bars it.
    qint32 Login(const QString& applicationName, const QString& profileKey, qint32 applicationId,
                 const QString& productName, qint32 options);
    // Logs the current user off; nothing when nobody is logged on.
    void LogOff();
    void Close();

    // The logged-on user, or null when nobody is logged on.
    std::shared_ptr<DirectoryUser> CurrentUser_get() const { return user_; }
    DirectorySecurity& Security_get() { return security_; }

    // Appends one line (time, user, program, action) to the directory's action log. False when the log
    // cannot be written or the directory is not open.
    bool LogAction(const QString& action);

    // Where the directory keeps its records: a database connection when it lives on a server, empty
    // when it is kept locally (in the registry store and its folder, as on this system).
    QString DatabaseConnection_get() const { return databaseConnection_; }
    void DatabaseConnection_let(const QString& connection) { databaseConnection_ = connection; }
    // The directory's folder, and the folder of its data files (the action log).
    QString Location_get() const { return directoryFolder(); }
    QString DataFolder_get() const { return directoryFolder(); }

    // The directory's own settings dialog (where the directory is kept, who is logged on). The dialog is a
    // function that the window library installs; without one nothing is shown and False is returned.
    // True when the user changed something.
    bool ShowSettingsDialog();
    static void setSettingsDialog(std::function<bool(DirectoryService&)> dialog);

    // The folder of the directory and the file of its action log.
    static QString directoryFolder();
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
    QString databaseConnection_;
    std::shared_ptr<DirectoryUser> user_;
    DirectorySecurity security_;
};

} // namespace orvana
