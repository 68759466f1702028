#pragma once

// Waiting in a test for a cart store's answers: everything handed to the store before (by the test or by
// a window) has been answered once WhenDone answers, answers coming in the order of the calls.
#include "services/newsdb/CartStore.h"

#include <QTest>

#include <memory>

namespace orvana::test {

// Runs events until the store has answered everything handed to it before; False when it did not within
// `limitMs`.
inline bool settleCarts(CartStore& store, int limitMs = 60000)
{
    auto done = std::make_shared<bool>(false); // shared with an answer that may come after a wait gave up
    store.WhenDone(nullptr, [done] { *done = true; });
    return QTest::qWaitFor([done] { return *done; }, limitMs);
}

} // namespace orvana::test
