// Interval search, interpolation, derivatives, spacing and refinement of
// data-table grids.
#include "expr/tables/tabledata.h"

#include <cmath>
#include <limits>
#include <string>

#include "base/runtime/rtexception.h"

namespace {

// Weights each end value by the distance to the other end; x0 and x1 must differ. Between (2, 10)
// and (4, 20), t = 2.5 gives (1.5 * 10 + 0.5 * 20) / 2 = 12.5.
double lerp(double t, double x0, double y0, double x1, double y1) { return ((x1 - t) * y0 + (t - x0) * y1) / (x1 - x0); }

}  // namespace

// Returns 0 left of the grid, n right of it, otherwise the i whose cell c[i] .. c[i + 1] holds t.
// For a t exactly on an inner node the hint decides the side: with nodes 1, 2, 3, 4 and t = 2,
// hint 1 gives interval 1 and hint 3 gives interval 2. Interpolated values agree there, slopes may
// not.
template <class P>
int basic_tabledata<P>::locate(const vec& c, int hint, double t) {
    int n = c.count();
    // No interval exists with fewer than two nodes: an empty axis yields 0, a single node yields 0
    // or 1 depending on the side t lies on.
    if (n < 2) return t >= (n ? double(c[1]) : 0) ? n : 0;
    int s = hint;
    // The start is brought into 1 .. n - 1, so c[s + 1] exists and any hint is accepted, including
    // 0 and n as left by an earlier lookup outside the grid.
    if (hint <= 0) s = 1;
    else if (hint >= n) s = n - 1;
    // A few steps from the hint first (successive points are usually near),
    // then bisection, so a far point costs O(log n).  The result is the one
    // the plain walk from the hint gives, also at a node itself.
    constexpr int near_steps = 8;
    if (double(c[s]) <= t) {
        // The smallest i >= s with t <= c[i + 1]; n when t lies beyond the last node.
        for (int i = s; i < n && i < s + near_steps; ++i)
            if (t <= double(c[i + 1])) return i;
        // A t equal to the last node still belongs to interval n - 1; only a larger one returns n.
        if (!(t <= double(c[n]))) return n;
        // The walk has already rejected interval s, which proves c[s + 1] < t, and the test above
        // proves t <= c[n]. The bisection keeps both bounds true until lo and hi are neighbours,
        // so hi - 1 is the interval.
        int lo = s + 1, hi = n;  // c[lo] < t <= c[hi]
        while (hi - lo > 1) {
            int mid = lo + (hi - lo) / 2;
            if (t <= double(c[mid])) hi = mid;
            else lo = mid;
        }
        return hi - 1;
    }
    // The largest k < s with c[k] <= t; 0 when t lies before the first node.
    for (int k = s - 1; k >= 1 && k >= s - near_steps; --k)
        if (double(c[k]) <= t) return k;
    // Written as a negation so that a NaN, which fails every comparison, also ends here with 0.
    // Past this line c[1] <= t < c[s] holds, as the bisection requires.
    if (!(double(c[1]) <= t)) return 0;
    int lo = 1, hi = s;  // c[lo] <= t < c[hi]
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        if (double(c[mid]) <= t) lo = mid;
        else hi = mid;
    }
    return lo;
}

namespace {

// The operations over one precision's containers.
template <class P>
struct grid {
    using T = basic_tabledata<P>;
    using vec = typename T::vec;
    using vec2 = typename T::vec2;
    using vec3 = typename T::vec3;

    // Outside the grid the end value is held, with no extrapolation. The point and the interval
    // found go into the cursor; interp2 reuses that interval for its second row.
    static double interp1(double t, const vec& a, const vec& f, int hint, tablecursor& c) {
        c.last[0] = t;
        int i = T::locate(a, hint, t);
        c.interval[0] = i;
        int n = a.count();
        if (i == 0) return double(f[1]);
        if (i >= n) return double(f[n]);
        return lerp(t, double(a[i]), double(f[i]), double(a[i + 1]), double(f[i + 1]));
    }

    static double slope1(double t, const vec& a, const vec& f, int hint, tablecursor& c) {
        int i = T::locate(a, hint, t);
        int n = a.count();
        // The value is held constant beyond the ends, so its slope there is zero.
        if (i == 0 || i >= n) return 0;
        c.interval[0] = i;
        return (double(f[i + 1]) - double(f[i])) / (double(a[i + 1]) - double(a[i]));
    }

    static double interp2(double px, double py, const vec& ax, const vec& ay, const vec2& rows, int hx, int hy,
                          tablecursor& c) {
        c.last[1] = py;
        int j = T::locate(ay, hy, py);
        c.interval[1] = j;
        int ny = ay.count();
        // Below the first or above the last row the edge row alone gives the value, still
        // interpolated in x.
        if (j == 0) return interp1(px, ax, rows[1], hx, c);
        if (j >= ny) return interp1(px, ax, rows[ny], hx, c);
        double g = interp1(px, ax, rows[j], hx, c);
        // Both rows share the x axis, so the second search starts at the interval the first one
        // found and normally ends at once.
        double h = interp1(px, ax, rows[j + 1], c.interval[0], c);
        return lerp(py, double(ay[j]), g, double(ay[j + 1]), h);
    }

    // One grid cell seen from a point: a, b, cc, d are the corner values counterclockwise from the
    // low corner, m their mean at the centre, and u, v the point's position in the cell from 0 to
    // 1. Here hx and hy are cell widths, while in the lookup methods these names are search hints.
    struct cellvals {
        double a, b, cc, d, m, u, v, hx, hy;
    };

    // Reads nodes i + 1 and j + 1, so callers must first have handled the points outside the grid
    // on either axis.
    static cellvals corners(double px, double py, const vec& ax, const vec& ay, const vec2& rows, int i, int j) {
        cellvals k;
        k.a = double(rows[j][i]);
        k.b = double(rows[j][i + 1]);
        k.cc = double(rows[j + 1][i + 1]);
        k.d = double(rows[j + 1][i]);
        k.m = (k.a + k.b + k.cc + k.d) * 0.25;
        k.hx = double(ax[i + 1]) - double(ax[i]);
        k.hy = double(ay[j + 1]) - double(ay[j]);
        k.u = (px - double(ax[i])) / k.hx;
        k.v = (py - double(ay[j])) / k.hy;
        return k;
    }

    static double interp2_simplex(double px, double py, const vec& ax, const vec& ay, const vec2& rows, int hx,
                                  int hy, tablecursor& c) {
        c.last[1] = py;
        int j = T::locate(ay, hy, py);
        c.interval[1] = j;
        int ny = ay.count(), nx = ax.count();
        if (j == 0) return interp1(px, ax, rows[1], hx, c);
        if (j >= ny) return interp1(px, ax, rows[ny], hx, c);
        c.last[0] = px;
        int i = T::locate(ax, hx, px);
        c.interval[0] = i;
        // Beyond the side edges the value is held constant in x, which leaves a linear
        // interpolation in y along the first or last column.
        if (i == 0 || i >= nx) {
            int col = i == 0 ? 1 : nx;
            double f0 = double(rows[j][col]), f1 = double(rows[j + 1][col]);
            return f0 + (f1 - f0) * (py - double(ay[j])) / (double(ay[j + 1]) - double(ay[j]));
        }
        cellvals k = corners(px, py, ax, ay, rows, i, j);
        double u = k.u, v = k.v, m = k.m;
        // The diagonals cut the cell into four triangles meeting at the centre, and each formula
        // is the plane through m and two corners. Order of the cases: top, left, bottom, right.
        // With cc = 4 and the other corners 0, m is 1; at u = 0.25, v = 0.75 the top plane gives 1
        // + 0.25 * (0 - 4) - 0.25 * (2 - 4) = 0.5, where the bilinear form gives 0.75.
        if (u < v) {
            if (v >= 1 - u) return m + (0.5 - u) * (k.d - k.cc) + (0.5 - v) * (2 * m - k.d - k.cc);
            return m + (u - 0.5) * (2 * m - k.a - k.d) + (0.5 - v) * (k.a - k.d);
        }
        if (v <= 1 - u) return m + (u - 0.5) * (k.b - k.a) + (v - 0.5) * (2 * m - k.a - k.b);
        return m + (v - 0.5) * (k.cc - k.b) + (0.5 - u) * (2 * m - k.b - k.cc);
    }

    static double deriv2(double px, double py, const vec& ax, const vec& ay, const vec2& rows, int hx, int hy,
                         int axis, tablecursor& c) {
        int j = T::locate(ay, hy, py);
        c.interval[1] = j;
        int ny = ay.count();
        // Along y the derivative is the difference of the two row values over the row distance,
        // constant in y within a cell, and zero outside where the value is held.
        if (axis != 1) {
            if (j == 0 || j >= ny) return 0;
            double g = interp1(px, ax, rows[j], hx, c);
            double h = interp1(px, ax, rows[j + 1], c.interval[0], c);
            return (h - g) / (double(ay[j + 1]) - double(ay[j]));
        }
        if (j == 0) return slope1(px, ax, rows[1], hx, c);
        if (j >= ny) return slope1(px, ax, rows[ny], hx, c);
        // The x slope of a bilinear cell varies linearly with y, so the slopes of the two rows are
        // blended like values.
        double g = slope1(px, ax, rows[j], hx, c);
        double h = slope1(px, ax, rows[j + 1], hx, c);
        return lerp(py, double(ay[j]), g, double(ay[j + 1]), h);
    }

    static double deriv2_simplex(double px, double py, const vec& ax, const vec& ay, const vec2& rows, int hx,
                                 int hy, int axis, tablecursor& c) {
        int j = T::locate(ay, hy, py);
        c.interval[1] = j;
        int ny = ay.count(), nx = ax.count();
        // Above or below the grid the value follows the edge row, so only the x axis has a slope
        // there.
        if (j == 0 || j >= ny) return axis == 1 ? slope1(px, ax, rows[j == 0 ? 1 : ny], hx, c) : 0;
        int i = T::locate(ax, hx, px);
        c.interval[0] = i;
        if (i == 0 || i >= nx) return 0;
        cellvals k = corners(px, py, ax, ay, rows, i, j);
        double u = k.u, v = k.v, m = k.m;
        bool xa = axis == 1;
        // These are the partial derivatives of the four planes in interp2_simplex, divided by the
        // cell width to undo the scaling of u and v. The case tests must stay identical to those
        // there, or a point would get the slope of a neighbouring triangle.
        if (u < v) {
            if (v >= 1 - u) return xa ? (k.cc - k.d) / k.hx : (k.cc + k.d - 2 * m) / k.hy;
            return xa ? (2 * m - k.a - k.d) / k.hx : (k.d - k.a) / k.hy;
        }
        if (v <= 1 - u) return xa ? (k.b - k.a) / k.hx : (2 * m - k.a - k.b) / k.hy;
        return xa ? (k.b + k.cc - 2 * m) / k.hx : (k.cc - k.b) / k.hy;
    }

    // Interpolates in the two slabs around pz and blends the results. The three-dimensional
    // methods use the bilinear scheme within a slab and do not look at the simplex flag.
    static double interp3(const T& t, double px, double py, double pz, tablecursor& c) {
        c.last[2] = pz;
        int k = T::locate(t.z, c.hint[2], pz);
        c.interval[2] = k;
        int nz = t.z.count();
        if (k == 0) return interp2(px, py, t.x, t.y, t.values3[1], c.hint[0], c.hint[1], c);
        if (k >= nz) return interp2(px, py, t.x, t.y, t.values3[nz], c.hint[0], c.hint[1], c);
        double g = interp2(px, py, t.x, t.y, t.values3[k], c.hint[0], c.hint[1], c);
        double h = interp2(px, py, t.x, t.y, t.values3[k + 1], c.interval[0], c.interval[1], c);
        return lerp(pz, double(t.z[k]), g, double(t.z[k + 1]), h);
    }

    static double deriv3(const T& t, double px, double py, double pz, int axis, tablecursor& c) {
        int k = T::locate(t.z, c.hint[2], pz);
        c.interval[2] = k;
        int nz = t.z.count();
        // The z derivative is the slab difference over the slab distance. For x and y the
        // derivative is taken in both slabs and blended in z, with the edge slab standing in
        // outside the grid.
        if (axis == 3) {
            if (k == 0 || k >= nz) return 0;
            double g = interp2(px, py, t.x, t.y, t.values3[k], c.hint[0], c.hint[1], c);
            double h = interp2(px, py, t.x, t.y, t.values3[k + 1], c.interval[0], c.interval[1], c);
            return (h - g) / (double(t.z[k + 1]) - double(t.z[k]));
        }
        if (k == 0) return deriv2(px, py, t.x, t.y, t.values3[1], c.hint[0], c.hint[1], axis, c);
        if (k >= nz) return deriv2(px, py, t.x, t.y, t.values3[nz], c.hint[0], c.hint[1], axis, c);
        double g = deriv2(px, py, t.x, t.y, t.values3[k], c.hint[0], c.hint[1], axis, c);
        double h = deriv2(px, py, t.x, t.y, t.values3[k + 1], c.hint[0], c.hint[1], axis, c);
        return lerp(pz, double(t.z[k]), g, double(t.z[k + 1]), h);
    }
};

// An interval of 0, left of the grid, becomes hint 1, so the hint also names a real cell for
// spacing(). An interval of n is kept, since both locate and spacing_at accept it.
void update_hints(tablecursor& c, int dim) {
    for (int a = 0; a < dim && a < 3; ++a) c.hint[a] = c.interval[a] > 1 ? c.interval[a] : 1;
}

}  // namespace

template <class P>
double basic_tabledata<P>::value(tablecursor& c, double px, double py, double pz) const {
    using G = grid<P>;
    double v;
    switch (dimension) {
    case 1: v = G::interp1(px, x, values1, c.hint[0], c); break;
    case 2:
        v = simplex ? G::interp2_simplex(px, py, x, y, values2, c.hint[0], c.hint[1], c)
                    : G::interp2(px, py, x, y, values2, c.hint[0], c.hint[1], c);
        break;
    case 3: v = G::interp3(*this, px, py, pz, c); break;
    default:
        // An empty table answers 0 and leaves the cursor untouched.
        if (dimension < 1) return 0;
        UNCLE("Illegal Dimensionality");
    }
    update_hints(c, dimension);
    return v;
}

template <class P>
double basic_tabledata<P>::derivative(tablecursor& c, int axis, double px, double py, double pz) const {
    using G = grid<P>;
    if (dimension < 1) return 0;
    if (dimension > 3) UNCLE("Illegal Dimensionality");
    if (axis > dimension) UNCLE("WRONG DERIVATIVE");
    double v;
    // The checks above leave only dimensions 1 to 3, so the default case is the three-dimensional
    // one.
    switch (dimension) {
    case 1: v = G::slope1(px, x, values1, c.hint[0], c); break;
    case 2:
        v = simplex ? G::deriv2_simplex(px, py, x, y, values2, c.hint[0], c.hint[1], axis, c)
                    : G::deriv2(px, py, x, y, values2, c.hint[0], c.hint[1], axis, c);
        break;
    default: v = G::deriv3(*this, px, py, pz, axis, c); break;
    }
    for (int a = 0; a < dimension; ++a) c.hint[a] = c.interval[a];
    return v;
}

// Treats each cell's width as belonging to its midpoint and interpolates between midpoints, so the
// spacing changes smoothly across nodes. Nodes 0, 1, 3 have widths 1 at 0.5 and 2 at 2; at t = 1
// in cell 1 the result is 1 + 1 * 0.5 / 1.5, about 1.33.
template <class P>
double basic_tabledata<P>::spacing_at(const vec& a, double t, int i) {
    int n = a.count();
    if (n < 2) return 0;
    auto h = [&](int k) { return double(a[k + 1]) - double(a[k]); };
    auto mid = [&](int k) { return (double(a[k]) + double(a[k + 1])) / 2; };
    if (i < 1) return h(1);
    if (i >= n) return h(n - 1);
    double px = mid(i), py = h(i);
    double lx, ly, rx, ry;
    // The outermost cells have no neighbour on one side. The end node with the cell's own width
    // stands in, which makes the spacing flat over the outer half cell.
    if (i == 1) lx = double(a[1]), ly = h(1);
    else lx = mid(i - 1), ly = h(i - 1);
    if (i == n - 1) rx = double(a[n]), ry = h(n - 1);
    else rx = mid(i + 1), ry = h(i + 1);
    if (t >= px) return rx == px ? py : py + (ry - py) * (t - px) / (rx - px);
    return lx == px ? py : ly + (py - ly) * (t - lx) / (px - lx);
}

template <class P>
double basic_tabledata<P>::spacing(const tablecursor& c) const {
    if (dimension < 1) return std::numeric_limits<double>::quiet_NaN();
    // The hint serves as the interval here, so a lookup with the same cursor must come first. Only
    // two-dimensional tables average x and y; the others report the x spacing.
    double s = spacing_at(x, c.last[0], c.hint[0]);
    if (dimension == 2) return (s + spacing_at(y, c.last[1], c.hint[1])) * 0.5;
    return s;
}

// The innermost vectors run along x, so f(i, j) is values2[j][i] and f(i, j, k) is
// values3[k][j][i]. The coordinate vectors are not touched and must be sized separately.
template <class P>
void basic_tabledata<P>::shape(int nx, int ny, int nz) {
    switch (dimension) {
    case 1:
        if (values1.count() != nx) values1.resize(nx);
        break;
    case 2:
        values2.Resize(ny);
        for (int j = 1; j <= ny; ++j)
            if (values2[j].count() != nx) values2[j].resize(nx);
        break;
    case 3:
        values3.Resize(nz);
        for (int k = 1; k <= nz; ++k) {
            values3[k].Resize(ny);
            for (int j = 1; j <= ny; ++j)
                if (values3[k][j].count() != nx) values3[k][j].resize(nx);
        }
        break;
    default: break;
    }
}

template <class P>
void basic_tabledata<P>::insert_x(double v, double tol) {
    using G = grid<P>;
    using value_type = std::remove_reference_t<decltype(x[1])>;
    int nx = x.count();
    if (nx < 2 || (dimension != 1 && dimension != 2)) return;
    int i = locate(x, 0, v);
    // The tolerance is a fraction of the whole axis: over a range of 10, tol 0.001 rejects a v
    // closer than 0.01 to the node on either side.
    double r = (double(x[nx]) - double(x[1])) * tol;
    if (i > 0 && std::fabs(double(x[i]) - v) < r) return;
    if (i < nx && std::fabs(double(x[i + 1]) - v) < r) return;
    // The new node goes right after node i, which also covers both ends: i = 0 inserts at the
    // front, i = nx appends. With x = 0, 10 and f = 0, 100, v = 4 gives i = 1, value 40 and
    // position 2.
    int p = i + 1;
    tablecursor c;
    if (dimension == 1) {
        double f = G::interp1(v, x, values1, i, c);
        values1.insert(p, value_type(f));
    } else {
        for (int j = 1; j <= values2.count(); ++j) {
            double f = G::interp1(v, x, values2[j], i, c);
            values2[j].insert(p, value_type(f));
        }
    }
    // The axis grows last, because the interpolation of each row needs x and the values to match
    // in length.
    x.insert(p, value_type(v));
}

template <class P>
void basic_tabledata<P>::insert_y(double v, double tol) {
    using G = grid<P>;
    using value_type = std::remove_reference_t<decltype(y[1])>;
    int ny = y.count();
    if (ny < 2) TRAP("insert_y bad dimension");
    int j = locate(y, 0, v);
    double r = (double(y[ny]) - double(y[1])) * tol;
    if (j > 0 && std::fabs(double(y[j]) - v) < r) return;
    if (j < ny && std::fabs(double(y[j + 1]) - v) < r) return;
    // Comes after the tolerance checks, so a coordinate already present returns quietly in any
    // dimension.
    if (dimension != 2) TRAP("insert_y bad dimension");
    int nx = x.count();
    vec row(nx);
    // The new row is computed in full from the old grid before any row moves.
    for (int i = 1; i <= nx; ++i) {
        tablecursor c;
        row[i] = value_type(G::interp2(double(x[i]), v, x, y, values2, i, j, c));
    }
    values2.Resize(ny + 1);
    // Rows shift up starting from the last, so none is overwritten before it has moved. With ny =
    // 3 and j = 1, row 3 goes to 4, row 2 to 3, and the new row takes place 2.
    for (int k = ny; k >= j + 1; --k) values2[k + 1].move(values2[k]);
    values2[j + 1].move(row);
    y.insert(j + 1, value_type(v));
}

// Takes over only the coordinates of the other table; values at new nodes come from this table's
// own interpolation. Each insertion sees the nodes added before it, so the tolerance also applies
// among the incoming coordinates.
template <class P>
void basic_tabledata<P>::merge(const basic_tabledata& other, double tol) {
    if (dimension < 1) return;
    if (dimension > 2) TRAP("unimplemented Table Merge");
    for (int i = 1; i <= other.x.count(); ++i) insert_x(double(other.x[i]), tol);
    if (dimension == 2)
        for (int j = 1; j <= other.y.count(); ++j) insert_y(double(other.y[j]), tol);
}

// Only the axes and the value array that the dimension uses are copied; the remaining containers
// keep what they held.
template <class P>
void basic_tabledata<P>::copy(const basic_tabledata& other) {
    dimension = other.dimension;
    if (dimension < 1) return;
    x.copy_serial(other.x);
    if (dimension > 1) y.copy_serial(other.y);
    if (dimension > 2) z.copy_serial(other.z);
    if (dimension == 1) values1.copy_serial(other.values1);
    else if (dimension == 2) values2.copy_serial(other.values2);
    else values3.copy_serial(other.values3);
}

template <class P>
void basic_tabledata<P>::print(FILE* f, const char* title) const {
    if (!f) return;
    std::fputs(title ? title : "", f);
    switch (dimension) {
    case 1:
        x.print(f, "X", 10, 10);
        values1.print(f, "F1", 10, 10);
        break;
    case 2:
        x.print(f, "X", 10, 10);
        y.print(f, "Y", 10, 10);
        values2.print(f, "F2", 12, 10);
        break;
    case 3:
        x.print(f, "X", 10, 10);
        y.print(f, "Y", 10, 10);
        z.print(f, "Z", 10, 10);
        values3.print(f, "F3", 12, 10);
        break;
    default: std::fprintf(f, "ILLEGAL TABLE DIMENSION %d\n", dimension);
    }
}

// The member templates are defined in this source file and not in the header, so other files can
// link only against the precisions instantiated here.
template class basic_tabledata<tabledata_double>;
template class basic_tabledata<tabledata_single>;

void svector_from_dvector(svector& target, const dvector& source) {
    int n = source.count();
    // Storage that is already large enough is reused. The count must be set before the loop writes
    // elements up to n, and each value is rounded to single precision.
    if (target.capacity() < n) target.resize(target.count(), n);
    target.set_count(n);
    for (int i = 1; i <= n; ++i) target[i] = float(source[i]);
}
