// Placement, Jacobian, point location, tangent and cell measure of a local point.
#include "fem/elements/localize.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "fem/elements/shapefun.h"
#include "numeric/geometry/plane.h"

namespace fem {

namespace {

// (1 + v) rounded to single precision, minus 1: snaps v to the float spacing near 1.
// Kept out of line: g++ 12's block vectoriser, given two of these side by
// side, drops the rounding to single precision from the pair.
[[gnu::noinline]] double round_to_float(double v) { return double(float(1 + v)) - 1; }

std::string point_text(const double* p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%g,%g,%g)", p[0], p[1], p[2]);
    return buf;
}

}  // namespace

void localize::set_element(element* e) {
    // The evaluator's part first: its flags and the value and gradient
    // arrays that the evaluator's derivatives write (left unsized here, a
    // gradient evaluated through the evaluator wrote through a null array).
    ::localize::set_element(e);
    // One row per natural direction and one column per node, as eval_values and set_rule_point
    // fill it.
    if (dnat.rows() != e->dim || dnat.cols() != e->nodes) dnat.Resize(e->dim, e->nodes);
    caller_byte1 = caller_byte2 = 0;
}

// Column k of jac is the derivative of position by barycentric coordinate k with the last one
// eliminated; row k of natural_grad is the physical gradient of that coordinate. Working on the
// evaluator's records lets evalshape::map and the local point share one geometry.
void compute_jacobian(::element& e, ::localize& p) {
    double (&jac)[3][4] = p.jac;
    double (&natural_grad)[4][3] = p.natural_grad;
    double &det = p.det, &signed_det = p.signed_det, &measure = p.measure;
    const double* natural = p.natural;
    const int d = e.dim;
    if (d < 1 || d > 3) Thrower::internal_error("ILLEGAL JACOBIAN");
    const bool affine = basis_order[e.xbasis] <= 1;
    // A linear map has one Jacobian for the whole cell, so the stored copy serves every point. It
    // must be invalidated whenever node positions change, or the previous cell's geometry is
    // reused. This path leaves geo_values and geo_derivatives untouched.
    if (e.affine.valid && affine) {
        const affine_jacobian& a = e.affine;
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k) jac[r][k] = a.jac[r][k], natural_grad[k][r] = a.grad[k][r];
        det = a.det, signed_det = a.signed_det, measure = a.measure;
        return;
    }
    basisfun::shape_values(natural, e.geo_values, e.xbasis);
    basis::shape_derivatives(natural, e.geo_derivatives, e.xbasis);
    // Clears the full arrays, so components beyond the dimension read as 0, such as the z row in a
    // plane cell.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) jac[r][k] = 0, natural_grad[k][r] = 0;
    for (int i = 1; i <= e.xnodes; ++i) {
        const double c[3] = {e.coords[i].x, e.coords[i].y, e.coords[i].z};
        for (int k = 1; k <= d; ++k) {
            double g = e.geo_derivatives(k, i);
            for (int r = 0; r < 3; ++r) jac[r][k - 1] += c[r] * g;
        }
    }
    // The barycentric coordinates sum to 1, so the column of the eliminated one is minus the sum
    // of the others.
    for (int r = 0; r < 3; ++r) {
        double s = 0;
        for (int k = 0; k < d; ++k) s += jac[r][k];
        jac[r][d] = -s;
    }
    switch (d) {
    case 1: {
        // The signed inverse: db1/dx = 1/J whichever way the line runs.
        double J = jac[0][0];
        signed_det = J;
        det = measure = std::fabs(J);
        double s = J != 0 ? 1 / J : -1;
        natural_grad[0][0] = s;
        natural_grad[1][0] = -s;
        break;
    }
    case 2: {
        // Vertices (2,0), (0,1), (0,0) give det = 2 and measure 1; the rows of natural_grad become
        // (0.5,0), (0,1) and (-0.5,-1), which sum to zero as gradients of coordinates with a
        // constant sum must.
        det = jac[0][0] * jac[1][1] - jac[0][1] * jac[1][0];
        signed_det = det;
        measure = std::fabs(det) / 2;
        double s = det != 0 ? 1 / det : 1;
        natural_grad[0][0] = s * jac[1][1], natural_grad[0][1] = -s * jac[0][1];
        natural_grad[1][0] = -s * jac[1][0], natural_grad[1][1] = s * jac[0][0];
        natural_grad[2][0] = s * (jac[1][0] - jac[1][1]), natural_grad[2][1] = s * (jac[0][1] - jac[0][0]);
        break;
    }
    case 3: {
        // A = adjugate of the 3 x 3 part, A J = delta I; grad = A / delta, the true inverse.
        double (*J)[4] = jac;
        double A[3][3];
        A[0][0] = J[1][1] * J[2][2] - J[1][2] * J[2][1];
        A[0][1] = J[0][2] * J[2][1] - J[0][1] * J[2][2];
        A[0][2] = J[0][1] * J[1][2] - J[0][2] * J[1][1];
        A[1][0] = J[1][2] * J[2][0] - J[1][0] * J[2][2];
        A[1][1] = J[0][0] * J[2][2] - J[0][2] * J[2][0];
        A[1][2] = J[0][2] * J[1][0] - J[0][0] * J[1][2];
        A[2][0] = J[1][0] * J[2][1] - J[1][1] * J[2][0];
        A[2][1] = J[0][1] * J[2][0] - J[0][0] * J[2][1];
        A[2][2] = J[0][0] * J[1][1] - J[0][1] * J[1][0];
        double delta = J[0][0] * A[0][0] + J[0][1] * A[1][0] + J[0][2] * A[2][0];
        // The determinant is taken with the opposite sign from delta, while the gradients keep
        // delta. Vertices at the unit points of x, y, z with the fourth at the origin give delta =
        // 1, signed_det = -1 and measure 1/6, but db1/dx is still +1.
        det = -delta;
        signed_det = det;
        measure = std::fabs(det) * 0.16666666666666666;
        double s = delta != 0 ? 1 / delta : -1;
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) {
                natural_grad[k][c] = s * A[k][c];
                sum += natural_grad[k][c];
            }
            natural_grad[3][c] = -sum;
        }
        break;
    }
    }
    // Stored only for a linear geometry; on a curved cell the Jacobian belongs to this point
    // alone.
    if (affine) {
        affine_jacobian& a = e.affine;
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k) a.jac[r][k] = jac[r][k], a.grad[k][r] = natural_grad[k][r];
        a.det = det, a.signed_det = signed_det, a.measure = measure;
        a.valid = 1;
    }
}

// Moves the point to a natural position: the physical position and the Jacobian are recomputed at
// once, while basis values, gradients, normal and tangent are only marked stale. All four entries
// of b are read, whatever the dimension.
void localize::set_natural(const double* b) {
    for (int k = 0; k < 4; ++k) natural[k] = b[k];
    dpoint3 p = elem().map_point(natural);
    x = p.x, y = p.y, z = p.z;
    jacobian();
    normal_valid = tangent_valid = values_valid = gradients_valid = 0;
}

// For a caller that knows both positions: p is stored as given, without checking that b maps to
// it.
void localize::set_point(const double* b, const double* p) {
    for (int k = 0; k < 4; ++k) natural[k] = b[k];
    x = p[0], y = p[1], z = p[2];
    jacobian();
    normal_valid = tangent_valid = values_valid = gradients_valid = 0;
}

void localize::set_rule_point(const quadrature& rule, int q) {
    element& e = elem();
    const double* b = rule.points[q];
    const basis_table* gt = rule.table(e.xbasis);
    // The tabulated path needs both a table for the geometry basis and a linear map; otherwise
    // set_natural evaluates the map directly.
    if (gt && e.affine_geometry()) {
        for (int k = 0; k < 4; ++k) natural[k] = b[k];
        const double* N = gt->values_at(q);
        double p[3] = {0, 0, 0};
        for (int i = 1; i <= e.xnodes; ++i) {
            p[0] += N[i] * e.coords[i].x, p[1] += N[i] * e.coords[i].y, p[2] += N[i] * e.coords[i].z;
        }
        set_point(b, p);
    } else {
        set_natural(b);
    }
    // Must follow the placement above, which clears values_valid. Copying the tabulated values and
    // derivatives spares a call of eval_values; without a table the flag stays clear and they are
    // computed on demand.
    if (const basis_table* bt = rule.table(e.basis)) {
        const double* N = bt->values_at(q);
        for (int j = 1; j <= e.nodes; ++j) values[j] = N[j];
        for (int r = 1; r <= e.dim; ++r)
            for (int j = 1; j <= e.nodes; ++j) dnat(r, j) = bt->derivatives[r](q, j);
        values_valid = 1;
    }
    // With rule weights that sum to 1, the volwt of all points of a straight cell add up to its
    // measure: weights of 1/3 on a triangle of area 6 give 2 each.
    volwt = rule.weights[q] * measure;
    check_integrable();
}

// Stops on a cell that cannot carry an integral. The Jacobian must already be computed at p, and
// p's position is used only for the message.
void check_integrable(const ::element& e, const ::localize& p) {
    const double point[3] = {p.x, p.y, p.z};
    if (p.measure == 0) {
        QV_TRACE("localize::check_integrable");
        std::string msg = "Cell " + std::to_string(e.cell) + " has zero measure at " + point_text(point) +
                          ": it cannot be integrated";
        Thrower::internal_error(msg.c_str());
    }
    // A curved map may reverse within the cell, so the sign of its determinant here is compared
    // with the orientation of the straight cell through the vertices. Orientation +1 with
    // signed_det -0.2 is refused, and so is a degenerate vertex cell, whose product is 0.
    if (basis_order[e.xbasis] > 1 && double(orientation(e)) * p.signed_det <= 0) {
        QV_TRACE("localize::check_integrable");
        std::string msg = "Cell " + std::to_string(e.cell) + " is folded: its curved map turns over at " +
                          point_text(point) + ": it cannot be integrated";
        Thrower::internal_error(msg.c_str());
    }
}

void localize::set_centroid() {
    QV_TRACE("localize::set_centroid");
    set_natural(reference_centroid[elem().dim]);
    eval_values();
}

// Stores p minus the mapped position of b in r and returns its squared length over the first m
// components. It overwrites the element's geo_values but does not move the local point.
double localize::geometry_residual(const double* b, const double* p, int m, double* r) {
    element& e = elem();
    basisfun::shape_values(b, e.geo_values, e.xbasis);
    double g[3] = {0, 0, 0};
    for (int i = 1; i <= e.xnodes; ++i) {
        double N = e.geo_values[i];
        g[0] += N * e.coords[i].x, g[1] += N * e.coords[i].y, g[2] += N * e.coords[i].z;
    }
    double rho = 0;
    for (int c = 0; c < m; ++c) {
        r[c] = p[c] - g[c];
        rho += r[c] * r[c];
    }
    return rho;
}

// Solves x(natural) = p on a curved cell by Newton steps with a line search, starting from the
// guess already in natural. Here m is the cell's dimension, tol the relative drop of the squared
// residual that ends a line search, average_after the number of plain steps before averaging, and
// limit bounds the iteration count.
void localize::newton_locate(const double* p, int m, double tol, int average_after, int limit) {
    element& e = elem();
    // The sum of squared coordinates of up to three nodes gives a length scale, so the residual
    // test below does not depend on the units of the mesh.
    double S = 0;
    for (int i = 1; i <= 3 && i <= e.xnodes; ++i) S += dot(e.coords[i], e.coords[i]);
    double delta[3] = {0, 0, 0};
    double e_res = 0;
    for (int n = 0;;) {
        double r[3] = {0, 0, 0};
        double rho0 = geometry_residual(natural, p, m, r);
        basis::shape_derivatives(natural, e.geo_derivatives, e.xbasis);
        double M[3][3] = {};
        for (int i = 1; i <= e.xnodes; ++i) {
            const double c[3] = {e.coords[i].x, e.coords[i].y, e.coords[i].z};
            for (int a = 0; a < m; ++a)
                for (int k = 0; k < m; ++k) M[a][k] += c[a] * e.geo_derivatives(k + 1, i);
        }
        double dn[3] = {delta[0], delta[1], delta[2]};
        if (m == 2) dmatrix::cramer2(dn[0], dn[1], M[0][0], M[0][1], M[1][0], M[1][1], r[0], r[1]);
        else
            dmatrix::cramer3(dn[0], dn[1], dn[2], M[0][0], M[0][1], M[0][2], M[1][0], M[1][1], M[1][2], M[2][0],
                             M[2][1], M[2][2], r[0], r[1], r[2]);
        double len = 0;
        for (int k = 0; k < m; ++k) len += dn[k] * dn[k];
        // A step this short in natural coordinates counts as converged and is not applied.
        if (std::sqrt(len) < 1e-6) break;
        ++n;
        // Later steps are averaged with the previous one to damp an iteration that swings between
        // two positions; with average_after = 5 this begins at n = 6.
        for (int k = 0; k < m; ++k) delta[k] = n > average_after ? (dn[k] + delta[k]) / 2 : dn[k];
        // Backtracking along delta by steps of 2/3.
        double alpha = 1;
        if (rho0 > tol * rho0) {
            double prev = rho0, a = 1, a_prev = 1, trial[4], rt[3];
            for (int j = 1; j <= 12; ++j) {
                double sum = 0;
                for (int k = 0; k < 4; ++k) trial[k] = 0;
                for (int k = 0; k < m; ++k) sum += (trial[k] = natural[k] + a * delta[k]);
                trial[m] = 1 - sum;
                double rho = geometry_residual(trial, p, m, rt);
                e_res = prev;
                // Shortening goes on while each trial improves the squared residual by about 0.2
                // percent; otherwise the previous length is kept. Squared residuals 5, 3, 4 at
                // lengths 1, 2/3, 4/9 select 2/3. The test needs an earlier trial, so the first
                // one is exempt.
                if (j > 1 && rho >= 0.998001 * prev) {
                    alpha = a_prev;
                    break;
                }
                alpha = a;
                if (rho <= tol * rho0) break;
                prev = rho;
                a_prev = a;
                a *= 0.6666666666666666;
            }
        }
        double sum = 0;
        for (int k = 0; k < m; ++k) sum += (natural[k] += alpha * delta[k]);
        // The last coordinate is always rebuilt from the others, which keeps the sum at 1.
        natural[m] = 1 - sum;
        if (e_res <= 1e-12 * S || n > limit) break;
        double sq = 0;
        for (int k = 0; k <= m; ++k) sq += natural[k] * natural[k];
        // Coordinates this large lie far outside the cell, so the search gives up and leaves them
        // as an outside result.
        if (sq >= 100) break;
    }
    // The loop moved natural without updating the Jacobian, so it is brought to the final point
    // here.
    jacobian();
}

// Finds the natural coordinates of a physical point. Straight cells are solved directly, curved
// triangles and tetrahedra by newton_locate. Points outside are not rejected: they get coordinates
// below 0 or above 1 for the caller to judge.
void localize::locate(const double* p) {
    QV_TRACE("localize::locate");
    element& e = elem();
    x = p[0], y = p[1], z = p[2];
    normal_valid = tangent_valid = boundary = values_valid = gradients_valid = 0;
    // The cell centre is the start guess for newton_locate and the place where the Jacobian is
    // taken; on a straight cell that Jacobian holds everywhere.
    for (int k = 0; k < 4; ++k) natural[k] = reference_centroid[e.dim < 4 ? e.dim : 0][k];
    if (e.dim == 1) natural[0] = natural[1] = 0.5;
    jacobian();
    switch (e.dim) {
    case 1:
        // With nodes at 5 and 2 the point 3 gives (3 - 2) / 3 = 1/3, and natural[1] becomes 2/3.
        natural[0] = (p[0] - e.coords[2].x) * natural_grad[0][0];
        natural[1] = 1 - natural[0];
        break;
    case 2:
        if (e.xbasis == tri3) {
            double dx = p[0] - e.coords[3].x, dy = p[1] - e.coords[3].y;
            // Offsets are measured from the last vertex, where the first two coordinates are 0.
            // Rounding removes noise such as -1e-9, so a point on an edge gets exactly 0 and not a
            // tiny negative value.
            natural[0] = round_to_float(natural_grad[0][0] * dx + natural_grad[0][1] * dy);
            natural[1] = round_to_float(natural_grad[1][0] * dx + natural_grad[1][1] * dy);
            natural[2] = 1 - natural[0] - natural[1];
        } else {
            newton_locate(p, 2, 1e-6, 5, 10);
        }
        break;
    case 3:
        if (e.xbasis == tet4) {
            const double d[3] = {p[0] - e.coords[4].x, p[1] - e.coords[4].y, p[2] - e.coords[4].z};
            for (int k = 0; k < 3; ++k)
                natural[k] = natural_grad[k][0] * d[0] + natural_grad[k][1] * d[1] + natural_grad[k][2] * d[2];
            natural[3] = 1 - natural[0] - natural[1] - natural[2];
        } else {
            newton_locate(p, 3, 1e-9, 10, 20);
        }
        break;
    }
}

void localize::locate_xy(double px, double py) {
    const double p[3] = {px, py, 0};
    locate(p);
}

// The vector need not have unit length: (3,4,0) is stored as (0.6,0.8,0). A zero vector leaves the
// previous components in place.
void localize::set_normal(const double* v) {
    double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len != 0)
        for (int c = 0; c < 3; ++c) normal[c] = v[c] / len;
    normal_valid = 1;
}

bool localize::unit_tangent() {
    tangent_valid = 1;
    double t[3] = {0, 0, 0};
    int d = elem().dim;
    if ((d == 1 || d == 2) && side >= 1 && side <= 3) {
        // The gradient of a vertex's coordinate is perpendicular to the opposite side, so turning
        // it by a right angle gives the side's direction. For vertices (2,0), (0,1), (0,0), side 1
        // has gradient (0.5,0) and tangent (0,-1), running from vertex 2 to vertex 3.
        t[0] = natural_grad[side - 1][1], t[1] = -natural_grad[side - 1][0];
    } else if (d == 3 && edge >= 1 && edge <= 6) {
        static const int ends[6][2] = {{1, 2}, {3, 2}, {1, 3}, {1, 4}, {4, 2}, {3, 4}};
        for (int c = 0; c < 3; ++c) t[c] = natural_grad[ends[edge - 1][0] - 1][c] - natural_grad[ends[edge - 1][1] - 1][c];
    } else {
        tangent_valid = 0;
        tangent[0] = tangent[1] = tangent[2] = 0;
        return false;
    }
    double len = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    for (int c = 0; c < 3; ++c) tangent[c] = len != 0 ? t[c] / len : 0;
    return true;
}

// Triangles in the plane get a signed area, negative when their vertices run clockwise; with
// another space_dim the area comes from tri_area3. A line's measure is the distance between its
// two end nodes, whatever its order.
double localize::cell_area(int space_dim) {
    QV_TRACE("localize::cell_area");
    element& e = elem();
    const dpoint3vector& c = e.coords;
    switch (e.xbasis) {
    case lin2: case lin3: case lin4: return norm(c[1] - c[2]);
    case tri3:
        if (space_dim == 2) return 0.5 * ((c[2].x - c[1].x) * (c[3].y - c[1].y) - (c[2].y - c[1].y) * (c[3].x - c[1].x));
        return dplane::tri_area3(c[1], c[2], c[3]);
    case tet4: {
        dplane pl;
        // When no plane passes through the first three vertices, the volume is 0.
        if (!dplane::from_points(pl, c[1], c[2], c[3])) return 0;
        return dplane::normal_dot(pl, c[4]) * pl.A * 0.16666666666666666;
    }
    case tri6: case tri9: case tet10: case tet20: {
        // Signed like the straight cells: the measure factor with its orientation.
        init_quadratures();
        const quadrature& q = basis_quadrature[e.xbasis];
        double ref = e.dim == 2 ? 2 : 6;
        double sum = 0;
        for (int i = 1; i <= q.count; ++i) {
            // Moves this local point, so its earlier position and cached values are lost and it
            // ends at the last rule point.
            set_natural(q.points[i]);
            // Dividing by 2 or 6 turns the determinant into area or volume: a constant signed_det
            // of 2 on a triangle sums to 1, as the weights sum to 1.
            sum += signed_det / ref * q.weights[i];
        }
        return sum;
    }
    default: {
        std::string msg = "CELL_AREA BAD xbasis=" + std::to_string(int(e.xbasis));
        Thrower::internal_error(msg.c_str());
    }
    }
}

// Derivatives by node position, taken from the Jacobian and the geometry derivatives of the
// current point, which must be up to date. The outputs must already hold xnodes entries, and those
// beyond the cell's dimension are not written.
void localize::measure_gradient(dvector& ox, dvector& oy, dvector& oz) {
    element& e = elem();
    const dmatrix& D = e.geo_derivatives;
    // The measure is an absolute value, so its derivative changes sign with the determinant.
    double sgn = signed_det < 0 ? -1 : 1;
    switch (e.dim) {
    case 1:
        for (int i = 1; i <= e.xnodes; ++i) ox[i] = sgn * D(1, i);
        break;
    case 2:
        for (int i = 1; i <= e.xnodes; ++i) {
            // For vertices (2,0), (0,1), (0,0), node 1 gets ox = 0.5: moving it by 0.1 in x raises
            // the area from 1 to 1.05.
            ox[i] = sgn * 0.5 * (D(1, i) * jac[1][1] - D(2, i) * jac[1][0]);
            oy[i] = sgn * 0.5 * (jac[0][0] * D(2, i) - jac[0][1] * D(1, i));
        }
        break;
    case 3: {
        dvector* out[3] = {&ox, &oy, &oz};
        // In three dimensions the result is the derivative of |det|, which equals |det| times the
        // physical gradient of the node's shape function.
        double a = std::fabs(det);
        for (int i = 1; i <= e.xnodes; ++i)
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (int k = 1; k <= 3; ++k) s += D(k, i) * natural_grad[k - 1][c];
                (*out[c])[i] = a * s;
            }
        break;
    }
    default: Thrower::internal_error("ILLEGAL DJACOBIAN");
    }
}

void localize::print() const {
    FILE* f = current_context()->log_stream;
    if (!f) return;
    // A point without an element counts as dimension 0 and prints nothing.
    switch (owner ? owner->dim : 0) {
    case 1: std::fprintf(f, " Localize: GradP=(%g) GradQ=(%g)\n", natural_grad[0][0], natural_grad[1][0]); break;
    case 2:
        std::fprintf(f, " Localize: GradP=(%g,%g) GradQ=(%g,%g) GradR=(%g,%g)\n", natural_grad[0][0], natural_grad[0][1],
                     natural_grad[1][0], natural_grad[1][1], natural_grad[2][0], natural_grad[2][1]);
        break;
    case 3:
        std::fprintf(f, " Localize: GradP=(%g,%g,%g) GradQ=(%g,%g,%g) GradR=(%g,%g,%g) GradS=(%g,%g,%g)\n",
                     natural_grad[0][0], natural_grad[0][1], natural_grad[0][2], natural_grad[1][0], natural_grad[1][1], natural_grad[1][2], natural_grad[2][0],
                     natural_grad[2][1], natural_grad[2][2], natural_grad[3][0], natural_grad[3][1], natural_grad[3][2]);
        break;
    default: break;
    }
}

}  // namespace fem
