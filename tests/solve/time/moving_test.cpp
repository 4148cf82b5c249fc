// Moving meshes in time-dependent runs, against known answers.
//
// The size change of cells between two sets of node positions (stretched,
// shrunk and inverted lines, triangles and tetrahedra); a mover variable
// whose rate is prescribed puts the nodes exactly where its equation and
// its velocity and frozen conditions say, also through retried steps and a
// stop inside a step (the state left is the accepted one, values and node
// positions alike); and heat problems with a known solution in the fixed
// frame, solved on meshes that move (interior nodes moved with the boundary
// kept, a stretching line and a translating square with velocity conditions
// on their moving ends): the end values match the exact solution, while the
// same runs declared LAGRANGIAN (without the moving-mesh correction) are off
// by more than ten times as much (a third of the solution on the stretching line).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/fem/gridhelp.h"
#include "../haltinghost.h"
#include "../idlerun.h"
#include "../restartfile.h"
#include "tests/fem/timeproblem.h"
#include "expr/records/bcs.h"
#include "fem/assembly/assembly.h"
#include "mesh/model/coremesh.h"
#include "solve/control.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"
#include "solve/time/timedrive.h"
#include "solve/time/timestep.h"

namespace {

const double pi = 3.14159265358979323846;

std::vector<dpoint3> positions(const coremesh& m) {
    std::vector<dpoint3> P(std::size_t(m.NODES + 1));
    for (int i = 1; i <= m.NODES; ++i) P[std::size_t(i)] = m.POS[i];
    return P;
}

}  // namespace

TEST(VolumeChange, SizeChangesOfLinesTrianglesAndTetrahedra) {
    // Each shape's nodes mapped by an affine map: the change is |1 - r^(1/d)|
    // for a size ratio r (d the dimension), and 3, 1 and 4^(1/3) - 1 for an
    // inverted line, triangle and tetrahedron.
    struct Case {
        const char* name;
        int dim;
        double ax, ay, az;  // the map (x, y, z) -> (ax x, ay y, az z)
        double expected;
    };
    const Case cases[] = {
        {"line stretched by 1.5", 1, 1.5, 1, 1, 0.5},
        {"line shrunk to a quarter", 1, 0.25, 1, 1, 0.75},
        {"line inverted", 1, -1, 1, 1, 3.0},
        {"triangle grown by 1.1 each way", 2, 1.1, 1.1, 1, 0.1},
        {"triangle of four times the area", 2, 4, 1, 1, 1.0},
        {"triangle inverted", 2, 1, -1, 1, 1.0},
        {"tetrahedron of twice the volume", 3, 2, 1, 1, std::cbrt(2.0) - 1},
        {"tetrahedron unchanged", 3, 1, 1, 1, 0.0},
        {"tetrahedron inverted", 3, 1, 1, -1, std::cbrt(4.0) - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        coremesh m(c.dim == 1 ? meshbasis::lin2 : c.dim == 2 ? meshbasis::tri3 : meshbasis::tet4);
        if (c.dim == 1) {
            gridhelp::line_grid(m, 1, 1);
        } else if (c.dim == 2) {
            int a = m.new_node_xy(0, 0, 0), b = m.new_node_xy(1, 0, 0), d = m.new_node_xy(0, 1, 0);
            m.new_triangle(a, b, d, 1);
        } else {
            int a = m.new_node_xyz(0, 0, 0, 0), b = m.new_node_xyz(1, 0, 0, 0), d = m.new_node_xyz(0, 1, 0, 0),
                e = m.new_node_xyz(0, 0, 1, 0);
            m.new_tetra(a, b, d, e, 1);
        }
        std::vector<dpoint3> before = positions(m), after = before;
        for (auto& p : after) p = dpoint3{c.ax * p.x, c.ay * p.y, c.az * p.z};
        int cell = -1;
        double vc = timsolve::volume_change(m, before, after, cell);
        EXPECT_NEAR(vc, c.expected, 1e-12);
        EXPECT_EQ(cell, c.expected > 0 ? 1 : 0);
    }
}

TEST(VolumeChange, TheCellOfTheLargestChangeIsNamedAndQuadraticCellsCountTheirSubCells) {
    // Two cells of the 1 x 1 grid: moving the node of the second cell only
    // names it; a P2 grid whose one midside node moves counts the sub-cells
    // that the node shrinks or inverts.
    coremesh m(meshbasis::tri3);
    gridhelp::grid(m, 1, 1);
    std::vector<dpoint3> before = positions(m), after = before;
    // Cells (1,2,4) and (1,4,3) of the grid: node 3 (0,1) belongs to the second only.
    after[3].y = 2;  // the second cell's area doubles
    int cell = 0;
    EXPECT_NEAR(timsolve::volume_change(m, before, after, cell), std::sqrt(2.0) - 1, 1e-12);
    EXPECT_EQ(cell, 2);
    coremesh q(meshbasis::tri6);
    gridhelp::grid(q, 1, 2);
    before = positions(q), after = before;
    // The shared diagonal's midside node (0.5, 0.5) pushed towards the corner (1, 0):
    // the first cell's inner sub-cell inverts.
    for (std::size_t i = 1; i < after.size(); ++i)
        if (after[i].x == 0.5 && after[i].y == 0.5) after[i] = dpoint3{0.9, 0.1, 0};
    EXPECT_NEAR(timsolve::volume_change(q, before, after, cell), 1.0, 1e-12);
    EXPECT_EQ(cell, 1);
    EXPECT_EQ(timsolve::volume_change(q, before, before, cell), 0.0);
    EXPECT_EQ(cell, 0);
}

TEST(MoveNodes, MoversSetTheirCoordinatesAndTheOthersComeFromTheMesh) {
    coremesh m(meshbasis::tri3);
    gridhelp::grid(m, 2, 1);
    dvector2 V;
    V.Create(2, 2);
    V[1].create(m.NODES), V[2].create(m.NODES);
    for (int i = 1; i <= m.NODES; ++i) V[1][i] = 10 + i, V[2][i] = -i;
    const int only_y[4] = {0, 0, 2, 0};
    std::vector<dpoint3> P;
    timsolve::move_nodes(m, P, V, only_y);
    ASSERT_EQ(int(P.size()), m.NODES + 1);
    for (int i = 1; i <= m.NODES; ++i) {
        EXPECT_EQ(P[std::size_t(i)].x, m.POS[i].x);
        EXPECT_EQ(P[std::size_t(i)].y, -i);
    }
    const int both[4] = {0, 1, 2, 0};
    timsolve::move_nodes(m, V, both);
    for (int i = 1; i <= m.NODES; ++i) {
        EXPECT_EQ(m.POS[i].x, 10 + i);
        EXPECT_EQ(m.POS[i].y, -i);
    }
}

namespace {

// The variable u as the mover of x on the unit square (n x n P1 cells).
struct mover_run {
    gridhelp::time_problem pr;
    coremesh m;
    fem::assembly A;
    dvector2 start;
    std::vector<dpoint3> x0;
    mover_run(const char* eq, const int kinds[5], const char* const values[5], int n)
        : pr(eq, kinds, values), m(meshbasis::tri3), A((gridhelp::grid(m, n, 1), pr.input(m))) {
        A.map();
        start.Create(1, 1);
        start[1].create(m.NODES);
        for (int i = 1; i <= m.NODES; ++i) start[1][i] = m.POS[i].x;  // a mover starts at its coordinate
        x0 = positions(m);
    }
    timsolve::time_settings settings(double end) const {
        timsolve::time_settings s;
        s.start = 0, s.end = end, s.terrlim = 1e-4, s.torder = 2, s.overshoot = 1e-7;
        s.moving = true, s.movers[1] = 1, s.nonlinear = true, s.newton = 3, s.rematrix = true;
        return s;
    }
};

// Notes how far the mesh's nodes are from the last accepted values whenever a step is retried.
struct retry_watch : timsolve::time_host {
    timsolve::stepper* st = nullptr;
    coremesh* m = nullptr;
    int retries = 0;
    double worst = 0;
    void log(const char* text) override {
        if (std::string(text).find("STEP FAILED") == std::string::npos || !st) return;
        ++retries;
        for (int i = 1; i <= m->NODES; ++i) worst = std::max(worst, std::fabs(m->POS[i].x - st->L3[1][i]));
    }
};

}  // namespace

TEST(MovingSteps, AMoverPutsTheNodesWhereItsRateSays) {
    // u moves x with u' = 1 + 9 H(t - 0.3) (no flux): every node ends at
    // x0 + 1 + 9 (1 - 0.3); the step across the switch is retried, and each
    // retry starts with the nodes back at the last accepted positions.
    const int kinds[5] = {bc_natural, bc_natural, bc_natural, bc_natural, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    mover_run r("1 + 9*ustep(t - 0.3) - dt(u)", kinds, values, 3);
    retry_watch host;
    timsolve::stepper st(r.A, &r.pr.P, r.settings(1.0), &host);
    st.set_mesh(&r.m);
    host.st = &st, host.m = &r.m;
    ASSERT_EQ(st.evolve(r.start), timsolve::time_end::end_time);
    EXPECT_EQ(st.time(), 1.0);
    EXPECT_GT(host.retries, 0);
    EXPECT_EQ(host.worst, 0.0);
    for (int i = 1; i <= r.m.NODES; ++i) {
        EXPECT_NEAR(r.m.POS[i].x, r.x0[std::size_t(i)].x + 1 + 9 * 0.7, 2e-3) << i;
        EXPECT_EQ(r.m.POS[i].x, st.values[1][i]);
        EXPECT_EQ(r.m.POS[i].y, r.x0[std::size_t(i)].y);
    }
    EXPECT_EQ(st.accepted_positions().size(), std::size_t(r.m.NODES + 1));
}

TEST(MovingSteps, FrozenAndVelocityConditionsHoldTheirNodes) {
    // u moves x with u' = 1 inside; the side y = 0 is frozen, the side y = 1
    // moves at velocity 3 (through the formula's weights on uneven steps),
    // x = 0 and x = 1 are free: at t = 0.2 the frozen nodes are where they
    // started and the moving side's nodes at x0 + 0.6, exactly.
    const int kinds[5] = {bc_fix, bc_natural, bc_velocity, bc_natural, 0};
    const char* values[5] = {"0", "0", "3", "0", "0"};
    for (int torder : {1, 2, 3}) {
        SCOPED_TRACE(torder);
        mover_run r("1 - dt(u)", kinds, values, 4);
        timsolve::time_settings s = r.settings(0.2);
        s.torder = torder;
        timsolve::stepper st(r.A, &r.pr.P, s);
        st.set_mesh(&r.m);
        ASSERT_EQ(st.evolve(r.start), timsolve::time_end::end_time);
        int frozen = 0, driven = 0;
        for (int i = 1; i <= r.m.NODES; ++i) {
            const dpoint3& p0 = r.x0[std::size_t(i)];
            if (p0.y == 0) {
                ++frozen;
                EXPECT_NEAR(r.m.POS[i].x, p0.x, 1e-12) << i;
            } else if (p0.y == 1) {
                ++driven;
                EXPECT_NEAR(r.m.POS[i].x, p0.x + 0.6, 1e-12) << i;
            }
        }
        EXPECT_EQ(frozen, 5);
        EXPECT_EQ(driven, 5);
    }
}

TEST(MovingSteps, ACoupledVelocityFollowsItsEquation) {
    // u moves x with u' = u inside and the velocity condition u' = u on the
    // side x = 1 (coupled: it reads its own variable): every node goes to
    // x0 e^t, the side to e^0.5 at t = 0.5.
    const int kinds[5] = {bc_natural, bc_velocity, bc_natural, bc_natural, 0};
    const char* values[5] = {"0", "u", "0", "0", "0"};
    mover_run r("u - dt(u)", kinds, values, 3);
    ASSERT_TRUE(r.pr.F.bcs[r.pr.side_bc[2]].coupled);
    timsolve::time_settings s = r.settings(0.5);
    s.terrlim = 1e-6, s.torder = 3;
    timsolve::stepper st(r.A, &r.pr.P, s);
    st.set_mesh(&r.m);
    ASSERT_EQ(st.evolve(r.start), timsolve::time_end::end_time);
    for (int i = 1; i <= r.m.NODES; ++i)
        EXPECT_NEAR(r.m.POS[i].x, r.x0[std::size_t(i)].x * std::exp(0.5), 1e-4) << i;
}

TEST(MovingSteps, ValueConditionsTurnVelocitiesIntoValuesThroughTheFormula) {
    // set_bvals on the 2 x 2 square: side y = 0 a velocity 3, side y = 1
    // frozen, side x = 1 the value 7 (x = 0 free).  Without a step the
    // velocity and frozen nodes keep their values; with a step of order k the
    // velocity node's value makes the formula's derivative 3 (order 1:
    // L3 + 3 h), the frozen node takes its L3 value and the value node 7.
    const int kinds[5] = {bc_velocity, bc_value, bc_fix, bc_natural, 0};
    const char* values[5] = {"3", "7", "0", "0", "0"};
    mover_run r("1 - dt(u)", kinds, values, 2);
    const int nn = r.m.NODES;
    dvector2 L1, L2, L3;
    for (dvector2* L : {&L1, &L2, &L3}) {
        L->Create(1, 1);
        (*L)[1].create(nn);
    }
    for (int i = 1; i <= nn; ++i) L1[1][i] = 0.1 * i, L2[1][i] = 0.2 * i, L3[1][i] = 0.25 * i;
    auto side = [&](int i) {
        const dpoint3& p = r.m.POS[i];
        return p.x == 1 ? 2 : p.y == 0 ? 1 : p.y == 1 ? 3 : 0;  // the x = 1 value wins at its corners
    };
    const double h1 = 0.1, h2 = 0.05, h3 = 0.02;
    for (int order = 0; order <= 3; ++order) {
        SCOPED_TRACE(order);
        const timsolve::bdf_weights w = order ? timsolve::step_weights(order, h1, h2, h3) : timsolve::bdf_weights{};
        const fem::velocity_levels lv{order, w.w, w.w1, w.w2, w.w3, &L1, &L2, &L3};
        dvector2 U;
        U.Create(1, 1);
        U[1].create(nn);
        for (int i = 1; i <= nn; ++i) U[1][i] = -1.0 - i;
        r.A.set_bvals(U, lv);
        int seen[4] = {0, 0, 0, 0};
        for (int i = 1; i <= nn; ++i) {
            const int k = side(i);
            ++seen[k];
            const double u = U[1][i];
            if (k == 2) {
                EXPECT_EQ(u, 7.0) << i;
            } else if (k == 0 || order == 0) {
                EXPECT_EQ(u, -1.0 - i) << i;  // free, or no step
            } else if (k == 3) {
                EXPECT_EQ(u, L3[1][i]) << i;
            } else {
                double rate = w.w * u + w.w3 * L3[1][i];
                if (order >= 2) rate += w.w2 * L2[1][i];
                if (order >= 3) rate += w.w1 * L1[1][i];
                EXPECT_NEAR(rate, 3.0, 1e-9) << i;
                if (order == 1) {
                    EXPECT_NEAR(u, L3[1][i] + 3 * h3, 1e-12) << i;
                }
            }
        }
        EXPECT_EQ(seen[1], 2);
        EXPECT_EQ(seen[2], 3);
        EXPECT_EQ(seen[3], 2);
    }
}

TEST(MovingSteps, TheCellsSizeChangeLimitsTheSteps) {
    // u moves x with u' = 5u: every cell grows by e^(5 dt) in a step, and
    // the volume change counts in the time error as SIZECHANGE of it is worth
    // TERRLIM, so the accepted steps keep the change per step near SIZECHANGE
    // (below 0.7^-3 of it) and a smaller SIZECHANGE takes more steps.
    const int kinds[5] = {bc_natural, bc_natural, bc_natural, bc_natural, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    struct watcher : timsolve::time_host {
        timsolve::stepper* st = nullptr;
        int steps = 0;
        double largest = 0;
        void step_done(const timsolve::step_record& s, const dvector2&, const dvector2&) override {
            if (s.cycle < 3 || !st) return;  // the regular steps
            ++steps;
            largest = std::max(largest, st->volume_change_of_step());
        }
    };
    int steps[2];
    const double limits[2] = {0.3, 0.02};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(limits[k]);
        mover_run r("5*u - dt(u)", kinds, values, 2);
        timsolve::time_settings s = r.settings(0.2);
        s.terrlim = 0.05, s.sizechange = limits[k], s.deltat = 0.01;
        watcher host;
        timsolve::stepper st(r.A, &r.pr.P, s, &host);
        host.st = &st;
        st.set_mesh(&r.m);
        ASSERT_EQ(st.evolve(r.start), timsolve::time_end::end_time);
        steps[k] = host.steps;
        EXPECT_LT(host.largest, limits[k] / (0.7 * 0.7 * 0.7));
        EXPECT_GT(host.largest, 0.0);
        // The cells grew by e^(5 x 0.2) = e in all.
        EXPECT_NEAR(r.m.POS[r.m.NODES].x, std::exp(1.0), 0.05);
    }
    EXPECT_GT(steps[1], 3 * steps[0]);
    EXPECT_GT(steps[1], int(1.0 / (limits[1] / (0.7 * 0.7 * 0.7))));  // log growth 1 in steps of at most that
}

TEST(MovingSteps, AStopInsideAStepLeavesTheAcceptedValuesAndPositions) {
    // A stop request that arrives inside a step: the values and the node
    // positions left are those of the last accepted step (what a restart
    // dump would write), not the interrupted step's trial.
    struct stopper : timsolve::time_host {
        int polls = 0, stop_after = 0;
        std::vector<double> accepted;  // the first node's value at each accepted step
        double last_t = 0;
        int stop_code() override { return polls >= stop_after ? 103 : 0; }
        void poll() override { ++polls; }
        void step_done(const timsolve::step_record& s, const dvector2& v, const dvector2&) override {
            accepted.push_back(v[1][1]);
            last_t = s.t;
        }
    };
    const int kinds[5] = {bc_natural, bc_natural, bc_natural, bc_natural, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    for (int stop_after : {4, 11, 20}) {
        SCOPED_TRACE(stop_after);
        mover_run r("2 - dt(u)", kinds, values, 2);
        stopper host;
        host.stop_after = stop_after;
        timsolve::stepper st(r.A, &r.pr.P, r.settings(1.0), &host);
        dpoint3vector alternate;
        st.set_mesh(&r.m, &alternate);
        EXPECT_EQ(st.evolve(r.start), timsolve::time_end::stopped);
        ASSERT_EQ(alternate.count(), r.m.NODES);
        ASSERT_FALSE(host.accepted.empty());
        EXPECT_EQ(st.time(), host.last_t);
        EXPECT_EQ(st.values[1][1], host.accepted.back());
        for (int i = 1; i <= r.m.NODES; ++i) {
            EXPECT_EQ(r.m.POS[i].x, st.values[1][i]) << i;
            EXPECT_NEAR(r.m.POS[i].x, r.x0[std::size_t(i)].x + 2 * st.time(), 1e-6) << i;
            EXPECT_EQ(alternate[i].x, st.L3[1][i]) << i;  // the positions of the last accepted level
        }
    }
}

namespace {

// What the probe found at the end of a script's solve stage.
struct moving_probe {
    bool reached = false;
    double time = -1;
    std::vector<dpoint3> start, end;  // node positions before the solve stage and at its end
    std::vector<double> u, xm, ym;    // values at the nodes
    std::vector<char> live;           // per node: live at the end
    int grids_before = 0, grids = 0;  // grid numbers at the start of the solve stage and at its end
};
moving_probe mp;

int record_start(pdedat& p) {
    mp.start = positions(*p.mesh);
    mp.grids_before = p.grid_number;
    return timsolve::time_stage(p);
}

int record_end(pdedat& p) {
    mp.reached = true;
    mp.time = p.time;
    mp.end = positions(*p.mesh);
    mp.grids = p.grid_number;
    const int nn = p.mesh->NODES;
    mp.live.assign(std::size_t(nn + 1), 0);
    for (int i = 1; i <= nn; ++i) mp.live[std::size_t(i)] = p.mesh->node_live(i) ? 1 : 0;
    mp.u.assign(std::size_t(nn + 1), 0), mp.xm.assign(std::size_t(nn + 1), 0), mp.ym.assign(std::size_t(nn + 1), 0);
    for (int i = 1; i <= nn; ++i) {
        mp.u[std::size_t(i)] = p.values[1][i];
        if (p.field_count >= 2) mp.xm[std::size_t(i)] = p.values[2][i];
        if (p.field_count >= 3) mp.ym[std::size_t(i)] = p.values[3][i];
    }
    return RUN_NEXTSTAGE;
}

int run_script(const std::string& text) {
    mp = moving_probe{};
    runtests::job_folder f("qv_moving_", text);
    runtests::quiet_host host;
    int outcome = 0;
    {
        PDEThread t(f.file().c_str(), &host, runtests::batch_options());
        t.stages.solve = record_start;
        t.stages.finalplots = record_end;
        t.run();
        // Up to ten minutes: the regridded runs take two under the thread sanitizer.
        runtests::wait_for_end(t, 600);
        outcome = t.outcome();
    }
    return outcome;
}

}  // namespace

namespace {

// Heat problems on moving meshes with an exact solution in the fixed frame.
struct moving_case {
    const char* name;
    std::string script;  // {EQUATIONS} stands for the equations' heading
    std::function<double(double, double, double)> exact;
    std::function<dpoint3(const dpoint3&, double)> node_at;  // the node's position at t from its start (null: not known)
    double tolerance;  // of u at the nodes; the LAGRANGIAN run's error is above ten times it
};

const std::vector<moving_case>& moving_cases() {
    using Case = moving_case;
    const std::string line_head = "SELECT smoothinit=off terrlim=1e-5 regrid=off ngrid=40\nCOORDINATES cartesian1\n";
    const std::string square_head = "SELECT smoothinit=off terrlim=1e-4 regrid=off ngrid=8\n";
    auto line_mode = [](double x, double, double t) { return std::exp(-pi * pi * t) * std::sin(pi * x); };
    auto square_mode = [](double x, double y, double t) {
        return std::exp(-2 * pi * pi * t) * std::sin(pi * x) * std::sin(pi * y);
    };
    static const std::vector<Case> cases = {
        {"a stretching line: [0, 1] to [0, 1.5]",
         "TITLE 'stretch'\n" + line_head +
             "VARIABLES u xm = MOVE(x)\nDEFINITIONS c = 5 exact = exp(-pi^2*t)*sin(pi*x)\nINITIAL VALUES u = exact\n"
             "{EQUATIONS} u: dx(dx(u)) = dt(u) xm: dt(xm) = c*xm/(1 + c*t)\n"
             "BOUNDARIES REGION 1 START(0) POINT VALUE(u)=0 POINT VELOCITY(xm)=0 LINE TO (1) POINT VALUE(u)=exact "
             "POINT VELOCITY(xm)=c\nTIME 0 TO 0.1\nEND\n",
         line_mode, [](const dpoint3& p, double t) { return dpoint3{p.x * (1 + 5 * t), 0, 0}; }, 3e-4},
        {"a stretching line whose inner nodes are smoothed (div(grad(xm)) = 0 on the last accepted positions)",
         "TITLE 'smooth'\n" + line_head +
             "VARIABLES u xm = MOVE(x)\nDEFINITIONS c = 5 exact = exp(-pi^2*t)*sin(pi*x)\nINITIAL VALUES u = exact\n"
             "{EQUATIONS} u: dx(dx(u)) = dt(u) xm: div(grad(xm)) = 0\n"
             "BOUNDARIES REGION 1 START(0) POINT VALUE(u)=0 POINT VELOCITY(xm)=0 LINE TO (1) POINT VALUE(u)=exact "
             "POINT VELOCITY(xm)=c\nTIME 0 TO 0.1\nEND\n",
         line_mode, [](const dpoint3& p, double t) { return dpoint3{p.x * (1 + 5 * t), 0, 0}; }, 3e-4},
        {"a translating line: x0 + 2 t",
         "TITLE 'shift'\n" + line_head +
             "VARIABLES u xm = MOVE(x)\nDEFINITIONS exact = exp(-pi^2*t)*sin(pi*x)\nINITIAL VALUES u = exact\n"
             "{EQUATIONS} u: dx(dx(u)) = dt(u) xm: dt(xm) = 2\n"
             "BOUNDARIES REGION 1 START(0) POINT VALUE(u)=exact POINT VELOCITY(xm)=2 LINE TO (1) POINT VALUE(u)=exact "
             "POINT VELOCITY(xm)=2\nTIME 0 TO 0.1\nEND\n",
         line_mode, [](const dpoint3& p, double t) { return dpoint3{p.x + 2 * t, 0, 0}; }, 3e-4},
        {"interior nodes moved, the sides kept (FREEZE on y = 0 and y = 1)",
         "TITLE 'inner'\n" + square_head +
             "VARIABLES u xm = MOVE(x)\nINITIAL VALUES u = sin(pi*x)*sin(pi*y)\n"
             "{EQUATIONS} u: div(grad(u)) = dt(u) xm: dt(xm) = 3*sin(pi*xm)*sin(pi*y)\n"
             "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 FREEZE(xm) LINE TO (1,0) NATURAL(xm)=0 LINE TO (1,1) "
             "FREEZE(xm) LINE TO (0,1) NATURAL(xm)=0 LINE TO CLOSE\nTIME 0 TO 0.05\nEND\n",
         square_mode, nullptr, 3e-3},
        {"a translating square with VELOCITY sides",
         "TITLE 'square'\n" + square_head +
             "VARIABLES u xm = MOVE(x)\nDEFINITIONS exact = exp(-2*pi^2*t)*sin(pi*x)*sin(pi*y)\n"
             "INITIAL VALUES u = exact\n{EQUATIONS} u: div(grad(u)) = dt(u) xm: dt(xm) = 2\n"
             "BOUNDARIES REGION 1 START(0,0) VALUE(u)=exact VELOCITY(xm)=2 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
             "TIME 0 TO 0.05\nEND\n",
         square_mode, [](const dpoint3& p, double t) { return dpoint3{p.x + 2 * t, p.y, 0}; }, 2e-3},
        {"a square translating along its diagonal (movers of x and y)",
         std::string("TITLE 'diagonal'\nSELECT smoothinit=off terrlim=1e-4 regrid=off ngrid=5\n")
             +
             "VARIABLES u xm = MOVE(x) ym = MOVE(y)\nDEFINITIONS exact = exp(-2*pi^2*t)*sin(pi*x)*sin(pi*y)\n"
             "INITIAL VALUES u = exact\n{EQUATIONS} u: div(grad(u)) = dt(u) xm: dt(xm) = 1 ym: dt(ym) = -1\n"
             "BOUNDARIES REGION 1 START(0,0) VALUE(u)=exact VELOCITY(xm)=1 VELOCITY(ym)=-1 LINE TO (1,0) TO (1,1) "
             "TO (0,1) TO CLOSE\nTIME 0 TO 0.05\nEND\n",
         square_mode, [](const dpoint3& p, double t) { return dpoint3{p.x + t, p.y - t, 0}; }, 2e-3},
    };
    return cases;
}

class MovingMeshRuns : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(MovingMeshRuns, HeatOnAMovingMeshMatchesTheFixedFrameSolution) {
    // Each script's exact solution holds in the fixed frame; the nodes move as
    // its mover says (checked against the node's start); u at the nodes
    // matches the exact solution at the nodes' final positions.  The same run
    // declared LAGRANGIAN leaves out the correction for the moving nodes and
    // is off by more than ten times the tolerance.
    const moving_case& c = moving_cases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    for (bool lagrangian : {false, true}) {
        SCOPED_TRACE(lagrangian ? "LAGRANGIAN" : "corrected");
        std::string text = c.script;
        text.replace(text.find("{EQUATIONS}"), 11, lagrangian ? "LAGRANGIAN EQUATIONS\n" : "EQUATIONS\n");
        ASSERT_EQ(run_script(text), outcome_completed);
        ASSERT_TRUE(mp.reached);
        ASSERT_EQ(mp.start.size(), mp.end.size());
        double err = 0, moved = 0;
        for (std::size_t i = 1; i < mp.end.size(); ++i) {
            const dpoint3 &p = mp.end[i], &p0 = mp.start[i];
            EXPECT_EQ(p.x, mp.xm[i]);  // the mesh follows the movers
            if (text.find("ym = MOVE(y)") != std::string::npos) {
                EXPECT_EQ(p.y, mp.ym[i]);
            }
            moved = std::max(moved, std::fabs(p.x - p0.x));
            if (c.node_at) {
                const dpoint3 want = c.node_at(p0, mp.time);
                EXPECT_NEAR(p.x, want.x, 1e-9) << i;
                EXPECT_NEAR(p.y, want.y, 1e-9) << i;
            } else if (p0.y == 0 || p0.y == 1) {
                EXPECT_EQ(p.x, p0.x) << i;  // frozen
            }
            err = std::max(err, std::fabs(mp.u[i] - c.exact(p.x, p.y, mp.time)));
        }
        EXPECT_GT(moved, 0.04);
        if (lagrangian) EXPECT_GT(err, 10 * c.tolerance);
        else EXPECT_LT(err, c.tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MovingMeshRuns, ::testing::Range(0, int(moving_cases().size())));

TEST(MovingMeshRun, ATranslatingSquareIsRegriddedOnItsMovedPositions) {
    // A coarse start refined for its initial values and again between steps
    // while the square travels at 2: every live node, old or new, lies in the
    // moved square [0.1, 1.1] x [0, 1] at t = 0.05, where its mover puts it,
    // and u matches the exact solution there.
    const std::string text =
        "TITLE 'square'\nSELECT smoothinit=off terrlim=1e-4 ngrid=3 errlim=1e-4\n"
        "VARIABLES u xm = MOVE(x)\nDEFINITIONS exact = exp(-2*pi^2*t)*sin(pi*x)*sin(pi*y)\n"
        "INITIAL VALUES u = exact\nEQUATIONS u: div(grad(u)) = dt(u) xm: dt(xm) = 2\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u)=exact VELOCITY(xm)=2 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "TIME 0 TO 0.05\nEND\n";
    ASSERT_EQ(run_script(text), outcome_completed);
    ASSERT_TRUE(mp.reached);
    EXPECT_EQ(mp.time, 0.05);
    EXPECT_GT(mp.grids, mp.grids_before + 1);  // refined during the run, not only for the start
    double lo = 1e300, hi = -1e300, err = 0;
    int on_left = 0, on_right = 0;
    for (std::size_t i = 1; i < mp.end.size(); ++i) {
        if (!mp.live[i]) continue;
        const dpoint3& p = mp.end[i];
        EXPECT_EQ(p.x, mp.xm[i]) << i;
        EXPECT_GE(p.x, 0.1 - 1e-9) << i;
        EXPECT_LE(p.x, 1.1 + 1e-9) << i;
        lo = std::min(lo, p.x), hi = std::max(hi, p.x);
        on_left += std::fabs(p.x - 0.1) < 1e-9, on_right += std::fabs(p.x - 1.1) < 1e-9;
        err = std::max(err, std::fabs(mp.u[i] - std::exp(-2 * pi * pi * 0.05) * std::sin(pi * p.x) * std::sin(pi * p.y)));
    }
    EXPECT_NEAR(lo, 0.1, 1e-9);
    EXPECT_NEAR(hi, 1.1, 1e-9);
    EXPECT_GT(on_left, 6);
    EXPECT_GT(on_right, 6);
    EXPECT_LT(err, 1e-3);
}

namespace {

// The node rows of a restart file: global node -> its numbers before the " : " (its last copy).
std::map<int, std::vector<double>> restart_nodes(const std::string& text) {
    std::map<int, std::vector<double>> out;
    for (const auto& [global, copies] : runtests::read_restart(text).nodes) out[global] = copies.back();
    return out;
}

}  // namespace

TEST(MovingMeshRun, AHaltInsideAStepLeavesTheAcceptedValuesAndNodePositions) {
    // A travelling square halted inside a step: the run's values, its time and
    // its mesh are those of the last accepted step (the nodes at x0 + 2t of
    // that step, where its mover put them), and so is what the restart file
    // writes for every node: its place and its values, bit for bit.
    runtests::job_folder f(
        "qv_moving_halt_",
        "TITLE 'halted square'\nSELECT smoothinit=off terrlim=1e-4 regrid=off ngrid=4\n"
        "VARIABLES u xm = MOVE(x)\nDEFINITIONS exact = exp(-2*pi^2*t)*sin(pi*x)*sin(pi*y)\n"
        "INITIAL VALUES u = exact\nEQUATIONS u: div(grad(u)) = dt(u) xm: dt(xm) = 2\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u)=exact VELOCITY(xm)=2 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "TIME 0 TO 0.05\nEND\n");
    for (int skip : {1, 15, 40}) {
    SCOPED_TRACE(skip);
    // The halt (with "Dump for Restart") at the skip-th progress report after the first state at t >= 0.01.
    runtests::halting_host host;
    host.halt_at_time = 0.01;
    host.delay = skip;
    host.dump = true;
    host.count_points = false;
    run_options opts;
    {
        auto t = std::make_unique<PDEThread>(f.file().c_str(), &host, opts);
        t->run();
        runtests::wait_for_end(*t, 120);
        ASSERT_TRUE(host.requested);
        EXPECT_EQ(t->outcome(), outcome_halted);
        const pdedat& p = *t->record();
        EXPECT_EQ(p.time, host.accepted_time);
        EXPECT_GE(p.time, 0.01);
        EXPECT_LT(p.time, 0.05);
        const compmesh& m = *p.mesh;
        ASSERT_EQ(host.accepted.count(), 2);
        for (int i = 1; i <= m.NODES; ++i) {
            EXPECT_EQ(p.values[1][i], host.accepted[1][i]) << i;
            EXPECT_EQ(m.POS[i].x, host.accepted[2][i]) << i;  // the accepted positions, not the trial's
        }
        double lo = 1e300;
        for (int i = 1; i <= m.NODES; ++i) lo = std::min(lo, m.POS[i].x);
        EXPECT_NEAR(lo, 2 * p.time, 1e-9);
        const auto nodes = restart_nodes(f.read("job.rst"));
        EXPECT_EQ(int(nodes.size()), p.live_nodes());
        for (const auto& [global, row] : nodes) {
            ASSERT_GE(row.size(), 4u) << global;
            EXPECT_EQ(row[0], host.accepted[2][global]) << global;  // x
            EXPECT_EQ(row[1], m.POS[global].y) << global;
            EXPECT_EQ(row[2], host.accepted[1][global]) << global;  // u
            EXPECT_EQ(row[3], host.accepted[2][global]) << global;  // xm
        }
        t->close();
        t->join();
    }
    }
}

TEST(MovingMeshRun, EveryFormOfASmoothingMoverStretchesTheLineUniformly) {
    // The line [0, 1] stretched by its right end (VELOCITY c), the inner nodes
    // moved by a smoothing mover: whichever way the second derivative of the
    // mover is written, it is solved on the last accepted positions and the
    // nodes end at x0 (1 + c t), u at the fixed-frame solution. Solved on the
    // moving positions themselves the equation is degenerate: the inner nodes
    // stay put and the last cell takes the whole stretch.
    const char* forms[] = {
        "dx(dx(xm)) = 0", "dxx(xm) = 0", "div(2*grad(xm)) = 0", "dx(k*dx(xm)) = 0",
        "del2(xm) = 0", "relax = 0", "div(grad(xm)) + 0*dx(xm) = 0",
    };
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        const std::string text =
            std::string("TITLE 'smooth forms'\nSELECT smoothinit=off terrlim=1e-5 regrid=off ngrid=40\n"
                        "COORDINATES cartesian1\nVARIABLES u xm = MOVE(x)\n"
                        "DEFINITIONS c = 5 k = 3 exact = exp(-pi^2*t)*sin(pi*x) relax = dx(k*dx(xm))\n"
                        "INITIAL VALUES u = exact\nEQUATIONS u: dx(dx(u)) = dt(u) xm: ") +
            form +
            "\nBOUNDARIES REGION 1 START(0) POINT VALUE(u)=0 POINT VELOCITY(xm)=0 LINE TO (1) POINT VALUE(u)=exact "
            "POINT VELOCITY(xm)=c\nTIME 0 TO 0.1\nEND\n";
        ASSERT_EQ(run_script(text), outcome_completed);
        ASSERT_TRUE(mp.reached);
        ASSERT_EQ(mp.start.size(), mp.end.size());
        double worst_node = 0, worst_u = 0;
        for (std::size_t i = 1; i < mp.end.size(); ++i) {
            const dpoint3 &p = mp.end[i], &p0 = mp.start[i];
            worst_node = std::max(worst_node, std::fabs(p.x - p0.x * (1 + 5 * mp.time)));
            worst_u = std::max(worst_u, std::fabs(mp.u[i] - std::exp(-pi * pi * mp.time) * std::sin(pi * p.x)));
        }
        EXPECT_NEAR(mp.time, 0.1, 1e-12);
        EXPECT_LT(worst_node, 1e-9);
        EXPECT_LT(worst_u, 3e-4);
    }
}
