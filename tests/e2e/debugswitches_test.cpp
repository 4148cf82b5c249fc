// The DEBUG switches that change what a run does or writes, end to end:
// INIT=2 stops before the solve with the initial values plotted, TIMEDEP
// writes each time step's timing and pass lines to the debug file.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

namespace {

// A unit square with u = 0 on its edges and a source of 1.
std::string square(const std::string& select, const std::string& time, const std::string& plots) {
    return "TITLE 'debug'\nSELECT " + select + R"(
VARIABLES u(threshold = 0.01)
INITIAL VALUES u = x + 2*y
EQUATIONS dt(u) = div(grad(u)) + 1
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
)" + time + "PLOTS\n" + plots + "END\n";
}

}  // namespace

// INIT=2: nothing is solved; the SUMMARY shows the initial value x + 2y at
// (0.5, 0.25), and a hidden run ends as one that stopped at a question.
TEST(DebugSwitches, InitTwoHaltsWithTheInitialValuesPlotted) {
    e2e::sandbox box;
    std::string steady = square("DEBUG(INIT = 2)", "", "    SUMMARY REPORT(VAL(u, 0.5, 0.25)) AS 'mid'\n");
    steady.replace(steady.find("dt(u) = div(grad(u)) + 1"), 24, "div(grad(u)) + 1 = 0");
    box.write("init.pde", steady);
    e2e::outcome o = box.run("init.pde", 60);
    EXPECT_EQ(o.exit_code, 5) << o.output;
    EXPECT_NE(o.output.find("INIT=2 Halts"), std::string::npos) << o.output;
    EXPECT_NEAR(e2e::reported(o.output, "mid").value_or(0), 1.0, 1e-9) << o.output;
}

// TIMEDEP: the debug file has a "Validate", "Source/Bvals/Udot" and pass
// line per step and a "Build Matrix" line per assembly; without it, none.
// Both files open with the run thread's line and the arithmetic's precision.
TEST(DebugSwitches, TimedepWritesTheStepLinesToTheDebugFile) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "DEBUG(TIMEDEP)" : "no debug switch");
        e2e::sandbox box;
        box.write("heat.pde", square(on ? "DEBUG(TIMEDEP)" : "", "TIME 0 TO 0.01\n",
                                     "    FOR T = ENDTIME SUMMARY REPORT(VAL(u, 0.5, 0.5)) AS 'mid'\n"));
        e2e::outcome o = box.run("heat.pde", 60);
        ASSERT_EQ(o.exit_code, 0) << o.output;
        const std::string dbg = box.read("heat.dbg");
        for (const char* line : {"Build Matrix ", "Validate ", "Source/Bvals/Udot ", "EQSET 1 PASS 1 DNORM=",
                                 "Var NORMS: "})
            EXPECT_EQ(dbg.find(line) != std::string::npos, on) << line;
        // Either way the listing starts with the run's thread and the precision of its arithmetic (2^-52).
        const std::size_t start = dbg.find("START THREAD "), precision = dbg.find("\nFP precision=2.22045e-16\n");
        EXPECT_EQ(start, 0u) << dbg.substr(0, 500);
        EXPECT_NE(precision, std::string::npos) << dbg.substr(0, 500);
        EXPECT_LT(precision, dbg.find("=====")) << dbg.substr(0, 500);
    }
}
