#include "base/common/JoinedMessages.h"

#include <QRegularExpression>

namespace cvGeneral {

QString JoinMessages(const QStringList& messages)
{
    QString joined;
    for (const QString& message : messages) {
        const QString line = message.simplified();
        if (line.isEmpty())
            continue;
        if (!joined.isEmpty()) {
            if (!QStringView(u".?!:;,").contains(joined.back()))
                joined += QLatin1Char('.');
            joined += QLatin1Char(' ');
        }
        joined += line;
    }
    return joined;
}

QString OneLineMessage(const QString& text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    QStringList lines = text.split(lineBreaks);
    // A mark under the line above (a database server's "^" under the place of an error) means nothing on
    // one line.
    lines.removeIf([](const QString& line) { return line.trimmed() == QLatin1String("^"); });
    return JoinMessages(lines);
}

} // namespace cvGeneral
