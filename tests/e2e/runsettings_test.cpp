// SELECT settings end to end, through quorvan -S: the named orders CUBIC
// and QUADRATIC give the mesh of ORDER 3 and 2 (the same first grid line),
// THREADS is capped at eight workers, NRMINSTEP and CHANGELIM shape the
// steady Newton steps, FIXDT holds the time step, INITGRIDLIMIT and
// SMOOTHINIT shape the initial values, and the TIME section's CRITICAL,
// LIMIT and HALT clauses steer the steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e.h"

namespace {

// The unit square with a source, on a fixed coarse mesh, with the settings.
std::string square(const std::string& select) {
    return "TITLE 'settings'\nSELECT ngrid = 4  regrid = off  " + select +
           "\nVARIABLES u\nEQUATIONS u: div(grad(u)) + 1 = 0\n"
           "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
}

// The run log's first grid line from "Nodes=" to the end of the line ("" none).
std::string first_grid(const std::string& log) {
    const std::size_t at = log.find("GRID 1 Nodes=");
    if (at == std::string::npos) return "";
    const std::size_t from = at + 7, end = log.find(" MEM=", from);
    return log.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

e2e::outcome run(const std::string& select) {
    e2e::sandbox box;
    box.write("settings.pde", square(select));
    return box.run("settings.pde", 60);
}

// The time and the step of each "Step n Time= t Dt= d" line of a run log.
std::vector<std::pair<double, double>> time_steps(const std::string& log) {
    std::vector<std::pair<double, double>> steps;
    for (std::size_t at = log.find("Step "); at != std::string::npos; at = log.find("Step ", at + 1)) {
        const std::size_t time = log.find("Time=", at), step = log.find("Dt=", at);
        if (time == std::string::npos || step == std::string::npos) break;
        steps.emplace_back(std::strtod(log.c_str() + time + 5, nullptr), std::strtod(log.c_str() + step + 3, nullptr));
    }
    return steps;
}

// Runs the script with its word SETTING replaced by the setting.
e2e::outcome run_setting(const std::string& script, const std::string& setting) {
    std::string text = script;
    text.replace(text.find("SETTING"), 7, setting);
    e2e::sandbox box;
    box.write("setting.pde", text);
    return box.run("setting.pde", 60);
}

}  // namespace

TEST(RunSettings, NamedOrdersAndTheThreadCapActAsTheirValues) {
    struct Case {
        const char* setting;
        const char* same_as;   // the setting it stands for ("" none)
        const char* log_line;  // a line its run log holds ("" none)
    };
    const Case cases[] = {
        {"cubic", "order = 3", ""},
        {"quadratic", "order = 2", ""},
        {"threads = 16", "", "Using 8 Thread(s)"},
        {"threads = 3", "", "Using 3 Thread(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const e2e::outcome o = run(c.setting);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const std::string grid = first_grid(o.log);
        ASSERT_NE(grid, "") << o.log;
        if (*c.same_as) {
            const e2e::outcome same = run(c.same_as);
            ASSERT_EQ(same.exit_code, 0) << same.output << same.log;
            EXPECT_EQ(grid, first_grid(same.log)) << o.log << same.log;
            // The three orders are told apart by their node counts.
            EXPECT_NE(grid, first_grid(run(std::string(c.same_as) == "order = 2" ? "order = 1" : "order = 2").log));
        }
        if (*c.log_line) {
            EXPECT_NE(o.log.find(c.log_line), std::string::npos) << o.log;
        }
    }
}

// The steady Newton steps' line search and change limit, on u'' = 1000 (u^3 - 1)
// with u = 1 on the walls (so u = 1 throughout) from u = 0: the full first
// step overshoots far (its residual grows by thousands), the search cuts it
// back below the start's; with NRMINSTEP = 1 no cut is allowed and the full
// step stands; CHANGELIM = 0.1 lets each step change u by a tenth of its
// range at most, so more steps are needed.  Every run ends on u = 1.
TEST(RunSettings, TheLineSearchAndTheChangeLimitShapeTheNewtonSteps) {
    auto newton_steps = [](const std::string& log, double* first) {
        int n = 0;
        for (std::size_t at = log.find("Newton Step "); at != std::string::npos;
             at = log.find("Newton Step ", at + 1)) {
            if (n++ == 0) *first = std::strtod(log.c_str() + log.find("Error=", at) + 6, nullptr);
        }
        return n;
    };
    const std::string script =
        "TITLE 'search'\nSELECT ngrid = 6  regrid = off  SETTING\nVARIABLES u\nINITIAL VALUES u = 0\n"
        "EQUATIONS u: div(grad(u)) = 1000*(u^3 - 1)\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 1 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "PLOTS SUMMARY('s') REPORT(VAL(u, 0.5, 0.5)) AS 'centre'\nEND\n";
    struct Case {
        const char* setting;
        double first_below, first_above;  // bounds of the first step's error
    };
    const Case cases[] = {{"", 1, 0}, {"nrminstep = 1", 1e30, 100}, {"changelim = 0.1", 1, 0}};
    int default_steps = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.setting ? c.setting : "default");
        const e2e::outcome o = run_setting(script, c.setting);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const std::optional<double> centre = e2e::reported(o.output, "centre");
        ASSERT_TRUE(centre.has_value()) << o.output;
        EXPECT_NEAR(*centre, 1, 1e-5);
        double first = 0;
        const int steps = newton_steps(o.log, &first);
        EXPECT_LT(first, c.first_below) << o.log;
        EXPECT_GT(first, c.first_above) << o.log;
        if (!*c.setting) {
            default_steps = steps;
        } else if (std::string(c.setting) == "changelim = 0.1") {
            EXPECT_GT(steps, default_steps) << o.log;
        }
    }
}

// FIXDT holds the step at DELTAT: the heat decay of the first mode of the
// unit square, u(0.5, 0.5, t) = exp(-2 pi^2 t), steps by 0.004 but for the
// two half steps that land on its plot times 0.05 and 0.1, after which the
// full step returns.
TEST(RunSettings, AFixedStepLandsOnThePlotTimesAndReturns) {
    e2e::sandbox box;
    box.write("fixed.pde",
              "TITLE 'fixed'\nSELECT ngrid = 6  regrid = off  smoothinit = off  fixdt  deltat = 0.004\n"
              "VARIABLES u\nINITIAL VALUES u = sin(pi*x)*sin(pi*y)\nEQUATIONS u: div(grad(u)) = dt(u)\n"
              "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
              "TIME 0 TO 0.1\nPLOTS FOR TIME = 0.05, 0.1 SUMMARY('s') REPORT(VAL(u, 0.5, 0.5)) AS 'centre'\nEND\n");
    const e2e::outcome o = box.run("fixed.pde", 60);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    const std::vector<std::pair<double, double>> steps = time_steps(o.log);
    ASSERT_EQ(steps.size(), 26u) << o.log;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(k + 1);
        const bool lands = k == 12 || k == 25;
        EXPECT_NEAR(steps[k].second, lands ? 0.002 : 0.004, 1e-9);
        if (lands) {
            EXPECT_NEAR(steps[k].first, k == 12 ? 0.05 : 0.1, 1e-9);
        }
    }
    // The two summaries: the mode at t = 0.05 and at t = 0.1.
    const std::size_t half = o.output.find("centre");
    ASSERT_NE(half, std::string::npos) << o.output;
    const std::optional<double> at_half = e2e::reported(o.output.substr(0, o.output.find('\n', half)), "centre"),
                                at_end = e2e::reported(o.output, "centre");
    ASSERT_TRUE(at_half && at_end) << o.output;
    EXPECT_NEAR(*at_half, std::exp(-0.1 * M_PI * M_PI), 5e-3);
    EXPECT_NEAR(*at_end, std::exp(-0.2 * M_PI * M_PI), 2e-3);
}

// A time run refines its mesh for its initial values, up to INITGRIDLIMIT
// grids and not at all with REGRID off, and smooths them unless SMOOTHINIT
// is off: a narrow Gaussian of heat pi 0.005 (its integral over the plane;
// the square's walls are far out in its tail), read at the start time.
TEST(RunSettings, InitialValuesRefineUpToTheirGridLimitAndAreSmoothed) {
    const std::string script =
        "TITLE 'start'\nSELECT errlim = 1e-3  SETTING\nVARIABLES u\n"
        "INITIAL VALUES u = exp(-((x - 0.5)^2 + (y - 0.5)^2)/0.005)\nEQUATIONS u: div(0.01*grad(u)) = dt(u)\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nTIME 0 TO 0.001\n"
        "PLOTS FOR TIME = 0 SUMMARY('s') REPORT(INTEGRAL(u)) AS 'heat'\nEND\n";
    struct Case {
        const char* setting;
        int least_grids, most_grids;  // "Initial values: grid n" lines
        bool smoothed;
    };
    const Case cases[] = {
        {"", 1, 5, true},
        {"initgridlimit = 0", 0, 0, true},
        {"initgridlimit = 1", 1, 1, true},
        {"regrid = off", 0, 0, true},
        {"smoothinit = off", 1, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.setting ? c.setting : "default");
        const e2e::outcome o = run_setting(script, c.setting);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        int grids = 0;
        for (std::size_t at = o.log.find("Initial values: grid "); at != std::string::npos;
             at = o.log.find("Initial values: grid ", at + 1))
            ++grids;
        EXPECT_GE(grids, c.least_grids) << o.log;
        EXPECT_LE(grids, c.most_grids) << o.log;
        EXPECT_EQ(o.log.find("Initial values smoothed") != std::string::npos, c.smoothed) << o.log;
        const std::optional<double> heat = e2e::reported(o.output, "heat");
        ASSERT_TRUE(heat.has_value()) << o.output;
        EXPECT_NEAR(*heat, M_PI * 0.005, 2e-5);
    }
}

// The clauses of a TIME section steer the steps of the heat decay of the
// first mode of the unit square, u(0.5, 0.5, t) = exp(-2 pi^2 t): steps land
// on the CRITICAL times (one at the start or past the end changes nothing),
// LIMIT caps every step, and HALT ends the run at the first step after the
// centre falls below 1/2, at t = ln 2 / (2 pi^2).
TEST(RunSettings, TheTimeSectionsClausesSteerTheSteps) {
    struct Case {
        const char* clauses;
        std::vector<double> landed;  // times some step ends on exactly
        double longest;              // bound of every step (0: none)
        double end_after, end_by;    // the last step's time lies in (after, by]
    };
    const double halt = std::log(2.0) / (2 * M_PI * M_PI);
    const Case cases[] = {
        {"CRITICAL 0.0333, 0.07", {0.0333, 0.07, 0.1}, 0, 0.0999, 0.1},
        {"CRITICAL 0, 0.2", {0.1}, 0, 0.0999, 0.1},
        {"LIMIT 0.002", {0.1}, 0.002 + 1e-12, 0.0999, 0.1},
        {"HALT (VAL(u, 0.5, 0.5) < 0.5)", {}, 0, halt, halt + 0.005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clauses);
        e2e::sandbox box;
        box.write("clauses.pde",
                  "TITLE 'clauses'\nSELECT ngrid = 6  regrid = off  smoothinit = off\n"
                  "VARIABLES u\nINITIAL VALUES u = sin(pi*x)*sin(pi*y)\nEQUATIONS u: div(grad(u)) = dt(u)\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "TIME 0 TO 0.1 " +
                      std::string(c.clauses) + "\nEND\n");
        const e2e::outcome o = box.run("clauses.pde", 60);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const std::vector<std::pair<double, double>> steps = time_steps(o.log);
        ASSERT_GT(steps.size(), 10u) << o.log;
        for (double t : c.landed) {
            const bool landed = std::any_of(steps.begin(), steps.end(), [t](const std::pair<double, double>& s) {
                return std::fabs(s.first - t) < 1e-9;
            });
            EXPECT_TRUE(landed) << t << "\n" << o.log;
        }
        if (c.longest > 0) {
            for (const auto& s : steps) EXPECT_LE(s.second, c.longest) << s.first;
        }
        EXPECT_GT(steps.back().first, c.end_after) << o.log;
        EXPECT_LE(steps.back().first, c.end_by) << o.log;
    }
}
