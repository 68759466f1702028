/*
 * Builds a ProgramInfo from Qt's view of the running executable, plus the title set through the
 * prompt service.
 */
#include "base/core/ProgramInfo.h"

#include "base/core/PromptService.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace orvana {

ProgramInfo ProgramInfo::current()
{
    ProgramInfo info;
    const QString exe = QCoreApplication::applicationFilePath();
    const QFileInfo fi(exe);
    info.Path = fi.absolutePath();
    info.EXEName = fi.completeBaseName();
    // With no base name from the executable path, Qt's application name is used instead.
    if (info.EXEName.isEmpty())
        info.EXEName = QCoreApplication::applicationName();
    info.Title = programTitle();
    info.Version = QCoreApplication::applicationVersion();
    return info;
}

} // namespace orvana
