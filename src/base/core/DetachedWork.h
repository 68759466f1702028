#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

// Work that waits on a peer (a database server's listing of its databases, the making of a database, a
// copy of a file) and whose result the program's thread takes later, without waiting for it: the work runs
// on a thread of its own, and its result reaches the calling thread through that thread's events.
namespace orvana {

// Runs `work` on a thread of its own; once it has returned, `done` runs on the thread that called (its
// events must run), never inside this call. `done` is dropped when `context` (when given) has gone by
// then, or when the program is ending. `work` holds only copies of what it needs (it may outlive the
// objects of the caller) and hears `stop` (set once the program's application object goes) to return
// soon; a wait for a server also ends at the program's stop signal (TerminationSignal), as every such
// wait does.
void startDetached(QObject* context, std::function<void(const std::atomic<bool>& stop)> work,
                   std::function<void()> done);

// The same for work with a result, handed to `done`.
template <class R>
void startDetached(QObject* context, std::function<R(const std::atomic<bool>& stop)> work,
                   std::function<void(R)> done)
{
    auto result = std::make_shared<R>();
    startDetached(
        context, [work = std::move(work), result](const std::atomic<bool>& stop) { *result = work(stop); },
        [done = std::move(done), result] {
            if (done)
                done(std::move(*result));
        });
}

// Asks every detached work to stop and waits up to `waitMs` for them (the program ends); a work still
// running after that is left to end with the process, and its result is dropped.
void endDetachedWork(int waitMs);

// The detached work running now.
int detachedWorkRunning();

} // namespace orvana
