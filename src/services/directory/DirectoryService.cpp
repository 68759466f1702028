/*
 * Implements the directory on Linux over the registry store and a folder. DirectorySecurity reads
 * and writes application and user keys, while DirectoryService resolves the folder, opens it, logs
 * the running account on and appends to the action log. Open must succeed first, because Login,
 * the list readers and LogAction all check open_. Location_get prefers a folder set on the object,
 * then the registry's Location value, then the default under the shared application data. Login
 * sets user_ and applicationId_, which LogAction writes into each line, and Close logs off before
 * clearing open_.
 */
#include "services/directory/DirectoryService.h"

#include "base/core/Clock.h"
#include "base/core/Folders.h"
#include "base/core/PromptService.h"
#include "base/core/RegistryServices.h"
#include "base/core/RegistryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace orvana {

namespace {
// Root key under HKEY_LOCAL_MACHINE, with the Applications, Users, Contacts and Websites lists
// below it.
const QString kDirectoryKey = QStringLiteral("Software\\Corvane\\Directory");

std::function<bool(DirectoryService&)>& settingsDialog()
{
    // One dialog is shared by every DirectoryService. It is set through setSettingsDialog and
    // stays empty until one is installed.
    static std::function<bool(DirectoryService&)> dialog;
    return dialog;
}

// One log line never carries a line break of its own.
QString oneLine(QString text)
{
    // Each CR and each LF becomes a space, so "a\r\nb" gives "a  b" with two spaces.
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}
} // namespace

bool DirectorySecurity::RegisterApplication(qint32 applicationId, const ProgramInfo& app)
{
    const QString key = kDirectoryKey + QStringLiteral("\\Applications\\") + QString::number(applicationId);
    auto& reg = RegistryServices::instance();
    // && short-circuits, so Version is not written when writing Name fails.
    return reg.WriteRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("Name"), app.EXEName) &&
           reg.WriteRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("Version"), app.Version);
}

bool DirectorySecurity::UnregisterApplication(qint32 applicationId, const ProgramInfo& app)
{
    const QString key = kDirectoryKey + QStringLiteral("\\Applications\\") + QString::number(applicationId);
    auto& reg = RegistryServices::instance();
    (void)app;
    // Both deletions run before their results are combined, so Version is removed even when
    // removing Name fails.
    const bool name = reg.DeleteRegistryValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("Name"));
    const bool version = reg.DeleteRegistryValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("Version"));
    return name && version;
}

bool DirectorySecurity::IsUserDisabled(const QString& loginName) const
{
    // A name that folders::isSafeName rejects counts as disabled and is never put into the key
    // path.
    if (!folders::isSafeName(loginName))
        return true;
    // A missing Disabled value reads as the default 0, which means not disabled.
    return RegistryServices::instance().ReadRegistryLong(
               HKEY_LOCAL_MACHINE, kDirectoryKey + QStringLiteral("\\Users\\") + loginName,
               QStringLiteral("Disabled"), 0) != 0;
}

DirectoryService::DirectoryService() = default;

QString DirectoryService::defaultFolder()
{
    // The folder used when the registry has no Location value.
    return folders::commonAppData() + QStringLiteral("/Corvane/Directory");
}

QString DirectoryService::directoryFolder()
{
    const QString configured = RegistryServices::instance().ReadRegistryString(
        HKEY_LOCAL_MACHINE, kDirectoryKey, QStringLiteral("Location"));
    // An empty registry value counts as not configured.
    return configured.isEmpty() ? defaultFolder() : configured;
}

QString DirectoryService::actionLogFile()
{
    return directoryFolder() + QStringLiteral("/Actions.log");
}

QString DirectoryService::ConfiguredLocation_get() const
{
    // A location set on this object wins over the registry.
    if (!location_.isEmpty())
        return location_;
    return RegistryServices::instance().ReadRegistryString(HKEY_LOCAL_MACHINE, kDirectoryKey,
                                                           QStringLiteral("Location"));
}

QString DirectoryService::Location_get() const
{
    return location_.isEmpty() ? directoryFolder() : location_;
}

QString DirectoryService::FindExistingLocation(qint32) const
{
    // Only the default folder is checked.
    return QFileInfo(defaultFolder()).isDir() ? defaultFolder() : QString();
}

bool DirectoryService::SaveLocation() const
{
    // Writes Location_get, which is the default folder when nothing else was set.
    return RegistryServices::instance().WriteRegistryString(HKEY_LOCAL_MACHINE, kDirectoryKey,
                                                            QStringLiteral("Location"), Location_get());
}

bool DirectoryService::ShowLocationSettings()
{
    const std::optional<QString> answer =
        prompts().folderBox(QStringLiteral("Enter the folder of the Corvane Directory:"),
                            QStringLiteral("Corvane Directory Location"), Location_get());
    // Cancel, a blank answer or the unchanged folder leave location_ alone and give false. The
    // accepted answer is kept only on the object until SaveLocation writes it.
    if (!answer || answer->trimmed().isEmpty() || answer->trimmed() == Location_get())
        return false;
    location_ = answer->trimmed();
    return true;
}

qint32 DirectoryService::Open(const QString& folder, const QString& connection, bool, bool)
{
    // A non-empty connection is refused before location_ is touched.
    if (!connection.isEmpty())
        return 1;
    if (!folder.isEmpty())
        location_ = folder;
    // Delegates with createMissing true, so the folder is created when missing.
    return Open(true);
}

QString DirectoryService::systemLoginName()
{
    // Looks up the effective user id's entry; a missing entry or name gives an empty string.
    const passwd* pw = ::getpwuid(::geteuid());
    if (pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return {};
}

qint32 DirectoryService::Open(bool createMissing)
{
    const QString folder = Location_get();
    // AutoCreate_let(true) makes the folder even when createMissing is false, and mkpath also
    // succeeds when the folder already exists.
    if (createMissing || autoCreate_) {
        if (!QDir().mkpath(folder))
            return 1;
    } else if (!QFileInfo(folder).isDir()) {
        return 1;
    }
    open_ = true;
    return 0;
}

qint32 DirectoryService::Login(const QString& applicationName, const QString& profileKey,
                               qint32 applicationId, const QString& productName, qint32)
{
    if (!open_)
        return 1;
    const QString login = systemLoginName();
    if (login.isEmpty())
        return 2;
    // A refused login is still written to the log, and any earlier user_ is left as it was.
    if (security_.IsUserDisabled(login)) {
        LogAction(QStringLiteral("Login refused for ") + applicationName);
        return 3;
    }
    QString fullName = login;
    // The full name is the first comma-separated GECOS field, so "Night Desk,Room 4" gives "Night
    // Desk". An empty field keeps the login name.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_gecos && *pw->pw_gecos)
        fullName = QString::fromLocal8Bit(pw->pw_gecos).section(QLatin1Char(','), 0, 0);
    // Replaces any earlier user without logging that user off.
    user_ = std::make_shared<DirectoryUser>(login, fullName);
    applicationName_ = applicationName;
    applicationId_ = applicationId;
    // Logged after user_ and applicationId_ are set, so the line carries the new user and program.
    LogAction(QStringLiteral("Login ") + applicationName + QStringLiteral(" (") + productName +
              QStringLiteral(", ") + profileKey + QStringLiteral(")"));
    return 0;
}

void DirectoryService::LogOff()
{
    // With nobody logged on nothing is written, so Close on such a directory logs nothing.
    if (!user_)
        return;
    LogAction(QStringLiteral("LogOff ") + applicationName_);
    user_.reset();
}

void DirectoryService::Close()
{
    LogOff();
    // Cleared after LogOff, because LogAction writes only while the directory is open.
    open_ = false;
}

namespace {
// The entries of one list of the directory (the keys below "<directory key>\\<list>"), each made from its
// key and its "Name" (the key's own name when it has none); entries whose name does not hold the filter
// are left out.
template <typename Make> auto readList(const QString& list, const QString& filter, Make make)
{
    // The element type is whatever make returns, so one template serves both users and websites.
    std::vector<decltype(make(QString(), QString()))> entries;
    auto& store = RegistryStore::instance();
    const QString listKey = kDirectoryKey + QLatin1Char('\\') + list;
    for (const QString& sub : store.subKeys(HKEY_LOCAL_MACHINE, listKey)) {
        const QString key = listKey + QLatin1Char('\\') + sub;
        QString name =
            store.value(HKEY_LOCAL_MACHINE, key, QStringLiteral("Name")).value_or(QVariant()).toString();
        if (name.isEmpty())
            name = sub;
        // A case-insensitive substring test on the resolved name, so "desk" keeps "News Desk".
        if (!filter.isEmpty() && !name.contains(filter, Qt::CaseInsensitive))
            continue;
        entries.push_back(make(key, name));
    }
    return entries;
}
} // namespace

std::vector<std::shared_ptr<DirectoryUser>> DirectoryService::GetContacts(const QString& filter, qint32,
                                                                          qint32) const
{
    // Every list reader returns empty until Open succeeds.
    if (!open_)
        return {};
    return readList(QStringLiteral("Contacts"), filter, [](const QString& key, const QString& name) {
        // The login comes from the contact's own key, and the display name comes from readList.
        const QString login = RegistryServices::instance().ReadRegistryString(HKEY_LOCAL_MACHINE, key,
                                                                              QStringLiteral("LoginName"));
        return std::make_shared<DirectoryUser>(login, name);
    });
}

std::vector<std::shared_ptr<DirectoryUser>> DirectoryService::GetUsers() const
{
    if (!open_)
        return {};
    return readList(QStringLiteral("Users"), QString(), [](const QString& key, const QString& name) {
        // The login is the key's last segment, so "...\\Users\\editor" gives "editor".
        return std::make_shared<DirectoryUser>(key.section(QLatin1Char('\\'), -1), name);
    });
}

std::vector<std::shared_ptr<DirectoryWebsite>> DirectoryService::GetWebsites(const QString& filter) const
{
    if (!open_)
        return {};
    return readList(QStringLiteral("Websites"), filter, [](const QString& key, const QString& name) {
        const QString address = RegistryServices::instance().ReadRegistryString(HKEY_LOCAL_MACHINE, key,
                                                                                QStringLiteral("Address"));
        return std::make_shared<DirectoryWebsite>(name, address);
    });
}

bool DirectoryService::LogAction(const QString& action)
{
    if (!open_)
        return false;
    QFile file(Location_get() + QStringLiteral("/Actions.log"));
    // Checked before opening, because opening in Append mode creates the file.
    const bool created = !file.exists();
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return false;
    if (created) // the log of who did what is private
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // Fields are tab-separated: time to the second, then the login name (the system account when
    // nobody is logged on), then the application number, then the action on one line.
    const QString line = clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('\t') +
                         (user_ ? user_->LoginName_get() : systemLoginName()) + QLatin1Char('\t') +
                         QString::number(applicationId_) + QLatin1Char('\t') + oneLine(action) +
                         QLatin1Char('\n');
    // False only when write reports an error (-1).
    return file.write(line.toUtf8()) >= 0;
}

bool DirectoryService::ShowSettingsDialog()
{
    // Without an installed dialog the result is false, not an error.
    if (!settingsDialog())
        return false;
    return settingsDialog()(*this);
}

void DirectoryService::setSettingsDialog(std::function<bool(DirectoryService&)> dialog)
{
    // Installing replaces the dialog for all instances, and an empty function removes it.
    settingsDialog() = std::move(dialog);
}

} // namespace orvana
