// Element set-up, the geometry map, the straight measure and the ray-face search.
#include "fem/elements/element.h"

#include <cmath>

#include "base/runtime/rtcontext.h"
#include "fem/elements/evalshape.h"
#include "fem/elements/shapefun.h"
#include "numeric/geometry/plane.h"

namespace fem {

// Prepares an element record for a basis and answers geometric questions about the cell from its
// node coordinates. Call setup first, then set_geometry if the geometry uses another basis, since
// setup resets that choice; the caller fills the 1-based coords before mapping, measuring or
// tracing a ray. map_point and ray_face share the geo_values scratch array, so one record cannot
// serve two threads. In the table, rows 2 and 3 rotate each group of three nodes and undo each
// other: row 2 takes 1 to 2, row 3 takes 2 to 1.
const std::uint8_t ROTMAP[4][10] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
    {0, 2, 3, 1, 5, 6, 4, 8, 9, 7},
    {0, 3, 1, 2, 6, 4, 5, 9, 7, 8}};

element::element() { setup(no_basis); }

element::element(basis_selector s) { setup(s); }

void element::setup(basis_selector s) {
    QV_TRACE("element::setup");
    // The basis tables are indexed unchecked below, so this test has to come first.
    if (s >= basis_count) basis::illegal_basis(s);
    basis = xbasis = s;
    // Null for no basis and for the error bases.
    shape = s >= lin2 && s <= tet20 ? &evalshape::of(s) : nullptr;
    nodes = xnodes = basis_nodes[s];
    dim = basis_dimension[s];
    curved = basis_order[s] > 1 ? 1 : 0;
    vbasis = vertex_basis[s];
    for (int k = 0; k < 4; ++k) ref_point[k] = reference_centroid[dim][k];
    // Shape derivatives of a linear basis are constant over the cell, so evaluating them once at
    // the centroid serves every point.
    basisfun::shape_values(ref_point, vertex_values, vbasis);
    basis::shape_derivatives(ref_point, vertex_derivatives, vbasis);
    // Arrays of the right length are left alone, so a repeated setup with the same basis can keep
    // the previous cell's nodes and coordinates until the caller overwrites them.
    if (nodix.count() != nodes) nodix.resize(nodes);
    if (nabors.count() != dim + 1) nabors.resize(dim + 1);
    if (coords.count() != nodes) coords.resize(nodes);
    volume = 0;
    cell = region = 0;
    sarea = 0;
    affine.valid = 0;
}

// Changes only the geometry side; dim, shape and vbasis stay as setup left them, so xb should have
// the same dimension.
void element::set_geometry(basis_selector xb) {
    if (xb >= basis_count) basis::illegal_basis(xb);
    xbasis = xb;
    xnodes = basis_nodes[xb];
    curved = basis_order[xb] > 1 ? 1 : 0;
    // Sized for the larger basis, because print walks nodes and map_point walks xnodes: a tri3
    // solution on tri6 geometry needs 6 entries.
    int n = xnodes > nodes ? xnodes : nodes;
    if (coords.count() < n) coords.resize(n);
    affine.valid = 0;
}

// Sums the node positions weighted by the geometry basis, so curved cells map correctly: weights
// 0.25 and 0.75 on nodes at x = 0 and 4 give 3.
dpoint3 element::map_point(const double* natural) {
    basisfun::shape_values(natural, geo_values, xbasis);
    dpoint3 p;
    for (int i = 1; i <= xnodes; ++i) {
        p.x += geo_values[i] * coords[i].x;
        p.y += geo_values[i] * coords[i].y;
        p.z += geo_values[i] * coords[i].z;
    }
    return p;
}

// Uses the vertices alone, so a curved cell gets the measure of its straight counterpart. A
// dimension without a case returns 0 and leaves sarea unchanged.
double element::measure() {
    switch (dim) {
    case 1: sarea = norm(coords[1] - coords[2]); break;
    case 2: sarea = 0.5 * norm(cross(coords[2] - coords[1], coords[3] - coords[1])); break;
    case 3: {
        dplane pl;
        // Three vertices that span no plane give volume 0.
        if (!dplane::from_points(pl, coords[1], coords[2], coords[3])) {
            sarea = 0;
            break;
        }
        sarea = dplane::normal_dot(pl, coords[4]) * pl.A * 0.16666666666666666;
        break;
    }
    default: return 0;
    }
    return sarea;
}

// Returns the sign of the vertex order, 0 for a degenerate cell. Lines use x alone and triangles x
// and y: (0,0), (1,0), (0,1) runs counterclockwise and gives d = 1, hence +1.
int orientation(const ::element& e) {
    const int dim = e.dim;
    const dpoint3vector& coords = e.coords;
    double d = 0;
    switch (dim) {
    case 1: d = coords[1].x - coords[2].x; break;
    case 2: {
        dpoint3 a = coords[1] - coords[3], b = coords[2] - coords[3];
        d = a.x * b.y - a.y * b.x;
        break;
    }
    case 3: d = dot(cross(coords[2] - coords[1], coords[3] - coords[1]), coords[4] - coords[1]); break;
    default: return 0;
    }
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}

// Newton iteration for the point where the ray meets a tetrahedron's face (1 to 4). The unknowns
// are the first three natural coordinates and the ray parameter t; b carries the starting guess in
// and the hit out, while t stays local.
bool element::ray_face(double* b, const double* origin, const double* dir, int face, double t0) {
    QV_TRACE("element::ray_face");
    if (ray_matrix.rows() != 4 || ray_matrix.cols() != 4) ray_matrix.Resize(4, 4);
    if (ray_rhs.count() != 4) ray_rhs.resize(4);
    if (ray_solution.count() != 4) ray_solution.resize(4);
    double t = t0;
    dvector x(4);
    for (int iter = 1;; ++iter) {
        basisfun::shape_values(b, geo_values, xbasis);
        basis::shape_derivatives(b, geo_derivatives, xbasis);
        // The factorisation overwrites the matrix, so it is rebuilt on each pass.
        ray_matrix.fill(0);
        for (int c = 1; c <= 3; ++c) ray_rhs[c] = origin[c - 1] + t * dir[c - 1];
        ray_rhs[4] = -b[face - 1];
        for (int i = 1; i <= xnodes; ++i) {
            const double xi[3] = {coords[i].x, coords[i].y, coords[i].z};
            for (int c = 1; c <= 3; ++c) {
                for (int k = 1; k <= 3; ++k) ray_matrix(c, k) += xi[c - 1] * geo_derivatives(k, i);
                ray_rhs[c] -= xi[c - 1] * geo_values[i];
            }
        }
        for (int c = 1; c <= 3; ++c) ray_matrix(c, 4) = -dir[c - 1];
        // The fourth equation brings the face's coordinate to zero. Coordinate 4 is one minus the
        // others, so face 4 takes a row of -1: from b[3] = 0.25 the three steps must add up to
        // 0.25.
        if (face >= 1 && face <= 3) ray_matrix(4, face) = 1;
        else ray_matrix(4, 1) = ray_matrix(4, 2) = ray_matrix(4, 3) = -1;
        int parity = dmatrix::lu_decompose(ray_matrix, ray_solution, ray_pivots);
        double det = parity;
        for (int k = 1; k <= 4; ++k) det *= ray_matrix(k, k);
        // Written as a negation so that a NaN determinant also ends the loop.
        if (!(std::fabs(det) > 1e-300)) break;
        dmatrix::lu_backsub(ray_matrix, x, ray_rhs, ray_pivots);
        for (int k = 0; k < 3; ++k) b[k] += x[k + 1];
        b[3] = 1 - b[0] - b[1] - b[2];
        // Tested after the step is applied, so b includes the last correction; at most ten steps
        // are taken.
        if (std::sqrt(x[1] * x[1] + x[2] * x[2] + x[3] * x[3]) <= 1e-4 || iter >= 10) break;
        t += x[4];
        // Stops a diverging or NaN iterate. The coordinates sum to one, so squares adding up to
        // 100 force one far below zero and the final test fails.
        if (!(b[0] * b[0] + b[1] * b[1] + b[2] * b[2] + b[3] * b[3] < 100)) break;
    }
    // The small margin accepts hits on an edge or vertex despite rounding.
    return b[0] > -0.001 && b[1] > -0.001 && b[2] > -0.001 && b[3] > -0.001;
}

void element::print(FILE* f, const char* label) const {
    std::fprintf(f, "%s ELEMENT %s CURVED=%d\n", label ? label : "", basis_name[basis], int(curved));
    for (int i = 1; i <= nodes; ++i)
        std::fprintf(f, "[%d] %d (%g,%g,%g)\n", i, int(nodix[i]), coords[i].x, coords[i].y, coords[i].z);
    // Shows the last measured value, which is 0 between setup and measure.
    std::fprintf(f, "SAREA=%g \n", sarea);
}

void element::print_rotmap(FILE* f) {
    std::fprintf(f, " ROTMAP (%p):\n", static_cast<const void*>(ROTMAP));
    for (int r = 1; r <= 3; ++r) {
        std::fprintf(f, "(%p) ", static_cast<const void*>(ROTMAP[r]));
        for (int i = 1; i <= 6; ++i) std::fprintf(f, "%6d", int(ROTMAP[r][i]));
        std::fprintf(f, "\n");
    }
}

}  // namespace fem
