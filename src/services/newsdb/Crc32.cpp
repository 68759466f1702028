/*
 * Computes the CRC-32 through libavutil's little-endian IEEE table, starting from all ones and
 * inverting the result; empty input gives 0.
 */
#include "services/newsdb/Crc32.h"

extern "C" {
#include <libavutil/crc.h>
}

namespace orvana::newsdb {

quint32 crc32(const QByteArray& bytes)
{
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
    return av_crc(table, 0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(bytes.constData()),
                  size_t(bytes.size())) ^
           0xFFFFFFFFu;
}

} // namespace orvana::newsdb
