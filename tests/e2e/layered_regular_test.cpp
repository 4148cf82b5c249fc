// REGULAR_MESH over layered plans through quorvan -S.  The table mesh of a
// surface joins the points of one grid over the plan; where an arc, a
// slanted side or a region boundary between grid lines passes through a
// grid cell, the cell is cut along the boundary nodes laid out where the
// edges cross the grid lines (a band there was left uncovered and the
// sidewalls found no surface nodes to meet, "Incomplete Bounding Mesh").
// The volumes under z = 0.5 + 0.1 x have closed forms; the quadratic cells
// follow the half disc's arc.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "e2e/e2e.h"

TEST(LayeredRegular, ARegularMeshCoversEveryPlan) {
    const double pi = 3.14159265358979323846;
    struct Case {
        const char* name;
        const char* top;
        const char* regions;
        int order;
        double volume, tolerance;  // the summary prints six decimals
    };
    const Case cases[] = {
        {"unit square", "0.5 + 0.1*x", "START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE", 1, 0.55, 1e-6},
        {"half disc", "0.5", "START(1,0) ARC(CENTER=0,0) ANGLE=180 LINE TO CLOSE", 2, pi / 4, 1e-5},
        {"half disc, linear", "0.5", "START(1,0) ARC(CENTER=0,0) ANGLE=180 LINE TO CLOSE", 1, pi / 4, 0.01},
        {"slanted side", "0.5 + 0.1*x", "START(0,0) LINE TO (1,0) TO (0.6,1) TO (0,1) TO CLOSE", 1,
         0.4 + 0.05 * (1 - 0.4 + 0.16 / 3), 1e-6},
        {"two regions", "0.5 + 0.1*x",
         "START(0,0) LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n  REGION 2\n"
         "    START(0.43,0) LINE TO (2,0) TO (2,1) TO (0.43,1) TO CLOSE",
         2, 1.2, 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script =
            "TITLE 'regular'\nCOORDINATES cartesian3\nSELECT\n  regular_mesh\n  regrid = off\n  order = " +
            std::to_string(c.order) +
            "\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  SURFACE z = 0\n  SURFACE z = " + c.top +
            "\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  REGION 1\n    " + c.regions +
            "\nPLOTS\n  SUMMARY('s')\n    REPORT(INTEGRAL(1)) AS 'volume'\nEND\n";
        e2e::sandbox box;
        box.write("regular.pde", script);
        const e2e::outcome o = box.run("regular.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        EXPECT_EQ(o.output.find("Incomplete Bounding Mesh"), std::string::npos) << o.output;
        const auto v = e2e::reported(o.log, "volume");
        ASSERT_TRUE(v) << o.log;
        EXPECT_NEAR(*v, c.volume, c.tolerance);
    }
}
