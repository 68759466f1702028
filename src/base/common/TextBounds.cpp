/*
 * Shortens an over-long line to its beginning plus the cut mark: with chars 5, "abcdefgh" becomes
 * "abcd…", one character shorter when a surrogate pair would otherwise be split.
 */
#include "base/common/TextBounds.h"

namespace cvGeneral {

QString BoundedLine(const QString& text, qsizetype chars)
{
    if (text.size() <= chars)
        return text;
    if (chars <= 0)
        return {};
    qsizetype kept = chars - 1;
    if (kept > 0 && text.at(kept - 1).isHighSurrogate())
        --kept;
    QString out;
    out.reserve(kept + 1);
    out.append(QStringView(text).left(kept));
    out.append(QChar(kCutMark));
    return out;
}

} // namespace cvGeneral
