// A large plane run end to end on one worker and on eight: the integral
// written under a contour of the whole mesh is shared out over the workers
// by fixed blocks of cells, so it has the same digits on any pool, and it is
// the known integral of the plotted function.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"
#include "e2e/plotwalk.h"

namespace {

// Poisson's equation at NGRID 100 (about 22000 cells: several blocks of the pooled integral).
const char* const poisson_script =
    "TITLE 'pooled picture integrals'\nSELECT\n    ngrid = 100\n    regrid = off\nCOORDINATES\n    cartesian2\n"
    "VARIABLES\n    u\nDEFINITIONS\n    exact = sin(pi*x)*sin(pi*y)\nEQUATIONS\n    u: div(grad(u)) + 2*pi^2*exact = 0\n"
    "BOUNDARIES\n    REGION 'square'\n        START(0, 0)\n        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "PLOTS\n    CONTOUR(exact)\n    CONTOUR(u)\nEND\n";

// The text after "Integral=" under entry k of the plot file's one group ("" without one).
std::string integral_text(const plotwalk::file& pf, std::size_t k) {
    if (pf.groups.size() != 1 || pf.groups[0].entries.size() <= k) return "";
    for (const std::string& t : pf.groups[0].entries[k].texts)
        if (t.rfind("Integral=", 0) == 0) return t.substr(9);
    return "";
}

}  // namespace

TEST(WholeRun2D, PictureIntegralsOfALargeMeshAreTheSameOnEveryWorkerCount) {
    std::string texts[2][2];
    for (int t = 0; t < 2; ++t) {
        e2e::sandbox box;
        box.write("pooled.pde", poisson_script);
        e2e::outcome o = box.run("pooled.pde", 120, t == 0 ? "-T1" : "-T8");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        plotwalk::file pf = plotwalk::walker((box.dir() / "pooled.pg6").string()).walk();
        ASSERT_EQ(pf.error, "");
        for (std::size_t k = 0; k < 2; ++k) {
            texts[t][k] = integral_text(pf, k);
            ASSERT_NE(texts[t][k], "") << "entry " << k;
            // sin(pi x) sin(pi y) integrates to 4 / pi^2 on the unit square.
            EXPECT_NEAR(std::stod(texts[t][k]), 4 / (3.141592653589793 * 3.141592653589793), 2e-6) << "entry " << k;
        }
    }
    EXPECT_EQ(texts[0][0], texts[1][0]);
    EXPECT_EQ(texts[0][1], texts[1][1]);
}
