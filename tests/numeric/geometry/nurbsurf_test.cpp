// NURBS surfaces: the degree-1 and degree-3 fits against known answers
// (bilinear data are reproduced everywhere, separable data give the product
// of natural splines), derivative tables against finite differences, and
// the homogeneous and rational forms.
#include <gtest/gtest.h>

#include <cmath>

#include "base/runtime/rtexception.h"
#include "numeric/geometry/nurbsurf.h"
#include "numeric/solvers/surfacefit.h"

namespace {
// Fits surfaces to gridded data and evaluates them through the several net layouts, comparing the
// results with exact functions, one-dimensional splines or finite differences. In the fit tests
// coords() and grid() build the input, surfit() fills the surface's knots and its tensor net, and
// value() reads one point back. The tests of rational forms skip the fit: they build the two knot
// vectors directly and pass their own control points. Derivative tables are 1-based, so entry (i,
// j) holds the derivative of order i - 1 in the first direction and j - 1 in the second.
dvector coords(std::initializer_list<double> v) {
    dvector d(int(v.size()));
    int i = 1;
    for (double x : v) d[i++] = x;
    return d;
}

// Samples f over the grid. The first index of Y follows u and the second follows v, the order
// surfit is given them in.
template <class F>
void grid(dvector2& Y, const dvector& u, const dvector& v, F f) {
    Y.ResizeAll(u.count(), v.count());
    for (int a = 1; a <= u.count(); ++a)
        for (int b = 1; b <= v.count(); ++b) Y[a][b] = f(u[a], v[b]);
}

// Its second derivatives in x alone and in y alone are zero, so it meets the natural end
// conditions and a bicubic fit can reproduce it. The x * y term makes sure that the two directions
// are really coupled.
double bilinear(double x, double y) { return 1 + 2 * x - 0.5 * y + 0.75 * x * y; }

// The fitted surface's value through the tensor net.
double value(const dnurbsurf& s, double x, double y) {
    // The length of the result vector sets how many components interp7 sums, so it must be 1
    // before the call.
    dvector out(1);
    s.interp7(out, s.net, x, y);
    return out[1];
}
}  // namespace

TEST(NurbSurface, DegreeOneIsTheDataGridAndBilinear) {
    dvector u = coords({0, 1, 3}), v = coords({0, 2});
    dvector2 Y;
    grid(Y, u, v, [](double x, double y) { return x * x + y; });
    dnurbsurf s;
    surfit(s, u, v, Y, 1, 0);
    // At degree 1 the control net is the data grid itself, 3 x 2, and node (3, 2) holds 3 * 3 + 2
    // = 11.
    EXPECT_EQ(s.net.s, 3);
    EXPECT_EQ(s.net.r, 2);
    EXPECT_EQ(s.net.at(3, 2, 1), 11);
    EXPECT_DOUBLE_EQ(value(s, 3, 2), 11);
    // x = 2 is halfway between the knots 1 and 3, so the squares 1 and 9 average to 5, and y = 1
    // adds 1. The result is 6, where the sampled function itself would give 5.
    EXPECT_DOUBLE_EQ(value(s, 2, 1), (1 + 9) / 2.0 + 1);  // linear in each direction
    EXPECT_THROW(surfit(s, u, v, Y, 2, 0), rt_exception);
    // Two equal coordinates leave a span of length zero, which the cubic fit refuses.
    dvector flat = coords({0, 0});
    EXPECT_THROW(surfit(s, u, flat, Y, 3, 0), rt_exception);
}

TEST(NurbSurface, BicubicFitReproducesBilinearData) {
    dvector u = coords({0, 0.5, 1.25, 2, 3}), v = coords({-1, 0, 0.5, 2});
    dvector2 Y;
    grid(Y, u, v, bilinear);
    dnurbsurf s;
    surfit(s, u, v, Y, 3, 0);
    // A cubic fit has two more control points than data in each direction: 5 + 2 = 7 and 4 + 2 =
    // 6.
    EXPECT_EQ(s.net.s, 7);
    EXPECT_EQ(s.net.r, 6);
    // Steps of 0.25 are exact in binary, so both loops reach the closed upper ends 3 and 2.
    for (double x = 0; x <= 3; x += 0.25)
        for (double y = -1; y <= 2; y += 0.25) EXPECT_NEAR(value(s, x, y), bilinear(x, y), 1e-9) << x << " " << y;
    // Two coordinates in both directions: 16 nodes, four of them D-D.
    dvector u2 = coords({0, 1}), v2 = coords({0, 1});
    dvector2 Y2;
    grid(Y2, u2, v2, bilinear);
    dnurbsurf t;
    surfit(t, u2, v2, Y2, 3, 0);
    EXPECT_EQ(t.net.m.rows(), 16);
    EXPECT_NEAR(value(t, 0.3, 0.8), bilinear(0.3, 0.8), 1e-9);
}

TEST(NurbSurface, SeparableDataGiveTheProductOfNaturalSplines) {
    dvector u = coords({0, 0.4, 1, 1.7, 2.5, 3}), v = coords({0, 1, 1.5, 3, 4});
    auto f = [](double x) { return std::sin(x); };
    auto g = [](double y) { return 1 + y * y; };
    dvector2 Y;
    // Data of the form f(x) * g(y) let the surface be checked against two separate one-dimensional
    // natural splines, which the vector class computes by another route.
    grid(Y, u, v, [&](double x, double y) { return f(x) * g(y); });
    dnurbsurf s;
    surfit(s, u, v, Y, 3, 0);
    dvector fu(u.count()), gv(v.count()), f2, g2;
    for (int a = 1; a <= u.count(); ++a) fu[a] = f(u[a]);
    for (int b = 1; b <= v.count(); ++b) gv[b] = g(v[b]);
    fu.spline_setup(f2, u);
    gv.spline_setup(g2, v);
    for (int a = 1; a <= u.count(); ++a)
        for (int b = 1; b <= v.count(); ++b) EXPECT_NEAR(value(s, u[a], v[b]), Y[a][b], 1e-9);
    // Between the nodes the surface must equal the product of the two splines, not sin(x) * (1 + y
    // * y), which the splines only approximate.
    for (double x = 0.1; x < 3; x += 0.3)
        for (double y = 0.2; y < 4; y += 0.45)
            EXPECT_NEAR(value(s, x, y), fu.spline_eval(x, f2, u) * gv.spline_eval(y, g2, v), 1e-9) << x << " " << y;
}

TEST(NurbSurface, DerivativeTablesAgainstFiniteDifferences) {
    dvector u = coords({0, 1, 2, 3}), v = coords({0, 0.5, 1.5, 2});
    dvector2 Y;
    grid(Y, u, v, [](double x, double y) { return std::cos(x) * std::exp(0.3 * y); });
    dnurbsurf s;
    surfit(s, u, v, Y, 3, 0);
    dtensor D;
    // The point and its neighbours at distance h stay inside one span in each direction, x in 1..2
    // and y in 0.5..1.5. The differences therefore never straddle a knot. Second differences
    // divide by h * h = 1e-8, which magnifies rounding, hence their looser tolerances.
    const double h = 1e-4, x = 1.3, y = 0.7;
    s.interp8(D, s.net, x, y, 2);
    EXPECT_EQ(D.s, 3);
    EXPECT_EQ(D.r, 3);
    EXPECT_NEAR(D.at(1, 1, 1), value(s, x, y), 1e-14);
    EXPECT_NEAR(D.at(2, 1, 1), (value(s, x + h, y) - value(s, x - h, y)) / (2 * h), 1e-7);
    EXPECT_NEAR(D.at(1, 2, 1), (value(s, x, y + h) - value(s, x, y - h)) / (2 * h), 1e-7);
    EXPECT_NEAR(D.at(3, 1, 1), (value(s, x + h, y) - 2 * value(s, x, y) + value(s, x - h, y)) / (h * h), 1e-4);
    double uv = (value(s, x + h, y + h) - value(s, x + h, y - h) - value(s, x - h, y + h) + value(s, x - h, y - h)) /
                (4 * h * h);
    EXPECT_NEAR(D.at(2, 2, 1), uv, 1e-5);
    s.interp8(D, s.net, x, y, 7);
    EXPECT_EQ(D.s, 4);  // min(k, 3, 3) + 1
    // Order 0 leaves just the value, a 1 x 1 table.
    s.interp8(D, s.net, x, y, 0);
    EXPECT_EQ(D.s, 1);

    // The scalar net forms agree with the tensor forms.
    dvector2 P(s.net.s);
    // Copies the single component of the tensor net into nested vectors, so that both layouts
    // describe the same surface.
    for (int i = 1; i <= s.net.s; ++i) {
        P[i].resize(s.net.r);
        for (int j = 1; j <= s.net.r; ++j) P[i][j] = s.net.at(i, j, 1);
    }
    EXPECT_NEAR(s.interp(P, x, y), value(s, x, y), 1e-15);
    dmatrix T;
    s.interp2(T, P, x, y, 2);
    s.interp8(D, s.net, x, y, 2);
    EXPECT_NEAR(T(2, 2), D.at(2, 2, 1), 1e-14);
    // interp7 sums as many components as its result holds.
    dvector none;
    s.interp7(none, s.net, x, y);
    EXPECT_EQ(none.count(), 0);
    dvector three(3);
    s.interp7(three, s.net, x, y);
    EXPECT_EQ(three.count(), 3);
    EXPECT_NEAR(three[1], value(s, x, y), 1e-15);
    EXPECT_EQ(three[3], 0);  // the net has one component
}

TEST(NurbSurface, RationalFormsWithUnitWeightsArePlain) {
    dnurbsurf s;
    dvector u = coords({0, 1, 2}), v = coords({0, 1, 2, 3});
    s.ub.build_param(u, 1, 0);
    // With n = 4 and degree 2 there are n - p + 1 = 3 span knots, so the last entry of v is not
    // one of them.
    s.vb.build_param(v, 2, 0);  // 4 control points over the span knots 0, 1, 2
    dpoint3vector2 P3(3);
    dpoint4vector2 P4(3);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 4; ++j) {
            dpoint3 p{double(i), double(j * j), double(i * j)};
            P3[i].append(p);
            P4[i].append({p.x, p.y, p.z, 1.0});
        }
    dpoint3 a = s.interp5(P3, 0.7, 1.4), b = s.rinterp(P4, 0.7, 1.4);
    EXPECT_NEAR(a.x, b.x, 1e-14);
    EXPECT_NEAR(a.y, b.y, 1e-14);
    dpoint3matrix A, B;
    s.interp6(A, P3, 0.7, 1.4, 2);
    s.rinterp(B, P4, 0.7, 1.4, 2);
    ASSERT_EQ(A.rows(), 2);  // min(2, 1, 2) + 1
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j) EXPECT_NEAR(A(i, j).z, B(i, j).z, 1e-13);
    dpoint4 w{};
    s.winterp(w, P4, 0.7, 1.4);
    // With unit weights the homogeneous weight is the sum of the basis functions, which is 1.
    EXPECT_NEAR(w.w, 1, 1e-15);

    // Weights 2 everywhere change nothing in the rational form.
    dpointvector2 Q(3);
    // Coordinates are stored without the weight multiplied in. With i + j and weight 2 the
    // rational form returns the same value as the plain one; if it expected premultiplied
    // coordinates, it would return half.
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 4; ++j) Q[i].append(double(i + j), 2.0);
    dpointvector2 Qp(3);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 4; ++j) Qp[i].append(double(i + j), 0.0);
    EXPECT_NEAR(s.rinterp(Q, 1.3, 2.2), s.interp3(Qp, 1.3, 2.2).x, 1e-14);
    dmatrix R;
    s.rinterp(R, Q, 1.3, 2.2, 1);
    dpointmatrix Dp;
    s.interp4(Dp, Qp, 1.3, 2.2, 1);
    // The weights are constant, so their derivatives vanish and the rational derivatives must
    // equal the plain ones too.
    EXPECT_NEAR(R(2, 1), Dp(2, 1).x, 1e-13);
    EXPECT_NEAR(R(1, 2), Dp(1, 2).x, 1e-13);
}

TEST(NurbSurface, RationalDerivativesAgainstFiniteDifferences) {
    dnurbsurf s;
    s.ub.build_param(5, 3, 0);  // 5 control points, cubic, span knots 1, 2, 3
    s.vb.build_param(4, 2, 0);  // 4 control points, quadratic, span knots 1, 2, 3
    dpoint4vector2 P(5);
    // The weights cycle through 0.5, 0.75 and 1. They are positive, so the denominator cannot
    // vanish, and they vary, so the derivatives of the denominator take part in the quotient.
    for (int i = 1; i <= 5; ++i)
        for (int j = 1; j <= 4; ++j)
            P[i].append({double(i) + 0.1 * j * j, std::sin(double(i * j)), double(i - j), 0.5 + 0.25 * ((i + 2 * j) % 3)});
    const double x = 1.7, y = 2.3, h = 1e-4;
    dpoint3matrix D;
    s.rinterp(D, P, x, y, 3);
    ASSERT_EQ(D.rows(), 3);  // min(3, 3, 2) + 1
    auto val = [&](double a, double b) { return s.rinterp(P, a, b); };
    dpoint3 c = val(x, y);
    EXPECT_NEAR(D(1, 1).y, c.y, 1e-14);
    EXPECT_NEAR(D(2, 1).y, (val(x + h, y).y - val(x - h, y).y) / (2 * h), 1e-7);
    EXPECT_NEAR(D(1, 2).x, (val(x, y + h).x - val(x, y - h).x) / (2 * h), 1e-7);
    EXPECT_NEAR(D(3, 1).z, (val(x + h, y).z - 2 * c.z + val(x - h, y).z) / (h * h), 1e-4);
    double uv = (val(x + h, y + h).y - val(x + h, y - h).y - val(x - h, y + h).y + val(x - h, y - h).y) / (4 * h * h);
    EXPECT_NEAR(D(2, 2).y, uv, 1e-5);
    // (2, 3): d^3 / du dv^2, from the (1, 2) entries.
    dpoint3matrix Dp, Dm;
    // Differencing the table's own second v-derivatives needs one division by 2 * h. A third
    // difference of plain values would divide by h cubed and drown in rounding.
    s.rinterp(Dp, P, x + h, y, 3);
    s.rinterp(Dm, P, x - h, y, 3);
    EXPECT_NEAR(D(2, 3).x, (Dp(1, 3).x - Dm(1, 3).x) / (2 * h), 1e-5);
}
