// The time steps of a regridded run as a user meets them (quorvan -S): a heat
// source that crosses the unit square refines the mesh ahead of it and merges
// it behind, dozens of regrids in all.  Each regrid interpolates the time
// levels onto the new mesh; the steps that follow must be about as long as
// those of the same run on a fixed mesh, not cut back by the finer mesh's
// correction of the values, which is no change in time.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "e2e/e2e.h"

namespace {

// The moving source with REGRID on or off; the limits are the same.
std::string moving_source(bool regrid) {
    return std::string("TITLE 'moving source'\n"
                       "SELECT\n    errlim = 1e-3\n    terrlim = 1e-4\n    regrid = ") +
           (regrid ? "on" : "off") +
           "\nCOORDINATES cartesian2\nVARIABLES u(threshold=0.1)\n"
           "DEFINITIONS\n"
           "    xc = 0.2 + 0.6*t\n"
           "    src = 50*exp(-((x-xc)^2 + (y-0.5)^2)/0.005)\n"
           "INITIAL VALUES u = 0\n"
           "EQUATIONS u: div(0.1*grad(u)) + src = dt(u)\n"
           "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "TIME 0 TO 1\n"
           "PLOTS FOR TIME = 1\n"
           "    SUMMARY('s')\n"
           "        REPORT(INTEGRAL(u)) AS 'heat'\n"
           "END\n";
}

// The number of the last "Step n Time=" line of a time run's log (0 none).
int last_step(const std::string& log) {
    int n = 0;
    const std::regex line(R"(\| Step (\d+) Time=)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        n = std::stoi((*it)[1].str());
    return n;
}

// The number of "Grid n:" lines of a log (the first mesh and every regrid).
int grids(const std::string& log) {
    const std::regex line(R"(Grid \d+: \d+ nodes)");
    return int(std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()));
}

}  // namespace

TEST(RegridSteps, AMovingSourceTakesAboutTheStepsOfAFixedMesh) {
    e2e::sandbox fixed_box, regrid_box;
    fixed_box.write("fixed.pde", moving_source(false));
    regrid_box.write("regrid.pde", moving_source(true));
    const e2e::outcome fixed = fixed_box.run("fixed.pde", 120);
    const e2e::outcome regridded = regrid_box.run("regrid.pde", 120);
    ASSERT_EQ(fixed.exit_code, 0) << fixed.output << fixed.log;
    ASSERT_EQ(regridded.exit_code, 0) << regridded.output << regridded.log;
    EXPECT_EQ(grids(fixed.log), 1) << fixed.log;
    EXPECT_GE(grids(regridded.log), 20) << regridded.log;  // the source is followed
    const int fixed_steps = last_step(fixed.log), regrid_steps = last_step(regridded.log);
    ASSERT_GT(fixed_steps, 0) << fixed.log;
    // Measured: 148 steps fixed, 187 regridded (367 when the correction of each
    // regrid counted as time error).
    EXPECT_LT(regrid_steps, 1.5 * fixed_steps) << fixed_steps << " fixed\n" << regridded.log;
    // Both runs end at the same heat: the regrids lose none of it.
    const auto a = e2e::reported(fixed.output, "heat"), b = e2e::reported(regridded.output, "heat");
    ASSERT_TRUE(a.has_value() && b.has_value()) << fixed.output << regridded.output;
    EXPECT_NEAR(*b, *a, 1e-3 * *a);
}
