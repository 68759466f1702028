#pragma once

#include <functional>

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

} // namespace orvana
