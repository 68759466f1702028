/*
 * Cuts a long text a source window shows to its first kShownTextChars characters, ending HTML
 * before a cut tag, and adds a line saying how many characters were left out.
 */
#include "capture/source/CaptureDisplay.h"

#include <QLocale>

namespace orvana::capture {

QString ShownPart(const QString& text, bool html)
{
    if (text.size() <= kShownTextChars)
        return text;
    QStringView shown = QStringView(text).left(kShownTextChars);
    if (html) {
        // A tag cut in two would swallow what follows it.
        const qsizetype open = shown.lastIndexOf(QLatin1Char('<'));
        // Only a '<' with no '>' after it in the shown part is cut; a whole tag before it stays.
        if (open >= 0 && shown.indexOf(QLatin1Char('>'), open) < 0)
            shown = shown.left(open);
    }
    // Counts what was dropped, tag cut included: a 70000-character text shows 65536 and reports
    // 4464.
    const QString more = QStringLiteral("[%1 more characters of this text are not shown]")
                             .arg(QLocale::c().toString(text.size() - shown.size()));
    return html ? shown.toString() + QStringLiteral("<p>") + more + QStringLiteral("</p>")
                : shown.toString() + QStringLiteral("\n") + more;
}

} // namespace orvana::capture
