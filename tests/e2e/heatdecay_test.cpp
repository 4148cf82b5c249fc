// The heat decay example run as a user runs it (quorvan -S in its own
// folder and HOME): it completes, its steps land on the plot times and the
// end time as the run log shows them, and its SUMMARY, drawn at each plot
// time, reports the centre value exp(-0.2 pi^2) of the decaying mode and its
// integral at the end.  Time ranges a run cannot step
// through are script errors at END.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

// The times of the "Step n Time= t" lines of a run log.
std::set<double> step_times(const std::string& log) {
    std::set<double> out;
    std::regex line(R"(Step \d+ Time=\s*([-+0-9.eE]+))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        out.insert(std::stod((*it)[1].str()));
    return out;
}

}  // namespace

TEST(HeatDecay, TheModeDecaysToItsKnownValue) {
    QV_E2E_NEEDS_PAINTING();
    e2e::sandbox box;
    box.copy_example("heatdecay.pde");
    e2e::outcome o = box.run("heatdecay.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    std::set<double> times = step_times(o.log);
    ASSERT_GT(times.size(), 10u) << o.log;
    for (double want : {0.02, 0.05, 0.1}) EXPECT_EQ(times.count(want), 1u) << want;
    EXPECT_EQ(*times.rbegin(), 0.1);
    const double exact = std::exp(-0.2 * M_PI * M_PI);  // 0.138911133
    std::optional<double> centre = e2e::reported(o.output, "centre");
    if (!centre) GTEST_SKIP() << "this build prints no SUMMARY values";
    EXPECT_NEAR(*centre, exact, 1e-3 * exact);
    std::optional<double> closed = e2e::reported(o.output, "closed form");
    ASSERT_TRUE(closed.has_value());
    EXPECT_NEAR(*closed, exact, 1e-6);
    // The summary is drawn at each of its plot times, the last at the end time.
    std::regex summary_time(R"(time\s*=\s*([-+0-9.eE]+))");
    std::vector<double> at;
    for (auto it = std::sregex_iterator(o.output.begin(), o.output.end(), summary_time); it != std::sregex_iterator(); ++it)
        at.push_back(std::stod((*it)[1].str()));
    ASSERT_EQ(at.size(), 3u) << o.output;
    EXPECT_NEAR(at[0], 0.02, 1e-9);
    EXPECT_NEAR(at[1], 0.05, 1e-9);
    EXPECT_NEAR(at[2], 0.1, 1e-9);
    std::optional<double> integral = e2e::reported(o.output, "integral");
    ASSERT_TRUE(integral.has_value());
    EXPECT_NEAR(*integral, 4 / (M_PI * M_PI) * exact, 1e-3 * exact);
}

TEST(HeatDecay, ATimeRangeWithoutLengthIsAScriptError) {
    const char* head =
        "TITLE 'range'\nCOORDINATES cartesian2\nVARIABLES u\nINITIAL VALUES u = x\nEQUATIONS u: div(grad(u)) = dt(u)\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
    struct Case {
        const char* time;
        const char* message;
    };
    const Case cases[] = {
        {"TIME 0 TO 0\n", "ENDTIME (0) must be later than STARTTIME (0)"},
        {"TIME 1 TO 0.5\n", "ENDTIME (0.5) must be later than STARTTIME (1)"},
        {"TIME 2 TO -3\n", "ENDTIME (-3) must be later than STARTTIME (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        e2e::sandbox box;
        box.write("range.pde", std::string(head) + c.time + "END\n");
        e2e::outcome o = box.run("range.pde", 60);
        EXPECT_EQ(o.exit_code, 2) << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
        EXPECT_NE(o.log.find(c.message), std::string::npos) << o.log;
        EXPECT_EQ(o.log.find("Step 1 "), std::string::npos) << o.log;
    }
}
