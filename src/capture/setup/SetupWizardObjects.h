#pragma once

#include "capture/setup/SetupWizardRules.h"

#include <memory>

namespace orvana {
class AudioSettings;
class DirectoryService;
class PlayoutProfile;
} // namespace orvana

// The wizard's own objects of the playout, sound-device and directory libraries, as the setup wizard's
// rules reach them.
namespace orvana::wizard {

// The playout profile and its cart store. The cart store's folder is the profile's cart location.
class PlayoutProfileAccess : public ProfileAccess
{
public:
    explicit PlayoutProfileAccess(std::shared_ptr<PlayoutProfile> profile);

    QString storedLocation(qint32 index) const override;
    void setLocation(qint32 index, const QString& value) override;
    bool findExistingLocation(qint32 section) override;
    SqlConnectionSettings& sqlSettings() override;
    QString cartLocation() const override;
    QString cartLocationList() const override { return cartLocation(); }
    bool cartSingleFolder() const override;
    qint32 cartLocationFlags() const override;
    void setCartLocation(const QString& folder) override;
    bool showCartLocations() override;
    bool saveProfile() override;
    bool prepareLocations(QString& reason) override;

    PlayoutProfile& profile() { return *profile_; }

private:
    std::shared_ptr<PlayoutProfile> profile_;
};

// The sound-device settings, with device names from the computer's device lists.
class AudioSettingsAccess : public AudioAccess
{
public:
    explicit AudioSettingsAccess(std::shared_ptr<AudioSettings> settings);

    qint16 playerCount() const override;
    QString playerDeviceName(qint16 player) const override;
    QString editDeviceName() const override;
    QString recordDeviceName() const override;
    qint16 hookPlayer() const override;
    qint16 previewPlayer() const override;
    bool save() override;

private:
    std::shared_ptr<AudioSettings> settings_;
};

class DirectoryServiceAccess : public DirectoryAccess
{
public:
    explicit DirectoryServiceAccess(std::shared_ptr<DirectoryService> directory);

    QString configuredLocation() const override;
    QString findExistingLocation() override;
    QString location() const override;
    void setLocation(const QString& folder) override;
    QString databaseConnection() const override;
    QString locationDescription() const override;
    bool showLocationSettings() override;
    bool open(const QString& folder, const QString& connection, QString& reason) override;
    bool saveLocation() override;
    void close() override;

private:
    std::shared_ptr<DirectoryService> directory_;
};

} // namespace orvana::wizard
