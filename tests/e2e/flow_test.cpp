// Equal-order flow as a user solves it: the channel flow past a cylinder at
// Reynolds number 20 (examples/cylinder.pde, velocity and pressure both of
// ORDER 2 with the pressure's Poisson equation) runs hidden with the
// default solver, an iterative method, and must give the benchmark's drag
// and pressure difference in a time fit for an interactive run.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "e2e/e2e.h"

namespace {

// The reference values of the steady benchmark (Schäfer and Turek, 1996).
constexpr double reference_drag = 5.57954, reference_dp = 0.117520;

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
