#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace orvana::capture {

// Log lines that a pass over an outside listing would otherwise write once per entry (entries skipped,
// files refused), gathered and written once: one line per kind, the line of the entry itself when only
// one entry was noted, else the count with the first few names. So a server that lists a great many
// such entries costs a few lines a pass, never a line per entry.
class PassNotes
{
public:
    static constexpr qsizetype kNamesShown = 3;

    // Notes one entry of a kind. `several` is the kind's line for more than one entry ("%1": the count,
    // "%2": the names shown, as "'a', 'b', 'c' and 4 more"), and tells the kinds apart; `single` is the
    // whole line for this entry, written when it stays the only one of its kind; `name` is how the
    // entry is named among several.
    void note(const QString& several, const QString& single, const QString& name);
    // Writes one line per kind through `write`, in the order the kinds were first noted, and forgets them.
    void flush(const std::function<void(const QString&)>& write);
    bool isEmpty() const { return kinds_.isEmpty(); }

private:
    struct Kind
    {
        QString several;
        QString single;
        QStringList names;
        qsizetype count = 0;
    };
    QList<Kind> kinds_;
};

} // namespace orvana::capture
