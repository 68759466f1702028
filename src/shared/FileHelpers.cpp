/*
 * Small text and settings helpers: an INI write that keeps defaults out of the file, an ISO-style
 * date and time, a decoder of brace-wrapped hexadecimal codes and a word capitaliser. Each
 * function stands alone and shares no state with the others.
 */
#include "shared/FileHelpers.h"

#include "platform/core/IniFile.h"

namespace cvGeneral {

qint32 WriteIniValue(const QString& section, const QString& key, const QString& value, const QString& file,
                     const QString& defaultValue)
{
    // The comparison is exact, so "Yes" against a default of "yes" is still written rather than
    // removed.
    if (value == defaultValue)
        return orvana::DeletePrivateProfileKey(section, key, file) ? 1 : 0;
    return orvana::WritePrivateProfileString(section, key, value, file) ? 1 : 0;
}

QString FormatDateTimeISO(const orvana::TimeStamp& stamp)
{
    const QDateTime dt = orvana::fromTimeStamp(stamp);
    return dt.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T') + dt.time().toString(QStringLiteral("HH:mm:ss"));
}

QString DecodeHexEscapes(QString text)
{
    const auto isHex = [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    };
    const auto hexValue = [](QChar c) {
        return c <= QLatin1Char('9') ? c.unicode() - '0' : c.unicode() - 'A' + 10;
    };
    qsizetype at;
    // Each pass handles the first brace still left, so the loop ends only when no brace remains;
    // "a{41}b" gives code 4*16+1 = 65 and becomes "aAb".
    while ((at = text.indexOf(QLatin1Char('{'))) >= 0) {
        if (at + 3 < text.size() && isHex(text.at(at + 1)) && text.at(at + 3) == QLatin1Char('}')) {
            int code = hexValue(text.at(at + 1));
            if (isHex(text.at(at + 2)))
                code = code * 16 + hexValue(text.at(at + 2));
            text.replace(at, 4, QChar(char16_t(code)));
        } else {
            text.remove(at, 4);
        }
    }
    return text;
}

QString ProperCase(const QString& text)
{
    if (text.isEmpty())
        return text;
    // Splitting on single blanks keeps the empty pieces, so "ab  cD" comes back as "Ab  Cd" with
    // both blanks.
    QStringList pieces = text.split(QLatin1Char(' '));
    for (QString& piece : pieces) {
        if (!piece.isEmpty())
            piece = piece.left(1).toUpper() + piece.mid(1).toLower();
    }
    return pieces.join(QLatin1Char(' '));
}

} // namespace cvGeneral
