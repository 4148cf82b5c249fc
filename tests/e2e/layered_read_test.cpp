// Three-dimensional scripts through quorvan -S: a layered script is read to
// its end (its EXTRUSION and the layered forms of BOUNDARIES checked, not
// passed over), meshed and run to its end; a malformed extrusion is a
// script error at its place.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

namespace {

const char* const head =
    "TITLE 'layers'\nCOORDINATES cartesian3\nVARIABLES u\nDEFINITIONS\n  k = 1\n  q\n"
    "EQUATIONS\n  u: div(k*grad(u)) + q = 0\n";

// The extrusion and boundaries of a two-layer block (lines 9 on).
std::string block(const std::string& extrusion, const std::string& layer2) {
    return std::string(head) + "EXTRUSION\n" + extrusion + "\n" +
           "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n  SURFACE 3 NATURAL(u) = 1\n"
           "  REGION 1 q = 1\n    LAYER " + layer2 + " k = 2\n    LAYER 1 MESH_SPACING = 0.2\n"
           "    START(0,0) LAYER 2 VALUE(u) = 1 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "  LIMITED REGION 2 LAYER 2 VOID LAYER 1 q = 2\n"
           "    START(0.2,0.2) LINE TO (0.4,0.2) TO (0.4,0.4) TO (0.2,0.4) TO CLOSE\n"
           "PLOTS\n  CONTOUR(u) ON z = 0.5\nEND\n";
}

const char* const surfaces = "  SURFACE 'bottom' z = 0\n  LAYER 'lower'\n  SURFACE z = 0.5 + 0.1*x\n  SURFACE 'top' z = PLANE((0,0,1),(1,0,1),(0,1,1.2))";

struct run_case {
    const char* name;
    std::string script;
    int exit_code;
    const char* message;   // what the user reads
    const char* position;  // "" when none
};

}  // namespace

TEST(LayeredRead, AThreeDimensionalScriptReadsAndRuns) {
    const run_case cases[] = {
        {"two-layer block", block(surfaces, "2"), 0, "--DONE--", ""},
        {"the same with its layer named", block(surfaces, "'LOWER'"), 0, "--DONE--", ""},
        {"a layer the extrusion has not", block(surfaces, "3"), 2, "Bad Layer Number", "Line 18 Col 12"},
        {"a layer name the extrusion has not", block(surfaces, "'upper'"), 2, "Unknown Layer Name", "Line 18 Col 18"},
        {"a surface of an undefined table", block("  SURFACE z = 0\n  SURFACE z = 0.5\n  SURFACE z = topo", "2"), 2,
         "Undefined Name: TOPO", "Line 12 Col 19"},
        {"surfaces out of order", block("  SURFACE 'bottom' z = 0\n  SURFACE z = 2\n  SURFACE z = 1", "2"), 2,
         "Surfaces 2 and 3 are crossed everywhere", "Line 12 Col 10"},
        {"one surface only", block("  SURFACE 'bottom' z = 0", "2"), 2,
         "3D Requires at least two surfaces\nin the EXTRUSION section", "Line 11 Col 11"},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("layers.pde", c.script);
        e2e::outcome o = box.run("layers.pde", 60);
        EXPECT_EQ(o.exit_code, c.exit_code) << o.output;
        // A run that completes says so in its log; a failure on standard output too.
        if (c.exit_code != 0) {
            EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
        }
        EXPECT_NE(o.log.find(c.message), std::string::npos) << o.log;
        if (*c.position) {
            EXPECT_NE(o.output.find(std::string("***** ") + c.position), std::string::npos) << o.output;
        } else {
            // Read to its end and meshed: the run solved on its grid with no script error.
            EXPECT_EQ(o.log.find("***** Line"), std::string::npos) << o.log;
            EXPECT_NE(o.log.find("State GRID"), std::string::npos) << o.log;
            EXPECT_NE(o.log.find("State SOLVE"), std::string::npos) << o.log;
        }
    }
}

// A surface given by a data table: the table is read with the script, and a
// table that is not there stops the read at its definition.
TEST(LayeredRead, ASurfaceGivenByATable) {
    const std::string script =
        "TITLE 'table surface'\nCOORDINATES cartesian3\nVARIABLES u\nDEFINITIONS\n  topo = TABLE('topo.tbl', x, y)\n"
        "EQUATIONS\n  u: div(grad(u)) = 0\nEXTRUSION\n  SURFACE z = -1\n  SURFACE 'ground' z = topo\n"
        "BOUNDARIES\n  SURFACE 'ground' VALUE(u) = 0\n  REGION 1\n"
        "    START(0,0) LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\nEND\n";
    {
        e2e::sandbox box;
        box.write("topo.tbl", "x 3\n0 1 2\ny 2\n0 1\ndata\n0 0.1 0.2\n0.3 0.4 0.5\n");
        box.write("layers.pde", script);
        e2e::outcome o = box.run("layers.pde", 60);
        EXPECT_EQ(o.exit_code, 0) << o.output;
        EXPECT_NE(o.log.find("--DONE--"), std::string::npos) << o.log;
        EXPECT_EQ(o.log.find("***** Line"), std::string::npos) << o.log;
    }
    {
        e2e::sandbox box;
        box.write("layers.pde", script);
        e2e::outcome o = box.run("layers.pde", 60);
        EXPECT_EQ(o.exit_code, 2) << o.output;
        EXPECT_NE(o.output.find("Missing TABLE File topo.tbl"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("***** Line 5"), std::string::npos) << o.output;
    }
}

// The grid stage builds the layered domain before it meshes it: a block of
// two regions under a sloping top lists its joints, edges, faces and bricks
// in the log (and the whole domain report in the debug file under GRID3,
// whose stop after the mesh a hidden run cannot ask about: no answer), and
// surfaces that cross where a region fills their layer stop the run at the
// upper surface's definition.
TEST(LayeredRead, TheGridStageBuildsTheLayeredDomain) {
    const std::string body =
        "EQUATIONS\n  u: div(grad(u)) = 0\nEXTRUSION\n  SURFACE z = 0\n  SURFACE z = TOP\n"
        "BOUNDARIES\n  REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "  REGION 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\nEND\n";
    const std::string head3 = "TITLE 'layers'\nCOORDINATES cartesian3\nSELECT DEBUG(GRID3)\nVARIABLES u\n";
    auto script = [&](const std::string& top) {
        std::string s = head3 + body;
        s.replace(s.find("TOP"), 3, top);
        return s;
    };
    {
        e2e::sandbox box;
        box.write("layers.pde", script("1 + x/4"));
        e2e::outcome o = box.run("layers.pde", 60);
        EXPECT_EQ(o.exit_code, 5) << o.output;
        EXPECT_NE(o.output.find("COMPLETED 3D MESH"), std::string::npos) << o.output;
        EXPECT_NE(o.log.find("Layered domain: 2 surfaces, 12 joints, 20 edges, 11 faces, 2 bricks"),
                  std::string::npos)
            << o.log;
        const std::string dbg = box.read("layers.dbg");
        EXPECT_NE(dbg.find("3D DOMAIN: 12 Joints, 20 Edges, 11 Faces (4 surface, 7 sidewall), 2 Bricks"),
                  std::string::npos)
            << dbg;
    }
    {
        e2e::sandbox box;
        box.write("layers.pde", script("x - 0.5"));
        e2e::outcome o = box.run("layers.pde", 60);
        EXPECT_EQ(o.exit_code, 2) << o.output;
        EXPECT_NE(o.output.find("***** Line 9 Col 10"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("Surfaces 1 and 2 are crossed at"), std::string::npos) << o.output;
    }
}
