#pragma once

#include <QDateTime>
#include <QString>

namespace orvana {

// A News Database file that cannot be opened is never deleted: it is set aside beside itself under a
// name no News Database has, so that a new one can be made at its name and the old one looked into.

// The name `file` is set aside as: "<file>.damaged-<yyyyMMdd-HHmmss>", with "-2", "-3"... added when
// that name is taken. Its name does not end in a News Database's extension, so it is never listed.
QString setAsideName(const QString& file, const QDateTime& when);

// Renames `file` to `setAside`, with the journal files SQLite keeps beside it ("-wal", "-shm",
// "-journal"), which would otherwise be read into a new database of the same name. False, with
// `reason`, when the file could not be renamed (the journals that were moved are moved back).
bool setAsideFile(const QString& file, const QString& setAside, QString& reason);

} // namespace orvana
