#pragma once

#include <QString>
#include <QtGlobal>

// Names of the computer's sound devices, as the system's audio layer (Qt Multimedia) lists them.
namespace SoundDeviceNames {

// The name of the playback (recording) device with the system's id `id`; when no device has that id
// (or it is empty), the name of device `number`: 0 the system's default device, n the n-th device of
// the list; "" when there is no such device. (GetWaveOutDeviceName and GetWaveInDeviceName, which count
// from 1, are the audio library's: capture/audiofiles/MultimediaAPI.h.)
QString OutputDeviceName(const QString& id, qint32 number);
QString InputDeviceName(const QString& id, qint32 number);

} // namespace SoundDeviceNames
