#include "platform/audio/FfmpegSupport.h"

namespace orvana::audio::ff {

QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

void quietLogging()
{
    static const bool done = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    Q_UNUSED(done);
}

AVChannelLayout defaultLayout(int channels)
{
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    return layout;
}

Resampler makeResampler(const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate,
                        const AVChannelLayout& outLayout, AVSampleFormat outFormat, int outRate,
                        QString& error)
{
    SwrContext* raw = nullptr;
    // FFmpeg 5 takes the layouts without const; it does not change them.
    int rc = swr_alloc_set_opts2(&raw, const_cast<AVChannelLayout*>(&outLayout), outFormat, outRate,
                                 const_cast<AVChannelLayout*>(&inLayout), inFormat, inRate, 0, nullptr);
    Resampler resampler(raw);
    // One channel into two is a copy into each: FFmpeg's default mix would put the centre 3 dB down
    // (a pan law), and a mono source would lose its level.
    if (rc >= 0 && inLayout.nb_channels == 1 && outLayout.nb_channels == 2) {
        const double matrix[2] = {1.0, 1.0};
        rc = swr_set_matrix(resampler.get(), matrix, 1);
    }
    if (rc >= 0)
        rc = swr_init(resampler.get());
    if (rc < 0) {
        error = QStringLiteral("The sample converter cannot be set up: ") + errorText(rc);
        return nullptr;
    }
    return resampler;
}

} // namespace orvana::audio::ff
