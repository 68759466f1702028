#pragma once

#include <QString>

class QWidget;

namespace orvana {

class PlayoutProfile;

// Installs the profile chooser dialog of a program with windows (see ProfileLibrary::setChooser).
void installProfileChooserDialog();

// The "Orvana File Locations" dialog: edits the profile's SQL connection setting (location 8:
// "sqlite" or "postgresql://user@host:port/") and its News data folder (location 11), and saves the
// profile on OK. True when the user saved.
bool ShowLocationsDialog(PlayoutProfile& profile, QWidget* owner);

// True when `setting` is a connection setting the News Database accepts.
bool isValidConnectionSetting(const QString& setting);

} // namespace orvana
