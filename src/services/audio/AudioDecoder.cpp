/*
 * Decodes a file's best audio stream with FFmpeg into a queue of interleaved 16-bit samples. open
 * probes the file and fixes the output rate and channel count, and start builds the demuxer and
 * decoder state. read pulls from the queue and calls decodeMore, which feeds packets to the
 * decoder and hands each decoded frame to convert for resampling into the queue. seek moves
 * forward by reading and discarding, and backward by rebuilding the state from the start;
 * position_ counts only frames handed out by read, so it stays exact.
 */
#include "services/audio/AudioDecoder.h"

#include "services/audio/AudioProbe.h"
#include "services/audio/FfmpegSupport.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace orvana::audio {

struct AudioDecoder::State
{
    ff::Input input;
    ff::Codec codec;
    int stream = -1;
    ff::Packet packet{av_packet_alloc()};
    ff::Frame frame{av_frame_alloc()};
    ff::Resampler resampler;
    // The input layout, format and rate the current resampler was built for; a frame that differs
    // in any of them gets a new resampler.
    AVChannelLayout resamplerLayout{};
    int resamplerFormat = -1;
    int resamplerRate = 0;
    // Converted samples not yet read; entries before pendingStart have already been handed out,
    // which avoids erasing from the front on every read.
    std::vector<qint16> pending;
    size_t pendingStart = 0;
    // Set once the decoder has been sent the end-of-input packet; from then on, an EAGAIN from it
    // ends the audio.
    bool flushing = false;
    // Set at the end of the audio or after an error; read stops decoding once it is set.
    bool finished = false;

    ~State() { av_channel_layout_uninit(&resamplerLayout); }
    size_t available() const { return pending.size() - pendingStart; }
};

bool isWindowsMedia(const AudioProbeResult& probe)
{
    return probe.container == QLatin1String("asf") || probe.codec.startsWith(QLatin1String("wma"));
}

AudioDecoder::AudioDecoder() : probe_(std::make_unique<AudioProbeResult>()) {}

AudioDecoder::~AudioDecoder() = default;

bool AudioDecoder::isOpen() const
{
    return state_ != nullptr;
}

void AudioDecoder::close()
{
    state_.reset();
    position_ = 0;
}

bool AudioDecoder::open(const QString& path, bool allowWma, QString& error)
{
    // Any earlier file's state and position are dropped first, so a failed open leaves the decoder
    // closed.
    close();
    path_ = path;
    allowWma_ = allowWma;
    if (!probeAudioFile(path, *probe_, error))
        return false;
    if (!allowWma && isWindowsMedia(*probe_)) {
        error = QStringLiteral("Windows Media files are not read without WMA support: ") + path;
        return false;
    }
    if (probe_->channels < 1 || probe_->sampleRate < 1) {
        error = QStringLiteral("The file's audio has no channels or no sample rate: ") + path;
        return false;
    }
    // Output rate and channel count come from the probe and stay fixed; convert brings every frame
    // to them.
    sampleRate_ = probe_->sampleRate;
    channels_ = probe_->channels;
    lengthFrames_ = probe_->frames;
    seconds_ = probe_->seconds;
    if (!start()) {
        error = error_;
        close();
        return false;
    }
    return true;
}

bool AudioDecoder::start()
{
    ff::quietLogging();
    // Built in a local first, so a failure anywhere below leaves state_ untouched.
    auto state = std::make_unique<State>();
    if (!state->packet || !state->frame) {
        error_ = QStringLiteral("Out of memory");
        return false;
    }
    if (const int rc = ff::openInput(path_, state->input, ff::InputLimits{}); rc < 0) {
        error_ = QStringLiteral("The file cannot be opened: ") + ff::errorText(rc);
        return false;
    }
    AVFormatContext* raw = state->input.get();
    if (const int rc = avformat_find_stream_info(raw, nullptr); rc < 0) {
        error_ = QStringLiteral("The file's streams cannot be read: ") + ff::errorText(rc);
        return false;
    }
    const AVCodec* decoder = nullptr;
    state->stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (state->stream < 0 || !decoder) {
        error_ = QStringLiteral("There is no decoder for the file's audio");
        return false;
    }
    state->codec.reset(avcodec_alloc_context3(decoder));
    if (!state->codec) {
        error_ = QStringLiteral("Out of memory");
        return false;
    }
    const AVStream* audio = raw->streams[state->stream];
    if (const int rc = avcodec_parameters_to_context(state->codec.get(), audio->codecpar); rc < 0) {
        error_ = QStringLiteral("The decoder cannot be set up: ") + ff::errorText(rc);
        return false;
    }
    // Gives the decoder the stream's time base for the packet timestamps it receives.
    state->codec->pkt_timebase = audio->time_base;
    if (const int rc = avcodec_open2(state->codec.get(), decoder, nullptr); rc < 0) {
        error_ = QStringLiteral("The decoder cannot be opened: ") + ff::errorText(rc);
        return false;
    }
    state_ = std::move(state);
    position_ = 0;
    return true;
}

bool AudioDecoder::convert(const AVFrame* frame)
{
    State& s = *state_;
    const int frameChannels = frame->ch_layout.nb_channels;
    // Frames already packed as 16-bit at the output rate and channel count are copied as they are,
    // with no resampler.
    if (frame->format == AV_SAMPLE_FMT_S16 && frameChannels == channels_ &&
        frame->sample_rate == sampleRate_) {
        const size_t count = size_t(frame->nb_samples) * size_t(channels_);
        const auto* samples = reinterpret_cast<const qint16*>(frame->data[0]);
        s.pending.insert(s.pending.end(), samples, samples + count);
        return true;
    }
    AVChannelLayout inLayout{};
    // A frame without a usable channel order gets the default layout for its channel count, at
    // least mono.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frameChannels < 1)
        inLayout = ff::defaultLayout(std::max(frameChannels, 1));
    else
        av_channel_layout_copy(&inLayout, &frame->ch_layout);
    const int inRate = frame->sample_rate > 0 ? frame->sample_rate : sampleRate_;
    if (!s.resampler || av_channel_layout_compare(&inLayout, &s.resamplerLayout) != 0 ||
        s.resamplerFormat != frame->format || s.resamplerRate != inRate) {
        const AVChannelLayout outLayout = ff::defaultLayout(channels_);
        s.resampler = ff::makeResampler(inLayout, AVSampleFormat(frame->format), inRate, outLayout,
                                        AV_SAMPLE_FMT_S16, sampleRate_, error_);
        av_channel_layout_uninit(&s.resamplerLayout);
        av_channel_layout_copy(&s.resamplerLayout, &inLayout);
        s.resamplerFormat = frame->format;
        s.resamplerRate = inRate;
    }
    av_channel_layout_uninit(&inLayout);
    if (!s.resampler)
        return false;
    // An upper bound on what the resampler can give for this input plus what it still holds. The
    // queue grows by that much and then shrinks back to what was made; for example, stereo with
    // room 1152 first adds 2304 entries.
    const int room = swr_get_out_samples(s.resampler.get(), frame->nb_samples);
    if (room < 0)
        return false;
    const size_t before = s.pending.size();
    s.pending.resize(before + size_t(room) * size_t(channels_));
    auto* out = reinterpret_cast<uint8_t*>(s.pending.data() + before);
    const int made = swr_convert(s.resampler.get(), &out, room,
                                 const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    s.pending.resize(before + size_t(std::max(made, 0)) * size_t(channels_));
    if (made < 0) {
        error_ = QStringLiteral("The decoded audio cannot be converted: ") + ff::errorText(made);
        return false;
    }
    return true;
}

bool AudioDecoder::decodeMore()
{
    State& s = *state_;
    for (;;) {
        int rc = avcodec_receive_frame(s.codec.get(), s.frame.get());
        if (rc >= 0) {
            const bool ok = convert(s.frame.get());
            av_frame_unref(s.frame.get());
            if (!ok) {
                s.finished = true;
                return false;
            }
            return true;
        }
        // An error, a fully drained decoder, or EAGAIN after flushing all end the audio.
        if (rc != AVERROR(EAGAIN) || s.flushing) {
            if (rc != AVERROR_EOF && rc != AVERROR(EAGAIN))
                error_ = QStringLiteral("The audio cannot be decoded: ") + ff::errorText(rc);
            // What a resampler still holds of a stream whose rate changed on the way.
            if (s.resampler && s.resamplerRate != sampleRate_) {
                // An input count of 0 asks how many delayed samples remain; a null input to
                // swr_convert then flushes them.
                const int room = swr_get_out_samples(s.resampler.get(), 0);
                if (room > 0) {
                    const size_t before = s.pending.size();
                    s.pending.resize(before + size_t(room) * size_t(channels_));
                    auto* out = reinterpret_cast<uint8_t*>(s.pending.data() + before);
                    const int made = swr_convert(s.resampler.get(), &out, room, nullptr, 0);
                    s.pending.resize(before + size_t(std::max(made, 0)) * size_t(channels_));
                }
            }
            s.finished = true;
            return false;
        }
        rc = av_read_frame(s.input.get(), s.packet.get());
        // AVERROR_EXIT ends the audio at once with its own message, without draining the decoder.
        if (rc == AVERROR_EXIT) {
            error_ = QStringLiteral("The reading of the audio was stopped");
            s.finished = true;
            return false;
        }
        if (rc < 0) {
            // Any other read failure, end of file included, puts the decoder into draining mode so
            // that it gives out the frames it still holds.
            avcodec_send_packet(s.codec.get(), nullptr);
            s.flushing = true;
            continue;
        }
        if (s.packet->stream_index == s.stream)
            avcodec_send_packet(s.codec.get(), s.packet.get()); // a damaged packet is skipped
        av_packet_unref(s.packet.get());
    }
}

qint64 AudioDecoder::read(std::vector<qint16>& out, qint64 frames)
{
    if (!state_ || frames <= 0)
        return 0;
    State& s = *state_;
    // Counted in samples, not frames: 1000 stereo frames need 2000 entries.
    const size_t wanted = size_t(frames) * size_t(channels_);
    while (s.available() < wanted && !s.finished)
        decodeMore();
    // Only whole frames leave the queue: at the end, with 1501 stereo samples left, 1500 are
    // taken, that is 750 frames.
    const size_t take = std::min(wanted, s.available() - s.available() % size_t(channels_));
    out.insert(out.end(), s.pending.begin() + qsizetype(s.pendingStart),
               s.pending.begin() + qsizetype(s.pendingStart + take));
    s.pendingStart += take;
    // An emptied queue is reset at no cost. Otherwise the consumed front is erased only once it
    // passes 1,048,576 samples, so memory stays bounded without an erase on every read.
    if (s.pendingStart == s.pending.size()) {
        s.pending.clear();
        s.pendingStart = 0;
    } else if (s.pendingStart > (size_t(1) << 20)) {
        s.pending.erase(s.pending.begin(), s.pending.begin() + qsizetype(s.pendingStart));
        s.pendingStart = 0;
    }
    const qint64 got = qint64(take / size_t(channels_));
    position_ += got;
    return got;
}

bool AudioDecoder::seek(qint64 frame)
{
    if (!state_ || frame < 0)
        return false;
    // Backward: the state is dropped and rebuilt to decode from the first frame; if that fails,
    // the decoder is left closed.
    if (frame < position_) {
        state_.reset();
        if (!start())
            return false;
    }
    std::vector<qint16> scratch;
    // Forward in chunks of at most 65536 frames: from 1000 to 200000 that is three full chunks and
    // one of 2392. A read of 0 means the audio ended before the target frame.
    while (position_ < frame) {
        scratch.clear();
        if (read(scratch, std::min<qint64>(frame - position_, 65536)) == 0)
            return false;
    }
    return true;
}

} // namespace orvana::audio
