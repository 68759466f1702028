#pragma once

#include "services/playout/ProfileLocations.h"
#include "ui/playoutdialogs/frmFileLocations.h"

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

namespace orvana {

// Installs the profile chooser dialog of a program with windows (see ProfileLibrary::setChooser). It is
// placed clear of the windows already shown (start-up's splash window).
void installProfileChooserDialog();

// Where a window of `size` goes on `screen`: centred, unless that covers one of the `shown` windows; then
// just below the lowest one it would cover, or above it when there is no room below.
QRect placeClearOf(const QSize& size, const QList<QRect>& shown, const QRect& screen);

} // namespace orvana
