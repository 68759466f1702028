#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>
#include <QtGlobal>

namespace orvana::audio {

// A four-character code as it stands in a RIFF file ("RIFF", "WAVE", "fmt ", "data").
constexpr quint32 fourCC(const char (&code)[5])
{
    return quint32(quint8(code[0])) | quint32(quint8(code[1])) << 8 | quint32(quint8(code[2])) << 16 |
           quint32(quint8(code[3])) << 24;
}

// Results of the chunk walker, with the numbers of the multimedia I/O functions whose rules it follows.
enum RiffResult : qint32 {
    riffOk = 0,
    riffCannotRead = 259,    // MMIOERR_CANNOTREAD
    riffCannotSeek = 261,    // MMIOERR_CANNOTSEEK
    riffChunkNotFound = 265, // MMIOERR_CHUNKNOTFOUND
};

// One chunk: its code, its size as stored, its form type (RIFF and LIST chunks) and where its data
// begins (just behind the size field).
struct RiffChunk
{
    quint32 id = 0;
    quint32 size = 0;
    quint32 formType = 0;
    qint64 dataOffset = 0;

    // Where the chunk ends, pad byte included, limited to `limit`.
    qint64 end(qint64 limit) const;
};

// The 18-byte WAVEFORMATEX record, little-endian and packed.
struct WaveFormatRecord
{
    quint16 wFormatTag = 0;
    quint16 nChannels = 0;
    quint32 nSamplesPerSec = 0;
    quint32 nAvgBytesPerSec = 0;
    quint16 nBlockAlign = 0;
    quint16 wBitsPerSample = 0;
    quint16 cbSize = 0;

    static constexpr int kSize = 18;
    // Takes the first `bytes.size()` bytes (at most 18) of a record; the fields beyond stay as they are.
    void assignPrefix(const QByteArray& bytes);
    QByteArray toBytes() const;
};

// Walks the chunks of a RIFF file on a device, as the multimedia I/O functions do: a descent looks for
// a chunk from the current position up to the end of its parent (or of the device), skipping the others
// by their stored sizes; an ascent moves behind the chunk and its pad byte. Sizes that point beyond the
// device end the search; nothing is read beyond the device, so any bytes are safe input.
class RiffReader
{
public:
    explicit RiffReader(QIODevice& device) : device_(device) {}

    // Finds a "RIFF" chunk of the form type among the chunks from the current position.
    qint32 descendRiff(RiffChunk& riff, quint32 formType);
    // Finds a chunk with the code inside `parent`, from the current position.
    qint32 descend(RiffChunk& chunk, const RiffChunk& parent, quint32 id);
    // Moves behind the chunk (and its pad byte).
    qint32 ascend(const RiffChunk& chunk);
    bool seek(qint64 position) { return position >= 0 && device_.seek(position); }
    // Reads up to `length` bytes; -1 on a read error.
    qint64 read(char* into, qint64 length) { return device_.read(into, length); }

private:
    qint32 find(RiffChunk& chunk, qint64 end, quint32 id, bool riffForm, quint32 formType);
    QIODevice& device_;
};

// The wave format of a WAV file: the first 18 bytes of its "fmt " chunk into `record` (a shorter chunk
// fills only its own bytes, an empty one none), the whole chunk into `fmtChunk` when given, and the size
// of its "data" chunk (0 when there is none) into `dataSize`. 0 on success, -1 when the format cannot be
// read, or the walker's code when the device holds no RIFF WAVE chunk or no "fmt " chunk.
qint32 readWaveFormat(QIODevice& device, WaveFormatRecord& record, qint64& dataSize,
                      QByteArray* fmtChunk = nullptr);

// Whether a RIFF WAVE file's sizes tell the truth: False when its RIFF chunk or its "data" chunk claims
// more bytes than the file holds (a header written for audio that never all arrived, or a crafted one).
// True for anything that is not a RIFF WAVE file with a "data" chunk (there is nothing to mend).
bool waveSizesAreTrue(const QString& path);

// Copies a RIFF WAVE file into a new file `target` whose sizes state what it holds: the "data" chunk
// keeps the whole sample frames that are there (and ends the file), the RIFF size follows. False with
// `error` when the source cannot be read as a WAV file with a "data" chunk or the copy cannot be written
// (it is then removed).
bool copyWaveWithTrueSizes(const QString& source, const QString& target, QString& error);

// The "fmt " chunk of 24-bit, 16-bit or 8-bit PCM (16 bytes, PCMWAVEFORMAT).
QByteArray pcmFormatChunk(qint32 sampleRate, qint32 channels, qint32 bitsPerSample);
// The "fmt " chunk of IMA ADPCM (20 bytes) as the Windows compression manager suggests it for the rate
// and 1 or 2 channels: 4 bits per sample, blocks of 256 bytes per channel for each whole 11025 Hz of the
// rate (at least one), and the frames per block after the record. Empty for other channel counts.
QByteArray imaAdpcmFormatChunk(qint32 sampleRate, qint32 channels);

// Writes a RIFF WAVE file: "fmt " chunk, an optional "fact" chunk and the "data" chunk, whose sizes are
// set when the file is closed. Writes go straight to the file, so that a failure (a full disk) is seen
// at the write that met it.
class RiffWaveWriter
{
public:
    RiffWaveWriter() = default;
    ~RiffWaveWriter();
    RiffWaveWriter(const RiffWaveWriter&) = delete;
    RiffWaveWriter& operator=(const RiffWaveWriter&) = delete;

    // Creates the file (only a new one when `exclusive`) and writes the header. False with `error`.
    bool create(const QString& path, const QByteArray& fmtChunk, bool withFact, bool exclusive,
                QString& error);
    bool write(const char* bytes, qint64 length);
    // Sets the chunk sizes (and the sample count of the "fact" chunk), adds the pad byte of an odd data
    // chunk and closes the file. False when any write failed or the data grew beyond what RIFF holds.
    bool close(quint32 factSamples, QString& error);
    bool isOpen() const { return file_.isOpen(); }
    qint64 dataBytes() const { return dataBytes_; }
    QString errorText() const { return error_; }

private:
    QFile file_;
    qint64 dataSizeOffset_ = 0;
    qint64 factOffset_ = -1;
    qint64 dataBytes_ = 0;
    bool failed_ = false;
    QString error_;
};

} // namespace orvana::audio
