// The restart file of a halted run, on real scripts run by a solver thread:
// a host halts the run (as the Halt button does, with "Dump for Restart" on
// or off) after the run has accepted a state, and keeps a copy of that
// state.  A steady nonlinear run halted inside its Newton iteration and a
// heat run halted inside its time stepping (also one whose mesh is refined
// between steps) write problem.rst beside the script, holding exactly the
// accepted values at every mesh node (and, for the time run, the accepted
// time, never the time of the step that was being tried), and say where the
// file is; without the switch no file is written, nor when the run is halted
// before it has values, nor when the file cannot be put in place (which is
// reported instead).  A stop from the stop menu ("Finish Timestep") with the
// switch writes the last accepted step too, the switch serves one run only,
// and scalar variables are written at every node.  A copy of the heat script
// that starts from the restart file (TRANSFERMESHTIME) ends where a run made
// in one go ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "haltinghost.h"
#include "idlerun.h"
#include "restartfile.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"

namespace fs = std::filesystem;

namespace {

using runtests::halting_host;

// A folder with the script job.pde, removed at the end.
struct script_folder : runtests::job_folder {
    explicit script_folder(const std::string& text) : job_folder("qv_restart_", text) {}
};

// Runs the script until the thread idles, then checks with the record still there.
template <class Check>
void run_halted(const script_folder& f, halting_host& host, Check check) {
    run_options opts;
    auto t = std::make_unique<PDEThread>(f.file().c_str(), &host, opts);
    t->run();
    runtests::wait_for_end(*t, 120);
    check(*t);
    t->close();
    t->join();
}

using runtests::read_restart;
using runtests::restart_file;

const char* steady_script = R"(TITLE 'halted steady'
SELECT order = 2  regrid = off
COORDINATES cartesian2
VARIABLES u
EQUATIONS u: div((1 + u^2)*grad(u)) + 40 = 0
BOUNDARIES
    REGION 'square'
        START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
END
)";

// The heat run on the unit square, decaying from its first mode until t = 0.1.
std::string heat_script(const std::string& title, const std::string& select) {
    return "TITLE '" + title + "'\nSELECT " + select + R"(
COORDINATES cartesian2
VARIABLES u
INITIAL VALUES u = sin(pi*x)*sin(pi*y)
EQUATIONS u: div(grad(u)) = dt(u)
BOUNDARIES
    REGION 'square'
        START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
TIME 0 TO 0.1
END
)";
}

const std::string time_script = heat_script("halted heat", "order = 2  terrlim = 1e-5  smoothinit = off  regrid = off");

// The heat run on a coarse first mesh that the run refines between steps.
const std::string regrid_script =
    heat_script("halted heat on a refined mesh", "order = 2  terrlim = 1e-5  smoothinit = off  ngrid = 3  errlim = 2e-4");

}  // namespace

TEST(RestartFile, AHaltedRunWritesItsAcceptedState) {
    struct Case {
        const char* label;
        std::string script;
        double halt_at_time;
        int halt_at_point;
        int delay;
        bool dump;
        bool at_once = false;
    };
    const Case cases[] = {
        {"steady, halted inside the next Newton step", steady_script, -1, 2, 1, true},
        {"steady, halted later in the iteration", steady_script, -1, 2, 9, true},
        {"time, halted inside the next step", time_script, 0.01, 0, 1, true},
        {"time, halted a few steps later", time_script, 0.01, 0, 15, true},
        {"time, halted further on", time_script, 0.01, 0, 40, true},
        {"time, halted without the switch", time_script, 0.01, 0, 1, false},
        {"time on a refined mesh, halted in a later step", regrid_script, 0.02, 0, 40, true},
        {"halted while the mesh is built: no state to keep", steady_script, -1, 0, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        script_folder f(c.script);
        halting_host host;
        host.halt_at_time = c.halt_at_time;
        host.halt_at_point = c.halt_at_point;
        host.delay = c.delay;
        host.dump = c.dump;
        host.at_once = c.at_once;
        // A time run's delay counts the progress reports of the steps that
        // follow, not the linear solver's convergence points: those come many
        // to a step and would bring each halt steps nearer to the trigger
        // than its case says.
        host.count_points = c.halt_at_time < 0;
        run_halted(f, host, [&](PDEThread& t) {
            ASSERT_TRUE(host.requested) << f.read("job.log");
            EXPECT_EQ(t.outcome(), outcome_halted) << f.read("job.log");
            const std::string log = f.read("job.log");
            const fs::path rst = f.dir() / "job.rst";
            if (c.at_once) {
                EXPECT_FALSE(fs::exists(rst));
                EXPECT_NE(log.find("No restart file: the run was halted before it had values on a mesh."),
                          std::string::npos)
                    << log;
                EXPECT_TRUE(host.boxes.empty());
                return;
            }
            if (!c.dump) {
                EXPECT_FALSE(fs::exists(rst));
                EXPECT_EQ(log.find("restart file"), std::string::npos) << log;
                EXPECT_TRUE(host.boxes.empty());
                return;
            }
            ASSERT_TRUE(fs::exists(rst)) << log;
            const std::string message = "A restart file has been written to\n" + rst.string() +
                                        "\nUse TRANSFERMESH or TRANSFERMESHTIME\nin a copy of your original script\n"
                                        "to restart from this file.";
            EXPECT_NE(log.find(message), std::string::npos) << log;
            ASSERT_EQ(host.boxes.size(), 1u);
            EXPECT_EQ(host.boxes[0], message);
            const pdedat& p = *t.record();
            const restart_file r = read_restart(f.read("job.rst"));
            // The time of the accepted state, not that of the step being tried.
            EXPECT_EQ(r.has_time, c.halt_at_time >= 0);
            if (r.has_time) {
                EXPECT_EQ(r.time, host.accepted_time);
                EXPECT_GE(r.time, c.halt_at_time);
                // And the heat mode's value at that time, to the discretisation's accuracy.
                const double pi = 3.14159265358979323846;
                for (const auto& [global, copies] : r.nodes) {
                    const double x = copies[0][0], y = copies[0][1];
                    EXPECT_NEAR(copies[0][2], std::exp(-2 * pi * pi * r.time) * std::sin(pi * x) * std::sin(pi * y),
                                2e-3);
                }
            }
            // Every live node once (one material), at its place, with the accepted value bit for bit.
            EXPECT_EQ(int(r.nodes.size()), p.live_nodes());
            for (const auto& [global, copies] : r.nodes) {
                ASSERT_EQ(copies.size(), 1u) << global;
                ASSERT_EQ(copies[0].size(), 3u) << global;
                EXPECT_EQ(copies[0][0], p.mesh->POS[global].x);
                EXPECT_EQ(copies[0][1], p.mesh->POS[global].y);
                EXPECT_EQ(copies[0][2], host.accepted[1][global]) << "node " << global;
            }
        });
    }
}

TEST(RestartFile, ALaterRunContinuesFromIt) {
    // A heat run halted inside a step (after t = 0.03), then a copy of the
    // script that starts from its restart file with TRANSFERMESHTIME: the copy
    // begins on the file's mesh at the accepted time and ends at the value of
    // a run made in one go.
    script_folder f(time_script);
    halting_host host;
    host.halt_at_time = 0.03;
    host.dump = true;
    int halted_nodes = 0;
    run_halted(f, host, [&](PDEThread& t) {
        ASSERT_TRUE(host.requested);
        halted_nodes = t.record()->live_nodes();
    });
    ASSERT_TRUE(fs::exists(f.dir() / "job.rst")) << f.read("job.log");
    std::string copy = time_script;
    copy.replace(copy.find("INITIAL VALUES u = sin(pi*x)*sin(pi*y)"),
                 std::string("INITIAL VALUES u = sin(pi*x)*sin(pi*y)").size(),
                 "DEFINITIONS TRANSFERMESHTIME('job.rst', u0)\nINITIAL VALUES u = u0");
    std::ofstream(f.dir() / "again.pde") << copy;
    runtests::idle_run again((f.dir() / "again.pde").string());
    ASSERT_EQ(again.t->outcome(), outcome_completed) << f.read("again.log");
    const pdedat& p = *again.t->record();
    EXPECT_NEAR(p.time, 0.1, 1e-12);
    const std::string log = f.read("again.log");
    const std::size_t step1 = log.find("Step 1 Time=");
    ASSERT_NE(step1, std::string::npos) << log;
    EXPECT_GT(std::strtod(log.c_str() + step1 + 12, nullptr), host.accepted_time);
    // Node by node against a run made in one go on the same mesh, and against exp(-2 pi^2 t).
    script_folder whole(time_script);
    runtests::idle_run once(whole.file());
    ASSERT_EQ(once.t->outcome(), outcome_completed);
    const pdedat& q = *once.t->record();
    ASSERT_EQ(q.mesh->NODES, p.mesh->NODES);
    const double pi = 3.14159265358979323846;
    double apart = 0, off = 0;
    for (int n = 1; n <= p.mesh->NODES; ++n) {
        if (!p.mesh->node_live(n)) continue;
        const dpoint3& at = p.mesh->POS[n];
        ASSERT_EQ(at.x, q.mesh->POS[n].x);
        ASSERT_EQ(at.y, q.mesh->POS[n].y);
        apart = std::max(apart, std::fabs(p.values[1][n] - q.values[1][n]));
        off = std::max(off, std::fabs(p.values[1][n] - std::exp(-0.2 * pi * pi) * std::sin(pi * at.x) * std::sin(pi * at.y)));
    }
    EXPECT_LT(apart, 5e-4);  // a start off by one step (about 1e-3 in t) would be 3e-3 apart
    EXPECT_LT(off, 1e-3);
    EXPECT_GT(halted_nodes, 0);
    EXPECT_EQ(p.live_nodes(), halted_nodes);  // the file's mesh (regrid is off)
}

TEST(RestartFile, TheSwitchServesTheHaltedRunOnly) {
    // Halted with the switch on: a file.  The same job run again to its end: none.
    script_folder f(time_script);
    halting_host host;
    host.halt_at_time = 0.01;
    host.dump = true;
    run_halted(f, host, [&](PDEThread& t) {
        ASSERT_TRUE(fs::exists(f.dir() / "job.rst")) << f.read("job.log");
        fs::remove(f.dir() / "job.rst");
        t.run();
        runtests::wait_for_end(t, 120);
        EXPECT_EQ(t.outcome(), outcome_completed) << f.read("job.log");
        EXPECT_FALSE(fs::exists(f.dir() / "job.rst"));
        EXPECT_EQ(host.boxes.size(), 1u);
    });
}

TEST(RestartFile, ScalarVariablesAreWrittenAtEveryNode) {
    // GLOBAL VARIABLES w with w' = -w from w = 2 beside a field: halted after
    // t = 0.3, the file holds u and w, w the accepted value at every node.
    script_folder f("TITLE 'global' SELECT order=1 terrlim=1e-5 torder=3 VARIABLES u GLOBAL VARIABLES w\n"
                    "INITIAL VALUES u = 1 w = 2 EQUATIONS u: div(grad(u)) = dt(u) w: dt(w) = -w\n"
                    "BOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                    "TIME 0 TO 1\nEND\n");
    halting_host host;
    host.halt_at_time = 0.3;
    host.dump = true;
    run_halted(f, host, [&](PDEThread& t) {
        ASSERT_TRUE(host.requested);
        const std::string text = f.read("job.rst");
        ASSERT_NE(text.find(" 2 VARIABLES\nU\nW\n"), std::string::npos) << text.substr(0, 600);
        const restart_file r = read_restart(text);
        EXPECT_EQ(r.time, host.accepted_time);
        const int field = t.record()->field_count;
        const double w = host.accepted[field + 1][1];
        EXPECT_NEAR(w, 2 * std::exp(-r.time), 1e-4);
        EXPECT_EQ(int(r.nodes.size()), t.record()->live_nodes());
        for (const auto& [global, copies] : r.nodes) {
            ASSERT_EQ(copies[0].size(), 4u);  // x, y, u, w
            EXPECT_EQ(copies[0][2], host.accepted[1][global]);
            EXPECT_EQ(copies[0][3], w);
        }
    });
}

TEST(RestartFile, AStopFromTheMenuWithTheSwitchWritesTheLastAcceptedStep) {
    // "Finish Timestep" (stop code 103) chosen inside a step with Dump for
    // Restart ticked: the stepper leaves the step it was trying, the run ends,
    // and the file holds the last accepted state, as the run's record does.
    script_folder f(time_script);
    halting_host host;
    host.halt_at_time = 0.01;
    host.dump = true;
    host.stop_code = 103;
    run_halted(f, host, [&](PDEThread& t) {
        ASSERT_TRUE(host.requested);
        EXPECT_EQ(t.outcome(), outcome_halted) << f.read("job.log");
        ASSERT_TRUE(fs::exists(f.dir() / "job.rst")) << f.read("job.log");
        const pdedat& p = *t.record();
        const restart_file r = read_restart(f.read("job.rst"));
        EXPECT_EQ(r.time, p.time);
        EXPECT_EQ(r.time, host.accepted_time);
        EXPECT_EQ(int(r.nodes.size()), p.live_nodes());
        for (const auto& [global, copies] : r.nodes) {
            EXPECT_EQ(copies[0][2], p.values[1][global]) << global;
            EXPECT_EQ(copies[0][2], host.accepted[1][global]) << global;
        }
    });
}

TEST(RestartFile, AFileThatCannotBeWrittenIsReportedNotAnnounced) {
    // The restart file's name is taken by a folder: the file is refused when
    // it is opened, the run says so, and no "has been written" message appears.
    script_folder f(time_script);
    fs::create_directories(f.dir() / "job.rst");
    halting_host host;
    host.halt_at_time = 0.01;
    host.dump = true;
    run_halted(f, host, [&](PDEThread& t) {
        ASSERT_TRUE(host.requested);
        EXPECT_EQ(t.outcome(), outcome_halted);
        const std::string log = f.read("job.log");
        EXPECT_NE(log.find("Can't Open TRANSFER Output File"), std::string::npos) << log;
        EXPECT_NE(log.find("Is a directory"), std::string::npos) << log;
        EXPECT_EQ(log.find("A restart file has been written"), std::string::npos) << log;
        EXPECT_TRUE(host.boxes.empty());
        EXPECT_TRUE(fs::is_directory(f.dir() / "job.rst"));
        for (auto& e : fs::directory_iterator(f.dir()))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    });
}
