// AudioFormat::ReadFromFile lives here, beside the FFmpeg probe it uses, so that the format object
// itself stays free of FFmpeg.
#include "base/core/AudioFormat.h"

#include "services/audio/AudioFileInfo.h"
#include "services/audio/AudioMath.h"
#include "services/audio/AudioProbe.h"

namespace orvana {

bool AudioFormat::ReadFromFile(const QString& path)
{
    using namespace orvana::audio;
    AudioProbeResult probe;
    QString reason;
    if (!probeAudioFile(path, probe, reason))
        return false;
    AudioFormat read;
    read.Channels = probe.channels;
    read.SampleRate = probe.sampleRate;
    read.BitsPerSample = 0;
    read.FormatTag = 0;
    read.BitRate = qint32(roundHalfEven(double(probe.bitRate) / 1000.0));
    switch (AudioFileInfo::fileTypeOf(probe)) {
    case aifWave:
        read.FormatType = aftWAV;
        read.FormatTag = probe.codecTag;
        read.BitsPerSample = probe.bitsPerSample;
        read.BitRate = 0;
        break;
    case aifMp3:
        read.FormatType = aftMP3;
        break;
    case aifMpeg:
        read.FormatType = aftMP2;
        break;
    case aifOgg:
        read.FormatType = aftOGG;
        break;
    case aifWma:
        read.FormatType = aftWMA;
        read.CompressedFlag = true;
        break;
    default:
        if (probe.codec.isEmpty())
            return false; // no decoder: the audio cannot be read
        read.FormatType = aftOther;
        break;
    }
    read.InfoText = probe.codecLongName;
    *this = read;
    return true;
}

} // namespace orvana
