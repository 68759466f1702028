/*
 * Converts a decodable audio file into a new 16-bit PCM WAV file on a thread of its own, and
 * reports on it through integer handles. Each handle maps to a shared Convertor in a table guarded
 * by tableMutex. ConvertFile checks the request, opens the decoder and starts the worker. The
 * worker streams decoded blocks through an optional rate and channel converter into a
 * RiffWaveWriter, publishing state and progress under the convertor's mutex and waking WaitState
 * when either changes. CloseConvertor raises the cancel flag and joins the worker.
 */
#include "services/audio/CVAudio4.h"

#include "services/audio/AudioDecoder.h"
#include "services/audio/AudioFormatConverter.h"
#include "services/audio/AudioProbe.h"
#include "services/audio/RiffFile.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace CVAudio4 {

namespace {

using namespace orvana::audio;

// One conversion: its thread, the state and progress shared with the polling functions under
// `mutex`, and the decoder and destination that ConvertFile sets before the thread starts.
struct Convertor
{
    std::thread worker;
    std::mutex mutex;
    std::condition_variable changed;
    qint32 state = csIdle;
    int percent = 0;
    double progress = 0.0;
    // Atomic because CloseConvertor sets it from another thread while run reads it between blocks
    // without the mutex.
    std::atomic<bool> cancel{false};
    std::unique_ptr<AudioDecoder> decoder;
    QString destination;

    void set(qint32 next)
    {
        {
            std::lock_guard lock(mutex);
            state = next;
        }
        changed.notify_all();
    }

    void run(qint32 rate, qint32 channels)
    {
        AudioFormatConverter converter;
        converter.SetInputFormat(decoder->sampleRate(), decoder->channels());
        converter.SetOutputFormat(rate, channels, 16);
        // With the same rate and channels the decoded blocks are written unchanged, and the
        // converter is neither prepared nor flushed.
        const bool convert = decoder->sampleRate() != rate || decoder->channels() != channels;
        RiffWaveWriter writer;
        QString error;
        if ((convert && !converter.Prepare(1)) ||
            !writer.create(destination, pcmFormatChunk(rate, channels, 16), false, true, error)) {
            set(csFailed);
            return;
        }
        // At least 1, so a zero length cannot divide by zero; the progress then clamps at 100.
        const qint64 length = std::max<qint64>(decoder->lengthFrames(), 1);
        std::vector<qint16> block;
        bool ok = true;
        for (;;) {
            if (cancel) {
                ok = false;
                break;
            }
            block.clear();
            if (decoder->read(block, decoder->sampleRate()) == 0)
                break;
            const std::vector<qint16> out = convert ? converter.Convert(block) : block;
            if (!writer.write(reinterpret_cast<const char*>(out.data()), qint64(out.size()) * 2)) {
                ok = false;
                break;
            }
            // Percent of the source's frames decoded, e.g. position 22050 of 44100 gives 50.0;
            // waiters are woken only when the whole percent changes, so going from 50.2 to 50.9
            // wakes no one.
            const double done = std::clamp(double(decoder->position()) * 100.0 / double(length), 0.0, 100.0);
            bool moved = false;
            {
                std::lock_guard lock(mutex);
                progress = done;
                moved = int(done) != percent;
                percent = int(done);
            }
            if (moved)
                changed.notify_all();
        }
        if (ok && convert) {
            const std::vector<qint16> rest = converter.Flush();
            ok = writer.write(reinterpret_cast<const char*>(rest.data()), qint64(rest.size()) * 2);
        }
        // The writer is closed even after a failure, so the file is released before it is removed;
        // a decoder error also fails the result.
        ok = writer.close(0, error) && ok && decoder->error().isEmpty();
        if (!ok) {
            // A cancelled loop ends as csCancelled, any other failure as csFailed.
            QFile::remove(destination);
            set(cancel ? csCancelled : csFailed);
            return;
        }
        {
            std::lock_guard lock(mutex);
            progress = 100.0;
        }
        set(csFinished);
    }
};

std::mutex tableMutex;
std::map<qint32, std::shared_ptr<Convertor>> table;
qint32 nextHandle = 1;

// A shared copy keeps the convertor alive after tableMutex is released, even if CloseConvertor
// removes it meanwhile.
std::shared_ptr<Convertor> find(qint32 handle)
{
    std::lock_guard lock(tableMutex);
    const auto it = table.find(handle);
    return it == table.end() ? nullptr : it->second;
}

} // namespace

qint32 CreateConvertor()
{
    std::lock_guard lock(tableMutex);
    const qint32 handle = nextHandle++;
    table.emplace(handle, std::make_shared<Convertor>());
    return handle;
}

qint32 ConvertFile(qint32 handle, const QString& source, const QString& destination, qint32,
                   qint32 sampleRate, qint32 bitsPerSample, qint32 channels)
{
    const std::shared_ptr<Convertor> c = find(handle);
    // A handle runs one conversion at most: its worker stays joinable after finishing until
    // CloseConvertor joins it, so a second call is refused.
    if (!c || c->worker.joinable())
        return ceInvalidConvertor;
    if (channels < 0 || channels > 2)
        return ceInvalidChannels;
    if (bitsPerSample != 16)
        return ceInvalidBitRate;
    // 0 passes here and is replaced by the source's rate below, which must then lie in 1..192000
    // as well.
    if (sampleRate < 0 || sampleRate > 192000)
        return ceInvalidSampleRate;
    if (destination.isEmpty() || QFile::exists(destination))
        return ceFileIO;
    auto decoder = std::make_unique<AudioDecoder>();
    QString error;
    if (!decoder->open(source, true, error))
        return ceFileIO;
    // 0 keeps the source's rate or channels (more than two channels become two).
    if (sampleRate == 0)
        sampleRate = decoder->sampleRate();
    if (channels == 0)
        channels = std::min(decoder->channels(), 2);
    if (sampleRate < 1 || sampleRate > 192000)
        return ceInvalidSampleRate;
    c->decoder = std::move(decoder);
    c->destination = destination;
    c->set(csWorking);
    // The lambda's copy of the shared pointer keeps the convertor alive while the worker runs.
    c->worker = std::thread([c, sampleRate, channels] { c->run(sampleRate, channels); });
    return 0;
}

qint32 GetState(qint32 handle)
{
    const std::shared_ptr<Convertor> c = find(handle);
    if (!c)
        return csIdle;
    std::lock_guard lock(c->mutex);
    return c->state;
}

qint32 WaitState(qint32 handle, qint32 timeoutMs)
{
    const std::shared_ptr<Convertor> c = find(handle);
    if (!c)
        return csIdle;
    std::unique_lock lock(c->mutex);
    const int percent = c->percent;
    // A negative timeout counts as 0, so the predicate is only checked once.
    c->changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                        [&] { return c->state != csWorking || c->percent != percent; });
    return c->state;
}

double GetProgress(qint32 handle)
{
    const std::shared_ptr<Convertor> c = find(handle);
    if (!c)
        return 0.0;
    std::lock_guard lock(c->mutex);
    return c->progress;
}

void CloseConvertor(qint32 handle)
{
    std::shared_ptr<Convertor> c;
    {
        std::lock_guard lock(tableMutex);
        const auto it = table.find(handle);
        if (it == table.end())
            return;
        c = it->second;
        // Removed before the join, so GetState already reports csIdle for the handle while the
        // worker is ending.
        table.erase(it);
    }
    c->cancel = true;
    if (c->worker.joinable())
        c->worker.join();
}

QString ConvertorErrorText(qint32 code)
{
    switch (code) {
    case ceFileIO:
        return QStringLiteral("File Input/Output Error");
    case ceUnknown:
        return QStringLiteral("An unknown Media Foundation error occurred");
    case ceInvalidFormat:
    case ceInvalidSampleRate:
    case ceInvalidBitRate:
    case ceInvalidChannels:
        return QStringLiteral("Invalid Channels/Bit rate/Sample Rate");
    case ceInvalidConvertor:
        return QStringLiteral("Invalid Media Foundation Convertor");
    case ceNoConvertors:
        return QStringLiteral("No Media Foundation Convertors were available");
    default:
        return QStringLiteral("An unknown error occurred");
    }
}

qint32 GetAudioLength(const QString& path, float& seconds)
{
    double length = 0.0;
    QString reason;
    // A file that exists but cannot be measured gives ceUnknown; a missing one gives ceFileIO.
    if (!probeAudioLength(path, length, reason))
        return QFile::exists(path) ? ceUnknown : ceFileIO;
    seconds = float(length);
    return 0;
}

} // namespace CVAudio4

namespace cvAudio {

float AudioScanBufferForMaxLevel(const void* bytes, qint32 byteCount, qint16, float&, float&, qint32)
{
    const auto* samples = static_cast<const qint16*>(bytes);
    // Two bytes per sample: an odd last byte is ignored, and a negative count scans nothing.
    const qint32 count = std::max(byteCount, 0) / 2;
    int peak = 0;
    for (qint32 i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(int(samples[i])));
    // E.g. a peak of 16384 gives about 50.0; -32768 has magnitude 32768, which would pass 100 and
    // is clamped.
    return std::min(float(peak) * 100.0f / 32767.0f, 100.0f);
}

} // namespace cvAudio
