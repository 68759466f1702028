/*
 * Hands out the installed clock when there is one, and otherwise a system clock made on first use.
 */
#include "base/core/Clock.h"

namespace orvana {
namespace {
const Clock* g_clock = nullptr;
}

const Clock& clock()
{
    static const Clock systemClock;
    return g_clock ? *g_clock : systemClock;
}

void setClock(const Clock* c)
{
    g_clock = c;
}

} // namespace orvana
