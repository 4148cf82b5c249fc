// The DEBUG switches that change what a run does or writes, end to end:
// INIT=2 stops before the solve with the initial values plotted, TIMEDEP
// writes each time step's timing and pass lines to the debug file, FORMULAS
// lists the analysed terms there, with shared subexpressions unless CSE is off.
#include <gtest/gtest.h>

#include <cmath>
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

// FORMULAS=1 lists the analysed terms in the debug file as trees turned
// sideways: a definition k = 2 + x, the weak form of div(k grad u) with its
// derivatives moved onto the test function (<V>.X, <V>.Y) and negated, the
// natural flux as surface terms (<S>.X, <S>.Y), and the Jacobian with the
// trial function's derivatives (BETA.X, BETA.Y).  Without the switch the
// debug file holds none of these trees.
TEST(DebugSwitches, FormulasListsTheAnalysedTermsAsSidewaysTrees) {
    const std::string script =
        "TITLE 'listing'\nSELECT ngrid=2\nDEBUG(FORMULAS=1)\nCOORDINATES cartesian2\nVARIABLES u\n"
        "DEFINITIONS k = 2 + x\nEQUATIONS u: div(k*grad(u)) + 1 = 0\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    const std::string rule = "----------------------------------------\n";
    const std::string k_tree = "|       + |      X  \n          |  2.00000\n";
    const std::string trees[] = {
        "(GLOBAL) 1 K\n" + k_tree + rule,
        "REGION 1 GALERKIN INTEGRAL[1]\n"
        "|     Neg |       + |  <V>.Y  |       * |    U.Y  \n"
        "                                        |       + |      X  \n"
        "                                                  |  2.00000\n"
        "                    |  <V>.X  |       * |    U.X  \n"
        "                                        |       + |      X  \n"
        "                                                  |  2.00000\n" +
            rule,
        "REGION 1 SURFACE GALERKIN[1]\n"
        "|       + |  <S>.Y  |       * |    U.Y  \n"
        "                              |       + |      X  \n"
        "                                        |  2.00000\n"
        "          |  <S>.X  |       * |    U.X  \n"
        "                              |       + |      X  \n"
        "                                        |  2.00000\n" +
            rule,
        "REGION 1 VOLUME JACOBIAN[1][1]\n"
        "|     Neg |       + |  <V>.Y  |       * |BETA.Y#5 \n"
        "                                        |       + |      X  \n"
        "                                                  |  2.00000\n"
        "                    |  <V>.X  |       * |BETA.X#5 \n"
        "                                        |       + |      X  \n"
        "                                                  |  2.00000\n" +
            rule,
    };
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "FORMULAS=1" : "no listing");
        e2e::sandbox box;
        std::string text = script;
        if (!listed) text.erase(text.find("DEBUG(FORMULAS=1)\n"), 18);
        box.write("listing.pde", text);
        const e2e::outcome o = box.run("listing.pde", 60);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const std::string dbg = box.read("listing.dbg");
        for (const std::string& t : trees) EXPECT_EQ(dbg.find(t) != std::string::npos, listed) << t << "\n" << dbg;
    }
}

// A repeated subexpression of a boundary value, x y in sin(x y) + cos(x y),
// is computed once: FORMULAS=2 lists the shared form with the first x y as
// definition 1 and the second as a reference to it.  SELECT CSE = OFF keeps
// both; the boundary value, and so u at the corner (1, 1), is the same.
TEST(DebugSwitches, ARepeatedSubexpressionIsSharedUnlessCseIsOff) {
    const std::string shared =
        "BC 1  REGION 1 CSE BC\n"
        "|       + |   cosop |   REF#1 \n"
        "          |   sinop |   DEF#1 |       * |      Y  \n"
        "                                        |      X  \n"
        "----------------------------------------\n";
    const std::string unshared =
        "BC 1  REGION 1 CSE BC\n"
        "|       + |   cosop |       * |      Y  \n"
        "                              |      X  \n"
        "          |   sinop |       * |      Y  \n"
        "                              |      X  \n"
        "----------------------------------------\n";
    for (const bool cse : {true, false}) {
        SCOPED_TRACE(cse ? "CSE" : "CSE = OFF");
        e2e::sandbox box;
        box.write("cse.pde", std::string("TITLE 'shared'\nSELECT ngrid=4") + (cse ? "" : " cse=off") +
                                 "\nDEBUG(FORMULAS=2)\nCOORDINATES cartesian2\nVARIABLES u\n"
                                 "EQUATIONS u: div(grad(u)) = 0\n"
                                 "BOUNDARIES REGION 1 START(0,0) VALUE(u) = sin(x*y) + cos(x*y) "
                                 "LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                                 "PLOTS SUMMARY('s') REPORT(VAL(u, 1, 1)) AS 'corner'\nEND\n");
        const e2e::outcome o = box.run("cse.pde", 60);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const std::string dbg = box.read("cse.dbg");
        EXPECT_NE(dbg.find(cse ? shared : unshared), std::string::npos) << dbg;
        const auto corner = e2e::reported(o.output, "corner");
        ASSERT_TRUE(corner) << o.output;
        EXPECT_NEAR(*corner, std::sin(1.0) + std::cos(1.0), 1e-6);
    }
}
