// Domains whose shapes are easy to get wrong, meshed end to end and checked
// against their true areas: a spline path that bulges past its joints.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

struct pt { double x, y; };

// The natural cubic spline through the points over the parameter s (second
// derivatives zero at both ends), solved by the tridiagonal sweep.
std::vector<double> natural_second(const std::vector<double>& s, const std::vector<double>& v) {
    std::size_t n = s.size();
    std::vector<double> diag(n, 1), upper(n, 0), rhs(n, 0), m(n, 0);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        double h0 = s[i] - s[i - 1], h1 = s[i + 1] - s[i];
        double lower = h0 / 6;
        diag[i] = (h0 + h1) / 3 - lower * upper[i - 1] / diag[i - 1];
        upper[i] = h1 / 6;
        rhs[i] = (v[i + 1] - v[i]) / h1 - (v[i] - v[i - 1]) / h0 - lower * rhs[i - 1] / diag[i - 1];
    }
    for (std::size_t i = n - 2; i >= 1; --i) m[i] = (rhs[i] - upper[i] * m[i + 1]) / diag[i];
    return m;
}

// The point of interval k of the spline at parameter t.
pt spline_at(const std::vector<pt>& p, const std::vector<double>& s, const std::vector<double>& mx,
             const std::vector<double>& my, std::size_t k, double t) {
    double h = s[k + 1] - s[k], a = (s[k + 1] - t) / h, b = 1 - a, q = h * h / 6;
    return {a * p[k].x + b * p[k + 1].x + ((a * a * a - a) * mx[k] + (b * b * b - b) * mx[k + 1]) * q,
            a * p[k].y + b * p[k + 1].y + ((a * a * a - a) * my[k] + (b * b * b - b) * my[k + 1]) * q};
}

// The area under the path: the spline through the points, parametrised by
// its own arc length, closed by the straight line back to the first point
// (the shoelace over the curve, finely sampled).
double spline_path_area(const std::vector<pt>& p) {
    std::size_t n = p.size();
    std::vector<double> s(n, 0), mx, my;
    for (std::size_t k = 1; k < n; ++k) s[k] = s[k - 1] + std::hypot(p[k].x - p[k - 1].x, p[k].y - p[k - 1].y);
    const int fine = 20000;
    for (int pass = 0; pass < 30; ++pass) {
        mx = natural_second(s, {p[0].x, p[1].x, p[2].x, p[3].x});
        my = natural_second(s, {p[0].y, p[1].y, p[2].y, p[3].y});
        std::vector<double> t(n, 0);
        for (std::size_t k = 0; k + 1 < n; ++k) {
            pt prev = p[k];
            double len = 0;
            for (int i = 1; i <= fine; ++i) {
                pt q = spline_at(p, s, mx, my, k, s[k] + (s[k + 1] - s[k]) * i / fine);
                len += std::hypot(q.x - prev.x, q.y - prev.y);
                prev = q;
            }
            t[k + 1] = t[k] + len;
        }
        s = t;
    }
    mx = natural_second(s, {p[0].x, p[1].x, p[2].x, p[3].x});
    my = natural_second(s, {p[0].y, p[1].y, p[2].y, p[3].y});
    double twice = 0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        pt prev = p[k];
        for (int i = 1; i <= fine; ++i) {
            pt q = spline_at(p, s, mx, my, k, s[k] + (s[k + 1] - s[k]) * i / fine);
            twice += prev.x * q.y - q.x * prev.y;
            prev = q;
        }
    }
    twice += p[n - 1].x * p[0].y - p[0].x * p[n - 1].y;
    return twice / 2;
}

}  // namespace

// The last spline segment swings out past x = 2 on its way up; the domain
// holds the whole bulge and the mesh covers the true area.
TEST(DomainShapes, ASplineThatBulgesPastItsJointsMeshesWithItsTrueArea) {
    const std::vector<pt> points = {{0, 0}, {1, 0.2}, {2, 0}, {2, 1}};
    double want = spline_path_area(points);
    e2e::sandbox box;
    box.write("bulge.pde",
              "TITLE 'bulge'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
              "BOUNDARIES\n  REGION 1\n"
              "    START(0,0) VALUE(u) = 0 SPLINE TO (1,0.2) TO (2,0) TO (2,1) LINE TO CLOSE\n"
              "PLOTS\n  SUMMARY('s')\n    REPORT(integral(1)) AS 'area'\nEND\n");
    e2e::outcome o = box.run("bulge.pde", 60);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    auto got = e2e::reported(o.output, "area");
    ASSERT_TRUE(got.has_value()) << o.output;
    EXPECT_NEAR(*got, want, 1e-4 * want);
}
