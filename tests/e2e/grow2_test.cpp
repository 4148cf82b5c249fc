// GROW2, end to end: a rectangle with a small round hole meshed with the
// spacing growing from the hole at rates up to ten times the usual, read back
// from the run's VTK export (its triangles, their area and least angle).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

std::string hole_script(double grow2, bool relax, double cy) {
    std::ostringstream s;
    s << "TITLE 'hole'\nSELECT\n    GROW2 = " << grow2 << "\n    RELAX = " << (relax ? "ON" : "OFF") << R"(
VARIABLES
    u
EQUATIONS
    u: div(grad(u)) + 1 = 0
BOUNDARIES
    REGION 1
        START(0, 0) VALUE(u) = 0  LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE
        EXCLUDE START(1.02, )" << cy << ") VALUE(u) = 0  ARC(CENTER = 1, " << cy << R"() ANGLE = 360
PLOTS
    VTK(u)
END
)";
    return s.str();
}

// The straight triangles of a legacy VTK file (first three points of each cell).
struct triangles {
    std::vector<double> xyz;
    std::vector<std::vector<int>> cells;

    explicit triangles(const std::string& text) {
        std::istringstream in(text);
        std::string word;
        while (in >> word) {
            if (word == "POINTS") {
                int n = 0;
                in >> n >> word;
                xyz.resize(std::size_t(3 * n));
                for (double& v : xyz) in >> v;
            } else if (word == "CELLS") {
                int n = 0, size = 0;
                in >> n >> size;
                for (int c = 0; c < n; ++c) {
                    int k = 0;
                    in >> k;
                    std::vector<int> p(static_cast<std::size_t>(k));
                    for (int& i : p) in >> i;
                    cells.push_back(p);
                }
            }
        }
    }
    const double* at(int i) const { return &xyz[std::size_t(3 * i)]; }
    double signed_area(const std::vector<int>& p) const {
        const double *a = at(p[0]), *b = at(p[1]), *c = at(p[2]);
        return 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
    }
    double least_angle() const {
        double least = 180;
        for (const auto& p : cells)
            for (int v = 0; v < 3; ++v) {
                const double *a = at(p[std::size_t(v)]), *b = at(p[std::size_t((v + 1) % 3)]),
                             *d = at(p[std::size_t((v + 2) % 3)]);
                const double ux = b[0] - a[0], uy = b[1] - a[1], wx = d[0] - a[0], wy = d[1] - a[1];
                least = std::min(least, std::atan2(std::fabs(ux * wy - uy * wx), ux * wx + uy * wy) * 180 / M_PI);
            }
        return least;
    }
};

}  // namespace

TEST(Grow2, FastGrowthFromASmallHoleMeshesTheDomain) {
    // Every rate closes the front and covers the rectangle less the hole
    // once; with relaxation the least angle keeps at 20 degrees, and the
    // front's own cells (relaxation off) are sound enough to be integrated
    // on their curved sides, also where the hole nearly touches the edge.
    struct Case {
        double grow2;
        bool relax;
        double cy;     // height of the hole's centre
        double least;  // degrees
    };
    const Case cases[] = {
        {0.3, true, 0.5, 20},   {1, true, 0.5, 20},   {2, true, 0.5, 20},    {3, true, 0.5, 20},
        {1, false, 0.5, 15},    {3, false, 0.5, 15},  {1, false, 0.05, 10},  {1, true, 0.05, 20},
    };
    const double r = 0.02;
    for (const Case& c : cases) {
        SCOPED_TRACE("GROW2 " + std::to_string(c.grow2) + (c.relax ? " relaxed" : " unrelaxed") + " hole at " +
                     std::to_string(c.cy));
        e2e::sandbox box;
        box.write("hole.pde", hole_script(c.grow2, c.relax, c.cy));
        const e2e::outcome o = box.run("hole.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        ASSERT_TRUE(box.exists("hole_01.vtk")) << o.log;
        const triangles m(box.read("hole_01.vtk"));
        double area = 0;
        for (const auto& p : m.cells) {
            const double a = m.signed_area(p);
            EXPECT_GT(a, 0);
            area += a;
        }
        // The hole is a polygon inscribed in its circle.
        EXPECT_NEAR(area, 2 - M_PI * r * r, 0.2 * r * r);
        EXPECT_GE(m.least_angle(), c.least);
    }
}
