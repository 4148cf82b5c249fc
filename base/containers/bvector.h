// Byte vectors, vectors of byte vectors and the byte matrix: small per-item
// codes and flags of the mesh, domain, assembly, classifier and plot code.
// Values are unsigned bytes throughout: arithmetic wraps modulo 256 and
// every comparison is unsigned.  bvector has the list, set and sorting
// members of lvector and two masks of its own; bmatrix is the matrix of
// vecmatrix.h over bytes.
#pragma once

#include <cstdint>

#include "base/containers/vecbase.h"
#include "base/containers/vecformat.h"
#include "base/containers/vecmatrix.h"
#include "base/containers/vecnest.h"

// Traits of the byte vector and matrix.
struct bvector_traits : narrow_int_format<std::uint8_t> {
    using value_type = std::uint8_t;
    static constexpr const char* name = "bvector";
};
struct bmatrix_traits : bvector_traits {
    static constexpr const char* name = "bmatrix";
};

// The 1-based vector of bytes.
class bvector : public basic_vector<bvector_traits> {
    using base = basic_vector<bvector_traits>;

public:
    using base::base;
    bvector() noexcept = default;

    // a[i] = a[i] AND c over 1..count.
    bvector& mask_and(std::uint8_t c) noexcept {
        for (std::uint8_t& a : *this) a &= c;
        return *this;
    }
    // a[i] = a[i] AND NOT c over 1..count.
    bvector& mask_clear(std::uint8_t c) noexcept {
        for (std::uint8_t& a : *this) a &= std::uint8_t(~c);
        return *this;
    }
};

// A vector of byte vectors.
using bvector2 = nested_vector<bvector>;
// The rows x columns matrix of bytes.
using bmatrix = basic_matrix<bmatrix_traits>;
