// Steady runs whose equations and conditions fix a variable only up to an
// added constant (flux conditions on every boundary, balanced): the run
// solves them, but must say that the constant is not the equations' and
// which one the answer took; a run that a value condition, a reaction term
// or a constraint fixes says nothing of the kind.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "e2e/e2e.h"

namespace {

const char* const warning = "only up to an added constant";

// The unit square with flux conditions 0, right, 0, left on its four sides
// (start: more conditions from the first corner on).
std::string square(const std::string& variables, const std::string& equations, const std::string& more,
                   const std::string& right, const std::string& left, const std::string& report,
                   const std::string& start = "") {
    return "TITLE 'fluxes'\nVARIABLES\n    " + variables + "\nEQUATIONS\n" + equations + more +
           "BOUNDARIES\n    REGION 1\n        START(0,0) NATURAL(u) = 0 " + start + " LINE TO (1,0) NATURAL(u) = " + right +
           " LINE TO (1,1) NATURAL(u) = 0 LINE TO (0,1) NATURAL(u) = " + left +
           " LINE TO CLOSE\nPLOTS\n    SUMMARY\n        REPORT(" + report + ") AS 'answer'\nEND\n";
}

}  // namespace

TEST(FreeConstant, FluxOnlyRunsSayTheConstantIsTheirs) {
    struct Case {
        const char* name;
        std::string pde;
        bool free;      // the warning is expected
        double answer;  // the reported value (a difference of values where the constant is free)
    };
    const std::string one_d =
        "TITLE 'rod'\nCOORDINATES\n    cartesian1\nVARIABLES\n    u\nEQUATIONS\n    u: div(grad(u)) = 0\n"
        "BOUNDARIES\n    REGION 1\n        START(0) POINT NATURAL(u) = -1 LINE TO (1) POINT NATURAL(u) = 1\n"
        "PLOTS\n    SUMMARY\n        REPORT(VAL(u, 1) - VAL(u, 0)) AS 'answer'\nEND\n";
    const std::string cube =
        "TITLE 'cube'\nSELECT\n    errlim = 1e-3\n    order = 1\nCOORDINATES\n    cartesian3\nVARIABLES\n    u\n"
        "EQUATIONS\n    u: div(grad(u)) = 0\nEXTRUSION\n    z = 0, 1\nBOUNDARIES\n    SURFACE 1 NATURAL(u) = -1\n"
        "    SURFACE 2 NATURAL(u) = 1\n    REGION 1\n        START(0,0) NATURAL(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) "
        "TO CLOSE\nPLOTS\n    SUMMARY\n        REPORT(VAL(u, 0.5, 0.5, 1) - VAL(u, 0.5, 0.5, 0)) AS 'answer'\nEND\n";
    const Case cases[] = {
        // u = x + c: the slope is the equations', the constant is not.
        {"square, balanced fluxes", square("u", "    u: div(grad(u)) = 0\n", "", "1", "-1", "VAL(u,1,0.5) - VAL(u,0,0.5)"),
         true, 1.0},
        {"rod, balanced fluxes", one_d, true, 1.0},
        // u = z + c in the unit cube.
        {"cube, balanced fluxes", cube, true, 1.0},
        // v has a value condition and is fixed; u beside it in the same set is not.
        {"two variables, one free",
         square("u v", "    u: div(grad(u)) = 0\n    v: div(grad(v)) + 1 = 0\n", "", "1", "-1",
                "VAL(u,1,0.5) - VAL(u,0,0.5)", "VALUE(v) = 0"),
         true, 1.0},
        // A small reaction term fixes the constant: u' = 1 in at the right side, INTEGRAL(u) = 1/1e-4.
        {"reaction", square("u", "    u: div(grad(u)) - 1e-4*u = 0\n", "", "1", "0", "INTEGRAL(u)"), false, 1e4},
        // A constraint fixes it too: u = x - 1/2.
        {"constraint", square("u", "    u: div(grad(u)) = 0\n", "CONSTRAINTS\n    INTEGRAL(u) = 0\n", "1", "-1",
                              "VAL(u,1,0.5)"),
         false, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("fluxes.pde", c.pde);
        e2e::outcome o = box.run("fluxes.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        EXPECT_EQ(o.output.find(warning) != std::string::npos, c.free) << o.output;
        EXPECT_EQ(o.log.find(warning) != std::string::npos, c.free) << o.log;
        auto answer = e2e::reported(o.output, "answer");
        ASSERT_TRUE(answer.has_value()) << o.output;
        EXPECT_NEAR(*answer, c.answer, 1e-3 * std::abs(c.answer)) << o.output;
        if (c.free) {
            EXPECT_NE(o.output.find("mean"), std::string::npos) << o.output;
        }
    }
}
