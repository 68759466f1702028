#pragma once

namespace orvana {

// Windows constants the program still sizes things by.
struct ApiConstants
{
    static constexpr int MAX_PATH = 260;
};

} // namespace orvana
