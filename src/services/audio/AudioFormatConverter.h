#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

namespace orvana::audio {

// Converts blocks of interleaved 16-bit samples from one sample rate and channel count to another
// (libswresample). The converter keeps the audio that its filter holds back between blocks; Flush gives
// the rest at the end, so that the converted audio has the length of the original.
class AudioFormatConverter
{
public:
    AudioFormatConverter();
    ~AudioFormatConverter();
    AudioFormatConverter(const AudioFormatConverter&) = delete;
    AudioFormatConverter& operator=(const AudioFormatConverter&) = delete;

    void SetInputFormat(qint32 sampleRate, qint32 channels);
    // Only 16 bits per sample are made.
    void SetOutputFormat(qint32 sampleRate, qint32 channels, qint32 bitsPerSample = 16);
    // Makes the converter ready for the formats set; `mode` is accepted as callers pass it (1). False
    // when the formats cannot be converted.
    bool Prepare(qint32 mode = 1);
    // The block converted; empty when the converter is not prepared (or holds the audio back).
    std::vector<qint16> Convert(const std::vector<qint16>& block);
    // What the converter still holds, converted.
    std::vector<qint16> Flush();

private:
    struct State;
    std::unique_ptr<State> state_;
    qint32 inRate_ = 0;
    qint32 inChannels_ = 0;
    qint32 outRate_ = 0;
    qint32 outChannels_ = 0;
};

// Block processing of interleaved 16-bit samples for the audio copier.
class AudioProcessor
{
public:
    // The layout of the blocks that follow; setting either starts the filter afresh.
    void Channels_let(qint32 channels);
    void SampleRate_let(qint32 rate);
    qint32 Channels_get() const { return channels_; }
    qint32 SampleRate_get() const { return rate_; }

    // Filters the block in place for the loudness measure: a band for the voice, a second-order
    // high-pass at `lowHz` and a second-order low-pass at `highHz`. The filter runs on across blocks.
    void Filter(std::vector<qint16>& block, float lowHz, float highHz);
    // A level in decibels of full scale as percent of full scale (0 dB is 100 %).
    static float DecibelsToPercent(float decibels);
    // A level in percent of full scale as the sample magnitude TrimStartBelowLevel compares with.
    static float PercentToLevel(float percent);
    // Removes the leading frames in which no sample's magnitude lies above `level`; `mode` is accepted
    // as callers pass it (0).
    void TrimStartBelowLevel(std::vector<qint16>& block, float level, qint32 mode = 0) const;
    // Removes the trailing frames in which no sample's magnitude lies above `level`.
    void TrimEndBelowLevel(std::vector<qint16>& block, float level) const;
    // Scales the block (100 leaves it unchanged); samples pushed beyond full scale stop at full scale.
    static void ApplyGain(std::vector<qint16>& block, float percent);
    // The first block with the start of the second mixed into it, each at its volume in percent; as long
    // as the first block.
    static std::vector<qint16> Mix(const std::vector<qint16>& a, float volumeA, const std::vector<qint16>& b,
                                   float volumeB);
    static std::vector<qint16> CopyBlock(const std::vector<qint16>& block) { return block; }

private:
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };
    void design(float lowHz, float highHz);

    qint32 channels_ = 1;
    qint32 rate_ = 44100;
    float designedLow_ = -1;
    float designedHigh_ = -1;
    Biquad highPass_;
    Biquad lowPass_;
    // Per channel: the two stages' last two inputs and outputs.
    std::vector<double> history_;
};

} // namespace orvana::audio
