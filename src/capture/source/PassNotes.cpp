/*
 * Gathers log lines by kind, telling kinds apart by their several-entry template. For each kind it
 * keeps a count and the first three names, and flush writes one line per kind.
 */
#include "capture/source/PassNotes.h"

namespace orvana::capture {

void PassNotes::note(const QString& several, const QString& single, const QString& name)
{
    for (Kind& kind : kinds_) {
        if (kind.several != several)
            continue;
        ++kind.count;
        if (kind.names.size() < kNamesShown)
            kind.names.append(name);
        return;
    }
    kinds_.append({several, single, {name}, 1});
}

void PassNotes::flush(const std::function<void(const QString&)>& write)
{
    // Taken first: a line written may let events in that note more.
    const QList<Kind> kinds = std::move(kinds_);
    // A moved-from QList is not promised empty; clear makes sure later notes start a fresh list.
    kinds_.clear();
    for (const Kind& kind : kinds) {
        if (kind.count == 1) {
            write(kind.single);
            continue;
        }
        QString names;
        for (qsizetype i = 0; i < kind.names.size(); ++i) {
            // For example, count 2 with names a and b gives "'a' and 'b'"; count 5 gives "'a',
            // 'b', 'c' and 2 more".
            if (i > 0)
                names += i + 1 == kind.names.size() && kind.count == kind.names.size()
                             ? QStringLiteral(" and ")
                             : QStringLiteral(", ");
            names += QLatin1Char('\'') + kind.names.at(i) + QLatin1Char('\'');
        }
        // The remainder is the count less the names kept, at most three.
        if (kind.count > kind.names.size())
            names += QStringLiteral(" and ") + QString::number(kind.count - kind.names.size()) +
                     QStringLiteral(" more");
        write(kind.several.arg(QString::number(kind.count), names));
    }
}

} // namespace orvana::capture
