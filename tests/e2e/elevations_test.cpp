// Elevations and histories in real runs: a solved slab u = x(1 - x) drawn
// along a FROM/TO path prints its values and the integral 1/6 and stores a
// picture (no error frame); a STAGEGRID run, read and gridded anew at every
// stage, keeps its history over all stages (u(0.5, 0.5) = k/4 for
// k = 1, 2, 4).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"
#include "e2e/plotwalk.h"

namespace {

// Runs whole scripts in sandboxes and compares the integral printed for each elevation with a
// value worked out by hand. The tests go the same way: write or copy a script, run it, require
// exit code 0, then read the print files or walk the stored .pg6 pictures. The run must come
// first, since what is checked afterwards is its output. The slab script below has zero values at
// x = 0 and x = 1 and zero flux on the other two sides, so its solution k x (1 - x) does not
// depend on y.
const char* slab =
    "TITLE 'slab'\n"
    "SELECT\n"
    "    STAGES = 3\n"
    "    STAGEGRID\n"
    "    AUTOSTAGE\n"
    "COORDINATES cartesian2\n"
    "VARIABLES u\n"
    "DEFINITIONS\n"
    "    k = STAGED(1, 2, 4)\n"
    "EQUATIONS\n"
    "    u: div(grad(u)) + 2*k = 0\n"
    "BOUNDARIES\n"
    "    REGION 1\n"
    "        START(0, 0) NATURAL(u) = 0 LINE TO (1, 0)\n"
    "        VALUE(u) = 0 LINE TO (1, 1)\n"
    "        NATURAL(u) = 0 LINE TO (0, 1)\n"
    "        VALUE(u) = 0 LINE TO CLOSE\n"
    "PLOTS\n"
    "    ELEVATION(u) FROM (0, 0.5) TO (1, 0.5) INTEGRATE PRINT\n"
    "HISTORIES\n"
    "    HISTORY(VAL(u, 0.5, 0.5)) PRINT\n"
    "END\n";

}  // namespace

TEST(Elevations, AStagedRegriddedRunDrawsItsElevationsAndKeepsItsHistory) {
    e2e::sandbox box;
    box.write("slab.pde", slab);
    e2e::outcome o = box.run("slab.pde");
    // A fatal check, because the files read below come from this run; the output and log are
    // streamed so that a failure shows its cause.
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    // Each stage's elevation: the integral of k x (1 - x) over the path is k / 6.
    const double k[3] = {1, 2, 4};
    // Counts from 1 because the stage number is part of the print file's name (slab_1.p01 to
    // slab_3.p01); k is indexed with s - 1.
    for (int s = 1; s <= 3; ++s) {
        SCOPED_TRACE(s);
        const std::string printed = box.read("slab_" + std::to_string(s) + ".p01");
        auto integral = e2e::reported(printed, "Integral");
        ASSERT_TRUE(integral.has_value()) << printed;
        // The tolerance grows with k, so the relative accuracy asked is the same at each stage:
        // for k = 4 the value must lie within 0.004 of 0.6667.
        EXPECT_NEAR(*integral, k[s - 1] / 6, 1e-3 * k[s - 1]);
    }
    // The history printed at the last stage holds all three stages.
    const std::string hist = box.read("slab.p02");
    // The numbers follow the closing brace of the DATA header, so the search for that brace starts
    // at the header and not at the top of the file.
    const std::size_t at = hist.find("DATA {");
    ASSERT_NE(at, std::string::npos) << hist;
    std::istringstream in(hist.substr(hist.find('}', at) + 1));
    std::vector<double> v;
    // Reading stops at the first token that is not a number or at the end of the text, so stray
    // text after the header shows up as a wrong count below.
    for (double x; in >> x;) v.push_back(x);
    // Must be fatal: the loop below indexes v up to 2. A history that lost its earlier stages at a
    // regrid would come out shorter.
    ASSERT_EQ(v.size(), 3u) << hist;
    // At x = 0.5 the solution is k / 4, so the expected values are 0.25, 0.5 and 1 in stage order.
    for (int s = 0; s < 3; ++s) EXPECT_NEAR(v[std::size_t(s)], k[s] / 4, 1e-3);
    // The pictures are real elevations, not error frames.
    plotwalk::file pf = plotwalk::walker((box.dir() / "slab.pg6").string()).walk();
    ASSERT_EQ(pf.error, "");
    // Without a lower bound, a picture file with no groups would pass the loops below without
    // checking anything.
    ASSERT_GE(pf.groups.size(), 3u);
    for (const auto& g : pf.groups)
        for (const auto& e : g.entries) {
            EXPECT_FALSE(plotwalk::has_text(e, "UNIMPLEMENTED PLOT FORM"));
            EXPECT_FALSE(plotwalk::has_text(e, "EMPTY PLOT DOMAIN"));
            EXPECT_FALSE(plotwalk::has_text(e, "ARITHMETIC ERROR"));
        }
}

TEST(Elevations, BoundaryPathsAndOneDimensionalLinesIntegrateToKnownValues) {
    // The boundary values u = x are themselves a solution of the equation, so u = x holds on the
    // whole loop. In the 1-D case u'' = -2 with zero ends gives x (1 - x), whose integral is 1/2 -
    // 1/3 = 1/6.
    const struct {
        const char* name;
        const char* script;
        const char* printed;  // the print file of the elevation
        double integral;
    } cases[] = {
        {"u = x around the unit square: 0.5 + 1 + 0.5 + 0",
         "TITLE 'loop'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n    u: div(grad(u)) = 0\n"
         "BOUNDARIES\n    REGION 1\n        START 'outer' (0, 0) VALUE(u) = x LINE TO (1, 0) TO (1, 1) TO (0, 1) "
         "TO CLOSE\nPLOTS\n    ELEVATION(u) ON 'outer' INTEGRATE PRINT\nEND\n",
         "case.p01", 2},
        {"1 around the unit square: its length",
         "TITLE 'loop'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n    u: div(grad(u)) = 0\n"
         "BOUNDARIES\n    REGION 1\n        START 'outer' (0, 0) VALUE(u) = x LINE TO (1, 0) TO (1, 1) TO (0, 1) "
         "TO CLOSE\nPLOTS\n    ELEVATION(1) ON 'outer' INTEGRATE PRINT\nEND\n",
         "case.p01", 4},
        {"a 1-D line without FROM and TO: x(1 - x) over 0..1",
         "TITLE 'line'\nCOORDINATES cartesian1\nVARIABLES u\nEQUATIONS\n    u: div(grad(u)) + 2 = 0\n"
         "BOUNDARIES\n    REGION 1\n        START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n"
         "PLOTS\n    ELEVATION(u) INTEGRATE PRINT\nEND\n",
         "case.p01", 1.0 / 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Constructed anew for each case, since the cases share the names case.pde, case.p01 and
        // case.pg6.
        e2e::sandbox box;
        box.write("case.pde", c.script);
        e2e::outcome o = box.run("case.pde");
        // A failed ASSERT returns from the whole test, so the cases after it do not run; the trace
        // above names the one that failed.
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const std::string printed = box.read(c.printed);
        auto integral = e2e::reported(printed, "Integral");
        ASSERT_TRUE(integral.has_value()) << printed;
        EXPECT_NEAR(*integral, c.integral, 1e-4);
        plotwalk::file pf = plotwalk::walker((box.dir() / "case.pg6").string()).walk();
        ASSERT_EQ(pf.error, "");
        for (const auto& g : pf.groups)
            for (const auto& e : g.entries) {
                EXPECT_FALSE(plotwalk::has_text(e, "UNIMPLEMENTED PLOT FORM"));
                EXPECT_FALSE(plotwalk::has_text(e, "EMPTY PLOT DOMAIN"));
            }
    }
}

// Straight paths walked from cell to cell: through a cube along its
// diagonal (u = x + 2y + 3z, which linear cells hold, integrates to
// 3 sqrt(3)), into a cube from outside (only the length inside counts), and
// across a notched plate that the path leaves and enters again (two stretches
// of length 1 each).
TEST(Elevations, StraightPathsThroughTheCellsIntegrateToKnownValues) {
    // Ends at PLOTS so that each case can append its own ELEVATION and END. The linear field is
    // given on all faces and satisfies the equation, so it is also the solution inside.
    const std::string cube =
        "TITLE 'cube'\nCOORDINATES cartesian3\nVARIABLES u\nEQUATIONS\n    u: div(grad(u)) = 0\n"
        "EXTRUSION\n    z = 0, 1\nBOUNDARIES\n    SURFACE 1 VALUE(u) = x + 2*y + 3*z\n"
        "    SURFACE 2 VALUE(u) = x + 2*y + 3*z\n    REGION 1\n"
        "        START(0, 0) VALUE(u) = x + 2*y + 3*z LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n";
    // A plate 3 wide and 2 high with a slot cut from the top, 1 < x < 2 above y = 1. The line y =
    // 1.5 is therefore inside for x in 0..1 and 2..3 only.
    const std::string notch =
        "TITLE 'notch'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n    u: div(grad(u)) = 0\n"
        "BOUNDARIES\n    REGION 1\n        START(0, 0) VALUE(u) = y LINE TO (3, 0) TO (3, 2) TO (2, 2) TO (2, 1) "
        "TO (1, 1) TO (1, 2) TO (0, 2) TO CLOSE\nPLOTS\n";
    // On the diagonal u = 6t for t in 0..1 and the path is sqrt(3) long, so the integral is 6 *
    // 1/2 * sqrt(3) = 3 sqrt(3). The path from x = -0.5 to 1.5 is 2 long, but only 0..1 lies in
    // the cube.
    const struct {
        const char* name;
        std::string script;
        double integral;
    } cases[] = {
        {"the cube's diagonal", cube + "    ELEVATION(u) FROM (0, 0, 0) TO (1, 1, 1) INTEGRATE PRINT\nEND\n",
         3 * std::sqrt(3.0)},
        {"into the cube from outside", cube + "    ELEVATION(1) FROM (-0.5, 0.5, 0.5) TO (1.5, 0.5, 0.5) INTEGRATE PRINT\nEND\n",
         1},
        {"out of the notched plate and back", notch + "    ELEVATION(1) FROM (-1, 1.5) TO (4, 1.5) INTEGRATE PRINT\nEND\n",
         2},
        {"up the notched plate, u = y", notch + "    ELEVATION(u) FROM (0.5, 0) TO (0.5, 2) INTEGRATE PRINT\nEND\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("path.pde", c.script);
        e2e::outcome o = box.run("path.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const std::string printed = box.read("path.p01");
        auto integral = e2e::reported(printed, "Integral");
        ASSERT_TRUE(integral.has_value()) << printed;
        // Much tighter than in the tests above: the integrands are constant or linear, so an error
        // would come mainly from where the path is cut at cells and boundaries.
        EXPECT_NEAR(*integral, c.integral, 1e-6);
    }
}

TEST(Elevations, ExamplesStoreTheirElevationsAsPictures) {
    QV_E2E_NEEDS_PAINTING();
    const struct {
        const char* script;
        const char* legend;  // the elevation's first legend line
    } cases[] = {{"poisson.pde", "1: u"}, {"contact.pde", "1: temp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        e2e::sandbox box;
        box.copy_example(c.script);
        e2e::outcome o = box.run(c.script, 300);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        // Drops the last four characters, turning poisson.pde into poisson; a script added to the
        // table needs an extension of that length.
        const std::string base = std::string(c.script).substr(0, std::string(c.script).size() - 4);
        plotwalk::file pf = plotwalk::walker((box.dir() / (base + ".pg6")).string()).walk();
        ASSERT_EQ(pf.error, "");
        int elevations = 0;
        for (const auto& g : pf.groups)
            for (const auto& e : g.entries) {
                EXPECT_FALSE(plotwalk::has_text(e, "UNIMPLEMENTED PLOT FORM"));
                EXPECT_FALSE(plotwalk::has_text(e, "EMPTY PLOT DOMAIN"));
                EXPECT_FALSE(plotwalk::has_text(e, "ARITHMETIC ERROR"));
                // Both texts must stand in the same entry, as the legend alone could also match
                // another plot of the same variable. The bool adds 0 or 1 to the count.
                elevations += plotwalk::has_text(e, c.legend) && plotwalk::has_text(e, "FROM (0, 0.5)");
            }
        // Exactly one match: 0 means the elevation was not stored, 2 that it was stored twice.
        EXPECT_EQ(elevations, 1);
    }
}
