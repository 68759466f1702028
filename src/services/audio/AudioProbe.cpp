#include "services/audio/AudioProbe.h"

#include "services/audio/FfmpegSupport.h"

#include "services/audio/AudioMath.h"
#include "services/audio/AudioWork.h"

namespace orvana::audio {

namespace {

// The longest a probe may take, reading included.
constexpr qint64 kProbeDeadlineMs = 30000;

// The length of an audio stream from its packets' durations (no decoding), in the stream's time base;
// -1 when the packets carry no durations, -2 when the reading was stopped (deadline or cancel).
qint64 packetDuration(AVFormatContext* context, int stream)
{
    ff::Packet packet(av_packet_alloc());
    if (!packet)
        return -1;
    qint64 total = 0;
    int rc = 0;
    while ((rc = av_read_frame(context, packet.get())) >= 0) {
        if (packet->stream_index == stream) {
            if (packet->duration <= 0) {
                av_packet_unref(packet.get());
                return -1;
            }
            total += packet->duration;
        }
        av_packet_unref(packet.get());
    }
    if (rc == AVERROR_EXIT)
        return -2;
    return total;
}

bool probe(const QString& path, AudioProbeResult& result, QString& reason)
{
    result = AudioProbeResult();
    ff::Input context;
    if (ff::openInput(path, context, ff::InputLimits{kProbeDeadlineMs}) < 0) {
        reason = QStringLiteral("The file cannot be opened as audio: ") + path;
        return false;
    }
    if (avformat_find_stream_info(context.get(), nullptr) < 0) {
        reason = QStringLiteral("The file's streams cannot be read: ") + path;
        return false;
    }
    int stream = av_find_best_stream(context.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) {
        // A stream of a codec FFmpeg does not know is still an audio stream of the file.
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                stream = int(i);
                break;
            }
        }
    }
    if (stream < 0) {
        reason = QStringLiteral("The file holds no audio: ") + path;
        return false;
    }
    const AVStream* audio = context->streams[stream];
    const AVCodecParameters* par = audio->codecpar;
    result.container = QString::fromUtf8(context->iformat->name);
    if (const AVCodecDescriptor* descriptor = avcodec_descriptor_get(par->codec_id)) {
        result.codec = QString::fromUtf8(descriptor->name);
        result.codecLongName =
            QString::fromUtf8(descriptor->long_name ? descriptor->long_name : descriptor->name);
    }
    result.codecTag = qint32(par->codec_tag);
    result.channels = par->ch_layout.nb_channels;
    result.sampleRate = par->sample_rate;
    result.bitsPerSample = par->bits_per_coded_sample;
    result.bitRate = par->bit_rate > 0 ? par->bit_rate : context->bit_rate;
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(context->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
        result.tags.insert(QString::fromUtf8(tag->key).toLower(), QString::fromUtf8(tag->value));
    tag = nullptr;
    while ((tag = av_dict_get(audio->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
        const QString key = QString::fromUtf8(tag->key).toLower();
        if (!result.tags.contains(key))
            result.tags.insert(key, QString::fromUtf8(tag->value));
    }

    if (!isPlausibleAudioFormat(result.sampleRate, result.channels)) {
        reason = QStringLiteral("The file's audio has a sample rate or channel count that no audio uses "
                                "(%1 Hz, %2 channels): ")
                     .arg(result.sampleRate)
                     .arg(result.channels) +
                 path;
        return false;
    }

    // The length a header gives is checked against the packets the file holds: a file cut short (a
    // truncated MP3 with its whole length in its header) plays only what it holds. FFmpeg's WAV reader
    // already bounds its length by the data the file holds.
    double seconds = -1.0;
    const bool fromBitRate = context->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    if (fromBitRate || result.container != QLatin1String("wav")) {
        const qint64 units = packetDuration(context.get(), stream);
        if (units == -2) {
            reason = QStringLiteral("The file took too long to read: ") + path;
            return false;
        }
        if (units > 0)
            seconds = double(units) * av_q2d(audio->time_base);
    }
    double stated = -1.0;
    if (!fromBitRate) {
        if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0)
            stated = double(audio->duration) * av_q2d(audio->time_base);
        else if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
            stated = double(context->duration) / AV_TIME_BASE;
    }
    if (stated >= 0.0 && (seconds < 0.0 || stated < seconds))
        seconds = stated;
    if (seconds < 0.0 && fromBitRate) {
        // Packets without durations: the estimate is all there is.
        if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0)
            seconds = double(audio->duration) * av_q2d(audio->time_base);
        else if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
            seconds = double(context->duration) / AV_TIME_BASE;
    }
    if (seconds < 0.0) {
        reason = QStringLiteral("The file gives no playing time: ") + path;
        return false;
    }
    result.seconds = seconds;
    if (result.sampleRate > 0)
        result.frames = roundHalfEven(seconds * result.sampleRate);
    return true;
}

} // namespace

bool probeAudioFile(const QString& path, AudioProbeResult& result, QString& reason)
{
    if (probe(path, result, reason))
        return true;
    // A read ended by its caller is no fault of the file.
    if (workCancelled())
        reason = QStringLiteral("The reading was stopped as the program or the source closes: ") + path;
    return false;
}

bool isPlausibleAudioFormat(qint32 sampleRate, qint32 channels)
{
    return sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate && channels >= 1 &&
           channels <= kMaxChannels;
}

bool probeAudioLength(const QString& path, double& seconds, QString& reason)
{
    seconds = 0.0;
    AudioProbeResult result;
    if (!probeAudioFile(path, result, reason))
        return false;
    seconds = result.seconds;
    return true;
}

} // namespace orvana::audio
