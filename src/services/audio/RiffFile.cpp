/*
 * Reads and writes RIFF WAVE files with explicit little-endian packing. RiffReader searches for
 * chunks from the device's current position and leaves the device just behind a found chunk's
 * header, so each step depends on where the last one left it. readWaveFormat and findWaveChunks
 * descend into RIFF, then "fmt ", then seek back to the start of the RIFF content to find "data".
 * copyWaveWithTrueSizes rebuilds a file whose stored sizes overstate its content. RiffWaveWriter
 * writes a header with zero sizes, which close patches once the data length is known.
 */
#include "services/audio/RiffFile.h"

#include <QtEndian>

#include <algorithm>
#include <limits>

namespace orvana::audio {

namespace {

constexpr quint32 kRiff = fourCC("RIFF");
constexpr quint32 kWave = fourCC("WAVE");
constexpr quint32 kFmt = fourCC("fmt ");
constexpr quint32 kFact = fourCC("fact");
constexpr quint32 kData = fourCC("data");

void putU16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void putU32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

qint64 RiffChunk::end(qint64 limit) const
{
    // Odd chunks carry one pad byte: data offset 12 with size 5 ends at 18.
    const qint64 e = dataOffset + qint64(size) + qint64(size & 1u);
    return std::min(e, limit);
}

void WaveFormatRecord::assignPrefix(const QByteArray& bytes)
{
    char full[kSize];
    // Starts from the current fields, so a short input changes only its own bytes; a 16-byte PCM
    // record leaves cbSize as it was.
    const QByteArray current = toBytes();
    std::copy(current.cbegin(), current.cend(), full);
    const qsizetype n = std::min<qsizetype>(bytes.size(), kSize);
    std::copy(bytes.cbegin(), bytes.cbegin() + n, full);
    wFormatTag = qFromLittleEndian<quint16>(full + 0);
    nChannels = qFromLittleEndian<quint16>(full + 2);
    nSamplesPerSec = qFromLittleEndian<quint32>(full + 4);
    nAvgBytesPerSec = qFromLittleEndian<quint32>(full + 8);
    nBlockAlign = qFromLittleEndian<quint16>(full + 12);
    wBitsPerSample = qFromLittleEndian<quint16>(full + 14);
    cbSize = qFromLittleEndian<quint16>(full + 16);
}

QByteArray WaveFormatRecord::toBytes() const
{
    QByteArray out;
    out.reserve(kSize);
    putU16(out, wFormatTag);
    putU16(out, nChannels);
    putU32(out, nSamplesPerSec);
    putU32(out, nAvgBytesPerSec);
    putU16(out, nBlockAlign);
    putU16(out, wBitsPerSample);
    putU16(out, cbSize);
    return out;
}

qint32 RiffReader::find(RiffChunk& chunk, qint64 end, quint32 id, bool riffForm, quint32 formType)
{
    const qint64 deviceEnd = device_.size();
    end = std::min(end, deviceEnd);
    qint64 position = device_.pos();
    // Each step moves at least 8 bytes on, and offsets are 64-bit, so a stored size near 4 GiB
    // cannot wrap and the walk always ends.
    while (position + 8 <= end) {
        char header[12];
        if (!device_.seek(position) || device_.read(header, 8) != 8)
            return riffChunkNotFound;
        RiffChunk found;
        found.id = qFromLittleEndian<quint32>(header);
        found.size = qFromLittleEndian<quint32>(header + 4);
        found.dataOffset = position + 8;
        const bool hasForm = found.id == kRiff || found.id == fourCC("LIST");
        if (hasForm) {
            // A RIFF or LIST header whose four-byte form type is cut off by the device ends the
            // search.
            if (found.dataOffset + 4 > deviceEnd || device_.read(header + 8, 4) != 4)
                return riffChunkNotFound;
            found.formType = qFromLittleEndian<quint32>(header + 8);
        }
        // Any other chunk, RIFF and LIST ones included, is skipped whole; its contents are never
        // searched.
        if (found.id == id && (!riffForm || found.formType == formType)) {
            chunk = found;
            // Behind the header, and behind the form type of a RIFF or LIST chunk.
            device_.seek(found.dataOffset + (hasForm ? 4 : 0));
            return riffOk;
        }
        position = found.dataOffset + qint64(found.size) + qint64(found.size & 1u);
    }
    return riffChunkNotFound;
}

qint32 RiffReader::descendRiff(RiffChunk& riff, quint32 formType)
{
    return find(riff, std::numeric_limits<qint64>::max(), kRiff, true, formType);
}

qint32 RiffReader::descend(RiffChunk& chunk, const RiffChunk& parent, quint32 id)
{
    return find(chunk, parent.end(std::numeric_limits<qint64>::max()), id, false, 0);
}

qint32 RiffReader::ascend(const RiffChunk& chunk)
{
    const qint64 behind = chunk.dataOffset + qint64(chunk.size) + qint64(chunk.size & 1u);
    if (behind > device_.size()) {
        // A chunk cut short by the end of the file: the walk ends there.
        return device_.seek(device_.size()) ? riffOk : riffCannotSeek;
    }
    return device_.seek(behind) ? riffOk : riffCannotSeek;
}

qint32 readWaveFormat(QIODevice& device, WaveFormatRecord& record, qint64& dataSize, QByteArray* fmtChunk)
{
    if (device.size() <= 0)
        return -1;
    dataSize = 0;
    RiffReader reader(device);
    if (!reader.seek(0))
        return -1;
    RiffChunk riff;
    if (const qint32 rc = reader.descendRiff(riff, kWave); rc != riffOk)
        return rc;
    RiffChunk fmt;
    if (const qint32 rc = reader.descend(fmt, riff, kFmt); rc != riffOk)
        return rc;
    // An empty "fmt " chunk succeeds with `record` untouched and `dataSize` 0.
    if (fmt.size == 0)
        return riffOk;
    const qint64 wanted = std::min<qint64>(fmt.size, WaveFormatRecord::kSize);
    QByteArray head(wanted, '\0');
    const qint64 got = reader.read(head.data(), wanted);
    if (got < 0)
        return -1;
    // A chunk cut short by the file fills only the bytes read.
    head.truncate(got);
    record.assignPrefix(head);
    if (fmtChunk) {
        // The whole chunk, for writers that copy a template's format; bounded by the file.
        const qint64 whole = std::min<qint64>(fmt.size, device.size() - fmt.dataOffset);
        reader.seek(fmt.dataOffset);
        *fmtChunk = device.read(std::max<qint64>(whole, 0));
    }
    reader.ascend(fmt);
    // Back behind the WAVE form type, so "data" is found whether it lies before or after "fmt ".
    if (!reader.seek(riff.dataOffset + 4))
        return -1;
    RiffChunk data;
    if (reader.descend(data, riff, kData) == riffOk) {
        dataSize = data.size;
        reader.ascend(data);
    }
    return riffOk;
}

QByteArray pcmFormatChunk(qint32 sampleRate, qint32 channels, qint32 bitsPerSample)
{
    // E.g. 44100 Hz stereo 16-bit: 4-byte blocks and 176400 bytes per second; no cbSize follows,
    // so the chunk is 16 bytes.
    const quint16 blockAlign = quint16(channels * bitsPerSample / 8);
    QByteArray out;
    putU16(out, 1); // PCM
    putU16(out, quint16(channels));
    putU32(out, quint32(sampleRate));
    putU32(out, quint32(sampleRate) * blockAlign);
    putU16(out, blockAlign);
    putU16(out, quint16(bitsPerSample));
    return out;
}

QByteArray imaAdpcmFormatChunk(qint32 sampleRate, qint32 channels)
{
    if (channels < 1 || channels > 2 || sampleRate < 1)
        return {};
    // E.g. 22050 Hz stereo: 256*2*2 = 1024-byte blocks; each channel's 4-byte block header holds
    // one frame and the rest two 4-bit samples per byte, so (1024-8)*8/8+1 = 1017 frames and
    // 22050*1024/1017 = 22201 bytes per second.
    const qint32 blockAlign = 256 * channels * std::max(1, sampleRate / 11025);
    const qint32 framesPerBlock = (blockAlign - 4 * channels) * 8 / (4 * channels) + 1;
    WaveFormatRecord record;
    record.wFormatTag = 17;
    record.nChannels = quint16(channels);
    record.nSamplesPerSec = quint32(sampleRate);
    record.nAvgBytesPerSec = quint32(qint64(sampleRate) * blockAlign / framesPerBlock);
    record.nBlockAlign = quint16(blockAlign);
    record.wBitsPerSample = 4;
    record.cbSize = 2;
    QByteArray bytes = record.toBytes();
    // The cbSize of 2 counts this field.
    putU16(bytes, quint16(framesPerBlock));
    return bytes;
}

namespace {

// The chunks of a WAV file that decide its sizes; False when it has no RIFF WAVE chunk or no "data" one.
bool findWaveChunks(QIODevice& device, RiffChunk& riff, RiffChunk& data, WaveFormatRecord& format)
{
    RiffReader reader(device);
    if (!reader.seek(0) || reader.descendRiff(riff, kWave) != riffOk)
        return false;
    RiffChunk fmt;
    // Without a "fmt " chunk the format stays zero, so nBlockAlign 0 turns off frame trimming in
    // the copy.
    if (reader.descend(fmt, riff, kFmt) == riffOk) {
        QByteArray head(std::min<qint64>(fmt.size, WaveFormatRecord::kSize), '\0');
        head.truncate(std::max<qint64>(reader.read(head.data(), head.size()), 0));
        format.assignPrefix(head);
    }
    return reader.seek(riff.dataOffset + 4) && reader.descend(data, riff, kData) == riffOk;
}

} // namespace

bool waveSizesAreTrue(const QString& path)
{
    QFile file(path);
    // An unreadable file, or one with no RIFF WAVE and "data" chunks, counts as true: there is
    // nothing to mend.
    if (!file.open(QIODevice::ReadOnly))
        return true;
    RiffChunk riff;
    RiffChunk data;
    WaveFormatRecord format;
    if (!findWaveChunks(file, riff, data, format))
        return true;
    const qint64 size = file.size();
    // The RIFF size may run one byte past the file, allowing for a missing final pad byte; the
    // data size must fit.
    return data.dataOffset + qint64(data.size) <= size && riff.dataOffset + qint64(riff.size) <= size + 1;
}

bool copyWaveWithTrueSizes(const QString& source, const QString& target, QString& error)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("The file cannot be read: ") + source;
        return false;
    }
    RiffChunk riff;
    RiffChunk data;
    WaveFormatRecord format;
    if (!findWaveChunks(in, riff, data, format)) {
        error = QStringLiteral("The file is not a WAV file with audio data: ") + source;
        return false;
    }
    const qint64 size = in.size();
    // E.g. a data chunk claiming 1000000 bytes with 1003 present and 4-byte blocks keeps 1000.
    qint64 held = std::min<qint64>(data.size, size - data.dataOffset);
    if (format.nBlockAlign > 0)
        held -= held % format.nBlockAlign;
    // The new file's length with its pad byte; the RIFF size stored is this minus 8, which must
    // fit 32 bits.
    const qint64 total = data.dataOffset + held + (held & 1);
    if (total - 8 > qint64(std::numeric_limits<quint32>::max())) {
        error = QStringLiteral("The audio is too long for a WAV file: ") + source;
        return false;
    }
    QFile out(target);
    // NewOnly: an existing target is never overwritten.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        error = QStringLiteral("The file cannot be created: ") + target;
        return false;
    }
    const auto failed = [&](const QString& why) {
        error = why;
        out.close();
        out.remove();
        return false;
    };
    // The header as it is (its "fmt " and any other chunk before the data), then the data held.
    if (!in.seek(0))
        return failed(QStringLiteral("The file cannot be read: ") + source);
    // Everything from the file's start to the end of the kept data, so chunks behind "data" are
    // dropped.
    qint64 left = data.dataOffset + held;
    while (left > 0) {
        const QByteArray block = in.read(std::min<qint64>(left, qint64(1) << 20));
        if (block.isEmpty())
            return failed(QStringLiteral("The file cannot be read: ") + source);
        if (out.write(block) != block.size())
            return failed(QStringLiteral("Writing failed: ") + out.errorString());
        left -= block.size();
    }
    if (held & 1) {
        const char pad = 0;
        if (out.write(&pad, 1) != 1)
            return failed(QStringLiteral("Writing failed: ") + out.errorString());
    }
    const auto patch = [&out](qint64 offset, quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        return out.seek(offset) && out.write(bytes, 4) == 4;
    };
    // The RIFF size at offset 4, the data size in the 4 bytes just before the data.
    if (!patch(4, quint32(total - 8)) || !patch(data.dataOffset - 4, quint32(held)) || !out.flush())
        return failed(QStringLiteral("Writing failed: ") + out.errorString());
    out.close();
    return true;
}

RiffWaveWriter::~RiffWaveWriter()
{
    // Closing here patches no sizes: a file never passed to close keeps zeros in its header.
    if (file_.isOpen())
        file_.close();
}

bool RiffWaveWriter::create(const QString& path, const QByteArray& fmtChunk, bool withFact, bool exclusive,
                            QString& error)
{
    file_.setFileName(path);
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | QIODevice::Unbuffered | (exclusive ? QIODevice::NewOnly : QIODevice::Truncate);
    if (!file_.open(mode)) {
        error = QStringLiteral("The file cannot be created: ") + path + QStringLiteral(" (") +
                file_.errorString() + QLatin1Char(')');
        return false;
    }
    QByteArray header;
    header.append("RIFF", 4);
    putU32(header, 0);
    header.append("WAVE", 4);
    header.append("fmt ", 4);
    putU32(header, quint32(fmtChunk.size()));
    header.append(fmtChunk);
    if (fmtChunk.size() & 1)
        header.append('\0');
    if (withFact) {
        header.append("fact", 4);
        putU32(header, 4);
        // With a 16-byte format the "fact" value sits at offset 44 and the data size at 52;
        // without it the data size is at 40 and the header is 44 bytes.
        factOffset_ = header.size();
        putU32(header, 0);
    }
    header.append("data", 4);
    dataSizeOffset_ = header.size();
    putU32(header, 0);
    dataBytes_ = 0;
    failed_ = false;
    if (!write(header.constData(), header.size())) {
        error = error_;
        file_.close();
        file_.remove();
        return false;
    }
    // write counts the header into dataBytes_, so it is reset to count sample bytes only.
    dataBytes_ = 0;
    return true;
}

bool RiffWaveWriter::write(const char* bytes, qint64 length)
{
    // failed_ sticks, so every write after a failure is refused.
    if (failed_ || !file_.isOpen())
        return false;
    qint64 done = 0;
    while (done < length) {
        const qint64 n = file_.write(bytes + done, length - done);
        if (n <= 0) {
            failed_ = true;
            error_ = QStringLiteral("Writing failed: ") + file_.errorString();
            return false;
        }
        done += n;
    }
    dataBytes_ += length;
    return true;
}

bool RiffWaveWriter::close(quint32 factSamples, QString& error)
{
    if (!file_.isOpen()) {
        error = QStringLiteral("The file is not open");
        return false;
    }
    bool ok = !failed_;
    const qint64 headerEnd = dataSizeOffset_ + 4;
    // The +1 leaves room for a pad byte.
    if (ok && headerEnd + dataBytes_ + 1 > qint64(std::numeric_limits<quint32>::max())) {
        ok = false;
        error_ = QStringLiteral("The audio is too long for a WAV file");
    }
    if (ok && (dataBytes_ & 1)) {
        const char pad = 0;
        ok = file_.write(&pad, 1) == 1;
    }
    const auto patch = [this](qint64 offset, quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        return file_.seek(offset) && file_.write(bytes, 4) == 4;
    };
    if (ok) {
        // E.g. a 44-byte header and 1001 data bytes: one pad byte, RIFF size 36+1001+1 = 1038,
        // data size 1001.
        const quint32 riffSize = quint32(headerEnd - 8 + dataBytes_ + (dataBytes_ & 1));
        ok = patch(4, riffSize) && patch(dataSizeOffset_, quint32(dataBytes_)) &&
             (factOffset_ < 0 || patch(factOffset_, factSamples));
        if (!ok)
            error_ = QStringLiteral("Writing failed: ") + file_.errorString();
    }
    // Flushed and closed even after a failure; the first error recorded is the one reported.
    ok = file_.flush() && ok;
    file_.close();
    if (!ok)
        error = error_.isEmpty() ? QStringLiteral("Writing failed") : error_;
    return ok;
}

} // namespace orvana::audio
