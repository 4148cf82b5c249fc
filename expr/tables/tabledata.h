// Data-table grids: piecewise-linear interpolation on rectilinear grids of
// one to three dimensions.
//
// A grid has strictly increasing coordinate vectors and one value per grid
// node.  It answers the value at a point (linear, bilinear, trilinear, or in
// two dimensions the four-triangle "SIMPLEX" scheme), the first derivative
// along one axis, and the local grid spacing at the last looked-up point;
// it can refine itself by inserting coordinates and merge in another
// table's coordinates.
//
// Lookups on worker threads run concurrently on one grid, so the search
// state (the intervals found, the hints where the next search starts and
// the last point) is not part of the grid: every caller owns a
// `tablecursor` and passes it to each lookup.  The grid itself is only read
// by lookups.  Searches walk linearly from the cursor's hint, so nearby
// successive points find their interval in a step or two.
//
// `tabledata` holds double-precision data, `stabledata` the same in single
// precision (computing in double and returning doubles); both are one
// template over the container family.
#pragma once

#include <cstdio>

#include "base/containers/dvector.h"
#include "base/containers/svector.h"

// The search state of one caller: intervals found, hints and last point.
struct tablecursor {
    int interval[3] = {0, 0, 0};  // interval found per axis (0 left of the grid, n right of it)
    int hint[3] = {0, 0, 0};      // interval where the next search starts
    double last[3] = {0, 0, 0};   // coordinates of the last lookup
};

// Containers of one precision.
struct tabledata_double {
    using vec = dvector;
    using vec2 = dvector2;
    using vec3 = dvector3;
};
struct tabledata_single {
    using vec = svector;
    using vec2 = svector2;
    using vec3 = svector3;
};

template <class P>
class basic_tabledata {
public:
    using vec = typename P::vec;
    using vec2 = typename P::vec2;
    using vec3 = typename P::vec3;

    int dimension = 0;     // 1, 2 or 3; 0 or less: an empty table
    int simplex = 0;       // non-zero: a 2-D table uses the four-triangle scheme
    vec x, y, z;           // coordinates, strictly increasing
    vec values1;           // f(i)
    vec2 values2;          // row j: f(i, j)
    vec3 values3;          // slab k, row j: f(i, j, k)

    // Interpolated value at (px, py, pz) (coordinates beyond the dimension ignored).
    double value(tablecursor& c, double px, double py = 0, double pz = 0) const;
    // First derivative along axis 1..3.
    double derivative(tablecursor& c, int axis, double px, double py = 0, double pz = 0) const;
    // Local grid spacing at the cursor's last lookup; NaN for an empty table.
    double spacing(const tablecursor& c) const;
    // Shapes the value array of the dimension (kept elements, new ones zero).
    void shape(int nx, int ny, int nz);
    // Inserts coordinate v on the x axis unless within tol x (x range) of a neighbour.
    void insert_x(double v, double tol);
    // The same for y on a two-dimensional table.
    void insert_y(double v, double tol);
    // Inserts every coordinate of the other table (x, then y).
    void merge(const basic_tabledata& other, double tol);
    // Copies dimension, axes and values.
    void copy(const basic_tabledata& other);
    // Debug print under the title.
    void print(FILE* f, const char* title) const;

    // Interval of t on axis a from the hint: 0 .. count.
    static int locate(const vec& a, int hint, double t);
    // Spacing of axis a at t in interval i.
    static double spacing_at(const vec& a, double t, int i);
};

using tabledata = basic_tabledata<tabledata_double>;
using stabledata = basic_tabledata<tabledata_single>;

// Copies a dvector into an svector element by element (count taken from the source).
void svector_from_dvector(svector& target, const dvector& source);
