/*
 * Names the user's home folder as the folder browser's default start.
 */
#include "base/core/FolderDefaults.h"

#include <QDir>

namespace orvana {

QString FolderDefaults::DefaultBrowseFolder()
{
    return QDir::homePath();
}

} // namespace orvana
