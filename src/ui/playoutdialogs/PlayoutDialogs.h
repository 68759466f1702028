#pragma once

#include "services/playout/ProfileLocations.h"
#include "ui/playoutdialogs/frmFileLocations.h"

#include <QString>

namespace orvana {

// Installs the profile chooser dialog of a program with windows (see ProfileLibrary::setChooser).
void installProfileChooserDialog();

} // namespace orvana
