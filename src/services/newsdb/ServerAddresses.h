#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// The addresses of database servers named by a host name, looked up off the waiting thread and kept for
// the next opens (a reconnection, the cart store's open), so that a name server that answers slowly is
// waited for once rather than at every open. An open or a try that fails with kept addresses forgets
// them: the next one looks the name up afresh, in case the server moved.
namespace orvana::newsdb {

struct ServerAddresses
{
    QStringList numeric; // "192.0.2.7", "2001:db8::7": empty when the host is not a name to look up
    QString error;       // the look-up failed: why
};

// True for a host given by its name; False for a numeric address, a socket folder or a list of hosts
// (those go to the client library as they stand).
bool isHostName(const QString& host);

// The addresses kept for `host`, without a look-up: empty when none are kept (or it is not a name).
QStringList keptServerAddresses(const QString& host);

// The host's addresses: kept ones, or looked up now and kept. Blocking: for a worker.
ServerAddresses serverAddresses(const QString& host);

// After a failure with `used`: they are looked up afresh next time (unless a later look-up replaced them).
void forgetAddresses(const QString& host, const ServerAddresses& used);

// One look-up on a thread of its own that nobody waits for: the caller looks at the answer when it
// likes, and dropping it (the caller's end, a cancel) never waits for the name server. The thread holds
// only its own copies and the shared answer.
class AddressLookup
{
public:
    // Starts the look-up of `host` (answered at once when it is no name or its addresses are kept).
    explicit AddressLookup(const QString& host);
    bool finished() const;
    // The answer, once finished.
    ServerAddresses result() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace orvana::newsdb
