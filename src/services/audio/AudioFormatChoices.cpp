/*
 * Works out which file kinds, sample rates and bit rates a format chooser can offer, by asking the
 * encoder whether each combination can be written. The answers are cached per kind, tag, rate,
 * channel count and bit rate. availableFormatChoices keeps a kind only when sampleRatesFor finds a
 * writable rate for it. bitRatesFor filters the per-kind bit-rate table the same way. choiceOf and
 * formatOf translate between a FormatChoice and an AudioFormat.
 */
#include "services/audio/AudioFormatChoices.h"

#include "services/audio/AudioEncoder.h"
#include "services/audio/RiffFile.h"

#include <map>
#include <tuple>

namespace orvana::audio {

namespace {

// The encoder name handed to AudioEncoder; it is empty for PCM WAV and unknown kinds, which
// encoderWrites then counts as writable without asking.
QString encoderOf(const FormatChoice& choice)
{
    switch (choice.formatType) {
    case aftWAV:
        return choice.formatTag == wftImaAdpcm ? QStringLiteral("adpcm_ima_wav") : QString();
    case aftMP3:
        return QStringLiteral("libmp3lame");
    case aftOGG:
        return QStringLiteral("libvorbis");
    case aftWMA:
        return QStringLiteral("wmav2");
    case aftMP2:
        return QStringLiteral("mp2");
    default:
        return {};
    }
}

// The bit rates MPEG audio defines for a sample rate; the encoders refuse or round any other.
QList<qint32> mpegBitRates(qint32 formatType, qint32 rate)
{
    // Rates of 32 kHz and up take the MPEG-1 table; lower rates take the MPEG-2 lists, so MP3 at
    // 22050 Hz offers 8 to 160 kbit/s.
    const bool mpeg1 = rate >= 32000;
    if (formatType == aftMP3) {
        if (mpeg1)
            return {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
        // LAME writes MPEG 2.5 (rates up to 12 kHz) at 64 kbit/s at most.
        if (rate <= 12000)
            return {8, 16, 24, 32, 40, 48, 56, 64};
        return {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    }
    // Only MP2 reaches this point, because candidateBitRates calls this just for MP3 and MP2.
    if (mpeg1)
        return {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    return {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
}

// Candidate bit rates in kbit/s for each kind; WAV and unknown kinds get none.
QList<qint32> candidateBitRates(qint32 formatType, qint32 rate)
{
    switch (formatType) {
    case aftMP3:
    case aftMP2:
        return mpegBitRates(formatType, rate);
    case aftOGG:
        return {32, 48, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    case aftWMA:
        return {32, 48, 64, 80, 96, 128, 160, 192};
    default:
        return {};
    }
}

bool encoderWrites(const FormatChoice& choice, qint32 rate, qint32 channels, qint32 bitRate)
{
    using Key = std::tuple<qint32, qint32, qint32, qint32, qint32>;
    // Failures are cached as well as successes, so each combination reaches the encoder at most
    // once for the life of the program.
    static std::map<Key, bool> known;
    const Key key{choice.formatType, choice.formatTag, rate, channels, bitRate};
    if (const auto it = known.find(key); it != known.end())
        return it->second;
    EncoderSettings settings;
    settings.codec = encoderOf(choice);
    settings.sampleRate = rate;
    settings.channels = channels;
    // The tables are in kbit/s and the encoder takes bit/s, so 128 becomes 128000.
    settings.bitRate = qint64(bitRate) * 1000;
    // IMA ADPCM needs a WAVE format chunk that matches the rate and channel count.
    if (choice.formatTag == wftImaAdpcm && choice.formatType == aftWAV)
        settings.waveFormat = imaAdpcmFormatChunk(rate, channels);
    bool ok = true;
    if (!settings.codec.isEmpty()) {
        // LAME takes any bit rate and rounds it; the table above keeps to the ones MPEG defines.
        ok = AudioEncoder::supports(settings);
    }
    known.emplace(key, ok);
    return ok;
}

} // namespace

const QList<qint32>& writableSampleRates()
{
    static const QList<qint32> rates{8000, 11025, 22050, 32000, 33075, 44100, 48000, 96000};
    return rates;
}

bool isWritableSampleRate(qint32 rate)
{
    return writableSampleRates().contains(rate);
}

QList<FormatChoice> availableFormatChoices()
{
    const QList<FormatChoice> all{
        {QStringLiteral("WAV PCM 16 bit"), aftWAV, wftPCM, 16, false},
        {QStringLiteral("WAV PCM 8 bit"), aftWAV, wftPCM, 8, false},
        {QStringLiteral("WAV IMA ADPCM"), aftWAV, wftImaAdpcm, 4, false},
        {QStringLiteral("MP3"), aftMP3, 0, 0, true},
        {QStringLiteral("MP2"), aftMP2, 0, 0, true},
        {QStringLiteral("OGG Vorbis"), aftOGG, 0, 0, true},
        {QStringLiteral("WMA"), aftWMA, 0, 0, true},
    };
    QList<FormatChoice> available;
    for (const FormatChoice& choice : all) {
        // A kind whose encoder writes no rate in any layout, for example because the encoder is
        // not installed, is dropped from the list.
        if (!sampleRatesFor(choice).isEmpty())
            available << choice;
    }
    return available;
}

QList<qint32> sampleRatesFor(const FormatChoice& choice)
{
    QList<qint32> rates;
    for (qint32 rate : writableSampleRates()) {
        bool usable = false;
        // Stereo is tried first and mono second; a rate counts if either one works. Kinds without
        // a bit rate are tried with 0.
        for (qint32 channels : {2, 1}) {
            if (!choice.hasBitRate) {
                usable = encoderWrites(choice, rate, channels, 0);
            } else {
                // The first bit rate that works is enough to keep the rate.
                for (qint32 bitRate : candidateBitRates(choice.formatType, rate)) {
                    if (encoderWrites(choice, rate, channels, bitRate)) {
                        usable = true;
                        break;
                    }
                }
            }
            if (usable)
                break;
        }
        if (usable)
            rates << rate;
    }
    return rates;
}

QList<qint32> bitRatesFor(const FormatChoice& choice, qint32 sampleRate, qint32 channels)
{
    QList<qint32> result;
    if (!choice.hasBitRate)
        return result;
    for (qint32 bitRate : candidateBitRates(choice.formatType, sampleRate)) {
        if (encoderWrites(choice, sampleRate, channels, bitRate))
            result << bitRate;
    }
    return result;
}

bool choiceOf(const AudioFormat& format, FormatChoice& choice)
{
    for (const FormatChoice& c : availableFormatChoices()) {
        // The types must match. A WAV choice must also match the tag, and a PCM WAV choice must
        // also match the bits per sample, so an 8-bit PCM WAV matches "WAV PCM 8 bit" and any MP3
        // matches "MP3". Only available choices can match.
        const bool same =
            c.formatType == format.FormatType &&
            (c.formatType != aftWAV || (c.formatTag == format.FormatTag &&
                                        (c.formatTag != wftPCM || c.bitsPerSample == format.BitsPerSample)));
        if (same) {
            choice = c;
            return true;
        }
    }
    return false;
}

AudioFormat formatOf(const FormatChoice& choice, qint32 sampleRate, qint32 channels, qint32 bitRate)
{
    AudioFormat format;
    // WMA is built by SetCompressedFormat from the bit rate, rate and channels, and none of the
    // fields below are set for it.
    if (choice.formatType == aftWMA) {
        format.SetCompressedFormat(bitRate, sampleRate, channels);
        return format;
    }
    format.FormatType = choice.formatType;
    format.SampleRate = sampleRate;
    format.Channels = channels;
    // Bits and tag are kept only for WAV, and the bit rate only for kinds that have one; every
    // other field is 0.
    format.BitsPerSample = choice.formatType == aftWAV ? choice.bitsPerSample : 0;
    format.FormatTag = choice.formatType == aftWAV ? choice.formatTag : 0;
    format.BitRate = choice.hasBitRate ? bitRate : 0;
    return format;
}

} // namespace orvana::audio
