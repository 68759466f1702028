#pragma once

#include <QString>

#include <atomic>
#include <memory>

namespace orvana::newsdb {

// How long a try to reach a server waits for its answer. A server that answers at all answers a start-up
// at once; one silent this long is taken as not answering, as the idle check of a connection takes it.
constexpr int kKnockTimeoutMs = 5000;

// True when a PostgreSQL server at the host and port answers a start-up as `user` on `database` within
// the time: it lets the session in, asks for a password or says why it refuses (the client library's
// ping). Something that accepts the connection and then stays silent, or where nothing listens, does not
// answer. The time counts from when the server's name is looked up. Blocking: for a worker; `cancel`, when
// given and set, makes it return False within about 50 ms (the ping goes on on a thread of its own, which
// nobody waits for). A server that stayed silent for the whole time of a call is taken as silent, without a
// wait, by the calls that come within that time again (the start-up asks the cart store's server and then the
// News Database's, the same one), unless a try found it answering meanwhile.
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
    // True once the try under way has looked up the server's name (its time counts from then).
    bool lookedUp() const;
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
