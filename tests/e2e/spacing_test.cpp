// Mesh spacings (MESH_SPACING, MESH_DENSITY) of regions, boundary segments
// and features run through quorvan -S as a user meets them: a request for
// more cells than the machine holds is a script error at its line, told
// before meshing with the cells, nodes and memory it needs; a request it
// holds runs, its estimate in the log near the mesh the run builds.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "e2e/e2e.h"

namespace {

// The unit square (region 1, its region lines at line 8, its path at line
// 9), u = 0 on its boundary; `extra` follows the region.
std::string plane(const std::string& region, const std::string& path, const std::string& extra = "",
                  const std::string& select = "") {
    return "TITLE 'spacing'\nSELECT regrid=off " + select + "\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
           "  REGION 1\n    " + region + "\n    START(0,0) VALUE(u) = 0 " + path +
           " LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n  " + extra +
           "\nPLOTS\n  SUMMARY\n    REPORT(INTEGRAL(1)) AS 'area'\nEND\n";
}

// The unit cube extruded from the unit square (region lines at line 13,
// `extra` at line 15).
std::string cube(const std::string& region, const std::string& extra = "") {
    return "TITLE 'spacing'\nSELECT regrid=off\nCOORDINATES cartesian3\nVARIABLES u\nEQUATIONS\n"
           "  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1\nBOUNDARIES\n"
           "  SURFACE 1 VALUE(u) = 0\n  REGION 1\n    " + region +
           "\n    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n  " + extra +
           "\nPLOTS\n  SUMMARY\n    REPORT(INTEGRAL(1)) AS 'volume'\nEND\n";
}

// The first number after `label` in the text; -1 when absent.
double number_after(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return -1;
    return std::stod(text.substr(at + label.size()));
}

}  // namespace

// Before, each of these meshed until the memory guard stopped it ("Mesh
// Construction Has Failed", exit 5) or the time limit killed it.  The rows
// run under an address-space limit so that the run as it was stops soon.
TEST(MeshSpacing, RequestsBeyondTheMachineAreRefusedAtTheirLine) {
    struct refused {
        const char* name;
        std::string script;
        const char* message;   // what the user reads
        const char* position;  // its line
    };
    const refused cases[] = {
        {"region spacing 1e-5", plane("MESH_SPACING = 1e-5", ""),
         "MESH_SPACING = 1e-05 asks for a grid of about 2.31e+10 cells and 4.62e+10 nodes, which needs at least ",
         "Line 8 Col"},
        {"region density 1e5", plane("MESH_DENSITY = 1e5", ""), "MESH_DENSITY = 1e+05 asks for a grid of about 2.31e+10",
         "Line 8 Col"},
        // Sampled over the region: its smallest value at the samples.
        {"region spacing growing from 1e-6", plane("MESH_SPACING = 1e-6*(1 + x)", ""),
         "MESH_SPACING down to 1.03e-06 asks for a grid of about", "Line 8 Col"},
        // The bands its size grows out over from the four sides, slowly at
        // GROFAC 0.01 (spacings below the edge's length over 1e7 are refused
        // as cells along the edge).
        {"boundary spacing 2e-7", plane("", "MESH_SPACING = 2e-7", "", "grofac=0.01"),
         "MESH_SPACING = 2e-07 asks for a grid of about 4.62e+09 cells", "Line 9 Col"},
        {"2D feature 2e-7", plane("", "", "FEATURE START(0.5,0) MESH_SPACING = 2e-7 LINE TO (0.5,1)", "grofac=0.01"),
         "MESH_SPACING = 2e-07 asks for a grid of about 2.31e+09 cells", "Line 10 Col"},
        {"3D feature 1e-4", cube("", "FEATURE START(0.5,0) MESH_SPACING = 1e-4 LINE TO (0.5,1)"),
         "MESH_SPACING = 0.0001 asks for a volume mesh of about 3.39e+09 cells and", "Line 15 Col"},
        {"3D region spacing 1e-4", cube("MESH_SPACING = 1e-4"),
         "MESH_SPACING = 0.0001 asks for a volume mesh of about 8.49e+12 cells", "Line 13 Col"},
        {"3D layer spacing 1e-3", cube("LAYER 1 MESH_SPACING = 1e-3"),
         "MESH_SPACING = 0.001 asks for a volume mesh of about 8.49e+09 cells", "Line 13 Col"},
        // Below the smallest size the mesher takes, the request keeps its own error.
        {"boundary spacing 1e-9", plane("", "MESH_SPACING = 1e-9"), "Mesh Control Size is too small!", "Line 9 Col"},
    };
    // The address-space limit keeps a refusal that failed from filling the
    // machine; the sanitizers reserve far more address space than any such
    // limit, so their builds run without it (the refusal's time limit still
    // stops a run that goes on).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const char* const limit = "";
#else
    const char* const limit = "ulimit -v 3000000";
#endif
    for (const refused& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("spacing.pde", c.script);
        const auto start = std::chrono::steady_clock::now();
        const e2e::outcome o = box.run("spacing.pde", 20, "", limit);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(o.exit_code, 2) << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(c.position), std::string::npos) << o.output;
        EXPECT_EQ(o.log.find("Grid 1:"), std::string::npos) << o.log;
        EXPECT_LT(seconds, time_limit::seconds(10)) << "refused only after " << seconds << " s";
    }
}

// A request the machine holds runs, and the estimate its log shows is
// within a factor 3 of the cells of the first grid.
TEST(MeshSpacing, EstimateOfAMeshTheMachineHoldsIsNearTheMesh) {
    const struct {
        const char* name;
        std::string script;
    } cases[] = {
        {"region 0.02 and feature 0.002",
         plane("MESH_SPACING = 0.02", "", "FEATURE START(0.5,0) MESH_SPACING = 0.002 LINE TO (0.5,1)")},
        {"boundary 0.005", plane("", "MESH_SPACING = 0.005")},
        {"region spacing varying in space", plane("MESH_SPACING = 0.1*exp(-10*x) + 0.005", "")},
        {"region density 40", plane("MESH_DENSITY = 40", "")},
        {"3D region 0.08", cube("MESH_SPACING = 0.08")},
        {"3D region varying in space", cube("MESH_SPACING = 0.05 + 0.1*x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("spacing.pde", c.script);
        const e2e::outcome o = box.run("spacing.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output;
        const double estimate = number_after(o.log, "Mesh estimate by MESH_SPACING: about ");
        ASSERT_GT(estimate, 0) << o.log;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(o.log, m, std::regex("Grid 1: [0-9]+ nodes, ([0-9]+) cells"))) << o.log;
        const double cells = std::stod(m[1].str());
        EXPECT_GT(estimate, cells / 3) << o.log;
        EXPECT_LT(estimate, cells * 3) << o.log;
    }
}

// A spacing that reads the variables has no value before the solve: the
// estimate leaves it out, and the run tells its one error, as the mesher
// meets it.
TEST(MeshSpacing, SpacingOfTheVariablesIsNotSampled) {
    e2e::sandbox box;
    box.write("spacing.pde", plane("MESH_SPACING = 0.05/(1 + u^2)", ""));
    const e2e::outcome o = box.run("spacing.pde", 60);
    EXPECT_EQ(o.exit_code, 2) << o.output;
    const std::string message = "a Field value with no Location Specified";
    const std::size_t first = o.output.find(message);
    ASSERT_NE(first, std::string::npos) << o.output;
    EXPECT_EQ(o.output.find(message, first + 1), std::string::npos) << o.output;
}
