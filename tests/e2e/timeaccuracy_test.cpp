// The time stepper's accuracy as a user meets it (quorvan -S): problems
// whose solution is known in closed form, each with its values constant in
// space so that the error is the time stepper's alone.  The time error is
// judged against the value ranges of the solution as it is, not as it
// started: a growing solution is stepped at about constant relative steps,
// and one that blows up in finite time ends at the halt threshold with the
// halt message instead of creeping towards the singularity.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

// The "Step n Time= t Dt= d" lines of a run log.
struct step_line {
    double t, dt;
};
std::vector<step_line> steps(const std::string& log) {
    std::vector<step_line> out;
    std::regex line(R"(Step \d+ Time=\s*([-+0-9.eE]+)\s+Dt=\s*([-+0-9.eE]+))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        out.push_back({std::stod((*it)[1].str()), std::stod((*it)[2].str())});
    return out;
}

// A script on the unit square, coarsely meshed, without value conditions (u
// stays constant in space): the equation, the initial value, the end time,
// further selections.
std::string ode_script(const std::string& equation, const std::string& initial, const std::string& end,
                       const std::string& select = "") {
    return "TITLE 'ode'\nSELECT ngrid = 2 " + select + "\n" +
           "COORDINATES cartesian2\nVARIABLES u\nINITIAL VALUES u = " + initial + "\nEQUATIONS u: dt(u) = " + equation +
           "\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nTIME 0 TO " + end +
           "\nPLOTS FOR TIME = " + end + " SUMMARY('s') REPORT(VAL(u, 0.5, 0.5)) AS 'centre'\nEND\n";
}

}  // namespace

TEST(TimeAccuracy, AGrowingSolutionIsSteppedAtConstantRelativeSteps) {
    // u' = u, u(0) = 1: u = e^t.  The relative error of a step depends on the
    // step alone, so once the steps are error-limited they stay about equal;
    // judged against the starting range they would shrink as u^(-1/3) (by
    // e^(-8/3) = 0.07 from t = 2 to t = 10), thousands of steps in all.
    e2e::sandbox box;
    box.write("growth.pde", ode_script("u", "1", "10"));
    e2e::outcome o = box.run("growth.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    std::vector<step_line> s = steps(o.log);
    ASSERT_GT(s.size(), 20u) << o.log;
    EXPECT_LT(s.size(), 1500u);
    double lo = 1e300, hi = 0;
    for (std::size_t k = 0; k + 1 < s.size(); ++k)  // the last step is fitted to the end time
        if (s[k].t >= 2) lo = std::min(lo, s[k].dt), hi = std::max(hi, s[k].dt);
    EXPECT_LT(hi / lo, 1.5) << lo << " " << hi;
    std::optional<double> centre = e2e::reported(o.output, "centre");
    if (!centre) GTEST_SKIP() << "this build prints no SUMMARY values";
    EXPECT_NEAR(*centre, std::exp(10.0), 0.01 * std::exp(10.0));
}

TEST(TimeAccuracy, ABlowUpEndsAtTheHaltThreshold) {
    // u' = u^2, u(0) = 1: u = 1 / (1 - t) blows up at t = 1.  The steps
    // shrink in proportion to 1 - t until they fall below the halt threshold,
    // a billionth of the first step, which ends the run with its message
    // near t = 1 after some hundreds of steps (judged against the starting
    // range the steps shrank faster than the time left: tens of thousands).
    e2e::sandbox box;
    box.write("blowup.pde", ode_script("u*u", "1", "2", "regrid = off"));
    e2e::outcome o = box.run("blowup.pde", 100);
    ASSERT_NE(o.exit_code, -1) << "still running after 100 s\n" << o.log.substr(o.log.size() > 2000 ? o.log.size() - 2000 : 0);
    EXPECT_NE(o.exit_code, 0);
    EXPECT_NE(o.output.find("Timestep has fallen below halt threshold!"), std::string::npos) << o.output;
    // The help it points at is the language guide.
    EXPECT_NE(o.output.find("(see docs/language.md"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("TechNotes"), std::string::npos) << o.output;
    std::vector<step_line> s = steps(o.log);
    ASSERT_FALSE(s.empty());
    EXPECT_LT(s.size(), 2500u);
    EXPECT_GT(s.back().t, 0.99);
    EXPECT_LT(s.back().t, 1.0);
}

TEST(TimeAccuracy, PlotsAtTheStartTimeShowTheStartBeforeAnyStep) {
    // FOR TIME = STARTTIME draws the start state at the start time, not the
    // state after the start-up steps; the later plot times are drawn at
    // their own times.  u' = -u from u = 2: u(t) = 2 e^(-t).
    struct Case {
        const char* start;
        double t0;
    };
    const Case cases[] = {{"0", 0.0}, {"0.5", 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        e2e::sandbox box;
        box.write("start.pde", std::string("TITLE 'start'\nSELECT ngrid = 2\nCOORDINATES cartesian2\nVARIABLES u\n"
                                           "INITIAL VALUES u = 2\nEQUATIONS u: dt(u) = -u\n"
                                           "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                                           "TIME ") +
                                   c.start + " TO 2\nPLOTS FOR TIME = " + c.start +
                                   ", 1.5 SUMMARY('s') REPORT(t) AS 'time' REPORT(VAL(u, 0.5, 0.5)) AS 'centre'\nEND\n");
        e2e::outcome o = box.run("start.pde", 60);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        if (!e2e::reported(o.output, "centre")) GTEST_SKIP() << "this build prints no SUMMARY values";
        // The reports in the order drawn: time, then centre.
        std::regex report(R"((time|centre)\s*=\s*([-+0-9.eE]+))");
        std::vector<double> times, centres;
        for (auto it = std::sregex_iterator(o.output.begin(), o.output.end(), report); it != std::sregex_iterator(); ++it)
            ((*it)[1].str() == "time" ? times : centres).push_back(std::stod((*it)[2].str()));
        ASSERT_EQ(times.size(), 2u) << o.output;
        ASSERT_EQ(centres.size(), 2u) << o.output;
        EXPECT_EQ(times[0], c.t0);
        EXPECT_EQ(centres[0], 2.0);
        EXPECT_NEAR(times[1], 1.5, 1e-9);
        EXPECT_NEAR(centres[1], 2 * std::exp(-(1.5 - c.t0)), 1e-3);
    }
}

TEST(TimeAccuracy, TheHeatDecayExampleAtEachOrder) {
    QV_E2E_NEEDS_PAINTING();
    // examples/heatdecay.pde (TERRLIM 1e-5) at TORDER 1, 2 and 3: each step's
    // error is that of the order it used, so a lower order takes more steps,
    // and the end error stays within the sum of the steps' allowances (the
    // mode decays with its errors); judged by one estimate at every order
    // the three runs took the same steps and the first order ended far off.
    const double exact = std::exp(-0.2 * M_PI * M_PI);  // 0.138911133
    std::size_t steps_before = 0;
    for (int order = 3; order >= 1; --order) {
        SCOPED_TRACE("TORDER " + std::to_string(order));
        e2e::sandbox box;
        box.copy_example("heatdecay.pde");
        std::string script = box.read("heatdecay.pde");
        script = std::regex_replace(script, std::regex("torder = 3"), "torder = " + std::to_string(order));
        box.write("heat.pde", script);
        e2e::outcome o = box.run("heat.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const std::size_t n = steps(o.log).size();
        if (order < 3) {
            EXPECT_GT(n, steps_before + steps_before / 4);
        }
        steps_before = n;
        std::optional<double> centre = e2e::reported(o.output, "centre");
        if (!centre) GTEST_SKIP() << "this build prints no SUMMARY values";
        EXPECT_LT(std::fabs(*centre - exact), 3 * double(n) * 1e-5 * exact) << *centre << " after " << n << " steps";
        EXPECT_LT(std::fabs(*centre - exact), 5e-3 * exact);
    }
}
