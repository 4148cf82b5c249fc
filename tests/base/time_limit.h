// Time limits of the tests: of work that must not turn quadratic, of a run
// that must not hang, of a wait for what a run writes.  A limit given holds
// in a release build; a slow build stretches it by its factor, the build's
// QV_TIME_SCALE (20 with the address sanitizer, 30 with the thread
// sanitizer, 10 in a debug build; see the top CMakeLists.txt).  A test
// built without it gets ten times as long in a debug or sanitizer build.
#pragma once

namespace time_limit {
#if defined(QV_TIME_SCALE)
inline constexpr double slowdown = QV_TIME_SCALE;
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
inline constexpr double slowdown = 10;
#else
inline constexpr double slowdown = 1;
#endif
// Seconds allowed for work that a release build does within release_seconds.
constexpr double seconds(double release_seconds) { return release_seconds * slowdown; }
}  // namespace time_limit
