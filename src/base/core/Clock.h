#pragma once

#include <QDateTime>

namespace orvana {

// The time as the program sees it. Rules that depend on the time take it from here, so that tests can
// set it.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }
};

const Clock& clock();
// Installs a clock (the caller keeps ownership); nullptr goes back to the system clock.
void setClock(const Clock* clock);

} // namespace orvana
