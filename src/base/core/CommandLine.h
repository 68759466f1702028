#pragma once

#include <QString>
#include <QStringList>

namespace orvana {

// The program's command line as one text, the way Windows hands it to a program: the arguments after
// the program's name joined by blanks, an argument holding a blank written in double quotes (for a
// "/Name=value" argument only the value is quoted), so that "/Profile=My Station" reads back whole.
QString windowsCommandLine(const QStringList& arguments);
// The same for the running process (its arguments after the program's name).
QString windowsCommandLine();

} // namespace orvana
