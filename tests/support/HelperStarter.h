#pragma once

// A stand-in of the program that starts a station helper: a small Python process that starts the helper
// as the capture program does (naming itself in the helper's environment) and can then be killed, to see
// the helper end with it.
#include "PeerProcess.h"

#include "base/common/HelperPrograms.h"

#include <QFile>
#include <QStringList>

#include <csignal>

#include <sys/types.h>

class HelperStarter
{
public:
    // Starts `program` with `arguments` through the starter; False when either did not start.
    bool start(const QString& program, const QStringList& arguments = {})
    {
        static const QString starter = QStringLiteral(R"(
import os, subprocess, sys, time
env = dict(os.environ)
env[sys.argv[2]] = str(os.getpid())
child = subprocess.Popen([sys.argv[1]] + sys.argv[3:], env=env, stdin=subprocess.DEVNULL)
print('%d %d' % (os.getpid(), child.pid), flush=True)
time.sleep(3600)
)");
        if (!process_.startPython(
                starter,
                QStringList{program, QString::fromLatin1(cvGeneral::kHelperStarterVariable)} + arguments))
            return false;
        const QStringList pids = process_.readLine().split(QLatin1Char(' '));
        if (pids.size() != 2)
            return false;
        starterPid = pids.at(0).toLongLong();
        helperPid = pids.at(1).toLongLong();
        return starterPid > 0 && helperPid > 0;
    }

    // Kills the starter as a crash or kill -9 would end the capture program.
    bool killStarter() { return ::kill(pid_t(starterPid), SIGKILL) == 0; }

    qint64 starterPid = 0;
    qint64 helperPid = 0;

private:
    PeerProcess process_;
};

// True when the process `pid` has ended (it is gone, or a zombie nobody has reaped yet).
inline bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype after = text.lastIndexOf(')');
    return after < 0 || text.mid(after + 2, 1) == "Z";
}
