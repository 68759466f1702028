#include "services/newsdb/PgConnect.h"
#include "services/newsdb/PgParameters.h"
#include "services/newsdb/PgResult.h"

#include "base/common/TlsReasons.h"
#include "base/core/TerminationSignal.h"

#include <libpq-fe.h>

#include <algorithm>

namespace orvana::newsdb {

namespace {

// How often the server looks whether the client of a running statement is still there.
constexpr int kConnectionCheckMs = 1000;

// The client library's reason an open failed, worded as every client of the station words a failure of
// TLS or of the server's certificate.
QString openFailure(const char* text)
{
    const QString reason = libraryText(text);
    const QString lower = reason.toLower();
    if (lower.contains(QLatin1String("certificate")))
        return tls::kCertificateRefused + reason;
    if (lower.contains(QLatin1String("ssl")))
        return tls::kTlsNotSetUp + reason;
    return reason;
}

using Result = PgResultPtr;

} // namespace

PgConnect::PgConnect(const ConnectionSetting& setting, const QString& database, int connectTimeoutSeconds,
                     QStringList sessionSettings)
    : setting_(setting), database_(database), sessionSettings_(std::move(sessionSettings))
{
    bool given = false;
    const int seconds = setting.parameter(QStringLiteral("connect_timeout")).toInt(&given);
    connectTimeoutMs_ = std::max(1, given && seconds > 0 ? seconds : connectTimeoutSeconds) * 1000;
    started_.start();
    sinceHeard_.start();
    lookup_.emplace(setting.host);
}

PgConnect::~PgConnect()
{
    if (connection_)
        PQfinish(connection_);
}

void PgConnect::fail(const QString& reason)
{
    if (connection_) {
        PQfinish(connection_);
        connection_ = nullptr;
    }
    if (phase_ == Phase::Connect)
        forgetAddresses(setting_.host, addresses_); // looked up afresh next time: the server may have moved
    reason_ = reason.isEmpty() ? QStringLiteral("The connection failed") : reason;
    state_ = State::Failed;
    phase_ = Phase::Done;
}

bool PgConnect::silentTooLong() const
{
    // The server passed nothing for the connect timeout; or it trickles along far past it.
    return sinceHeard_.elapsed() > connectTimeoutMs_ || started_.elapsed() > 6LL * connectTimeoutMs_;
}

bool PgConnect::startConnection()
{
    PgParameters parameters;
    parameters.addServer(setting_.host, addresses_.numeric, setting_.port, setting_.user, database_);
    parameters.add("client_encoding", QStringLiteral("UTF8"));
    // A server that went silent in the middle of a statement (a network that went, without a word) found
    // out by the system within about a minute rather than after its retransmission time, a quarter of an
    // hour.
    parameters.add("keepalives", QStringLiteral("1"));
    parameters.add("keepalives_idle", QStringLiteral("30"));
    parameters.add("keepalives_interval", QStringLiteral("10"));
    parameters.add("keepalives_count", QStringLiteral("3"));
    parameters.add("tcp_user_timeout", QStringLiteral("60000"));
    for (const auto& [name, value] : setting_.parameters)
        if (name != QLatin1String("connect_timeout"))
            parameters.add(name.toUtf8().constData(), value);
    connection_ = PQconnectStartParams(parameters.keywords(), parameters.values(), 0);
    if (!connection_) {
        fail(QStringLiteral("No memory for the connection"));
        return false;
    }
    logServerNotices(connection_);
    if (PQstatus(connection_) == CONNECTION_BAD) {
        fail(openFailure(PQerrorMessage(connection_)));
        return false;
    }
    wantsWrite_ = true; // as if the library had asked to write
    sinceHeard_.start();
    return true;
}

PgConnect::State PgConnect::step(int waitMs)
{
    if (state_ != State::Working)
        return state_;
    if (phase_ == Phase::LookUp) {
        if (!lookup_->finished() && waitMs > 0)
            waitOnSocket(-1, false, waitMs);
        if (!lookup_->finished()) {
            if (silentTooLong())
                fail(QStringLiteral("The server's name \"%1\" could not be looked up in time")
                         .arg(setting_.host));
            return state_;
        }
        addresses_ = lookup_->result();
        lookup_.reset();
        if (!addresses_.error.isEmpty()) {
            fail(addresses_.error);
            return state_;
        }
        phase_ = Phase::Connect;
        if (!startConnection())
            return state_;
        waitMs = 0;
    }
    if (phase_ == Phase::Connect) {
        for (;;) {
            if (!socketReady(wantsWrite_, waitMs))
                return state_;
            switch (PQconnectPoll(connection_)) {
            case PGRES_POLLING_READING:
                wantsWrite_ = false;
                continue;
            case PGRES_POLLING_WRITING:
                wantsWrite_ = true;
                continue;
            case PGRES_POLLING_OK:
                break;
            default:
                fail(openFailure(PQerrorMessage(connection_)));
                return state_;
            }
            break;
        }
        // The session's limits, in one request. A server that knows how (from version 14) also ends a
        // statement whose client went (a connection cut by a stop or the silence limit) within a second,
        // rather than running it to its end and committing what nobody waits for any more.
        PQsetnonblocking(connection_, 1);
        if (PQserverVersion(connection_) >= 140000)
            sessionSettings_
                << QStringLiteral("SET client_connection_check_interval = %1").arg(kConnectionCheckMs);
        if (sessionSettings_.isEmpty()) {
            phase_ = Phase::Done;
            state_ = State::Ready;
            return state_;
        }
        if (PQsendQuery(connection_, sessionSettings_.join(QStringLiteral("; ")).toUtf8().constData()) != 1) {
            fail(libraryText(PQerrorMessage(connection_)));
            return state_;
        }
        phase_ = Phase::Settings;
        sinceHeard_.start();
    }
    if (phase_ == Phase::Settings) {
        for (;;) {
            const int flushed = PQflush(connection_);
            if (flushed < 0) {
                fail(libraryText(PQerrorMessage(connection_)));
                return state_;
            }
            QString failure;
            bool done = false;
            while (!PQisBusy(connection_)) {
                Result result(PQgetResult(connection_));
                if (!result) {
                    done = true;
                    break;
                }
                if (PQresultStatus(result.get()) == PGRES_FATAL_ERROR && failure.isEmpty())
                    failure = libraryText(PQresultErrorMessage(result.get()));
            }
            if (!failure.isEmpty()) {
                fail(QStringLiteral("The session's settings were refused: ") + failure);
                return state_;
            }
            if (done && flushed == 0) {
                phase_ = Phase::Done;
                state_ = State::Ready;
                return state_;
            }
            const bool forWrite = flushed == 1;
            if (!socketReady(forWrite, waitMs))
                return state_;
            if (!forWrite && PQconsumeInput(connection_) != 1) {
                fail(libraryText(PQerrorMessage(connection_)));
                return state_;
            }
        }
    }
    return state_;
}

bool PgConnect::socketReady(bool forWrite, int& waitMs)
{
    const bool ready = waitOnSocket(PQsocket(connection_), forWrite, waitMs);
    waitMs = 0;
    if (!ready) {
        if (silentTooLong())
            fail(QStringLiteral("The server does not answer"));
        return false;
    }
    sinceHeard_.start();
    return true;
}

PgConnect::State PgConnect::finish(const std::function<bool()>& keepWaiting, bool* stopped)
{
    while (step(kWaitSliceMs) == State::Working) {
        if (TerminationSignal::stopRequested() || (keepWaiting && !keepWaiting())) {
            if (stopped)
                *stopped = true;
            fail(QStringLiteral("The connection was not waited for any more"));
            break;
        }
    }
    return state_;
}

pg_conn* PgConnect::take()
{
    if (state_ != State::Ready)
        return nullptr;
    return std::exchange(connection_, nullptr);
}

} // namespace orvana::newsdb
