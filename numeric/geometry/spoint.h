// Single-precision points, their vectors and the float boxes.
//
// The drawing library keeps the point buffers of a drawing (polygon fills,
// point lists) in spointvectors and clips segments to the drawing area
// with sbox::clip_segment (rectbox.h) before they go to the screen, images
// or Encapsulated PostScript.
#pragma once

#include "base/containers/vecformat.h"
#include "base/containers/vecnest.h"
#include "numeric/geometry/pointvec.h"
#include "numeric/geometry/rectbox.h"

// A point in the plane.
struct spoint {
    float x = 0, y = 0;
    friend bool operator==(const spoint&, const spoint&) = default;
};

// A point in space.
struct spoint3 {
    float x = 0, y = 0, z = 0;
    friend bool operator==(const spoint3&, const spoint3&) = default;
};

// Coordinates are widened to double and written in bstring's number format.
struct spointvector_traits : point_traits<spoint, number_format> {
    static constexpr const char* name = "spointvector";
};
struct spoint3vector_traits : point_traits<spoint3, number_format> {
    static constexpr const char* name = "spoint3vector";
};

// The 1-based vector of plane points.
using spointvector = point_vector<spointvector_traits>;
// The 1-based vector of space points.
using spoint3vector = point_vector<spoint3vector_traits>;
// Vectors of spointvectors and of spointvector2s.
using spointvector2 = nested_vector<spointvector>;
using spointvector3 = nested_vector<spointvector2>;

// An axis-aligned box in space.
struct sbox3 {
    float xmin = 0, ymin = 0, zmin = 0, xmax = 0, ymax = 0, zmax = 0;

    // Whether the point lies in the box (bounds included).
    bool contains(const spoint3& p) const noexcept { return contains_xyz(p.x, p.y, p.z); }
    // contains for three coordinates.
    bool contains_xyz(float x, float y, float z) const noexcept {
        return xmin <= x && x <= xmax && ymin <= y && y <= ymax && zmin <= z && z <= zmax;
    }
    // The union of the two boxes.
    sbox3& enlarge(const sbox3& o);
    // Extends the box to contain the point.
    sbox3& include(const spoint3& p);
    // Extends only the x and y ranges to contain the point.
    sbox3& include_xy(const spoint& p);
    // "<label> (xmin,ymin,zmin) (xmax,ymax,zmax)\n" in the default number format.
    void print(FILE* f, const char* label) const;
};
