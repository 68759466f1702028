/*
 * Decides which listed names a scan takes, and packs a path with its linked path into one entry
 * and back. Local names must match the prefix exactly and the suffix ignoring case. FTP names
 * ignore case for both, after the rule's spaces are trimmed.
 */
#include "capture/scanning/ScanRules.h"

namespace sourcescan {

bool LocalNameQualifies(const QString& name, const QString& prefix, const QString& suffix)
{
    return name.startsWith(prefix, Qt::CaseSensitive) && name.endsWith(suffix, Qt::CaseInsensitive);
}

bool FtpNameQualifies(const QString& name, const QString& prefix, const QString& suffix)
{
    return name.startsWith(prefix.trimmed(), Qt::CaseInsensitive) &&
           name.endsWith(suffix.trimmed(), Qt::CaseInsensitive);
}

bool LocalFileQualifies(const QString& name, const orvana::cTextFieldModifier& rule)
{
    return LocalNameQualifies(name, rule.Prefix(), rule.Suffix());
}

bool FtpFileQualifies(const QString& name, const orvana::cTextFieldModifier& rule)
{
    return FtpNameQualifies(name, rule.Prefix(), rule.Suffix());
}

bool FtpNameUsable(const QString& name)
{
    // Linked entries and FTP keys use ':' as a separator, so a name that holds one is refused.
    return !name.isEmpty() && !name.contains(QLatin1Char(':'));
}

QString JoinLinkedEntry(const QString& path, const QString& linkedPath)
{
    return linkedPath.isEmpty() ? path : path + QLatin1Char(':') + linkedPath;
}

void SplitLinkedEntry(const QString& entry, QString& path, QString& linkedPath)
{
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    // The entry is split at the first ':': "a.txt:b.txt" gives "a.txt" and "b.txt", and an entry
    // without ':' leaves the linked path empty.
    path = colon < 0 ? entry : entry.left(colon);
    linkedPath = colon < 0 ? QString() : entry.mid(colon + 1);
}

} // namespace sourcescan
