#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

class QProcess;

// The station's own helper programs (the download helper, the Twitter capture program, the RSS fetcher)
// end with the program that started them: a helper started by StartHelperProgram (or set up with
// PrepareHelperProcess) learns its starter from the environment and asks the system for SIGTERM when the
// starter ends, however it ends (a kill included); the starter's stop ends them too (EndHelperPrograms).
namespace cvGeneral {

// The environment variable that names the starter's process id to a helper.
inline constexpr char kHelperStarterVariable[] = "ORVANA_HELPER_STARTER";

// Starts `program` with `arguments` as a child of this program, its standard streams on the null device,
// kept until it ends or EndHelperPrograms ends it. Returns its process id; 0 when it did not start.
qint64 StartHelperProgram(const QString& program, const QStringList& arguments);

// Gives `process` (not started yet) what a helper needs to end with this program, for a caller that
// keeps the process itself.
void PrepareHelperProcess(QProcess& process);

// Ends the helpers StartHelperProgram started that still run: SIGTERM, and a kill for those still
// running after `waitMs`. Called at the program's stop, on the thread that started them.
void EndHelperPrograms(int waitMs = 3000);

// Called first thing by a helper program: when its starter named itself (see above), the helper gets
// SIGTERM once the starter ends, and ends at once when the starter has ended already. The variable is
// taken out of the environment, so that nothing the helper starts inherits it. A helper started by hand
// watches nothing.
void EndWithStarter();

} // namespace cvGeneral
