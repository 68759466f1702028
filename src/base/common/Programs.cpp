/*
 * Starts programs and documents. ShellExecuteOpen runs an executable file directly, either
 * detached or waited for through runAndWait, and hands any other existing file to the opener
 * stored by setDocumentOpener. LaunchGatewise2 finds the helper's path from the registry or the
 * common program files folder and runs it through ShellExecuteOpen, waiting for it to end.
 */
#include "base/common/Programs.h"

#include "base/common/DebugLog.h"
#include "base/core/FileSystemServices.h"
#include "base/core/PromptService.h"
#include "base/core/RegistryServices.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>

using namespace orvana;

namespace cvGeneral {
namespace {

const QString kGatewiseKey = QStringLiteral("SOFTWARE\\Corvane\\Utils\\Gatewise v2");

std::function<bool(const QString&)>& documentOpener()
{
    // A function-local static, empty until setDocumentOpener installs one, so ShellExecuteOpen
    // tests it before each call.
    static std::function<bool(const QString&)> opener;
    return opener;
}

// Runs the program and waits for its end, running the event loop meanwhile. True when it started.
bool runAndWait(const QString& program)
{
    QProcess process;
    process.setProgram(program);
    // The child writes to this process's output and reads its input, so nothing has to drain a
    // pipe for the child to keep running.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start();
    if (!process.waitForStarted(-1))
        return false;
    // Once the program has started, the hourglass that ShellExecuteOpen set is dropped for the
    // long wait.
    prompts().setMousePointer(vbDefault);
    if (QCoreApplication::instance()) {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        // The program may already have ended before the connections were made; exec would then
        // wait for a signal that never comes.
        if (process.state() != QProcess::NotRunning)
            loop.exec();
    }
    // Without an application object no loop ran, so this blocks here instead.
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(-1);
    return true;
}

} // namespace

bool ShellExecuteOpen(const QString& file, qint32, bool wait)
{
    bool started = false;
    try {
        prompts().setMousePointer(vbHourglass);
        const QFileInfo info(file);
        if (!file.isEmpty() && info.isFile() && info.isExecutable()) {
            const QString program = info.absoluteFilePath();
            if (wait)
                started = runAndWait(program);
            else
                started = QProcess::startDetached(program, {});
        } else if (!file.isEmpty() && info.isFile() && documentOpener()) {
            started = documentOpener()(info.absoluteFilePath());
        }
    } catch (...) {
        started = false;
    }
    // Reached on every path, including after a caught exception, so the pointer never stays an
    // hourglass.
    prompts().setMousePointer(vbDefault);
    return started;
}

void setDocumentOpener(std::function<bool(const QString& file)> opener)
{
    documentOpener() = std::move(opener);
}

bool LaunchGatewise2()
{
    WriteDebugLog(QStringLiteral("Start cvGeneral:LaunchGatewise2"), dbmMax, cvIndent);
    QString folder = RegistryServices::instance().ReadRegistryString(
        HKEY_LOCAL_MACHINE, kGatewiseKey, QStringLiteral("AppLocation"), QString());
    WriteDebugLog(QStringLiteral("Read Override from Registry? :") + folder, dbmMax);
    if (folder.isEmpty()) {
        folder = FileSystemServices::instance().GetSpecialFolder(CSIDL_PROGRAM_FILES_COMMON) +
                 QStringLiteral("/Corvane Shared/Gatewise");
        WriteDebugLog(QStringLiteral("No Reg Override so Checking folder location"), dbmMax);
    }
    const QString path = folder + QStringLiteral("/Gatewise2.exe");
    WriteDebugLog(QStringLiteral("Looking for ") + path, dbmMax);
    if (!FileSystemServices::instance().FileExists(path)) {
        WriteDebugLog(QStringLiteral("Exit cvGeneral:LaunchGatewise2 - Couldn't find Gatewise.exe"), dbmMax,
                      cvOutdent);
        return false;
    }
    WriteDebugLog(QStringLiteral("Calling ShellExecuteOpen"), dbmMax);
    const bool result = ShellExecuteOpen(path, 1, true);
    WriteDebugLog(QStringLiteral("Finish cvGeneral:LaunchGatewise2"), dbmMax, cvOutdent);
    return result;
}

bool IsWow64()
{
    return false;
}

} // namespace cvGeneral
