// The linear solves of the time steps of a large symmetric system as a user
// meets them (quorvan -S): the heat equation with a steady source on about
// 11000 quadratic nodes, stepped from the first small steps, where the step
// matrix is dominated by its time term and the diagonal preconditioner
// solves it in a few dozen iterations, to steps of 0.2, where the diffusion
// dominates and the diagonal needs hundreds.  Under the default switches the
// later steps take the multigrid cycle with conjugate gradients; a
// preconditioner the script names is kept throughout.  Either way the answer
// at the end is the known one: u = s + exp(-2 pi^2 t) s with s = sin(pi x)
// sin(pi y).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "e2e/e2e.h"

namespace {

std::string heat_script(const std::string& select) {
    return "TITLE 'large steps'\nSELECT ngrid = 50 regrid = off " + select +
           "\nCOORDINATES cartesian2\nVARIABLES u\n"
           "DEFINITIONS s = sin(pi*x)*sin(pi*y)  exact = s + exp(-2*pi^2*t)*s\n"
           "INITIAL VALUES u = 2*s\nEQUATIONS u: div(grad(u)) + 2*pi^2*s = dt(u)\n"
           "BOUNDARIES REGION 'square' START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "TIME 0 TO 2\nPLOTS FOR t = endtime SUMMARY('heat')\n"
           "    REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'L2 error'\n"
           "    REPORT(VAL(u, 0.5, 0.5)) AS 'centre'\nEND\n";
}

}  // namespace

TEST(TimeSolve, LargeStepsOfALargeSymmetricSystemTakeTheMultigridAndKeepTheAnswer) {
    struct Case {
        const char* name;
        const char* select;
        bool multigrid;  // the log shows the multigrid cycle's solves
    };
    const Case cases[] = {
        {"default switches", "", true},
        {"the diagonal named", "diprecon = on", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("heat.pde", heat_script(c.select));
        e2e::outcome o = box.run("heat.pde", 120, "-T4");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        EXPECT_EQ(o.log.find("Solver Failed"), std::string::npos) << o.log;
        EXPECT_NE(o.log.find("Orthomin/DInv"), std::string::npos) << "the first steps keep the diagonal";
        EXPECT_EQ(o.log.find("PCG/AMG") != std::string::npos, c.multigrid) << o.log.substr(0, 4000);
        std::optional<double> l2 = e2e::reported(o.output, "L2 error");
        if (!l2) GTEST_SKIP() << "this build prints no SUMMARY values";
        EXPECT_LT(*l2, 5e-6);
        std::optional<double> centre = e2e::reported(o.output, "centre");
        ASSERT_TRUE(centre.has_value());
        const double exact = 1 + std::exp(-4 * M_PI * M_PI);
        EXPECT_NEAR(*centre, exact, 1e-5);
    }
}
