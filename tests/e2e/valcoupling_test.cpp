// Steady equations that read VAL of their own variables, run as a user runs
// them (quorvan -S), against closed forms.  VAL(u, point) depends on the
// nodal values of the cell that holds the point, so the Jacobian of every
// row it reaches has columns there; without them Newton's iteration is a
// fixed-point iteration that creeps (or, with a strong coupling, runs away).
// Each answer is c sin(pi x) sin(pi y) (sin(pi x) in one dimension), c from
// a scalar equation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "e2e/e2e.h"

namespace {

// The unit square, u (and v) 0 on the sides, order 2, three grids at most.
std::string square(const std::string& variables, const std::string& equations, const std::string& conditions) {
    return "TITLE 'val coupling'\nSELECT\n    errlim = 1e-5\n    gridlimit = 3\n    order = 2\nVARIABLES\n    " +
           variables + "\nDEFINITIONS\n    mode = sin(pi*x)*sin(pi*y)\nEQUATIONS\n" + equations +
           "BOUNDARIES\n    REGION 1\n        START(0,0) " + conditions +
           " LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nPLOTS\n    SUMMARY\n"
           "        REPORT(VAL(u, 0.5, 0.5)) AS 'answer'\nEND\n";
}

}  // namespace

TEST(ValCoupling, SteadyEquationsReadingValConvergeToTheirClosedForms) {
    struct Case {
        const char* name;
        std::string pde;
        double answer;  // u at the centre
    };
    // -2 pi^2 c + 2 pi^2 (2 - c s) = 0 with s = sin(0.3 pi) sin(0.6 pi): c = 2 / (1 + s).
    const double s = std::sin(0.3 * M_PI) * std::sin(0.6 * M_PI);
    const Case cases[] = {
        // -2 pi^2 c + 2 pi^2 (2 - c) = 0: c = 1.
        {"centre", square("u", "    div(grad(u)) + 2*pi^2*mode*(2 - VAL(u, 0.5, 0.5)) = 0\n", "VALUE(u) = 0"), 1.0},
        {"off the centre", square("u", "    div(grad(u)) + 2*pi^2*mode*(2 - VAL(u, 0.3, 0.6)) = 0\n", "VALUE(u) = 0"),
         2 / (1 + s)},
        // c = 4 / (1 + 3) = 1: the iteration without the columns multiplies the error by about 3 a step.
        {"strong coupling", square("u", "    div(grad(u)) + 2*pi^2*mode*(4 - 3*VAL(u, 0.5, 0.5)) = 0\n", "VALUE(u) = 0"),
         1.0},
        // Each variable reads the other's VAL: c_v = c_u and c_u = 2 - c_v, so both are 1.
        {"two variables",
         square("u v",
                "    u: div(grad(u)) + 2*pi^2*mode*(2 - VAL(v, 0.5, 0.5)) = 0\n"
                "    v: div(grad(v)) + 2*pi^2*mode*VAL(u, 0.5, 0.5) = 0\n",
                "VALUE(u) = 0 VALUE(v) = 0"),
         1.0},
        // One dimension: u'' + pi^2 sin(pi x) (2 - VAL(u, 0.5)) = 0 with u = 0 at both ends: c = 1.
        {"rod",
         "TITLE 'rod'\nSELECT\n    errlim = 1e-5\n    order = 2\nCOORDINATES\n    cartesian1\nVARIABLES\n    u\n"
         "EQUATIONS\n    div(grad(u)) + pi^2*sin(pi*x)*(2 - VAL(u, 0.5)) = 0\nBOUNDARIES\n    REGION 1\n"
         "        START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\nPLOTS\n    SUMMARY\n"
         "        REPORT(VAL(u, 0.5)) AS 'answer'\nEND\n",
         1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("val.pde", c.pde);
        e2e::outcome o = box.run("val.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        EXPECT_EQ(o.log.find("did not converge"), std::string::npos) << o.log;
        auto answer = e2e::reported(o.output, "answer");
        ASSERT_TRUE(answer.has_value()) << o.output;
        EXPECT_NEAR(*answer, c.answer, 2e-4 * c.answer) << o.output;
        // Newton's steps of the last grid: a few, not the dozens of a fixed-point iteration.
        const std::size_t grid = o.log.rfind("GRID ");
        const std::size_t last = o.log.rfind("Newton Step ", grid);
        ASSERT_NE(last, std::string::npos) << o.log;
        EXPECT_LE(std::atoi(o.log.c_str() + last + 12), 10) << o.log;
    }
}
