#pragma once

// Waiting for an answered call without a test framework (the benchmarks wait this way; the tests through
// newsdbtest/WaitedCalls.h, which fails the test when no answer comes).
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

namespace orvana::test {

// Runs events until `call` answers through the function it is given, at most `limitMs`: the answer's
// values, or nothing when it did not come in time.
template <class... A>
std::optional<std::tuple<std::decay_t<A>...>>
answerWithin(const std::type_identity_t<std::function<void(std::function<void(A...)>)>>& call, int limitMs)
{
    // Shared with the answer, which may come after a wait that gave up.
    auto answer = std::make_shared<std::optional<std::tuple<std::decay_t<A>...>>>();
    call([answer](A... values) { answer->emplace(values...); });
    QElapsedTimer waited;
    waited.start();
    while (!*answer && waited.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return *answer;
}

} // namespace orvana::test
