/*
 * Adapts the playout profile, the sound-device settings and the directory service to the wizard's
 * ProfileAccess, AudioSettingsAccess and DirectoryAccess interfaces, so that the wizard's rules
 * call only those interfaces. Each adapter holds a shared pointer to its object and forwards each
 * call, adding little of its own. The profile adapter keeps the profile's cart location and the
 * cart store's folder equal. The audio adapter turns stored device ids and numbers into device
 * names. The directory adapter turns the directory's numeric open result into true or false plus a
 * reason.
 */
#include "capture/setup/SetupWizardObjects.h"

#include "capture/setup/SoundDeviceNames.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "services/playout/AudioSettings.h"
#include "services/playout/PlayoutProfile.h"
#include "services/playout/SqlConnectionSettings.h"

namespace orvana::wizard {

PlayoutProfileAccess::PlayoutProfileAccess(std::shared_ptr<PlayoutProfile> profile)
    : profile_(std::move(profile))
{
}

QString PlayoutProfileAccess::storedLocation(qint32 index) const
{
    // IsLocationSet is checked first, so a location the profile does not hold reads as an empty
    // string; loadDefaults treats empty as "no location of its own".
    return profile_->IsLocationSet(index) ? profile_->Location_get(index) : QString();
}

void PlayoutProfileAccess::setLocation(qint32 index, const QString& value)
{
    profile_->Location_let(index, value);
}

bool PlayoutProfileAccess::findExistingLocation(qint32 section)
{
    return profile_->FindExistingLocation(section);
}

SqlConnectionSettings& PlayoutProfileAccess::sqlSettings()
{
    return *profile_->SqlConnectionSettings_get();
}

QString PlayoutProfileAccess::cartLocation() const
{
    return storedLocation(PlayoutProfile::kCartAudioLocation);
}

bool PlayoutProfileAccess::cartSingleFolder() const
{
    return profile_->CartStore_get()->SingleFolder_get();
}

qint32 PlayoutProfileAccess::cartLocationFlags() const
{
    return profile_->CartStore_get()->LocationFlags_get();
}

// Both writes are needed. The rules read the folder back through cartLocation(), which asks the
// profile, while the cart store keeps its own Location.
void PlayoutProfileAccess::setCartLocation(const QString& folder)
{
    profile_->Location_let(PlayoutProfile::kCartAudioLocation, folder);
    profile_->CartStore_get()->Location_let(folder);
}

bool PlayoutProfileAccess::showCartLocations()
{
    // Shows the cart store section's location settings; the result is the dialog's boolean, passed
    // through unchanged.
    return profile_->ShowLocationsDialog(PlayoutProfile::kCartStoreSection, false, true);
}

bool PlayoutProfileAccess::saveProfile()
{
    return profile_->SaveProfile();
}

bool PlayoutProfileAccess::prepareLocations(QString& reason)
{
    // The reason string is filled only where the profile supplies one. applySettings falls back to
    // its own message when it stays empty.
    return profile_->PrepareLocations(0xFFFF, true, &reason);
}

AudioSettingsAccess::AudioSettingsAccess(std::shared_ptr<AudioSettings> settings)
    : settings_(std::move(settings))
{
}

qint16 AudioSettingsAccess::playerCount() const
{
    return settings_->PlayerCount_get();
}

QString AudioSettingsAccess::playerDeviceName(qint16 player) const
{
    // Players pass device number 0, so a player whose id matches no present output device is named
    // after the default output.
    return SoundDeviceNames::OutputDeviceName(settings_->PlayerDeviceId_get(player), 0);
}

QString AudioSettingsAccess::editDeviceName() const
{
    // The edit and record devices pass their stored device number too. If the id is not found,
    // that number picks the device by position.
    return SoundDeviceNames::OutputDeviceName(settings_->EditDeviceId_get(), settings_->EditDevice_get());
}

QString AudioSettingsAccess::recordDeviceName() const
{
    return SoundDeviceNames::InputDeviceName(settings_->RecordDeviceId_get(), settings_->RecordDevice_get());
}

qint16 AudioSettingsAccess::hookPlayer() const
{
    return settings_->HookPlayer_get();
}

qint16 AudioSettingsAccess::previewPlayer() const
{
    return settings_->PreviewPlayer_get();
}

bool AudioSettingsAccess::save()
{
    return settings_->SaveProfile();
}

DirectoryServiceAccess::DirectoryServiceAccess(std::shared_ptr<DirectoryService> directory)
    : directory_(std::move(directory))
{
}

QString DirectoryServiceAccess::configuredLocation() const
{
    return directory_->ConfiguredLocation_get();
}

QString DirectoryServiceAccess::findExistingLocation()
{
    return directory_->FindExistingLocation(0);
}

QString DirectoryServiceAccess::location() const
{
    return directory_->Location_get();
}

void DirectoryServiceAccess::setLocation(const QString& folder)
{
    directory_->Location_let(folder);
}

QString DirectoryServiceAccess::databaseConnection() const
{
    return directory_->DatabaseConnection_get();
}

QString DirectoryServiceAccess::locationDescription() const
{
    return directory_->LocationDescription_get();
}

bool DirectoryServiceAccess::showLocationSettings()
{
    return directory_->ShowLocationSettings();
}

bool DirectoryServiceAccess::open(const QString& folder, const QString& connection, QString& reason)
{
    // Open returning 0 means the directory opened. For any other value, the reason depends on the
    // target: an empty connection means the folder was refused, and a non-empty one means the
    // database server was.
    if (directory_->Open(folder, connection, true, true) == 0)
        return true;
    reason = connection.isEmpty() ? QStringLiteral("the folder cannot be used")
                                  : QStringLiteral("this directory cannot be kept on a database server");
    return false;
}

bool DirectoryServiceAccess::saveLocation()
{
    return directory_->SaveLocation();
}

void DirectoryServiceAccess::close()
{
    directory_->Close();
}

} // namespace orvana::wizard
