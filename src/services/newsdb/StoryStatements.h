#pragma once

#include "services/newsdb/SqlFailure.h"

#include <QString>

namespace orvana::newsdb {
class SqlConnection;
}

// The statements that store a captured story, shared by the News Database and its filing queue: both
// write the same rows the same way. Every value is bound ("?" placeholders).
namespace orvana::newsdb::statements {

// INSERT INTO "Stories" (its columns, its corruption reason, the time of the save) VALUES (?, ...).
const QString& insertStory();
// The same columns, as "INSERT INTO "Stories" (...) SELECT ?, ..." for a condition to follow.
const QString& insertStorySelect();
// The number of values of a story's row.
qsizetype storyValueCount();
// Values: source, key, story, time, size.
const QString& insertCapturedKey();
// Values: code, story, time, login, text.
const QString& insertHistory();
// Values: time, computer, login, text.
const QString& insertEvent();
// Values: story, position, number, title, kind.
const QString& insertStoryCart();
// The keys noted for a source that begin as the key does, newest first (story, size, key); values: source,
// key. Looked up by the key's beginning, spelled as the index holds it, so that only the rows of keys that
// begin alike are read: the caller compares the whole key.
const QString& capturedKeyLookUp();
// The number of the newest story noted under `key` for the source: 0 when none is (or the key is empty),
// -1 when the look-up failed (`fault` and `error`, when given, then say why). `size`, when given, receives
// the size noted with it (-1: none).
qint32 capturedStoryNumber(SqlConnection& connection, qint32 sourceReference, const QString& key,
                           qint64* size = nullptr, SqlFault* fault = nullptr, QString* error = nullptr);

} // namespace orvana::newsdb::statements
