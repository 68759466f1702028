#pragma once

#include <QString>

namespace orvana::newsdb {

// The playing time in seconds of an audio file, read by FFmpeg (libavformat). False, with `reason`,
// when the file cannot be opened, holds no audio stream or gives no duration.
bool probeAudioLength(const QString& path, double& seconds, QString& reason);

// CRC-32 (the ZIP and PNG checksum) of a block of bytes.
quint32 crc32(const QByteArray& bytes);

} // namespace orvana::newsdb
