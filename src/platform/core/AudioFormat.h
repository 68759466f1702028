#pragma once

#include <QString>
#include <QtGlobal>

namespace orvana {

// Audio file kinds, also the format types of an AudioFormat.
enum AudioFileType : qint32 {
    aftOther = 1,
    aftWAV = 2,
    aftMP3 = 4,
    aftOGG = 8,
    aftWMA = 16,
    aftMP2 = 32,
    aftMP4Family = 0x8000,
};

// The format of recorded, imported and converted audio: its kind, channel count, sample rate, bits per
// sample, bit rate (kbit/s, for compressed kinds) and format tag. A plain value; the audio library reads
// and writes files in it.
//
// Its text form (FormatString) is what configuration files store: "type=2;channels=1;rate=44100;bits=16;
// bitrate=0;tag=1". Reading a text back gives an equal format.
class AudioFormat
{
public:
    AudioFormat();

    qint32 FormatType = aftWAV;
    qint32 Channels = 1;
    qint32 SampleRate = 44100;
    qint32 BitsPerSample = 16;
    qint32 BitRate = 0;
    qint32 FormatTag = 1; // 1 PCM

    QString FormatString_get() const;
    // Takes the values of a text made by FormatString_get. Keys it does not know are skipped; a text
    // without a valid "type" leaves the format unchanged and returns false.
    bool FormatString_let(const QString& text);

    bool operator==(const AudioFormat& other) const;
    bool operator!=(const AudioFormat& other) const { return !(*this == other); }
};

} // namespace orvana
