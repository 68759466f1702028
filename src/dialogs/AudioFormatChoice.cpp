#include "dialogs/AudioFormatChoice.h"

#include <QStringList>

namespace orvana {

// Least form until the audio format chooser lands: the description is put together from the format's
// own members here, and the chooser reports that nothing was chosen. Both then forward to
// AudioFormat::Description_get and AudioFormat::ChooseFormat(-2, 0x7FFF).

QString describeAudioFormat(const AudioFormat& format)
{
    QString kind;
    switch (format.FormatType) {
    case aftWAV:
        kind = format.FormatTag == 1 ? QStringLiteral("PCM") : QStringLiteral("WAV");
        break;
    case aftMP3:
        kind = QStringLiteral("MP3");
        break;
    case aftOGG:
        kind = QStringLiteral("OGG");
        break;
    case aftWMA:
        kind = QStringLiteral("WMA");
        break;
    case aftMP2:
        kind = QStringLiteral("MP2");
        break;
    case aftMP4Family:
        kind = QStringLiteral("AAC");
        break;
    default:
        kind = QStringLiteral("Other");
        break;
    }
    QStringList parts{kind, QStringLiteral("%1 Hz").arg(format.SampleRate)};
    if (format.BitRate > 0)
        parts << QStringLiteral("%1 kbit/s").arg(format.BitRate);
    else
        parts << QStringLiteral("%1 bit").arg(format.BitsPerSample);
    parts << (format.Channels == 1   ? QStringLiteral("Mono")
              : format.Channels == 2 ? QStringLiteral("Stereo")
                                     : QStringLiteral("%1 channels").arg(format.Channels));
    return parts.join(QStringLiteral(", "));
}

bool chooseAudioFormat(AudioFormat& format, QWidget* owner)
{
    (void)format;
    (void)owner;
    return false;
}

} // namespace orvana
