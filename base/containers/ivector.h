// The 1-based vector of signed 16-bit integers: the twin of lvector over
// half the storage, with the same list, set and sorting members.  Every
// value stored is the low 16 bits of its 32-bit result, so arithmetic wraps
// modulo 65536.  The plot code keeps short lists of small numbers in it.
#pragma once

#include <cstdint>

#include "base/containers/vecbase.h"
#include "base/containers/vecformat.h"

// Traits of the 16-bit signed vector.
struct ivector_traits : narrow_int_format<std::int16_t> {
    using value_type = std::int16_t;
    static constexpr const char* name = "ivector";
};

// The 1-based vector of 16-bit signed integers.
using ivector = basic_vector<ivector_traits>;
// An ivector over borrowed storage.
using ivector_view = vector_view<ivector>;
