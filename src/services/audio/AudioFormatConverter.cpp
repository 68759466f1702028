/*
 * Two helpers for blocks of interleaved 16-bit samples. AudioFormatConverter wraps a libswresample
 * context: the Set methods store rates and channel counts and drop any prepared resampler, Prepare
 * builds a new one, Convert runs once per block, and Flush drains what is left at the end.
 * AudioProcessor keeps biquad state for each channel across Filter calls and redesigns it when the
 * cutoffs or the rate change. Its trim, gain and mix operations work on one block at a time,
 * rounding and clamping through saturate.
 */
#include "services/audio/AudioFormatConverter.h"

#include "services/audio/FfmpegSupport.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvana::audio {

namespace {

qint16 saturate(double value)
{
    return qint16(std::clamp(std::nearbyint(value), -32768.0, 32767.0));
}

} // namespace

struct AudioFormatConverter::State
{
    ff::Resampler resampler;
};

AudioFormatConverter::AudioFormatConverter() = default;
AudioFormatConverter::~AudioFormatConverter() = default;

void AudioFormatConverter::SetInputFormat(qint32 sampleRate, qint32 channels)
{
    inRate_ = sampleRate;
    inChannels_ = channels;
    // Any format change discards the resampler, so Convert returns nothing until Prepare runs
    // again.
    state_.reset();
}

// The bits-per-sample argument is ignored; output is always 16-bit.
void AudioFormatConverter::SetOutputFormat(qint32 sampleRate, qint32 channels, qint32)
{
    outRate_ = sampleRate;
    outChannels_ = channels;
    state_.reset();
}

bool AudioFormatConverter::Prepare(qint32)
{
    // Resetting first means a failed Prepare leaves the converter unprepared rather than set up
    // for the old formats.
    state_.reset();
    if (inRate_ < 1 || outRate_ < 1 || inChannels_ < 1 || outChannels_ < 1)
        return false;
    QString error;
    // The default layouts are needed only while the resampler is made and are released right
    // after, whether that succeeds or fails.
    AVChannelLayout in = ff::defaultLayout(inChannels_);
    AVChannelLayout out = ff::defaultLayout(outChannels_);
    auto state = std::make_unique<State>();
    state->resampler =
        ff::makeResampler(in, AV_SAMPLE_FMT_S16, inRate_, out, AV_SAMPLE_FMT_S16, outRate_, error);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    // The error text is dropped; on failure state_ stays empty.
    if (!state->resampler)
        return false;
    state_ = std::move(state);
    return true;
}

std::vector<qint16> AudioFormatConverter::Convert(const std::vector<qint16>& block)
{
    std::vector<qint16> result;
    if (!state_)
        return result;
    // A trailing partial frame is ignored: 1001 samples of stereo give 500 frames.
    const int frames = int(block.size() / size_t(inChannels_));
    // The upper bound on output for these frames plus any input the resampler still holds from
    // earlier blocks.
    const int room = swr_get_out_samples(state_->resampler.get(), frames);
    if (room <= 0)
        return result;
    result.resize(size_t(room) * size_t(outChannels_));
    auto* out = reinterpret_cast<uint8_t*>(result.data());
    const auto* in = reinterpret_cast<const uint8_t*>(block.data());
    const int made = swr_convert(state_->resampler.get(), &out, room, &in, frames);
    // The buffer shrinks to what was actually produced; a negative result (an error) leaves it
    // empty.
    result.resize(size_t(std::max(made, 0)) * size_t(outChannels_));
    return result;
}

std::vector<qint16> AudioFormatConverter::Flush()
{
    std::vector<qint16> result;
    if (!state_)
        return result;
    // With zero input frames the bound covers only the buffered delay; the null input below drains
    // it.
    const int room = swr_get_out_samples(state_->resampler.get(), 0);
    if (room <= 0)
        return result;
    result.resize(size_t(room) * size_t(outChannels_));
    auto* out = reinterpret_cast<uint8_t*>(result.data());
    const int made = swr_convert(state_->resampler.get(), &out, room, nullptr, 0);
    result.resize(size_t(std::max(made, 0)) * size_t(outChannels_));
    return result;
}

void AudioProcessor::Channels_let(qint32 channels)
{
    // At least one channel is kept. The history is cleared so the next Filter sizes it for the new
    // count.
    channels_ = std::max(channels, 1);
    history_.clear();
}

void AudioProcessor::SampleRate_let(qint32 rate)
{
    rate_ = std::max(rate, 1);
    // Setting -1 makes the next Filter redesign for any cutoffs other than -1, since the
    // coefficients depend on the rate.
    designedLow_ = designedHigh_ = -1;
    history_.clear();
}

void AudioProcessor::design(float lowHz, float highHz)
{
    // A Q of 1/√2 gives a Butterworth response with no peak at the cutoff.
    const double q = std::numbers::sqrt2 / 2.0;
    const auto make = [&](double hz, bool high) {
        Biquad b;
        // The default coefficients (b0 = 1, the rest 0) pass the input unchanged, so a cutoff of
        // 30000 Hz at 44100 Hz turns the low-pass off.
        if (hz <= 0.0 || hz >= rate_ / 2.0)
            return b; // passes everything
        // The coefficients are divided by a0 so Filter's difference equation assumes a0 = 1; 1000
        // Hz at 44100 Hz gives w0 ≈ 0.1425.
        const double w0 = 2.0 * std::numbers::pi * hz / rate_;
        const double alpha = std::sin(w0) / (2.0 * q);
        const double c = std::cos(w0);
        const double a0 = 1.0 + alpha;
        if (high) {
            b.b0 = (1.0 + c) / 2.0 / a0;
            b.b1 = -(1.0 + c) / a0;
        } else {
            b.b0 = (1.0 - c) / 2.0 / a0;
            b.b1 = (1.0 - c) / a0;
        }
        b.b2 = b.b0;
        b.a1 = -2.0 * c / a0;
        b.a2 = (1.0 - alpha) / a0;
        return b;
    };
    highPass_ = make(lowHz, true);
    lowPass_ = make(highHz, false);
    designedLow_ = lowHz;
    designedHigh_ = highHz;
    history_.clear();
}

void AudioProcessor::Filter(std::vector<qint16>& block, float lowHz, float highHz)
{
    // Exact float comparison, so the filter is redesigned only when a cutoff really changes.
    if (lowHz != designedLow_ || highHz != designedHigh_)
        design(lowHz, highHz);
    // Eight doubles per channel: each of the two stages keeps its last two inputs (h[0], h[1]) and
    // last two outputs (h[2], h[3]).
    if (history_.size() != size_t(channels_) * 8)
        history_.assign(size_t(channels_) * 8, 0.0);
    const size_t channels = size_t(channels_);
    for (size_t i = 0; i < block.size(); ++i) {
        // Sample i belongs to channel i % channels; in stereo the even indices are the first
        // channel.
        double* h = &history_[(i % channels) * 8];
        double x = block[i];
        for (const Biquad* f : {&highPass_, &lowPass_}) {
            const double y = f->b0 * x + f->b1 * h[0] + f->b2 * h[1] - f->a1 * h[2] - f->a2 * h[3];
            h[1] = h[0];
            h[0] = x;
            h[3] = h[2];
            h[2] = y;
            x = y;
            // Moves to the second stage's four values, so the low-pass is fed the high-pass
            // output.
            h += 4;
        }
        block[i] = saturate(x);
    }
}

float AudioProcessor::DecibelsToPercent(float decibels)
{
    // -6 dB gives about 50.1 % and -20 dB gives 10 %.
    return float(100.0 * std::pow(10.0, double(decibels) / 20.0));
}

float AudioProcessor::PercentToLevel(float percent)
{
    // 50 % gives 16383.5; the trims compare magnitudes with this value.
    return float(double(percent) / 100.0 * 32767.0);
}

void AudioProcessor::TrimStartBelowLevel(std::vector<qint16>& block, float level, qint32) const
{
    const size_t channels = size_t(channels_);
    size_t frame = 0;
    const size_t frames = block.size() / channels;
    for (; frame < frames; ++frame) {
        bool loud = false;
        for (size_t c = 0; c < channels; ++c)
            loud = loud || std::abs(int(block[frame * channels + c])) > level;
        if (loud)
            break;
    }
    block.erase(block.begin(), block.begin() + qsizetype(frame * channels));
}

void AudioProcessor::TrimEndBelowLevel(std::vector<qint16>& block, float level) const
{
    const size_t channels = size_t(channels_);
    size_t frames = block.size() / channels;
    while (frames > 0) {
        bool loud = false;
        for (size_t c = 0; c < channels; ++c)
            loud = loud || std::abs(int(block[(frames - 1) * channels + c])) > level;
        if (loud)
            break;
        --frames;
    }
    // Also drops any trailing partial frame, because the size becomes whole frames only.
    block.resize(frames * channels);
}

void AudioProcessor::ApplyGain(std::vector<qint16>& block, float percent)
{
    // 150 % turns 30000 into 45000, which saturate clips to 32767.
    const double factor = double(percent) / 100.0;
    for (qint16& sample : block)
        sample = saturate(sample * factor);
}

std::vector<qint16> AudioProcessor::Mix(const std::vector<qint16>& a, float volumeA,
                                        const std::vector<qint16>& b, float volumeB)
{
    // The output has the length of a: past the end of a shorter b, only a is heard, and the part
    // of a longer b beyond a's length is dropped.
    std::vector<qint16> mixed(a.size());
    const double fa = double(volumeA) / 100.0;
    const double fb = double(volumeB) / 100.0;
    for (size_t i = 0; i < mixed.size(); ++i) {
        const double x = a[i] * fa + (i < b.size() ? b[i] * fb : 0.0);
        mixed[i] = saturate(x);
    }
    return mixed;
}

} // namespace orvana::audio
