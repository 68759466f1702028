#pragma once

#include <QString>

namespace orvana {

struct FolderDefaults
{
    // The folder a folder browser starts in when the caller names none: the user's home folder.
    static QString DefaultBrowseFolder();
};

} // namespace orvana
