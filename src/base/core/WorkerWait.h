#pragma once

#include <functional>

class QObject;

namespace orvana {

// Runs `work` on a thread of its own while the calling thread waits for it the way the program waits:
// its events go on running (timers, sockets, windows), so one slow peer never holds the others. The call
// returns only once `work` has returned, so `work` may use what lives on the caller's stack.
//
// A stop is asked when `poll` (called on the caller's thread every `pollMs`, when given) returns False,
// or when the wait's event loop is ended from outside (the program quits). `cancel` is then called once,
// on the caller's thread; it must make `work` return soon, from whatever thread. After a quit the wait goes
// on without events until `work` has returned.
//
// True when `work` ended by itself, False when a stop was asked. Without an application object there is
// no event loop to keep going: `work` then runs on the calling thread and the call returns True.
bool runOnWorker(const std::function<void()>& work, const std::function<void()>& cancel,
                 const std::function<bool()>& poll = {}, int pollMs = 100);

// Waits that run events on the program's thread nest: whatever an event starts runs above the wait, and
// the wait cannot end before it returns. A short wait of a pass that goes on afterwards (a pause, a yield)
// is marked with a ShortWait for its length; runOnWorker marks its own wait as a worker wait.
class ShortWait
{
public:
    ShortWait();
    ~ShortWait();
    ShortWait(const ShortWait&) = delete;
    ShortWait& operator=(const ShortWait&) = delete;
};

// True when the innermost wait running events on the calling thread is a ShortWait: work that may wait
// long on a peer should not start now, or the pass below it stays held for as long.
bool insideShortWait();

// A wait for a database server's reply, running events on the program's thread, for its length: what an
// event starts meanwhile runs above a statement (or a transaction) in progress.
class ServerWaitMark
{
public:
    ServerWaitMark();
    ~ServerWaitMark();
    ServerWaitMark(const ServerWaitMark&) = delete;
    ServerWaitMark& operator=(const ServerWaitMark&) = delete;
};

// True while a wait for a database server runs events on the calling thread, anywhere below: work that
// files into a database should not start now (its connection is held below), and nothing the waiting
// work uses should be closed.
bool insideServerWait();

// How many waits run events on the calling thread: the waits of the kinds above and every event loop
// run on it (a dialog, a message box, a progress window, a wait of its own). Work started at a greater
// depth than another runs inside that other's wait.
int eventWaitDepth();

// True while the calling thread is inside a wait: a wait of the kinds above, or an event loop run inside
// the thread's own (the application's loop, or a test's, is no wait).
bool insideAnyWait();

// Work of a timer that uses the database must not start inside a wait: it would run above work that
// waits for its server's reply and hold that work until it returns. Called at the top of such a tick:
//  - False when the calling thread is outside every wait and the program is not stopping: the caller goes
//    on now.
//  - True when it is inside one: `work` then runs once the thread is outside every wait again, after the
//    work put off before it, each on a turn of the event loop of its own. While it waits, a further call
//    with the same `owner` and `name` adds nothing (a timer that ticks again runs once).
//  - True once a stop began (TerminationSignal::stopRequested): nothing runs, and what waited is dropped.
// Work put off is dropped when its `owner` goes. Only the application's thread puts work off; elsewhere
// the call answers False.
bool putOffInsideWait(QObject* owner, const char* name, std::function<void()> work);

// Work that an event brings (a filing's outcome, a helper's reply, a feed's item) and that uses the
// database must not start above a statement that waits for its server: that statement's session is held
// below it. Runs `work` now when the calling thread is outside every wait for a database server and no
// work put off here waits; else once it is, after the work put off before it, in the order it came. Other
// waits (a box, a peer's transfer) do not hold it, and a stop does not drop it. Work put off is dropped
// when its `owner` (when given) goes. Off the application's thread `work` runs now.
void afterServerWaits(QObject* owner, std::function<void()> work);

} // namespace orvana
