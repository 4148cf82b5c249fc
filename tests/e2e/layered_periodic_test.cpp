// A layered script with periodic sidewalls through quorvan -S: the plan's
// right end tied to its left by PERIODIC(x - 1), extruded between two
// surfaces.  u = sin(2 pi x + 0.3) + z solves div(grad u) + 4 pi^2 sin(2 pi x
// + 0.3) = 0 with u given on the bottom and top: the nodes inside the two
// walls are tied as well as those on their edges, or the walls act as
// insulated ends and u(0.25, y, 0.5) comes out near 2.2 instead of 1.455.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

// A fixed point on a vertical edge whose partner is its periodic image: both
// edges are cut at the point's height, so they keep the same nodes at the
// mapped places and the point is a node of the mesh, as is its image.  One
// point stands on each side of the pairing.  The edge with the point used to
// get its own layout, and the point was lost from the mesh.  ERRLIM 5e-4
// refines far enough for the values' tolerance: the default limit is met at
// a grid whose error at the two points is about 0.015.
TEST(LayeredPeriodic, AFixedPointOnAPeriodicVerticalEdgeIsKeptOnBothImages) {
    struct Case {
        double x, y, z;  // the point; its image is at 1 - x
    };
    const Case cases[] = {{1, 0, 0.37}, {0, 1, 0.2}};
    std::string points;
    for (const Case& c : cases) {
        char point[120];
        std::snprintf(point, sizeof point, "  NODE POINT (%.17g, %.17g, %.17g)\n", c.x, c.y, c.z);
        points += point;
    }
    const std::string script =
        "TITLE 'periodic point'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 4\n  order = 1\n  errlim = 5e-4\n"
        "VARIABLES u\n"
        "EQUATIONS\n  u: div(grad(u)) + 4*pi^2*sin(2*pi*x + 0.3) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n"
        "  SURFACE 'top' z = 1\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = sin(2*pi*x + 0.3)\n"
        "  SURFACE 'top' VALUE(u) = sin(2*pi*x + 0.3) + 1\n  REGION 1\n    START(0, 0)\n"
        "    NATURAL(u) = 0 LINE TO (1, 0)\n    PERIODIC(x - 1) LINE TO (1, 1)\n"
        "    NATURAL(u) = 0 LINE TO (0, 1) TO CLOSE\n" + points +
        "PLOTS\n  TRANSFER(u) FILE 'mesh.dat'\n  SUMMARY('p')\n    REPORT(val(u, 0.25, 0.5, 0.5)) AS 'q1'\n"
        "    REPORT(val(u, 0.75, 0.5, 0.5)) AS 'q3'\nEND\n";
    e2e::sandbox box;
    box.write("walls.pde", script);
    e2e::outcome o = box.run("walls.pde", 120);
    if (o.exit_code == 4) GTEST_SKIP() << "the three-dimensional grid stage is not built";
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    ASSERT_TRUE(box.exists("mesh.dat"));
    const std::string text = box.read("mesh.dat");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.z));
        EXPECT_LT(e2e::nearest_node(text, c.x, c.y, c.z), 1e-12);
        EXPECT_LT(e2e::nearest_node(text, 1 - c.x, c.y, c.z), 1e-12);
    }
    const double pi = 3.14159265358979323846;
    for (const double x : {0.25, 0.75}) {
        const auto v = e2e::reported(o.log, x < 0.5 ? "q1" : "q3");
        ASSERT_TRUE(v) << o.log;
        EXPECT_NEAR(*v, std::sin(2 * pi * x + 0.3) + 0.5, 0.015);
    }
}
