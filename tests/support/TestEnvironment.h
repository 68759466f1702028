#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "base/core/Clock.h"

namespace orvana::test {

// A clock that stands still until a test moves it.
class FakeClock : public Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 12, 13), QTime(18, 26, 11))) : now_(start) {}
    QDateTime now() const override { return now_; }
    void set(const QDateTime& t) { now_ = t; }
    void advance(qint64 ms) { now_ = now_.addMSecs(ms); }

private:
    QDateTime now_;
};

// Makes this test program's own folder in the temporary folder and points TMPDIR at it, so that every
// temporary folder of this process and of the processes it starts (a child killed on purpose included)
// lies inside it. A test program started by another one keeps the folder of its parent. Run once by the
// test main, before any test.
void beginRun();
// Removes the folder of the run with all it holds, read-only folders too (nothing for a child program).
void endRun();

// The fresh folder ORVANA_HOME points at for the running test.
QString homeFolder();

// Puts the scripted prompt service, the system clock and a fresh ORVANA_HOME in place, and resets the
// process-wide state of the log writer. Run before every test by the test main.
void resetEnvironment();

// Writes `text` into a file below the test's home folder (creating folders); returns its path.
QString writeFile(const QString& relativePath, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// The files below `folder` (links not followed) whose bytes hold `text`, but for those named in `except`.
QStringList filesHolding(const QString& folder, const QByteArray& text, const QStringList& except = {});

} // namespace orvana::test
