// The point, Gauss-Legendre line, triangle and tetrahedron rules.
#include "fem/elements/quadrature.h"

#include <cmath>
#include <mutex>
#include <new>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "fem/elements/shapefun.h"

namespace fem {

const std::uint8_t volume_rule_points[4][4] = {{0, 0, 0, 0}, {0, 5, 5, 5}, {0, 4, 7, 13}, {0, 5, 15, 15}};
const std::uint8_t side_rule_points[3][4] = {{0, 2, 3, 5}, {0, 3, 3, 5}, {0, 4, 7, 7}};
const std::uint8_t integral_rule_points[4][4] = {{0, 0, 0, 0}, {0, 5, 5, 5}, {0, 7, 13, 25}, {0, 15, 64, 125}};
const std::uint8_t integral_side_points[3][4] = {{0, 1, 1, 1}, {0, 3, 5, 5}, {0, 7, 13, 25}};
quadrature basis_quadrature[basis_count];

namespace {

// A count the dimension does not accept: the half-built rule is emptied first,
// so that a later init of the same pair does not take it for a finished rule.
[[noreturn]] void illegal_rule(::quadrature* q = nullptr) {
    if (q) q->release();
    Thrower::internal_error("Illegal quadrature selector");
}

// Writes point i as (b1, .., bdim) with the last coordinate 1 minus their sum.
void put(::quadrature& q, int i, double w, double b1, double b2 = 0, double b3 = 0) {
    double* p = q.points[i];
    p[0] = b1;
    p[1] = q.dim >= 2 ? b2 : 0;
    p[2] = q.dim >= 3 ? b3 : 0;
    p[q.dim] = 1 - (p[0] + (q.dim >= 2 ? p[1] : 0) + (q.dim >= 3 ? p[2] : 0));
    q.weights[i] = w;
}

void line_rule(::quadrature& q) {
    static const double t2[] = {0.2113248654052, 0.7886751345948};
    static const double w2[] = {0.5, 0.5};
    static const double t3[] = {0.11270166537926002, 0.5, 0.8872983346207399};
    static const double w3[] = {0.27777777777775, 0.44444444444445, 0.27777777777775};
    static const double t5[] = {0.04691007703067002, 0.23076534494716, 0.5, 0.7692346550528399, 0.9530899229693299};
    static const double w5[] = {0.118463442528095, 0.239314335249685, 0.284444444444445, 0.239314335249685,
                                0.118463442528095};
    static const double t7[] = {0.02544604382861998, 0.129234407200305, 0.2970774243113, 0.5,
                                0.7029225756887,     0.870765592799695, 0.9745539561713801};
    static const double w7[] = {0.064742483084435, 0.13985269574464, 0.19091502525256, 0.208979591836735,
                                0.19091502525256,  0.13985269574464, 0.064742483084435};
    static const double t9[] = {0.015919880246185014, 0.08198444633668, 0.193314283649705,
                                0.337873288298095,    0.5,              0.662126711701905,
                                0.806685716350295,    0.91801555366332, 0.9840801197538149};
    static const double w9[] = {0.040637194180785, 0.09032408034743, 0.13030534820147,
                                0.15617353852,     0.16511967750063, 0.15617353852,
                                0.13030534820147,  0.09032408034743, 0.040637194180785};
    const double *t, *w;
    switch (q.count) {
    case 2: t = t2, w = w2; break;
    case 3: t = t3, w = w3; break;
    case 5: t = t5, w = w5; break;
    case 7: t = t7, w = w7; break;
    case 9: t = t9, w = w9; break;
    default: illegal_rule(&q);
    }
    for (int i = 1; i <= q.count; ++i) put(q, i, w[i - 1], t[i - 1]);
}

// The n-point Gauss-Jacobi rule of the weight (1 - t)^a on [0, 1] (a = 0, 1
// or 2; exact to degree 2n - 1 against the weight; weights sum to 1 / (a + 1)).
// The points are the roots of the monic Jacobi polynomial of the weight on
// [-1, 1], found by bisection between the sign changes of its recurrence on a
// fine grid (the roots of n <= 5 lie far apart); the weights are the
// Christoffel numbers 1 / sum p_k(x)^2 over the orthonormal polynomials below
// degree n.
void gauss_jacobi(int n, int a, double* t, double* w) {
    const double alpha = a;
    // Monic recurrence p_{k+1} = (x - c_k) p_k - d_k p_{k-1} for (1 - x)^a on [-1, 1].
    double c[8], d[8];
    for (int k = 0; k < n; ++k) {
        const double s = 2 * k + alpha;
        c[k] = a == 0 ? 0 : -alpha * alpha / (s * (s + 2));
        d[k] = k == 0 ? 0 : 4 * k * (k + alpha) * k * (k + alpha) / (s * s * (s + 1) * (s - 1));
    }
    auto monic = [&](double x) {
        double p0 = 0, p1 = 1;
        for (int k = 0; k < n; ++k) {
            double p2 = (x - c[k]) * p1 - d[k] * p0;
            p0 = p1, p1 = p2;
        }
        return p1;
    };
    const double mass = std::pow(2.0, alpha + 1) / (alpha + 1);  // the integral of (1 - x)^a over [-1, 1]
    int found = 0;
    auto add = [&](double x) {
        if (found == n) return;
        // The orthonormal polynomials: the monic ones scaled by sqrt(d_1 .. d_k).
        double q0 = 0, q1 = 1 / std::sqrt(mass), sum = q1 * q1;
        for (int k = 0; k + 1 < n; ++k) {
            double q2 = ((x - c[k]) * q1 - (k ? std::sqrt(d[k]) : 0) * q0) / std::sqrt(d[k + 1]);
            q0 = q1, q1 = q2;
            sum += q1 * q1;
        }
        t[found] = 0.5 * (1 + x);
        w[found] = 1 / sum / std::pow(2.0, alpha + 1);
        ++found;
    };
    const int steps = 4096;
    double x0 = -1, f0 = monic(x0);
    for (int i = 1; i <= steps; ++i) {
        const double x1 = -1 + 2.0 * i / steps, f1 = monic(x1);
        if (f1 == 0) {
            add(x1);  // a root on the grid (the middle one of odd Legendre rules); the next interval skips it
        } else if (f0 != 0 && (f0 < 0) != (f1 < 0)) {
            double l = x0, h = x1;
            for (;;) {
                const double m = 0.5 * (l + h);
                if (m <= l || m >= h) break;
                const double fm = monic(m);
                if (fm == 0) l = h = m;
                else if ((fm < 0) == (f0 < 0)) l = m;
                else h = m;
            }
            add(0.5 * (l + h));
        }
        x0 = x1, f0 = f1;
    }
    if (found != n) Thrower::internal_error("Gauss-Jacobi points not found");
}

// The conical product rule of n points in each collapsed direction over the
// triangle (n^2 points) or the tetrahedron (n^3): exact to degree 2n - 1, all
// weights positive, all points inside.  The first coordinate takes the
// Gauss-Jacobi points of the weight (1 - t)^(dim - 1), each further one the
// next lower weight, scaled into what the earlier coordinates leave.
void conical_rule(::quadrature& q, int n) {
    double t[3][8], w[3][8];
    for (int k = 0; k < q.dim; ++k) gauss_jacobi(n, q.dim - 1 - k, t[k], w[k]);
    const double scale = q.dim == 2 ? 2 : 6;  // 1 over the reference cell's measure
    int i = 0;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            const double b1 = t[0][a], b2 = t[1][b] * (1 - b1);
            if (q.dim == 2) {
                put(q, ++i, scale * w[0][a] * w[1][b], b1, b2);
                continue;
            }
            for (int c = 0; c < n; ++c) {
                const double b3 = t[2][c] * (1 - b1 - b2);
                put(q, ++i, scale * w[0][a] * w[1][b] * w[2][c], b1, b2, b3);
            }
        }
}

void triangle_rule(::quadrature& q) {
    constexpr double third = 1.0 / 3.0;
    switch (q.count) {
    case 3: {
        const double s = 0.16666666666666666, t = 0.6666666666666666, w = 0.3333333333333333;
        put(q, 1, w, s, s), put(q, 2, w, t, s), put(q, 3, w, s, t);
        break;
    }
    case 4: {
        const double w = 0.5208333333333334;
        put(q, 1, -0.5625, third, third);
        put(q, 2, w, 0.6, 0.2), put(q, 3, w, 0.2, 0.6), put(q, 4, w, 0.2, 0.2);
        break;
    }
    case 7: {
        const double a = 0.1012865073235, b = 0.7974269853531, c = 0.4701420641051, e = 0.0597158717898;
        const double w1 = 0.1259391805448, w2 = 0.1323941527885;
        put(q, 1, w1, a, a), put(q, 2, w1, b, a), put(q, 3, w1, a, b);
        put(q, 4, w2, c, e), put(q, 5, w2, c, c), put(q, 6, w2, e, c);
        put(q, 7, 0.225, third, third);
        break;
    }
    case 13: {
        const double a = 0.0651301029022, b = 0.8697397941956, c = 0.3128654960049, e = 0.0486903154253;
        const double g = 0.6384441885698, h = 0.260345966079, k = 0.4793080678419;
        const double w1 = 0.0533472356088, w2 = 0.0771137608903, w3 = 0.1756152574332;
        put(q, 1, w1, a, a), put(q, 2, w1, b, a), put(q, 3, w1, a, b);
        put(q, 4, w2, c, e), put(q, 5, w2, g, c), put(q, 6, w2, e, g);
        put(q, 7, w2, g, e), put(q, 8, w2, c, g), put(q, 9, w2, e, c);
        put(q, 10, w3, h, h), put(q, 11, w3, k, h), put(q, 12, w3, h, k);
        put(q, 13, -0.1495700444677, third, third);
        break;
    }
    case 25: conical_rule(q, 5); break;
    default: illegal_rule(&q);
    }
}

void tetrahedron_rule(::quadrature& q) {
    switch (q.count) {
    case 5: {
        const double s = 0.16666666666666666;
        put(q, 1, -0.8, 0.25, 0.25, 0.25);
        put(q, 2, 0.45, 0.5, s, s), put(q, 3, 0.45, s, 0.5, s), put(q, 4, 0.45, s, s, 0.5);
        put(q, 5, 0.45, s, s, s);
        break;
    }
    case 15: {
        const double a = 0.09197107805272303, b = 0.724086765841831, c = 0.3197936278296299;
        const double e = 0.040619116511110234, f = 0.05635083268962915, g = 0.4436491673103708;
        const double w1 = 0.07193708377901863, w2 = 0.06906820722627238, w3 = 0.05291005291005291;
        put(q, 1, 0.11851851851851852, 0.25, 0.25, 0.25);
        put(q, 2, w1, a, a, a), put(q, 3, w1, b, a, a), put(q, 4, w1, a, b, a), put(q, 5, w1, a, a, b);
        put(q, 6, w2, c, c, c), put(q, 7, w2, e, c, c), put(q, 8, w2, c, e, c), put(q, 9, w2, c, c, e);
        put(q, 10, w3, f, f, g), put(q, 11, w3, f, g, f), put(q, 12, w3, f, g, g);
        put(q, 13, w3, g, f, f), put(q, 14, w3, g, f, g), put(q, 15, w3, g, g, f);
        break;
    }
    case 64: conical_rule(q, 4); break;
    case 125: conical_rule(q, 5); break;
    default: illegal_rule(&q);
    }
}

}  // namespace

void quadrature::init(::quadrature& q, int dim, int count) {
    QV_TRACE("quadrature::init");
    if (q.points && q.dim == dim && q.count == count) return;
    q.release();
    if (dim == 0) {
        if (count < 1) illegal_rule();
        count = 1;
    }
    if (count < 0 || count > 65535) illegal_rule();
    q.allocate(count, dim);
    switch (dim) {
    case 0: q.points[1][0] = 1, q.weights[1] = 1; break;
    case 1: line_rule(q); break;
    case 2: triangle_rule(q); break;
    case 3: tetrahedron_rule(q); break;
    default: break;  // no rule beyond three dimensions: the points stay zero
    }
}

void quadrature::init(quadrature& q, int dim, int count) {
    QV_TRACE("quadrature::init");
    if (q.points && q.dim == dim && q.count == count) return;
    for (auto& t : q.tables_) t.reset();
    init(static_cast<::quadrature&>(q), dim, count);
}

void quadrature::release(quadrature& q) {
    q.release();
    for (auto& t : q.tables_) t.reset();
}

void quadrature::print(const ::quadrature& q, FILE* f) {
    for (int i = 1; i <= q.count; ++i) {
        const double* p = q.points[i];
        switch (q.dim) {
        case 1: std::fprintf(f, "QUADAC[%d]=(%g,%g)", i, p[0], p[1]); break;
        case 2: std::fprintf(f, "QUADAC[%d]=(%g,%g,%g)", i, p[0], p[1], p[2]); break;
        case 3: std::fprintf(f, "QUADAC[%d]=(%g,%g,%g,%g)", i, p[0], p[1], p[2], p[3]); break;
        default: break;
        }
        std::fprintf(f, " W=%g\n", q.weights[i]);
    }
}

const basis_table& quadrature::tabulate(basis_selector s) {
    QV_TRACE("quadrature::tabulate");
    if (s >= basis_count) basis::illegal_basis(s);
    if (tables_[s]) return *tables_[s];
    auto t = std::make_unique<basis_table>();
    t->selector = s;
    t->nodes = basis_nodes[s];
    t->dim = basis_dimension[s];
    t->values.resize(count * t->nodes);
    for (int r = 1; r <= t->dim; ++r) t->derivatives[r].Resize(count, t->nodes);
    dvector v;
    dmatrix d;
    for (int q = 1; q <= count; ++q) {
        basisfun::shape_values(points[q], v, s);
        basis::shape_derivatives(points[q], d, s);
        for (int j = 1; j <= t->nodes; ++j) {
            t->values[(q - 1) * t->nodes + j] = v[j];
            for (int r = 1; r <= t->dim; ++r) t->derivatives[r](q, j) = d(r, j);
        }
    }
    tables_[s] = std::move(t);
    return *tables_[s];
}

void init_rules(quadrature& volume, quadrature& side, int d, int order) {
    QV_TRACE("quadrature::init_rules");
    quadrature::init(volume, d, volume_rule_points[d][order]);
    quadrature::init(side, d - 1, side_rule_points[d - 1][order]);
}

namespace {
std::once_flag quadratures_once;
}  // namespace

void init_quadratures() {
    QV_TRACE("localize::init_quadratures");
    std::call_once(quadratures_once, [] {
        static const int rule[basis_count][2] = {{0, 0}, {1, 2}, {1, 3}, {1, 5}, {2, 3}, {2, 4},
                                                 {2, 4}, {2, 4}, {3, 5}, {3, 5}, {3, 5}};
        for (int s = 1; s <= tet20; ++s) {
            quadrature::init(basis_quadrature[s], rule[s][0], rule[s][1]);
            basis_quadrature[s].tabulate(basis_selector(s));
        }
    });
}

}  // namespace fem
