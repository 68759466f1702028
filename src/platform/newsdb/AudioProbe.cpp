/*
 * Uses libavformat to read an audio file's playing time and libavutil to compute a CRC-32.
 * probeAudioLength opens the file, reads its stream info, picks the best audio stream and takes
 * its duration, falling back to the container's duration. Every failure returns false with reason
 * set and seconds left at 0.
 */
#include "platform/newsdb/AudioProbe.h"

#include <QByteArray>
#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
#include <libavutil/log.h>
}

#include <memory>

namespace orvana::newsdb {

namespace {
struct InputCloser
{
    // The context is closed on every return after a successful open. A failed avformat_open_input
    // frees the context itself, so no closer exists before then.
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
} // namespace

bool probeAudioLength(const QString& path, double& seconds, QString& reason)
{
    seconds = 0.0;
    // Lowers libav's log level to errors only, once per process on the first call.
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    Q_UNUSED(quiet);

    AVFormatContext* raw = nullptr;
    const QByteArray file = QFile::encodeName(path);
    if (avformat_open_input(&raw, file.constData(), nullptr, nullptr) < 0) {
        reason = QStringLiteral("The file cannot be opened as audio: ") + path;
        return false;
    }
    std::unique_ptr<AVFormatContext, InputCloser> context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0) {
        reason = QStringLiteral("The file's streams cannot be read: ") + path;
        return false;
    }
    const int stream = av_find_best_stream(context.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) {
        reason = QStringLiteral("The file holds no audio: ") + path;
        return false;
    }
    const AVStream* audio = context->streams[stream];
    // A stream duration is counted in its time base; for example, 441000 at 1/44100 gives 10
    // seconds. The container duration is counted in AV_TIME_BASE units (microseconds), so
    // 2,500,000 gives 2.5 seconds.
    if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0)
        seconds = double(audio->duration) * av_q2d(audio->time_base);
    else if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        seconds = double(context->duration) / AV_TIME_BASE;
    else {
        reason = QStringLiteral("The file gives no playing time: ") + path;
        return false;
    }
    return true;
}

quint32 crc32(const QByteArray& bytes)
{
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
    // Starting from all ones and inverting the result gives the standard CRC-32. For example,
    // "123456789" gives 0xCBF43926, and empty input gives 0.
    return av_crc(table, 0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(bytes.constData()),
                  size_t(bytes.size())) ^
           0xFFFFFFFFu;
}

} // namespace orvana::newsdb
