/*
 * Lists the files that make up a profile's configuration, and gives the play-log folder, as paths
 * under profileFolder; both methods give nothing until a profile is loaded.
 */
#include "services/playout/PlayLogFiles.h"
#include "services/playout/PlayoutProfile.h"

#include <QDir>
#include <QFileInfo>

namespace orvana {

namespace {
const QString kSoundDeviceSettings = QStringLiteral("AudioSettings.ini");

// Only plain files matching *.ini are listed, sorted by name; a blank folder gives none rather
// than the contents of the current directory.
QStringList iniFiles(const QString& folder)
{
    QStringList files;
    if (folder.isEmpty())
        return files;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}
} // namespace

QStringList PlayoutProfile::GetConfigurationFiles(qint32 sections) const
{
    QStringList files;
    if (profile_.isEmpty())
        return files;
    const QString folder = profileFolder(profile_);
    if (sections & kProfileFilesSection) {
        for (const QString& file : iniFiles(folder))
            if (QFileInfo(file).fileName().compare(kSoundDeviceSettings, Qt::CaseInsensitive) != 0)
                files << file;
        const QString data = Location_get(1).trimmed();
        // Comparing cleaned paths keeps a data location that is the profile folder itself, such as
        // "/p/Studio/", from listing its INI files twice.
        if (!data.isEmpty() && QDir::cleanPath(data) != QDir::cleanPath(folder))
            files << iniFiles(data);
    }
    if (sections & kCartStoreFilesSection) {
        // The sound-device settings belong to section 256 only, which is why section 1 leaves that
        // file out by name, whatever its case.
        const QString devices = QDir(folder).filePath(kSoundDeviceSettings);
        if (QFileInfo(devices).isFile())
            files << devices;
    }
    return files;
}

std::shared_ptr<PlayLogFiles> PlayoutProfile::PlayLogFiles_get() const
{
    if (profile_.isEmpty())
        return nullptr;
    return std::make_shared<PlayLogFiles>(profileFolder(profile_) + QStringLiteral("/PlayLogs"));
}

} // namespace orvana
