#pragma once

#include <functional>

// Waiting for a database server's socket the way the program waits: on the program's (the window's)
// thread its events run meanwhile (a person's input may wait for the end of the wait), on another thread
// it sleeps in poll.
namespace orvana::newsdb {

// How long a wait looks at its socket before it looks at what may end it (a stop, a give-up).
constexpr int kWaitSliceMs = 20;

// What a wait on the program's thread lets run: every event, or every event but a person's input (which
// waits for the end of the wait), so that nothing a person starts runs on top of a statement in progress.
enum class WaitEvents { All, ExceptInput };

// What ends a wait for the server before its reply.
struct PgWaitRules
{
    // The server may pass nothing for this long while a reply is awaited; then the connection is cut
    // (0: no limit; a stop still cuts it).
    int silenceLimitMs = 0;
    WaitEvents events = WaitEvents::ExceptInput;
    // Asked about every 20 ms: False gives the wait up as a stop would.
    std::function<bool()> keepWaiting;
};

// Waits on the calling thread until `fd` may be read (or written) or `sliceMs` passed, as described
// above; True when the socket is ready.
bool waitOnSocket(int fd, bool forWrite, int sliceMs, WaitEvents events);

// What a socket was found ready for.
struct SocketReady
{
    bool read = false;
    bool write = false;
};
// As waitOnSocket, for a socket that may be read or written, whichever comes first (a request still being
// sent while the server's replies, or its notices, come in).
SocketReady waitOnSocketEither(int fd, int sliceMs, WaitEvents events);

// True on the program's (the application object's) thread.
bool onProgramThread();
// Waits up to `ms` for `fd` to be readable (or writable) without running events; True when it is.
bool pollReady(int fd, bool forWrite, int ms);

} // namespace orvana::newsdb
