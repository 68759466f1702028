/*
 * Starts helper programs as child processes and ends them with this program, from both sides. On
 * the starter's side, StartHelperProgram runs each helper through PrepareHelperProcess, which
 * writes this process's id into the helper's environment, and then records it in a process-wide
 * list. A finished helper removes itself from that list and is deleted later. EndHelperPrograms
 * empties the list, sends SIGTERM to every helper that still runs, and only then waits on them. On
 * the helper's side, EndWithStarter reads the id back and asks the system for SIGTERM when its
 * parent ends.
 */
#include "base/common/HelperPrograms.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <csignal>
#include <utility>

#include <sys/prctl.h>
#include <unistd.h>

namespace cvGeneral {
namespace {

// The helpers started and not yet ended, owned here (never destroyed after the application).
QList<QPointer<QProcess>>& started()
{
    // Entries turn null when their QProcess is deleted elsewhere; StartHelperProgram drops them.
    static QList<QPointer<QProcess>> processes;
    return processes;
}

} // namespace

void PrepareHelperProcess(QProcess& process)
{
    // An empty environment means the caller set none, so the system's is copied; otherwise the
    // helper would inherit nothing else.
    QProcessEnvironment environment = process.processEnvironment();
    if (environment.isEmpty())
        environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kHelperStarterVariable), QString::number(::getpid()));
    process.setProcessEnvironment(environment);
}

qint64 StartHelperProgram(const QString& program, const QStringList& arguments)
{
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    PrepareHelperProcess(*process);
    process->start();
    // The helper gets ten seconds to start; a failed process is deleted before anything refers to
    // it.
    if (!process->waitForStarted(10000)) {
        delete process;
        return 0;
    }
    // The process is the connection's context, so the connection dies with it.
    QObject::connect(process, &QProcess::finished, process, [process] {
        started().removeAll(process);
        process->deleteLater();
    });
    started().removeAll(nullptr);
    started().append(process);
    return process->processId();
}

void EndHelperPrograms(int waitMs)
{
    // The list is emptied first and all helpers are signalled before any wait, so they end in
    // parallel.
    const QList<QPointer<QProcess>> running = std::exchange(started(), {});
    for (const QPointer<QProcess>& process : running)
        if (process && process->state() != QProcess::NotRunning)
            process->terminate();
    // One deadline is shared: with 3000 ms, a helper taking 2000 leaves 1000 for the rest.
    const QDeadlineTimer deadline(waitMs);
    for (const QPointer<QProcess>& process : running) {
        if (!process)
            continue;
        // Without this, the finished handler could call deleteLater on an object deleted below.
        process->disconnect();
        if (process->state() != QProcess::NotRunning &&
            !process->waitForFinished(int(std::max<qint64>(deadline.remainingTime(), 0)))) {
            process->kill();
            process->waitForFinished(1000);
        }
        delete process.data();
    }
}

void EndWithStarter()
{
    const QByteArray named = qgetenv(kHelperStarterVariable);
    // Unset at once so nothing this helper starts inherits it.
    qunsetenv(kHelperStarterVariable);
    bool ok = false;
    const qint64 starter = named.toLongLong(&ok);
    // A missing or non-numeric value, or an id of 1 or less, watches nothing.
    if (!ok || starter <= 1)
        return;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The starter may have ended before the request was made: its child then has another parent.
    if (::getppid() != pid_t(starter))
        ::raise(SIGTERM);
}

} // namespace cvGeneral
