// Writes many diagnostic log lines from one process: log_writer <tag> <count>.
#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Without a tag and a count, it exits with 2 before logging anything.
    if (argc < 3)
        return 2;
    orvana::ProgramInfo info = orvana::ProgramInfo::current();
    // A fixed name, so every process running this writer reports as the same program.
    info.EXEName = QStringLiteral("SharedLog");
    orvana::GeneralServices::instance().Application_set(info);
    orvana::GeneralServices::instance().DebugLevel_let(5);
    const QString tag = QString::fromLocal8Bit(argv[1]);
    // toInt gives 0 for a non-number, so nothing is written.
    const int count = QString::fromLocal8Bit(argv[2]).toInt();
    // Each line is over 200 characters, and its tag and index tell lines from different processes
    // apart.
    const QString filler(200, QLatin1Char('x'));
    for (int i = 0; i < count; ++i)
        cvGeneral::WriteDebugLog(tag + QLatin1Char(' ') + QString::number(i) + QLatin1Char(' ') + filler);
    return 0;
}
