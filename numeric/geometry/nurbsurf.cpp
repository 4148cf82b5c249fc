// NURBS surfaces: evaluation; see nurbsurf.h.
#include "numeric/geometry/nurbsurf.h"

#include <algorithm>

#include "base/runtime/rtexception.h"

namespace {
// The number of basis functions per span (degrees other than 1 and 2 count as 3).
int functions(const dnurbcurve& b) { return (b.degree == 1 || b.degree == 2) ? b.degree + 1 : 4; }
int effective_degree(const dnurbcurve& b) { return functions(b) - 1; }

// Sums over the spans of (u, v): acc(m, value) receives the products of
// the basis values with component m of every control point.
template <class Get, class Acc>
void value_sums(const dnurbsurf& s, int c, double u, double v, Get get, Acc acc) {
    double Nu[4], Nv[4];
    int su = s.ub.get_basis(Nu, u);
    int sv = s.vb.get_basis(Nv, v);
    for (int a = 0; a < functions(s.ub); ++a)
        for (int b = 0; b < functions(s.vb); ++b) {
            double f = Nu[a] * Nv[b];
            for (int m = 0; m < c; ++m) acc(m, f * get(su + a, sv + b, m));
        }
}

// The derivative order of the tables for a request of order k.
int table_order(const dnurbsurf& s, int k) {
    return std::max(0, std::min({k, effective_degree(s.ub), effective_degree(s.vb)}));
}

// Derivative sums of orders du, dv <= nd: acc(du, dv, m, value).
template <class Get, class Acc>
void derivative_sums(const dnurbsurf& s, int c, double u, double v, int nd, Get get, Acc acc) {
    double Du[16], Dv[16];
    int su = s.ub.lookup(u);
    int sv = s.vb.lookup(v);
    s.ub.all_dervs(Du, u, su, nd);
    s.vb.all_dervs(Dv, v, sv, nd);
    for (int du = 0; du <= nd; ++du)
        for (int dv = 0; dv <= nd; ++dv)
            for (int a = 0; a < functions(s.ub); ++a)
                for (int b = 0; b < functions(s.vb); ++b) {
                    double f = Du[4 * a + du] * Dv[4 * b + dv];
                    if (f == 0) continue;
                    for (int m = 0; m < c; ++m) acc(du, dv, m, f * get(su + a, sv + b, m));
                }
}

// The homogeneous reading of a net whose last component is the weight:
// coordinates times the weight, then the weight.
template <class Get>
auto homogeneous(Get get, int c) {
    return [get, c](int i, int j, int m) {
        double w = get(i, j, c - 1);
        return m == c - 1 ? w : get(i, j, m) * w;
    };
}

// Component m of a point.
inline double& comp(dpoint& p, int m) { return m == 0 ? p.x : p.y; }
inline double& comp(dpoint3& p, int m) { return m == 0 ? p.x : (m == 1 ? p.y : p.z); }
inline double& comp(dpoint4& p, int m) { return m == 0 ? p.x : (m == 1 ? p.y : (m == 2 ? p.z : p.w)); }
inline double& comp(double& p, int) { return p; }
inline double comp(const dpoint& p, int m) { return m == 0 ? p.x : p.y; }
inline double comp(const dpoint3& p, int m) { return m == 0 ? p.x : (m == 1 ? p.y : p.z); }
inline double comp(const dpoint4& p, int m) { return m == 0 ? p.x : (m == 1 ? p.y : (m == 2 ? p.z : p.w)); }

// Readers of the nets.
auto reader(const dvector2& P) {
    return [&P](int i, int j, int) { return P[i][j]; };
}
template <class N>
auto point_reader(const N& P) {
    return [&P](int i, int j, int m) { return comp(P[i][j], m); };
}
auto reader(const dtensor& P) {
    return [&P](int i, int j, int m) { return P.at(i, j, m + 1); };
}

// Gives a table matrix the shape n x n when it differs.
template <class M>
void table_shape(M& out, int n) {
    if (out.rows() != n || out.cols() != n) out.Resize(n, n, 0);
}

// The derivative table of a point net into a point matrix (zeroed first).
template <class M, class Get>
void point_table(const dnurbsurf& s, M& out, int c, double u, double v, int k, Get get) {
    int nd = table_order(s, k);
    table_shape(out, nd + 1);
    for (int i = 1; i <= nd + 1; ++i)
        for (int j = 1; j <= nd + 1; ++j) out(i, j) = {};
    derivative_sums(s, c, u, v, nd, get,
                    [&out](int du, int dv, int m, double x) { comp(out(du + 1, dv + 1), m) += x; });
}

// Rational derivatives of every order du, dv <= nd from the homogeneous
// table W of c components (weight last), by the Leibniz rule:
// S(k,l) = (A(k,l) - sum over (i,j) != (0,0) of C(k,i) C(l,j) w(i,j) S(k-i,l-j)) / w(0,0).
// For orders up to 2 these are the familiar S = A / w, S_u = (A_u - w_u S) / w,
// S_uv = (A_uv - w_uv S - w_u S_v - w_v S_u) / w and so on.  put(du, dv, m, value).
template <class Put>
void rational_table(const double W[4][4][4], int c, int nd, Put put) {
    static const double binom[4][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 1, 0}, {1, 3, 3, 1}};
    const int w = c - 1;
    double S[4][4][4] = {};
    for (int k = 0; k <= nd; ++k)
        for (int l = 0; l <= nd; ++l)
            for (int m = 0; m < w; ++m) {
                double a = W[k][l][m];
                for (int i = 0; i <= k; ++i)
                    for (int j = 0; j <= l; ++j)
                        if (i + j > 0) a -= binom[k][i] * binom[l][j] * W[i][j][w] * S[k - i][l - j][m];
                S[k][l][m] = a / W[0][0][w];
                put(k, l, m, S[k][l][m]);
            }
}

// The homogeneous derivative table of a point net with c components.
template <class Get>
int homogeneous_table(const dnurbsurf& s, double W[4][4][4], int c, double u, double v, int k, Get get) {
    int nd = table_order(s, k);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            for (int m = 0; m < 4; ++m) W[a][b][m] = 0;
    derivative_sums(s, c, u, v, nd, homogeneous(get, c), [W](int du, int dv, int m, double x) { W[du][dv][m] += x; });
    return nd;
}

// The rational value of a point net with c components (weight last).
template <class Get>
void rational_value(const dnurbsurf& s, double* out, int c, double u, double v, Get get) {
    double sums[4] = {0, 0, 0, 0};
    value_sums(s, c, u, v, homogeneous(get, c), [&sums](int m, double x) { sums[m] += x; });
    for (int m = 0; m < c - 1; ++m) out[m] = sums[m] / sums[c - 1];
}

// The rational derivative table of a point net of c components into a
// matrix of points (or of numbers for c = 2); only its entries are written.
template <class M, class N>
void rational_derivatives(const dnurbsurf& s, M& out, const N& P, int c, double u, double v, int k) {
    double W[4][4][4];
    int nd = homogeneous_table(s, W, c, u, v, k, point_reader(P));
    table_shape(out, nd + 1);
    rational_table(W, c, nd, [&out](int du, int dv, int m, double x) { comp(out(du + 1, dv + 1), m) = x; });
}

}  // namespace

// ---- evaluation ----

double dnurbsurf::interp(const dvector2& P, double u, double v) const {
    double s = 0;
    value_sums(*this, 1, u, v, reader(P), [&s](int, double x) { s += x; });
    return s;
}

void dnurbsurf::interp2(dmatrix& out, const dvector2& P, double u, double v, int k) const {
    int nd = table_order(*this, k);
    table_shape(out, nd + 1);
    for (int i = 1; i <= nd + 1; ++i)
        for (int j = 1; j <= nd + 1; ++j) out(i, j) = 0;
    derivative_sums(*this, 1, u, v, nd, reader(P), [&out](int du, int dv, int, double x) { out(du + 1, dv + 1) += x; });
}

dpoint dnurbsurf::interp3(const dpointvector2& P, double u, double v) const {
    dpoint r;
    value_sums(*this, 2, u, v, point_reader(P), [&r](int m, double x) { comp(r, m) += x; });
    return r;
}

void dnurbsurf::interp4(dpointmatrix& out, const dpointvector2& P, double u, double v, int k) const {
    point_table(*this, out, 2, u, v, k, point_reader(P));
}

dpoint3 dnurbsurf::interp5(const dpoint3vector2& P, double u, double v) const {
    dpoint3 r;
    value_sums(*this, 3, u, v, point_reader(P), [&r](int m, double x) { comp(r, m) += x; });
    return r;
}

void dnurbsurf::interp6(dpoint3matrix& out, const dpoint3vector2& P, double u, double v, int k) const {
    point_table(*this, out, 3, u, v, k, point_reader(P));
}

void dnurbsurf::interp7(dvector& out, const dtensor& P, double u, double v) const {
    // Components beyond the net's own stay 0 rather than reading past its rows.
    int c = std::min(out.count(), P.cols());
    out.fill(0);
    value_sums(*this, c, u, v, reader(P), [&out](int m, double x) { out[m + 1] += x; });
}

void dnurbsurf::interp8(dtensor& out, const dtensor& P, double u, double v, int k) const {
    QV_TRACE("dnurbsurf::interp8");
    int nd = table_order(*this, k);
    int c = P.cols();
    out.resize(nd + 1, nd + 1, c, 0);
    out.m.fill(0);
    derivative_sums(*this, c, u, v, nd, reader(P),
                    [&out](int du, int dv, int m, double x) { out.at(du + 1, dv + 1, m + 1) += x; });
}

void dnurbsurf::winterp(dpoint4& sum, const dpoint4vector2& P, double u, double v) const {
    value_sums(*this, 4, u, v, homogeneous(point_reader(P), 4), [&sum](int m, double x) { comp(sum, m) += x; });
}

void dnurbsurf::winterp(dpoint4matrix& out, const dpoint4vector2& P, double u, double v, int k) const {
    point_table(*this, out, 4, u, v, k, homogeneous(point_reader(P), 4));
}

void dnurbsurf::winterp(dpoint3& sum, const dpoint3vector2& P, double u, double v) const {
    value_sums(*this, 3, u, v, homogeneous(point_reader(P), 3), [&sum](int m, double x) { comp(sum, m) += x; });
}

void dnurbsurf::winterp(dpoint3matrix& out, const dpoint3vector2& P, double u, double v, int k) const {
    point_table(*this, out, 3, u, v, k, homogeneous(point_reader(P), 3));
}

void dnurbsurf::winterp(dpoint& sum, const dpointvector2& P, double u, double v) const {
    value_sums(*this, 2, u, v, homogeneous(point_reader(P), 2), [&sum](int m, double x) { comp(sum, m) += x; });
}

void dnurbsurf::winterp(dpointmatrix& out, const dpointvector2& P, double u, double v, int k) const {
    point_table(*this, out, 2, u, v, k, homogeneous(point_reader(P), 2));
}

dpoint3 dnurbsurf::rinterp(const dpoint4vector2& P, double u, double v) const {
    double r[3];
    rational_value(*this, r, 4, u, v, point_reader(P));
    return {r[0], r[1], r[2]};
}

void dnurbsurf::rinterp(dpoint3matrix& out, const dpoint4vector2& P, double u, double v, int k) const {
    rational_derivatives(*this, out, P, 4, u, v, k);
}

dpoint dnurbsurf::rinterp(const dpoint3vector2& P, double u, double v) const {
    double r[2];
    rational_value(*this, r, 3, u, v, point_reader(P));
    return {r[0], r[1]};
}

void dnurbsurf::rinterp(dpointmatrix& out, const dpoint3vector2& P, double u, double v, int k) const {
    rational_derivatives(*this, out, P, 3, u, v, k);
}

double dnurbsurf::rinterp(const dpointvector2& P, double u, double v) const {
    double r;
    rational_value(*this, &r, 2, u, v, point_reader(P));
    return r;
}

void dnurbsurf::rinterp(dmatrix& out, const dpointvector2& P, double u, double v, int k) const {
    rational_derivatives(*this, out, P, 2, u, v, k);
}

void dnurbsurf::release() {
    ub.release();
    vb.release();
    net.m.Release();
    net.s = net.rc = net.r = 0;
}
