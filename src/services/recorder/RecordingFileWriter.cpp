/*
 * Turns blocks of interleaved 16-bit input samples into a recording file through one of two
 * writers: a CompressedAudioWriter for WMA, or an AudioFileReaderWriter for WAV, MP3, OGG and MP2.
 * Create picks and prepares the writer. When the input's rate or channels differ from the
 * format's, it also adds an AudioFormatConverter. Write passes each block through the converter,
 * when there is one, and then to the writer. Close flushes the converter, completes the writer and
 * decides whether the file stays. open_ gates Write and Close, failed_ marks a file whose write
 * went wrong, and frames_ counts frames in the format's layout for Seconds.
 */
#include "services/recorder/RecordingFileWriter.h"

#include "services/audio/AudioFileReaderWriter.h"
#include "services/audio/AudioFormatConverter.h"
#include "services/audio/RiffFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace orvana {

using audio::AudioFileReaderWriter;
using audio::AudioFormatConverter;
using audio::CompressedAudioWriter;

RecordingFileWriter::RecordingFileWriter() = default;

// Destroying an open writer discards the file rather than keeping a possibly incomplete one.
RecordingFileWriter::~RecordingFileWriter()
{
    if (open_)
        Close(false);
}

bool RecordingFileWriter::fail(const QString& text)
{
    error_ = text;
    return false;
}

// Any earlier file is discarded first. Every check on format and input runs before the old file at
// `path` is removed, so a rejected format or input leaves that file in place.
bool RecordingFileWriter::Create(const QString& path, const AudioFormat& format, qint32 inputRate,
                                 qint32 inputChannels)
{
    if (open_)
        Close(false);
    error_.clear();
    failed_ = false;
    frames_ = 0;
    if (path.isEmpty())
        return fail(QStringLiteral("No file to record into"));
    // Only mono or stereo with a positive rate is accepted, both for the recording format and for
    // the input.
    if (format.SampleRate < 1 || (format.Channels != 1 && format.Channels != 2))
        return fail(QStringLiteral("The recording format's rate or channels cannot be recorded: ") +
                    format.Description_get());
    if (inputRate < 1 || inputChannels < 1 || inputChannels > 2)
        return fail(QStringLiteral("The input's rate or channels cannot be recorded"));
    if (QFileInfo::exists(path) && !QFile::remove(path))
        return fail(QStringLiteral("The old file cannot be removed: ") + path);

    rate_ = format.SampleRate;
    channels_ = format.Channels;
    // WMA goes to its own writer. All other format types share AudioFileReaderWriter and differ
    // only in how its format is set and which file type Create receives.
    if (format.FormatType == aftWMA) {
        auto writer = std::make_unique<CompressedAudioWriter>();
        if (!format.CompressedText.isEmpty())
            writer->SetCompressedText(format.CompressedText);
        writer->SetCompressedFlag(format.CompressedFlag);
        writer->SetRateAndChannels(rate_, channels_);
        writer->SetBitRate(format.BitRate);
        if (!writer->Create(path))
            return fail(writer->LastError());
        compressed_ = std::move(writer);
    } else {
        auto writer = std::make_unique<AudioFileReaderWriter>();
        qint32 fileType = audio::awfOther;
        switch (format.FormatType) {
        case aftWAV:
            fileType = audio::awfWave;
            if (format.FormatTag == wftImaAdpcm) {
                // The writer takes IMA ADPCM from the format of a WAV file.
                QTemporaryDir folder;
                const QString templateFile = folder.filePath(QStringLiteral("format.wav"));
                audio::RiffWaveWriter riff;
                QString error;
                const QByteArray chunk = audio::imaAdpcmFormatChunk(rate_, channels_);
                if (chunk.isEmpty() || !folder.isValid() ||
                    !riff.create(templateFile, chunk, true, true, error) || !riff.close(0, error) ||
                    !writer->UseTemplateFile(templateFile))
                    return fail(QStringLiteral("The IMA ADPCM format cannot be made: ") + error +
                                writer->LastError());
            } else {
                writer->SetPcmFormat(rate_, channels_, format.BitsPerSample);
            }
            break;
        case aftMP3: {
            audio::AcmFormat acm;
            acm.BitRate = format.BitRate;
            acm.Channels = channels_;
            acm.SampleRate = rate_;
            writer->SetAcmFormat(acm);
            fileType = audio::awfMp3;
            break;
        }
        case aftOGG:
            writer->SetOggFormat(rate_, channels_, format.BitRate, 0, 0, true);
            fileType = audio::awfOgg;
            break;
        case aftMP2:
            writer->SetMp2Format(rate_, format.BitRate, channels_);
            fileType = audio::awfMp2;
            break;
        default:
            return fail(QStringLiteral("Audio cannot be recorded in this format: ") +
                        format.Description_get());
        }
        writer->SetRateAndChannels(rate_, channels_);
        if (!writer->Create(path, fileType))
            return fail(writer->LastError());
        writer_ = std::move(writer);
    }
    // The converter exists only when the layouts differ: a 48000 Hz stereo input into a 44100 Hz
    // mono format gets one, while a matching input's blocks reach the writer unchanged.
    if (inputRate != rate_ || inputChannels != channels_) {
        converter_ = std::make_unique<AudioFormatConverter>();
        converter_->SetInputFormat(inputRate, inputChannels);
        converter_->SetOutputFormat(rate_, channels_);
        if (!converter_->Prepare()) {
            converter_.reset();
            // open_ is set only so that Close(false) goes through its closing path and releases
            // the writer that was just made.
            open_ = true;
            Close(false);
            return fail(QStringLiteral("The input's audio cannot be converted to the recording format"));
        }
    }
    path_ = path;
    open_ = true;
    return true;
}

bool RecordingFileWriter::writeConverted(const std::vector<qint16>& samples)
{
    // An empty block is accepted without touching either writer.
    if (samples.empty())
        return true;
    // Exactly one of writer_ and compressed_ is set while the file is open, so the other branch
    // always has the WMA writer.
    const bool ok = writer_ ? writer_->Write(samples) : compressed_->Write(samples);
    if (!ok) {
        // failed_ makes every later Write refuse, and makes Close remove the file even when asked
        // to keep it.
        failed_ = true;
        return fail(writer_ ? writer_->LastError() : compressed_->LastError());
    }
    // Counts frames in the format's channels: 4410 stereo samples after conversion add 2205
    // frames.
    frames_ += qint64(samples.size()) / channels_;
    return true;
}

bool RecordingFileWriter::Write(const std::vector<qint16>& samples)
{
    // After a failure, the stored reason is returned again in place of the generic text.
    if (!open_ || failed_)
        return fail(error_.isEmpty() ? QStringLiteral("No file is open for recording") : error_);
    return writeConverted(converter_ ? converter_->Convert(samples) : samples);
}

double RecordingFileWriter::Seconds() const
{
    // For example, 88200 frames at 44100 Hz give 2.0; it is 0 until a format's rate has been set.
    return rate_ > 0 ? double(frames_) / rate_ : 0.0;
}

bool RecordingFileWriter::Close(bool keep)
{
    // A writer that is already closed reports success for a discard and failure for a keep.
    if (!open_)
        return !keep;
    open_ = false;
    // Audio still held by the converter is written only when the file is being kept and no write
    // has failed.
    if (keep && converter_ && !failed_)
        writeConverted(converter_->Flush());
    bool completed = true;
    if (writer_) {
        completed = writer_->Close();
        if (!completed)
            error_ = writer_->LastError();
    }
    if (compressed_) {
        // Both writers' results are combined, and the first error text found is the one kept.
        completed = compressed_->Close() && completed;
        if (!completed && error_.isEmpty())
            error_ = compressed_->LastError();
    }
    writer_.reset();
    compressed_.reset();
    converter_.reset();
    // A file is kept only if asked, never failed, completed by its writer and holding at least one
    // frame; any other outcome deletes it from disk.
    const bool kept = keep && !failed_ && completed && frames_ > 0;
    if (!kept && QFileInfo::exists(path_))
        QFile::remove(path_);
    if (keep && !kept && error_.isEmpty())
        error_ = QStringLiteral("Nothing was recorded");
    // So Close(false) returns true even after a failure, and Close(true) is false whenever the
    // file was removed.
    return kept || !keep;
}

} // namespace orvana
