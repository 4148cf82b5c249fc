// Lagrange cells for the evaluator over the shape functions and rules of the discretisation.
#include "fem/evalshape.h"

#include <cmath>
#include <vector>

#include "baselib/dmatrix.h"
#include "baselib/dvector.h"
#include "baselib/rtexception.h"
#include "fem/quadrature.h"
#include "fem/shapefun.h"

namespace fem {

namespace {

// Physical gradients of the barycentric coordinates b1 .. b(d+1) from the
// point's Jacobian (columns: d x / d b(j+1), b1 the dependent one).
void bary_gradients(const ::localize& p, int d, double g[4][3]) {
    for (int k = 0; k < 4; ++k) g[k][0] = g[k][1] = g[k][2] = 0;
    if (d == 1) {
        g[1][0] = 1 / p.jac[0][0];
    } else if (d == 2) {
        double a = p.jac[0][0], b = p.jac[0][1], c = p.jac[1][0], e = p.jac[1][1];
        double det = a * e - b * c;
        g[1][0] = e / det, g[1][1] = -b / det;
        g[2][0] = -c / det, g[2][1] = a / det;
    } else {
        const auto& J = p.jac;
        double det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) - J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                     J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
        // Rows of the inverse are the gradients of b2, b3, b4.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
                g[r + 1][c] = (J[r1][c1] * J[r2][c2] - J[r1][c2] * J[r2][c1]) / det;
            }
    }
    for (int k = 1; k <= d; ++k)
        for (int c = 0; c < 3; ++c) g[0][c] -= g[k][c];
}

// The shape functions' independent coordinates are b1 .. bd (b(d+1) dependent):
// gradient of b_r, r = 1..d, in that frame.
void frame_gradients(const ::localize& p, int d, double f[3][3]) {
    double g[4][3];
    bary_gradients(p, d, g);
    for (int r = 0; r < d; ++r)
        for (int c = 0; c < 3; ++c) f[r][c] = g[r][c];
}

}  // namespace

int evalshape::node_count() const { return basis_nodes[selector_]; }

int evalshape::dimension() const { return basis_dimension[selector_]; }

void evalshape::map(const ::element& e, ::localize& p) const {
    int d = dimension();
    const double* L = p.natural;
    p.x = p.y = p.z = 0;
    for (int k = 0; k <= d; ++k) {
        p.x += L[k] * e.coords[k][0];
        p.y += L[k] * e.coords[k][1];
        p.z += L[k] * e.coords[k][2];
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p.jac[i][j] = j < d ? e.coords[j + 1][i] - e.coords[0][i] : 0;
    const auto& J = p.jac;
    double det = d == 1   ? J[0][0]
                 : d == 2 ? J[0][0] * J[1][1] - J[0][1] * J[1][0]
                          : J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
                                J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                                J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
    // The reference simplex has measure 1 / d!.
    p.jacdet = std::fabs(det) / (d == 3 ? 6 : d == 2 ? 2 : 1);
}

void evalshape::values(const ::localize& p, double* N) const {
    int n = node_count();
    for (int j = 1; j <= n; ++j) N[j - 1] = basis::shape_value(p.natural, j, selector_);
}

void evalshape::gradients(const ::localize& p, double* dx, double* dy, double* dz) const {
    thread_local dmatrix dnat;
    int d = dimension(), n = basis::shape_derivatives(p.natural, dnat, selector_);
    double f[3][3];
    frame_gradients(p, d, f);
    double* out[3] = {dx, dy, dz};
    for (int c = 0; c < 3; ++c) {
        if (!out[c]) continue;
        for (int j = 1; j <= n; ++j) {
            double s = 0;
            for (int r = 1; r <= d; ++r) s += dnat(r, j) * f[r - 1][c];
            out[c][j - 1] = s;
        }
    }
}

void evalshape::second_derivatives(const ::localize& p, double* out, int d1, int d2) const {
    int d = dimension(), n = node_count();
    for (int j = 0; j < n; ++j) out[j] = 0;
    if (d1 < 1 || d1 > 3 || d2 < 1 || d2 > 3) return;
    thread_local dvector h[6];
    // h holds the natural second derivatives in the order 11, 12, 13, 22, 23, 33.
    static const int slot[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
    if (d == 1) basisfun::shape_hessian_1d(p.natural, h[0], selector_);
    else if (d == 2) basisfun::shape_hessian_2d(p.natural, h[0], h[1], h[3], selector_);
    else basisfun::shape_hessian_3d(p.natural, h[0], h[1], h[2], h[3], h[4], h[5], selector_);
    double f[3][3];
    frame_gradients(p, d, f);
    for (int r = 0; r < d; ++r)
        for (int s = 0; s < d; ++s) {
            double w = f[r][d1 - 1] * f[s][d2 - 1];
            if (w == 0) continue;
            const dvector& hv = h[slot[r][s]];
            for (int j = 1; j <= n && j <= hv.count(); ++j) out[j - 1] += w * hv[j];
        }
}

const evalshape& evalshape::of(basis_selector s) {
    static const evalshape shapes[] = {evalshape(0), evalshape(lin2), evalshape(lin3), evalshape(lin4),
                                       evalshape(tri3), evalshape(tri6), evalshape(tri9), evalshape(tri10),
                                       evalshape(tet4), evalshape(tet10), evalshape(tet20)};
    if (s < lin2 || s > tet20) UNCLE("evalshape: not a Lagrange basis");
    basisfun::node_coords();
    return shapes[s];
}

void eval_rule(::quadrature& out, int dim, int count) {
    fem::quadrature q;
    quadrature::init(q, dim, count);
    std::vector<double> bary(std::size_t(q.count) * 4), w(std::size_t(q.count));
    for (int i = 1; i <= q.count; ++i) {
        for (int k = 0; k < 4; ++k) bary[std::size_t(i - 1) * 4 + std::size_t(k)] = q.points[i][k];
        w[std::size_t(i - 1)] = q.weights[i];
    }
    out.set(q.count, bary.data(), w.data());
}

void eval_rules(::quadrature& volume, ::quadrature& side, int d, int order) {
    eval_rule(volume, d, volume_rule_points[d][order]);
    eval_rule(side, d - 1, side_rule_points[d - 1][order]);
}

}  // namespace fem
