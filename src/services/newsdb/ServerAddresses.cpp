/*
 * Turns database host names into numeric addresses with getaddrinfo and keeps them in a
 * process-wide map guarded by a mutex, so later calls for the same name return without a look-up
 * until forgetAddresses drops them. AddressLookup runs serverAddresses on a detached thread; the
 * thread and the object share one Shared block through a shared_ptr. The result is stored under
 * its mutex, and only then is the finished flag set with release, so a caller that sees finished()
 * through acquire also sees the result.
 */
#include "services/newsdb/ServerAddresses.h"

#include <QHash>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>

namespace orvana::newsdb {

namespace {

// The addresses kept, by host name. Never destroyed: a look-up thread may still finish while the program
// ends.
struct KeptAddresses
{
    std::mutex mutex;
    QHash<QString, QStringList> byName;
};

KeptAddresses& keptAddresses()
{
    static auto* kept = new KeptAddresses;
    return *kept;
}

} // namespace

bool isHostName(const QString& host)
{
    if (host.isEmpty() || host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@')) ||
        host.contains(QLatin1Char(',')))
        return false;
    const QByteArray text = host.toUtf8();
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, text.constData(), address) != 1 &&
           ::inet_pton(AF_INET6, text.constData(), address) != 1;
}

QStringList keptServerAddresses(const QString& host)
{
    KeptAddresses& kept = keptAddresses();
    const std::lock_guard lock(kept.mutex);
    return kept.byName.value(host);
}

ServerAddresses serverAddresses(const QString& host)
{
    ServerAddresses result;
    if (!isHostName(host))
        return result;
    // A kept entry answers at once; a kept list is never empty, since only a look-up that found
    // addresses stores one.
    result.numeric = keptServerAddresses(host);
    if (!result.numeric.isEmpty())
        return result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int failure = ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found);
    if (failure != 0) {
        result.error = QStringLiteral("could not translate host name \"%1\" to address: %2")
                           .arg(host, QString::fromLocal8Bit(::gai_strerror(failure)));
        return result;
    }
    // Each address getaddrinfo returns is written as numeric text, in its order and only once; an
    // entry getnameinfo cannot write is skipped.
    for (const addrinfo* address = found; address; address = address->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(address->ai_addr, address->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) == 0 &&
            !result.numeric.contains(QLatin1String(text)))
            result.numeric << QLatin1String(text);
    }
    ::freeaddrinfo(found);
    // Failures are not kept, so the next call looks the name up again. Two callers that miss at
    // the same time both look up, and the later insert replaces the earlier one.
    if (result.numeric.isEmpty()) {
        result.error = QStringLiteral("could not translate host name \"%1\" to address").arg(host);
        return result;
    }
    KeptAddresses& kept = keptAddresses();
    const std::lock_guard lock(kept.mutex);
    kept.byName.insert(host, result.numeric);
    return result;
}

void forgetAddresses(const QString& host, const ServerAddresses& used)
{
    if (used.numeric.isEmpty())
        return;
    KeptAddresses& kept = keptAddresses();
    const std::lock_guard lock(kept.mutex);
    // The entry is dropped only while it is still the list that was used: if another open has
    // already replaced it with fresh addresses, those stay.
    if (kept.byName.value(host) == used.numeric)
        kept.byName.remove(host);
}

struct AddressLookup::Shared
{
    std::mutex mutex;
    ServerAddresses result;
    std::atomic<bool> finished{false}; // stored last, with release
};

// For a non-name or kept addresses, serverAddresses returns without calling getaddrinfo, so the
// answer is ready before the constructor returns.
AddressLookup::AddressLookup(const QString& host) : shared_(std::make_shared<Shared>())
{
    if (!isHostName(host) || !keptServerAddresses(host).isEmpty()) {
        shared_->result = serverAddresses(host); // no look-up needed
        shared_->finished.store(true, std::memory_order_release);
        return;
    }
    try {
        // The thread holds its own shared_ptr and its own copy of the host, so the AddressLookup
        // may be destroyed before the thread ends.
        std::thread([shared = shared_, host] {
            ServerAddresses found = serverAddresses(host);
            {
                const std::lock_guard lock(shared->mutex);
                shared->result = std::move(found);
            }
            shared->finished.store(true, std::memory_order_release);
        }).detach();
    } catch (const std::system_error&) {
        shared_->result.error = QStringLiteral("No thread could be started to look the server's name up");
        shared_->finished.store(true, std::memory_order_release);
    }
}

bool AddressLookup::finished() const
{
    return shared_->finished.load(std::memory_order_acquire);
}

// Before finished() is True this returns whatever is stored, which is at first an empty list and
// an empty error.
ServerAddresses AddressLookup::result() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->result;
}

} // namespace orvana::newsdb
