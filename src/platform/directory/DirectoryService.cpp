/*
 * Keeps the station directory for one process: Open makes sure its folder exists, Login ties the
 * account that runs the process to a program, and LogOff and Close end that in turn. Barred users
 * and announced programs are values under one registry key, reached through RegistryServices,
 * while the action log is a text file in the folder. LogAction writes only between Open and Close,
 * so Close logs off first to still record the log-off line.
 */
#include "platform/directory/DirectoryService.h"

#include "platform/core/Clock.h"
#include "platform/core/Folders.h"
#include "platform/core/RegistryServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace orvana {

namespace {
const QString kDirectoryKey = QStringLiteral("Software\\Corvane\\Directory");

// One log line never carries a line break of its own.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}
} // namespace

bool DirectorySecurity::RegisterApplication(qint32 applicationId, const ProgramInfo& app)
{
    // Each program has its own subkey named by its decimal number; for example, number 7 writes
    // Name and Version under Applications\7. The Version write is skipped when the Name write
    // fails.
    const QString key = kDirectoryKey + QStringLiteral("\\Applications\\") + QString::number(applicationId);
    auto& reg = RegistryServices::instance();
    return reg.WriteRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("Name"), app.EXEName)
           && reg.WriteRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("Version"), app.Version);
}

bool DirectorySecurity::UnregisterApplication(qint32 applicationId, const ProgramInfo& app)
{
    const QString key = kDirectoryKey + QStringLiteral("\\Applications\\") + QString::number(applicationId);
    auto& reg = RegistryServices::instance();
    (void)app;
    // Both deletes run before their results are combined, so a failed Name delete still removes
    // Version.
    const bool name = reg.DeleteRegistryValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("Name"));
    const bool version = reg.DeleteRegistryValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("Version"));
    return name && version;
}

bool DirectorySecurity::IsUserDisabled(const QString& loginName) const
{
    // A name that folders::isSafeName rejects counts as barred instead of being joined into a
    // registry path.
    if (!folders::isSafeName(loginName))
        return true;
    return RegistryServices::instance().ReadRegistryLong(HKEY_LOCAL_MACHINE,
                                                         kDirectoryKey + QStringLiteral("\\Users\\") + loginName,
                                                         QStringLiteral("Disabled"), 0)
           != 0;
}

DirectoryService::DirectoryService() = default;

QString DirectoryService::directoryFolder()
{
    return folders::commonAppData() + QStringLiteral("/Corvane/Directory");
}

QString DirectoryService::actionLogFile()
{
    return directoryFolder() + QStringLiteral("/Actions.log");
}

QString DirectoryService::systemLoginName()
{
    // Uses the effective user id, so the name follows a changed effective id. The result is empty
    // when the user database has no entry for it.
    const passwd* pw = ::getpwuid(::geteuid());
    if (pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return {};
}

qint32 DirectoryService::Open(bool createMissing)
{
    const QString folder = directoryFolder();
    if (createMissing || autoCreate_) {
        if (!QDir().mkpath(folder))
            return 1;
    } else if (!QFileInfo(folder).isDir()) {
        return 1;
    }
    open_ = true;
    return 0;
}

// Checks run in order: the directory is open (1), the account has a name (2), the account is not
// barred (3). A refusal is still logged, under the system login name because no user is set yet.
qint32 DirectoryService::Login(const QString& applicationName, const QString& profileKey, qint32 applicationId,
                               const QString& productName, qint32)
{
    if (!open_)
        return 1;
    const QString login = systemLoginName();
    if (login.isEmpty())
        return 2;
    if (security_.IsUserDisabled(login)) {
        LogAction(QStringLiteral("Login refused for ") + applicationName);
        return 3;
    }
    QString fullName = login;
    // The full name is the first comma-separated field of the account's GECOS entry; for example,
    // "Desk One,Room 4" gives "Desk One". An empty entry keeps the login name.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_gecos && *pw->pw_gecos)
        fullName = QString::fromLocal8Bit(pw->pw_gecos).section(QLatin1Char(','), 0, 0);
    user_ = std::make_shared<DirectoryUser>(login, fullName);
    applicationName_ = applicationName;
    applicationId_ = applicationId;
    LogAction(QStringLiteral("Login ") + applicationName + QStringLiteral(" (") + productName + QStringLiteral(", ")
              + profileKey + QStringLiteral(")"));
    return 0;
}

void DirectoryService::LogOff()
{
    if (!user_)
        return;
    LogAction(QStringLiteral("LogOff ") + applicationName_);
    user_.reset();
}

void DirectoryService::Close()
{
    LogOff();
    open_ = false;
}

bool DirectoryService::LogAction(const QString& action)
{
    if (!open_)
        return false;
    QFile file(actionLogFile());
    const bool created = !file.exists();
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return false;
    if (created) // the log of who did what is private
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // Fields are separated by tabs: time to the second, the logged-on login or else the running
    // account, the application number (0 until Login or ApplicationID_let sets it), and the action
    // with line breaks made spaces.
    const QString line = clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('\t') +
                         (user_ ? user_->LoginName_get() : systemLoginName()) + QLatin1Char('\t') +
                         QString::number(applicationId_) + QLatin1Char('\t') + oneLine(action) +
                         QLatin1Char('\n');
    return file.write(line.toUtf8()) >= 0;
}

} // namespace orvana
