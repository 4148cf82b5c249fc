// Lagrange triangles and the triangle and side quadrature rules.
#include "fem/lagrange.h"

#include <cmath>

#include "baselib/rtexception.h"

namespace {

// Physical gradients of the barycentric coordinates: g[k][0..1] = grad L_{k+1}.
void bary_gradients(const localize& p, double g[3][2]) {
    // The determinant keeps its sign here, unlike the absolute value in jacdet, so a clockwise
    // triangle also gets correct gradients. map must have filled p.jac first, and the vertices
    // must not be collinear in x and y, since every entry is divided by det.
    double a = p.jac[0][0], b = p.jac[0][1], c = p.jac[1][0], d = p.jac[1][1];
    double det = a * d - b * c;
    // Rows of the inverse Jacobian are the gradients of xi_1 = L2 and xi_2 = L3.
    g[1][0] = d / det, g[1][1] = -b / det;
    g[2][0] = -c / det, g[2][1] = a / det;
    // L1 = 1 - L2 - L3, so the three gradients sum to zero.
    g[0][0] = -g[1][0] - g[2][0];
    g[0][1] = -g[1][1] - g[2][1];
}

}  // namespace

void lagrange_triangle::map(const element& e, localize& p) const {
    const double* L = p.natural;
    p.x = p.y = p.z = 0;
    for (int k = 0; k < 3; ++k) {
        p.x += L[k] * e.coords[k][0];
        p.y += L[k] * e.coords[k][1];
        p.z += L[k] * e.coords[k][2];
    }
    // The first two columns are the edge vectors from vertex 1. The third stays zero because the
    // cell has only two reference coordinates.
    for (int i = 0; i < 3; ++i) {
        p.jac[i][0] = e.coords[1][i] - e.coords[0][i];
        p.jac[i][1] = e.coords[2][i] - e.coords[0][i];
        p.jac[i][2] = 0;
    }
    // Half the x-y cross product of the edges: vertices (0,0), (2,0), (0,1) give 0.5 * |2 * 1 - 0
    // * 0| = 1. The z row does not enter, so a tilted triangle gets its projected area.
    p.jacdet = 0.5 * std::fabs(p.jac[0][0] * p.jac[1][1] - p.jac[0][1] * p.jac[1][0]);
}

void lagrange_triangle::values(const localize& p, double* N) const {
    const double* L = p.natural;
    if (degree_ == 1) {
        for (int k = 0; k < 3; ++k) N[k] = L[k];
        return;
    }
    // Vanishes at the other vertices through L and at the edge midpoints through 2 * 0.5 - 1 = 0.
    for (int k = 0; k < 3; ++k) N[k] = L[k] * (2 * L[k] - 1);
    // The factor 4 makes the value 1 at the midpoint, 4 * 0.5 * 0.5. The edge order here must
    // match the edge tables in gradients and second_derivatives.
    N[3] = 4 * L[0] * L[1];
    N[4] = 4 * L[1] * L[2];
    N[5] = 4 * L[2] * L[0];
}

void lagrange_triangle::gradients(const localize& p, double* dx, double* dy, double* dz) const {
    double g[3][2];
    bary_gradients(p, g);
    const double* L = p.natural;
    // dy and dz may be null to skip them, but dx is always written.
    auto put = [&](int i, double gx, double gy) {
        dx[i] = gx;
        if (dy) dy[i] = gy;
        if (dz) dz[i] = 0;
    };
    if (degree_ == 1) {
        for (int k = 0; k < 3; ++k) put(k, g[k][0], g[k][1]);
        return;
    }
    for (int k = 0; k < 3; ++k) put(k, (4 * L[k] - 1) * g[k][0], (4 * L[k] - 1) * g[k][1]);
    static const int edge[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (int e = 0; e < 3; ++e) {
        int a = edge[e][0], b = edge[e][1];
        put(3 + e, 4 * (L[a] * g[b][0] + L[b] * g[a][0]), 4 * (L[a] * g[b][1] + L[b] * g[a][1]));
    }
}

void lagrange_triangle::second_derivatives(const localize& p, double* out, int d1, int d2) const {
    int n = node_count();
    for (int i = 0; i < n; ++i) out[i] = 0;
    // The zeros already written are the answer for linear functions and for any direction other
    // than x or y.
    if (degree_ == 1 || d1 < 1 || d1 > 2 || d2 < 1 || d2 > 2) return;
    double g[3][2];
    bary_gradients(p, g);
    int u = d1 - 1, v = d2 - 1;
    for (int k = 0; k < 3; ++k) out[k] = 4 * g[k][u] * g[k][v];
    static const int edge[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (int e = 0; e < 3; ++e) {
        int a = edge[e][0], b = edge[e][1];
        // The product rule on 4 La Lb; the first derivatives of L are constant, so no term depends
        // on the point.
        out[3 + e] = 4 * (g[a][u] * g[b][v] + g[b][u] * g[a][v]);
    }
}

const lagrange_triangle& lagrange_triangle::linear() {
    static const lagrange_triangle t(1);
    return t;
}

const lagrange_triangle& lagrange_triangle::quadratic() {
    static const lagrange_triangle t(2);
    return t;
}

namespace {

// Adds the three permutations of (a, b, b) with weight w.
void orbit3(std::vector<double>& pts, std::vector<double>& w, double a, double b, double wt) {
    // The points are barycentric only if a + 2b = 1. Each point takes the full weight, so one call
    // adds 3 * wt to the rule's sum.
    const double p[3][3] = {{a, b, b}, {b, a, b}, {b, b, a}};
    for (const auto& r : p) {
        pts.insert(pts.end(), {r[0], r[1], r[2], 0});
        w.push_back(wt);
    }
}

}  // namespace

void triangle_rule(quadrature& q, int degree) {
    std::vector<double> pts, w;
    if (degree <= 1) {
        pts = {1.0 / 3, 1.0 / 3, 1.0 / 3, 0};
        w = {1};
    } else if (degree == 2) {
        orbit3(pts, w, 2.0 / 3, 1.0 / 6, 1.0 / 3);
    } else if (degree <= 4) {
        // Degree 3 also lands here. The two orbits give six points, with weights 3 * (0.22338 +
        // 0.10995) = 1.
        orbit3(pts, w, 1 - 2 * 0.445948490915965, 0.445948490915965, 0.223381589678011);
        orbit3(pts, w, 1 - 2 * 0.091576213509771, 0.091576213509771, 0.109951743655322);
    } else {
        pts = {1.0 / 3, 1.0 / 3, 1.0 / 3, 0};
        w = {0.225};
        orbit3(pts, w, 0.059715871789770, 0.470142064105115, 0.132394152788506);
        orbit3(pts, w, 0.797426985353087, 0.101286507323456, 0.125939180544827);
    }
    q.set(int(w.size()), pts.data(), w.data());
}

void line_rule(quadrature& q, int n) {
    std::vector<double> pts, w;
    auto add = [&](double t, double wt) {
        pts.insert(pts.end(), {1 - t, t, 0, 0});
        w.push_back(wt);
    };
    if (n <= 1) {
        add(0.5, 1);
    } else if (n == 2) {
        // The Gauss abscissas of [-1, 1] halved and shifted to [0, 1]: d is about 0.2887, so t is
        // 0.2113 and 0.7887.
        double d = 0.5 / std::sqrt(3.0);
        add(0.5 - d, 0.5);
        add(0.5 + d, 0.5);
    } else {
        // Every n above 2 gets these three points, at t of about 0.1127, 0.5 and 0.8873.
        double d = 0.5 * std::sqrt(0.6);
        add(0.5 - d, 5.0 / 18);
        add(0.5, 8.0 / 18);
        add(0.5 + d, 5.0 / 18);
    }
    q.set(int(w.size()), pts.data(), w.data());
}
