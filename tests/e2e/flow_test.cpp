// Equal-order flow as a user solves it: the channel flow past a cylinder at
// Reynolds number 20 (examples/cylinder.pde, velocity and pressure both of
// ORDER 2 with the pressure's Poisson equation) runs hidden with the
// default solver, an iterative method, and must give the benchmark's drag
// and pressure difference in a time fit for an interactive run.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

// The reference values of the steady benchmark (Schäfer and Turek, 1996).
constexpr double reference_drag = 5.57954, reference_dp = 0.117520;

// The RMS errors of the "GRID n ... RMS ERR= e" lines of a steady run's log, in order.
std::vector<double> grid_errors(const std::string& log) {
    std::vector<double> out;
    const std::regex line(R"(GRID \d+ Nodes=\d+ Cells=\d+ RMS ERR= ([-+0-9.eE]+))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        out.push_back(std::stod((*it)[1].str()));
    return out;
}

}  // namespace

TEST(Flow, CylinderInAChannelConvergesIterativelyToTheBenchmarkDrag) {
    e2e::sandbox box;
    box.copy_example("cylinder.pde");
    const auto start = std::chrono::steady_clock::now();
    const e2e::outcome o = box.run("cylinder.pde", 240);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A build without the painting library refuses the example's pictures (exit 6), not its answer.
    ASSERT_EQ(o.exit_code, QV_WINDOW_BUILD ? 0 : 6) << o.output << o.log;
    // The linear solves were iterative (the default), not the band factor.
    EXPECT_EQ(o.log.find("Banding Matrix"), std::string::npos) << o.log;
    EXPECT_NE(o.log.find("/ILU"), std::string::npos) << o.log;
    // A few seconds on one worker; a generous bound for a loaded machine.
    EXPECT_LT(seconds, time_limit::seconds(90.0)) << o.log;
    const auto drag = e2e::reported(o.output, "drag"), dp = e2e::reported(o.output, "dp");
    ASSERT_TRUE(drag.has_value() && dp.has_value()) << o.output;
    EXPECT_NEAR(*drag, reference_drag, 0.01 * reference_drag) << o.output;
    EXPECT_NEAR(*dp, reference_dp, 0.02 * reference_dp) << o.output;
}

TEST(Flow, CylinderAtAFinerLimitSettlesFromGridToGrid) {
    // The example at ERRLIM 1e-4, without its picture: the estimate must fall
    // on every regrid and end below the limit before GRIDLIMIT (10), with the
    // drag the finer limit promises.
    e2e::sandbox box;
    box.copy_example("cylinder.pde");
    std::string script = box.read("cylinder.pde");
    const auto limit = script.find("errlim = 1e-3");
    ASSERT_NE(limit, std::string::npos);
    script.replace(limit, 13, "errlim = 1e-4");
    const auto picture = script.find(" EPS PNG(800, 2)");
    ASSERT_NE(picture, std::string::npos);
    script.erase(picture, 16);
    box.write("cylinder.pde", script);
    const e2e::outcome o = box.run("cylinder.pde", 150);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    const std::vector<double> errors = grid_errors(o.log);
    ASSERT_GE(errors.size(), 2u) << o.log;
    EXPECT_LT(errors.size(), 10u) << o.log;
    for (std::size_t k = 1; k < errors.size(); ++k) EXPECT_LT(errors[k], errors[k - 1]) << "grid " << k + 1 << "\n" << o.log;
    EXPECT_LT(errors.back(), 1e-4) << o.log;
    const auto drag = e2e::reported(o.output, "drag");
    ASSERT_TRUE(drag.has_value()) << o.output;
    EXPECT_NEAR(*drag, reference_drag, 0.005 * reference_drag) << o.output;
}
