/*
 * Gives a readable name for a stored sound device, using Qt's current output and input device
 * lists. A device is matched by its id first; if none matches, it is chosen by its 1-based
 * position, where 0 means the system default device.
 */
#include "capture/setup/SoundDeviceNames.h"

#include <QAudioDevice>
#include <QList>
#include <QMediaDevices>

namespace SoundDeviceNames {

namespace {

QString nameOf(const QList<QAudioDevice>& devices, const QAudioDevice& fallbackDefault, const QString& id,
               qint32 number)
{
    if (!id.isEmpty()) {
        const QByteArray wanted = id.toUtf8();
        for (const QAudioDevice& device : devices) {
            // Ids are compared as UTF-8 bytes, since QAudioDevice::id() returns a QByteArray.
            if (device.id() == wanted)
                return device.description();
        }
    }
    if (number == 0)
        return fallbackDefault.isNull() ? QString() : fallbackDefault.description();
    // Out-of-range numbers give an empty name. For example, number 2 names devices.at(1), while 3
    // among two devices gives "".
    if (number < 0 || number > devices.size())
        return {};
    return devices.at(number - 1).description();
}

} // namespace

QString OutputDeviceName(const QString& id, qint32 number)
{
    return nameOf(QMediaDevices::audioOutputs(), QMediaDevices::defaultAudioOutput(), id, number);
}

QString InputDeviceName(const QString& id, qint32 number)
{
    return nameOf(QMediaDevices::audioInputs(), QMediaDevices::defaultAudioInput(), id, number);
}

} // namespace SoundDeviceNames
