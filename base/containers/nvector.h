// The 1-based vector of unsigned 16-bit numbers and its nested forms: lists
// of small positive numbers built by appending, kept sorted without
// duplicates or used as sets.  Every value stored is the low 16 bits of its
// result (wrapping modulo 65536) and every comparison is unsigned; the full
// member set of lvector is there.
#pragma once

#include <cstdint>

#include "base/containers/vecbase.h"
#include "base/containers/vecformat.h"
#include "base/containers/vecnest.h"

// Traits of the 16-bit unsigned vector.
struct nvector_traits : narrow_int_format<std::uint16_t> {
    using value_type = std::uint16_t;
    static constexpr const char* name = "nvector";
};

// The 1-based vector of 16-bit unsigned numbers.
using nvector = basic_vector<nvector_traits>;
// An nvector over borrowed storage.
using nvector_view = vector_view<nvector>;
// Vectors of nvectors and of nvector2s.
using nvector2 = nested_vector<nvector>;
using nvector3 = nested_vector<nvector2>;
