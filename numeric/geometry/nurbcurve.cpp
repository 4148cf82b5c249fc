// NURBS curves: knots, basis functions, evaluation and the cubic fit; see nurbcurve.h.
#include "numeric/geometry/nurbcurve.h"

#include <algorithm>
#include <cmath>

#include "base/runtime/rtexception.h"
#include "numeric/dense/bandmx.h"
#include "numeric/dense/matrixpool.h"

namespace {
// A value with its first three derivatives, enough to differentiate the
// basis polynomials (of degree at most 3) exactly.
struct jet {
    // Element k is the plain k-th derivative with no factorial divided out; the factors 2 and 3 in
    // the product rely on that.
    double d[4] = {0, 0, 0, 0};
};

// A constant has no derivatives, so only the value shifts.
inline jet operator-(const jet& a, double b) {
    jet r = a;
    r.d[0] -= b;
    return r;
}
inline jet operator-(double a, const jet& b) {
    jet r;
    r.d[0] = a - b.d[0];
    for (int k = 1; k < 4; ++k) r.d[k] = -b.d[k];
    return r;
}
inline jet operator-(const jet& a) { return 0.0 - a; }
inline jet operator+(const jet& a, const jet& b) {
    jet r;
    for (int k = 0; k < 4; ++k) r.d[k] = a.d[k] + b.d[k];
    return r;
}
inline jet operator-(const jet& a, const jet& b) { return a + (-b); }
inline jet operator*(double s, const jet& a) {
    jet r;
    for (int k = 0; k < 4; ++k) r.d[k] = s * a.d[k];
    return r;
}
// The Leibniz rule up to order 3. With x = 2 held as {2,1,0,0}, x * x gives {4,4,2,0}: the value
// 4, the slope 4 and the second derivative 2.
inline jet operator*(const jet& f, const jet& g) {
    jet r;
    r.d[0] = f.d[0] * g.d[0];
    r.d[1] = f.d[1] * g.d[0] + f.d[0] * g.d[1];
    r.d[2] = f.d[2] * g.d[0] + 2 * f.d[1] * g.d[1] + f.d[0] * g.d[2];
    r.d[3] = f.d[3] * g.d[0] + 3 * f.d[2] * g.d[1] + 3 * f.d[1] * g.d[2] + f.d[0] * g.d[3];
    return r;
}

// The derivative order check of every evaluation member.
void check_order(int k) {
    // The jets also carry a third derivative, which all_dervs can return because it does not come
    // through this check.
    if (k < 0 || k > 2) throw rt_exception("Derivative order not supported", rt_program);
}

// 1 / d, or 0 for an empty or reversed span.
inline double reciprocal(double d) { return d > 0 ? 1 / d : 0.0; }
}  // namespace

// ---- knot vectors ----

void dnurbcurve::resize(int n, int p) {
    // Sizes the knots and reciprocals for n control points of degree p without filling them; the
    // builders must then set the span knots, call end_knots and call coefficients, in that order.
    // For n = 7 and p = 3 there are 4 spans and 11 knots: t(1) to t(5) bound the spans and three
    // more lie on either side.
    QV_TRACE("dnurbcurve::resize");
    count = n;
    degree = std::uint8_t(p);
    spans = n - p;
    // The remembered position belongs to the old knots.
    hint_.store(0, std::memory_order_relaxed);
    int m = n + p + 1;
    if (knots.count() != m) knots.resize(m, -1);
    if (c1.count() != m) c1.resize(m, -1);
    if (p > 1 && c2.count() != m) c2.resize(m, -1);
    if (p > 2 && c3.count() != m) c3.resize(m, -1);
}

// Fills the knots outside the spans from the span knots, which must be set already. Mode 0 repeats
// the end knots; any other mode continues the spans periodically. Span knots 0, 1, 3 then get -2
// and -3 on the left and 4 and 6 on the right. The loop must run upwards, since each periodic knot
// builds on the one before.
void dnurbcurve::end_knots(int mode) {
    periodic = std::uint8_t(mode != 0);
    int s = spans;
    for (int i = 1; i <= degree; ++i) {
        if (mode == 0) {
            tk(1 - i) = t(1);
            tk(s + 1 + i) = t(s + 1);
        } else {
            tk(1 - i) = t(2 - i) - (t(s + 2 - i) - t(s + 1 - i));
            tk(s + 1 + i) = t(s + i) + (t(i + 1) - t(i));
        }
    }
}

// Tabulates the reciprocal knot differences that basis_poly multiplies by, so it must run again
// after any change to a knot, the outer ones included. A difference of 0 is stored as 0, which
// drops the terms of an empty span instead of dividing by zero.
void dnurbcurve::coefficients() {
    int s = spans;
    for (int i = 0; i <= s + 1; ++i) c1[i + degree] = reciprocal(t(i + 1) - t(i));
    if (degree > 1)
        for (int i = 0; i <= s + 2; ++i) c2[i + degree] = reciprocal(t(i + 1) - t(i - 1));
    if (degree > 2)
        for (int i = -1; i <= s + 2; ++i) c3[i + degree] = reciprocal(t(i + 2) - t(i - 1));
}

namespace {
// Distance of two plane or space points.
double distance(const dpoint& a, const dpoint& b) { return norm(b - a); }
double distance(const dpoint3& a, const dpoint3& b) { return norm(b - a); }

// Chord-length span knots of a point vector, then the end knots and reciprocals.
template <class V>
void chord_knots(dnurbcurve& c, const V& P, int p, int mode) {
    // The first spans + 1 points supply the knots. For degree 1, the points (0,0), (3,4), (3,5)
    // give span knots 0, 5, 6.
    c.resize(P.count(), p);
    c.knots[1 + p] = 0;
    for (int k = 1; k <= c.spans; ++k) c.knots[k + 1 + p] = c.knots[k + p] + distance(P[k], P[k + 1]);
    c.end_knots(mode);
    c.coefficients();
}
}  // namespace

void dnurbcurve::build_param(const dpoint3vector& P, int p, int mode) {
    QV_TRACE("dnurbcurve::build_param");
    chord_knots(*this, P, p, mode);
}

void dnurbcurve::build_param(const dpointvector& P, int p, int mode) {
    QV_TRACE("dnurbcurve::build_param");
    chord_knots(*this, P, p, mode);
}

void dnurbcurve::build_param(const dvector& u, int p, int mode) {
    QV_TRACE("dnurbcurve::build_param");
    resize(u.count(), p);
    // The curve gets as many control points as u has values, but only the first spans + 1 values
    // become knots.
    for (int k = 1; k <= spans + 1; ++k) tk(k) = u[k];
    end_knots(mode);
    coefficients();
}

void dnurbcurve::build_param(int n, int p, double h, int mode) {
    QV_TRACE("dnurbcurve::build_param");
    resize(n, p);
    // The knots start at 0 here, whereas the overload without a step starts them at 1.
    for (int k = 1; k <= spans + 1; ++k) tk(k) = (k - 1) * h;
    end_knots(mode);
    coefficients();
}

void dnurbcurve::build_param(int n, int p, int mode) {
    QV_TRACE("dnurbcurve::build_param");
    resize(n, p);
    for (int k = 1; k <= spans + 1; ++k) tk(k) = k;
    end_knots(mode);
    coefficients();
}

void dnurbcurve::build_fit_param(const dvector& u, int p, int mode) {
    QV_TRACE("dnurbcurve::build_fit_param");
    int m = u.count();
    // Above degree 1 there are two more control points than parameters, which leaves room for two
    // end conditions. Five parameters of a cubic give 7 control points and 4 spans, so each
    // parameter is a span knot.
    resize(p == 1 ? m : m + 2, p);
    // The limit matters for degree 2, which has one span knot more than u has values; the last
    // value is then repeated.
    for (int k = 1; k <= spans + 1; ++k) tk(k) = u[std::min(k, m)];
    end_knots(mode);
    coefficients();
}

// ---- basis functions ----

int dnurbcurve::lookup(double x) const {
    // The last position is kept across calls as a help for the next search. Relaxed order is
    // enough because no other data is passed between threads through it.
    int h = hint_.load(std::memory_order_relaxed);
    int r = knots.locate(x, &h);
    hint_.store(h, std::memory_order_relaxed);
    int span = r - degree;
    // An x outside the curve is given the first or last span, whose polynomials then extrapolate.
    // With degree 3 and 4 spans, a position of 8 means span 5 and is cut to 4.
    if (span > spans) span = spans;
    if (span < 1) span = 1;
    return span;
}

// Writes the degree + 1 basis functions that are nonzero on span i; out[j] belongs to control
// point i + j. T is double for values, or jet to carry derivatives through the same formulas. Any
// degree other than 1 or 2 is treated as cubic.
template <class T>
void dnurbcurve::basis_poly(T* out, T x, int i) const {
    if (degree == 1) {
        out[0] = r1(i) * (t(i + 1) - x);
        out[1] = r1(i) * (x - t(i));
        return;
    }
    // A and B are the outer quadratic functions with one linear factor left off, and M is the
    // middle one; the cubic is raised from these three. With unit knot spacing and x at the left
    // end of the span, A = -0.5, B = 0 and M = 0.5, so the quadratic values are 0.5, 0.5, 0 and
    // the cubic ones 1/6, 2/3, 1/6, 0.
    T A = (r1(i) * r2(i)) * (x - t(i + 1));
    T B = (r1(i) * r2(i + 1)) * (x - t(i));
    T M = -((x - t(i - 1)) * A + (x - t(i + 2)) * B);
    if (degree == 2) {
        out[0] = A * (x - t(i + 1));
        out[1] = M;
        out[2] = B * (x - t(i));
        return;
    }
    out[0] = -(r3(i - 1) * (A * ((x - t(i + 1)) * (x - t(i + 1)))));
    out[1] = r3(i - 1) * (A * ((x - t(i - 2)) * (x - t(i + 1)))) - r3(i) * (M * (x - t(i + 2)));
    out[2] = r3(i) * (M * (x - t(i - 1))) - r3(i + 1) * (B * ((x - t(i)) * (x - t(i + 3))));
    out[3] = r3(i + 1) * (B * ((x - t(i)) * (x - t(i))));
}

void dnurbcurve::basis_derivative(double* out, double x, int i, int d) const {
    int np = (degree == 1 || degree == 2) ? degree + 1 : 4;
    // Plain values need no jets, so the common case skips their cost.
    if (d == 0) {
        basis_poly<double>(out, x, i);
        return;
    }
    jet b[4];
    jet xj;
    xj.d[0] = x;
    // The derivative of x by itself is 1; the higher ones stay 0.
    xj.d[1] = 1;
    basis_poly<jet>(b, xj, i);
    for (int j = 0; j < np; ++j) out[j] = b[j].d[d];
}

void dnurbcurve::get_basis(double* out, double x, int i) const { basis_derivative(out, x, i, 0); }

int dnurbcurve::get_basis(double* out, double x) const {
    int i = lookup(x);
    basis_derivative(out, x, i, 0);
    return i;
}

void dnurbcurve::get_dbasis(double* out, double x, int i) const { basis_derivative(out, x, i, 1); }

int dnurbcurve::get_dbasis(double* out, double x) const {
    int i = lookup(x);
    basis_derivative(out, x, i, 1);
    return i;
}

void dnurbcurve::get_ddbasis(double* out, double x, int i) const { basis_derivative(out, x, i, 2); }

int dnurbcurve::get_ddbasis(double* out, double x) const {
    int i = lookup(x);
    basis_derivative(out, x, i, 2);
    return i;
}

void dnurbcurve::all_dervs(double table[16], double x, int i, int nd) const {
    // Row j of the table holds function j and column d its d-th derivative. Derivatives above the
    // degree or above nd are not computed and keep this 0.
    std::fill(table, table + 16, 0.0);
    int p = (degree == 1 || degree == 2) ? degree : 3;
    jet b[4];
    jet xj;
    xj.d[0] = x;
    xj.d[1] = 1;
    basis_poly<jet>(b, xj, i);
    for (int j = 0; j <= p; ++j)
        for (int d = 0; d <= std::min({nd, p, 3}); ++d) table[4 * j + d] = b[j].d[d];
}

int dnurbcurve::select_basis(double* out, double x, int k) const {
    // Checked before the search, so a bad order leaves out untouched. The returned span i tells
    // the caller that out[j] goes with control point i + j.
    check_order(k);
    int i = lookup(x);
    basis_derivative(out, x, i, k);
    return i;
}

double dnurbcurve::one_function(double x, int j, int d) const {
    int p = (degree == 1 || degree == 2) ? degree : 3;
    int c = p == 1 ? j : j + 1;  // the control point of function j
    // Rejects control points outside 1 to count, which also keeps the knot reads below in range.
    if (c - p < 1 - p || c + 1 > count + 1) return 0;
    // The function lives on t(c - p) to t(c + 1). For a cubic, j = 3 means control point 4, which
    // is nonzero on spans 1 to 4.
    if (x < t(c - p) || x > t(c + 1)) return 0;
    int i = lookup(x);
    int pos = c - i;
    // An x on the edge of that range can be assigned to the neighbouring span, where this function
    // has no entry.
    if (pos < 0 || pos > p) return 0;
    double b[4];
    basis_derivative(b, x, i, d);
    return b[pos];
}

double dnurbcurve::one_basis(double x, int j) const { return one_function(x, j, 0); }

double dnurbcurve::one_dbasis(double x, int j) const { return one_function(x, j, 1); }

double dnurbcurve::one_ddbasis(double x, int j) const { return degree == 1 ? 0.0 : one_function(x, j, 2); }

// ---- evaluation ----

namespace {
// Sums over the basis of the span of x: plain (out[m] = sum B P(., m) for
// m < c) or homogeneous (out[m] = sum B w P(., m) for m < c - 1 and
// out[c - 1] = sum B w, w = P(., c - 1)).  get(row, m) reads component m.
template <class Get>
void basis_sums(const dnurbcurve& cv, Get get, int c, bool weighted, double x, int k, double* out) {
    double B[4];
    int i = cv.select_basis(B, x, k);
    int np = (cv.degree == 1 || cv.degree == 2) ? cv.degree + 1 : 4;
    std::fill(out, out + c, 0.0);
    for (int j = 0; j < np; ++j) {
        // Rows stay within the net because the span is at most count - degree and j at most the
        // degree, provided the net has count rows.
        int r = i + j;
        if (weighted) {
            // The net stores plain coordinates beside their weight, so the weight is multiplied in
            // here and not by the caller.
            double bw = B[j] * get(r, c - 1);
            for (int m = 0; m < c - 1; ++m) out[m] += bw * get(r, m);
            out[c - 1] += bw;
        } else {
            for (int m = 0; m < c; ++m) out[m] += B[j] * get(r, m);
        }
    }
}

// Derivative k of the rational curve into res (c - 1 values), from the
// homogeneous sums of orders 0 .. k; W holds 4 c doubles of scratch.
template <class Get>
void rational(const dnurbcurve& cv, Get get, int c, double x, int k, double* res, double* W) {
    check_order(k);
    double* W0 = W;
    double* W1 = W + c;
    double* W2 = W + 2 * c;
    double* C = W + 3 * c;
    basis_sums(cv, get, c, true, x, 0, W0);
    double w = W0[c - 1];
    // A zero total weight leaves the sums undivided instead of producing infinities.
    double s = w == 0 ? 1.0 : 1 / w;
    for (int j = 0; j < c - 1; ++j) C[j] = s * W0[j];
    if (k == 0) {
        std::copy(C, C + c - 1, res);
        return;
    }
    basis_sums(cv, get, c, true, x, 1, W1);
    // The quotient rule, C' = (W' - w' C) / w. With all weights 1, w' is 0 and this is the
    // ordinary derivative.
    for (int j = 0; j < c - 1; ++j) res[j] = s * (W1[j] - W1[c - 1] * C[j]);
    if (k == 1) return;
    basis_sums(cv, get, c, true, x, 2, W2);
    // On the right res[j] still holds the first derivative, which the second one needs: C'' = (W''
    // - 2 w' C' - w'' C) / w.
    for (int j = 0; j < c - 1; ++j) res[j] = s * (W2[j] - 2 * W1[c - 1] * res[j] - W2[c - 1] * C[j]);
}

// Component readers of the nets.
auto matrix_get(const dmatrix& P) {
    // Components count from 0, matrix columns from 1.
    return [&P](int r, int m) { return P(r, m + 1); };
}
auto point_get(const dpointvector& P) {
    return [&P](int r, int m) { return m == 0 ? P[r].x : P[r].y; };
}
auto point_get(const dpoint3vector& P) {
    return [&P](int r, int m) { return m == 0 ? P[r].x : (m == 1 ? P[r].y : P[r].z); };
}
auto point_get(const dpoint4vector& P) {
    return [&P](int r, int m) {
        const dpoint4& q = P[r];
        return m == 0 ? q.x : (m == 1 ? q.y : (m == 2 ? q.z : q.w));
    };
}
}  // namespace

void dnurbcurve::interp(dvector& out, const dmatrix& P, double x, int k) const {
    int c = P.cols();
    if (out.count() != c) out.resize(c, -1);
    basis_sums(*this, matrix_get(P), c, false, x, k, out.elements());
}

double dnurbcurve::interp1(const dmatrix& P, int col, double x, int k) const {
    double v;
    // The reader ignores its component number and reads the one fixed column, so a single sum is
    // formed.
    basis_sums(*this, [&P, col](int r, int) { return P(r, col); }, 1, false, x, k, &v);
    return v;
}

double dnurbcurve::interp(const dvector& v, double x, int k) const {
    double s;
    basis_sums(*this, [&v](int r, int) { return v[r]; }, 1, false, x, k, &s);
    return s;
}

dpoint dnurbcurve::interp(const dpointvector& P, double x, int k) const {
    double s[2];
    basis_sums(*this, point_get(P), 2, false, x, k, s);
    return {s[0], s[1]};
}

dpoint3 dnurbcurve::interp(const dpoint3vector& P, double x, int k) const {
    double s[3];
    basis_sums(*this, point_get(P), 3, false, x, k, s);
    return {s[0], s[1], s[2]};
}

void dnurbcurve::winterp(dvector& out, const dmatrix& P, double x, int k) const {
    int c = P.cols();
    if (out.count() != c) out.resize(c, -1);
    // The last column of P is the weight. The sums are returned undivided, with the summed weight
    // in the last place.
    basis_sums(*this, matrix_get(P), c, true, x, k, out.elements());
}

dpoint4 dnurbcurve::winterp(const dpoint4vector& P, double x, int k) const {
    double s[4];
    basis_sums(*this, point_get(P), 4, true, x, k, s);
    return {s[0], s[1], s[2], s[3]};
}

// Here z is the weight of a plane curve, not a third coordinate.
dpoint3 dnurbcurve::winterp(const dpoint3vector& P, double x, int k) const {
    double s[3];
    basis_sums(*this, point_get(P), 3, true, x, k, s);
    return {s[0], s[1], s[2]};
}

// Here y is the weight and x the only coordinate.
dpoint dnurbcurve::winterp(const dpointvector& P, double x, int k) const {
    double s[2];
    basis_sums(*this, point_get(P), 2, true, x, k, s);
    return {s[0], s[1]};
}

void dnurbcurve::rinterp(dvector& out, const dmatrix& P, double x, int k) const {
    int c = P.cols();
    // The sums go through the calling thread's curve work vector.
    dvector& W = dmatrix::vector_workspace(current_context()).vec[0];
    // The vector only grows, so repeated evaluations stop allocating once it is large enough. It
    // is split into three sets of sums and the curve point, each c long.
    if (W.count() < 4 * c) W.resize(4 * c, -1);
    if (out.count() != c - 1) out.resize(c - 1, -1);
    rational(*this, matrix_get(P), c, x, k, out.elements(), W.elements());
}

dpoint3 dnurbcurve::rinterp(const dpoint4vector& P, double x, int k) const {
    double W[16], r[3];
    rational(*this, point_get(P), 4, x, k, r, W);
    return {r[0], r[1], r[2]};
}

dpoint dnurbcurve::rinterp(const dpoint3vector& P, double x, int k) const {
    // Four blocks of three values: x, y and the weight in z.
    double W[12], r[2];
    rational(*this, point_get(P), 3, x, k, r, W);
    return {r[0], r[1]};
}

double dnurbcurve::rinterp(const dpointvector& P, double x, int k) const {
    double W[8], r;
    rational(*this, point_get(P), 2, x, k, &r, W);
    return r;
}

// ---- fits ----

void datacurfit(dnurbcurve& curve, dmatrix& out, const dvector& u, const dmatrix& Y, int p, int mode) {
    QV_TRACE("dNurbCurve::datacurfit");
    if (p != 3) TRAP("Unimplemented Nurb Degree");
    int m = u.count();
    if (m < 2 || Y.rows() != m) UNCLE("MATRIX DIMENSION ERROR");
    // Equal parameters would make an empty span, on which all basis values are 0. The negated
    // comparison rejects NaN too.
    for (int k = 2; k <= m; ++k)
        if (!(u[k] > u[k - 1])) UNCLE("Spline parameters must increase strictly");
    curve.build_fit_param(u, 3, mode);
    // Each of the N control points gets one equation. For 5 data rows N is 7: equations 1, 3, 4, 5
    // and 7 take the data, while 2 and 6 set the second derivative to 0 at the ends.
    int N = m + 2;
    dbandmx band;
    band.size(N, 1, 1);
    double b[4];
    // With the repeated end knots of mode 0 the curve starts at its first control point, so that
    // point equals the first data row; the last equation does the same at the other end.
    band.band(1, 2) = 1;
    curve.get_ddbasis(b, u[1], 1);
    for (int c = 0; c < 3; ++c) band.band(2, c + 1) = b[c];
    for (int k = 2; k <= m - 1; ++k) {
        // At the left knot of span k the fourth cubic function is 0, so three coefficients suffice
        // and the matrix stays tridiagonal. The span is passed in directly because u[k] is the
        // span knot t(k).
        curve.get_basis(b, u[k], k);
        for (int c = 0; c < 3; ++c) band.band(k + 1, c + 1) = b[c];
    }
    curve.get_ddbasis(b, u[m], m - 1);
    // At the right end it is the first function whose second derivative vanishes, so the
    // coefficients are taken from b[1] onwards.
    for (int c = 0; c < 3; ++c) band.band(m + 1, c + 1) = b[c + 1];
    band.band(N, 2) = 1;
    // The matrix depends on the parameters alone, so one factorisation serves all columns of Y.
    band.crout_factor();
    int cols = Y.cols();
    if (out.rows() != N || out.cols() != cols) out.Resize(N, cols, 0);
    dvector rhs(N), x(N);
    for (int j = 1; j <= cols; ++j) {
        // Entries 2 and N - 1 keep this 0, which makes the end curvature conditions hold.
        rhs.fill(0);
        rhs[1] = Y(1, j);
        for (int k = 2; k <= m - 1; ++k) rhs[k + 1] = Y(k, j);
        rhs[N] = Y(m, j);
        band.crout_solve(x, rhs);
        for (int i = 1; i <= N; ++i) out(i, j) = x[i];
    }
}

void dnurbcurve::fit_values(const dvector& u, const dvector& y, int p, int mode) {
    QV_TRACE("dnurbcurve::fit_values");
    // The values seen as a one-column matrix; the fit only reads them.
    matrix_view<dmatrix> Y(const_cast<double*>(y.elements()), y.count(), 1);
    // The control values replace the curve's own net, one row for each control point, and the
    // knots are rebuilt from u.
    datacurfit(*this, net, u, Y, p, mode);
}

namespace {
// The points as rows of a matrix of 2 or 3 columns.
template <class V>
void point_rows(dmatrix& Y, const V& P, int c) {
    Y.Resize(P.count(), c, 0);
    auto get = point_get(P);
    for (int i = 1; i <= P.count(); ++i)
        for (int m = 0; m < c; ++m) Y(i, m + 1) = get(i, m);
}

// Chord-length parameters of the points.
template <class V>
void chord_parameters(dvector& u, const V& P) {
    int m = P.count();
    u.resize(m, -1);
    if (m < 1) return;
    u[1] = 0;
    // Two equal neighbouring points get the same parameter, which datacurfit rejects.
    for (int k = 1; k < m; ++k) u[k + 1] = u[k] + distance(P[k], P[k + 1]);
}
}  // namespace

void dnurbcurve::fit_points(const dvector& u, const dpointvector& P, int p, int mode) {
    QV_TRACE("dnurbcurve::fit_points");
    dmatrix Y;
    point_rows(Y, P, 2);
    datacurfit(*this, net, u, Y, p, mode);
}

void dnurbcurve::fit_points(const dvector& u, const dpoint3vector& P, int p, int mode) {
    QV_TRACE("dnurbcurve::fit_points");
    dmatrix Y;
    point_rows(Y, P, 3);
    datacurfit(*this, net, u, Y, p, mode);
}

void dnurbcurve::fit_points_chord(const dpointvector& P, int p, int mode) {
    QV_TRACE("dnurbcurve::fit_points_chord");
    dvector u;
    // The parameter runs with the length of the polygon through the points, so widely spaced
    // points get longer spans.
    chord_parameters(u, P);
    fit_points(u, P, p, mode);
}

void dnurbcurve::fit_points_chord(const dpoint3vector& P, int p, int mode) {
    QV_TRACE("dnurbcurve::fit_points_chord");
    dvector u;
    chord_parameters(u, P);
    fit_points(u, P, p, mode);
}

void dnurbcurve::release() {
    knots.release();
    c1.release();
    c2.release();
    c3.release();
    net.Release();
    // Back to an empty curve; it must be built or fitted again before it can be evaluated.
    count = spans = 0;
    degree = periodic = 0;
    hint_.store(0, std::memory_order_relaxed);
}
