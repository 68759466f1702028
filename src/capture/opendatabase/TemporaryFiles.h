#pragma once

#include <QString>
#include <QStringList>

namespace News4Rules {

// Temporary files of this computer in `folder`: regular files whose names begin with the computer's
// name and "-" (letter case ignored). Other computers' files and sub-folders are left alone.
QStringList temporaryFilesOf(const QString& folder, const QString& computerName);
// Deletes them; returns how many were deleted. Failures are skipped.
int deleteTemporaryFiles(const QString& folder, const QString& computerName);

} // namespace News4Rules
