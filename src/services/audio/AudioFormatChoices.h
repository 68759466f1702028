#pragma once

#include "base/core/AudioFormat.h"

#include <QList>
#include <QString>
#include <QtGlobal>

namespace orvana::audio {

// The sample rates audio is written in: 8000, 11025, 22050, 32000, 33075, 44100, 48000 and 96000 Hz.
const QList<qint32>& writableSampleRates();
bool isWritableSampleRate(qint32 rate);

// One kind of file the writers make, as a format chooser offers it.
struct FormatChoice
{
    QString name;          // "WAV PCM 16 bit", "MP3", ...
    qint32 formatType = 0; // AudioFileType
    qint32 formatTag = 0;  // WAV only
    qint32 bitsPerSample = 0;
    bool hasBitRate = false;
};

// The kinds whose encoders this installation has, in the order a chooser lists them.
QList<FormatChoice> availableFormatChoices();
// The sample rates of `writableSampleRates` the kind is written in (with some channel count and bit rate).
QList<qint32> sampleRatesFor(const FormatChoice& choice);
// The bit rates (kbit/s) the kind is written in at that rate and channel count; empty when none is (or
// for kinds without a bit rate).
QList<qint32> bitRatesFor(const FormatChoice& choice, qint32 sampleRate, qint32 channels);
// The choice a format belongs to; false when no available kind writes it.
bool choiceOf(const AudioFormat& format, FormatChoice& choice);
// The format of a choice and its values (the bit rate ignored for kinds without one).
AudioFormat formatOf(const FormatChoice& choice, qint32 sampleRate, qint32 channels, qint32 bitRate);

} // namespace orvana::audio
