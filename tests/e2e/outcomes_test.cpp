// How a hidden run ends when it cannot give the answer it was asked for: a
// Newton iteration that does not converge on the last grid, a grid or node
// limit that ends the regridding above the error limit, a warning a run
// without a window cannot answer.  Each ends with exit code 5, says why on
// standard error and, where the script has a SUMMARY, in the summary above
// the values; a run that reaches its answer ends with 0 and its known value.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "e2e/e2e.h"

namespace {

// The unit square with u = 0 on its boundary, the equation and the SELECT
// lines given, and a summary of the centre value.
std::string square(const std::string& select, const std::string& equation, const std::string& extra = "") {
    return "TITLE 'outcome'\nSELECT\n" + select + "\nVARIABLES u\nEQUATIONS\n  " + equation +
           "\nBOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n" + extra +
           "PLOTS\n  SUMMARY\n    REPORT(val(u,0.5,0.5)) AS 'center'\nEND\n";
}

// A hidden run of the script, its two streams apart.
e2e::separate_outcome run_apart(const e2e::sandbox& box, const std::string& script) {
    return e2e::run_separately(box, "-S '" + script + "'");
}

}  // namespace

TEST(Outcomes, ARunWithoutItsAnswerEndsWithCode5AndSaysWhy) {
    struct Case {
        const char* name;
        std::string script;
        int exit_code;
        const char* why;  // on standard error and in the summary ("" none: the run has its answer)
    };
    // u = xy(1-x)(1-y) solves div(grad(u)) - u^3 + f = 0 with the f below: u(0.5,0.5) = 1/16.
    const std::string cubic =
        "div(grad(u)) - u^3 + (x*y*(1-x)*(1-y))^3 + 2*y*(1-y) + 2*x*(1-x) = 0";
    const Case cases[] = {
        // Bratu's problem has no solution for a source factor above about 6.8.
        {"bratu10", square("", "div(grad(u)) + 10*exp(u) = 0"), 5,
         "No answer: Newton's iteration did not converge on the last grid"},
        {"gridlimit", square("ERRLIM = 1e-7 GRIDLIMIT = 2", "div(grad(u)) + 1 = 0"), 5,
         "No answer: the error limit was not reached: the grid limit (GRIDLIMIT 2)"},
        {"nodelimit", square("ERRLIM = 1e-7 NODELIMIT = 1000", "div(grad(u)) + 1 = 0"), 5,
         "No answer: the error limit was not reached: the node limit (NODELIMIT 1000)"},
        {"cubic", square("", cubic), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write(std::string(c.name) + ".pde", c.script);
        e2e::separate_outcome e = run_apart(box, std::string(c.name) + ".pde");
        EXPECT_EQ(e.exit_code, c.exit_code) << e.output << e.error;
        std::optional<double> center = e2e::reported(e.output, "center");
        ASSERT_TRUE(center.has_value()) << e.output;
        if (c.why[0]) {
            EXPECT_NE(e.error.find(c.why), std::string::npos) << e.error;
            // The summary's notice comes before the values it qualifies.
            std::size_t notice = e.output.find(std::string("  ") + c.why);
            EXPECT_NE(notice, std::string::npos) << e.output;
            EXPECT_LT(notice, e.output.find("center")) << e.output;
        } else {
            EXPECT_EQ(e.error.find("No answer"), std::string::npos) << e.error;
            EXPECT_EQ(e.output.find("No answer"), std::string::npos) << e.output;
            EXPECT_NEAR(*center, 1.0 / 16, 1e-3);
        }
    }
}

TEST(Outcomes, AHiddenRunStopsAtAWarningWithCode5AndTheWarning) {
    // A feature that starts 2e-5 above the bottom edge: a near miss of the
    // boundary, which an interactive run would ask about.
    const std::string near = square("", "div(grad(u)) + 1 = 0", "  FEATURE START(0.5,0.00002) LINE TO (0.5,0.5)\n");
    e2e::sandbox box;
    box.write("near.pde", near);
    e2e::separate_outcome e = run_apart(box, "near.pde");
    EXPECT_EQ(e.exit_code, 5) << e.output << e.error;
    EXPECT_NE(e.error.find("No answer: the run stopped at a warning"), std::string::npos) << e.error;
    EXPECT_NE(e.error.find("A near-miss boundary proximity at (0.5, 0)"), std::string::npos) << e.error;
    EXPECT_EQ(e.output.find("center"), std::string::npos) << e.output;
}

TEST(Outcomes, ATimeStepBelowItsHaltThresholdEndsWithCode5) {
    // The first step of a heat run is far below a halt threshold of 0.5.
    const std::string script =
        "TITLE 'halt'\nVARIABLES u(threshold=0.1)\nEQUATIONS\n  div(grad(u)) + 1 = dt(u)\nBOUNDARIES\n  REGION 1\n"
        "    START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nTIME 0 TO 1 HALT 0.5\nPLOTS\n"
        "  FOR t = 1\n  SUMMARY\n    REPORT(val(u,0.5,0.5)) AS 'center'\nEND\n";
    e2e::sandbox box;
    box.write("halt.pde", script);
    e2e::separate_outcome e = run_apart(box, "halt.pde");
    EXPECT_EQ(e.exit_code, 5) << e.output << e.error;
    EXPECT_NE(e.error.find("No answer: the time step fell to"), std::string::npos) << e.error;
    EXPECT_NE(e.error.find("Timestep has fallen below halt threshold!"), std::string::npos) << e.error;
}

TEST(Outcomes, AnEigenvalueRunAtItsGridLimitEndsWithCode5) {
    // The unit square's membrane: its first eigenvalue is 2 pi^2.
    struct Case {
        const char* select;
        int exit_code;
    };
    const Case cases[] = {{"GRIDLIMIT = 1 ERRLIM = 1e-6", 5}, {"GRIDLIMIT = 3 ERRLIM = 1e-3", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        const std::string script = std::string("TITLE 'membrane'\nSELECT MODES = 2 ") + c.select +
                                   "\nVARIABLES u\nEQUATIONS\n  div(grad(u)) + lambda*u = 0\nBOUNDARIES\n  REGION 1\n"
                                   "    START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nPLOTS\n"
                                   "  SUMMARY\n    REPORT(lambda) AS 'lambda'\nEND\n";
        e2e::sandbox box;
        box.write("membrane.pde", script);
        e2e::separate_outcome e = run_apart(box, "membrane.pde");
        EXPECT_EQ(e.exit_code, c.exit_code) << e.output << e.error;
        std::optional<double> first = e2e::reported(e.output.substr(0, e.output.find("Mode   2")), "lambda");
        ASSERT_TRUE(first.has_value()) << e.output;
        EXPECT_NEAR(*first, 2 * M_PI * M_PI, 1e-3 * 2 * M_PI * M_PI);
        const char* why = "No answer: the error limit was not reached: the grid limit (GRIDLIMIT 1)";
        if (c.exit_code == 5) {
            EXPECT_NE(e.error.find(why), std::string::npos) << e.error;
            EXPECT_LT(e.output.find(std::string("  ") + why), e.output.find("Mode   1")) << e.output;
        } else {
            EXPECT_EQ(e.error.find("No answer"), std::string::npos) << e.error;
            EXPECT_EQ(e.output.find("No answer"), std::string::npos) << e.output;
        }
    }
}

// An error limit below what double precision reaches does not make the
// linear solves fail ("Solver Failed ... no unique solution"): they stop at
// the arithmetic's tolerance, the log says so, and the node limit ends the
// run with its own message.
TEST(Outcomes, AnUnreachableErrorLimitEndsAtTheNodeLimit) {
    struct Case { const char* what; std::string script; const char* limit; };
    const Case cases[] = {
        {"square, ERRLIM 1e-16", square("errlim = 1e-16 nodelimit = 20000", "div(grad(u)) + 1 = 0"),
         "the node limit (NODELIMIT 20000)"},
        {"cube, ERRLIM 1e-30",
         "TITLE 'cube'\nCOORDINATES cartesian3\nSELECT errlim = 1e-30 nodelimit = 5000\nVARIABLES u\n"
         "EQUATIONS div(grad(u)) + 1 = 0\nEXTRUSION z = 0, 1\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n"
         "  SURFACE 2 VALUE(u) = 0\n  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
         "PLOTS\n  SUMMARY REPORT(VAL(u, 0.5, 0.5, 0.5)) AS 'center'\nEND\n",
         "the node limit (NODELIMIT 5000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::sandbox box;
        box.write("tiny.pde", c.script);
        e2e::outcome o = box.run("tiny.pde", 120);
        EXPECT_EQ(o.exit_code, 5) << o.output;
        EXPECT_NE(o.output.find(c.limit), std::string::npos) << o.output;
        EXPECT_EQ(o.output.find("Solver Failed"), std::string::npos) << o.output;
        EXPECT_NE(o.log.find("is below what double precision reaches"), std::string::npos) << o.log;
        // The answer of the last grid stands: the centre of -div(grad(u)) = 1 on a square is 0.07367.
        if (std::string(c.what).rfind("square", 0) == 0) {
            EXPECT_NEAR(e2e::reported(o.output, "center").value_or(0), 0.0736713, 1e-4);
        }
    }
}

// A steady run whose refinement would outgrow the memory it may use (here an
// address-space limit of 585 MB, ERRLIM 1e-10) ends with exit code 5 and the
// memory named, before the allocator fails.
TEST(Outcomes, ASteadyRefinementBeyondTheMemoryEndsWithCode5) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    e2e::sandbox box;
    box.write("memory.pde", square("errlim = 1e-10", "div(grad(u)) + 1 = 0"));
    const e2e::outcome o = box.run("memory.pde", 120, "", "ulimit -v 600000");
    EXPECT_EQ(o.exit_code, 5) << o.output << o.log;
    EXPECT_NE(o.output.find("the mesh would outgrow the memory"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("address space limit of"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("Out of memory"), std::string::npos) << o.output;
}
