// A layered surface with a crease, through quorvan -S with BREAKS: the
// layout of the surface's boundary finds where the crease crosses each
// edge and puts a node there, so the surface mesh can bend along it.  The
// crease search evaluates the surface in the run's context; without one it
// found nothing and the nodes stayed where the even spacing put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"

TEST(LayeredCreases, TheBoundaryLayoutPutsANodeWhereACreaseCrossesAnEdge) {
    // The top z = 1 + 0.3 |x - 0.43| (or the same in y) creases over a line
    // that crosses two sides of the unit square; the top's height there is 1.
    struct Case {
        const char* top;
        double x1, y1, x2, y2;  // where the crease meets the square's sides
    };
    const Case cases[] = {{"1 + 0.3*abs(x - 0.43)", 0.43, 0, 0.43, 1}, {"1 + 0.3*abs(y - 0.61)", 0, 0.61, 1, 0.61}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top);
        const std::string script =
            std::string("TITLE 'crease'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 5\n  regrid = off\n  order = 1\n"
                        "  breaks = on\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n"
                        "  SURFACE z = 0\n  SURFACE z = ") +
            c.top +
            "\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  REGION 1\n"
            "    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
            "PLOTS\n  TRANSFER(u) FILE 'mesh.dat'\n  SUMMARY('s')\n    REPORT(INTEGRAL(1)) AS 'volume'\nEND\n";
        e2e::sandbox box;
        box.write("crease.pde", script);
        const e2e::outcome o = box.run("crease.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        ASSERT_TRUE(box.exists("mesh.dat"));
        const std::string text = box.read("mesh.dat");
        // The search ends within a small share of the spacing (0.2 here).
        EXPECT_LT(e2e::nearest_node(text, c.x1, c.y1, 1), 1e-3);
        EXPECT_LT(e2e::nearest_node(text, c.x2, c.y2, 1), 1e-3);
        // Linear cells over the bent top: the volume 1 + 0.3 (a^2 + b^2) / 2
        // of the two slopes, to the chords' error.
        const double a = c.x1 > 0 ? c.x1 : c.y1, b = 1 - a;
        const auto v = e2e::reported(o.log, "volume");
        ASSERT_TRUE(v) << o.log;
        EXPECT_NEAR(*v, 1 + 0.3 * (a * a + b * b) / 2, 0.005);
    }
}

// With BREAKS the surface mesh follows a crease across its inside as well:
// nodes move onto (or are put on) the crease line, so the linear cells of
// the creased top bend along it and the volume under the top, made of two
// planes, comes out to the crease search's tolerance.  The top was meshed
// in its plan with its functions detached from the mesh, so the crease
// following found nothing there and only the boundary got crease nodes.
TEST(LayeredCreases, TheSurfaceMeshFollowsACreaseAcrossItsInside) {
    for (int ngrid : {6, 10}) {
        SCOPED_TRACE("NGRID " + std::to_string(ngrid));
        const std::string script =
            "TITLE 'crease'\nCOORDINATES cartesian3\nSELECT\n  ngrid = " + std::to_string(ngrid) +
            "\n  regrid = off\n  order = 1\n  breaks = on\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
            "EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1 + 0.5*abs(x - 0.5)\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n"
            "  REGION 1\n    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
            "PLOTS\n  TRANSFER(u) FILE 'mesh.dat'\n  SUMMARY('s')\n    REPORT(INTEGRAL(1)) AS 'volume'\nEND\n";
        e2e::sandbox box;
        box.write("crease.pde", script);
        const e2e::outcome o = box.run("crease.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        // The volume 1 + 0.5 / 4: the chords that cut the crease cost about
        // 1.7e-3 at NGRID 6.
        const auto v = e2e::reported(o.log, "volume");
        ASSERT_TRUE(v) << o.log;
        EXPECT_NEAR(*v, 1.125, 1e-4);
        // The top's nodes on the crease x = 0.5 (within the search's
        // tolerance) run along it from y = 0 to 1 at about the spacing.
        ASSERT_TRUE(box.exists("mesh.dat"));
        const auto nodes = e2e::transfer_nodes(box.read("mesh.dat"));
        ASSERT_GT(nodes.size(), 0u);
        std::vector<double> ys;
        for (const auto& n : nodes)
            if (std::fabs(n[0] - 0.5) < 1e-3 && std::fabs(n[2] - 1) < 1e-3) ys.push_back(n[1]);
        std::sort(ys.begin(), ys.end());
        ASSERT_GE(ys.size(), 2u);
        EXPECT_LT(ys.front(), 1e-9);
        EXPECT_GT(ys.back(), 1 - 1e-9);
        double gap = 0;
        for (std::size_t k = 1; k < ys.size(); ++k) gap = std::max(gap, ys[k] - ys[k - 1]);
        EXPECT_LT(gap, 2.0 / ngrid) << ys.size() << " crease nodes";
    }
}

// A crease through corners of the plan (and one at a shallow bend): the
// surface front sized its cells by the surface's bend, which a crease makes
// without bound, so from the corner it crept along the crease a thousandth
// at a time until it gave up.  Every case now meshes; the volume under the
// top is 1 + a/3 for z = 1 + a |x -+ y ...| (the mean of |x - y| over the
// square is 1/3), and the linear u = x + 2y + 3z comes back exactly.
TEST(LayeredCreases, ACreaseThroughCornersOfThePlanMeshes) {
    struct Case {
        const char* top;
        double a;  // the slope's jump factor: volume 1 + a / 3
        int ngrid;
        bool breaks;
    };
    const Case cases[] = {{"1 + 0.5*abs(x - y)", 0.5, 6, true},      {"1 + 0.5*abs(x - y)", 0.5, 6, false},
                          {"1 + 0.5*abs(x - y)", 0.5, 10, true},     {"1 + 0.5*abs(x - y)", 0.5, 10, false},
                          {"1 + 0.5*abs(x + y - 1)", 0.5, 6, true},  {"1 + 0.5*abs(x + y - 1)", 0.5, 10, false},
                          {"1 + 0.2*abs(x - y)", 0.2, 5, true},      {"1 + 0.2*abs(x - y)", 0.2, 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.top) + " NGRID " + std::to_string(c.ngrid) + (c.breaks ? " breaks" : ""));
        const std::string script =
            "TITLE 'corner crease'\nCOORDINATES cartesian3\nSELECT\n  ngrid = " + std::to_string(c.ngrid) +
            "\n  regrid = off\n  order = 1\n  breaks = " + (c.breaks ? "on" : "off") +
            "\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) = 0\nEXTRUSION\n  SURFACE z = 0\n  SURFACE z = " + c.top +
            "\nBOUNDARIES\n  SURFACE 1 VALUE(u) = x + 2*y + 3*z\n  SURFACE 2 VALUE(u) = x + 2*y + 3*z\n"
            "  REGION 1\n    START(0,0) VALUE(u) = x + 2*y + 3*z LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
            "PLOTS\n  SUMMARY('s')\n    REPORT(INTEGRAL(1)) AS 'volume'\n"
            "    REPORT(GLOBALMAX(abs(u - x - 2*y - 3*z))) AS 'err'\nEND\n";
        e2e::sandbox box;
        box.write("corner.pde", script);
        const e2e::outcome o = box.run("corner.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto v = e2e::reported(o.log, "volume");
        const auto err = e2e::reported(o.log, "err");
        ASSERT_TRUE(v && err) << o.log;
        const double exact = 1 + c.a / 3;
        // With BREAKS the top's cells bend along the crease; without, the
        // chords across the valley stand above it by a share of the spacing.
        if (c.breaks) EXPECT_NEAR(*v, exact, 1e-4);
        else {
            EXPECT_GT(*v, exact - 1e-4);
            EXPECT_LT(*v, exact + 1e-2);
        }
        EXPECT_LT(*err, 1e-8);
    }
}
