/*
 * Joins an argument list into one Windows-style command-line text, quoting an argument only when
 * it holds a blank.
 */
#include "base/core/CommandLine.h"

#include <QCoreApplication>

namespace orvana {

QString windowsCommandLine(const QStringList& arguments)
{
    QStringList parts;
    for (const QString& arg : arguments) {
        // An argument with a blank that already begins with a double quote is passed on as it is.
        if (!arg.contains(QLatin1Char(' ')) || arg.startsWith(QLatin1Char('"'))) {
            parts.append(arg);
            continue;
        }
        const int eq = arg.indexOf(QLatin1Char('='));
        // Example: "/Profile=My Station" becomes /Profile="My Station". "C:\My Files" is quoted
        // whole, as is a switch whose name before "=" holds a blank.
        if (arg.startsWith(QLatin1Char('/')) && eq > 0 && !arg.left(eq).contains(QLatin1Char(' ')))
            parts.append(arg.left(eq + 1) + QLatin1Char('"') + arg.mid(eq + 1) + QLatin1Char('"'));
        else
            parts.append(QLatin1Char('"') + arg + QLatin1Char('"'));
    }
    return parts.join(QLatin1Char(' '));
}

QString windowsCommandLine()
{
    // The first argument is the program's own name, which the command line leaves out.
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    return windowsCommandLine(args);
}

} // namespace orvana
