/*
 * Wraps FFmpeg: error texts, process-wide settings, opening outside files with bounded probing and
 * an interrupt check, and building resamplers. openInput puts a heap InterruptState in the
 * context's interrupt slot. The callback reads it together with workCancelled at each check.
 * InputCloser deletes it once the context is closed.
 */
#include "services/audio/FfmpegSupport.h"

#include "services/audio/AudioWork.h"

#include <QFile>

#include <chrono>

namespace orvana::audio::ff {

QString errorText(int code)
{
    // Zeroed, so the text stays terminated whatever av_strerror writes.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

void quietLogging()
{
    // A function-local static is initialised once even when threads arrive together.
    static const bool done = [] {
        av_log_set_level(AV_LOG_QUIET);
        av_max_alloc(kMaxAllocation);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

struct InterruptState
{
    std::chrono::steady_clock::time_point deadline;
    bool hasDeadline = false;
};

int interrupted(void* opaque)
{
    // FFmpeg calls this during blocking operations and aborts the one under way when it returns
    // nonzero.
    const auto* state = static_cast<const InterruptState*>(opaque);
    if (workCancelled())
        return 1;
    return state && state->hasDeadline && std::chrono::steady_clock::now() >= state->deadline ? 1 : 0;
}

} // namespace

void InputCloser::operator()(AVFormatContext* context) const
{
    // Taken before closing, since avformat_close_input frees the context; the state is deleted
    // only once the callback can no longer run.
    InterruptState* state =
        context ? static_cast<InterruptState*>(context->interrupt_callback.opaque) : nullptr;
    avformat_close_input(&context);
    delete state;
}

int openInput(const QString& path, Input& input, const InputLimits& limits)
{
    quietLogging();
    input.reset();
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return AVERROR(ENOMEM);
    // Owned here until the open succeeds, so a failed open frees it; after release the Input's
    // closer deletes it.
    auto state = std::make_unique<InterruptState>();
    if (limits.deadlineMs > 0) {
        state->hasDeadline = true;
        state->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.deadlineMs);
    }
    raw->interrupt_callback.callback = interrupted;
    raw->interrupt_callback.opaque = state.get();
    raw->probesize = kProbeBytes;
    raw->format_probesize = int(kProbeBytes);
    raw->max_analyze_duration = kAnalyseMicroseconds;
    const QByteArray file = QFile::encodeName(path);
    // On failure FFmpeg frees the context itself.
    const int rc = avformat_open_input(&raw, file.constData(), nullptr, nullptr);
    if (rc < 0)
        return rc;
    state.release();
    input.reset(raw);
    return 0;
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
    // Wrapped at once, so every return below frees the context.
    Resampler resampler(raw);
    // One channel into two is a copy into each: FFmpeg's default mix would put the centre 3 dB down
    // (a pan law), and a mono source would lose its level.
    if (rc >= 0 && inLayout.nb_channels == 1 && outLayout.nb_channels == 2) {
        const double matrix[2] = {1.0, 1.0};
        // Stride 1: a single input channel gives one coefficient per output row, so both outputs
        // take the input at 1.0.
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
