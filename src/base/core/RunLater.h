#pragma once

#include <functional>

namespace orvana {

// Runs `work` at a later turn of the program thread's events, never inside this call: an answer that
// needs no server still comes after the call that asked for it returned. Without an application object
// (no events run) it runs now.
void runLater(std::function<void()> work);

} // namespace orvana
