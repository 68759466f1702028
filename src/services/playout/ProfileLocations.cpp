/*
 * Holds an editable copy of a profile's locations for the locations dialog, checks it and writes
 * it back. The constructor copies every shown location into both loaded_ and values_; setValue and
 * browse change only values_, and changed and connectionChanged compare the two with the blanks
 * trimmed. check makes missing folders and tests that they take a new file, so it is meant to pass
 * before save. save writes only the differing entries into the profile and then resyncs loaded_.
 * Connection tries use a separate settings object, so a tried setting reaches the profile only
 * through save.
 */
#include "services/playout/ProfileLocations.h"

#include "base/core/FileModes.h"
#include "base/core/PromptService.h"
#include "services/newsdb/CartStore.h"
#include "services/playout/PlayoutProfile.h"
#include "services/playout/SqlConnectionSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace orvana {

namespace {

// Makes `folder` with the folders above it; a folder other programs read (`shared`) with the modes its
// parent calls for (see filemodes). Empty when it exists as a folder afterwards, else why not.
QString makeFolder(const QString& folder, bool shared)
{
    // The order matters: a file in the way is refused, an existing folder is accepted as it is,
    // and only a missing folder is made.
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return QStringLiteral("a file of that name is in the way");
    if (info.isDir())
        return {};
    // When making a shared folder fails, the plain create_directories below is tried, so the
    // folder can end up without the shared modes.
    if (shared && filemodes::makeSharedFolder(folder))
        return {};
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), error);
    if (error)
        return QString::fromStdString(error.message());
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("it is not there after making it");
    return {};
}

// Empty when a new file can be written in `folder` (the test file is removed again), else why not.
QString writeTest(const QString& folder)
{
    // QTemporaryFile replaces XXXXXX with a unique suffix and removes the file when probe goes out
    // of scope, so a passing test leaves nothing behind.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".orvana-write-test-XXXXXX")));
    if (!probe.open())
        return probe.errorString();
    // Opening alone is not taken as proof: one byte is also written and flushed, so a folder that
    // accepts the file but not its data is refused too.
    if (probe.write("x", 1) != 1 || !probe.flush())
        return probe.errorString();
    return {};
}

} // namespace

bool isValidConnectionSetting(const QString& setting)
{
    if (setting.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0)
        return true;
    const QUrl url(setting, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("postgresql") && !url.host().isEmpty() &&
           url.password().isEmpty();
}

const QList<ProfileLocations::Location>& ProfileLocations::shown()
{
    // The list is built once and returned by reference, so the pointers that find() hands out stay
    // valid. The connection row is the only one with folder false, and the data folder is the only
    // one that is not required.
    static const QList<Location> all = {
        {PlayoutProfile::kSqlConnectionLocation, QStringLiteral("News Database connection:"),
         QStringLiteral("News Database connection"), false, true, QString()},
        {PlayoutProfile::kNewsDataLocation, QStringLiteral("News data folder:"), QStringLiteral("News data"),
         true, true, QStringLiteral("Select the News data folder")},
        {PlayoutProfile::kCartAudioLocation, QStringLiteral("Cartaro folder (cart audio files):"),
         QStringLiteral("Cartaro's audio files"), true, true,
         QStringLiteral("Select the Cartaro Location folder")},
        {PlayoutProfile::kDataLocation, QStringLiteral("Orvana data folder:"), QStringLiteral("Orvana data"),
         true, false, QStringLiteral("Select the Data Location folder")},
    };
    return all;
}

const ProfileLocations::Location* ProfileLocations::find(qint32 index)
{
    for (const Location& location : shown()) {
        if (location.index == index)
            return &location;
    }
    return nullptr;
}

ProfileLocations::ProfileLocations(PlayoutProfile& profile) : profile_(profile)
{
    for (const Location& location : shown()) {
        const QString value = profile_.Location_get(location.index);
        // Values come from Location_get, so a default the profile only falls back to counts as
        // loaded; it is written to the profile only when it is edited.
        loaded_.insert(location.index, value);
        values_.insert(location.index, value);
    }
}

void ProfileLocations::setValue(qint32 index, const QString& text)
{
    // Indices that are not in shown() are ignored, so values_ always holds exactly the shown rows.
    if (values_.contains(index))
        values_.insert(index, text);
}

bool ProfileLocations::changed() const
{
    for (auto it = values_.cbegin(); it != values_.cend(); ++it) {
        if (it.value().trimmed() != loaded_.value(it.key()).trimmed())
            return true;
    }
    return false;
}

bool ProfileLocations::browse(qint32 index)
{
    const Location* location = find(index);
    if (location == nullptr || !location->folder)
        return false;
    const std::optional<QString> chosen =
        prompts().browseForFolder(location->browseTitle, values_.value(index).trimmed());
    if (!chosen || chosen->trimmed().isEmpty())
        return false;
    values_.insert(index, chosen->trimmed());
    return true;
}

std::optional<ProfileLocations::Refusal> ProfileLocations::check() const
{
    // The first failing row wins, in shown() order, so the connection is checked before any folder
    // is made.
    for (const Location& location : shown()) {
        const QString text = values_.value(location.index).trimmed();
        const auto refuse = [&](const QString& message) { return Refusal{location.index, message}; };
        if (!location.folder) {
            if (!isValidConnectionSetting(text))
                return refuse(QStringLiteral(
                    "The News Database connection must be \"sqlite\" or \"postgresql://user@host:port/\""));
            continue;
        }
        // An empty optional folder (only the data folder can be one) passes without being made or
        // tested.
        if (text.isEmpty()) {
            if (location.required)
                return refuse(QStringLiteral("You must enter a folder for the ") + location.what);
            continue;
        }
        if (!QDir::isAbsolutePath(text))
            return refuse(QStringLiteral("The folder for the ") + location.what +
                          QStringLiteral(" must be a full path, starting with /: '") + text +
                          QLatin1Char('\''));
        // Only the cart and News data folders are made as shared folders; the data folder is made
        // as a plain folder.
        QString reason = makeFolder(text, location.index == PlayoutProfile::kCartAudioLocation ||
                                              location.index == PlayoutProfile::kNewsDataLocation);
        if (!reason.isEmpty())
            return refuse(QStringLiteral("The folder '") + text + QStringLiteral("' for the ") +
                          location.what + QStringLiteral(" cannot be made: ") + reason);
        reason = writeTest(text);
        if (!reason.isEmpty())
            return refuse(QStringLiteral("The folder '") + text + QStringLiteral("' for the ") +
                          location.what + QStringLiteral(" cannot be written to: ") + reason);
    }
    return std::nullopt;
}

bool ProfileLocations::connectionChanged() const
{
    const qint32 index = PlayoutProfile::kSqlConnectionLocation;
    return values_.value(index).trimmed() != loaded_.value(index).trimmed();
}

bool ProfileLocations::connectionToTry() const
{
    if (!connectionChanged())
        return false;
    // A separate settings object parses the edited text, so the profile's own connection object is
    // not touched.
    SqlConnectionSettings connection;
    connection.setFromLocationText(values_.value(PlayoutProfile::kSqlConnectionLocation));
    return connection.UseSqlServer_get();
}

std::shared_ptr<newsdb::WorkCancel>
ProfileLocations::tryConnection(QObject* context, std::function<void(const QString& problem)> reply) const
{
    SqlConnectionSettings connection;
    connection.setFromLocationText(values_.value(PlayoutProfile::kSqlConnectionLocation));
    return connection.Test(QString(), SqlConnectionSettings::kTestSeconds, context,
                           [reply = std::move(reply)](bool ok, const QString& reason) {
                               if (!reply)
                                   return;
                               // The server's reason, on one line (libpq breaks and indents its hints).
                               if (ok)
                                   reply(QString());
                               else
                                   reply(reason.simplified().isEmpty()
                                             ? QStringLiteral("the server does not answer")
                                             : reason.simplified());
                           });
}

bool ProfileLocations::save(QString* reason)
{
    for (auto it = values_.cbegin(); it != values_.cend(); ++it) {
        const QString value = it.value().trimmed();
        // Unchanged rows are skipped, so a location that the profile only takes by default is not
        // written into its file.
        if (value == loaded_.value(it.key()).trimmed())
            continue;
        profile_.Location_let(it.key(), value);
        if (it.key() == PlayoutProfile::kCartAudioLocation)
            profile_.CartStore_get()->Location_let(value);
    }
    // When saving fails, the profile already holds the new values in memory while loaded_ still
    // holds the old ones, so changed() stays true.
    if (!profile_.SaveProfile()) {
        if (reason)
            *reason = QStringLiteral("The locations could not be saved to the profile's file '") +
                      PlayoutProfile::locationsFile(profile_.ProfileName_get()) + QLatin1Char('\'');
        return false;
    }
    // Resyncing loaded_ with the trimmed values makes changed() and connectionChanged() false
    // until the next edit.
    for (auto it = values_.cbegin(); it != values_.cend(); ++it)
        loaded_.insert(it.key(), it.value().trimmed());
    return true;
}

} // namespace orvana
