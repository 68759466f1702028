#pragma once

// Handles of the FFmpeg libraries, each freed by its owner, and the texts of FFmpeg's error numbers.
// Used inside the audio library only.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <QString>

#include <memory>

namespace orvana::audio::ff {

struct InputCloser
{
    void operator()(AVFormatContext* context) const;
};
struct CodecFreer
{
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ResamplerFreer
{
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FifoFreer
{
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Resampler = std::unique_ptr<SwrContext, ResamplerFreer>;
using Fifo = std::unique_ptr<AVAudioFifo, FifoFreer>;

// FFmpeg's text for an error number.
QString errorText(int code);

// Silences FFmpeg's own console output (the routines report their failures themselves) and sets the
// largest single allocation FFmpeg may make (kMaxAllocation); runs once per process.
void quietLogging();

// Bounds of reading an outside file: the bytes read to tell its kind and its streams, the stream time
// analysed for them, and the largest block FFmpeg may allocate at once (a crafted header cannot make it
// ask for gigabytes).
constexpr qint64 kProbeBytes = qint64(1) << 20;
constexpr qint64 kAnalyseMicroseconds = 5'000'000;
constexpr size_t kMaxAllocation = size_t(64) << 20;

// When an input stops: at `deadlineMs` milliseconds after it was opened (0: no deadline) or when the
// worker that reads it is cancelled (see AudioWork.h).
struct InputLimits
{
    qint64 deadlineMs = 0;
};

// Opens an outside file for reading within kProbeBytes and kAnalyseMicroseconds, with an interrupt check
// that ends any read once the limits say so. The check's state lives in `input`'s opaque slot and is freed
// with it. FFmpeg's error number (< 0) on failure, with `input` empty.
int openInput(const QString& path, Input& input, const InputLimits& limits);

// The channel layout FFmpeg uses for a plain count of channels.
AVChannelLayout defaultLayout(int channels);

// A resampler from one layout, format and rate to another; one channel into two goes at full level into
// both. Null with `error` when it cannot be made.
Resampler makeResampler(const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate,
                        const AVChannelLayout& outLayout, AVSampleFormat outFormat, int outRate,
                        QString& error);

} // namespace orvana::audio::ff
