// Steady problems whose equations read a fit of their own variable (an
// integral, a global maximum), in the equation and in a boundary flux.
// Their Jacobian has no column for that coupling, so the run must keep
// iterating until the fit settles; each answer is a closed form.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

namespace {

// u'' + source = 0 on 0 < x < 1 with u(0) = 0 and the given condition at x = 1.
std::string script(const std::string& defs, const std::string& source, const std::string& right_end) {
    return "TITLE 'fit coupled'\n"
           "COORDINATES\n"
           "    cartesian1\n"
           "VARIABLES\n"
           "    u\n"
           "DEFINITIONS\n"
           "    " + defs + "\n"
           "EQUATIONS\n"
           "    div(grad(u)) + " + source + " = 0\n"
           "BOUNDARIES\n"
           "    REGION 1\n"
           "        START(0) POINT VALUE(u) = 0\n"
           "        LINE TO (1) POINT " + right_end + "\n"
           "PLOTS\n"
           "    SUMMARY('Values')\n"
           "        REPORT(F) AS 'fit'\n"
           "        REPORT(EVAL(u, 0.5)) AS 'mid'\n"
           "END\n";
}

}  // namespace

// With u(1) = 0 and -u'' = 1 + c F, u = (1 + c F) x (1 - x) / 2, so
// F = INTEGRAL(u) = (1 + c F) / 12 and F = GLOBALMAX(u) = (1 + c F) / 8.
// With NATURAL(u) = F at x = 1 and -u'' = 1, u = (1 + F) x - x^2 / 2 and
// F = INTEGRAL(u) = 1/3 + F/2 = 2/3.
TEST(FitCoupled, SteadyRunsIterateUntilTheFitSettles) {
    struct Case { const char* name; std::string pde; double fit, mid; };
    const Case cases[] = {
        {"integral, c = 2", script("F = INTEGRAL(u)", "1 + 2*F", "VALUE(u) = 0"), 0.1, 1.2 / 8},
        {"integral, c = 6", script("F = INTEGRAL(u)", "1 + 6*F", "VALUE(u) = 0"), 1.0 / 6, 2.0 / 8},
        {"integral, c = -6", script("F = INTEGRAL(u)", "1 - 6*F", "VALUE(u) = 0"), 1.0 / 18, (2.0 / 3) / 8},
        // Each step shrinks the change by 10/12 only: it settles past the default step limit.
        {"integral, c = 10", script("F = INTEGRAL(u)", "1 + 10*F", "VALUE(u) = 0"), 0.5, 6.0 / 8},
        {"global maximum, c = 4", script("F = GLOBALMAX(u)", "1 + 4*F", "VALUE(u) = 0"), 0.25, 2.0 / 8},
        {"boundary flux", script("F = INTEGRAL(u)", "1", "NATURAL(u) = F"), 2.0 / 3, (5.0 / 3) * 0.5 - 0.125},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("fit.pde", c.pde);
        e2e::outcome o = box.run("fit.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        EXPECT_EQ(o.log.find("did not converge"), std::string::npos) << o.log;
        auto fit = e2e::reported(o.output, "fit");
        auto mid = e2e::reported(o.output, "mid");
        ASSERT_TRUE(fit && mid) << o.output;
        EXPECT_NEAR(*fit, c.fit, 1e-4 * c.fit);
        EXPECT_NEAR(*mid, c.mid, 1e-4 * c.mid);
    }
}
