// The RIFF chunk walker and the WAV writer, on bytes made here.
#include "TestEnvironment.h"

#include "services/audio/RiffFile.h"

#include <QBuffer>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace orvana::audio;
using namespace orvana::test;

namespace {

// Two bytes of v, least significant first.
QByteArray u16(quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    return QByteArray(b, 2);
}

// Four bytes of v, least significant first.
QByteArray u32(quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

// An id, a size, the body and a pad byte when the body is odd; the pad is not counted in the size,
// e.g. three bytes of JUNK give 12 bytes with size 3. storedSize 0xFFFFFFFF means "use the body's
// size", anything else is written as it stands.
QByteArray chunk(const char* id, const QByteArray& body, quint32 storedSize = 0xFFFFFFFF)
{
    QByteArray out(id, 4);
    out += u32(storedSize == 0xFFFFFFFF ? quint32(body.size()) : storedSize);
    out += body;
    if (body.size() & 1)
        out += '\0';
    return out;
}

QByteArray riff(const QByteArray& chunks)
{
    // The RIFF size covers the "WAVE" form type (4 bytes) plus the chunks, not the 8-byte RIFF
    // header.
    return QByteArray("RIFF", 4) + u32(quint32(4 + chunks.size())) + QByteArray("WAVE", 4) + chunks;
}

// A format chunk of `size` bytes: tag 1, 2 channels, 22050 Hz, 88200 B/s, align 4, 16 bits, extra 6,
// then bytes 0xAA.
QByteArray fmtBody(int size)
{
    // The full record is 2+2+4+4+2+2+2 = 18 bytes; left(size) cuts it, so 16 drops the extra-size
    // field and 20 adds two 0xAA bytes.
    QByteArray full = u16(1) + u16(2) + u32(22050) + u32(88200) + u16(4) + u16(16) + u16(6);
    while (full.size() < size)
        full += char(0xAA);
    return full.left(size);
}

// One byte layout and what readWaveFormat must return and leave in the record and size.
struct WaveCase
{
    const char* name;
    QByteArray bytes;
    // 0 when the format was found, riffChunkNotFound when it was not.
    qint32 result;
    // Every riffChunkNotFound case expects 0 here, so the preset -5 must have been overwritten.
    qint64 dataSize;
    quint16 channels; // of the record afterwards (preset 9)
    quint16 cbSize;   // of the record afterwards (preset 0xBEEF)
};

} // namespace

TEST(RiffFile, ReadsTheWaveFormatAndDataSizeAsTheMultimediaFunctionsDo)
{
    const QByteArray data8 = chunk("data", QByteArray(8, 'x'));
    const std::vector<WaveCase> cases = {
        {"full record", riff(chunk("fmt ", fmtBody(18)) + data8), 0, 8, 2, 6},
        {"16-byte format keeps the extra-size field", riff(chunk("fmt ", fmtBody(16)) + data8), 0, 8, 2,
         0xBEEF},
        {"longer format gives its first 18 bytes", riff(chunk("fmt ", fmtBody(20)) + data8), 0, 8, 2, 6},
        {"no data chunk", riff(chunk("fmt ", fmtBody(16))), 0, 0, 2, 0xBEEF},
        {"empty format chunk leaves the record", riff(chunk("fmt ", {}) + data8), 0, 0, 9, 0xBEEF},
        {"chunks before and between are skipped, odd ones with their pad byte",
         riff(chunk("JUNK", QByteArray(3, 'j')) + chunk("fmt ", fmtBody(16)) +
              chunk("LIST", QByteArray("INFOabcde")) + data8),
         0, 8, 2, 0xBEEF},
        {"data chunk cut short keeps its stored size",
         QByteArray("RIFF", 4) + u32(4 + 24 + 8 + 1000000) + QByteArray("WAVE", 4) +
             chunk("fmt ", fmtBody(16)) + QByteArray("data", 4) + u32(1000000) + QByteArray(10, 'x'),
         0, 1000000, 2, 0xBEEF},
        {"data chunk outside the RIFF chunk is not its data", riff(chunk("fmt ", fmtBody(16))) + data8, 0, 0,
         2, 0xBEEF},
        {"text file", QByteArray("This is not a wave file at all, only text.\r\n"), riffChunkNotFound, 0, 9,
         0xBEEF},
        {"RIFF of another form",
         QByteArray("RIFF", 4) + u32(12) + QByteArray("AVI ", 4) + chunk("fmt ", fmtBody(4)),
         riffChunkNotFound, 0, 9, 0xBEEF},
        {"no format chunk", riff(data8), riffChunkNotFound, 0, 9, 0xBEEF},
        {"format chunk beyond the RIFF chunk's end",
         QByteArray("RIFF", 4) + u32(4) + QByteArray("WAVE", 4) + chunk("fmt ", fmtBody(16)),
         riffChunkNotFound, 0, 9, 0xBEEF},
        {"size fields pointing far beyond the file",
         QByteArray("RIFF", 4) + u32(0xFFFFFFF0) + QByteArray("WAVE", 4) + QByteArray("abcd", 4) +
             u32(0xFFFFFFF0),
         riffChunkNotFound, 0, 9, 0xBEEF},
    };
    for (const WaveCase& c : cases) {
        // A copy, because QBuffer works on a non-const QByteArray.
        QByteArray bytes = c.bytes;
        QBuffer device(&bytes);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        WaveFormatRecord record;
        // The preset values show which fields readWaveFormat wrote: 9 channels and cbSize 0xBEEF
        // remain only where it left them.
        record.nChannels = 9;
        record.cbSize = 0xBEEF;
        qint64 dataSize = -5;
        EXPECT_EQ(readWaveFormat(device, record, dataSize), c.result) << c.name;
        EXPECT_EQ(dataSize, c.dataSize) << c.name;
        EXPECT_EQ(record.nChannels, c.channels) << c.name;
        EXPECT_EQ(record.cbSize, c.cbSize) << c.name;
        // The other fields are checked only in the cases where the format was read.
        if (c.channels == 2) {
            EXPECT_EQ(record.wFormatTag, 1) << c.name;
            EXPECT_EQ(record.nSamplesPerSec, 22050u) << c.name;
            EXPECT_EQ(record.wBitsPerSample, 16) << c.name;
        }
    }

    // An empty device: -1 and the size untouched.
    QByteArray nothing;
    // The empty device returns -1 and, unlike the riffChunkNotFound cases, leaves dataSize at 77.
    QBuffer empty(&nothing);
    ASSERT_TRUE(empty.open(QIODevice::ReadOnly));
    WaveFormatRecord record;
    qint64 dataSize = 77;
    EXPECT_EQ(readWaveFormat(empty, record, dataSize), -1);
    EXPECT_EQ(dataSize, 77);
}

TEST(RiffFile, WriterSetsTheSizesAndPadsAnOddDataChunk)
{
    const QString path = homeFolder() + QStringLiteral("/odd.wav");
    RiffWaveWriter writer;
    QString error;
    // 8-bit mono at 8000 Hz, so each frame is one byte.
    ASSERT_TRUE(writer.create(path, pcmFormatChunk(8000, 1, 8), true, true, error)) << error.toStdString();
    ASSERT_TRUE(writer.write("\x80\x90\xA0", 3));
    // The 3 passed to close ends up as the fact chunk's value at offset 44.
    ASSERT_TRUE(writer.close(3, error)) << error.toStdString();

    const QByteArray bytes = readFile(path);
    // RIFF header 12, fmt 8 + 16, fact 8 + 4, data 8 + 3 + pad 1.
    ASSERT_EQ(bytes.size(), 12 + 24 + 12 + 12);
    // The RIFF size is the file less its first 8 bytes, 52, and so counts the pad byte.
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 4), quint32(bytes.size() - 8));
    EXPECT_EQ(bytes.mid(36, 4), QByteArray("fact"));
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 44), 3u);
    EXPECT_EQ(bytes.mid(48, 4), QByteArray("data"));
    // The data size is 3, the pad byte left out.
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 52), 3u);
    // The last four bytes are the three samples and the zero pad.
    EXPECT_EQ(bytes.right(4), QByteArray("\x80\x90\xA0\x00", 4));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    WaveFormatRecord record;
    qint64 dataSize = 0;
    // readWaveFormat reads the written file back: data size 3, 8 bits, block align 1 for 8-bit
    // mono.
    EXPECT_EQ(readWaveFormat(file, record, dataSize), 0);
    EXPECT_EQ(dataSize, 3);
    EXPECT_EQ(record.wBitsPerSample, 8);
    EXPECT_EQ(record.nBlockAlign, 1);

    // A new file only: an existing one is not overwritten.
    RiffWaveWriter again;
    // The same path again is refused, and the next line checks the file's bytes are unchanged.
    EXPECT_FALSE(again.create(path, pcmFormatChunk(8000, 1, 8), false, true, error));
    EXPECT_EQ(readFile(path), bytes);
}
