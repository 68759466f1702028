#pragma once

#include <functional>

// Waiting for a database server's socket: the waiting thread (the session's owner) sleeps in poll and
// runs none of its events meanwhile.
namespace orvana::newsdb {

// How long a wait looks at its socket before it looks at what may end it (a stop, a give-up).
constexpr int kWaitSliceMs = 20;

// What ends a wait for the server before its reply.
struct PgWaitRules
{
    // The server may pass nothing for this long while a reply is awaited; then the connection is cut
    // (0: no limit; a stop still cuts it).
    int silenceLimitMs = 0;
    // Asked about every 20 ms: False gives the wait up as a stop would.
    std::function<bool()> keepWaiting;
};

// Waits on the calling thread until `fd` may be read (or written) or `sliceMs` passed (0: looks without
// waiting; no socket: sleeps); True when the socket is ready.
bool waitOnSocket(int fd, bool forWrite, int sliceMs);

// What a socket was found ready for.
struct SocketReady
{
    bool read = false;
    bool write = false;
};
// As waitOnSocket, for a socket that may be read or written, whichever comes first (a request still being
// sent while the server's replies, or its notices, come in).
SocketReady waitOnSocketEither(int fd, int sliceMs);

} // namespace orvana::newsdb
