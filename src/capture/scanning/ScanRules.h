#pragma once

#include "model/cTextFieldModifier.h"

#include <QString>

// The small rules of the folder scans: which file names qualify, and how an FTP found-list entry
// carries a story's linked audio file.
namespace sourcescan {

// A file in a local folder qualifies when its name begins with the rule's Prefix (letter case
// counting) and ends with its Suffix (letter case ignored). Empty prefix and suffix admit every name.
bool LocalFileQualifies(const QString& name, const orvana::cTextFieldModifier& rule);

// A file on an FTP server qualifies when its name begins with the rule's Prefix and ends with its
// Suffix, both trimmed of blanks and compared without regard to letter case.
bool FtpFileQualifies(const QString& name, const orvana::cTextFieldModifier& rule);

// The same tests on a prefix and suffix given directly.
bool LocalNameQualifies(const QString& name, const QString& prefix, const QString& suffix);
bool FtpNameQualifies(const QString& name, const QString& prefix, const QString& suffix);

// True when an FTP folder or file of this name can be taken. A found-list entry is split at its first
// ":" into the file and its linked file, so a name holding ":" would be cut in the wrong place: such
// names are refused by the scans (the file stays on the server and is logged).
bool FtpNameUsable(const QString& name);

// A found-list entry: the remote path, then ":" and the linked remote path when there is one.
QString JoinLinkedEntry(const QString& path, const QString& linkedPath);

// Splits an entry at its first ":" into the path and the linked path (empty when there is no ":").
void SplitLinkedEntry(const QString& entry, QString& path, QString& linkedPath);

} // namespace sourcescan
