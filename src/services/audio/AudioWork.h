#pragma once

#include <functional>

namespace orvana::audio {

// Runs `job` on a worker thread while the calling thread waits with its events running (a nested event
// loop), so that probing or decoding an outside file never holds the window thread. `stop`, asked every
// 50 ms on the calling thread, cancels the job: FFmpeg's reads on the worker end at their next check
// (workCancelled), loops that ask workCancelled end, and the call returns once the job has returned.
// Without a Qt application, or on a thread other than the application's, the job runs on the calling
// thread. True when the job ran without being cancelled.
bool runAudioWork(const std::function<void()>& job, const std::function<bool()>& stop = {});

// True on the worker of runAudioWork once its caller has asked it to stop; False anywhere else.
bool workCancelled();

} // namespace orvana::audio
