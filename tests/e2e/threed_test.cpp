// Three-dimensional runs through quorvan -S with known answers: Poisson's
// equation in the unit cube with a manufactured solution (the L2 error of
// linear, quadratic and cubic cells falls under refinement at about their rates,
// and the cells fill the cube), the cube's first Dirichlet eigenvalue
// 3 pi^2, heat through a two-layer slab of different conductivities (with
// cut-plane plots, a layer's volume and the fluxes through its surfaces), a periodic pair of sidewalls, the decay of the cube's
// slowest mode in time, the volumes that a curved sidewall and a curved
// surface bound, a stored mesh read back by a later run, and fixed points
// inside the volume and on its surfaces held by mesh nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

const double pi = 3.14159265358979323846;

// The unit cube as one layer over the unit square, u = 0 on every face.
const char* const cube_boundaries =
    "EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n"
    "  SURFACE 2 VALUE(u) = 0\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";

std::string poisson(int order, int ngrid) {
    return "TITLE 'cube'\nCOORDINATES cartesian3\nSELECT\n  ngrid = " + std::to_string(ngrid) +
           "\n  regrid = off\n  order = " + std::to_string(order) +
           "\nVARIABLES u\nDEFINITIONS\n  exact = sin(pi*x)*sin(pi*y)*sin(pi*z)\n"
           "EQUATIONS\n  u: div(grad(u)) + 3*pi^2*exact = 0\n" +
           cube_boundaries +
           "PLOTS\n  SUMMARY('poisson')\n    REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'L2 error'\n"
           "    REPORT(INTEGRAL(1)) AS 'volume'\nEND\n";
}

// Runs a script in a sandbox of its own.
void run(const std::string& script, e2e::outcome& o) {
    e2e::sandbox box;
    box.write("cube.pde", script);
    o = box.run("cube.pde", 120);
}

}  // namespace

TEST(ThreeD, PoissonInTheCubeConvergesAtTheRatesOfItsCells) {
    struct Case {
        int order;
        double least_ratio;  // of the errors when the cells halve
        double coarse_limit; // the L2 error on the coarse mesh
    };
    // Rates 2, 3 and 4; the meshes are unstructured, so the ratios only
    // approach 4, 8 and 16 (measured 3.7, 6.6 and 10.8 from NGRID 6 to 12).
    // The cells inside keep the spacing of the walls: when the front let
    // them grow, the quadratic ratio was 2.5.
    const Case cases[] = {{1, 3.0, 0.05}, {2, 5.0, 3e-3}, {3, 9.0, 2e-4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        double error[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            e2e::outcome o;
            run(poisson(c.order, 6 * (k + 1)), o);
            ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
            const auto e = e2e::reported(o.log, "L2 error");
            const auto v = e2e::reported(o.log, "volume");
            ASSERT_TRUE(e && v) << o.log;
            EXPECT_NEAR(*v, 1.0, 1e-9);
            error[k] = *e;
        }
        EXPECT_LT(error[0], c.coarse_limit);
        EXPECT_GT(error[0] / error[1], c.least_ratio) << error[0] << " " << error[1];
    }
}

TEST(ThreeD, TheCubesFirstDirichletEigenvalue) {
    const std::string script = "TITLE 'cube modes'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 5\n  modes = 1\n"
                               "VARIABLES u\nEQUATIONS\n  u: div(grad(u)) + lambda*u = 0\n" +
                               std::string(cube_boundaries) +
                               "PLOTS\n  SUMMARY('modes')\n    REPORT(lambda) AS 'lambda'\nEND\n";
    e2e::outcome o;
    run(script, o);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    const auto lambda = e2e::reported(o.log, "lambda");
    ASSERT_TRUE(lambda) << o.log;
    // Quadratic cells, refined to the run's error limit: within 0.5 per cent,
    // and from above (a Galerkin eigenvalue bounds the exact one).
    EXPECT_NEAR(*lambda, 3 * pi * pi, 0.005 * 3 * pi * pi);
    EXPECT_GT(*lambda, 3 * pi * pi);
}

TEST(ThreeD, HeatThroughATwoLayerSlab) {
    // u = 0 on the bottom, 1 on the top, insulated sides; conductivity 1 in
    // the lower layer (z < 0.5) and k2 in the upper one.  The flux is the
    // same through both: the interface temperature is k2 / (1 + k2) and u is
    // linear in each layer, which linear cells carry exactly.
    struct Case {
        const char* layer;  // how the upper layer is named
        double k2;
    };
    const Case cases[] = {{"'upper'", 3}, {"2", 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer);
        char k2[32];
        std::snprintf(k2, sizeof k2, "%.17g", c.k2);
        const std::string script =
            std::string("TITLE 'slab'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 3\n  order = 1\nVARIABLES u\n"
                        "DEFINITIONS\n  k = 1\nEQUATIONS\n  u: div(k*grad(u)) = 0\nEXTRUSION\n"
                        "  SURFACE 'bottom' z = 0\n  LAYER 'lower'\n  SURFACE 'middle' z = 0.5\n  LAYER 'upper'\n"
                        "  SURFACE 'top' z = 1\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n"
                        "  SURFACE 'top' VALUE(u) = 1\n  REGION 1\n    LAYER ") +
            c.layer + " k = " + k2 +
            "\n    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nPLOTS\n  CONTOUR(u) ON z = 0.5\n"
            "  CONTOUR(u) ON x = 0.3\n  SUMMARY('slab')\n    REPORT(val(u, 0.5, 0.5, 0.5)) AS 'interface'\n"
            "    REPORT(val(u, 0.3, 0.6, 0.25)) AS 'lower'\n    REPORT(val(u, 0.3, 0.6, 0.75)) AS 'upper'\n"
            "    REPORT(INTEGRAL(1, 'upper')) AS 'upper volume'\n"
            "    REPORT(SURF_INTEGRAL(normal(k*grad(u)), 'top')) AS 'top flux'\n"
            "    REPORT(SURF_INTEGRAL(normal(k*grad(u)), 'bottom')) AS 'bottom flux'\nEND\n";
        e2e::outcome o;
        run(script, o);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const double ti = c.k2 / (1 + c.k2);
        const auto interface = e2e::reported(o.log, "interface");
        const auto lower = e2e::reported(o.log, "lower");
        const auto upper = e2e::reported(o.log, "upper");
        ASSERT_TRUE(interface && lower && upper) << o.log;
        EXPECT_NEAR(*interface, ti, 1e-5);
        EXPECT_NEAR(*lower, ti / 2, 1e-5);
        EXPECT_NEAR(*upper, (ti + 1) / 2, 1e-5);
        // The upper layer's volume, and the heat flux through the unit top
        // and bottom: k du/dz = 2 ti in and out.
        const auto volume = e2e::reported(o.log, "upper volume");
        const auto top = e2e::reported(o.log, "top flux");
        const auto bottom = e2e::reported(o.log, "bottom flux");
        ASSERT_TRUE(volume && top && bottom) << o.log;
        EXPECT_NEAR(*volume, 0.5, 1e-9);
        EXPECT_NEAR(*top, 2 * ti, 1e-5);
        EXPECT_NEAR(*bottom, -2 * ti, 1e-5);
    }
}

TEST(ThreeD, PeriodicSidewallsAndTimeSteps) {
    // Periodic in x, u = 0 on the other four faces: u does not depend on x
    // and is the plane solution of -div(grad(u)) = 1 on the unit square,
    // 0.0736713 at its centre.
    {
        const std::string script =
            "TITLE 'periodic'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 4\nVARIABLES u\nEQUATIONS\n"
            "  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1\nBOUNDARIES\n"
            "  SURFACE 1 VALUE(u) = 0\n  SURFACE 2 VALUE(u) = 0\n  REGION 1\n"
            "    START(0,0) VALUE(u) = 0 LINE TO (1,0)\n    PERIODIC(x-1, y) LINE TO (1,1)\n"
            "    VALUE(u) = 0 LINE TO (0,1)\n    NATURAL(u) = 0 LINE TO CLOSE\nPLOTS\n  SUMMARY\n"
            "    REPORT(val(u, 0.1, 0.5, 0.5)) AS 'left'\n    REPORT(val(u, 0.5, 0.5, 0.5)) AS 'middle'\n"
            "    REPORT(val(u, 0.9, 0.5, 0.5)) AS 'right'\nEND\n";
        e2e::outcome o;
        run(script, o);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        for (const char* at : {"left", "middle", "right"}) {
            const auto v = e2e::reported(o.log, at);
            ASSERT_TRUE(v) << at << "\n" << o.log;
            EXPECT_NEAR(*v, 0.0736713, 1e-3) << at;
        }
    }
    // The slowest mode of the cube decays as exp(-3 pi^2 t).
    {
        const std::string script =
            "TITLE 'decay'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 4\nVARIABLES u(threshold=0.01)\n"
            "EQUATIONS\n  u: div(grad(u)) = dt(u)\nINITIAL VALUES\n  u = sin(pi*x)*sin(pi*y)*sin(pi*z)\n" +
            std::string(cube_boundaries) +
            "TIME 0 TO 0.05\nPLOTS\n  FOR t = ENDTIME\n  CONTOUR(u) ON z = 0.5\n  SUMMARY\n"
            "    REPORT(val(u, 0.5, 0.5, 0.5)) AS 'centre'\nEND\n";
        e2e::outcome o;
        run(script, o);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto v = e2e::reported(o.log, "centre");
        ASSERT_TRUE(v) << o.log;
        const double exact = std::exp(-3 * pi * pi * 0.05);
        EXPECT_NEAR(*v, exact, 0.03 * exact);
    }
}

TEST(ThreeD, CurvedBoundariesBoundTheirVolumes) {
    // A quarter disc of radius 1 extruded to height 1 (volume pi/4), and the
    // unit square under the top z = 1 + 0.2 sin(pi x) (volume 1 + 0.4/pi).
    // Linear cells cut the curved side by chords; quadratic and cubic cells
    // put their side nodes onto it, and the volume is then exact to the
    // quadrature.
    const std::string disc = "  SURFACE z = 1\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  REGION 1\n"
                             "    START(0,0) LINE TO (1,0) ARC(CENTER=0,0) ANGLE=90 LINE TO CLOSE\n";
    const std::string wave = "  SURFACE z = 1 + 0.2*sin(pi*x)\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  REGION 1\n"
                             "    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
    struct Case {
        const char* name;
        const std::string* shape;
        double volume;
        int order;
        double tolerance;
    };
    const Case cases[] = {
        {"quarter cylinder, linear", &disc, pi / 4, 1, 0.01},
        {"quarter cylinder, quadratic", &disc, pi / 4, 2, 1e-5},
        {"quarter cylinder, cubic", &disc, pi / 4, 3, 1e-5},
        {"wavy top, linear", &wave, 1 + 0.4 / pi, 1, 0.01},
        {"wavy top, quadratic", &wave, 1 + 0.4 / pi, 2, 1e-5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = "TITLE 'curved'\nCOORDINATES cartesian3\nSELECT\n  regrid = off\n  order = " +
                                   std::to_string(c.order) +
                                   "\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  SURFACE z = 0\n" +
                                   *c.shape + "PLOTS\n  SUMMARY\n    REPORT(INTEGRAL(1)) AS 'volume'\nEND\n";
        e2e::outcome o;
        run(script, o);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto v = e2e::reported(o.log, "volume");
        ASSERT_TRUE(v) << o.log;
        EXPECT_NEAR(*v, c.volume, c.tolerance * c.volume);
    }
}

TEST(ThreeD, AStoredMeshIsImportedWhole) {
    // A run exports its mesh and solution; a second run on that mesh
    // (TRANSFERMESH) has the same grid and the same error.
    e2e::sandbox box;
    std::string first = poisson(2, 3);
    first.replace(first.find("  SUMMARY"), 0, "  TRANSFER(u) FILE 'cube.dat'\n");
    box.write("first.pde", first);
    const e2e::outcome a = box.run("first.pde", 120);
    ASSERT_EQ(a.exit_code, 0) << a.output << a.log;
    ASSERT_TRUE(box.exists("cube.dat"));
    std::string second = poisson(2, 3);
    second.replace(second.find("DEFINITIONS\n") + 12, 0, "  TRANSFERMESH('cube.dat', w)\n");
    box.write("second.pde", second);
    const e2e::outcome b = box.run("second.pde", 120);
    ASSERT_EQ(b.exit_code, 0) << b.output << b.log;
    auto grid_line = [](const std::string& log) {
        const std::size_t at = log.find("Grid 1: ");
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    };
    EXPECT_FALSE(grid_line(a.log).empty()) << a.log;
    EXPECT_EQ(grid_line(a.log), grid_line(b.log));
    const auto ea = e2e::reported(a.log, "L2 error"), eb = e2e::reported(b.log, "L2 error");
    ASSERT_TRUE(ea && eb) << a.log << b.log;
    EXPECT_NEAR(*ea, *eb, 1e-9);
}

TEST(ThreeD, AFixedPointInTheVolumeIsAMeshNode) {
    // NODE POINT (x, y, z) asks for a node there: inside a layer, on the
    // bottom or top surface, or on the surface between two layers.
    struct Case {
        const char* surfaces;
        double z;
    };
    const Case cases[] = {{"z = 0, 1", 0.53}, {"z = 0, 1", 0}, {"z = 0, 1", 1}, {"z = 0, 0.5, 1", 0.5},
                          {"z = 0, 0.5, 1", 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.surfaces) + " at " + std::to_string(c.z));
        char point[80];
        std::snprintf(point, sizeof point, "  NODE POINT (0.37, 0.41, %.17g)\n", c.z);
        const std::string script =
            std::string("TITLE 'fixed'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 4\n  regrid = off\n"
                        "VARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  ") +
            c.surfaces +
            "\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  REGION 1\n"
            "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n" +
            point +
            "PLOTS\n  TRANSFER(u) FILE 'mesh.dat'\n  SUMMARY('s')\n    REPORT(INTEGRAL(1)) AS 'volume'\nEND\n";
        e2e::sandbox box;
        box.write("fixed.pde", script);
        const e2e::outcome o = box.run("fixed.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto v = e2e::reported(o.log, "volume");
        ASSERT_TRUE(v) << o.log;
        EXPECT_NEAR(*v, 1.0, 1e-9);
        ASSERT_TRUE(box.exists("mesh.dat"));
        EXPECT_LT(e2e::nearest_node(box.read("mesh.dat"), 0.37, 0.41, c.z), 1e-12);
    }
}

TEST(ThreeD, APlanFixedPointHoldsNodesAlongItsVerticalLine) {
    // NODE POINT (x, y) in a layered domain is a vertical line through every
    // layer: its ends are nodes of the surfaces, and the nodes laid out
    // along it join the cells that hold them; the run completes whatever
    // the cell size (an earlier form that made them fixed nodes of the
    // front left the front open at some sizes).
    struct Case {
        const char* surfaces;
        int ngrid;
    };
    const Case cases[] = {{"z = 0, 1", 4}, {"z = 0, 1", 6}, {"z = 0, 0.5, 1", 4}, {"z = 0, 0.5, 1", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.surfaces) + " ngrid " + std::to_string(c.ngrid));
        const std::string script =
            "TITLE 'fixed line'\nCOORDINATES cartesian3\nSELECT\n  ngrid = " + std::to_string(c.ngrid) +
            "\n  regrid = off\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  " + c.surfaces +
            "\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  REGION 1\n"
            "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
            "  NODE POINT (0.37, 0.41)\n"
            "PLOTS\n  TRANSFER(u) FILE 'mesh.dat'\n  SUMMARY('s')\n    REPORT(INTEGRAL(1)) AS 'volume'\nEND\n";
        e2e::sandbox box;
        box.write("line.pde", script);
        const e2e::outcome o = box.run("line.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto v = e2e::reported(o.log, "volume");
        ASSERT_TRUE(v) << o.log;
        EXPECT_NEAR(*v, 1.0, 1e-9);
        ASSERT_TRUE(box.exists("mesh.dat"));
        const std::string text = box.read("mesh.dat");
        EXPECT_LT(e2e::nearest_node(text, 0.37, 0.41, 0), 1e-12);
        EXPECT_LT(e2e::nearest_node(text, 0.37, 0.41, 1), 1e-12);
    }
}

TEST(ThreeD, ALayerPinchedFlatOverARegionHasNoCellsThere) {
    // The second layer lies between z = 0.4 and a surface that meets it
    // over region 1 (x < 0.5) and rises over region 2: its brick over
    // region 1 is flat and gets no cells, the others fill the unit cube.
    const std::string script =
        "TITLE 'pinch'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 4\n  regrid = off\n  order = 1\n"
        "VARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  SURFACE z = 0\n  SURFACE z = 0.4\n"
        "  SURFACE z = 0.4 + max(0, 0.4*(x - 0.5))\n  SURFACE z = 1\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n"
        "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "  REGION 2\n    START(0.5,0) LINE TO (1,0) TO (1,1) TO (0.5,1) TO CLOSE\n"
        "PLOTS\n  SUMMARY('s')\n    REPORT(INTEGRAL(1)) AS 'volume'\nEND\n";
    e2e::outcome o;
    run(script, o);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    const auto v = e2e::reported(o.log, "volume");
    ASSERT_TRUE(v) << o.log;
    EXPECT_NEAR(*v, 1.0, 1e-9);
}

TEST(ThreeD, TheGridPrintRequestWritesTheBoundaryConditionTables) {
    // PRINT(GRID) writes the volume mesh's grid report and, with it, the
    // tables of boundary-condition tags and formulas.
    std::string script = poisson(1, 3);
    script.replace(script.find("SELECT\n") + 7, 0, "  PRINT(GRID)\n");
    e2e::sandbox box;
    box.write("cube.pde", script);
    const e2e::outcome o = box.run("cube.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    ASSERT_TRUE(box.exists("cube.dbg"));
    const std::string text = box.read("cube.dbg");
    const std::size_t report = text.find("MESHER3  GRID REPORT");
    const std::size_t tags = text.find("BOUNDARY CONDITION TAGS with associated BC INDEX");
    ASSERT_NE(report, std::string::npos);
    ASSERT_NE(tags, std::string::npos);
    EXPECT_GT(tags, report);
    EXPECT_NE(text.find("BC INDEX 1 VAL("), std::string::npos);
}

TEST(ThreeD, MeshSpacingInsideARegionMakesFinerCells) {
    // A unit cube at NGRID 2 has a few dozen nodes; MESH_SPACING = 0.05
    // inside its region asks for cells 0.05 across, some (1/0.05)^3 = 8000
    // nodes' worth: the front must follow it inside the volume, not only
    // on the surfaces (their nodes alone are about 2400).
    auto nodes = [](const char* spacing) {
        const std::string script =
            std::string("TITLE 'spacing'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 2\n  regrid = off\n  order = 1\n"
                        "VARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  z = 0, 1\nBOUNDARIES\n"
                        "  SURFACE 1 VALUE(u) = 0\n  REGION 1\n") +
            spacing + "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
        e2e::outcome o;
        run(script, o);
        EXPECT_EQ(o.exit_code, 0) << o.output << o.log;
        const std::size_t at = o.log.find("Grid 1: ");
        return at == std::string::npos ? 0 : std::atoi(o.log.c_str() + at + 8);
    };
    const int coarse = nodes(""), fine = nodes("    MESH_SPACING = 0.05\n");
    EXPECT_LT(coarse, 100);
    EXPECT_GT(fine, 4000);
}
