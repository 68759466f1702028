/*
 * Builds the HTML the story display shows. plainTextToHtml escapes plain text and turns its line
 * breaks into <br>. applyStoryFont wraps existing HTML in one styled <div>, whose inline CSS
 * fontStyle builds from the font spec. StoryHtmlBuffer sets its HTML through these functions.
 */
#include "capture/pipeline/StoryHtml.h"

#include <QRegularExpression>
#include <QStringList>

namespace orvana::pipeline {

QString plainTextToHtml(const QString& text)
{
    // Plain characters are copied in runs, not one by one.
    const qsizetype n = text.size();
    const QChar* in = text.constData();
    QString out;
    // Leaves room for some growth from entities and <br> before the buffer has to grow.
    out.reserve(n + n / 8);
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        QLatin1String replacement;
        switch (in[i].unicode()) {
        case '&':
            replacement = QLatin1String("&amp;");
            break;
        case '<':
            replacement = QLatin1String("&lt;");
            break;
        case '>':
            replacement = QLatin1String("&gt;");
            break;
        case '"':
            replacement = QLatin1String("&quot;");
            break;
        case '\r':
        case '\n':
            replacement = QLatin1String("<br>");
            break;
        default:
            // Any other character stays in the current run and is copied later in one append.
            continue;
        }
        out.append(in + run, i - run);
        out.append(replacement);
        // CR LF is one break: "a\r\nb" gives "a<br>b", while "a\n\rb" gives two breaks.
        if (in[i] == QLatin1Char('\r') && i + 1 < n && in[i + 1] == QLatin1Char('\n'))
            ++i;
        run = i + 1;
    }
    out.append(in + run, n - run);
    return out;
}

namespace {

QString fontStyle(const StoryFontSpec& font)
{
    QString family = font.Name;
    // Quotes, angle brackets, semicolons, ampersands, backslashes and braces are dropped, so the
    // name cannot close the attribute or add a property.
    family.remove(QRegularExpression(QStringLiteral("[\"'<>;&\\\\{}]")));
    QStringList parts;
    parts << QStringLiteral("font-family:'%1'").arg(family.trimmed());
    // A size of 0 or less sets no font size.
    if (font.Size > 0)
        parts << QStringLiteral("font-size:%1pt").arg(font.Size);
    parts << (font.Bold ? QStringLiteral("font-weight:bold") : QStringLiteral("font-weight:normal"));
    parts << (font.Italic ? QStringLiteral("font-style:italic") : QStringLiteral("font-style:normal"));
    QStringList decoration;
    if (font.Underline)
        decoration << QStringLiteral("underline");
    if (font.Strikethrough)
        decoration << QStringLiteral("line-through");
    parts << QStringLiteral("text-decoration:%1")
                 .arg(decoration.isEmpty() ? QStringLiteral("none") : decoration.join(QLatin1Char(' ')));
    if (font.Colour != -1) {
        // Red is read from the low byte, then green, then blue; for example 0x0000FF gives
        // #ff0000.
        const int red = font.Colour & 0xFF;
        const int green = (font.Colour >> 8) & 0xFF;
        const int blue = (font.Colour >> 16) & 0xFF;
        parts << QStringLiteral("color:#%1%2%3")
                     .arg(red, 2, 16, QLatin1Char('0'))
                     .arg(green, 2, 16, QLatin1Char('0'))
                     .arg(blue, 2, 16, QLatin1Char('0'));
    }
    return parts.join(QLatin1Char(';'));
}

} // namespace

QString applyStoryFont(const QString& html, const StoryFontSpec& font)
{
    if (font.Name.isEmpty())
        return html;
    const QString open = QStringLiteral("<div style=\"") + fontStyle(font) + QStringLiteral("\">");
    const QString close = QStringLiteral("</div>");

    // Inside the document body when there is one, so that the result stays one document.
    static const QRegularExpression bodyOpen(QStringLiteral("<body[^>]*>"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = bodyOpen.match(html);
    if (m.hasMatch()) {
        const qsizetype contentStart = m.capturedEnd();
        // The last "</body" is used so that all the content is wrapped. With no closing tag, or
        // one before the opening tag, the div runs to the end of the text.
        qsizetype contentEnd = html.lastIndexOf(QStringLiteral("</body"), -1, Qt::CaseInsensitive);
        if (contentEnd < contentStart)
            contentEnd = html.size();
        return html.left(contentStart) + open + html.mid(contentStart, contentEnd - contentStart) + close +
               html.mid(contentEnd);
    }
    // Without a <body> tag, the whole HTML is wrapped.
    return open + html + close;
}

} // namespace orvana::pipeline
