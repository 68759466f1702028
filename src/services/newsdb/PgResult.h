// Small helpers of the PostgreSQL client library shared by the open and the session.
#pragma once

#include "base/common/JoinedMessages.h"

#include <QString>

#include <libpq-fe.h>

#include <memory>

namespace orvana::newsdb {

// A text of the library (a reason, a notice) as the station shows it: on one line, the library's own
// lines (a reason, then a hint) kept apart as sentences.
inline QString libraryText(const char* text)
{
    return cvGeneral::OneLineMessage(QString::fromUtf8(text));
}

struct PgResultDeleter
{
    void operator()(PGresult* result) const { PQclear(result); }
};
// A result of the library, cleared when it goes.
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

// The server's warnings and notices on the connection go to the program's log, one bounded line each,
// instead of the standard error.
void logServerNotices(pg_conn* connection);

} // namespace orvana::newsdb
