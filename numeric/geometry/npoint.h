// 16-bit points, their vectors, the 16-bit box and the 16-bit matrix: the
// twins of the integer points (lpoint.h) and of lmatrix over half the
// storage.  Coordinates and elements are unsigned and print as 0..65535.
#pragma once

#include <cstdint>

#include "base/containers/vecformat.h"
#include "base/containers/vecmatrix.h"
#include "numeric/geometry/pointvec.h"
#include "numeric/geometry/rectbox.h"

// A point with two unsigned 16-bit coordinates.
struct npoint {
    std::uint16_t x = 0, y = 0;
    friend bool operator==(const npoint&, const npoint&) = default;
};

// Coordinates and elements are written as "%*d" of their unsigned value.
struct npointvector_traits : point_traits<npoint, int_format<std::uint16_t>> {
    static constexpr const char* name = "npointvector";
};
struct nmatrix_traits : int_format<std::uint16_t> {
    using value_type = std::uint16_t;
    static constexpr const char* name = "nmatrix";
};

// The 1-based vector of 16-bit points (no enlisting member is used).
using npointvector = point_vector<npointvector_traits>;
// The rows x columns matrix of unsigned 16-bit integers.
using nmatrix = basic_matrix<nmatrix_traits>;
