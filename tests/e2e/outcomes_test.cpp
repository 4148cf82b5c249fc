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

// What a run printed on standard error alone, and how it ended.
struct errors {
    int exit_code = -1;
    std::string output;  // standard output
    std::string error;   // standard error
};

errors run_apart(const e2e::sandbox& box, const std::string& script) {
    std::string cmd = "cd '" + box.dir().string() + "' && HOME='" + (box.dir() / "home").string() +
                      "' DISPLAY= QT_QPA_PLATFORM=offscreen timeout -s KILL " +
                      std::to_string(int(time_limit::seconds(120))) + " '" + QUORVAN_EXE + "' -S '" + script +
                      "' > out.txt 2> err.txt";
    int status = std::system(cmd.c_str());
    errors e;
    e.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    e.output = box.read("out.txt");
    e.error = box.read("err.txt");
    return e;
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
        errors e = run_apart(box, std::string(c.name) + ".pde");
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
    errors e = run_apart(box, "near.pde");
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
    errors e = run_apart(box, "halt.pde");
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
        errors e = run_apart(box, "membrane.pde");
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
