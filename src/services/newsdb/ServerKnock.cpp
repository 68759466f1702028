#include "services/newsdb/ServerKnock.h"

#include "services/newsdb/PgParameters.h"
#include "services/newsdb/ServerAddresses.h"

#include <QDeadlineTimer>
#include <QStringList>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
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
};

namespace {

// The client library's ping (blocking for up to its connect timeout).
bool ping(const QString& host, int port, const QString& user, const QString& database, int timeoutMs)
{
    // A name is looked up once and its addresses kept (as an open does); they are forgotten when none of
    // them answers.
    const ServerAddresses addresses = serverAddresses(host);
    if (!addresses.error.isEmpty())
        return false;
    PgParameters parameters;
    parameters.addServer(host, addresses.numeric, port, user, database);
    parameters.add("application_name", QStringLiteral("orvana-reachability"));
    // The library counts whole seconds, and at least two.
    parameters.add("connect_timeout", QString::number(std::max(2, (timeoutMs + 999) / 1000)));
    const PGPing answer = PQpingParams(parameters.keywords(), parameters.values(), 0);
    const bool answers = answer == PQPING_OK || answer == PQPING_REJECT;
    if (!answers)
        forgetAddresses(host, addresses);
    return answers;
}

} // namespace

bool pingServer(const QString& host, int port, const QString& user, const QString& database, int timeoutMs,
                const std::atomic<bool>* cancel)
{
    const QDeadlineTimer deadline(std::max(0, timeoutMs));
    ServerKnock knock;
    knock.start(host, port, user, database, timeoutMs);
    for (;;) {
        const ServerKnock::Answer answer = knock.take(10);
        if (answer != ServerKnock::Answer::Waiting)
            return answer == ServerKnock::Answer::Answers;
        if ((cancel && cancel->load()) || deadline.hasExpired())
            return false; // the try goes on by itself; nobody waits for it
    }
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
            shared->answers.store(ping(host, port, user, database, timeoutMs), std::memory_order_relaxed);
            shared->finished.store(true, std::memory_order_release);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the try counts as unanswered and is made again at the next turn.
        shared->finished.store(true, std::memory_order_release);
    }
    shared_ = std::move(shared);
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
