/*
 * Encodes interleaved 16-bit samples into a file. With no muxer named, the raw encoded packets go
 * into a RIFF wave file; otherwise an FFmpeg muxer writes them through OutputFile. open sets up
 * the codec, an optional sample-format converter, a FIFO and the sink. write fills the FIFO and
 * encodes every full codec frame. close encodes what is left, drains the encoder and completes the
 * file, or deletes it on failure. After any failure, fail keeps the first error and later writes
 * are refused; abandon and the destructor delete a file that was never closed.
 */
#include "services/audio/AudioEncoder.h"

#include "services/audio/FfmpegSupport.h"
#include "services/audio/RiffFile.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace orvana::audio {

namespace {

// The output file of a muxer, written through our own I/O so that the file is created exclusively and a
// failed write is seen.
struct OutputFile
{
    QFile file;
    bool failed = false;

    // Loops because QFile::write may take fewer bytes than asked. A write of nothing, or an error,
    // marks the file failed, and open and close check that mark besides the muxer's own return
    // codes.
    static int write(void* opaque, uint8_t* bytes, int size)
    {
        auto* self = static_cast<OutputFile*>(opaque);
        qint64 done = 0;
        while (done < size) {
            const qint64 n = self->file.write(reinterpret_cast<const char*>(bytes) + done, size - done);
            if (n <= 0) {
                self->failed = true;
                return AVERROR(EIO);
            }
            done += n;
        }
        return size;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<OutputFile*>(opaque);
        // AVSEEK_SIZE asks only for the file size, not for a move.
        if (whence & AVSEEK_SIZE)
            return self->file.size();
        whence &= ~AVSEEK_FORCE;
        qint64 target = -1;
        if (whence == SEEK_SET)
            target = offset;
        else if (whence == SEEK_CUR)
            target = self->file.pos() + offset;
        else if (whence == SEEK_END)
            target = self->file.size() + offset;
        if (target < 0 || !self->file.seek(target))
            return AVERROR(EIO);
        return target;
    }
};

struct MuxerFreer
{
    void operator()(AVFormatContext* context) const
    {
        if (context->pb) {
            // The buffer is freed through the context, since FFmpeg may have replaced the one
            // handed to avio_alloc_context.
            av_freep(&context->pb->buffer);
            avio_context_free(&context->pb);
        }
        avformat_free_context(context);
    }
};

// Picks the first format in the preference list that the encoder accepts, so a codec offering S16
// needs no converter. A codec offering none of them gets its own first format, and one that lists
// no formats gets S16. For example, an encoder listing only FLT and FLTP gets FLTP, which comes
// earlier in the list.
AVSampleFormat pickFormat(const AVCodec* codec)
{
    const AVSampleFormat preferred[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_FLTP,
                                        AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S32};
    if (!codec->sample_fmts)
        return AV_SAMPLE_FMT_S16;
    for (AVSampleFormat wanted : preferred) {
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
            if (*f == wanted)
                return wanted;
        }
    }
    return codec->sample_fmts[0];
}

// Opens the encoder of the settings; null with `error` when it refuses them.
ff::Codec openCodec(const EncoderSettings& settings, bool globalHeader, QString& error)
{
    ff::quietLogging();
    const QByteArray name = settings.codec.toLatin1();
    const AVCodec* codec = avcodec_find_encoder_by_name(name.constData());
    if (!codec) {
        error = QStringLiteral("FFmpeg has no encoder ") + settings.codec;
        return nullptr;
    }
    // Only mono and stereo are accepted.
    if (settings.sampleRate < 1 || settings.channels < 1 || settings.channels > 2) {
        error = QStringLiteral("The sample rate or channel count is not usable");
        return nullptr;
    }
    ff::Codec context(avcodec_alloc_context3(codec));
    if (!context) {
        error = QStringLiteral("Out of memory");
        return nullptr;
    }
    context->sample_rate = settings.sampleRate;
    context->ch_layout = ff::defaultLayout(settings.channels);
    context->sample_fmt = pickFormat(codec);
    context->bit_rate = settings.bitRate;
    // A time base of one sample, so timestamps count sample frames.
    context->time_base = AVRational{1, settings.sampleRate};
    if (globalHeader)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    // A wave format of at least 14 bytes has the block alignment as a little-endian 16-bit value
    // at byte 12; it is passed to the encoder as block_size.
    if (settings.waveFormat.size() >= 14) {
        const quint16 blockAlign = qFromLittleEndian<quint16>(settings.waveFormat.constData() + 12);
        av_dict_set_int(&options, "block_size", blockAlign, 0);
    }
    const int rc = avcodec_open2(context.get(), codec, &options);
    av_dict_free(&options);
    if (rc < 0) {
        error = QStringLiteral("The encoder %1 refuses %2 Hz, %3 channel(s), %4 bit/s: %5")
                    .arg(settings.codec)
                    .arg(settings.sampleRate)
                    .arg(settings.channels)
                    .arg(settings.bitRate)
                    .arg(ff::errorText(rc));
        return nullptr;
    }
    return context;
}

} // namespace

struct AudioEncoder::State
{
    ff::Codec codec;
    std::unique_ptr<AVFormatContext, MuxerFreer> muxer;
    AVStream* stream = nullptr;
    std::unique_ptr<OutputFile> output;
    RiffWaveWriter riff;
    // True when no muxer is named; packets then go to riff instead of muxer and output.
    bool riffSink = false;
    ff::Resampler resampler;
    ff::Fifo fifo;
    ff::Frame frame{av_frame_alloc()};
    ff::Packet packet{av_packet_alloc()};
    int frameSize = 0;
    // Whether the last frame may be shorter than frameSize instead of being padded with silence.
    bool exactLast = false;
    qint64 pts = 0;
    int channels = 0;
    bool failed = false;
    bool headerWritten = false;
};

AudioEncoder::AudioEncoder() = default;

AudioEncoder::~AudioEncoder()
{
    // An encoder destroyed while still open deletes its unfinished file.
    if (state_)
        abandon();
}

bool AudioEncoder::isOpen() const
{
    return state_ != nullptr;
}

bool AudioEncoder::supports(const EncoderSettings& settings)
{
    QString error;
    // A trial open without a global header; the context is freed at once.
    return openCodec(settings, false, error) != nullptr;
}

bool AudioEncoder::fail(const QString& text)
{
    if (state_)
        state_->failed = true;
    // Only the first error is kept; later ones are dropped.
    if (error_.isEmpty())
        error_ = text;
    return false;
}

bool AudioEncoder::open(const QString& path, const EncoderSettings& settings, QString& error)
{
    if (state_)
        abandon();
    error_.clear();
    framesWritten_ = 0;
    path_ = path;
    auto state = std::make_unique<State>();
    state->channels = settings.channels;
    state->riffSink = settings.muxer.isEmpty();

    const AVOutputFormat* format = nullptr;
    if (!state->riffSink) {
        const QByteArray muxerName = settings.muxer.toLatin1();
        format = av_guess_format(muxerName.constData(), nullptr, nullptr);
        if (!format) {
            error = QStringLiteral("FFmpeg has no muxer ") + settings.muxer;
            return false;
        }
    }
    // Containers that want global headers make the encoder put its extradata there instead of in
    // each packet.
    state->codec = openCodec(settings, format && (format->flags & AVFMT_GLOBALHEADER), error);
    if (!state->codec)
        return false;
    AVCodecContext* codec = state->codec.get();
    const bool variable = codec->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    // Codecs with a fixed frame size get exactly that size; variable-size codecs, and those
    // reporting no size, are fed 4096 samples at a time.
    state->frameSize = (codec->frame_size > 0 && !variable) ? codec->frame_size : 4096;
    state->exactLast = variable || (codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);

    // The converter changes only the sample format; rate and layout are the same on both sides.
    if (codec->sample_fmt != AV_SAMPLE_FMT_S16) {
        const AVChannelLayout layout = ff::defaultLayout(settings.channels);
        state->resampler = ff::makeResampler(layout, AV_SAMPLE_FMT_S16, settings.sampleRate, layout,
                                             codec->sample_fmt, settings.sampleRate, error);
        if (!state->resampler)
            return false;
    }
    // Room for two frames to start with; the FIFO grows when written past that.
    state->fifo.reset(av_audio_fifo_alloc(codec->sample_fmt, settings.channels, state->frameSize * 2));
    if (!state->fifo || !state->frame || !state->packet) {
        error = QStringLiteral("Out of memory");
        return false;
    }

    if (state->riffSink) {
        if (!state->riff.create(path, settings.waveFormat, true, true, error))
            return false;
        state_ = std::move(state);
        return true;
    }

    state->output = std::make_unique<OutputFile>();
    state->output->file.setFileName(path);
    // NewOnly refuses an existing file, so the encoder never overwrites one; Unbuffered leaves
    // buffering to the AVIO context.
    if (!state->output->file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        error = QStringLiteral("The file cannot be created: ") + path + QStringLiteral(" (") +
                state->output->file.errorString() + QLatin1Char(')');
        return false;
    }
    // Deletes the file this call created when a later step fails.
    const auto removeFile = [&state] {
        state->output->file.close();
        state->output->file.remove();
    };
    AVFormatContext* muxer = nullptr;
    if (avformat_alloc_output_context2(&muxer, format, nullptr, nullptr) < 0 || !muxer) {
        removeFile();
        error = QStringLiteral("The file's container cannot be set up");
        return false;
    }
    state->muxer.reset(muxer);
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    // Write flag 1 makes the context an output; no read callback is given.
    muxer->pb = buffer ? avio_alloc_context(buffer, kBufferSize, 1, state->output.get(), nullptr,
                                            &OutputFile::write, &OutputFile::seek)
                       : nullptr;
    if (!muxer->pb) {
        // Without an AVIO context the buffer has no owner, so it is freed here.
        av_free(buffer);
        removeFile();
        error = QStringLiteral("Out of memory");
        return false;
    }
    state->stream = avformat_new_stream(muxer, nullptr);
    // Copies the opened encoder's parameters, extradata included, into the stream.
    int rc =
        state->stream ? avcodec_parameters_from_context(state->stream->codecpar, codec) : AVERROR(ENOMEM);
    if (rc >= 0) {
        // The stream starts with the codec's time base. avformat_write_header may change it, which
        // is why writePacket rescales timestamps.
        state->stream->time_base = codec->time_base;
        rc = avformat_write_header(muxer, nullptr);
    }
    // A header that the callbacks failed to write counts as a failure even when FFmpeg reports
    // success.
    if (rc < 0 || state->output->failed) {
        removeFile();
        error = QStringLiteral("The file's header cannot be written: ") + ff::errorText(rc);
        return false;
    }
    state->headerWritten = true;
    state_ = std::move(state);
    return true;
}

bool AudioEncoder::writePacket(AVPacket* packet)
{
    State& s = *state_;
    if (s.riffSink) {
        // RIFF: the encoded bytes are appended as they come, without timestamps.
        if (!s.riff.write(reinterpret_cast<const char*>(packet->data), packet->size))
            return fail(s.riff.errorText());
        return true;
    }
    packet->stream_index = s.stream->index;
    // Converts from sample counts to whatever time base the muxer chose for the stream.
    av_packet_rescale_ts(packet, s.codec->time_base, s.stream->time_base);
    const int rc = av_write_frame(s.muxer.get(), packet);
    if (rc < 0 || s.output->failed)
        return fail(QStringLiteral("Writing the file failed: ") + ff::errorText(rc));
    return true;
}

bool AudioEncoder::drain()
{
    State& s = *state_;
    for (;;) {
        const int rc = avcodec_receive_packet(s.codec.get(), s.packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0)
            return fail(QStringLiteral("Encoding failed: ") + ff::errorText(rc));
        const bool ok = writePacket(s.packet.get());
        av_packet_unref(s.packet.get());
        if (!ok)
            return false;
    }
}

bool AudioEncoder::encodeFrame(bool last)
{
    State& s = *state_;
    const int available = av_audio_fifo_size(s.fifo.get());
    // At most one frame's worth; an empty FIFO sends nothing.
    const int take = std::min(available, s.frameSize);
    if (take <= 0)
        return true;
    AVFrame* frame = s.frame.get();
    av_frame_unref(frame);
    // The frame is short only when it is the last one and the codec accepts a short one; otherwise
    // it is full size and the gap is silence. For example, with frameSize 1152 and 300 samples
    // left, a codec without that capability gets 300 samples and 852 of silence.
    frame->nb_samples = (last && s.exactLast) ? take : s.frameSize;
    frame->format = s.codec->sample_fmt;
    frame->sample_rate = s.codec->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &s.codec->ch_layout) < 0 ||
        av_frame_get_buffer(frame, 0) < 0)
        return fail(QStringLiteral("Out of memory"));
    if (take < frame->nb_samples)
        av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, s.channels, s.codec->sample_fmt);
    if (av_audio_fifo_read(s.fifo.get(), reinterpret_cast<void**>(frame->extended_data), take) != take)
        return fail(QStringLiteral("Encoding failed"));
    frame->pts = s.pts;
    // pts advances by the frame's length, padding included, so the next frame follows on from it.
    s.pts += frame->nb_samples;
    const int rc = avcodec_send_frame(s.codec.get(), frame);
    if (rc < 0)
        return fail(QStringLiteral("Encoding failed: ") + ff::errorText(rc));
    return drain();
}

bool AudioEncoder::write(const qint16* samples, qint64 frames)
{
    // A failed encoder stays failed until it is opened again.
    if (!state_ || state_->failed)
        return false;
    State& s = *state_;
    if (frames <= 0)
        return true;
    if (s.resampler) {
        uint8_t** converted = nullptr;
        int lineSize = 0;
        // Buffers for the converted samples in the encoder's format; they are freed below whether
        // or not the conversion succeeds.
        if (av_samples_alloc_array_and_samples(&converted, &lineSize, s.channels, int(frames),
                                               s.codec->sample_fmt, 0) < 0)
            return fail(QStringLiteral("Out of memory"));
        const auto* in = reinterpret_cast<const uint8_t*>(samples);
        // Only the frames the converter actually made go into the FIFO.
        const int made = swr_convert(s.resampler.get(), converted, int(frames), &in, int(frames));
        const bool ok =
            made >= 0 && av_audio_fifo_write(s.fifo.get(), reinterpret_cast<void**>(converted), made) == made;
        av_freep(&converted[0]);
        av_freep(&converted);
        if (!ok)
            return fail(QStringLiteral("Encoding failed"));
    } else {
        void* planes[1] = {const_cast<qint16*>(samples)};
        if (av_audio_fifo_write(s.fifo.get(), planes, int(frames)) != int(frames))
            return fail(QStringLiteral("Out of memory"));
    }
    framesWritten_ += frames;
    // Only full frames are encoded here; the rest waits in the FIFO for the next write or for
    // close.
    while (av_audio_fifo_size(s.fifo.get()) >= s.frameSize) {
        if (!encodeFrame(false))
            return false;
    }
    return true;
}

bool AudioEncoder::close(QString& error)
{
    if (!state_) {
        error = QStringLiteral("The file is not open");
        return false;
    }
    State& s = *state_;
    bool ok = !s.failed;
    // Remaining samples, possibly less than a frame, are encoded as the last frame.
    while (ok && av_audio_fifo_size(s.fifo.get()) > 0)
        ok = encodeFrame(true);
    if (ok) {
        // A null frame starts draining; EOF means draining had already started.
        const int rc = avcodec_send_frame(s.codec.get(), nullptr);
        ok = (rc >= 0 || rc == AVERROR_EOF) && drain();
    }
    if (s.riffSink) {
        QString closeError;
        // The RIFF file is closed even after a failure; its frame count is capped at 0xFFFFFFFF to
        // fit 32 bits.
        if (!s.riff.close(quint32(std::min<qint64>(framesWritten_, 0xFFFFFFFF)), closeError) && ok)
            ok = fail(closeError);
    } else {
        if (ok) {
            // The trailer is written only on success, but the AVIO buffer is flushed and the file
            // closed either way.
            const int rc = av_write_trailer(s.muxer.get());
            if (rc < 0 || s.output->failed)
                ok = fail(QStringLiteral("The file cannot be completed: ") + ff::errorText(rc));
        }
        avio_flush(s.muxer->pb);
        if (s.output->failed && ok)
            ok = fail(QStringLiteral("Writing the file failed"));
        s.output->file.close();
    }
    // Any failure deletes the file and reports the recorded error.
    if (!ok) {
        QFile::remove(path_);
        error = error_;
    }
    // state_ is released in every case, so the encoder is closed once close returns.
    state_.reset();
    return ok;
}

void AudioEncoder::abandon()
{
    if (!state_)
        return;
    State& s = *state_;
    if (s.riffSink) {
        QString ignored;
        // Closed with a count of 0 and its error ignored, since the file is deleted right after.
        s.riff.close(0, ignored);
    } else if (s.output) {
        s.output->file.close();
    }
    state_.reset();
    QFile::remove(path_);
}

} // namespace orvana::audio
