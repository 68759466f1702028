#pragma once

#include <QtGlobal>

#include <cmath>

namespace orvana::audio {

// The nearest whole number, halves to the even neighbour (2.5 gives 2, 3.5 gives 4), as the audio
// routines round everywhere.
inline qint64 roundHalfEven(double value)
{
    return qint64(std::nearbyint(value));
}

} // namespace orvana::audio
