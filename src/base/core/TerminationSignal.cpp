/*
 * Installs handlers that set a process-wide flag and write a byte into a non-blocking pipe. Only
 * the first object creates the pipe and the handlers, and a notifier on the pipe's read end turns
 * that byte into the terminationRequested signal on the event loop. The flag can be read or set
 * from any thread through the static methods.
 */
#include "base/core/TerminationSignal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace {
int signalPipe[2] = {-1, -1};
std::atomic<bool> stopSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Does only an atomic store and a write, both usable inside a handler. errno is restored for the
// code that was interrupted.
extern "C" void onTerminate(int)
{
    stopSignalled.store(true);
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}
} // namespace

TerminationSignal::TerminationSignal(QObject* parent) : TerminationSignal(QList<int>{SIGTERM}, parent) {}

TerminationSignal::TerminationSignal(const QList<int>& signalNumbers, QObject* parent) : QObject(parent)
{
    // A second object finds the pipe open and stays inert, with isInstalled false.
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // another object has it already, or no pipe
    ownsPipe_ = true;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignal::readPipe);
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupts.
    action.sa_flags = SA_RESTART;
    // True only when a signal was named and every handler was set.
    installed_ = !signalNumbers.isEmpty();
    for (const int number : signalNumbers) {
        if (::sigaction(number, &action, nullptr) == 0)
            handled_.append(number);
        else
            installed_ = false;
    }
}

bool TerminationSignal::stopRequested()
{
    return stopSignalled.load();
}

void TerminationSignal::requestStop()
{
    stopSignalled.store(true);
}

void TerminationSignal::clearStop()
{
    stopSignalled.store(false);
}

TerminationSignal::~TerminationSignal()
{
    if (ownsPipe_)
        stopSignalled.store(false);
    for (const int number : handled_)
        ::signal(number, SIG_DFL);
    delete notifier_;
    if (ownsPipe_) {
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
}

void TerminationSignal::readPipe()
{
    char bytes[16];
    // The pipe is drained until empty, since it is non-blocking. Several signals that come
    // together give one emission.
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    emit terminationRequested();
}
