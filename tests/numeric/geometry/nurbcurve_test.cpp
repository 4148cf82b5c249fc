// NURBS curves: the basis against the Cox-de Boor recurrence, partition of
// unity, derivatives against finite differences, the cubic fit against the
// natural spline, a rational circle, knot construction and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "base/runtime/rtexception.h"
#include "numeric/geometry/nurbcurve.h"

namespace {
// The Cox-de Boor recurrence for basis function c (control point c, 1-based)
// of degree p at x, with knots t(k) as the curve holds them.
double cox_de_boor(const dnurbcurve& cv, int c, int p, double x) {
    // N_{c,p} has support t(c - p) .. t(c + 1).
    if (p == 0) {
        return cv.lookup(x) == c ? 1.0 : 0.0;  // half-open spans, the last one closed
    }
    double a = 0, b = 0;
    double d1 = cv.t(c) - cv.t(c - p), d2 = cv.t(c + 1) - cv.t(c + 1 - p);
    if (d1 > 0) a = (x - cv.t(c - p)) / d1 * cox_de_boor(cv, c - 1, p - 1, x);
    if (d2 > 0) b = (cv.t(c + 1) - x) / d2 * cox_de_boor(cv, c, p - 1, x);
    return a + b;
}

// A curve over the span knots u with the given degree and end mode.
void make_curve(dnurbcurve& cv, const std::vector<double>& u, int p, int mode) {
    dvector v(int(u.size()));
    for (size_t i = 0; i < u.size(); ++i) v[int(i) + 1] = u[i];
    // build_param takes n = count with n - p + 1 span knots: pad to n = spans + p.
    int n = int(u.size()) - 1 + p;
    dvector w(n);
    for (int k = 1; k <= n; ++k) w[k] = k <= int(u.size()) ? u[k - 1] : u.back();
    cv.build_param(w, p, mode);
}
}  // namespace

TEST(NurbCurve, BasisMatchesCoxDeBoorAndSumsToOne) {
    const std::vector<double> u = {0, 0.5, 1.5, 2, 3.5, 4};
    for (int p = 1; p <= 3; ++p) {
        dnurbcurve cv;
        make_curve(cv, u, p, 0);
        for (double x = 0; x <= 4; x += 0.0625) {
            double b[4];
            int i = cv.get_basis(b, x);
            double sum = 0;
            for (int j = 0; j <= p; ++j) {
                sum += b[j];
                // The degree-0 recurrence counts only spans 1 .. n - p.
                EXPECT_NEAR(b[j], cox_de_boor(cv, i + j, p, x), 1e-13) << p << " " << x;
            }
            EXPECT_NEAR(sum, 1, 1e-14);
        }
    }
}

TEST(NurbCurve, DerivativesAgainstFiniteDifferences) {
    const std::vector<double> u = {0, 1, 1.5, 3, 4};
    for (int p = 1; p <= 3; ++p) {
        for (int mode : {0, 1}) {
            dnurbcurve cv;
            make_curve(cv, u, p, mode);
            for (double x : {0.3, 1.2, 2.2, 3.7}) {
                int i = cv.lookup(x);
                const double h = 1e-5;
                double b0[4], bp[4], bm[4], d1[4], d2[4], table[16];
                cv.get_basis(b0, x, i);
                cv.get_basis(bp, x + h, i);
                cv.get_basis(bm, x - h, i);
                cv.get_dbasis(d1, x, i);
                cv.get_ddbasis(d2, x, i);
                cv.all_dervs(table, x, i, 3);
                for (int j = 0; j <= p; ++j) {
                    EXPECT_NEAR(d1[j], (bp[j] - bm[j]) / (2 * h), 1e-7);
                    EXPECT_NEAR(d2[j], (bp[j] - 2 * b0[j] + bm[j]) / (h * h), 1e-3);
                    EXPECT_EQ(table[4 * j], b0[j]);
                    EXPECT_NEAR(table[4 * j + 1], d1[j], 1e-14);
                    EXPECT_NEAR(table[4 * j + 2], d2[j], 1e-12);
                    if (p == 1) {
                        EXPECT_EQ(d2[j], 0);
                        EXPECT_EQ(table[4 * j + 2], 0);
                    }
                }
            }
        }
    }
}

TEST(NurbCurve, KnotsAndLookup) {
    dnurbcurve cv;
    dvector u(4);
    u[1] = 0;
    u[2] = 1;
    u[3] = 3;
    u[4] = 3;  // n = 4, p = 2: span knots 0, 1, 3
    cv.build_param(u, 2, 1);
    EXPECT_EQ(cv.spans, 2);
    EXPECT_EQ(cv.t(0), -2);
    EXPECT_EQ(cv.t(-1), -3);
    EXPECT_EQ(cv.t(4), 4);
    EXPECT_EQ(cv.t(5), 6);
    EXPECT_EQ(cv.periodic, 1);

    dnurbcurve c3;
    c3.build_param(7, 3, 0.5, 0);
    EXPECT_EQ(c3.spans, 4);
    EXPECT_EQ(c3.lookup(-1), 1);
    EXPECT_EQ(c3.lookup(2), 4);  // exactly the last span knot
    EXPECT_EQ(c3.lookup(9), 4);
    EXPECT_EQ(c3.lookup(0.75), 2);
    EXPECT_EQ(c3.t(-2), 0);  // clamped: multiplicity p + 1
    EXPECT_EQ(c3.t(8), 2);
    double b[4];
    c3.get_basis(b, 0.5, 2);
    EXPECT_EQ(b[3], 0);  // the last cubic value at the span's own knot
    EXPECT_THROW(c3.select_basis(b, 0.5, 3), rt_exception);
    dvector v(7);
    EXPECT_THROW(c3.interp(v, 0.5, 3), rt_exception);
    // Single basis functions agree with the span form.
    c3.get_basis(b, 0.8);
    int i = c3.lookup(0.8);
    for (int j = 0; j <= 3; ++j) EXPECT_NEAR(c3.one_basis(0.8, i + j - 1), b[j], 1e-15);
    EXPECT_EQ(c3.one_basis(1.9, 1), 0);  // outside the support
}

TEST(NurbCurve, CubicFitIsTheNaturalSplineThroughTheData) {
    const int m = 9;
    dvector u(m), y(m);
    for (int k = 1; k <= m; ++k) {
        u[k] = (k - 1) * 0.7 + 0.05 * (k % 3);
        y[k] = std::sin(u[k]) + 0.3 * u[k];
    }
    dnurbcurve cv;
    cv.fit_values(u, y, 3, 0);
    EXPECT_EQ(cv.net.rows(), m + 2);
    dvector y2;
    y.spline_setup(y2, u);
    for (int k = 1; k <= m; ++k) EXPECT_NEAR(cv.interp1(cv.net, 1, u[k], 0), y[k], 1e-13);
    for (double x = u[1]; x <= u[m]; x += 0.05) {
        EXPECT_NEAR(cv.interp1(cv.net, 1, x, 0), y.spline_eval(x, y2, u), 1e-12) << x;
        EXPECT_NEAR(cv.interp1(cv.net, 1, x, 1), y.spline_deriv(x, y2, u), 1e-11) << x;
    }
    EXPECT_NEAR(cv.interp1(cv.net, 1, u[1], 2), 0, 1e-12);
    EXPECT_NEAR(cv.interp1(cv.net, 1, u[m], 2), 0, 1e-12);

    // Two values: four control points and the straight line.
    dvector u2(2), y22(2);
    u2[1] = 1;
    u2[2] = 3;
    y22[1] = 2;
    y22[2] = 6;
    dnurbcurve line;
    line.fit_values(u2, y22, 3, 0);
    EXPECT_EQ(line.net.rows(), 4);
    for (double x : {1.0, 1.5, 2.2, 3.0}) EXPECT_NEAR(line.interp1(line.net, 1, x, 0), 2 * x, 1e-13);
    EXPECT_THROW(line.fit_values(u2, y22, 2, 0), rt_exception);
    u2[2] = 1;  // a repeated parameter would give non-finite control values
    EXPECT_THROW(line.fit_values(u2, y22, 3, 0), rt_exception);
}

TEST(NurbCurve, PointFitsPassThroughThePoints) {
    dpoint3vector P;
    for (int k = 0; k < 6; ++k) P.append({std::cos(k * 0.5), std::sin(k * 0.5), 0.1 * k});
    dnurbcurve cv;
    cv.fit_points_chord(P, 3, 0);
    ASSERT_EQ(cv.net.cols(), 3);
    double s = 0;
    for (int k = 1; k <= 6; ++k) {
        if (k > 1) s += norm(P[k] - P[k - 1]);
        dvector at;
        cv.interp(at, cv.net, s, 0);
        EXPECT_NEAR(at[1], P[k].x, 1e-13);
        EXPECT_NEAR(at[2], P[k].y, 1e-13);
        EXPECT_NEAR(at[3], P[k].z, 1e-13);
    }
}

TEST(NurbCurve, RationalQuadraticCircle) {
    // A quarter circle: (1,0) w 1, (1,1) w sqrt(1/2), (0,1) w 1.
    dnurbcurve cv;
    cv.build_param(3, 2, 0);
    dpoint3vector P;
    P.append({1, 0, 1});
    P.append({1, 1, std::sqrt(0.5)});
    P.append({0, 1, 1});
    const double h = 1e-5;
    for (double x = 1; x <= 2; x += 0.03125) {
        dpoint c = cv.rinterp(P, x, 0);
        EXPECT_NEAR(norm(c), 1, 1e-15);
        dpoint d = cv.rinterp(P, x, 1), cp = cv.rinterp(P, x + h, 0), cm = cv.rinterp(P, x - h, 0);
        EXPECT_NEAR(d.x, (cp.x - cm.x) / (2 * h), 1e-8);
        EXPECT_NEAR(d.y, (cp.y - cm.y) / (2 * h), 1e-8);
        EXPECT_NEAR(dot(c, d), 0, 1e-13);  // the tangent is perpendicular to the radius
        dpoint dd = cv.rinterp(P, x, 2);
        EXPECT_NEAR(dd.x, (cp.x - 2 * c.x + cm.x) / (h * h), 1e-4);
        // The matrix form agrees.
        dmatrix M(3, 3);
        for (int i = 1; i <= 3; ++i) {
            M(i, 1) = P[i].x;
            M(i, 2) = P[i].y;
            M(i, 3) = P[i].z;
        }
        dvector r;
        cv.rinterp(r, M, x, 2);
        ASSERT_EQ(r.count(), 2);
        EXPECT_NEAR(r[1], dd.x, 1e-12);
        EXPECT_NEAR(r[2], dd.y, 1e-12);
    }
}

TEST(NurbCurve, UnitWeightsGiveThePlainCurveAndZeroWeightsStayUnscaled) {
    dnurbcurve cv;
    cv.build_param(6, 3, 0);
    dpoint4vector W;
    dpoint3vector P;
    for (int k = 1; k <= 6; ++k) {
        dpoint3 q{double(k), std::sqrt(double(k)), 1.0 / k};
        P.append(q);
        W.append({q.x, q.y, q.z, 1});
    }
    for (double x = 0.5; x <= 4.5; x += 0.25)
        for (int k = 0; k <= 2; ++k) {
            dpoint3 a = cv.interp(P, x, k), b = cv.rinterp(W, x, k);
            EXPECT_NEAR(a.x, b.x, 1e-12);
            EXPECT_NEAR(a.y, b.y, 1e-12);
            EXPECT_NEAR(a.z, b.z, 1e-12);
            dpoint4 s = cv.winterp(W, x, 0);
            EXPECT_NEAR(s.w, 1, 1e-14);
        }
    dpointvector Z;
    for (int k = 1; k <= 6; ++k) Z.append(double(k), 0.0);
    EXPECT_EQ(cv.rinterp(Z, 2.5, 0), 0);  // weights 0: the sums stay unscaled
}

TEST(NurbCurve, ConcurrentEvaluationAgreesWithSerial) {
    dnurbcurve cv;
    const int m = 40;
    dvector u(m), y(m);
    for (int k = 1; k <= m; ++k) {
        u[k] = k;
        y[k] = std::cos(0.3 * k);
    }
    cv.fit_values(u, y, 3, 0);
    std::vector<double> serial;
    for (int s = 0; s < 400; ++s) serial.push_back(cv.interp1(cv.net, 1, 1 + s * 0.0975, 0));
    std::vector<std::thread> th;
    std::vector<int> bad(4, 0);
    for (int w = 0; w < 4; ++w)
        th.emplace_back([&, w] {
            for (int rep = 0; rep < 20; ++rep)
                for (int s = 0; s < 400; ++s) {
                    int q = (w % 2) ? 399 - s : s;
                    if (cv.interp1(cv.net, 1, 1 + q * 0.0975, 0) != serial[q]) ++bad[w];
                }
        });
    for (auto& t : th) t.join();
    for (int b : bad) EXPECT_EQ(b, 0);
}
