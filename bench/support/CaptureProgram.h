// Driving the real capture program from a benchmark: the demo profile's set-up on a fresh ORVANA_HOME,
// and OrvanaNewsCap4 started offscreen on it and ended again.
#pragma once

#include "services/newsdb/DatabaseServer.h"
#include "services/playout/PlayoutProfile.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <signal.h>

// Runs orvana_demo_setup for the profile "Demo" on `home`; False when it failed.
inline bool runDemoSetup(const QString& home)
{
    QProcess setup;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANA_HOME"), home);
    setup.setProcessEnvironment(env);
    setup.setProcessChannelMode(QProcess::ForwardedChannels);
    setup.start(QStringLiteral(ORVANA_BUILD_DIR "/orvana_demo_setup"), {QStringLiteral("Demo")});
    return setup.waitForFinished(120000) && setup.exitStatus() == QProcess::NormalExit &&
           setup.exitCode() == 0;
}

// The demo profile's News Database file (SQLite), as the program finds it through ORVANA_HOME.
inline QString demoNewsDatabaseFile()
{
    orvana::PlayoutProfile profile;
    profile.LoadProfile(QStringLiteral("Demo"), 0xFFFF, true, true);
    return orvana::DatabaseServer::sqliteFile(profile.Location_get(orvana::PlayoutProfile::kNewsDataLocation),
                                              QStringLiteral("OrvanaNews4"));
}

// Starts OrvanaNewsCap4 on the profile "Demo" of `home`, offscreen and without prompts, with `more`
// switches; False when it did not start.
inline bool startCaptureProgram(QProcess& program, const QString& home, const QStringList& more = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANA_HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ORVANA_PROMPTS"), QStringLiteral("headless"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(ORVANA_BUILD_DIR "/OrvanaNewsCap4"),
                  QStringList{QStringLiteral("/Profile=Demo")} + more);
    return program.waitForStarted(30000);
}

// Ends the program as the system would (SIGTERM), and for good when it does not end: how long it took to
// end (ms), -1 when it had to be killed.
inline double stopCaptureProgram(QProcess& program)
{
    QElapsedTimer took;
    took.start();
    program.terminate();
    if (program.waitForFinished(60000))
        return double(took.elapsed());
    program.kill();
    program.waitForFinished(30000);
    return -1;
}

// Ends a download helper of this build whose ORVANA_HOME is `home` that is still running (the program ends
// the helpers it started; this is for one that a program killed meanwhile left for its few seconds).
inline void endDetachedHelpers(const QString& home)
{
    const QString helper = QFileInfo(QStringLiteral(ORVANA_BUILD_DIR "/fetchwell")).canonicalFilePath();
    const QByteArray wanted = "ORVANA_HOME=" + QFile::encodeName(home);
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 id = pid.toLongLong(&number);
        if (!number ||
            QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).canonicalFilePath() != helper)
            continue;
        QFile environment(QStringLiteral("/proc/") + pid + QStringLiteral("/environ"));
        if (environment.open(QIODevice::ReadOnly) && environment.readAll().split('\0').contains(wanted))
            ::kill(pid_t(id), SIGTERM);
    }
}

// The program's resident memory now (VmRSS) or at its peak (VmHWM), in MB; 0 when unknown.
inline double residentMb(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}
