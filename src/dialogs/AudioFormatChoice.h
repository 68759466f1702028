#pragma once

#include "platform/core/AudioFormat.h"

#include <QString>

class QWidget;

// The two things the configuration dialogs need of the audio format objects: a text that describes a
// format, and the chooser that lets the user pick one.
namespace orvana {

// The description of a format as the dialogs show it.
QString describeAudioFormat(const AudioFormat& format);
// Shows the format chooser over `owner` for all format kinds and every option; True when the user chose
// a format, which is then in `format`; False (format unchanged) when the chooser was cancelled.
bool chooseAudioFormat(AudioFormat& format, QWidget* owner);

} // namespace orvana
