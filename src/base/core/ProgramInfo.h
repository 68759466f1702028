#pragma once

#include <QString>

namespace orvana {

// What the running program says of itself: its folder, executable name, title and version.
struct ProgramInfo
{
    QString Path;    // folder of the executable, without a trailing separator
    QString EXEName; // executable name without folder or extension
    QString Title;   // the program's title, as shown on boxes
    QString Version; // "major.minor.revision"

    // The running process as Qt knows it.
    static ProgramInfo current();
};

} // namespace orvana
