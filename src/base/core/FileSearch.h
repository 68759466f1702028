#pragma once

#include "base/core/FileSystemServices.h"

#include <QString>
#include <QtGlobal>

namespace orvana {

// File attributes as a file search reports them.
enum FileAttribute : quint32 {
    FILE_ATTRIBUTE_READONLY = 0x1,
    FILE_ATTRIBUTE_HIDDEN = 0x2,
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_NORMAL = 0x80,
    // The entry is a symbolic link; the other data describe what it leads to.
    FILE_ATTRIBUTE_REPARSE_POINT = 0x400,
};

// One entry of a file search: its attributes, times, size and name (without folder).
struct WIN32_FIND_DATA
{
    quint32 dwFileAttributes = 0;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    quint32 nFileSizeHigh = 0;
    quint32 nFileSizeLow = 0;
    QString cFileName;
};

// The handle value of a search that could not be started.
constexpr qint32 INVALID_HANDLE_VALUE = -1;

// Starts a search of one folder. `pattern` is a folder, a separator and a name with the wildcards '*'
// and '?' (letter case ignored; "*.*" and "*" match every name, also names without a point). Entries
// come in the order the file system keeps them; "." and ".." are not reported, nor a link that leads
// nowhere. Each entry costs one look at its metadata (two for a symbolic link). Fills `data` with the
// first entry and returns a handle for FindNextFile, or INVALID_HANDLE_VALUE when the folder cannot be
// read or nothing matches.
qint32 FindFirstFile(const QString& pattern, WIN32_FIND_DATA& data);

// The next entry of the search; false when there is none left or the handle is not open.
bool FindNextFile(qint32 handle, WIN32_FIND_DATA& data);

// Ends the search and frees its handle; false when the handle is not open.
bool FindClose(qint32 handle);

} // namespace orvana
