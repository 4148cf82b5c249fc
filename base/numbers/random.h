// The random generator: uniform numbers in [0, 1) from three linear
// congruential generators shuffled through a table of 97 slots.
//
// One process-wide state, seeded from the clock at start-up, serves general
// callers and is guarded by a lock so that concurrent draws never corrupt
// it; every solver thread owns another state for the run's RANDOM values,
// eigenvalue start vectors and symmetry tests, used by that thread alone
// and re-seeded by the script's "RANDOM_SEED" option.
#pragma once

#include <cstdint>

// The state of one random source.
struct ranfstate {
    std::int32_t g1 = 0;       // generator 1: modulus 259200
    std::int32_t g2 = 0;       // generator 2: modulus 134456
    std::int32_t g3 = 0;       // generator 3: modulus 243000, picks the slot
    double inv_m1 = 0.0;       // 1 / 259200
    double inv_m2 = 0.0;       // 1 / 134456
    double slots[97] = {};     // the shuffle table
};

// Seeds a state from an integer, taken as an unsigned 32-bit value.
void ranf_seed(ranfstate& state, std::int32_t seed);
// Seeds a state from the current calendar time in seconds.
void ranf_seed_time(ranfstate& state);
// Seeds the process-wide state.
void ranf_seed_global(std::int32_t seed);
// The next uniform number in [0, 1); UNCLE "BAD RANF" for a corrupted state.
double ranf(ranfstate& state);
// The next number of the process-wide state, drawn under its lock.
double ranf_global();
