// A layered script with periodic sidewalls through quorvan -S: the plan's
// right end tied to its left by PERIODIC(x - 1), extruded between two
// surfaces.  u = sin(2 pi x + 0.3) + z solves div(grad u) + 4 pi^2 sin(2 pi x
// + 0.3) = 0 with u given on the bottom and top: the nodes inside the two
// walls are tied as well as those on their edges, or the walls act as
// insulated ends and u(0.25, y, 0.5) comes out near 2.2 instead of 1.455.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "e2e/e2e.h"

TEST(LayeredPeriodic, PeriodicSidewallsTieTheirFaceNodes) {
    const std::string script =
        "TITLE 'periodic walls'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 4\n  order = 1\nVARIABLES u\n"
        "EQUATIONS\n  u: div(grad(u)) + 4*pi^2*sin(2*pi*x + 0.3) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n"
        "  SURFACE 'top' z = 1\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = sin(2*pi*x + 0.3)\n"
        "  SURFACE 'top' VALUE(u) = sin(2*pi*x + 0.3) + 1\n  REGION 1\n    START(0, 0)\n"
        "    NATURAL(u) = 0 LINE TO (1, 0)\n    PERIODIC(x - 1) LINE TO (1, 1)\n"
        "    NATURAL(u) = 0 LINE TO (0, 1) TO CLOSE\nPLOTS\n  SUMMARY('p')\n"
        "    REPORT(val(u, 0.25, 0.5, 0.5)) AS 'q1'\n    REPORT(val(u, 0.75, 0.5, 0.5)) AS 'q3'\n"
        "    REPORT(val(u, 0.5, 0.3, 0.5)) AS 'mid'\nEND\n";
    e2e::sandbox box;
    box.write("walls.pde", script);
    e2e::outcome o = box.run("walls.pde", 120);
    if (o.exit_code == 4) GTEST_SKIP() << "the three-dimensional grid stage is not built";
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    const double pi = 3.14159265358979323846;
    struct point {
        const char* name;
        double x;
    };
    for (const point p : {point{"q1", 0.25}, point{"q3", 0.75}, point{"mid", 0.5}}) {
        SCOPED_TRACE(p.name);
        const auto v = e2e::reported(o.log, p.name);
        ASSERT_TRUE(v) << o.log;
        // The mesh's discretisation error at NGRID 4 is below 0.01.
        EXPECT_NEAR(*v, std::sin(2 * pi * p.x + 0.3) + 0.5, 0.015);
    }
}
