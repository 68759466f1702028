#include "base/richtext/RichText.h"

#include "base/core/TextCodec.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>

#include <cmath>

namespace orvana::richtext {

namespace {

// The order of the tests matters: tabs, line breaks and the no-break space must be handled before
// the test that drops everything below 0x20.
void appendEscaped(QByteArray& out, const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out.append('\\').append(char(u));
        } else if (u == '\t') {
            out.append("\\tab ");
        } else if (u == 0x2028 || u == '\n') {
            out.append("\\line ");
        } else if (u == 0x00A0) {
            out.append("\\~");
        } else if (u == QChar::ObjectReplacementCharacter || u < 0x20) {
            // pictures and control characters have no text form
        } else if (u < 0x80) {
            out.append(char(u));
        } else if (const int ansi = charToAnsi(c); ansi >= 0x80) {
            out.append(QByteArrayLiteral("\\'") + QByteArray::number(ansi, 16).rightJustified(2, '0'));
        } else {
            // Every other UTF-16 unit (both halves of a surrogate pair alike) as a signed 16-bit number.
            out.append("\\u").append(QByteArray::number(qint16(u))).append('?');
        }
    }
}

int halfPoints(double points)
{
    // For example, 10.5 points is written as 21. A size of zero or less, such as the -1 Qt reports
    // for a font sized in pixels, becomes 24.
    return points > 0 ? int(std::lround(points * 2)) : 24;
}

} // namespace

QByteArray writeRtf(const QTextDocument& document)
{
    const QFont base = document.defaultFont();
    QByteArray out = QByteArrayLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fnil ");
    appendEscaped(out, base.family());
    out.append(";}}\n\\pard\\plain\\f0\\fs")
        .append(QByteArray::number(halfPoints(base.pointSizeF())))
        .append('\n');
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // \par goes between blocks only, so no empty paragraph is added after the last block.
        if (block != document.begin())
            out.append("\\par\n");
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat f = fragment.charFormat();
            const bool bold =
                f.hasProperty(QTextFormat::FontWeight) ? f.fontWeight() >= QFont::DemiBold : base.bold();
            const bool italic = f.hasProperty(QTextFormat::FontItalic) ? f.fontItalic() : base.italic();
            const bool underline =
                f.hasProperty(QTextFormat::TextUnderlineStyle) || f.hasProperty(QTextFormat::FontUnderline)
                    ? f.fontUnderline()
                    : base.underline();
            const double points =
                f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : base.pointSizeF();
            out.append('{');
            if (bold)
                out.append("\\b");
            if (italic)
                out.append("\\i");
            if (underline)
                out.append("\\ul");
            // \fs is written for every fragment. The trailing space delimits the control word, so
            // text that starts with a digit is not read as part of the parameter.
            out.append("\\fs").append(QByteArray::number(halfPoints(points))).append(' ');
            appendEscaped(out, fragment.text());
            out.append('}');
        }
    }
    out.append("\n}\n");
    return out;
}

} // namespace orvana::richtext
