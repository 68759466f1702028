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

} // namespace orvana
