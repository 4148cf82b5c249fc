// A unit cube at 1 cooled by 0 on all six faces (dt(u) = div(grad(u)),
// the initial values jumping against the boundary values), run with the
// default error limits as a user writes it: the run must reach its end
// time in a bounded mesh and time, its centre value at t = 0.1 matching the
// triple sine series; a run that would outgrow the memory it may use stops
// with exit code 5 and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>

#include "e2e/e2e.h"

namespace {

// The cooling cube at the given order; more goes into SELECT.
std::string cube_script(int order, const std::string& more = "") {
    return "TITLE 'cooling cube'\nSELECT\n  order = " + std::to_string(order) + "\n" + more +
           "COORDINATES\n  cartesian3\nVARIABLES\n  u\nINITIAL VALUES\n  u = 1\nEQUATIONS\n  u: dt(u) = div(grad(u))\n"
           "EXTRUSION\n  z = 0, 1\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  SURFACE 2 VALUE(u) = 0\n  REGION 'cube'\n"
           "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 0.1\nPLOTS\n"
           "  FOR TIME = 0.1\n  SUMMARY\n    REPORT(VAL(u, 0.5, 0.5, 0.5)) AS 'centre'\nEND\n";
}

// The centre of the unit cube at time t: the cube of the one-dimensional
// series (4/pi) sum over odd m of sin(m pi/2)/m exp(-m^2 pi^2 t), summed
// until its terms fall below rounding.
double series_centre(double t) {
    double f = 0;
    for (int k = 0;; ++k) {
        const double m = 2 * k + 1;
        const double term = (k % 2 == 0 ? 1 : -1) * std::exp(-m * m * M_PI * M_PI * t) / m;
        f += term;
        if (std::fabs(term) < 1e-17) break;
    }
    f *= 4 / M_PI;
    return f * f * f;
}

// The largest node count of the run log's step lines.
int largest_mesh(const std::string& log) {
    int most = 0;
    std::regex line(R"(Nodes=(\d+))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        most = std::max(most, std::stoi((*it)[1].str()));
    return most;
}

}  // namespace

// The series itself: u(centre) at t = 0.1 is 0.1068253 (the one-dimensional
// factor 0.4744...).
TEST(Cooling3D, TheSeriesHasItsKnownValue) { EXPECT_NEAR(series_centre(0.1), 0.1068253, 1e-7); }

namespace {

struct cooling_case {
    int order;
    int seconds;       // the time bound of the run
    int nodes;         // the largest mesh the run may take
    double tolerance;  // relative to the series
};

void expect_the_end_time(const cooling_case& c) {
    const double exact = series_centre(0.1);
    e2e::sandbox box;
    box.write("cube.pde", cube_script(c.order));
    const e2e::outcome o = box.run("cube.pde", c.seconds);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    const auto centre = e2e::reported(o.output, "centre");
    ASSERT_TRUE(centre) << o.output;
    EXPECT_NEAR(*centre, exact, c.tolerance * exact) << o.output;
    EXPECT_LT(largest_mesh(o.log), c.nodes) << o.log;
}

}  // namespace

// The defaults end, within a time bound on a loaded machine, in a mesh far
// below the hundreds of thousands of nodes that resolving the first steps'
// boundary layer on all six faces would take.  The centre ends a few
// percent low: TERRLIM and SMOOTHINIT at their defaults (at ORDER 2 the
// same run on a fixed mesh of 12,062 nodes ends 3.1% low; it ends 3.3% low
// in 83 steps, about 40 s, at 14,800 nodes).  ORDER 1 meets ERRLIM with an
// estimate that stands below the true error on graded meshes: it ends 7.9%
// low in 131 steps, nine and a half minutes beside a second run, at 44,000
// nodes.  (Before the regrids settled their time levels, the fine mesh's
// corrections counted as time error and kept the steps short: 93 and 218
// steps, 2.9% and 6.8% low, 14,100 and 22,900 nodes.)
// The two orders are two tests, so that they run side by side; ORDER 1's
// bound leaves room for a loaded machine within the test's own limit.
TEST(Cooling3D, TheDefaultsReachTheEndTimeAtOrder2) { expect_the_end_time({2, 120, 60000, 0.04}); }
// Under the sanitizers ORDER 1's 44,000-node run would take hours on one
// processor; ORDER 2's run takes the same path through the code there.
TEST(Cooling3D, TheDefaultsReachTheEndTimeAtOrder1) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "hours under the sanitizers; the ORDER 2 run covers its code";
#endif
    expect_the_end_time({1, 840, 60000, 0.08});
}

// A limit far below what the error limit calls for, in an address space of
// 800 MB: the run stops before it fills the memory, with exit code 5, and
// says why on standard error and in the run log.
TEST(Cooling3D, ARunThatWouldOutgrowTheMemoryStops) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    e2e::sandbox box;
    box.write("cube.pde", cube_script(2, "  errlim = 1e-5\n"));
    const e2e::outcome o = box.run("cube.pde", 240, "", "ulimit -v 800000");
    EXPECT_EQ(o.exit_code, 5) << o.output << o.log;
    EXPECT_NE(o.output.find("the mesh would outgrow the memory"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("address space limit of 781 MB"), std::string::npos) << o.output;
    EXPECT_NE(o.log.find("the mesh would outgrow the memory"), std::string::npos) << o.log;
}
