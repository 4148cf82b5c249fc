// The steady driver on real scripts against known answers: a solver thread
// runs the script's parse, grid, analysis and solve stages as the program
// does, and a probe in place of the plot stage measures the solution.  The
// manufactured solution sin(pi x) sin(pi y) converges in L2 at the rates of
// the bases (h^2, h^3, h^3 for the two-dimensional cubic without bubble,
// h^4 for one-dimensional cubics); the one-dimensional sphere and the
// axisymmetric cylinder reproduce (1 - r^2)/6 and (1 - r^2)/4, two coupled
// variables a quadratic; nonlinear diffusion converges quadratically in Newton; a
// user's stop ends the iteration with the last accepted values.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "expr/analysis/formulas.h"
#include "expr/eval/celleval.h"
#include "fem/assembly/assembly.h"
#include "fem/elements/meshpoint.h"
#include "mesh/model/cellrecord.h"
#include "solve/steady/cgsolve.h"
#include "solve/control.h"
#include "solve/evalspace.h"
#include "../idlerun.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"

namespace {

using exact_fn = double (*)(double x, double y);

// What the probe measured after the solve.
struct outcome {
    double l2 = -1;        // L2 error of variable 1 against the exact solution
    double nodal = -1;     // largest nodal error
    int unknowns = 0;
    int newton_steps = 0;
    bool converged = false;
    double least_step = 0;  // the shortest line-search step of the solve
    int linear_passes = 0;  // the linear solves of the last linear set
    double last_tolerance = 0;  // the relative tolerance of the last linear solve
    int preconditioner = -1;    // the preconditioner of the last linear solve (cg_precond)
    std::vector<double> values;  // variable 1 at the nodes (0 at dead nodes)
    std::string log;       // the run log
    std::string error;     // the thread's last error
    int result = 0;        // the thread's outcome
};

exact_fn exact = nullptr;
outcome measured;
std::function<void(pdedat&)> during_solve;  // called by the solve stage before the driver

// The L2 error of variable 1 by the volume rule of every live cell.
double l2_error(pdedat& p) {
    compmesh& m = *p.mesh;
    evalspace& w = *p.workspace;
    evalcontext& ctx = w.contexts[1];
    fem::element& e = w.elements[1];
    cell_record rec;
    double sum = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        m.load_cell(rec, c);
        if (e.basis != m.basis || e.shape == nullptr) e.setup(fem::basis_selector(m.basis));
        fem::load_cell(e, rec);
        treeval::load_cell(ctx, e, m.basis);
        for (int k = 0; k < ctx.volume_count; ++k) {
            localize& q = ctx.volume_points[std::size_t(k)];
            double u = 0;
            for (int j = 1; j <= e.nodes; ++j) u += q.values[j] * p.values[1][e.nodix[j]];
            double d = u - exact(q.x, q.y);
            sum += q.volwt * d * d;
        }
    }
    return std::sqrt(sum);
}

int probe_solve(pdedat& p) {
    if (during_solve) during_solve(p);
    return control::do_runjob(p);
}

int probe_plots(pdedat& p) {
    measured.l2 = l2_error(p);
    double worst = 0;  // over every nodal variable (the cases with several share one exact solution)
    for (int v = 1; v <= p.field_count; ++v)
        for (int n = 1; n <= p.mesh->NODES; ++n)
            if (p.mesh->node_live(n))
                worst = std::max(worst, std::fabs(p.values[v][n] - exact(p.mesh->POS[n].x, p.mesh->POS[n].y)));
    measured.nodal = worst;
    measured.unknowns = p.equations().nunknowns;
    measured.newton_steps = p.newton_steps;
    measured.converged = p.newton_converged;
    measured.least_step = p.least_step;
    measured.linear_passes = p.linear_passes;
    measured.last_tolerance = p.cgcontrol.t1;
    measured.preconditioner = p.cgcontrol.preconditioner;
    for (int n = 1; n <= p.mesh->NODES; ++n) measured.values.push_back(p.mesh->node_live(n) ? p.values[1][n] : 0.0);
    return RUN_NEXTSTAGE;
}

outcome run(const std::string& text, exact_fn f) {
    measured = outcome{};
    exact = f;
    runtests::job_folder job("qv_steady_", text);
    runtests::quiet_host host;
    {
        PDEThread t(job.file().c_str(), &host, runtests::batch_options());
        t.stages.solve = probe_solve;
        t.stages.finalplots = probe_plots;
        t.run();
        runtests::wait_for_end(t, 60);
        measured.error = t.last_error;
        measured.result = t.outcome();
    }
    measured.log = job.read("job.log");
    return measured;
}

const double pi = 3.14159265358979323846;
double sines(double x, double y) { return std::sin(pi * x) * std::sin(pi * y); }
double sine(double x, double) { return std::sin(pi * x); }

// The unit square with u = 0 around it and the source of sin(pi x) sin(pi y); no regridding.
std::string square(int order, int ngrid) {
    return "TITLE 'square'\nSELECT order=" + std::to_string(order) + " ngrid=" + std::to_string(ngrid) +
           " regrid=off errlim=1e-6\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS exact = sin(pi*x)*sin(pi*y)\n"
           "EQUATIONS u: div(grad(u)) + 2*pi^2*exact = 0\nBOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO "
           "(1,1) TO (0,1) TO CLOSE\nEND\n";
}

// The interval [0, 1] with u = 0 at both ends and the source of sin(pi x).
std::string interval(int order, int ngrid) {
    return "TITLE 'line'\nSELECT order=" + std::to_string(order) + " ngrid=" + std::to_string(ngrid) +
           " regrid=off errlim=1e-8\nCOORDINATES cartesian1\nVARIABLES u\nEQUATIONS u: dx(dx(u)) + pi^2*sin(pi*x) = 0\n"
           "BOUNDARIES REGION 1 START(0) POINT VALUE(u)=0 LINE TO (1) POINT VALUE(u)=0\nEND\n";
}

// The Newton step errors the run log reports, in order.
std::vector<double> newton_errors(const std::string& log) {
    std::vector<double> out;
    const std::string key = "Newton Step ";
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
        size_t e = log.find("Error=", at);
        if (e == std::string::npos) break;
        out.push_back(std::atof(log.c_str() + e + 6));
    }
    return out;
}

}  // namespace

TEST(SteadyDriver, ConvergenceRatesOfTheBases) {
    struct Case {
        const char* name;
        bool line;
        int order, coarse;
        double rate, slack;
    };
    const Case cases[] = {
        {"linear triangles", false, 1, 10, 2, 0.35},
        {"quadratic triangles", false, 2, 6, 3, 0.35},
        {"cubic triangles (no bubble)", false, 3, 5, 3, 0.4},
        {"cubic lines", true, 3, 4, 4, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exact_fn f = c.line ? sine : sines;
        outcome a = run(c.line ? interval(c.order, c.coarse) : square(c.order, c.coarse), f);
        outcome b = run(c.line ? interval(c.order, 2 * c.coarse) : square(c.order, 2 * c.coarse), f);
        ASSERT_EQ(a.error, "") << a.log;
        ASSERT_EQ(b.error, "") << b.log;
        ASSERT_GT(a.l2, 0);
        ASSERT_GT(b.l2, 0);
        // h halves with the grid density (the unknowns grow by 2^dimension).
        double h_ratio = std::pow(double(b.unknowns) / a.unknowns, 1.0 / (c.line ? 1 : 2));
        double rate = std::log(a.l2 / b.l2) / std::log(h_ratio);
        EXPECT_NEAR(rate, c.rate, c.slack) << "errors " << a.l2 << " " << b.l2 << " unknowns " << a.unknowns << " "
                                           << b.unknowns;
        EXPECT_NE(b.log.find("GRID 1 Nodes="), std::string::npos) << b.log;
    }
}

TEST(SteadyDriver, KnownSolutions) {
    struct Case {
        const char* name;
        const char* script;
        exact_fn exact;
        double tolerance;  // largest nodal error
    };
    const Case cases[] = {
        {"sphere: u = (1 - r^2)/6",
         "TITLE 's'\nSELECT order=2 ngrid=10 regrid=off\nCOORDINATES sphere1\nVARIABLES u\nEQUATIONS u: div(grad(u)) + 1 = 0\n"
         "BOUNDARIES REGION 1 START(0) LINE TO (1) POINT VALUE(u)=0\nEND\n",
         [](double r, double) { return (1 - r * r) / 6; }, 1e-6},
        {"cylinder: u = (1 - r^2)/4",
         "TITLE 'c'\nSELECT order=2 ngrid=6 regrid=off\nCOORDINATES ycylinder('r','z')\nVARIABLES u\nEQUATIONS\n u: div(grad(u)) + 1 = 0\n"
         "BOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 LINE TO (1,0) VALUE(u)=0 LINE TO (1,2) NATURAL(u)=0 LINE TO (0,2) TO CLOSE END\n",
         [](double r, double) { return (1 - r * r) / 4; }, 1e-6},
        {"the direct band solve (renumbered unknowns)",
         "TITLE 'd'\nSELECT order=2 ngrid=6 regrid=off direct\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n u: div(grad(u)) + 1 = 0\n"
         "BOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 LINE TO (1,0) VALUE(u)=0 LINE TO (1,1) NATURAL(u)=0 LINE TO (0,1)"
         " VALUE(u)=0 LINE TO CLOSE END\n",
         [](double x, double) { return x * (1 - x) / 2; }, 1e-9},
        {"the band preconditioner",
         "TITLE 'b'\nSELECT order=2 ngrid=6 regrid=off bandlu=20\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n u: div(grad(u)) + 1 = 0\n"
         "BOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 LINE TO (1,0) VALUE(u)=0 LINE TO (1,1) NATURAL(u)=0 LINE TO (0,1)"
         " VALUE(u)=0 LINE TO CLOSE END\n",
         [](double x, double) { return x * (1 - x) / 2; }, 1e-8},
        {"two PDE sets (THEN), the second reading the first",
         "TITLE 'sets'\nSELECT order=2 ngrid=6 regrid=off\nCOORDINATES cartesian2\nVARIABLES u v\nEQUATIONS\n u: div(grad(u)) + 1 = 0\n"
         "THEN\n v: div(grad(v)) + 1 + (u - v) = 0\n"
         "BOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 NATURAL(v)=0 LINE TO (1,0) VALUE(u)=0 VALUE(v)=0 LINE TO (1,1)"
         " NATURAL(u)=0 NATURAL(v)=0 LINE TO (0,1) VALUE(u)=0 VALUE(v)=0 LINE TO CLOSE\nEND\n",
         [](double x, double) { return x * (1 - x) / 2; }, 1e-8},
        {"a FINALLY set solved once after the regrid loop",
         "TITLE 'fin'\nSELECT order=2 ngrid=6 errlim=1e-3\nCOORDINATES cartesian2\nVARIABLES u v\nEQUATIONS\n u: div(grad(u)) + 1 = 0\n"
         "FINALLY\n v: div(grad(v)) + 1 + (u - v) = 0\n"
         "BOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 NATURAL(v)=0 LINE TO (1,0) VALUE(u)=0 VALUE(v)=0 LINE TO (1,1)"
         " NATURAL(u)=0 NATURAL(v)=0 LINE TO (0,1) VALUE(u)=0 VALUE(v)=0 LINE TO CLOSE\nEND\n",
         [](double x, double) { return x * (1 - x) / 2; }, 1e-8},
        {"two variables coupled: v = u = x(1-x)/2",
         "TITLE 'two' SELECT order=2 ngrid=6 regrid=off COORDINATES cartesian2 VARIABLES u v\n"
         "EQUATIONS\n u: div(grad(u)) + 1 = 0\n v: div(grad(v)) + 1 + (u - v) = 0\n"
         "BOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 NATURAL(v)=0 LINE TO (1,0) VALUE(u)=0 VALUE(v)=0 LINE TO (1,1)"
         " NATURAL(u)=0 NATURAL(v)=0 LINE TO (0,1) VALUE(u)=0 VALUE(v)=0 LINE TO CLOSE END\n",
         [](double x, double) { return x * (1 - x) / 2; }, 1e-8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        outcome r = run(c.script, c.exact);
        ASSERT_EQ(r.error, "") << r.log;
        EXPECT_LT(r.nodal, c.tolerance) << r.log;
    }
}

TEST(SteadyDriver, TheCorrectionOfARoughPassGoesOnFromWhereItGot) {
    // The first pass of a linear set is a rough solve; the correction that follows
    // solves, as every later one, to the tolerance (OVERSHOOT x XERRLIM = 1e-6)
    // times DEGRADECG over the residual already reached, measured in the new
    // scaling: a rough pass that got far leaves a loose correction, not a second
    // solve from nothing to the full tolerance.  The answer is that of the direct
    // solve to well within the tolerance, and so is that of a rough pass capped by
    // a small ITERATE, whose corrections go on until the tolerance is met.
    const std::string body =
        "\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS u: div(grad(u)) + 2*pi^2*sin(pi*x)*sin(pi*y) = 0\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    const std::string head = "TITLE 'passes'\nSELECT order=2 ngrid=8 regrid=off ";
    outcome direct = run(head + "direct" + body, sines);
    ASSERT_EQ(direct.error, "") << direct.log;
    struct Case {
        const char* switches;
        int least_passes, most_passes;
        bool loose;  // the last correction's tolerance is above the full one
    };
    const Case cases[] = {{"", 2, 2, true}, {"pcg", 2, 2, true}, {"iterate=12", 2, 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches);
        outcome r = run(head + c.switches + body, sines);
        ASSERT_EQ(r.error, "") << r.log;
        EXPECT_EQ(r.result, outcome_completed) << r.log;
        EXPECT_GE(r.linear_passes, c.least_passes) << r.log;
        EXPECT_LE(r.linear_passes, c.most_passes) << r.log;
        if (c.loose) {
            EXPECT_GT(r.last_tolerance, 1e-5);
        }
        ASSERT_EQ(r.values.size(), direct.values.size());
        double apart = 0;
        for (std::size_t k = 0; k < r.values.size(); ++k) apart = std::max(apart, std::fabs(r.values[k] - direct.values[k]));
        EXPECT_LT(apart, 1e-7) << r.log;
        EXPECT_LT(r.nodal, 1e-3);  // the discretisation error of the quadratics on this grid
    }
}

TEST(SteadyDriver, TheCorrectionKeepsTheNodeBlocksOfTwoVariables) {
    // BIPRECON on two coupled variables: the node blocks precondition the rough
    // pass, and the preconditioner built again for the rescaled matrix before
    // the correction is built from the same blocks (not the diagonal that
    // stands in when nodes carry differing counts).  The answer is the direct one.
    const std::string body =
        "\nCOORDINATES cartesian2\nVARIABLES u v\nEQUATIONS\n"
        "    u: div(grad(u)) - 10*(u - v) + 2*pi^2*sin(pi*x)*sin(pi*y) = 0\n"
        "    v: div(grad(v)) + 10*(u - v) = 0\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 VALUE(v)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    const std::string head = "TITLE 'blocks'\nSELECT order=2 ngrid=8 regrid=off ";
    outcome direct = run(head + "direct" + body, sines);
    ASSERT_EQ(direct.error, "") << direct.log;
    outcome r = run(head + "biprecon" + body, sines);
    ASSERT_EQ(r.error, "") << r.log;
    EXPECT_EQ(r.result, outcome_completed) << r.log;
    EXPECT_GE(r.linear_passes, 2) << r.log;  // the rough pass and at least one correction
    EXPECT_EQ(r.preconditioner, pc_binv) << r.log;
    ASSERT_EQ(r.values.size(), direct.values.size());
    double apart = 0;
    for (std::size_t k = 0; k < r.values.size(); ++k) apart = std::max(apart, std::fabs(r.values[k] - direct.values[k]));
    EXPECT_LT(apart, 1e-7) << r.log;
}

TEST(SteadyDriver, NonlinearDiffusionConvergesQuadratically) {
    // div((1 + u^2) grad u) = 0, u(0) = 0, u(1) = 1: u + u^3/3 = 4x/3.
    const char* script =
        "TITLE 'nl' SELECT order=2 ngrid=8 regrid=off errlim=1e-6 COORDINATES cartesian2 VARIABLES u\n"
        "INITIAL VALUES u = x\nEQUATIONS u: div((1 + u^2)*grad(u)) = 0\n"
        "BOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 LINE TO (1,0) VALUE(u)=1 LINE TO (1,1) NATURAL(u)=0 LINE TO (0,1)"
        " VALUE(u)=0 LINE TO CLOSE END\n";
    outcome r = run(script, [](double x, double) {
        double s = std::sqrt(4 * x * x + 1);
        return std::cbrt(2 * x + s) - std::cbrt(s - 2 * x);
    });
    ASSERT_EQ(r.error, "") << r.log;
    EXPECT_TRUE(r.converged) << r.log;
    EXPECT_LT(r.nodal, 1e-4) << r.log;
    EXPECT_EQ(r.least_step, 1) << r.log;  // from u = x every full step decreases the residual enough
    std::vector<double> e = newton_errors(r.log);
    ASSERT_GE(e.size(), 3u) << r.log;
    EXPECT_LE(e.size(), 8u) << r.log;
    // Quadratic convergence: each error at most a modest multiple of the square of the one before,
    // until the errors reach the level of the linear solves.
    for (size_t k = 1; k + 1 < e.size(); ++k)
        if (e[k] > 1e-7) {
            EXPECT_LT(e[k + 1], 20 * e[k] * e[k] + 1e-8) << "step " << k + 1 << "\n" << r.log;
        }
}

TEST(SteadyDriver, AStrongNonlinearityFromAFarStart) {
    // div(exp(8u) grad u) = 0 from u = 0: the conductivity spans a factor e^8, full Newton
    // steps overshoot and the line search cuts them; the Jacobian is symmetric at the start
    // (u constant) and not later, so the symmetric treatment must be dropped on the way.
    const char* script =
        "TITLE 'e'\nSELECT order=2 ngrid=8 errlim=1e-3\nCOORDINATES cartesian2\nVARIABLES u\nINITIAL VALUES u = 0\n"
        "EQUATIONS u: div(exp(8*u)*grad(u)) = 0\n"
        "BOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 LINE TO (1,0) VALUE(u)=1 LINE TO (1,1) NATURAL(u)=0 LINE TO (0,1)"
        " VALUE(u)=0 LINE TO CLOSE END\n";
    outcome r = run(script, [](double x, double) { return std::log(1 + (std::exp(8.0) - 1) * x) / 8; });
    ASSERT_EQ(r.error, "") << r.log;
    EXPECT_TRUE(r.converged) << r.log;
    EXPECT_LT(r.newton_steps, 30) << r.log;
    EXPECT_LT(r.l2, 0.01) << r.log;
    // The search cut some step, never below NRMINSTEP's next cut (a tenth of 0.009 at the least).
    EXPECT_LT(r.least_step, 1) << r.log;
    EXPECT_GE(r.least_step, 0.0009) << r.log;  // the layer at x = 0 (slope 373) is resolved by regridding
}

TEST(SteadyDriver, AUserStopKeepsTheLastAcceptedState) {
    // A strongly nonlinear problem whose Newton iteration takes several steps, started from
    // u = x.  A stop of the Newton iteration (code 104) ends it after the step in progress;
    // a stop of the solver (code 106) ends the first linear solve, whose partial correction
    // is not applied: the values stay the initial ones.  Either way the run ends as halted,
    // quietly: no failure, no claim of non-convergence.
    const char* script =
        "TITLE 'stop' SELECT order=1 ngrid=6 regrid=off COORDINATES cartesian2 VARIABLES u\n"
        "INITIAL VALUES u = x\nEQUATIONS u: div(exp(3*u)*grad(u)) = 0\n"
        "BOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 LINE TO (1,0) VALUE(u)=1 LINE TO (1,1) NATURAL(u)=0 LINE TO (0,1)"
        " VALUE(u)=0 LINE TO CLOSE END\n";
    struct Case {
        int code;
        size_t reports;     // "Newton Step" lines
        bool initial;       // the values are still the initial ones
    };
    const Case cases[] = {{104, 2, false}, {106, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        static int code = 0;
        code = c.code;
        during_solve = [](pdedat& p) { p.thread->set_stop_code(code); };
        outcome r = run(script, [](double x, double) { return x; });
        during_solve = nullptr;
        EXPECT_EQ(r.error, "") << r.log;
        EXPECT_EQ(r.result, outcome_halted) << r.log;
        EXPECT_EQ(newton_errors(r.log).size(), c.reports) << r.log;
        EXPECT_EQ(r.log.find("Solver Failed"), std::string::npos) << r.log;
        EXPECT_EQ(r.log.find("did not converge"), std::string::npos) << r.log;
        EXPECT_FALSE(r.converged);
        if (c.initial) {
            EXPECT_LT(r.nodal, 1e-3) << r.log;  // u = x as the nodal averaging gives it
        } else {
            EXPECT_GT(r.nodal, 1e-2) << r.log;  // moved from u = x, still finite
            EXPECT_LT(r.nodal, 1);
        }
    }
}

TEST(SteadyDriver, AnIterationCapIsReportedAsSuch) {
    // One linear iteration per solve cannot solve the system: every solve keeps its
    // iterate, the run completes, and the log says what happened, not that the system
    // has no unique solution.
    outcome r = run("TITLE 'cap'\nSELECT order=2 ngrid=8 regrid=off iterate=1\nCOORDINATES cartesian2\nVARIABLES u\n"
                    "EQUATIONS u: div(grad(u)) + 2*pi^2*sin(pi*x)*sin(pi*y) = 0\n"
                    "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n",
                    sines);
    EXPECT_EQ(r.error, "") << r.log;
    EXPECT_EQ(r.result, outcome_completed) << r.log;
    EXPECT_NE(r.log.find("Linear solver reached its iteration limit"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Linear system not solved to its tolerance"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("no unique solution"), std::string::npos) << r.log;
    EXPECT_LT(r.nodal, 1.0);  // a partial answer, not garbage
}

TEST(SteadyDriver, ASystemWithoutASolutionEndsWithoutItsAnswer) {
    // Lap u + 1 = 0 with natural conditions all round has no solution: whatever the
    // method, the solve fails for good, the run ends without its answer (not as a
    // program error), and the iterate of no solve is applied.
    const char* head = "TITLE 'natural'\nSELECT order=2 ngrid=6 regrid=off ";
    const char* body =
        "\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS u: div(grad(u)) + 1 = 0\n"
        "BOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    for (const char* switches : {"", "direct", "lanczos", "pcg"}) {
        SCOPED_TRACE(switches);
        outcome r = run(std::string(head) + switches + body, [](double, double) { return 0.0; });
        EXPECT_EQ(r.error, "") << r.log;
        EXPECT_EQ(r.result, outcome_unanswered) << r.log;
        EXPECT_NE(r.log.find("Solver Failed.\nYour system appears to have no unique solution."), std::string::npos)
            << r.log;
        EXPECT_EQ(r.log.find("Linear solver reached its iteration limit"), std::string::npos) << r.log;
        EXPECT_LT(r.nodal, 1e-9);  // u stays at its initial 0
    }
}

TEST(SteadyDriver, StepLimitsOfTheSettings) {
    struct Case {
        int newton;
        double changelim;
        int steps;
    };
    const Case cases[] = {{0, 0.5, 50}, {0, 0.3, 56}, {7, 0.5, 7}, {0, 0, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(cgsolve::newton_limit(c.newton, c.changelim), c.steps) << c.changelim;
    }
    EXPECT_EQ(cgsolve::iteration_limit(10000, 0), 1100);
    EXPECT_EQ(cgsolve::iteration_limit(10000, 3), 2200);
}

namespace {

// The L-shape's singular solution r^(2/3) sin(2 theta / 3), theta from the positive x axis.
double corner(double x, double y) {
    double t = std::atan2(y, x);
    if (t < 0) t += 2 * pi;
    return std::pow(std::hypot(x, y), 2.0 / 3) * std::sin(2 * t / 3);
}

// What each pass of the regrid loop left.
struct pass_data {
    double estimate = 0, l2 = 0;
    int cells = 0;
    double area_near = 0, area_far = 0;  // smallest cell area within 0.1 of the corner, and beyond 0.5
};
std::vector<pass_data> passes;

}  // namespace

TEST(SteadyDriver, TheLShapeGradesTowardsItsCorner) {
    const char* script =
        "TITLE 'L'\nSELECT order=2 errlim=1e-4\nCOORDINATES cartesian2\nVARIABLES u\n"
        "DEFINITIONS r = sqrt(x^2 + y^2)  th = atan2(y, x)  exact = r^(2/3)*sin(2*th/3)\n"
        "EQUATIONS u: div(grad(u)) = 0\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = exact LINE TO (1,0) TO (1,1) TO (-1,1) TO (-1,-1) TO (0,-1) TO CLOSE\nEND\n";
    passes.clear();
    during_solve = [](pdedat& p) {
        p.pass_report = [](pdedat& q) {
            pass_data d;
            d.estimate = q.rms_xerror;
            d.l2 = l2_error(q);
            compmesh& m = *q.mesh;
            d.area_near = d.area_far = 1e300;
            for (int c = 1; c <= m.NCELLS; ++c) {
                if (!m.cell_live(c)) continue;
                ++d.cells;
                const dpoint3 &a = m.POS[m.NODIX(c, 1)], &b = m.POS[m.NODIX(c, 2)], &e = m.POS[m.NODIX(c, 3)];
                double area = 0.5 * std::fabs((b.x - a.x) * (e.y - a.y) - (e.x - a.x) * (b.y - a.y));
                double r = std::hypot((a.x + b.x + e.x) / 3, (a.y + b.y + e.y) / 3);
                if (r < 0.1) d.area_near = std::min(d.area_near, area);
                if (r > 0.5) d.area_far = std::min(d.area_far, area);
            }
            passes.push_back(d);
        };
    };
    outcome r = run(script, corner);
    during_solve = nullptr;
    ASSERT_EQ(r.error, "") << r.log;
    ASSERT_GE(passes.size(), 3u) << r.log;
    const pass_data& last = passes.back();
    EXPECT_LT(last.estimate, 1e-4) << r.log;
    // The mesh is graded: refinement shrinks the cells at the corner and leaves those away from it.
    EXPECT_LT(last.area_near * 10, passes.front().area_near) << r.log;
    EXPECT_GT(last.area_far * 2, passes.front().area_far) << r.log;
    EXPECT_LT(last.area_near * 10, last.area_far) << r.log;
    // The true error falls with the passes, and the estimate follows it within a bounded ratio.
    EXPECT_LT(last.l2, passes.front().l2 / 5);
    double lo = 1e300, hi = 0;
    for (const pass_data& d : passes) {
        double ratio = d.estimate / d.l2;
        lo = std::min(lo, ratio), hi = std::max(hi, ratio);
    }
    EXPECT_GT(lo, 0);
    EXPECT_LT(hi / lo, 10) << "estimate/true from " << lo << " to " << hi << "\n" << r.log;
}

TEST(SteadyDriver, TheRegridLimitEndsTheLoopInAQuietRun) {
    // An error limit the mesh cannot reach within two grids: a run without questions logs
    // "GRID LIMIT" at the second grid, goes on to its final stage and ends without its
    // answer; without regridding there is one grid only, and no error limit to miss.
    struct Case {
        const char* select;
        int grids;
        bool limit_line;
        int result;
    };
    const Case cases[] = {{"gridlimit=2", 2, true, outcome_unanswered}, {"regrid=off", 1, false, outcome_completed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        std::string script = std::string("TITLE 'L'\nSELECT order=1 errlim=1e-9 ") + c.select +
                             "\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS u: div(grad(u)) + 1 = 0\n"
                             "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (-1,1) TO (-1,-1)"
                             " TO (0,-1) TO CLOSE\nEND\n";
        outcome r = run(script, [](double, double) { return 0.0; });
        ASSERT_EQ(r.error, "") << r.log;
        EXPECT_EQ(r.result, c.result) << r.log;
        EXPECT_EQ(r.log.find("No answer: the error limit was not reached: the grid limit") != std::string::npos,
                  c.limit_line)
            << r.log;
        EXPECT_NE(r.log.find("GRID " + std::to_string(c.grids) + " Nodes="), std::string::npos) << r.log;
        EXPECT_EQ(r.log.find("GRID " + std::to_string(c.grids + 1) + " Nodes="), std::string::npos) << r.log;
        EXPECT_EQ(r.log.find("GRID LIMIT") != std::string::npos, c.limit_line) << r.log;
    }
}
