// The 1-based vector of one-byte true/false flags (0 false, anything else
// true): per-item flags of the mesh stretcher, the boundary-condition
// tabulation and the script reader.
#pragma once

#include <cstdint>

#include "base/containers/vecbase.h"
#include "base/containers/vecformat.h"

// Traits of the flag vector.
struct tfvector_traits : narrow_int_format<std::uint8_t> {
    using value_type = std::uint8_t;
    static constexpr const char* name = "tfvector";
};

// The 1-based vector of flags.
using tfvector = basic_vector<tfvector_traits>;
