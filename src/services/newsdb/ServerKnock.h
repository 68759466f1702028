#pragma once

#include <QString>

#include <atomic>
#include <memory>

namespace orvana::newsdb {

// True when a PostgreSQL server at the host and port answers a start-up as `user` on `database` within
// the time: it lets the session in, asks for a password or says why it refuses (the client library's
// ping). Something that accepts the connection and then stays silent, or where nothing listens, does not
// answer. Blocking: for a worker; `cancel`, when given and set, makes it return False within about 50 ms
// (the ping goes on on a thread of its own, which nobody waits for).
bool pingServer(const QString& host, int port, const QString& user, const QString& database, int timeoutMs,
                const std::atomic<bool>* cancel = nullptr);

// One try at a time to reach a PostgreSQL server (see pingServer), run on a thread of its own that nobody
// waits for: the caller looks at the answer when it likes, and dropping the try (a new start, the
// object's end) never waits for the server.
class ServerKnock
{
public:
    enum class Answer { None, Waiting, Answers, Silent };
    ServerKnock() = default;
    ~ServerKnock() = default;
    ServerKnock(const ServerKnock&) = delete;
    ServerKnock& operator=(const ServerKnock&) = delete;

    // Starts a try unless one is under way.
    void start(const QString& host, int port, const QString& user, const QString& database, int timeoutMs);
    // True while a try is under way (its answer not yet taken).
    bool running() const { return shared_ != nullptr; }
    // Waits up to `waitMs` for the answer: Waiting while the try goes on, None when none was started;
    // Answers or Silent end the try.
    Answer take(int waitMs = 0);
    // Drops a try under way without waiting for it.
    void drop() { shared_.reset(); }

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace orvana::newsdb
