#pragma once

#include <QVariant>

#include <memory>

struct pg_cancel;

namespace orvana::newsdb {

// Keeps every wait for a PostgreSQL server within its deadline. The driver's calls block; while one runs,
// a watch thread of the process looks at the time: past the deadline it asks the server to cancel the
// statement (on a connection of its own, as psql's Ctrl+C does), and when the call has still not returned
// a moment later (the server, or something on the way, stalls) it shuts the connection's socket down, so
// that the call returns at once with a failure and the connection counts as lost. A stop signal does both
// at once for every wait in progress, without waiting for a deadline.
class ServerWatch
{
public:
    // The longest a wait for the server on the program's thread lasts: its statement is cancelled
    // kCancelLeadMs before, the connection cut at the deadline.
    static constexpr int kDeadlineMs = 1000;
    static constexpr int kCancelLeadMs = 150;
    // A wait that starts once a stop signal came (the program's last saves) has this long.
    static constexpr int kAfterStopMs = 250;

    ServerWatch() = default;
    ~ServerWatch();
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    // Watches the connection behind a PostgreSQL driver's handle (its socket, and the key that cancels
    // its statements); before the connection closes, detach.
    void attach(const QVariant& driverHandle);
    void detach();

    // One wait on the watched connection, for the object's life. `deadlineMs` 0: no deadline, only a
    // stop cuts it. Without a watched connection nothing is watched.
    class Wait
    {
    public:
        Wait(ServerWatch& watch, int deadlineMs);
        ~Wait();
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;
        // Ends the watch (before the destructor, to read what happened): true when the connection was cut.
        bool end();

        struct Armed; // what the watch thread knows of the wait

    private:
        std::unique_ptr<Armed> armed_;
    };

private:
    int socket_ = -1;
    std::shared_ptr<pg_cancel> cancel_;
};

} // namespace orvana::newsdb
