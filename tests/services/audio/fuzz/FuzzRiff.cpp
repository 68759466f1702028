// Fuzz entry point of the RIFF reader: any bytes are walked as a WAV file, and the chunk walker is run
// over every chunk it finds. Nothing may crash, hang or read outside the input.
#include "services/audio/RiffFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QtEndian>

#include <cstddef>
#include <cstdint>

using namespace orvana::audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer device(&bytes);
    if (!device.open(QIODevice::ReadOnly))
        return 0;
    WaveFormatRecord record;
    qint64 dataSize = 0;
    QByteArray fmt;
    readWaveFormat(device, record, dataSize, &fmt);

    // Every chunk inside the first RIFF chunk, walked down and back up.
    RiffReader reader(device);
    reader.seek(0);
    RiffChunk riff;
    if (reader.descendRiff(riff, fourCC("WAVE")) == riffOk) {
        for (const char* id : {"fmt ", "fact", "data", "LIST", "JUNK"}) {
            reader.seek(riff.dataOffset + 4);
            RiffChunk chunk;
            if (reader.descend(chunk, riff, qFromLittleEndian<quint32>(id)) == riffOk) {
                char head[16];
                reader.read(head, sizeof head);
                reader.ascend(chunk);
            }
        }
    }
    return 0;
}
