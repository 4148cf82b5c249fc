// Layered meshes through quorvan -S: a fixed point on a vertical edge of
// the domain (a plan corner, between two surfaces) is a node of that edge's
// column, so of both wall faces beside it; the volume front used to be
// handed it as a free node on its shell and failed ("Mesh Construction Has
// Failed").  A REGULAR_MESH the plan's edges do not fit tells the user it is
// not honoured, once, and the run goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "e2e/e2e.h"

namespace {


int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace

TEST(LayeredColumns, APointOnAVerticalEdgeIsANodeOfItsColumn) {
    const std::string square = "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
    const std::string halves = square + "  REGION 2\n    START(0.5,0) LINE TO (1,0) TO (1,1) TO (0.5,1) TO CLOSE\n";
    struct Case {
        const char* name;
        const std::string* plan;
        const char* surfaces;
        double x, y, z;
        double x2, y2, z2;  // a second point (x2 < 0: none)
        double volume;
    };
    const Case cases[] = {
        {"outer corner", &square, "z = 0, 1", 1, 1, 0.37, -1, 0, 0, 1},
        {"first corner", &square, "z = 0, 1", 0, 0, 0.5, -1, 0, 0, 1},
        {"foot of two regions' wall", &halves, "z = 0, 1", 0.5, 0, 0.61, -1, 0, 0, 1},
        {"upper layer", &square, "z = 0, 0.5, 1", 1, 0, 0.8, -1, 0, 0, 1},
        {"sloping top", &square, "z = 0, 1 + 0.5*x", 1, 1, 1.2, -1, 0, 0, 1.25},
        {"two points on one edge", &square, "z = 0, 1", 0, 1, 0.3, 0, 1, 0.7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char point[240];
        int used = std::snprintf(point, sizeof point, "  NODE POINT (%.17g, %.17g, %.17g)\n", c.x, c.y, c.z);
        if (c.x2 >= 0)
            std::snprintf(point + used, sizeof point - std::size_t(used), "  NODE POINT (%.17g, %.17g, %.17g)\n", c.x2,
                          c.y2, c.z2);
        const std::string script =
            std::string("TITLE 'edge point'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 4\n  regrid = off\n"
                        "VARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  ") +
            c.surfaces + "\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n" + *c.plan + point +
            "PLOTS\n  TRANSFER(u) FILE 'mesh.dat'\n  SUMMARY('s')\n    REPORT(INTEGRAL(1)) AS 'volume'\nEND\n";
        e2e::sandbox box;
        box.write("edge.pde", script);
        const e2e::outcome o = box.run("edge.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto v = e2e::reported(o.log, "volume");
        ASSERT_TRUE(v) << o.log;
        // Plane faces: the tetrahedra fill the box exactly (six decimals printed).
        EXPECT_NEAR(*v, c.volume, 1e-6);
        ASSERT_TRUE(box.exists("mesh.dat"));
        const std::string mesh = box.read("mesh.dat");
        EXPECT_LT(e2e::nearest_node(mesh, c.x, c.y, c.z), 1e-12);
        if (c.x2 >= 0) {
            EXPECT_LT(e2e::nearest_node(mesh, c.x2, c.y2, c.z2), 1e-12);
        }
    }
}

// REGULAR_MESH over a plan whose edges leave the table's lines: the table
// mesh cuts the cells the boundary passes through, so the regular mesh is
// kept (the surfaces were handed to the front with a warning, because the
// table mesh left a band along such a boundary empty).
TEST(LayeredColumns, ARegularMeshIsKeptOverAPlanOffTheGrid) {
    const double pi = 3.14159265358979323846;
    const char* const warning = "REGULAR_MESH cannot be honoured";
    struct Case {
        const char* name;
        const char* region;
        double volume, tolerance;
    };
    const Case cases[] = {
        {"half disc", "START(1,0) ARC(CENTER=0,0) ANGLE=180 LINE TO CLOSE", pi / 4, 1e-5},
        {"unit square", "START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE", 0.5, 1e-6},
        {"notched square", "START(0,0) LINE TO (1,0) TO (1,1) TO (0.43,1) TO (0.43,0.57) TO (0,0.57) TO CLOSE",
         0.5 * (1 - 0.43 * 0.43), 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script =
            std::string("TITLE 'regular'\nCOORDINATES cartesian3\nSELECT\n  regular_mesh\n  regrid = off\n"
                        "  order = 2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  z = 0, 0.5\n"
                        "BOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  REGION 1\n    ") +
            c.region + "\nPLOTS\n  SUMMARY('s')\n    REPORT(INTEGRAL(1)) AS 'volume'\nEND\n";
        e2e::sandbox box;
        box.write("regular.pde", script);
        const e2e::outcome o = box.run("regular.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto v = e2e::reported(o.log, "volume");
        ASSERT_TRUE(v) << o.log;
        EXPECT_NEAR(*v, c.volume, c.tolerance);
        EXPECT_EQ(occurrences(o.output, warning), 0) << o.output;
        EXPECT_EQ(occurrences(o.log, warning), 0) << o.log;
    }
}

// A layer pinched along a circle by a curved surface (its top meets its
// bottom where z = 0.36 - x^2 - y^2 reaches 0): at ORDER 3 the cubic nodes
// pushed onto the surface sagged deeper than the thin cells beside the pinch
// and the run ended on a folded cell.  The pushed nodes are pulled back
// toward their chords as far as each cell needs; the layers' volumes keep
// their closed forms within each order's error.
TEST(LayeredColumns, ACurvedPinchRunsAtEveryOrder) {
    const double pi = 3.14159265358979323846;
    const double wedge = 2 * pi * (0.36 * 0.18 - 0.6 * 0.6 * 0.6 * 0.6 / 4);  // under the dome
    struct Case {
        int order;
        double tolerance;
    };
    const Case cases[] = {{1, 0.03}, {2, 1e-3}, {3, 1e-4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        const std::string script =
            "TITLE 'dome pinch'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 6\n  regrid = off\n  order = " +
            std::to_string(c.order) +
            "\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  SURFACE z = 0\n  LAYER 'wedge'\n"
            "  SURFACE z = max(0, 0.36 - x^2 - y^2)\n  LAYER 'cap'\n  SURFACE z = 1\nBOUNDARIES\n"
            "  SURFACE 1 VALUE(u) = 0\n  REGION 1\n    START(-1,-1) LINE TO (1,-1) TO (1,1) TO (-1,1) TO CLOSE\n"
            "  REGION 2\n    START(0.6,0) ARC(CENTER=0,0) ANGLE=360\nPLOTS\n  SUMMARY('s')\n"
            "    REPORT(INTEGRAL(1, 'wedge')) AS 'wedge'\n    REPORT(INTEGRAL(1, 'cap')) AS 'cap'\n"
            "    REPORT(INTEGRAL(1)) AS 'volume'\nEND\n";
        e2e::sandbox box;
        box.write("dome.pde", script);
        const e2e::outcome o = box.run("dome.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        EXPECT_EQ(o.output.find("is folded"), std::string::npos) << o.output;
        const auto w = e2e::reported(o.log, "wedge"), cap = e2e::reported(o.log, "cap"), v = e2e::reported(o.log, "volume");
        ASSERT_TRUE(w && cap && v) << o.log;
        EXPECT_NEAR(*w, wedge, c.tolerance);
        EXPECT_NEAR(*cap, 4 - wedge, c.tolerance);
        EXPECT_NEAR(*v, 4, 1e-6);
    }
}

// The same pinch with the mesh refined by the error: refinement pushes its
// new edge and face nodes onto the dome and the cylinder wall, and at ORDER 3
// a thin cell beside the pinch turned over ("is folded", exit 1) as at the
// first raise; such nodes are now pulled back after each refinement as
// well.  u = z - z^2/2 (held at the bottom, free elsewhere) is the answer.
TEST(LayeredColumns, ACurvedPinchRefinesAtEveryOrder) {
    const double pi = 3.14159265358979323846;
    const double wedge = 2 * pi * (0.36 * 0.18 - 0.6 * 0.6 * 0.6 * 0.6 / 4);
    struct Case {
        int order;
        const char* errlim;
        double error, volume;  // bounds on the RMS error of u and on the wedge's volume
    };
    // At ORDER 1 the wedge's volume follows the mesh, not the estimate: ERRLIM
    // 5e-3 ends on 949 nodes with the wedge 0.014 short, and 2e-3 on 6,921
    // nodes within 0.004 of it.
    const Case cases[] = {{1, "2e-3", 5e-3, 0.01}, {2, "3e-5", 1e-4, 1e-4}, {3, "3e-5", 1e-4, 1e-5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        const std::string script =
            "TITLE 'dome pinch'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 6\n  errlim = " + std::string(c.errlim) +
            "\n  order = " + std::to_string(c.order) +
            "\nVARIABLES u\nDEFINITIONS\n  ex = z - z^2/2\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n"
            "  SURFACE z = 0\n  LAYER 'wedge'\n  SURFACE z = max(0, 0.36 - x^2 - y^2)\n  LAYER 'cap'\n  SURFACE z = 1\n"
            "BOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  REGION 1\n    START(-1,-1) LINE TO (1,-1) TO (1,1) TO (-1,1) TO CLOSE\n"
            "  REGION 2\n    START(0.6,0) ARC(CENTER=0,0) ANGLE=360\nPLOTS\n  SUMMARY('s')\n"
            "    REPORT(INTEGRAL(1, 'wedge')) AS 'wedge'\n    REPORT(INTEGRAL(1)) AS 'volume'\n"
            "    REPORT(SQRT(INTEGRAL((u - ex)^2) / 4)) AS 'rms'\nEND\n";
        e2e::sandbox box;
        box.write("dome.pde", script);
        const e2e::outcome o = box.run("dome.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        EXPECT_EQ(o.output.find("is folded"), std::string::npos) << o.output;
        EXPECT_NE(o.log.find("GRID 2 "), std::string::npos) << o.log;  // the mesh was refined
        const auto w = e2e::reported(o.log, "wedge"), v = e2e::reported(o.log, "volume"), e = e2e::reported(o.log, "rms");
        ASSERT_TRUE(w && v && e) << o.log;
        EXPECT_NEAR(*w, wedge, c.volume);
        EXPECT_NEAR(*v, 4, 1e-6);
        EXPECT_LT(*e, c.error);
    }
}
