// What TERRLIM promises a heat run, checked against closed forms.  Each
// step's time error, as the root mean square over the nodes relative to the
// variable's present range of values, is held to TERRLIM; the errors of the
// steps add up.  For a decaying mode the error of each step decays with the
// mode, so the relative error at the end is at most the steps' count times
// TERRLIM times range / root mean square of the mode (sqrt 2 for sin(pi x)).
// A diffusivity that changes fast with the time must be held to the same
// bound: the step error is measured on the values themselves, so a run with
// k = 1 + 100 t ends no worse than the constant k run of the same decay.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "e2e/e2e.h"

namespace {

// dt(u) = k u'' on 0 < x < 1, u = 0 at both ends, u = sin(pi x) at t = 0:
// u = exp(-pi^2 tau) sin(pi x) with tau the integral of k.
std::string rod(const std::string& k, const std::string& tau, const std::string& end, const std::string& terrlim) {
    return "TITLE 'rod heat'\nSELECT\n    order = 2\n    errlim = 1e-5\n    terrlim = " + terrlim +
           "\n    smoothinit = off\nCOORDINATES\n    cartesian1\nVARIABLES\n    u\nDEFINITIONS\n    k = " + k +
           "\n    exact = exp(-pi^2*(" + tau + "))*sin(pi*x)\nINITIAL VALUES\n    u = sin(pi*x)\nEQUATIONS\n"
           "    u: k*div(grad(u)) = dt(u)\nBOUNDARIES\n    REGION 1\n"
           "        START(0) POINT VALUE(u) = 0  LINE TO (1) POINT VALUE(u) = 0\nTIME 0 TO " + end +
           "\nPLOTS\n    FOR TIME = " + end + "\n        SUMMARY('answers')\n"
           "            REPORT(sqrt(INTEGRAL((u - exact)^2) / INTEGRAL(exact^2))) AS 'relative error'\nEND\n";
}

struct result {
    double error = 0;
    int steps = 0;
};

result run(const std::string& pde) {
    e2e::sandbox box;
    box.write("rod.pde", pde);
    e2e::outcome o = box.run("rod.pde", 120);
    EXPECT_EQ(o.exit_code, 0) << o.output << o.log;
    result r;
    auto e = e2e::reported(o.output, "relative error");
    EXPECT_TRUE(e.has_value()) << o.output;
    r.error = e.value_or(1.0);
    for (std::size_t at = o.log.find("| Step "); at != std::string::npos; at = o.log.find("| Step ", at + 1)) ++r.steps;
    return r;
}

}  // namespace

TEST(TimeError, TheEndErrorOfADecayIsBoundedByTheStepsTimesTerrlim) {
    // Both decay to tau = 0.6: k = 1 + 100 t until t = 0.1 (tau = t + 50 t^2), k = 1 until t = 0.6.
    struct Case {
        const char* name;
        const char* k;
        const char* tau;
        const char* end;
    };
    const Case cases[] = {{"k = 1 + 100 t", "1 + 100*t", "t + 50*t^2", "0.1"}, {"k = 1", "1", "t", "0.6"}};
    const char* const limits[] = {"1e-5", "1e-6"};
    result got[2][2];
    for (int c = 0; c < 2; ++c)
        for (int l = 0; l < 2; ++l) {
            SCOPED_TRACE(std::string(cases[c].name) + ", TERRLIM " + limits[l]);
            got[c][l] = run(rod(cases[c].k, cases[c].tau, cases[c].end, limits[l]));
            const double bound = std::sqrt(2.0) * got[c][l].steps * std::atof(limits[l]);
            EXPECT_GT(got[c][l].steps, 20);
            EXPECT_LE(got[c][l].error, bound) << got[c][l].steps << " steps";
        }
    for (int l = 0; l < 2; ++l) {
        SCOPED_TRACE(limits[l]);
        // The fast-changing coefficient costs no accuracy against the same decay at constant k.
        EXPECT_LE(got[0][l].error, 1.5 * got[1][l].error);
    }
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(cases[c].name);
        // A tenth of the limit: at least a third of the error.
        EXPECT_LT(got[c][1].error, got[c][0].error / 3);
    }
}
