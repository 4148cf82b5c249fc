// Integer points in device coordinates and their vectors.
//
// The replayers of the drawing library hold polylines and polygons on their
// way to the screen, bitmaps and Encapsulated PostScript in lpointvectors,
// the three-dimensional drawing code uses lpoint3vectors, and the integer
// box lbox (rectbox.h) is the clipping window of every segment.
#pragma once

#include <cstdint>

#include "baselib/pointvec.h"
#include "baselib/rectbox.h"
#include "baselib/vecformat.h"

// A point in device coordinates.
struct lpoint {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const lpoint&, const lpoint&) = default;
};

// A point in three-dimensional device coordinates.
struct lpoint3 {
    std::int32_t x = 0, y = 0, z = 0;
    friend bool operator==(const lpoint3&, const lpoint3&) = default;
};

struct lpointvector_traits : int_format<std::int32_t> {
    using value_type = lpoint;
    using coord_type = std::int32_t;
    static constexpr int dims = 2;
    static constexpr const char* name = "lpointvector";
};
struct lpoint3vector_traits : int_format<std::int32_t> {
    using value_type = lpoint3;
    using coord_type = std::int32_t;
    static constexpr int dims = 3;
    static constexpr const char* name = "lpoint3vector";
};

// The 1-based vector of device points.
using lpointvector = point_vector<lpointvector_traits>;
// The 1-based vector of three-dimensional device points.
using lpoint3vector = point_vector<lpoint3vector_traits>;
