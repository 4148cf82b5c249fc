// Integer points in device coordinates and their vectors.
//
// The replayers of the drawing library hold polylines and polygons on their
// way to the screen, bitmaps and Encapsulated PostScript in lpointvectors,
// the three-dimensional drawing code uses lpoint3vectors, and the integer
// box lbox (rectbox.h) is the clipping window of every segment.
#pragma once

#include <cstdint>

#include "base/containers/vecformat.h"
#include "numeric/geometry/pointvec.h"
#include "numeric/geometry/rectbox.h"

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

// Coordinates are written as "%*d".
struct lpointvector_traits : point_traits<lpoint, int_format<std::int32_t>> {
    static constexpr const char* name = "lpointvector";
};
struct lpoint3vector_traits : point_traits<lpoint3, int_format<std::int32_t>> {
    static constexpr const char* name = "lpoint3vector";
};

// The 1-based vector of device points.
using lpointvector = point_vector<lpointvector_traits>;
// The 1-based vector of three-dimensional device points.
using lpoint3vector = point_vector<lpoint3vector_traits>;
