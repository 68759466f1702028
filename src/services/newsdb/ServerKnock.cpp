#include "services/newsdb/ServerKnock.h"

#include "services/newsdb/PgParameters.h"
#include "services/newsdb/ServerAddresses.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QStringList>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvana::newsdb {

// The answer of a try, shared by its thread and the side that looks at it. Plain atomics with release and
// acquire, and waits in short sleeps rather than timed waits on a condition: the answer is written once
// and looked at on a pace.
struct ServerKnock::Shared
{
    std::atomic<bool> answers{false};
    std::atomic<bool> finished{false}; // stored last, with release: `answers` is read after it
    std::atomic<bool> lookedUp{false}; // the server's name is looked up: the server itself is asked now
};

namespace {

// The servers ("host:port") that stayed silent for a whole call of pingServer, each with the time until
// which it is taken as silent.
std::mutex silentLock;
QHash<QString, QDeadlineTimer> silentUntil;

QString serverKey(const QString& host, int port)
{
    return host.toLower() + QLatin1Char(':') + QString::number(port);
}

// The client library's ping (blocking for up to its connect timeout once the name is looked up, which
// `lookedUp` is then told).
bool ping(const QString& host, int port, const QString& user, const QString& database, int timeoutMs,
          std::atomic<bool>& lookedUp)
{
    // A name is looked up once and its addresses kept (as an open does); they are forgotten when none of
    // them answers.
    const ServerAddresses addresses = serverAddresses(host);
    lookedUp.store(true, std::memory_order_relaxed);
    if (!addresses.error.isEmpty())
        return false;
    PgParameters parameters;
    parameters.addServer(host, addresses.numeric, port, user, database);
    parameters.add("application_name", QStringLiteral("orvana-reachability"));
    // The library counts whole seconds, and at least two.
    parameters.add("connect_timeout", QString::number(std::max(2, (timeoutMs + 999) / 1000)));
    const PGPing answer = PQpingParams(parameters.keywords(), parameters.values(), 0);
    const bool answers = answer == PQPING_OK || answer == PQPING_REJECT;
    if (!answers) {
        forgetAddresses(host, addresses);
    } else {
        const std::lock_guard<std::mutex> hold(silentLock);
        silentUntil.remove(serverKey(host, port));
    }
    return answers;
}

} // namespace

bool pingServer(const QString& host, int port, const QString& user, const QString& database, int timeoutMs,
                const std::atomic<bool>* cancel)
{
    const QString key = serverKey(host, port);
    {
        const std::lock_guard<std::mutex> hold(silentLock);
        const auto silent = silentUntil.constFind(key);
        if (silent != silentUntil.cend() && !silent->hasExpired())
            return false;
    }
    // The time counts from when the name is looked up: a slow name is no silent server.
    QDeadlineTimer deadline(std::max(0, timeoutMs));
    bool lookedUp = false;
    ServerKnock knock;
    knock.start(host, port, user, database, timeoutMs);
    for (;;) {
        const ServerKnock::Answer answer = knock.take(10);
        if (answer == ServerKnock::Answer::Answers)
            return true;
        if (answer == ServerKnock::Answer::Silent)
            break;
        if (!lookedUp && knock.lookedUp()) {
            lookedUp = true;
            deadline = QDeadlineTimer(std::max(0, timeoutMs));
        }
        // Past the deadline or cancelled, the try goes on by itself; nobody waits for it.
        if (cancel && cancel->load())
            return false;
        if (lookedUp && deadline.hasExpired())
            break;
    }
    // Silent rather than refused at once (the library gives up on such a server at about the deadline).
    if (deadline.remainingTime() < timeoutMs / 2) {
        const std::lock_guard<std::mutex> hold(silentLock);
        silentUntil.insert(key, QDeadlineTimer(std::max(0, timeoutMs)));
    }
    return false;
}

void ServerKnock::start(const QString& host, int port, const QString& user, const QString& database,
                        int timeoutMs)
{
    if (shared_)
        return;
    auto shared = std::make_shared<Shared>();
    try {
        // The thread holds only its own copies and the shared answer: the caller may be gone (or the
        // program ending) before the server answers.
        std::thread([shared, host, port, user, database, timeoutMs] {
            shared->answers.store(ping(host, port, user, database, timeoutMs, shared->lookedUp),
                                  std::memory_order_relaxed);
            shared->finished.store(true, std::memory_order_release);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the try counts as unanswered and is made again at the next turn.
        shared->finished.store(true, std::memory_order_release);
    }
    shared_ = std::move(shared);
}

bool ServerKnock::lookedUp() const
{
    return shared_ && shared_->lookedUp.load(std::memory_order_relaxed);
}

ServerKnock::Answer ServerKnock::take(int waitMs)
{
    if (!shared_)
        return Answer::None;
    const QDeadlineTimer deadline(std::max(0, waitMs));
    while (!shared_->finished.load(std::memory_order_acquire)) {
        if (deadline.hasExpired())
            return Answer::Waiting;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(2, deadline.remainingTime())));
    }
    const bool answers = shared_->answers.load(std::memory_order_relaxed);
    shared_.reset();
    return answers ? Answer::Answers : Answer::Silent;
}

} // namespace orvana::newsdb
