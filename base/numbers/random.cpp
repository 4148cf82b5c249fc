// The random generator and the process-wide random state.
#include "base/numbers/random.h"

#include <ctime>

#include "base/runtime/mutex.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

namespace {

constexpr std::int64_t m1 = 259200, a1 = 7141, c1 = 54772;
constexpr std::int64_t m2 = 134456, a2 = 8121, c2 = 28411;
constexpr std::int64_t m3 = 243000, a3 = 4561, c3 = 51349;

// One step of a generator.  Valid values keep the products below 2^31; the
// wide arithmetic only keeps a corrupted state from overflowing.
inline std::int32_t step(std::int32_t v, std::int64_t a, std::int64_t c, std::int64_t m) {
    return std::int32_t((a * v + c) % m);
}

inline double slot_value(const ranfstate& s) { return (s.g1 + s.g2 * s.inv_m2) * s.inv_m1; }

// Seeds from the clock without touching the trace stack, which may not
// exist yet while the program's statics are initialised.
void seed_from_clock(ranfstate& s) {
    s.g1 = s.g2 = s.g3 = 0;
    ranf_seed(s, std::int32_t(std::time(nullptr)));
}

struct global_random {
    global_random() { seed_from_clock(state); }
    ranfstate state;
    Mutex lock;
};

global_random& global_state() {
    static global_random g;
    return g;
}

// Seeds the process-wide state when the program starts.
[[maybe_unused]] const bool global_seeded = (global_state(), true);

}  // namespace

void ranf_seed(ranfstate& s, std::int32_t seed) {
    s.inv_m1 = 1.0 / double(m1);
    s.inv_m2 = 1.0 / double(m2);
    std::uint32_t v = (std::uint32_t(seed) + std::uint32_t(c1)) % std::uint32_t(m1);
    s.g1 = step(std::int32_t(v), a1, c1, m1);
    s.g2 = std::int32_t(s.g1 % m2);
    s.g1 = step(s.g1, a1, c1, m1);
    s.g3 = std::int32_t(s.g1 % m3);
    for (double& slot : s.slots) {
        s.g1 = step(s.g1, a1, c1, m1);
        s.g2 = step(s.g2, a2, c2, m2);
        slot = slot_value(s);
    }
}

void ranf_seed_time(ranfstate& s) { seed_from_clock(s); }

void ranf_seed_global(std::int32_t seed) {
    QV_TRACE("random::ranf_seed_global");
    global_random& g = global_state();
    MutexLocker hold(&g.lock, "random::ranf_seed_global");
    ranf_seed(g.state, seed);
}

double ranf(ranfstate& s) {
    s.g1 = step(s.g1, a1, c1, m1);
    s.g2 = step(s.g2, a2, c2, m2);
    s.g3 = step(s.g3, a3, c3, m3);
    std::int64_t j = (97 * std::int64_t(s.g3)) / m3;
    if (j < 0 || j > 96) {
        QV_TRACE("random::ranf");
        UNCLE("BAD RANF");
    }
    double r = s.slots[j];
    s.slots[j] = slot_value(s);
    return r;
}

double ranf_global() {
    QV_TRACE("random::ranf_global");
    global_random& g = global_state();
    MutexLocker hold(&g.lock, "random::ranf_global");
    return ranf(g.state);
}
