#pragma once

#include "base/core/TimeStamp.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <span>

namespace orvana {
class IniFile;
}

// File, INI, folder and text helpers shared by the whole program.
namespace cvGeneral {

// A new unique file in `folder` (the user's private temporary folder when empty). The file is created
// exclusively, named from the program's title (upper case, blanks removed; its first three characters),
// a hexadecimal number and ".TMP". With an empty extension or "TMP" (any letter case) that empty file is
// returned; with any other extension it is removed again and the name returned carries `extension` in
// place of "TMP", naming a file that does not exist or is empty. Returns an empty text when no file can be
// made in the folder (for example a missing folder); when the temporary folder itself cannot be had, a
// critical box says so first.
QString GetTempFile(const QString& folder, const QString& extension);

// A name for a file this computer fetches into `folder`: a new temporary name there (see GetTempFile)
// carrying `extension`, with the computer's name and "-" before it. No file is left behind, not even the
// empty one GetTempFile keeps for an empty extension or "TMP". Empty when no name can be had.
QString ComputerTempFileName(const QString& folder, const QString& extension);

// Writes `value` under `key`, or removes the key when the value equals `defaultValue` (letter case
// counting), so that a setting left at its default never stands in the file. Non-zero on success.
qint32 WriteIniValue(const QString& section, const QString& key, const QString& value, const QString& file,
                     const QString& defaultValue);
// The same rule on an INI file held in memory (saved by its owner).
void WriteIniValue(orvana::IniFile& ini, const QString& section, const QString& key, const QString& value,
                   const QString& defaultValue);

// "YYYY-MM-DDThh:nn:ss" of the stamp, without a zone.
QString FormatDateTimeISO(const orvana::TimeStamp& stamp);

// Replaces every "{Hx}" group (an opening brace, a hexadecimal digit written as a numeral or a capital
// letter, any character, a closing brace) by the character of that code; any other brace is removed
// with the three characters after it.
QString DecodeHexEscapes(QString text);

// The first character of every blank-separated piece in upper case, the rest in lower case; runs of
// blanks are kept.
QString ProperCase(const QString& text);

// The update-information file beside the program: "<program name>.rtf" when it exists, otherwise
// "Updates.rtf" (whether or not that exists).
QString GetUpdateInformationFile();

// Stores the last-write time of `path`, in UTC, as "UpdateInformationFileDateUTC" under the
// HKEY_CURRENT_USER key `registryKey`. A missing file stores nothing.
void StoreUpdateInformationDate(const QString& path, const QString& registryKey);

// Records that the user has been shown the update-information file.
void MarkUpdateInformationSeen(const QString& registryKey);

// `text` made fit to stand between single quotes in an SQL statement: single quotes doubled; "%" as
// "[%]" unless `forSqlServer`; with `forSqlServer` and `escapeUnderscore` both "%" and "_" bracketed.
// Kept for statements built as text elsewhere; every statement of this program binds its values.
QString EscapeSqlText(const QString& text, bool forSqlServer, bool escapeUnderscore);

// Fills every byte of `bytes` with the ANSI code of the character at the same place in `text`, or 0
// once the text is used up; characters beyond the array are dropped.
void StringToByteArray(std::span<char> bytes, const QString& text);
void StringToByteArray(QByteArray& bytes, const QString& text);

// The extension of the file a download address names, to give the local copy: the text after the last
// dot of the last name of the address's path (before any "?" or "#"), when that is 1 to 5 letters or
// digits (ASCII); empty otherwise, so that nothing after a "?" nor a path like "a.b/../x" can shape it.
QString AddressFileExtension(const QString& address);

// Ends a file search started with orvana::FindFirstFile and sets the handle to 0.
void CloseFindHandle(qint32& handle);

// True when the list has no elements (a dynamic array that was never given bounds).
template <typename List> bool IsArrayEmpty(const List& list)
{
    return list.empty();
}

} // namespace cvGeneral
