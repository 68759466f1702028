/*
 * Implements the canvas's text and position rules on top of its virtual drawing and measuring
 * calls. print advances the current position, newPage resets it, and fitTextToWidth finds the
 * longest prefix that fits by binary search over textWidth.
 */
#include "ui/printing/PrintCanvas.h"

namespace orvana {

bool PrintCanvas::print(const QString& text, bool lineEnd)
{
    if (!text.isEmpty()) {
        // A failed draw leaves the position unmoved.
        if (!drawText(CurrentX, CurrentY, text))
            return false;
        CurrentX += textWidth(text);
    }
    if (lineEnd) {
        CurrentY += lineHeight();
        CurrentX = 0;
    }
    return true;
}

bool PrintCanvas::newPage()
{
    if (!startNewPage())
        return false;
    CurrentX = 0;
    CurrentY = 0;
    return true;
}

QString PrintCanvas::fitTextToWidth(const QString& text, double widthTwips) const
{
    if (textWidth(text) <= widthTwips)
        return text;
    const QString mark(QChar(0x2026));
    const bool marked = textWidth(mark) <= widthTwips;
    const auto shortened = [&](qsizetype length) {
        return marked ? text.left(length) + mark : text.left(length);
    };
    // The longest beginning that fits with the mark; a surrogate pair is never cut in half.
    qsizetype low = 0;
    // The whole text is already known not to fit, so at most size - 1 characters are kept.
    qsizetype high = text.size() - 1;
    while (low < high) {
        // Rounding mid up stops the loop from sticking when high is low + 1. Example: with 10
        // characters of which 6 fit with the mark, low climbs to 6 and high drops to 6.
        const qsizetype mid = (low + high + 1) / 2;
        if (textWidth(shortened(mid)) <= widthTwips)
            low = mid;
        else
            high = mid - 1;
    }
    if (low > 0 && text[low - 1].isHighSurrogate())
        --low;
    return shortened(low);
}

} // namespace orvana
