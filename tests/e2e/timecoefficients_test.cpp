// Linear heat runs whose coefficients, sources and boundary values change
// with the time, run as a user runs them (quorvan -S), against their closed
// forms at the end time.  The step matrix of a linear run is kept between
// regrids while the residual is assembled at each step's time, so a run
// whose operator reads t must still land on the known answer within what
// its error limits allow: with ERRLIM 1e-4 and TERRLIM 1e-5 the constant
// coefficient decay ends within about 1e-3 of its closed form, and every row
// here must end within 3e-3.  A run that formed its residual from the
// operator of the start time ends 3% to 9% off.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "e2e/e2e.h"

namespace {

struct Case {
    const char* name;
    const char* definitions;  // besides mode; defines exact
    const char* equation;
    const char* initial;
    const char* condition;
};

std::string script(const Case& c, const char* more = "") {
    return std::string("TITLE '") + c.name +
           "'\nSELECT\n    order = 2\n    errlim = 1e-4\n    terrlim = 1e-5\n    smoothinit = off\n" + more +
           "COORDINATES\n    cartesian2\nVARIABLES\n    u\nDEFINITIONS\n    mode = sin(pi*x)*sin(pi*y)\n    " +
           c.definitions + "\nINITIAL VALUES\n    u = " + c.initial + "\nEQUATIONS\n    u: " + c.equation +
           "\nBOUNDARIES\n    REGION 'square'\n        START(0, 0)\n        " + c.condition +
           "  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 0.1\nPLOTS\n    FOR TIME = 0.1\n"
           "        SUMMARY('answers')\n            REPORT(VAL(u, 0.5, 0.5)) AS 'centre'\n"
           "            REPORT(VAL(exact, 0.5, 0.5)) AS 'closed form'\n"
           "            REPORT(sqrt(INTEGRAL((u - exact)^2) / INTEGRAL(exact^2))) AS 'relative error'\nEND\n";
}

}  // namespace

TEST(TimeCoefficients, LinearRunsWithTimeDependentTermsEndOnTheirClosedForms) {
    const Case cases[] = {
        // dt(u) = k(t) lap u: the mode decays as exp(-2 pi^2 (t + 5 t^2)).
        {"rising diffusivity", "k = 1 + 10*t\n    exact = exp(-2*pi^2*(t + 5*t^2))*mode", "k*div(grad(u)) = dt(u)",
         "mode", "VALUE(u) = 0"},
        // A diffusivity that steps from 1 to 3 at t = 0.05.
        {"stepped diffusivity",
         "k = IF t < 0.05 THEN 1 ELSE 3\n    exact = exp(-2*pi^2*(IF t < 0.05 THEN t ELSE 0.05 + 3*(t - 0.05)))*mode",
         "k*div(grad(u)) = dt(u)", "mode", "VALUE(u) = 0"},
        // A reaction c(t) u with c = 20 t: exp(-2 pi^2 t - 10 t^2).
        {"rising reaction", "c = 20*t\n    exact = exp(-2*pi^2*t - 10*t^2)*mode", "div(grad(u)) - c*u = dt(u)",
         "mode", "VALUE(u) = 0"},
        // u = (1 + 10 t^2) mode under k(t), with the source that makes it so.
        {"manufactured source", "k = 1 + 10*t\n    g = 1 + 10*t^2\n    exact = g*mode",
         "k*div(grad(u)) + (20*t + 2*pi^2*k*g)*mode = dt(u)", "mode", "VALUE(u) = 0"},
        // A boundary value that grows with the time: (1 + 50 t)(x + y) plus the decaying mode.
        {"rising boundary value", "b = 1 + 50*t\n    exact = b*(x + y) + exp(-2*pi^2*t)*mode",
         "div(grad(u)) + 50*(x + y) = dt(u)", "x + y + mode", "VALUE(u) = exact"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("answers.pde", script(c));
        e2e::outcome o = box.run("answers.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        std::optional<double> centre = e2e::reported(o.output, "centre");
        if (!centre) GTEST_SKIP() << "this build prints no SUMMARY values";
        std::optional<double> exact = e2e::reported(o.output, "closed form");
        std::optional<double> error = e2e::reported(o.output, "relative error");
        ASSERT_TRUE(exact.has_value() && error.has_value()) << o.output;
        EXPECT_NEAR(*centre, *exact, 3e-3 * std::abs(*exact)) << o.output;
        EXPECT_LT(*error, 3e-3) << o.output;
    }
}

// On one mesh (REGRID off) the step matrix of a linear run whose diffusivity
// steps from 1 to 3 at t = 0.05 must follow it: a matrix kept from the start
// makes each step's correction an estimate of the wrong size, and the steps
// shrink (796 of them instead of about 190).
TEST(TimeCoefficients, AStepMatrixFollowsATimeDependentDiffusivity) {
    const Case c{"stepped diffusivity",
                 "k = IF t < 0.05 THEN 1 ELSE 3\n    exact = exp(-2*pi^2*(IF t < 0.05 THEN t ELSE 0.05 + 3*(t - 0.05)))*mode",
                 "k*div(grad(u)) = dt(u)", "mode", "VALUE(u) = 0"};
    e2e::sandbox box;
    box.write("answers.pde", script(c, "    regrid = off\n"));
    e2e::outcome o = box.run("answers.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    std::size_t steps = 0;
    for (std::size_t at = o.log.find("Step "); at != std::string::npos; at = o.log.find("Step ", at + 1)) ++steps;
    EXPECT_GT(steps, 50u) << o.log;
    EXPECT_LT(steps, 400u) << o.log;
    std::optional<double> centre = e2e::reported(o.output, "centre");
    if (!centre) GTEST_SKIP() << "this build prints no SUMMARY values";
    std::optional<double> exact = e2e::reported(o.output, "closed form");
    ASSERT_TRUE(exact.has_value()) << o.output;
    EXPECT_NEAR(*centre, *exact, 3e-3 * std::abs(*exact)) << o.output;
}
