#pragma once

// The name server that answers slowly (SlowNameShim.c), as the tests that preload it see it.
#include <QString>

namespace orvana::test {

// A name of the tests' own (".test" is never given out) that the preloaded library answers, slowly.
inline const QString kSlowName = QStringLiteral("newsdb.orvana.test");

// A sanitizer's runtime must come first in a process: no library can be preloaded before it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSlowNameShimUsable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSlowNameShimUsable = false;
#else
constexpr bool kSlowNameShimUsable = true;
#endif
#else
constexpr bool kSlowNameShimUsable = true;
#endif

} // namespace orvana::test
