#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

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

// WAVE format tags the program writes.
enum WaveFormatTag : qint32 { wftPCM = 1, wftImaAdpcm = 17 };

// The format of recorded, imported and converted audio: its kind, channel count, sample rate, bits per
// sample (WAV), bit rate (kbit/s, compressed kinds) and WAVE format tag (WAV). A plain value; the audio
// library reads and writes files in it.
//
// Its text form (FormatString) is what configuration files store:
// "type=2;channels=1;rate=44100;bits=16;bitrate=0;tag=1". The text is canonical: values that do not
// apply to the kind are written as 0 (the bit rate of a WAV format; bits and tag of a compressed one), so
// that two formats that write the same audio have the same text, and a file probed in the configured
// format compares equal to it. Reading a text back gives an equal format.
class AudioFormat
{
public:
    AudioFormat();

    qint32 FormatType = aftWAV;
    qint32 Channels = 1;
    qint32 SampleRate = 44100;
    qint32 BitsPerSample = 16;
    qint32 BitRate = 0;
    qint32 FormatTag = wftPCM;
    // WMA (type 16) only: True when the format is described by bit rate, rate and channels alone rather
    // than by an exact codec format; CompressedText describes the exact codec format when there is one.
    // Neither is part of the text form.
    bool CompressedFlag = false;
    QString CompressedText;
    // The reader's description of a probed file's format; not part of the text form.
    QString InfoText;

    QString FormatString_get() const;
    // Takes the values of a text made by FormatString_get. Keys it does not know are skipped; a text
    // without a valid "type" leaves the format unchanged and returns false.
    bool FormatString_let(const QString& text);

    // A line for people: "PCM, 44100 Hz, 16 bit, Mono", "MP3, 128 kbit/s, 44100 Hz, Stereo".
    QString Description_get() const;

    std::shared_ptr<AudioFormat> Clone() const { return std::make_shared<AudioFormat>(*this); }

    // Makes this the exact WMA format of the bit rate (kbit/s), rate and channels. True when the values
    // are usable (a bit rate above 0, a rate above 0, 1 or 2 channels).
    bool SetCompressedFormat(qint32 bitRate, qint32 sampleRate, qint32 channels);

    // Reads the format of an audio file into this object. True when the file's format was read; the
    // object is unchanged otherwise. Defined by the audio library (src/services/audio), which reads
    // files with FFmpeg: callers link that library.
    bool ReadFromFile(const QString& path);

    // Lets the person choose a format in the installed chooser, starting from this one. `owner` is
    // accepted as callers pass it (-2); `typeMask` combines the AudioFileType kinds that may be chosen
    // (0x7FFF: all). True when a format was chosen and taken into this object; False when the chooser
    // was cancelled or none is installed (programs without windows).
    bool ChooseFormat(qint32 owner = -2, qint32 typeMask = 0x7FFF);
    using Chooser = std::function<bool(AudioFormat& format, qint32 owner, qint32 typeMask)>;
    // Installs the chooser (a program with windows does, see ui/audioformat); an empty one
    // removes it.
    static void setChooser(Chooser chooser);

    // Equal when the text forms are equal.
    bool operator==(const AudioFormat& other) const;
    bool operator!=(const AudioFormat& other) const { return !(*this == other); }
};

} // namespace orvana
