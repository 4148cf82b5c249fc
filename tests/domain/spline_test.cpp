// Spline segments against known curves, and the cubic solver against
// polynomials with known roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "domain/spline.h"

namespace {

// Checks single spline segments, each set from two end points, two curvature vectors and a
// parameter length h, against values that can be worked out by hand or by differences. Distance
// and normal share a nearest-point search whose result is kept in a cache, so the tests also pin
// down when it is reused and that threads do not disturb one another. The cubic solver is tested
// separately, on polynomials built from known roots.
TEST(SplineSegment, EndPointsExactWhateverTheCurvature) {
    spline s;
    s.set({1, 2}, {4, -1}, {30, -7}, {-12, 5}, 3.7);
    dpoint a = s.point_at(0), b = s.point_at(s.h);
    EXPECT_DOUBLE_EQ(a.x, 1);
    EXPECT_DOUBLE_EQ(a.y, 2);
    EXPECT_DOUBLE_EQ(b.x, 4);
    EXPECT_DOUBLE_EQ(b.y, -1);
    // The derivative is that of the point formula.
    double t = 1.3, e = 1e-6;
    // The error of a central difference shrinks with e squared, so the 1e-6 tolerance leaves ample
    // room.
    dpoint d = s.tangent_at(t), p = s.point_at(t + e), q = s.point_at(t - e);
    EXPECT_NEAR(d.x, (p.x - q.x) / (2 * e), 1e-6);
    EXPECT_NEAR(d.y, (p.y - q.y) / (2 * e), 1e-6);
    dpoint m = s.second_at(0);
    EXPECT_DOUBLE_EQ(m.x, 30);
}

TEST(SplineSegment, StraightSegmentNearestAndSignedDistance) {
    spline s;
    s.set({0, 0}, {2, 0}, {0, 0}, {0, 0}, 2);
    // Length and h are both 2, so here t equals x.
    EXPECT_NEAR(s.nearest_t({1, 0.5}), 1, 1e-5 * 2);
    spline_cache c;
    EXPECT_NEAR(s.distance({1, 0.5}, c), 0.5, 1e-9);    // left of travel: positive
    EXPECT_NEAR(s.distance({1, -0.5}, c), -0.5, 1e-9);  // right: negative
    EXPECT_EQ(s.nearest_t({5, 1}), 2);                   // beyond the end: the end wins
    EXPECT_EQ(s.nearest_t({-5, 1}), 0);
    EXPECT_EQ(s.curve_radius({1, 1}), 1e37);
}

TEST(SplineSegment, NormalReusesTheDistanceSearch) {
    spline s;
    s.set({0, 0}, {2, 0}, {0, 1}, {0, -1}, 2);
    spline_cache c;
    double n[3];
    s.normal(n, {1, 0.7}, c);
    s.normal(n, {1, 0.7}, c);
    EXPECT_EQ(c.searches, 1);
    dpoint t = s.tangent_at(c.tnear);
    // The normal is the tangent turned a quarter to the right, toward negative distances, and
    // keeps the tangent's length.
    EXPECT_EQ(n[0], t.y);
    EXPECT_EQ(n[1], -t.x);
    s.normal(n, {1.2, 0.7}, c);
    EXPECT_EQ(c.searches, 2);
}

TEST(SplineSegment, ThreadsKeepTheirOwnCache) {
    spline s;
    s.set({0, 0}, {2, 0}, {0, 3}, {0, -3}, 2);
    std::vector<double> got(4);
    std::vector<std::thread> th;
    for (int k = 0; k < 4; ++k)
        th.emplace_back([&, k] {
            double sum = 0;
            for (int i = 0; i < 2000; ++i) {
                dpoint p{0.1 + 0.0009 * i, 0.3 * k - 0.4};
                double n[3];
                sum += s.distance(p);
                s.normal(n, p);
                sum += n[0] + n[1];
            }
            // Each thread writes only its own element, and the sums are read after the joins.
            got[std::size_t(k)] = sum;
        });
    for (auto& t : th) t.join();
    for (int k = 0; k < 4; ++k) {
        spline_cache c;
        double sum = 0;
        for (int i = 0; i < 2000; ++i) {
            dpoint p{0.1 + 0.0009 * i, 0.3 * k - 0.4};
            double n[3];
            sum += s.distance(p, c);
            s.normal(n, p, c);
            sum += n[0] + n[1];
        }
        // Exact equality is fair because both sides do the same operations in the same order; a
        // nearest point taken from another thread would change the sum.
        EXPECT_EQ(got[std::size_t(k)], sum);
    }
}

TEST(SplineSegment, CrossingsLeftOfThePoint) {
    spline s;
    s.set({0, -1}, {0, 1}, {0, 0}, {0, 0}, 2);  // the segment x = 0 from y -1 to 1
    // The crossing at x = 0 lies left of x = 1 and counts, but not for x = -1.
    EXPECT_EQ(s.cross_yline({1, 0}), 1);
    EXPECT_EQ(s.cross_yline({-1, 0}), 0);
    EXPECT_EQ(s.cross_yline({1, -1}), 0);  // the end itself never counts
}

TEST(CubicRoots, KnownPolynomials) {
    struct Case { double a, b, c, d; std::vector<double> roots; };
    const Case cases[] = {
        {1, -1.5, 0.56, -0.06, {0.2, 0.3, 1.0}},  // (u - .2)(u - .3)(u - 1), 1 rejected at the top
        {2, -1.8, 0.48, -0.04, {0.2, 0.5}},       // double root 0.2: listed once
        {1, 0, 0, -0.125, {0.5}},                 // u^3 = 1/8
        {1, 1, 1, 1, {}},                         // root -1 only: rejected
        {0, 1, -0.9, 0.2, {0.4, 0.5}},            // quadratic
        {0, 0, 2, -1, {0.5}},                     // linear
        {0, 0, 0, 1, {}},                         // no equation
    };
    for (const auto& c : cases) {
        rootlist l;
        l.lo = 1e-9;
        // The upper limit counts from 1: roots must stay below 1 - 1e-6, which turns away 1.0 and
        // keeps 0.5.
        l.hi = -1e-6;
        spline::cubic_roots(l, c.a, c.b, c.c, c.d);
        std::vector<double> got(l.roots.begin(), l.roots.end());
        std::sort(got.begin(), got.end());
        std::vector<double> want;
        for (double r : c.roots)
            if (r < 1 - 1e-6) want.push_back(r);
        ASSERT_EQ(got.size(), want.size()) << c.a << " " << c.b << " " << c.c << " " << c.d;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6);
    }
}

}  // namespace
