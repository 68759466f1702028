#pragma once

#include "services/newsdb/ConnectionSetting.h"
#include "services/newsdb/PgWait.h"
#include "services/newsdb/ServerAddresses.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct pg_conn;

namespace orvana::newsdb {

// An open of a session in progress, advanced step by step without blocking: the name's look-up (on a
// thread of its own, see AddressLookup), the connection and the server's start-up, and the limits the
// session sets first. The server may pass nothing for `connectTimeoutSeconds` (the setting's
// connect_timeout when it gives one); then the open fails.
class PgConnect
{
public:
    PgConnect(const ConnectionSetting& setting, const QString& database, int connectTimeoutSeconds,
              QStringList sessionSettings);
    ~PgConnect();
    PgConnect(const PgConnect&) = delete;
    PgConnect& operator=(const PgConnect&) = delete;

    enum class State { Working, Ready, Failed };
    // Takes the next steps that need no waiting; waits up to `waitMs` on the socket first (0: not at all).
    State step(int waitMs);
    State state() const { return state_; }
    // Why it failed.
    const QString& reason() const { return reason_; }
    // The open connection, once Ready (then owned by the caller).
    pg_conn* take();

    // Runs the open to its end on the calling thread, waiting as waitOnSocket does. Gives up (Failed,
    // `stopped` set) once `keepWaiting` returns False or a stop signal comes.
    State finish(const std::function<bool()>& keepWaiting, bool* stopped);

private:
    bool startConnection();
    void fail(const QString& reason);
    bool silentTooLong() const;
    // Waits up to `waitMs` for the socket to be ready to write (`forWrite`) or read, and sets `waitMs` to
    // 0 so that the same step only looks after that; False when it is not ready (the open has failed
    // once the server was silent too long).
    bool socketReady(bool forWrite, int& waitMs);

    ConnectionSetting setting_;
    QString database_;
    int connectTimeoutMs_;
    QStringList sessionSettings_;
    std::optional<AddressLookup> lookup_;
    ServerAddresses addresses_;
    pg_conn* connection_ = nullptr;
    enum class Phase { LookUp, Connect, Settings, Done } phase_ = Phase::LookUp;
    bool wantsWrite_ = false;
    State state_ = State::Working;
    QString reason_;
    QElapsedTimer sinceHeard_; // since the server last passed something
    QElapsedTimer started_;
};

} // namespace orvana::newsdb
