// Fixed points of a layered domain through quorvan -S: NODE POINT (x, y, z)
// outside the volume (beside the plan, above the top or below the bottom)
// stops the run at the point with the script error a plan point outside
// every region gets; points inside or on a surface run to the end.  Such a
// point used to be left out of the mesh without a word.  A point on a
// sidewall, outer or between two regions, flat or curved, is a node of the
// wall's mesh (the volume front was handed it as a free node on its shell
// and failed), and one on a surface's boundary edge is a node of that edge
// (the surface mesh split its side alone and the shell stayed open).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"

TEST(LayeredFixpoints, AVolumePointOutsideEveryLayerIsAScriptError) {
    struct Case {
        const char* surfaces;
        const char* point;
        bool outside;
    };
    const Case cases[] = {
        {"z = 0, 1", "(2.5, 0.5, 0.5)", true},       // beside the plan
        {"z = 0, 1", "(0.5, 0.5, 1.7)", true},       // above the top
        {"z = 0, 1", "(0.5, 0.5, -0.2)", true},      // below the bottom
        {"z = 0, 0.5, 1", "(0.5, 0.5, 1.25)", true},  // above a two-layer stack
        {"z = 0, 1 + 0.5*x", "(0.8, 0.5, 1.3)", false},  // under a sloping top
        {"z = 0, 1 + 0.5*x", "(0.2, 0.5, 1.3)", true},   // over it
        {"z = 0, 1", "(0.5, 0.5, 1)", false},        // on the top
        {"z = 0, 0.5, 1", "(0.37, 0.41, 0.75)", false},
        {"z = 0, 1", "(2.5, 0.5)", true},            // a plan point beside the plan
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.surfaces) + " " + c.point);
        const std::string script =
            std::string("TITLE 'fixed'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 4\n  regrid = off\n"
                        "VARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  ") +
            c.surfaces +
            "\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  REGION 1\n"
            "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n  NODE POINT " +
            c.point + "\nPLOTS\n  SUMMARY('s')\n    REPORT(INTEGRAL(1)) AS 'volume'\nEND\n";
        e2e::sandbox box;
        box.write("fixed.pde", script);
        const e2e::outcome o = box.run("fixed.pde", 120);
        if (c.outside) {
            EXPECT_EQ(o.exit_code, 2) << o.output;
            // Line 15 holds the point; the position is the point's end.
            const std::string where = "Line 15 Col " + std::to_string(14 + std::string(c.point).size()) + ":";
            EXPECT_NE(o.output.find(where), std::string::npos) << o.output;
            EXPECT_NE(o.output.find("Fixed Point is Outside Domain!\nClick 'Domain'"), std::string::npos) << o.output;
            EXPECT_EQ(e2e::reported(o.output, "volume"), std::nullopt) << o.output;
        } else {
            EXPECT_EQ(o.exit_code, 0) << o.output << o.log;
            EXPECT_TRUE(e2e::reported(o.log, "volume")) << o.log;
        }
    }
}

TEST(LayeredFixpoints, APointOnASidewallIsANodeOfItsMesh) {
    const double pi = 3.14159265358979323846;
    const std::string square = "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
    const std::string halves = square + "  REGION 2\n    START(0.5,0) LINE TO (1,0) TO (1,1) TO (0.5,1) TO CLOSE\n";
    const std::string bulge = square + "  REGION 2\n    START(1,0) ARC(CENTER=1,0.5) ANGLE=180 LINE TO CLOSE\n";
    const double c45 = std::sqrt(0.5);
    struct Case {
        const char* name;
        const std::string* plan;
        double x, y, z;
        double volume, tolerance;
    };
    const Case cases[] = {
        {"front wall", &square, 0.5, 0, 0.3, 1, 1e-6},
        {"right wall", &square, 1, 0.37, 0.61, 1, 1e-6},
        {"back wall", &square, 0.63, 1, 0.61, 1, 1e-6},
        {"left wall", &square, 0, 0.4, 0.61, 1, 1e-6},
        {"wall between two regions", &halves, 0.5, 0.3, 0.4, 1, 1e-6},
        {"arc wall", &bulge, 1 + 0.5 * c45, 0.5 - 0.5 * c45, 0.4, 1 + pi / 8, 0.01},
        {"top edge of a wall", &square, 0.5, 0, 1, 1, 1e-6},
        {"bottom edge of a wall", &square, 1, 0.3, 0, 1, 1e-6},
        {"edge of the surface between two layers", &square, 0.41, 1, 0.5, 1, 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char point[120];
        std::snprintf(point, sizeof point, "  NODE POINT (%.17g, %.17g, %.17g)\n", c.x, c.y, c.z);
        const std::string script =
            "TITLE 'wall point'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 4\n  regrid = off\n"
            "VARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  z = 0, 0.5, 1\nBOUNDARIES\n"
            "  SURFACE 1 VALUE(u) = 0\n" + *c.plan + point +
            "PLOTS\n  TRANSFER(u) FILE 'mesh.dat'\n  SUMMARY('s')\n    REPORT(INTEGRAL(1)) AS 'volume'\nEND\n";
        e2e::sandbox box;
        box.write("wall.pde", script);
        const e2e::outcome o = box.run("wall.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto v = e2e::reported(o.log, "volume");
        ASSERT_TRUE(v) << o.log;
        EXPECT_NEAR(*v, c.volume, c.tolerance);
        ASSERT_TRUE(box.exists("mesh.dat"));
        EXPECT_LT(e2e::nearest_node(box.read("mesh.dat"), c.x, c.y, c.z), 1e-12);
    }
}

// Fixed points on one vertical edge closer than the spacing there: each
// cuts the edge's column, so both (or all three) are nodes of the mesh and
// the volume front meets them on its shell.  The second of two such points
// used to snap to the same column node as the first, was left to the front
// as a free node on the edge and the front failed.  u = x + 2y + 3z, held on
// the whole boundary, is reproduced on the mesh that results.
TEST(LayeredFixpoints, PointsCloseTogetherOnAVerticalEdgeAreAllNodes) {
    struct Case {
        const char* name;
        const char* plan;
        int ngrid;
        std::vector<std::array<double, 3>> points;
    };
    const char* const square = "  REGION 1\n    START(0,0) VALUE(u) = ex LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
    const char* const halves =
        "  REGION 1\n    START(0,0) VALUE(u) = ex LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "  REGION 2\n    START(0.5,0) LINE TO (1,0) TO (1,1) TO (0.5,1) TO CLOSE\n";
    const Case cases[] = {
        {"two points on an outer corner", square, 10, {{1, 0, 0.5}, {1, 0, 0.52}}},
        {"three points on an outer corner", square, 4, {{0, 1, 0.5}, {0, 1, 0.52}, {0, 1, 0.55}}},
        {"two points apart on one edge", square, 10, {{1, 1, 0.3}, {1, 1, 0.7}}},
        {"two points on an inner joint", halves, 10, {{0.5, 0, 0.4}, {0.5, 0, 0.41}}},
        {"two points near the bottom", square, 6, {{0, 0, 0.01}, {0, 0, 0.03}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string points;
        for (const auto& p : c.points) {
            char line[120];
            std::snprintf(line, sizeof line, "  NODE POINT (%.17g, %.17g, %.17g)\n", p[0], p[1], p[2]);
            points += line;
        }
        const std::string script =
            "TITLE 'edge points'\nCOORDINATES cartesian3\nSELECT\n  ngrid = " + std::to_string(c.ngrid) +
            "\n  regrid = off\nVARIABLES u\nDEFINITIONS\n  ex = x + 2*y + 3*z\nEQUATIONS\n  u: div(grad(u)) = 0\n"
            "EXTRUSION\n  z = 0, 1\nBOUNDARIES\n  SURFACE 1 VALUE(u) = ex\n  SURFACE 2 VALUE(u) = ex\n" +
            c.plan + points +
            "PLOTS\n  TRANSFER(u) FILE 'mesh.dat'\n  SUMMARY('s')\n    REPORT(INTEGRAL(1)) AS 'volume'\n"
            "    REPORT(SQRT(INTEGRAL((u - ex)^2))) AS 'l2'\nEND\n";
        e2e::sandbox box;
        box.write("edge.pde", script);
        const e2e::outcome o = box.run("edge.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto v = e2e::reported(o.log, "volume");
        ASSERT_TRUE(v) << o.log;
        EXPECT_NEAR(*v, 1, 1e-10);
        const auto l2 = e2e::reported(o.log, "l2");
        ASSERT_TRUE(l2) << o.log;
        // The linear field is in the basis: what is left is the linear solve's, which stops at
        // an energy-norm error of 1e-8 of the field's.
        EXPECT_LT(*l2, 1e-8);
        ASSERT_TRUE(box.exists("mesh.dat"));
        const std::string mesh = box.read("mesh.dat");
        for (const auto& p : c.points) EXPECT_LT(e2e::nearest_node(mesh, p[0], p[1], p[2]), 1e-12);
    }
}
