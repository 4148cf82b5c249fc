// The 1-based vector of signed 16-bit integers: the twin of lvector over
// half the storage, with the same list, set and sorting members.  Every
// value stored is the low 16 bits of its 32-bit result, so arithmetic wraps
// modulo 65536.  The plot code keeps short lists of small numbers in it.
#pragma once

#include <cstdint>
#include <string>

#include "baselib/vecbase.h"

// Traits of the 16-bit signed vector.
struct ivector_traits {
    using value_type = std::int16_t;
    static constexpr const char* name = "ivector";
    // "%*d" of the value.
    static void format(std::string& out, std::int16_t v, int w) { vecdetail::appendf(out, "%*d", w, int(v)); }
    // print_hex writes each element's 16 bits, "%*x".
    static void format_hex(std::string& out, std::int16_t v, int w) {
        vecdetail::appendf(out, "%*x", w, unsigned(std::uint16_t(v)));
    }
};

// The 1-based vector of 16-bit signed integers.
using ivector = basic_vector<ivector_traits>;
// An ivector over borrowed storage.
using ivector_view = vector_view<ivector>;
