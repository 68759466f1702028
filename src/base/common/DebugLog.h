#pragma once

#include <QString>
#include <QtGlobal>

// The diagnostic log: one file per program and day in the debug folder, a line per call, written only
// while a debug level is set.
namespace cvGeneral {

enum DebugMode : qint32 { dbmNone = 0, dbmNormal = 5, dbmMax = 10 };
enum LogIndent : qint32 { cvNone = 0, cvIndent = 1, cvOutdent = 2, cvResetIndent = 3 };

// The most a day's log file of a program grows to: past it, one line says so and the rest of the day
// is not written.
constexpr qint64 kDebugLogDayLimitBytes = qint64(256) << 20;

// The most bytes one line of the log takes, its CR LF included: a longer text is written up to there,
// with a note of how many more characters it had.
constexpr qint64 kDebugLogLineLimitBytes = qint64(64) << 10;

// Appends one line (time, hundredths, memory figures at level 10 or more, indentation, the text made
// safe by LogSafeText, with no login written inside an address: WithoutAddressLogins) to the day's log
// file. Never reports an error to the caller. The same line many times in a row is written ten times; a
// line then says how many more times it came. A line ends at kDebugLogLineLimitBytes ("[<n> more
// characters of this line are not written]" closes one that was cut), a day's file at
// kDebugLogDayLimitBytes.
void WriteDebugLog(const QString& text, qint32 level = dbmNormal, LogIndent indent = cvNone);

// The text as a log line holds it: every character that could end the line, forge another one, hide or
// reorder what it says, or command a terminal that shows the log is written as an escape, so names and
// texts from outside cannot pass for the program's own lines. C0 controls (the tab, CR and LF included)
// and DEL become "\t", "\r", "\n" or "\xNN"; C1 controls "\xNN"; the line and paragraph separators and
// the bidirectional marks, embeddings, overrides and isolates "\uNNNN". Everything else, a backslash
// included, stays as it is, so a text escaped before is not escaped again. WriteDebugLog applies it to
// every line.
QString LogSafeText(const QString& text);

// True when a line of `level` would be written now: text that is costly to build is built only then.
bool DebugLogOn(qint32 level = dbmNormal);

// Sets the process's debug level once: from "/DEBUG[=MAX|NORMAL|MEDIUM|NONE|OFF]" on the command line,
// else from the registry value "DebugMode". A level set earlier stays. Then logs which registry files
// cannot be read (and are left as they are until mended), if any.
void InitialiseDebugMode();
// As above with the command line given (the running process's otherwise).
void InitialiseDebugMode(const QString& commandLine);

// The own process's memory figures in bytes: resident set and private memory; 0 when unknown.
void GetProcessMemoryUsage(qint32& workingSetSize, qint32& pagefileUsage);

// The file the next line would go to (empty while no folder is known); for tools and tests.
QString CurrentLogFile();

// Forgets the per-process state of the writer (indentation, folder look-up). For tests.
void ResetDebugLogState();
qint32 CurrentLogIndentLevel();

} // namespace cvGeneral
