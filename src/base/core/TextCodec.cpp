/*
 * Converts between bytes and text for Windows-1252 and UTF-8. A 32-entry table covers bytes 0x80
 * to 0x9F, and every other byte maps to the character of the same value. isValidUtf8 decides
 * whether decodeExternalText reads bytes as UTF-8 or through that table. encodeAnsi writes at most
 * one byte per UTF-16 unit and turns anything without a byte into '?'.
 */
#include "base/core/TextCodec.h"

#include <cstring>

namespace orvana {
namespace {

// Windows-1252 bytes 0x80..0x9F; the rest of the code page is Latin-1.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

QChar ansiToChar(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return QChar(kHigh[byte - 0x80]);
    return QChar(char16_t(byte));
}

int charToAnsi(QChar c)
{
    const char16_t u = c.unicode();
    // These ranges map to themselves. The rest is looked for in the table, so only 32 characters
    // above 0xFF or in 0x80 to 0x9F can give a byte.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    for (int i = 0; i < 32; ++i) {
        if (kHigh[i] == u)
            return 0x80 + i;
    }
    return -1;
}

bool isValidUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // Plain ASCII, the bulk of most texts, eight bytes at a time.
        while (n - i >= 8) {
            quint64 block;
            std::memcpy(&block, p + i, sizeof block);
            // Any byte with its high bit set stops the fast path, and the byte-wise checks below
            // take over.
            if (block & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char c = p[i];
        int follow = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            follow = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            follow = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            follow = 3;
            cp = c & 0x07;
        } else {
            // Continuation bytes (0x80 to 0xBF) and bytes 0xF8 and above cannot start a sequence.
            return false;
        }
        // A sequence cut off by the end of the data is invalid.
        if (i + follow >= n)
            return false;
        for (int k = 1; k <= follow; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((follow == 1 && cp < 0x80) || (follow == 2 && cp < 0x800) || (follow == 3 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += follow + 1;
    }
    return true;
}

QString decodeAnsi(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char b : bytes)
        out.append(ansiToChar(static_cast<unsigned char>(b)));
    return out;
}

QByteArray encodeAnsi(const QString& text)
{
    // Written in place: at most one byte per UTF-16 unit.
    QByteArray out(text.size(), Qt::Uninitialized);
    char* const start = out.data();
    char* to = start;
    const char16_t* from = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = from + text.size();
    while (from < end) {
        const char16_t u = *from++;
        if (u < 0x80) {
            *to++ = static_cast<char>(u);
            continue;
        }
        if (QChar::isHighSurrogate(u) && from < end && QChar::isLowSurrogate(*from))
            ++from; // one character outside the code page, one '?'
        const int b = charToAnsi(QChar(u));
        *to++ = b < 0 ? '?' : static_cast<char>(b);
    }
    // Cut to the bytes written, which is fewer than the text size when pairs were folded.
    out.truncate(to - start);
    return out;
}

QString decodeExternalText(const QByteArray& bytes)
{
    if (isValidUtf8(bytes)) {
        QString s = QString::fromUtf8(bytes);
        // A leading byte-order mark is dropped.
        if (s.startsWith(QChar(0xFEFF)))
            s.remove(0, 1);
        return s;
    }
    // Bytes that are not UTF-8 are read as Windows-1252, where every byte is a character, so this
    // never fails.
    return decodeAnsi(bytes);
}

} // namespace orvana
