// The signed volume of a tetrahedron, the one orientation primitive that
// the mesh model, the three-dimensional front and its repairs share, so
// that every orientation test of four points rounds alike: the same four
// points in the same order give the same bits wherever they are tested.
#pragma once

#include "numeric/geometry/dpoint.h"

// Six times the signed volume of the tetrahedron (a, b, c, d):
// ((b - a) x (c - a)) . (d - a), positive when d lies on the side that the
// normal of the counter-clockwise triangle a, b, c points to, zero (to
// rounding) when the four points lie in one plane.  Evaluated in exactly
// this order of operations.
inline double tet_volume6(const dpoint3& a, const dpoint3& b, const dpoint3& c, const dpoint3& d) {
    return dot(cross(b - a, c - a), d - a);
}
