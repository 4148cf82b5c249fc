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
#include "e2e/vtkmesh.h"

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

using triangles = e2e::vtk_mesh;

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
