#pragma once

#include <QString>

#include <atomic>

namespace orvana::newsdb {

// Makes a consistent copy of an SQLite News Database file at `destination` (SQLite's online backup, so
// that a database being written is copied as one state, not torn), then leaves out of the copy the
// login written inside every address it holds (every text column, and the RSS feeds' addresses kept
// without their scheme), empties the named settings that hold secrets (NewsDatabaseSettings::isSecret)
// and compacts it, so that no trace of them is left in its free pages. The copy is a single file (no
// write-ahead log). False with `reason` when it cannot be made; no partial copy is left behind then.
//
// Blocking, for a thread of its own (see startDetached): `cancel`, when given and set, ends it at its next
// step (a person's Stop), without a copy.
bool CopyDatabaseWithoutSecrets(const QString& source, const QString& destination, QString& reason,
                                const std::atomic<bool>* cancel = nullptr);

} // namespace orvana::newsdb
