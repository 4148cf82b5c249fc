// A layered domain under a steep, curved top z = 1 + 3x + 0.2 sin(pi y)
// through quorvan -S: the top's cells have one size measured on the surface
// (meshed in the plan, the sides across the slope came out up to sqrt(10)
// times longer than those along it), the volume is its closed form
// 2.5 + 0.4 / pi, and the harmonic x^2 + y^2 - 2 z^2 held on the boundary
// is met within the error of quadratic cells of that size; a dome that
// turns vertical at its rim is meshed in the plan and keeps its answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e.h"
#include "e2e/vtkmesh.h"

namespace {

std::string script(int order, int ngrid) {
    return "TITLE 'steep top'\nSELECT\n  order = " + std::to_string(order) + "\n  ngrid = " + std::to_string(ngrid) +
           "\n  regrid = off\nCOORDINATES cartesian3\nVARIABLES u\nDEFINITIONS\n  ex = x^2 + y^2 - 2*z^2\n"
           "EQUATIONS\n  u: div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n  LAYER 'body'\n"
           "  SURFACE 'top' z = 1 + 3*x + 0.2*sin(pi*y)\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = ex\n"
           "  SURFACE 'top' VALUE(u) = ex\n  REGION 'r'\n"
           "    START(0, 0) VALUE(u) = ex LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n  VTK(u) FILE 'steep.vtk'\n  SUMMARY('steep')\n    REPORT(INTEGRAL(1)) AS 'volume'\n"
           "    REPORT(SQRT(INTEGRAL((u - ex)^2))) AS 'l2'\nEND\n";
}

double top_height(const double* p) { return 1 + 3 * p[0] + 0.2 * std::sin(M_PI * p[1]); }

// The lengths in space of the sides of the tetrahedra that lie in the top
// surface (both ends on it), each side once.
std::vector<double> top_sides(const e2e::vtk_mesh& m) {
    std::set<std::pair<int, int>> sides;
    auto on_top = [&](int i) { return std::fabs(m.at(i)[2] - top_height(m.at(i))) < 1e-5; };
    for (const auto& c : m.cells) {
        if (c.size() < 4) continue;
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b) {
                const int i = c[std::size_t(a)], j = c[std::size_t(b)];
                if (on_top(i) && on_top(j)) sides.insert({std::min(i, j), std::max(i, j)});
            }
    }
    std::vector<double> out;
    for (const auto& [i, j] : sides) {
        const double *p = m.at(i), *q = m.at(j);
        out.push_back(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SteepSurface, TheTopIsMeshedOnTheSurfaceAndTheAnswersHold) {
    const double volume = 2.5 + 0.4 / M_PI;
    struct steep_case {
        int order, ngrid;
        double l2;  // the least error the cells must reach
    };
    // Measured: 0.0355 at ORDER 1 (0.0415 meshed in the plan), 2.6e-4 at
    // ORDER 2 (4.1e-4 meshed in the plan).
    const steep_case cases[] = {{1, 12, 0.039}, {2, 12, 3.3e-4}};
    for (const steep_case& k : cases) {
        SCOPED_TRACE("ORDER " + std::to_string(k.order));
        e2e::sandbox box;
        box.write("steep.pde", script(k.order, k.ngrid));
        const e2e::outcome o = box.run("steep.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output;
        const auto v = e2e::reported(o.output, "volume"), l2 = e2e::reported(o.output, "l2");
        ASSERT_TRUE(v && l2) << o.output;
        // Linear cells cut the top's bend in y by chords.
        EXPECT_NEAR(*v, volume, k.order == 1 ? 0.02 : 1e-4) << o.output;
        EXPECT_LT(*l2, k.l2) << o.output;
        if (k.order != 1) continue;
        ASSERT_TRUE(box.exists("steep.vtk"));
        const std::vector<double> L = top_sides(e2e::vtk_mesh(box.read("steep.vtk")));
        ASSERT_GT(L.size(), 50u);
        // One size on the surface: the longest side within 1.6 times the
        // median (2.2 meshed in the plan).
        const double median = L[L.size() / 2];
        EXPECT_LT(L.back(), 1.6 * median) << "median " << median << " longest " << L.back();
        EXPECT_GT(L.front(), 0.5 * median) << "median " << median << " shortest " << L.front();
    }
}

}  // namespace

namespace {

// A dome over its circle turns vertical at its rim, where a mesh on the
// surface would have cells of no width in the plan: it is meshed in the
// plan as a gentler sheet is not, and its volume and answers hold.
TEST(SteepSurface, ADomeThatTurnsVerticalAtItsRimIsMeshed) {
    const std::string script =
        "TITLE 'dome'\nSELECT\n  order = 2\n  ngrid = 8\n  regrid = off\nCOORDINATES cartesian3\nVARIABLES u\n"
        "DEFINITIONS\n  ex = x^2 + y^2 - 2*z^2\nEQUATIONS\n  u: div(grad(u)) = 0\nEXTRUSION\n"
        "  SURFACE 'bottom' z = 0\n  LAYER 'body'\n  SURFACE 'top' z = 0.2 + sqrt(1 - x^2 - y^2)\n"
        "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = ex\n  SURFACE 'top' VALUE(u) = ex\n  REGION 'r'\n"
        "    START(1, 0) VALUE(u) = ex ARC(CENTER=0,0) ANGLE=360\nPLOTS\n  SUMMARY('dome')\n"
        "    REPORT(INTEGRAL(1)) AS 'volume'\n    REPORT(SQRT(INTEGRAL((u - ex)^2))) AS 'l2'\nEND\n";
    e2e::sandbox box;
    box.write("dome.pde", script);
    const e2e::outcome o = box.run("dome.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output;
    const auto v = e2e::reported(o.output, "volume"), l2 = e2e::reported(o.output, "l2");
    ASSERT_TRUE(v && l2) << o.output;
    // The cylinder of height 0.2 and the half ball.
    EXPECT_NEAR(*v, 0.2 * M_PI + 2 * M_PI / 3, 1e-3) << o.output;
    EXPECT_LT(*l2, 2e-3) << o.output;
}

}  // namespace
