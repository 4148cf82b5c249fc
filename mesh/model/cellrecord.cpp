// Cell records and straight-cell points.
#include "mesh/model/cellrecord.h"

#include <atomic>
#include <cmath>

#include "base/runtime/rtcontext.h"

namespace {
// Null means that no maker is registered and straight points are made.
std::atomic<cell_point_factory> point_factory{nullptr};
}

// Each array grows on its own and is not cut back, so after a larger load count() can exceed
// nodes.
void cell_record::size_for(int n) {
    if (nodix.count() < n) nodix.resize(n);
    if (coords.count() < n) coords.resize(n);
}

double cell_record::measure(int space_dim) const {
    // The vertices fill the first dim + 1 slots, so later nodes have no influence; a record with
    // too few slots measures 0.
    if (nodes < dim + 1 || coords.count() < dim + 1) return 0;
    const dpoint3& a = coords[1];
    const dpoint3& b = coords[2];
    if (dim == 1) return space_dim == 1 ? b.x - a.x : norm(b - a);
    const dpoint3& c = coords[3];
    if (dim == 2) {
        dpoint3 n = cross(b - a, c - a);
        // In the plane the sign follows the vertex order: (0,0), (1,0), (0,1) gives 0.5, and
        // swapping the last two gives -0.5.
        return space_dim == 2 ? 0.5 * n.z : 0.5 * norm(n);
    }
    if (dim == 3) return dot(cross(b - a, c - a), coords[4] - a) / 6.0;
    return 0;
}

cell_point::~cell_point() = default;

void cell_point::set_element(cell_record* e) {
    elem = e;
    for (double& v : natural) v = 0;
    for (double& v : point) v = 0;
    node_index = 0;
}

void cell_point::set_point(const double* b, const double* p) {
    for (int k = 0; k < 4; ++k) natural[k] = b[k];
    for (int k = 0; k < 3; ++k) point[k] = p[k];
}

bool straight_natural(int d, const dpoint3* v, const double* p, double* out) {
    dpoint3 q{p[0], p[1], p[2]};
    dpoint3 r = q - v[0];
    if (d == 1) {
        dpoint3 e = v[1] - v[0];
        double ee = dot(e, e);
        if (ee == 0) {
            out[0] = out[1] = -1;
            return false;
        }
        // Projects p onto the line: for vertices at x = 0 and 2 and p = (0.5, 1, 0), t = 1 / 4, so
        // out is 0.75, 0.25.
        double t = dot(r, e) / ee;
        out[0] = 1 - t;
        out[1] = t;
        return true;
    }
    if (d == 2) {
        dpoint3 e1 = v[1] - v[0], e2 = v[2] - v[0];
        // Plane cells solve the 2 x 2 system exactly; cells in space by the
        // Gram system, which projects the point onto the cell's plane.
        double a11, a12, a21, a22, b1, b2;
        // The test is on the edges, so a cell at any constant height is solved in x and y, and the
        // height of p above it drops out.
        if (e1.z == 0 && e2.z == 0) {
            a11 = e1.x, a12 = e2.x, a21 = e1.y, a22 = e2.y, b1 = r.x, b2 = r.y;
        } else {
            a11 = dot(e1, e1), a12 = dot(e1, e2), a21 = a12, a22 = dot(e2, e2);
            b1 = dot(r, e1), b2 = dot(r, e2);
        }
        double det = a11 * a22 - a12 * a21;
        if (det == 0) {
            out[0] = out[1] = out[2] = -1;
            return false;
        }
        // Cramer's rule: e1 = (2,0), e2 = (0,4), r = (1,1) give det = 8, l2 = 0.5, l3 = 0.25 and,
        // from the sum of 1, out[0] = 0.25.
        double l2 = (b1 * a22 - a12 * b2) / det;
        double l3 = (a11 * b2 - a21 * b1) / det;
        out[1] = l2;
        out[2] = l3;
        out[0] = 1 - l2 - l3;
        return true;
    }
    if (d == 3) {
        dpoint3 e1 = v[1] - v[0], e2 = v[2] - v[0], e3 = v[3] - v[0];
        double det = dot(cross(e1, e2), e3);
        if (det == 0) {
            out[0] = out[1] = out[2] = out[3] = -1;
            return false;
        }
        // Each coordinate is a ratio of triple products with r in place of one edge, so the
        // orientation of the cell cancels out.
        double l2 = dot(cross(r, e2), e3) / det;
        double l3 = dot(cross(e1, r), e3) / det;
        double l4 = dot(cross(e1, e2), r) / det;
        out[1] = l2;
        out[2] = l3;
        out[3] = l4;
        out[0] = 1 - l2 - l3 - l4;
        return true;
    }
    return false;
}

void cell_point::locate(const double* p, double) {
    for (int k = 0; k < 3; ++k) point[k] = p[k];
    // Coordinates beyond the cell's dimension stay 0, and so do all four when no usable record is
    // attached; -1 is kept for a degenerate cell.
    for (double& v : natural) v = 0;
    if (!elem || elem->dim < 1 || elem->coords.count() < elem->dim + 1) return;
    straight_natural(elem->dim, &elem->coords[1], p, natural);
}

double cell_point::cell_area(int space_dim) { return elem ? elem->measure(space_dim) : 0; }

cell_point_factory set_cell_point_factory(cell_point_factory f) { return point_factory.exchange(f); }

cell_point* make_cell_point(cell_record* e) {
    // Loaded once, so the null test and the call use the same maker even if another is registered
    // in between.
    cell_point_factory f = point_factory.load();
    return f ? f(e) : new cell_point(e);
}
