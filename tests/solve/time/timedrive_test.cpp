// The time-dependent solve stage on real scripts: the parse, grid, analysis
// and solve stages of a solver thread run as in a program, and a probe in
// place of the final plots reads the run's state.  Heat decay of the first
// mode reaches its known value, also when the run refines a coarse mesh
// between steps; a halt condition of the TIME section ends the run at the
// first step after it holds; an empty time range is a script error.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "solve/control.h"
#include "solve/initial.h"
#include "../idlerun.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"
#include "solve/time/timedrive.h"

namespace {

const double pi = 3.14159265358979323846;

// What the probe found at the end of the solve stage.
struct probe_result {
    bool reached = false;
    double time = -1, centre = 0, exact_there = 0;
    double global = 0;  // the first scalar (global) variable's value
    double second = 0;  // the second field variable at the centre node
    int grids = 0, nodes = 0, cycles = 0;
};
probe_result probe;

int probe_final(pdedat& p) {
    probe.reached = true;
    probe.time = p.time;
    probe.grids = p.grid_number;
    probe.nodes = p.live_nodes();
    probe.cycles = p.cycle;
    if (p.global_count > 0 && p.values.count() > p.field_count) probe.global = p.values[p.field_count + 1][1];
    double best = 1e300;
    for (int n = 1; n <= p.mesh->NODES; ++n) {
        if (!p.mesh->node_live(n)) continue;
        const dpoint3& at = p.mesh->POS[n];
        double d = std::fabs(at.x - 0.5) + std::fabs(at.y - 0.5);
        if (d < best) {
            best = d, probe.centre = p.values[1][n];
            if (p.field_count >= 2) probe.second = p.values[2][n];
            probe.exact_there = std::exp(-2 * pi * pi * p.time) * std::sin(pi * at.x) * std::sin(pi * at.y);
        }
    }
    return RUN_NEXTSTAGE;
}

struct run_result {
    probe_result probe;
    std::string log;
    int outcome = 0;
};

// A solve stage that only sets the start values and imposes the value conditions at t = 0.5.
struct impose_result {
    int bottom = 0, interior = 0;
    double worst_bottom = -1, worst_interior = -1;
};
impose_result imposed;
int probe_impose(pdedat& p) {
    p.map_equations();
    init::initial_val(p, 0);
    timsolve::impose_values(p, 0.5);
    imposed = impose_result{};
    imposed.worst_bottom = imposed.worst_interior = 0;
    for (int n = 1; n <= p.mesh->NODES; ++n) {
        if (!p.mesh->node_live(n)) continue;
        const dpoint3& at = p.mesh->POS[n];
        const double u = p.values[1][n];
        if (at.y == 0) {
            ++imposed.bottom;
            imposed.worst_bottom = std::max(imposed.worst_bottom, std::fabs(u - (at.x + 0.5)));
        } else {
            ++imposed.interior;
            imposed.worst_interior = std::max(imposed.worst_interior, std::fabs(u - 7));
        }
    }
    return RUN_NEXTSTAGE;
}

run_result run(const std::string& text, int (*solve)(pdedat&) = nullptr) {
    probe = probe_result{};
    runtests::job_folder f("qv_timedrive_", text);
    runtests::quiet_host host;
    run_result out;
    {
        PDEThread t(f.file().c_str(), &host, runtests::batch_options());
        t.stages.finalplots = probe_final;
        if (solve) t.stages.solve = solve;
        t.run();
        runtests::wait_for_end(t, 60);
        out.outcome = t.outcome();
    }
    out.log = f.read("job.log");
    out.probe = probe;
    return out;
}

std::string heat(const char* select, const char* time) {
    return std::string("TITLE 'heat' SELECT ") + select +
           " VARIABLES u INITIAL VALUES u = sin(pi*x)*sin(pi*y) EQUATIONS u: div(grad(u)) = dt(u)\n"
           "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n" +
           time + "\nEND\n";
}

}  // namespace

TEST(TimeStage, HeatDecayReachesTheKnownValue) {
    struct Case {
        const char* name;
        const char* select;
        double tolerance;  // relative, of the centre value
        bool regrids;
    };
    const Case cases[] = {
        {"quadratic cells, fixed mesh", "order=2 errlim=1e-5 ngrid=16 regrid=off smoothinit=off", 2e-3, false},
        {"quadratic cells, regridding", "order=2 errlim=1e-4 ngrid=8 smoothinit=off", 1e-2, true},
        {"a coarse mesh refined during the run", "order=1 errlim=3e-3 ngrid=3 smoothinit=off", 3e-2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = run(heat(c.select, "TIME 0 TO 0.1"));
        ASSERT_TRUE(r.probe.reached) << r.log;
        EXPECT_EQ(r.probe.time, 0.1);
        EXPECT_NEAR(r.probe.centre, r.probe.exact_there, c.tolerance * r.probe.exact_there) << r.log;
        EXPECT_GT(r.probe.cycles, 5);
        if (c.regrids) {
            EXPECT_GT(r.probe.grids, 1) << r.log;
            EXPECT_NE(r.log.find("grid 2,"), std::string::npos);
        } else {
            EXPECT_EQ(r.probe.grids, 1);
        }
    }
}

TEST(TimeStage, SmoothedInitialValuesDampTheModeByTheKnownFactor) {
    // SMOOTHINIT = L fits the start values with the smoothing term 4 L^2
    // grad . grad: the first mode (eigenvalue 2 pi^2) starts at 1 / (1 + 8 pi^2 L^2)
    // of its amplitude and decays from there; the default length (a tenth of
    // the mean edge) damps it by a fraction of a percent.
    struct Case {
        const char* smooth;
        double factor, tolerance;
    };
    const Case cases[] = {
        {"smoothinit=0.05", 1 / (1 + 8 * pi * pi * 0.0025), 2e-3},
        {"smoothinit=0.1", 1 / (1 + 8 * pi * pi * 0.01), 3e-3},
        {"smoothinit", 0.9985, 2e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.smooth);
        run_result r = run(heat((std::string("order=2 errlim=1e-5 ngrid=16 regrid=off ") + c.smooth).c_str(), "TIME 0 TO 0.1"));
        ASSERT_TRUE(r.probe.reached) << r.log;
        EXPECT_NEAR(r.probe.centre / r.probe.exact_there, c.factor, c.tolerance);
    }
}

TEST(TimeStage, AGlobalVariableDecaysThroughItsEquation) {
    // GLOBAL VARIABLES w with w' = -w from w = 2, beside a field at rest: 2 e^(-1) at t = 1.
    run_result r = run(
        "TITLE 'global' SELECT order=1 terrlim=1e-5 torder=3 VARIABLES u GLOBAL VARIABLES w\n"
        "INITIAL VALUES u = 1 w = 2 EQUATIONS u: div(grad(u)) = dt(u) w: dt(w) = -w\n"
        "BOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nTIME 0 TO 1\nEND\n");
    ASSERT_TRUE(r.probe.reached) << r.log;
    EXPECT_EQ(r.probe.time, 1.0);
    EXPECT_NEAR(r.probe.global, 2 * std::exp(-1.0), 1e-4);
    EXPECT_NEAR(r.probe.centre, 1.0, 1e-9);
}

TEST(TimeStage, EquationGroupsAreSolvedInTurnInEachStep) {
    // u' = -u, then (THEN) v' = u - v, both at rest in space: u = e^(-t), v = t e^(-t).
    // The analysis forms no Jacobian between the groups: v is solved after u
    // with the new u in its residual, which closes each step (solving both
    // at once with the missing coupling leaves an error of 2e-4).
    for (const char* then : {"THEN", ""}) {
        SCOPED_TRACE(then);
        run_result r = run(std::string("TITLE 'sets' SELECT order=1 ngrid=4 terrlim=1e-5 torder=3 regrid=off smoothinit=off\n"
                                       "VARIABLES u v(threshold=0.1) INITIAL VALUES u = 1 v = 0\n"
                                       "EQUATIONS u: div(grad(u)) - u = dt(u) ") +
                           then +
                           " v: div(grad(v)) + u - v = dt(v)\n"
                           "BOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 NATURAL(v)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                           "TIME 0 TO 1\nEND\n");
        ASSERT_TRUE(r.probe.reached) << r.log;
        EXPECT_NEAR(r.probe.centre, std::exp(-1.0), 1e-5);
        EXPECT_NEAR(r.probe.second, std::exp(-1.0), 1e-5);
    }
}

TEST(TimeStage, StartValuesTakeTheValueConditions) {
    // u = 7 everywhere at first; VALUE(u) = x + t on the bottom side at t = 0.5
    // takes x + 0.5 there, and the other nodes (natural sides) keep 7.
    run("TITLE 'v' SELECT order=2 ngrid=4 VARIABLES u INITIAL VALUES u = 7 EQUATIONS u: div(grad(u)) = dt(u)\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u)=x+t LINE TO (1,0) NATURAL(u)=0 LINE TO (1,1) TO (0,1) TO CLOSE\n"
        "TIME 0 TO 1\nEND\n",
        probe_impose);
    EXPECT_GT(imposed.bottom, 4);
    EXPECT_GT(imposed.interior, 10);
    EXPECT_LT(imposed.worst_bottom, 1e-12);
    EXPECT_LT(imposed.worst_interior, 1e-12);
}

TEST(TimeStage, AHaltConditionEndsTheRun) {
    run_result r = run(heat("order=1 ngrid=4", "TIME 0 TO 1 HALT t > 0.0123"));
    ASSERT_TRUE(r.probe.reached) << r.log;
    EXPECT_GE(r.probe.time, 0.0123);
    EXPECT_LT(r.probe.time, 0.05);
    EXPECT_NE(r.log.find("Halt on User Condition"), std::string::npos) << r.log;
}

TEST(TimeStage, AnEmptyTimeRangeIsAScriptError) {
    run_result r = run(heat("order=1 ngrid=4", "TIME 0.5 TO 0.5"));
    EXPECT_FALSE(r.probe.reached);
    EXPECT_NE(r.log.find("ENDTIME (0.5) must be later than STARTTIME (0.5)"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("Grid 1:"), std::string::npos) << "the range is checked before the mesh is built";
}
