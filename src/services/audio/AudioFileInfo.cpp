/*
 * Reads an audio file's kind, format values and tags through probeAudioFile, and sorts it into a
 * kind from the probed container and codec names. ReadTags fills probe_, fileType_ and infoText_,
 * and its tags are the ones WriteTags copies, so ReadTags must succeed first or WriteTags has
 * nothing to write. WriteTags copies the target's packets unchanged into a temporary file beside
 * it, with the tags as container metadata, and then renames that copy over the target. The
 * Is...File tests keep their own last probe (tested_), keyed by path, so they never change what
 * ReadTags read.
 */
#include "services/audio/AudioFileInfo.h"

#include "services/audio/FfmpegSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>

namespace orvana::audio {

namespace {

bool isMpegLayer12(const QString& codec)
{
    return codec == QLatin1String("mp2") || codec == QLatin1String("mp1");
}

// Looks the codec name up as an FFmpeg codec descriptor and asks for a decoder of its id; an empty
// or unknown name gives false.
bool hasDecoder(const AudioProbeResult& probe)
{
    const QByteArray name = probe.codec.toLatin1();
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(name.constData());
    return descriptor && avcodec_find_decoder(descriptor->id);
}

} // namespace

qint32 AudioFileInfo::fileTypeOf(const AudioProbeResult& probe)
{
    // WAV is tested before the codec checks, so a WAV holding MP3 counts as wave, and only when
    // FFmpeg can decode its codec; otherwise it is unknown, not MP3.
    if (probe.container == QLatin1String("wav"))
        return hasDecoder(probe) ? aifWave : aifUnknown;
    // MP3 is judged by codec alone, in any container.
    if (probe.codec == QLatin1String("mp3"))
        return aifMp3;
    if (isMpegLayer12(probe.codec))
        return aifMpeg;
    if (probe.container == QLatin1String("ogg") && probe.codec == QLatin1String("vorbis"))
        return aifOgg;
    // Any codec whose name starts with "wma" counts, but only inside ASF.
    if (probe.container == QLatin1String("asf") && probe.codec.startsWith(QLatin1String("wma")))
        return aifWma;
    return aifUnknown;
}

bool AudioFileInfo::ReadTags(const QString& path)
{
    // Cleared before probing so that a failed read leaves an unknown kind and no text; probe_ is
    // reset too, so WriteTags then finds no tags from an earlier file.
    fileType_ = aifUnknown;
    infoText_.clear();
    error_.clear();
    if (!probeAudioFile(path, probe_, error_)) {
        probe_ = AudioProbeResult();
        return false;
    }
    fileType_ = fileTypeOf(probe_);
    // For 44100 Hz, two channels and 192000 bit/s the text is the long name followed by ", 44100
    // Hz, Stereo, 192 kbit/s"; the bit rate part is left out when it is 0.
    QStringList parts{probe_.codecLongName.isEmpty() ? QStringLiteral("Unknown audio")
                                                     : probe_.codecLongName};
    parts << QStringLiteral("%1 Hz").arg(probe_.sampleRate);
    parts << (probe_.channels == 1   ? QStringLiteral("Mono")
              : probe_.channels == 2 ? QStringLiteral("Stereo")
                                     : QStringLiteral("%1 channels").arg(probe_.channels));
    if (probe_.bitRate > 0)
        parts << QStringLiteral("%1 kbit/s").arg(double(probe_.bitRate) / 1000.0, 0, 'f', 0);
    infoText_ = parts.join(QStringLiteral(", "));
    return true;
}

const AudioProbeResult* AudioFileInfo::probeFor(const QString& path)
{
    // A path is probed only when it differs from the last tested one; a failed probe is kept as
    // well, so testing the same path again returns null without probing.
    if (path != testedPath_) {
        testedPath_ = path;
        QString reason;
        testedOk_ = probeAudioFile(path, tested_, reason);
    }
    return testedOk_ ? &tested_ : nullptr;
}

bool AudioFileInfo::IsWaveFile(const QString& path)
{
    const AudioProbeResult* p = probeFor(path);
    return p && p->container == QLatin1String("wav");
}

bool AudioFileInfo::IsMp3File(const QString& path)
{
    const AudioProbeResult* p = probeFor(path);
    return p && p->codec == QLatin1String("mp3");
}

bool AudioFileInfo::IsMp2File(const QString& path)
{
    const AudioProbeResult* p = probeFor(path);
    return p && p->codec == QLatin1String("mp2");
}

bool AudioFileInfo::IsMpegFile(const QString& path)
{
    const AudioProbeResult* p = probeFor(path);
    return p && (p->codec == QLatin1String("mp3") || isMpegLayer12(p->codec));
}

bool AudioFileInfo::IsWmaFile(const QString& path)
{
    const AudioProbeResult* p = probeFor(path);
    return p && p->codec.startsWith(QLatin1String("wma"));
}

bool AudioFileInfo::IsOggFile(const QString& path)
{
    const AudioProbeResult* p = probeFor(path);
    return p && p->container == QLatin1String("ogg") && p->codec == QLatin1String("vorbis");
}

bool AudioFileInfo::WriteTags(const QString& path)
{
    error_.clear();
    // With no tags read there is nothing to write: success, and the file is not touched.
    if (probe_.tags.isEmpty())
        return true;
    ff::Input input;
    if (ff::openInput(path, input, ff::InputLimits{}) < 0) {
        error_ = QStringLiteral("The file cannot be opened: ") + path;
        return false;
    }
    AVFormatContext* raw = input.get();
    // The stream info fills each stream's codec parameters, which are copied into the output
    // below.
    if (avformat_find_stream_info(raw, nullptr) < 0 || raw->nb_streams < 1) {
        error_ = QStringLiteral("The file's streams cannot be read: ") + path;
        return false;
    }
    const char* muxerName = nullptr;
    const QString demuxer = QString::fromUtf8(raw->iformat->name);
    // The output uses the muxer of the input's own demuxer name, and only these four are accepted.
    if (demuxer == QLatin1String("wav") || demuxer == QLatin1String("mp3") ||
        demuxer == QLatin1String("ogg") || demuxer == QLatin1String("asf"))
        muxerName = raw->iformat->name;
    if (!muxerName) {
        error_ = QStringLiteral("Tags cannot be written into this kind of file: ") + path;
        return false;
    }

    // The copy is made beside the file, in a new file of our own, and then takes its place.
    QTemporaryFile copy(QFileInfo(path).absolutePath() + QStringLiteral("/.tags-XXXXXX"));
    // Every failure return before the rename deletes the partial copy.
    copy.setAutoRemove(true);
    if (!copy.open()) {
        error_ = QStringLiteral("No file can be made beside ") + path;
        return false;
    }
    const QByteArray copyName = QFile::encodeName(copy.fileName());
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, muxerName, copyName.constData()) < 0 || !out) {
        error_ = QStringLiteral("The file's container cannot be written");
        return false;
    }
    // The deleter closes the output's I/O if it is still open and frees the context on each early
    // return.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> output(out, [](AVFormatContext* c) {
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    });
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(out, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, raw->streams[i]->codecpar) < 0) {
            error_ = QStringLiteral("The file's audio cannot be copied");
            return false;
        }
        // Zero lets the muxer choose the tag that fits the codec; a tag carried over from the
        // input can be refused by a different muxer.
        stream->codecpar->codec_tag = 0;
        // Only a hint: avformat_write_header may choose another time base, which is why each
        // packet is rescaled below.
        stream->time_base = raw->streams[i]->time_base;
    }
    // The tags go into the container's metadata as UTF-8 keys and values; stream metadata is not
    // copied.
    for (auto it = probe_.tags.cbegin(); it != probe_.tags.cend(); ++it)
        av_dict_set(&out->metadata, it.key().toUtf8().constData(), it.value().toUtf8().constData(), 0);
    int rc = avio_open(&out->pb, copyName.constData(), AVIO_FLAG_WRITE);
    if (rc >= 0)
        rc = avformat_write_header(out, nullptr);
    ff::Packet packet(av_packet_alloc());
    // Any negative result of av_read_frame, end of file included, ends the copying.
    while (rc >= 0 && packet) {
        if (av_read_frame(raw, packet.get()) < 0)
            break;
        AVStream* from = raw->streams[packet->stream_index];
        AVStream* to = out->streams[packet->stream_index];
        av_packet_rescale_ts(packet.get(), from->time_base, to->time_base);
        // The packet's byte position belongs to the input file and does not hold in the copy.
        packet->pos = -1;
        rc = av_write_frame(out, packet.get());
        // Unreferenced so that the next read fills an empty packet.
        av_packet_unref(packet.get());
    }
    if (rc >= 0)
        rc = av_write_trailer(out);
    // Catches write errors recorded in the I/O context that the muxer calls did not return.
    if (out->pb) {
        if (rc >= 0 && out->pb->error < 0)
            rc = out->pb->error;
        avio_closep(&out->pb);
    }
    if (rc < 0) {
        error_ = QStringLiteral("The tags cannot be written: ") + ff::errorText(rc);
        return false;
    }
    // The original is closed before it is replaced.
    input.reset();
    // The copy takes the original's permissions; QTemporaryFile makes it readable by its owner
    // only.
    QFile::setPermissions(copy.fileName(), QFileInfo(path).permissions());
    if (std::rename(copyName.constData(), QFile::encodeName(path).constData()) != 0) {
        error_ = QStringLiteral("The tagged file cannot replace ") + path;
        return false;
    }
    // The copy now has the original's name; autoremove would otherwise delete the tagged file.
    copy.setAutoRemove(false);
    return true;
}

} // namespace orvana::audio
