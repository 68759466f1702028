/*
 * Reads audio through an AudioDecoder, or writes it through a RiffWaveWriter for PCM or an
 * AudioEncoder for IMA ADPCM, MP3, Vorbis and MP2. The format setters only record values in kind_
 * and the format fields; Create checks them against the file type and the sample layout before it
 * opens a writer. Writing runs a format setter, optionally SetRateAndChannels, then Create, Write
 * as often as needed and Close; reading runs Open, then Seek and Read, then Close. Open and Create
 * refuse while a decoder is open or a write is under way. CompressedAudioWriter follows the same
 * write path for WMA only.
 */
#include "services/audio/AudioFileReaderWriter.h"

#include "services/audio/AudioDecoder.h"
#include "services/audio/AudioEncoder.h"
#include "services/audio/AudioMath.h"
#include "services/audio/RiffFile.h"

#include <QFile>

namespace orvana::audio {

namespace {

// Rate 0 gives 0 instead of dividing; 22050 frames at 44100 Hz give 500 ms.
qint64 milliseconds(qint64 frames, qint32 rate)
{
    return rate > 0 ? roundHalfEven(double(frames) * 1000.0 / rate) : 0;
}

} // namespace

AudioFileReaderWriter::AudioFileReaderWriter() = default;

// The encoder's abandon removes its own file; the PCM writer is closed first and its file then
// removed.
AudioFileReaderWriter::~AudioFileReaderWriter()
{
    // A file still being written is unfinished: it goes.
    if (encoder_)
        encoder_->abandon();
    if (pcm_ && pcm_->isOpen()) {
        QString ignored;
        pcm_->close(0, ignored);
        QFile::remove(path_);
    }
}

bool AudioFileReaderWriter::fail(const QString& text)
{
    error_ = text;
    return false;
}

bool AudioFileReaderWriter::Open(const QString& path, qint32, qint32)
{
    // A decoder or a write under way blocks both Open and Create.
    if (writing_ || decoder_)
        return fail(QStringLiteral("The object is already in use"));
    // Kept only when open succeeds, so a failed Open leaves the object free for another Open or
    // Create.
    auto decoder = std::make_unique<AudioDecoder>();
    QString error;
    if (!decoder->open(path, WmaSupport, error))
        return fail(error);
    decoder_ = std::move(decoder);
    return true;
}

qint64 AudioFileReaderWriter::DurationMs() const
{
    // While reading this is the decoder's length; otherwise the frames written so far at the
    // format rate, e.g. 88200 frames at 44100 Hz give 2000 ms.
    if (decoder_)
        return milliseconds(decoder_->lengthFrames(), decoder_->sampleRate());
    return milliseconds(writtenFrames_, formatRate_);
}

qint64 AudioFileReaderWriter::LengthFrames() const
{
    return decoder_ ? decoder_->lengthFrames() : writtenFrames_;
}

qint32 AudioFileReaderWriter::SampleRate() const
{
    return decoder_ ? decoder_->sampleRate() : formatRate_;
}

qint32 AudioFileReaderWriter::Channels() const
{
    return decoder_ ? decoder_->channels() : formatChannels_;
}

bool AudioFileReaderWriter::Seek(qint64 frame, qint32)
{
    if (!decoder_)
        return fail(QStringLiteral("No file is open for reading"));
    if (!decoder_->seek(frame))
        return fail(decoder_->error().isEmpty() ? QStringLiteral("The position lies beyond the audio")
                                                : decoder_->error());
    return true;
}

std::vector<qint16> AudioFileReaderWriter::Read(qint64 frames)
{
    std::vector<qint16> block;
    if (!decoder_)
        return block;
    // Room for frames times channels samples, e.g. 1024 stereo frames need 2048; a negative count
    // reserves nothing.
    block.reserve(size_t(std::max<qint64>(frames, 0)) * size_t(decoder_->channels()));
    decoder_->read(block, frames);
    // The block is returned even after an error, with what was decoded; error_ is only set here,
    // never cleared.
    if (!decoder_->error().isEmpty())
        error_ = decoder_->error();
    return block;
}

void AudioFileReaderWriter::SetRateAndChannels(qint32 sampleRate, qint32 channels)
{
    // Checked only in Create; both 0 means no layout is set.
    layoutRate_ = sampleRate;
    layoutChannels_ = channels;
}

void AudioFileReaderWriter::SetPcmFormat(qint32 sampleRate, qint32 channels, qint32 bitsPerSample)
{
    kind_ = Kind::Pcm;
    formatRate_ = sampleRate;
    formatChannels_ = channels;
    formatBits_ = bitsPerSample;
}

bool AudioFileReaderWriter::UseTemplateFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("The template file cannot be read: ") + path);
    WaveFormatRecord record;
    qint64 dataSize = 0;
    QByteArray chunk;
    // The "fmt " chunk must hold at least 16 bytes, which reach the bits per sample.
    if (readWaveFormat(file, record, dataSize, &chunk) != 0 || chunk.size() < 16)
        return fail(QStringLiteral("The template file holds no wave format: ") + path);
    // Format tag 1 is PCM and 17 IMA ADPCM; no other can be written.
    if (record.wFormatTag != 1 && record.wFormatTag != 17)
        return fail(QStringLiteral("The template's wave format %1 cannot be written").arg(record.wFormatTag));
    // A PCM template becomes an ordinary PCM format, so bit depths other than 8, 16 or 24 fail
    // only at Create.
    SetPcmFormat(qint32(record.nSamplesPerSec), record.nChannels, record.wBitsPerSample);
    if (record.wFormatTag == 17) {
        // The template's own format chunk is written as it stands.
        kind_ = Kind::Template;
        // The whole chunk is kept to be written as the new file's format.
        templateFormat_ = chunk;
    }
    return true;
}

// The bit rate is in kbit/s here; Create multiplies it into bit/s.
void AudioFileReaderWriter::setEncodedFormat(Kind kind, qint32 sampleRate, qint32 channels, qint32 bitRate)
{
    kind_ = kind;
    formatRate_ = sampleRate;
    formatChannels_ = channels;
    formatBitRate_ = bitRate;
}

void AudioFileReaderWriter::SetAcmFormat(const AcmFormat& format)
{
    setEncodedFormat(Kind::Mp3, format.SampleRate, format.Channels, format.BitRate);
}

void AudioFileReaderWriter::SetOggFormat(qint32 sampleRate, qint32 channels, qint32 bitRate, qint32, qint32,
                                         bool)
{
    setEncodedFormat(Kind::Ogg, sampleRate, channels, bitRate);
}

// The order differs from the other setters: bit rate comes before channels.
void AudioFileReaderWriter::SetMp2Format(qint32 sampleRate, qint32 bitRate, qint32 channels)
{
    setEncodedFormat(Kind::Mp2, sampleRate, channels, bitRate);
}

bool AudioFileReaderWriter::Create(const QString& path, qint32 fileType)
{
    if (writing_ || decoder_)
        return fail(QStringLiteral("The object is already in use"));
    // Each kind goes with one file type, PCM and template both with awfWave; e.g. an MP3 format
    // with awfWave fails.
    const bool typeMatches = ((kind_ == Kind::Pcm || kind_ == Kind::Template) && fileType == awfWave) ||
                             (kind_ == Kind::Mp3 && fileType == awfMp3) ||
                             (kind_ == Kind::Ogg && fileType == awfOgg) ||
                             (kind_ == Kind::Mp2 && fileType == awfMp2);
    if (!typeMatches)
        return fail(QStringLiteral("No format is set for the file type %1").arg(fileType));
    if (formatRate_ < 1 || formatChannels_ < 1 || formatChannels_ > 2)
        return fail(QStringLiteral("The format's sample rate or channel count is not usable"));
    // Samples are not resampled or remixed: a layout of 48000 Hz stereo against a 44100 Hz stereo
    // format fails; an unset layout skips the check.
    if ((layoutRate_ != 0 || layoutChannels_ != 0) &&
        (layoutRate_ != formatRate_ || layoutChannels_ != formatChannels_))
        return fail(QStringLiteral("The samples to write are not in the file's rate and channels"));
    QString error;
    if (kind_ == Kind::Pcm) {
        if (formatBits_ != 16 && formatBits_ != 8 && formatBits_ != 24)
            return fail(QStringLiteral("%1-bit PCM cannot be written").arg(formatBits_));
        pcm_ = std::make_unique<RiffWaveWriter>();
        if (!pcm_->create(path, pcmFormatChunk(formatRate_, formatChannels_, formatBits_), false, true,
                          error)) {
            pcm_.reset();
            return fail(error);
        }
    } else {
        EncoderSettings settings;
        settings.sampleRate = formatRate_;
        settings.channels = formatChannels_;
        // kbit/s to bit/s: 128 becomes 128000.
        settings.bitRate = qint64(formatBitRate_) * 1000;
        switch (kind_) {
        case Kind::Template:
            settings.codec = QStringLiteral("adpcm_ima_wav");
            settings.waveFormat = templateFormat_;
            // The ADPCM rate follows from the template's format, so none is passed.
            settings.bitRate = 0;
            break;
        case Kind::Mp3:
            settings.codec = QStringLiteral("libmp3lame");
            settings.muxer = QStringLiteral("mp3");
            break;
        case Kind::Ogg:
            settings.codec = QStringLiteral("libvorbis");
            settings.muxer = QStringLiteral("ogg");
            break;
        // Only MP2 reaches here: the kind check above already refused a kind that is not set.
        default:
            settings.codec = QStringLiteral("mp2");
            settings.muxer = QStringLiteral("mp2");
            break;
        }
        encoder_ = std::make_unique<AudioEncoder>();
        if (!encoder_->open(path, settings, error)) {
            encoder_.reset();
            return fail(error);
        }
    }
    // The count restarts, so DurationMs and LengthFrames describe this new file.
    writing_ = true;
    writtenFrames_ = 0;
    path_ = path;
    return true;
}

bool AudioFileReaderWriter::Write(const std::vector<qint16>& samples)
{
    return Write(samples.data(), qint64(samples.size()));
}

bool AudioFileReaderWriter::Write(const qint16* samples, qint64 count)
{
    if (!writing_)
        return fail(QStringLiteral("No file is open for writing"));
    // The count is in samples and only whole frames are written: 5 stereo samples give 2 frames,
    // and the fifth sample is dropped, not kept for the next call. Create has made sure that the
    // divisor is at least 1.
    const qint64 frames = count / formatChannels_;
    const qint64 used = frames * formatChannels_;
    bool ok = true;
    if (pcm_) {
        if (formatBits_ == 16) {
            // The samples go to the file as their raw bytes.
            static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "PCM is written in the host's byte order");
            ok = pcm_->write(reinterpret_cast<const char*>(samples), used * 2);
        } else if (formatBits_ == 24) {
            // The 16-bit sample in the upper two bytes, little-endian.
            QByteArray bytes(used * 3, Qt::Uninitialized);
            for (qint64 i = 0; i < used; ++i) {
                // Example: 0x1234 is written as the bytes 00, 34, 12.
                const quint16 value = quint16(samples[i]);
                bytes[3 * i] = 0;
                bytes[3 * i + 1] = char(value & 0xFF);
                bytes[3 * i + 2] = char(value >> 8);
            }
            ok = pcm_->write(bytes.constData(), used * 3);
        } else {
            // 8-bit PCM is unsigned: the upper byte plus 128, so -32768 becomes 0, -1 becomes 127,
            // 0 becomes 128 and 32767 becomes 255.
            QByteArray bytes(used, Qt::Uninitialized);
            for (qint64 i = 0; i < used; ++i)
                bytes[i] = char(quint8((samples[i] >> 8) + 128));
            ok = pcm_->write(bytes.constData(), used);
        }
        if (!ok)
            return fail(pcm_->errorText());
    } else {
        ok = encoder_->write(samples, frames);
        if (!ok)
            return fail(encoder_->error());
    }
    // Counted only after the write succeeded.
    writtenFrames_ += frames;
    return true;
}

bool AudioFileReaderWriter::Close()
{
    // Closing a reader only drops its decoder.
    if (decoder_) {
        decoder_.reset();
        return true;
    }
    if (!writing_)
        return true;
    // Cleared first, so Close runs its steps once even when they fail.
    writing_ = false;
    QString error;
    if (pcm_) {
        const bool ok = pcm_->close(0, error);
        pcm_.reset();
        if (!ok)
            QFile::remove(path_);
        return ok || fail(error);
    }
    const bool ok = encoder_->close(error);
    // On success the encoder's own count of frames replaces the one summed in Write.
    if (ok)
        writtenFrames_ = encoder_->framesWritten();
    encoder_.reset();
    return ok || fail(error);
}

CompressedAudioWriter::CompressedAudioWriter() = default;

CompressedAudioWriter::~CompressedAudioWriter()
{
    if (encoder_)
        encoder_->abandon();
}

void CompressedAudioWriter::SetRateAndChannels(qint32 sampleRate, qint32 channels)
{
    rate_ = sampleRate;
    channels_ = channels;
}

// The rate and channels are not checked here; the encoder's open judges them.
bool CompressedAudioWriter::Create(const QString& path)
{
    if (encoder_) {
        error_ = QStringLiteral("The object is already in use");
        return false;
    }
    EncoderSettings settings;
    settings.codec = QStringLiteral("wmav2");
    settings.muxer = QStringLiteral("asf");
    settings.sampleRate = rate_;
    settings.channels = channels_;
    // A bit rate of 0 or less becomes 128 kbit/s.
    settings.bitRate = qint64(bitRate_ > 0 ? bitRate_ : 128) * 1000;
    auto encoder = std::make_unique<AudioEncoder>();
    // The encoder is kept only when open succeeds; open fills error_ itself.
    if (!encoder->open(path, settings, error_))
        return false;
    encoder_ = std::move(encoder);
    writtenFrames_ = 0;
    return true;
}

bool CompressedAudioWriter::Write(const std::vector<qint16>& samples)
{
    return Write(samples.data(), qint64(samples.size()));
}

bool CompressedAudioWriter::Write(const qint16* samples, qint64 count)
{
    if (!encoder_) {
        error_ = QStringLiteral("No file is open for writing");
        return false;
    }
    // Whole frames only; a trailing partial frame is dropped.
    const qint64 frames = count / channels_;
    if (!encoder_->write(samples, frames)) {
        error_ = encoder_->error();
        return false;
    }
    writtenFrames_ += frames;
    return true;
}

bool CompressedAudioWriter::Close()
{
    if (!encoder_)
        return true;
    // The encoder goes either way, so Create can run again; writtenFrames_ stays until then, and
    // DurationMs still reports the closed file.
    const bool ok = encoder_->close(error_);
    encoder_.reset();
    return ok;
}

qint64 CompressedAudioWriter::DurationMs() const
{
    // The same rounding as the reader's milliseconds, from this writer's own rate.
    return rate_ > 0 ? roundHalfEven(double(writtenFrames_) * 1000.0 / rate_) : 0;
}

} // namespace orvana::audio
