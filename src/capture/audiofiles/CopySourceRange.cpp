// The range copy of the audio copier: resolves the range, scans its level for normalisation, then copies
// it block by block (rate and channel conversion, leading-silence cut, gain, mixing of a retained tail).
#include "capture/audiofiles/cCopyAudioFileRVM.h"

#include "base/common/modSorts.h"
#include "services/audio/AudioMath.h"
#include "services/audio/CVAudio4.h"

#include <algorithm>
#include <cmath>

using namespace orvana;
using namespace orvana::audio;

namespace {

// The whole percentage of `done` in `count`, within 0 ... 100.
qint16 percentOf(qint64 done, qint64 count)
{
    // For example, 1 done of 3 gives 33.33, which rounds to 33. Callers run only after count has
    // been checked to be at least 1, so the division never has a zero count.
    return qint16(std::clamp<qint64>(roundHalfEven(double(done) / double(count) * 100.0), 0, 100));
}

} // namespace

// StartTime and EndTime are written back with the range actually used: -1 becomes 0 for the start
// and the source duration for the end.
qint32 cCopyAudioFileRVM::CopySourceRange(AudioFileRecord& source, float& StartTime, float& EndTime,
                                          float RetainLastSecs, bool& Cancel)
{
    // Checks and range.
    if (!source.ReaderWriter || !source.Format)
        return setCode(ceSourceInvalid);
    if (!destination_.ReaderWriter && !destination_.CompressedWriter)
        return setCode(ceDestinationInvalid);
    AudioFileReaderWriter& reader = *source.ReaderWriter;
    const qint32 sourceRate = reader.SampleRate();
    const qint32 sourceChannels = reader.Channels();
    qint64 startFrame = 0;
    // A StartTime of -1 means the start of the source.
    if (StartTime == -1.0f) {
        StartTime = 0.0f;
    } else {
        // A NaN start also fails this test, because both of its comparisons are false.
        if (!(StartTime >= 0.0f && StartTime <= source.Duration))
            return setCode(ceStartInvalid);
        // For example, 1.5 s at 44100 Hz gives start frame 66150.
        startFrame = roundHalfEven(double(StartTime) * sourceRate);
    }
    qint64 endFrame = 0;
    // The end is compared in whole milliseconds. An end that rounds to the duration takes the
    // whole source length: with a duration of 10.0004 s, an EndTime of 10.0 gives 10000 on both
    // sides and ends at source.Length.
    if (EndTime == -1.0f ||
        roundHalfEven(double(EndTime) * 1000.0) >= roundHalfEven(double(source.Duration) * 1000.0)) {
        EndTime = source.Duration;
        endFrame = source.Length;
    } else {
        endFrame = roundHalfEven(double(EndTime) * sourceRate);
    }
    if (startFrame > endFrame)
        return setCode(ceStartAfterEnd);
    const qint64 count = endFrame - startFrame;
    if (count < 1)
        return setCode(ceNoAudio);
    // Frame offset within the range where the retained tail begins, or -1 when no tail is
    // retained. For example, 10 s at 44100 Hz with 2 s retained gives 352800. A retain time longer
    // than the range clamps the offset to 0, which makes the whole range tail.
    const qint64 retainPoint =
        RetainLastSecs > 0.0f ? roundHalfEven(std::clamp(double(count) - double(RetainLastSecs) * sourceRate,
                                                         0.0, double(count)))
                              : -1;
    const qint32 destRate = destination_.Format->SampleRate;
    const qint32 destChannels = destination_.Format->Channels;
    const bool conversion = sourceRate != destRate || sourceChannels != destChannels;
    processor_.Channels_let(sourceChannels);
    processor_.SampleRate_let(sourceRate);
    // A scale of 100 means unity gain; the scan pass may change it.
    CurrentItemScaleFactor_ = 100.0f;

    bool writeFailed = false;
    qint64 framesWritten = 0;
    // Progress and end are reported only when the copy was not cancelled, and Cancel is tested
    // again after each emit because a receiver may set it. Cancel is checked before write failure,
    // and write failure before no audio.
    const auto end = [&] {
        if (!Cancel) {
            emit AddAudioProgress(100, Cancel);
            if (!Cancel)
                emit AddAudioEnd();
        }
        if (Cancel)
            return setCode(ceCancelled);
        if (writeFailed)
            return setCode(ceDestinationNotCreated);
        // A range that came out without a sample (silent throughout) is no audio, not a success.
        if (framesWritten == 0 && PendingMixFrames_ == 0)
            return setCode(ceNoAudio);
        return setCode(ceNoProblem);
    };
    const auto cancelled = [&] { return setCode(ceCancelled); };

    // Scan pass.
    if (Normalise_) {
        emit ScanAudioStart(Cancel);
        if (Cancel)
            return cancelled();
        reader.Seek(startFrame, 3);
        CurrentItemMaxPercentage_ = 0.0f;
        CurrentItemPeakValue_ = 0;
        qint64 done = 0;
        const bool loudness = NormalisationMode_ == nmLoudness;
        // Loudness is measured in 50 ms windows, which is 2205 frames at 44100 Hz, and never fewer
        // than 1 frame.
        const qint64 windowLength = std::max<qint64>(roundHalfEven(50.0 / 1000.0 * sourceRate), 1);
        std::vector<double> windowLevels;
        if (loudness)
            windowLevels.reserve(
                size_t(std::max<qint64>(roundHalfEven(double(count) / double(windowLength)), 0)));
        qint16 lastPercent = -1;
        while (done < count) {
            const qint16 percent = percentOf(done, count);
            if (percent != lastPercent) {
                lastPercent = percent;
                emit ScanAudioProgress(percent, Cancel);
                if (Cancel)
                    return cancelled();
            }
            // The scan reads at most one second of frames per block.
            const qint64 blockLength = std::min<qint64>(sourceRate, count - done);
            if (blockLength <= 0)
                break;
            std::vector<qint16> block = reader.Read(blockLength);
            // A read of one sample or none is taken as the end of the source.
            if (block.size() <= 1)
                break;
            done += roundHalfEven(double(block.size()) / sourceChannels);
            float left = 0.0f;
            float right = 0.0f;
            const float level = cvAudio::AudioScanBufferForMaxLevel(block.data(), qint32(block.size() * 2),
                                                                    qint16(sourceChannels), left, right, 24);
            if (level > CurrentItemMaxPercentage_) {
                CurrentItemMaxPercentage_ = level;
                // For example, a level of 50 gives 16383.5, which rounds half-even to 16384.
                CurrentItemPeakValue_ = qint16(roundHalfEven(double(level) / 100.0 * 32767.0));
            }
            if (loudness) {
                processor_.Filter(block, 150, 390);
                double leftSum = 0.0;
                double rightSum = 0.0;
                qint64 frames = 0;
                const size_t channels = size_t(sourceChannels);
                for (size_t at = 0; at + channels <= block.size(); at += channels) {
                    // Before squaring, the first two channels are capped at the peak value found
                    // so far.
                    for (size_t c = 0; c < std::min<size_t>(channels, 2); ++c)
                        block[at + c] = std::min(block[at + c], CurrentItemPeakValue_);
                    leftSum += double(block[at]) * block[at];
                    if (channels >= 2)
                        rightSum += double(block[at + 1]) * block[at + 1];
                    if (++frames == windowLength) {
                        // For stereo, the window's level is the mean of the two channels' sums.
                        if (channels >= 2)
                            leftSum = (leftSum + rightSum) / 2.0;
                        const double meanSquare = leftSum / double(frames);
                        // A silent window gets an RMS of 1 rather than 0. That keeps the logarithm
                        // finite, at about -90.3 dB.
                        const double rms = leftSum > 0.0 ? std::sqrt(meanSquare) : 1.0;
                        windowLevels.push_back(20.0 * std::log10(rms / 32767.0));
                        leftSum = rightSum = 0.0;
                        frames = 0;
                    }
                }
            }
        }
        if (loudness && !windowLevels.empty()) {
            const qint32 n = qint32(windowLevels.size());
            modSorts::ShellSortMemory(windowLevels.data(), n, 8, modSorts::CompareDoubles);
            // Takes the window at 95 percent of the sorted list: with n = 100, index 95 reads
            // element 94. With n = 1, the only window is used.
            const qint64 index = std::clamp<qint64>(roundHalfEven(n * 0.95), 1, n);
            const float loud = std::clamp(
                AudioProcessor::DecibelsToPercent(float(windowLevels[size_t(index - 1)])), 0.0f, 100.0f);
            if (loud > 0.0f) {
                // The gain is capped so that the peak times the factor stays at or below 100. For
                // example, target 50 and loudness 25 give a factor of 2. With a peak of 60 that
                // would reach 120, so the factor becomes 100/60 and the scale becomes about 166.7.
                float factor = NormalisePercentage_ / loud;
                if (float(factor * CurrentItemMaxPercentage_) > 100.0f)
                    factor = 100.0f / CurrentItemMaxPercentage_;
                CurrentItemScaleFactor_ = factor * 100.0f;
            }
        } else if (CurrentItemMaxPercentage_ > 0.0f) {
            // The loudest block reaches the target, but never beyond full scale.
            CurrentItemScaleFactor_ =
                std::min(NormalisePercentage_, 100.0f) / CurrentItemMaxPercentage_ * 100.0f;
        }
        // Both scan signals are sent before Cancel is checked, so the scan's end is always
        // reported.
        emit ScanAudioProgress(100, Cancel);
        emit ScanAudioEnd();
        if (Cancel)
            return cancelled();
    }

    // Copy pass.
    processor_.Channels_let(destChannels);
    processor_.SampleRate_let(destRate);
    converter_.SetInputFormat(sourceRate, sourceChannels);
    converter_.SetOutputFormat(destRate, destChannels, 16);
    converter_.Prepare(1);
    emit AddAudioStart(Cancel);
    if (Cancel)
        return cancelled();
    reader.Seek(startFrame, 3);
    qint64 done = 0;
    // Without AutoTop_, audio counts as started from the first block.
    bool started = !AutoTop_;
    // Once set, inTail stays set, so every block from the retain point onward is collected and not
    // written.
    bool inTail = false;
    std::vector<qint16> tail;
    const float trimLevel = AudioProcessor::PercentToLevel(AutoTopThreshold_);

    // Each block is handled in a fixed order: cut leading silence, apply gain, mix in the pending
    // tail of an earlier copy, then either collect it as tail or write it.
    const auto handle = [&](std::vector<qint16>& block) {
        if (AutoTop_ && !started) {
            // Once a block still holds more than one sample after the cut, started stays true, so
            // later blocks are never cut.
            processor_.TrimStartBelowLevel(block, trimLevel, 0);
            if (block.size() > 1)
                started = true;
        }
        if (!started)
            return;
        if (CurrentItemScaleFactor_ != 100.0f && Normalise_)
            AudioProcessor::ApplyGain(block, CurrentItemScaleFactor_);
        // The frame count is taken before mixing, from the block in the destination's channel
        // count.
        const qint64 blockFrames = roundHalfEven(double(block.size()) / destChannels);
        if (PendingMixFrames_ >= 1) {
            if (PendingMixSamples_.size() > 1)
                block = AudioProcessor::Mix(block, MixVolume_, PendingMixSamples_, MixVolume_);
            // When the block is shorter than the pending tail, only the samples it covered are
            // dropped and the rest waits for the next block.
            if (blockFrames < PendingMixFrames_) {
                const size_t drop = std::min(block.size(), PendingMixSamples_.size());
                PendingMixSamples_.erase(PendingMixSamples_.begin(),
                                         PendingMixSamples_.begin() + qsizetype(drop));
                PendingMixFrames_ = roundHalfEven(double(PendingMixSamples_.size()) / destChannels);
            } else {
                PendingMixSamples_.clear();
                PendingMixFrames_ = 0;
            }
        }
        if (inTail) {
            tail.insert(tail.end(), block.begin(), block.end());
            return;
        }
        if (block.empty())
            return;
        if (!writeBlock(block)) {
            writeFailed = true;
            return;
        }
        // Frames written and the destination's length and duration grow only after a successful
        // write.
        framesWritten += blockFrames;
        destination_.Length += blockFrames;
        destination_.Duration += float(double(blockFrames) / destRate);
    };

    qint16 lastPercent = -1;
    while (done < count && !writeFailed) {
        const qint16 percent = percentOf(done, count);
        if (percent != lastPercent) {
            lastPercent = percent;
            emit AddAudioProgress(percent, Cancel);
            if (Cancel)
                return cancelled();
        }
        qint64 blockLength = sourceRate;
        if (retainPoint >= 0) {
            // Reading stops exactly at the retain point. For example, with done at 352000 and the
            // retain point at 352800, the block is 800 frames. The next pass then reads the whole
            // remaining tail in one block.
            if (!inTail && done < retainPoint) {
                if (done + blockLength >= retainPoint)
                    blockLength = retainPoint - done;
            } else {
                inTail = true;
                blockLength = count - done;
            }
        }
        blockLength = std::min(blockLength, count - done);
        if (PendingMixFrames_ > 0)
            blockLength = std::min(blockLength, PendingMixFrames_);
        if (blockLength < 1)
            break;
        std::vector<qint16> block = reader.Read(blockLength);
        if (block.empty())
            break;
        // Progress counts the frames actually read, which a short read keeps in step.
        done += roundHalfEven(double(block.size()) / sourceChannels);
        if (conversion)
            block = converter_.Convert(block);
        handle(block);
    }
    if (conversion && !writeFailed) {
        // What the converter's filter still holds belongs to the end of the range.
        std::vector<qint16> rest = converter_.Flush();
        // The flushed remainder goes through the same handling, so it is trimmed, gained, mixed or
        // collected like any other block.
        if (!rest.empty())
            handle(rest);
    }
    if (!tail.empty()) {
        if (PendingMixFrames_ >= 1)
            tail.insert(tail.end(), PendingMixSamples_.begin(), PendingMixSamples_.end());
        PendingMixSamples_ = AudioProcessor::CopyBlock(tail);
        // The collected tail becomes the pending mix for the next copy, and its frame count is
        // taken in the destination's channels.
        PendingMixFrames_ = roundHalfEven(double(PendingMixSamples_.size()) / destChannels);
    }
    return end();
}
