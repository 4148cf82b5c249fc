// Extruded domains that cannot be meshed, or only barely, run through
// quorvan -S as a user meets them: a plan without area or too thin for the
// coordinate tolerance, a layer without thickness, surfaces that cross or
// have no real or finite height, a grid beyond the machine's memory.  Each
// ends at once with its positioned script error (exit 2); none completes
// with a mesh of no cells and answers of zero.  Flat slabs and a feature
// sheet through two layers mesh and give their volume.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/e2e.h"

namespace {

// A one-layer (or more) extrusion of a plan: u = 0 at the bottom, 1 at
// the top, the volume and a value reported.
std::string extrusion(const std::string& select, const std::string& surfaces, const std::string& plan) {
    return "TITLE 'faults'\nSELECT regrid=off " + select +
           "\nCOORDINATES cartesian3\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) = 0\nEXTRUSION\n" + surfaces +
           "BOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  SURFACE 2 VALUE(u) = 1\n" + plan +
           "PLOTS\n  SUMMARY\n    REPORT(INTEGRAL(1)) AS 'volume'\nEND\n";
}

// The same plan in the plane.
std::string plane(const std::string& plan) {
    return "TITLE 'faults'\nSELECT regrid=off ngrid=4\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n" +
           plan + "PLOTS\n  SUMMARY\n    REPORT(INTEGRAL(1)) AS 'area'\nEND\n";
}

// A rectangle (0,0)-(w,h) as region 1.
std::string rectangle(const std::string& w, const std::string& h) {
    return "  REGION 1\n    START(0,0) LINE TO (" + w + ",0) TO (" + w + "," + h + ") TO (0," + h + ") TO CLOSE\n";
}

const std::string flat = "  SURFACE z = 0\n  SURFACE z = 1\n";
const std::string square = rectangle("1", "1");

struct refused {
    const char* name;
    std::string script;
    const char* message;   // what the user reads
    const char* position;  // its line and column
};

}  // namespace

// Every plan, surface and grid setting the build cannot mesh is a script
// error at its place, told at once.  Before, the empty plans and layers
// meshed to "0 nodes, 0 cells" and ended with exit 0 and every answer 0;
// the crossings ended with exit 5 and no position ("merge mid-segment",
// "Failed Tracing Boundary of Sidewall"), and NGRID 500 or 1000 meshed for
// many minutes or never ended.
TEST(Domain3dFaults, UnmeshableExtrusionsAreScriptErrorsAtTheirPlace) {
    const refused cases[] = {
        {"list of two equal heights", extrusion("ngrid=4", "  z = 0, 0\n", square), "Layer 1 has no thickness",
         "Line 7 Col 10"},
        {"equal surfaces", extrusion("ngrid=4", "  SURFACE z = 0\n  SURFACE z = 0*x\n", square),
         "Layer 1 has no thickness: surfaces 1 and 2 meet everywhere a region fills the layer", "Line 9 Col 10"},
        {"layer of 1e-12", extrusion("ngrid=4", "  SURFACE z = 0\n  SURFACE z = 1e-12\n", square),
         "Layer 1 is too thin to mesh: surfaces 1 and 2 lie at most 1e-12 apart", "Line 9 Col 10"},
        {"plan 1e9 square, 1 thick", extrusion("ngrid=4", flat, rectangle("1e9", "1e9")), "Layer 1 is too thin to mesh",
         "Line 9 Col 10"},
        {"plan a point", extrusion("ngrid=4", flat, "  REGION 1\n    START(0,0) LINE TO (0,0) TO CLOSE\n"),
         "The domain has no area", "Line 18 Col 4"},
        {"plan a line", extrusion("ngrid=4", flat, "  REGION 1\n    START(0,0) LINE TO (1,0) TO (2,0) TO CLOSE\n"),
         "The domain has no area", "Line 18 Col 4"},
        {"hole over the region",
         extrusion("ngrid=4", flat,
                   square + "  EXCLUDE\n    START(-1,-1) LINE TO (2,-1) TO (2,2) TO (-1,2) TO CLOSE\n"),
         "The domain has no area", "Line 20 Col 4"},
        // Its layer, 1 thick, is as thin as the plan for the tolerance 100.
        {"plan 1e9 by 1", extrusion("ngrid=4", flat, rectangle("1e9", "1")),
         "Layer 1 is too thin to mesh: surfaces 1 and 2 lie at most 1 apart, within the coordinate tolerance 100",
         "Line 9 Col 10"},
        {"plan 1 by 1e-7", extrusion("ngrid=4", flat, rectangle("1", "1e-7")),
         "The domain is too thin to mesh: it is about 1e-07 wide", "Line 18 Col 4"},
        {"crossing on a sample", extrusion("ngrid=4", "  SURFACE z = 0\n  SURFACE z = 1 - 2*x\n", square),
         "Surfaces 1 and 2 are crossed at (", "Line 9 Col 10"},
        {"crossing inside the plan only",
         extrusion("ngrid=4", "  SURFACE z = 0\n  SURFACE z = 1 - 3*exp(-50*((x-0.5)^2 + (y-0.5)^2))\n", square),
         "Surfaces 1 and 2 are crossed at (", "Line 9 Col 10"},
        {"height divides by zero", extrusion("ngrid=4", "  SURFACE z = 0\n  SURFACE z = 1/x\n", square),
         "Surface 2 has no finite height at (0,0): its definition divides by zero there", "Line 9 Col 10"},
        {"height 1e60", extrusion("ngrid=4", "  SURFACE z = 0\n  SURFACE z = 1e60\n", square),
         "Surface 2 has no finite height at (0,0)", "Line 9 Col 10"},
        {"height not real", extrusion("ngrid=4", "  SURFACE z = 0\n  SURFACE z = sqrt(x - 2)\n", square),
         "Surface 2 has no real height at (", "Line 9 Col 10"},
        {"NGRID 1000", extrusion("ngrid=1000", flat, square), "NGRID = 1000 asks for a volume mesh of about",
         "Line 2 Col"},
        {"NGRID 500", extrusion("ngrid=500", flat, square), "nodes, which needs at least", "Line 2 Col"},
        {"2D plan 1e9 by 1", plane(rectangle("1e9", "1")),
         "The domain is too thin to mesh: it is about 1 wide over a length of 1e+09", "Line 12 Col 4"},
        {"2D plan 1 by 1e-7", plane(rectangle("1", "1e-7")), "The domain is too thin to mesh", "Line 12 Col 4"},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("faults.pde", c.script);
        const auto start = std::chrono::steady_clock::now();
        const e2e::outcome o = box.run("faults.pde", 60);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(o.exit_code, 2) << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(c.position), std::string::npos) << o.output;
        EXPECT_EQ(o.output.find("0 nodes, 0 cells"), std::string::npos) << o.output;
        EXPECT_LT(seconds, time_limit::seconds(20)) << "refused only after " << seconds << " s";
    }
}

// A slab a thousand times wider than it is thick meshes at every grid
// density: the sheet link's prisms between its faces ran into a pinch-out
// that took the faces of the prism's next cell (NGRID 10 ended with the
// internal error "Bad Link Cells", exit 1).
TEST(Domain3dFaults, FlatSlabMeshesAndHasItsVolume) {
    for (int ngrid : {6, 10, 13}) {
        SCOPED_TRACE("NGRID " + std::to_string(ngrid));
        e2e::sandbox box;
        box.write("slab.pde", extrusion("ngrid=" + std::to_string(ngrid), flat, rectangle("1000", "1000")));
        const e2e::outcome o = box.run("slab.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output;
        const auto volume = e2e::reported(o.output, "volume");
        ASSERT_TRUE(volume.has_value()) << o.output;
        EXPECT_NEAR(*volume, 1e6, 1e-6);
    }
}

// A grid the machine can hold goes on, its size estimated in the log.
TEST(Domain3dFaults, VolumeMeshEstimateIsLogged) {
    e2e::sandbox box;
    box.write("cube.pde", extrusion("ngrid=6", flat, square));
    const e2e::outcome o = box.run("cube.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output;
    EXPECT_NE(o.log.find("Volume mesh estimate by NGRID: about "), std::string::npos) << o.log;
}
