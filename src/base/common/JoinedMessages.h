#pragma once

#include <QString>
#include <QStringList>

// Reasons put together from several messages (a server's or a library's words, then the program's own)
// so that each still reads as its own sentence on one line: a status bar, a light's tooltip, a log line.
namespace cvGeneral {

// The messages as one line: in each, line breaks and runs of blanks become one blank; empty ones are left
// out, and one that does not end with a mark of its own (". ? ! : ; ,") is ended with "." before the
// next. So "Connection refused" and "Is the server running?" read "Connection refused. Is the server
// running?".
QString JoinMessages(const QStringList& messages);

// A text of several lines (a client library writes its reason and its hint on lines of their own) as one
// line whose lines are kept apart as JoinMessages keeps messages apart; a line that only marks a place
// in the line above ("^") is left out.
QString OneLineMessage(const QString& text);

} // namespace cvGeneral
