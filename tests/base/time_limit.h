// Time limits of the tests that catch quadratic work: the limit given holds
// in a release build; a debug or sanitizer build gets ten times as long.
#pragma once

namespace time_limit {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
inline constexpr double slowdown = 10;
#else
inline constexpr double slowdown = 1;
#endif
// Seconds allowed for work that a release build does within release_seconds.
constexpr double seconds(double release_seconds) { return release_seconds * slowdown; }
}  // namespace time_limit
