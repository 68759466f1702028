#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace orvana::newsdb {

// CRC-32 (the ZIP and PNG checksum) of a block of bytes.
quint32 crc32(const QByteArray& bytes);

} // namespace orvana::newsdb
