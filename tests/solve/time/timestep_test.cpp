// Time stepping against known answers: the backward-difference weights
// differentiate polynomials of their order exactly on uneven steps, the
// error coefficients and step proposals of the step control; the first mode
// of the heat equation on the unit square decays as e^(-2 pi^2 t); fixed
// steps converge at the formula's order; a Neumann heat problem keeps the
// integral of u; steps land exactly on plot and critical times; a halt
// condition stops the run when it first holds; the step matrix is reused on
// fixed steps of a linear problem with the same results; the error weights
// give each order's own defect, so the end error of a controlled run follows
// TERRLIM at every order; a critical time survives a retried landing step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "fem/assembly/assembly.h"
#include "fem/gridhelp.h"
#include "fem/timeproblem.h"
#include "mesh/model/coremesh.h"
#include "solve/time/timestep.h"

namespace {

using gridhelp::time_problem;

// Records the accepted steps and answers the halt condition.
struct recorder : timsolve::time_host {
    std::vector<timsolve::step_record> steps;
    std::vector<double> centre;  // the centre node's value at each accepted step
    int centre_node = 0;
    std::function<bool(double, const dvector2&)> halt;
    std::string log_text;
    void step_done(const timsolve::step_record& s, const dvector2& v, const dvector2&) override {
        steps.push_back(s);
        if (centre_node) centre.push_back(v[1][centre_node]);
    }
    bool halt_condition(double t, const dvector2& v) override { return halt && halt(t, v); }
    void log(const char* text) override { log_text += text; }
};

// The unit square in n x n cells of the degree with the problem's values at the nodes.
struct square_run {
    time_problem pr;
    coremesh m;
    fem::assembly A;
    dvector2 start;
    int n, degree;
    square_run(const char* eq, const int kinds[5], const char* const values[5], int n_, int degree_,
               const std::function<double(double, double)>& u0, const char* global = nullptr)
        : pr(eq, kinds, values, global), m(degree_ == 1 ? meshbasis::tri3 : meshbasis::tri6),
          A((build(n_, degree_), pr.input(m))), n(n_), degree(degree_) {
        A.map();
        start.Create(1 + pr.nscalars, 1 + pr.nscalars);
        start[1].create(m.NODES);
        for (int k = 2; k <= start.count(); ++k) start[k].create(1);
        for (int i = 1; i <= m.NODES; ++i) start[1][i] = u0(m.POS[i].x, m.POS[i].y);
    }
    int build(int cells, int deg) {
        gridhelp::grid(m, cells, deg);
        return 0;
    }
    int centre_node() const {
        int s = degree * n + 1, h = (s - 1) / 2;
        return 1 + h + s * h;
    }
};

const double pi = 3.14159265358979323846;

}  // namespace

TEST(TimeWeights, DifferentiatePolynomialsOfTheirOrderExactly) {
    // udot at t from the values at t, t3, t2, t1 equals p'(t) for every
    // polynomial p of degree up to k, on uneven steps.
    struct Case {
        double t1, t2, t3, t;
    };
    const Case cases[] = {{0, 0.1, 0.2, 0.3}, {0, 0.3, 0.35, 0.5}, {1, 1.5, 1.6, 2.6}, {-2, -1.9, -1.0, -0.95}};
    for (const Case& c : cases)
        for (int k = 1; k <= 3; ++k)
            for (int degree = 0; degree <= k; ++degree) {
                SCOPED_TRACE("order " + std::to_string(k) + ", degree " + std::to_string(degree));
                auto p = [&](double x) { return std::pow(x - 0.25, degree); };
                double dp = degree == 0 ? 0 : degree * std::pow(c.t - 0.25, degree - 1);
                timsolve::bdf_weights b = timsolve::time_weights(k, c.t1, c.t2, c.t3, c.t);
                double udot = b.w * p(c.t) + b.w3 * p(c.t3) + b.w2 * p(c.t2) + b.w1 * p(c.t1);
                EXPECT_NEAR(udot, dp, 1e-9 * (1 + std::fabs(dp)));
                EXPECT_NEAR(b.w + b.w3 + b.w2 + b.w1, 0, 1e-9 * std::fabs(b.w));  // constants have no derivative
            }
    // Equal steps: the classical formulas.
    const double h = 0.5;
    timsolve::bdf_weights b2 = timsolve::time_weights(2, 0, 0.5, 1.0, 1.5);
    EXPECT_NEAR(b2.w, 3 / (2 * h), 1e-14);
    EXPECT_NEAR(b2.w3, -2 / h, 1e-14);
    EXPECT_NEAR(b2.w2, 1 / (2 * h), 1e-14);
    timsolve::bdf_weights b3 = timsolve::time_weights(3, 0, 0.5, 1.0, 1.5);
    EXPECT_NEAR(b3.w, 11 / (6 * h), 1e-14);
    EXPECT_NEAR(b3.w3, -3 / h, 1e-14);
    EXPECT_NEAR(b3.w2, 3 / (2 * h), 1e-14);
    EXPECT_NEAR(b3.w1, -1 / (3 * h), 1e-14);
    // The start: t1 = t2 = t3, order 1 needs only the step.
    timsolve::bdf_weights b1 = timsolve::time_weights(1, 0, 0, 0, 0.25);
    EXPECT_EQ(b1.w, 4);
    EXPECT_EQ(b1.w3, -4);
    for (int bad : {0, 4, -1}) {
        try {
            timsolve::time_weights(bad, 0, 1, 2, 3);
            ADD_FAILURE() << "order " << bad << " accepted";
        } catch (const rt_exception& e) {
            EXPECT_NE(std::string(e.message).find("Illegal Order in time_weights"), std::string::npos);
        }
    }
}

TEST(TimeWeights, ErrorCoefficientsAndStepProposals) {
    double c[4];
    timsolve::error_coefficients(0, 1, 2, 3, c);
    EXPECT_NEAR(c[0], -0.5, 1e-15);
    EXPECT_NEAR(c[1], 1.5, 1e-15);
    EXPECT_NEAR(c[2], -1.5, 1e-15);
    EXPECT_NEAR(c[3], 0.5, 1e-15);
    // On uneven steps the combination vanishes on quadratics and not on cubics.
    timsolve::error_coefficients(0, 0.3, 0.4, 0.9, c);
    auto combo = [&](auto p) { return c[3] * p(0.9) + c[2] * p(0.4) + c[1] * p(0.3) + c[0] * p(0.0); };
    EXPECT_NEAR(combo([](double x) { return 3 * x * x - x + 2; }), 0, 1e-13);
    EXPECT_GT(std::fabs(combo([](double x) { return x * x * x; })), 1e-3);

    struct Case {
        double E;  // in units of TERRLIM (-1: exactly 0)
        int tpower;
        double ratio;  // proposal / dt
    };
    const Case cases[] = {{-1, 3, 1.3}, {4, 2, 0.5}, {4, 3, 1 / std::cbrt(4.0)}, {4, 4, 1 / std::sqrt(2.0)},
                          {100, 2, 0.1}, {1, 3, 1.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.E);
        const double terrlim = 0.002, dt = 0.3;
        EXPECT_NEAR(timsolve::proposal(dt, k.E < 0 ? 0 : k.E * terrlim, terrlim, k.tpower), k.ratio * dt, 1e-14);
    }
}

TEST(TimeStepping, HeatDecayOfTheFirstModeOnTheUnitSquare) {
    // dt(u) = div(grad u), u = 0 on the sides, u(0) = sin(pi x) sin(pi y):
    // u(t) = e^(-2 pi^2 t) u(0).  P2 on 8 x 8 cells; error-controlled steps.
    const int kinds[5] = {bc_value, bc_value, bc_value, bc_value, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    for (const char* eq : {"div(grad(u)) - dt(u)", "dt(u) - div(grad(u))"}) {
        SCOPED_TRACE(eq);
        square_run r(eq, kinds, values, 8, 2, [](double x, double y) { return std::sin(pi * x) * std::sin(pi * y); });
        timsolve::time_settings s;
        s.start = 0, s.end = 0.1, s.terrlim = 1e-4, s.torder = 3;
        s.plot_times = {0.05};
        recorder host;
        host.centre_node = r.centre_node();
        timsolve::stepper st(r.A, &r.pr.P, s, &host);
        ASSERT_EQ(st.evolve(r.start), timsolve::time_end::end_time);
        EXPECT_EQ(st.time(), 0.1);
        ASSERT_GE(host.steps.size(), 6u);
        double worst = 0;
        for (std::size_t k = 0; k < host.steps.size(); ++k) {
            double exact = std::exp(-2 * pi * pi * host.steps[k].t);
            worst = std::max(worst, std::fabs(host.centre[k] - exact) / exact);
        }
        EXPECT_LT(worst, 2e-3);
        EXPECT_NEAR(st.values[1][r.centre_node()], std::exp(-2 * pi * pi * 0.1), 2e-3 * std::exp(-2 * pi * pi * 0.1));
        EXPECT_LT(host.steps.size(), 80u);  // the steps grow as the mode decays
        bool third_order = false;
        for (const auto& k : host.steps) third_order |= k.order == 3;
        EXPECT_TRUE(third_order);
    }
}

TEST(TimeStepping, FixedStepsConvergeAtTheOrderOfTheFormula) {
    // dt(u) = div(grad u) + 4 t^3 with no flux: u = t^4 everywhere, which the
    // space discretises exactly.  u''(0) = u'''(0) = 0, so the first steps at
    // the lower orders stay below the error of the order being measured.
    const int kinds[5] = {bc_natural, bc_natural, bc_natural, bc_natural, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    for (int order = 1; order <= 3; ++order) {
        SCOPED_TRACE("order " + std::to_string(order));
        double err[3];
        for (int level = 0; level < 3; ++level) {
            square_run r("div(grad(u)) + 4*t*t*t - dt(u)", kinds, values, 2, 1, [](double, double) { return 0.0; });
            timsolve::time_settings s;
            s.start = 0, s.end = 1, s.fixdt = true, s.deltat = 0.05 / (1 << level), s.torder = order;
            s.overshoot = 1e-9;
            timsolve::stepper st(r.A, &r.pr.P, s);
            st.evolve(r.start);
            EXPECT_NEAR(st.time(), 1.0, 1e-12);
            err[level] = std::fabs(st.values[1][1] - 1.0);
        }
        for (int level = 1; level < 3; ++level) {
            double rate = std::log2(err[level - 1] / err[level]);
            EXPECT_NEAR(rate, order, 0.2) << err[level - 1] << " " << err[level];
        }
    }
}

TEST(TimeStepping, NeumannHeatKeepsTheIntegral) {
    // No flux through the sides: the integral of u stays at its start value
    // (1/2 for u = x) while u relaxes towards it.
    const int kinds[5] = {bc_natural, bc_natural, bc_natural, bc_natural, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    square_run r("div(grad(u)) - dt(u)", kinds, values, 6, 2, [](double x, double) { return x; });
    timsolve::time_settings s;
    s.start = 0, s.end = 0.5, s.terrlim = 1e-3, s.torder = 3, s.overshoot = 1e-8;
    recorder host;
    timsolve::stepper st(r.A, &r.pr.P, s, &host);
    st.evolve(r.start);
    // The integral through the mass matrix of "dt(u)": ones' M u = -integral of u.
    SparseMx M;
    dvector u, ud, ones, Mu;
    r.A.pack(st.values, u);
    ud.create(u.count());
    r.A.time_jacobian(M, u, ud, nullptr);
    M.mv(Mu, u);
    double integral = 0;
    for (int i = 1; i <= Mu.count(); ++i) integral -= Mu[i];
    EXPECT_NEAR(integral, 0.5, 1e-9);
    // And the state has relaxed: u is nearly flat at 1/2.
    double spread = 0;
    for (int i = 1; i <= st.values[1].count(); ++i) spread = std::max(spread, std::fabs(st.values[1][i] - 0.5));
    EXPECT_LT(spread, 0.01);
    EXPECT_GT(host.steps.size(), 5u);
}

TEST(TimeStepping, StepsLandExactlyOnPlotAndCriticalTimes) {
    const int kinds[5] = {bc_value, bc_value, bc_value, bc_value, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    for (bool fixdt : {false, true}) {
        SCOPED_TRACE(fixdt ? "fixed steps" : "controlled steps");
        square_run r("div(grad(u)) - dt(u)", kinds, values, 4, 1, [](double x, double y) { return std::sin(pi * x) * std::sin(pi * y); });
        timsolve::time_settings s;
        s.start = 0, s.end = 0.3, s.terrlim = 1e-3;
        s.fixdt = fixdt, s.deltat = fixdt ? 0.007 : 0;
        s.plot_times = {0.1, 0.0123456789, 0.2};
        s.critical_times = {0.0, 0.15, 0.033333333333333333, -1};
        recorder host;
        timsolve::stepper st(r.A, &r.pr.P, s, &host);
        st.evolve(r.start);
        std::vector<double> times;
        for (const auto& k : host.steps) times.push_back(k.t);
        for (double want : {0.0123456789, 0.033333333333333333, 0.1, 0.15, 0.2, 0.3})
            EXPECT_NE(std::find(times.begin(), times.end(), want), times.end()) << want;
        for (std::size_t k = 1; k < times.size(); ++k) EXPECT_GT(times[k], times[k - 1]);
        if (fixdt) {
            // The step returns to the full step after each landing.
            int full = 0;
            for (const auto& k : host.steps) full += std::fabs(k.dt - 0.007) < 1e-15;
            EXPECT_GT(full, 30);
        }
    }
}

TEST(TimeStepping, AHaltConditionStopsTheRunWhenItFirstHolds) {
    // Halt when the centre value falls below 1/2: at the first cycle that
    // starts after e^(-2 pi^2 t) = 1/2, t = ln 2 / (2 pi^2).
    const int kinds[5] = {bc_value, bc_value, bc_value, bc_value, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    square_run r("div(grad(u)) - dt(u)", kinds, values, 8, 2, [](double x, double y) { return std::sin(pi * x) * std::sin(pi * y); });
    timsolve::time_settings s;
    s.start = 0, s.end = 1, s.terrlim = 1e-3;
    recorder host;
    const int c = r.centre_node();
    double halted_at = -1;
    host.halt = [&](double t, const dvector2& v) {
        if (v[1][c] >= 0.5) return false;
        halted_at = t;
        return true;
    };
    timsolve::stepper st(r.A, &r.pr.P, s, &host);
    EXPECT_EQ(st.evolve(r.start), timsolve::time_end::halt_condition);
    const double when = std::log(2.0) / (2 * pi * pi);
    ASSERT_GE(host.steps.size(), 2u);
    EXPECT_EQ(st.time(), halted_at);
    EXPECT_EQ(host.steps.back().t, halted_at);
    EXPECT_GT(halted_at, when * 0.999);
    EXPECT_LT(host.steps[host.steps.size() - 2].t, when * 1.001);
    EXPECT_LT(st.values[1][c], 0.5);
    EXPECT_NE(host.log_text.find("Halt on User Condition"), std::string::npos);
}

TEST(TimeStepping, FixedStepsOfALinearProblemReuseTheStepMatrix) {
    // C = w M + J is combined once per order (1, 2, 3) on fixed steps of a
    // linear problem and once more for the last step, fitted to the end time
    // (its length differs in the last bits); the results equal those of
    // combining it for every step.
    const int kinds[5] = {bc_value, bc_natural, bc_value, bc_natural, 0};
    const char* values[5] = {"0", "0", "x", "0", "0"};
    std::vector<double> results[2];
    for (int keep = 1; keep >= 0; --keep) {
        square_run r("div(grad(u)) + x*y - dt(u)", kinds, values, 6, 2, [](double x, double y) { return x * y; });
        timsolve::time_settings s;
        s.start = 0, s.end = 0.2, s.fixdt = true, s.deltat = 0.01, s.torder = 3;
        s.reuse_step_matrix = keep != 0;
        timsolve::stepper st(r.A, &r.pr.P, s);
        st.evolve(r.start);
        if (keep) {
            EXPECT_EQ(st.jacobian_builds, 1);
            EXPECT_EQ(st.matrix_combines, 4);
        } else {
            EXPECT_EQ(st.matrix_combines, st.linear_solves);
        }
        EXPECT_EQ(st.linear_solves, 20);
        for (int i = 1; i <= st.values[1].count(); ++i) results[keep].push_back(st.values[1][i]);
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    for (std::size_t i = 0; i < results[0].size(); ++i) ASSERT_EQ(results[0][i], results[1][i]) << i;
}

TEST(TimeStepping, TheStepMatrixOfAJacobianIsTestedForSymmetryUntilTwoStepsHavePassed) {
    // Error-controlled steps change w at every step, so C = w M + J is
    // combined at every step; once it has passed the test at two distinct w,
    // M and J are symmetric and so is every later combination of them.  A
    // convected problem fails the test at every combination and is tested at
    // every one.  The symmetric run ends at the decaying mode's known value.
    const int kinds[5] = {bc_value, bc_value, bc_value, bc_value, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    struct Case {
        const char* eq;
        bool symmetric;
    };
    for (const Case& c : {Case{"div(grad(u)) - dt(u)", true}, Case{"div(grad(u)) - 3*dx(u) - dt(u)", false}}) {
        SCOPED_TRACE(c.eq);
        square_run r(c.eq, kinds, values, 8, 2, [](double x, double y) { return std::sin(pi * x) * std::sin(pi * y); });
        timsolve::time_settings s;
        s.start = 0, s.end = 0.1, s.terrlim = 1e-4;
        recorder host;
        timsolve::stepper st(r.A, &r.pr.P, s, &host);
        ASSERT_EQ(st.evolve(r.start), timsolve::time_end::end_time);
        ASSERT_GT(st.matrix_combines, 10);
        if (c.symmetric) {
            EXPECT_LE(st.symmetry_tests, 2 * st.jacobian_builds);
            // The second-order formula's error at this limit is under one per cent.
            EXPECT_NEAR(st.values[1][r.centre_node()], std::exp(-2 * pi * pi * 0.1), 1e-2 * std::exp(-2 * pi * pi * 0.1));
        } else {
            EXPECT_EQ(st.symmetry_tests, st.matrix_combines);
        }
    }
}

TEST(TimeStepping, ANewStepRecombinesTheStepMatrixFromItsPartsToTheBit) {
    // Error-controlled steps change w at every step; C = w M + J is merged
    // from the rows of M and J once per Jacobian and recombined from the
    // kept parts of its entries after that.  The values at the end are those
    // of merging C at every step, to the bit, with value rows (eliminated
    // from the others' columns), natural rows, a nonsymmetric operator and a
    // negative equation sign.
    const int kinds[5] = {bc_value, bc_natural, bc_value, bc_natural, 0};
    const char* values[5] = {"0", "0", "x", "1", "0"};
    for (const char* eq : {"div(grad(u)) + x*y - dt(u)", "div(grad(u)) - 3*dx(u) - dt(u)", "dt(u) - div(grad(u)) - 1"}) {
        SCOPED_TRACE(eq);
        std::vector<double> results[2];
        for (int parts = 1; parts >= 0; --parts) {
            square_run r(eq, kinds, values, 6, 2, [](double x, double y) { return x * y; });
            timsolve::time_settings s;
            s.start = 0, s.end = 0.05, s.terrlim = 1e-4;
            s.recombine_parts = parts != 0;
            recorder host;
            timsolve::stepper st(r.A, &r.pr.P, s, &host);
            ASSERT_EQ(st.evolve(r.start), timsolve::time_end::end_time);
            ASSERT_GT(st.matrix_combines, 10);
            if (parts) EXPECT_EQ(st.matrix_merges, st.jacobian_builds);
            else EXPECT_EQ(st.matrix_merges, st.matrix_combines);
            for (int i = 1; i <= st.values[1].count(); ++i) results[parts].push_back(st.values[1][i]);
        }
        ASSERT_EQ(results[0].size(), results[1].size());
        for (std::size_t i = 0; i < results[0].size(); ++i) ASSERT_EQ(results[0][i], results[1][i]) << i;
    }
}

TEST(TimeStepping, AFixedLinearOperatorTakesItsResidualFromTheStoredMatrices) {
    // A linear operator whose terms and conditions do not change with time is
    // F0 + J u + M udot: after the first residual of a Jacobian the steps form
    // it from J and M instead of assembling it, and end at the values of the
    // assembled residuals within rounding.  Terms that read the time, a
    // nonlinear term or a condition that changes keep the assembly, to the bit.
    const int kinds[5] = {bc_value, bc_natural, bc_value, bc_natural, 0};
    struct Case {
        const char* eq;
        const char* right;  // the value on the right side
        const char* top;    // the natural condition on the top
        bool fixed;
    };
    const Case cases[] = {
        {"div(grad(u)) + x*y - dt(u)", "x", "1", true},
        {"div((1+x)*grad(u)) - 3*dx(u) - (2+y)*dt(u)", "x*y", "u", true},
        {"div(grad(u)) - dt(u)", "sin(10*t)", "0", false},
        {"div((1+t)*grad(u)) - dt(u)", "x", "0", false},
        {"div(grad(u)) - u*u - dt(u)", "x", "0", false},
        {"div(grad(u)) - dt(u)", "x", "t", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eq + std::string(" / ") + c.right + " / " + c.top);
        const char* values[5] = {"0", c.top, c.right, "0", "0"};
        std::vector<double> results[2];
        int assemblies[2] = {0, 0};
        for (int stored = 1; stored >= 0; --stored) {
            square_run r(c.eq, kinds, values, 6, 2, [](double x, double y) { return x * y; });
            EXPECT_EQ(r.A.operator_is_fixed(), c.fixed);
            timsolve::time_settings s;
            s.start = 0, s.end = 0.05, s.terrlim = 1e-4;
            s.stored_residual = stored != 0;
            s.nonlinear = std::string(c.eq).find("u*u") != std::string::npos;
            recorder host;
            timsolve::stepper st(r.A, &r.pr.P, s, &host);
            ASSERT_EQ(st.evolve(r.start), timsolve::time_end::end_time);
            ASSERT_GT(st.linear_solves, 10);
            assemblies[stored] = st.residual_assemblies;
            if (stored && c.fixed) {
                EXPECT_EQ(st.residual_assemblies, st.jacobian_builds);
            }
            for (int i = 1; i <= st.values[1].count(); ++i) results[stored].push_back(st.values[1][i]);
        }
        if (!c.fixed) {
            EXPECT_EQ(assemblies[1], assemblies[0]);
        }
        ASSERT_EQ(results[0].size(), results[1].size());
        double largest = 0;
        for (double v : results[0]) largest = std::max(largest, std::fabs(v));
        for (std::size_t i = 0; i < results[0].size(); ++i) {
            if (c.fixed) ASSERT_NEAR(results[1][i], results[0][i], 1e-11 * largest) << i;
            else ASSERT_EQ(results[1][i], results[0][i]) << i;
        }
    }
}

TEST(TimeStepping, AStopDuringAStepKeepsTheLastAcceptedState) {
    // A stop request (code 103) that arrives inside a step ends the run with
    // the state of the last accepted step, never the trial values of the step
    // it interrupted; one that arrives between steps ends it after that step.
    struct stopper : recorder {
        int polls = 0, stop_after = 0;
        int stop_code() override { return polls >= stop_after ? 103 : 0; }
        void poll() override { ++polls; }
    };
    const int kinds[5] = {bc_value, bc_value, bc_value, bc_value, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    for (int stop_after : {3, 9, 14}) {
        SCOPED_TRACE(stop_after);
        square_run r("div(grad(u)) - dt(u)", kinds, values, 4, 1, [](double x, double y) { return std::sin(pi * x) * std::sin(pi * y); });
        timsolve::time_settings s;
        s.start = 0, s.end = 1, s.terrlim = 1e-3;
        stopper host;
        host.stop_after = stop_after;
        host.centre_node = 13;  // (0.5, 0.5) on the 4 x 4 grid
        timsolve::stepper st(r.A, &r.pr.P, s, &host);
        EXPECT_EQ(st.evolve(r.start), timsolve::time_end::stopped);
        ASSERT_FALSE(host.steps.empty());
        EXPECT_EQ(st.time(), host.steps.back().t);
        EXPECT_EQ(st.values[1][13], host.centre.back());
        EXPECT_LT(st.time(), 1.0);
    }
}

TEST(TimeStepping, AGlobalVariableDecaysAsItsEquationSays) {
    // v' = -v through a global variable beside a field that stays at 1 (no
    // flux): v(t) = 2 e^(-t).  The field and the scalar are stepped together;
    // the fixed-step error falls at the order of the formula.
    const int kinds[5] = {bc_natural, bc_natural, bc_natural, bc_natural, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    double err[2];
    for (int level = 0; level < 2; ++level) {
        square_run r("div(grad(u)) - dt(u)", kinds, values, 2, 1, [](double, double) { return 1.0; }, "dt(v) + v");
        timsolve::time_settings s;
        s.start = 0, s.end = 1, s.fixdt = true, s.deltat = 0.02 / (1 << level), s.torder = 2, s.overshoot = 1e-9;
        timsolve::stepper st(r.A, &r.pr.P, s);
        dvector ranges(2);
        ranges[1] = ranges[2] = 1;
        st.set_variables(ranges, {0, 1, 1});
        r.start[2][1] = 2;
        st.evolve(r.start);
        ASSERT_EQ(st.values.count(), 2);
        ASSERT_EQ(st.values[2].count(), 1);
        err[level] = std::fabs(st.values[2][1] - 2 * std::exp(-1.0));
        EXPECT_LT(err[level], 1e-3);
        for (int i = 1; i <= st.values[1].count(); ++i) EXPECT_NEAR(st.values[1][i], 1.0, 1e-9);
    }
    EXPECT_NEAR(std::log2(err[0] / err[1]), 2.0, 0.2);
    // With error control the same run ends within the time error limit.
    square_run r("div(grad(u)) - dt(u)", kinds, values, 2, 1, [](double, double) { return 1.0; }, "dt(v) + v");
    timsolve::time_settings s;
    s.start = 0, s.end = 1, s.terrlim = 1e-5, s.torder = 3;
    timsolve::stepper st(r.A, &r.pr.P, s);
    r.start[2][1] = 2;
    st.evolve(r.start);
    EXPECT_NEAR(st.values[2][1], 2 * std::exp(-1.0), 2e-4);
}

TEST(TimeStepping, AJumpInTheSourceIsPassedByRetriedSteps) {
    // u' = -u + H(t - 0.3) at rest in space (no flux): steps that straddle the
    // switch fail the error test and are retried shorter; the run still ends
    // at the known value 1 + (e^(-0.3) - 1) e^(-0.7) at t = 1.
    const int kinds[5] = {bc_natural, bc_natural, bc_natural, bc_natural, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    square_run r("div(grad(u)) - u + ustep(t - 0.3) - dt(u)", kinds, values, 2, 1, [](double, double) { return 1.0; });
    timsolve::time_settings s;
    s.start = 0, s.end = 1, s.terrlim = 1e-4, s.torder = 2;
    recorder host;
    timsolve::stepper st(r.A, &r.pr.P, s, &host);
    st.evolve(r.start);
    int retried = 0;
    for (const auto& k : host.steps) retried += k.retries;
    EXPECT_GT(retried, 0);
    EXPECT_NE(host.log_text.find("STEP FAILED. RETRY"), std::string::npos);
    const double exact = 1 + (std::exp(-0.3) - 1) * std::exp(-0.7);
    EXPECT_NEAR(st.values[1][1], exact, 2e-3);
    EXPECT_EQ(st.time(), 1.0);
}

TEST(TimeStepping, AStepBelowTheHaltThresholdEndsTheRun) {
    // A HALT threshold above the step the start takes, and the ratio test
    // against the first step: both end the run with the halt message.
    const int kinds[5] = {bc_natural, bc_natural, bc_natural, bc_natural, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    struct Case {
        double threshold, ratio;
        const char* text;
    };
    const Case cases[] = {{0.001, 1e-9, "Timestep has fallen below halt threshold!"},
                          {-1, 2.0,
                           "(see docs/language.md: give a sudden change as a RAMP over a short time)\n"
                           "or you may simply need a smaller BY clause"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        square_run r("div(grad(u)) - dt(u)", kinds, values, 2, 1, [](double x, double) { return x; });
        timsolve::time_settings s;
        s.start = 0, s.end = 1, s.deltat = 0.0005, s.halt_threshold = c.threshold, s.halt_ratio = c.ratio;
        timsolve::stepper st(r.A, &r.pr.P, s);
        try {
            st.evolve(r.start);
            ADD_FAILURE() << "no halt";
        } catch (const rt_exception& e) {
            EXPECT_NE(e.message.find(c.text), std::string::npos) << e.message;
        }
    }
}

TEST(TimeStepping, ANonlinearReactionFollowsItsKnownSolution) {
    // u' = -u^2 at rest in space: u = 1 / (1 + t).  The Jacobian depends on u,
    // so it is rebuilt for every step; with NEWTON 3 the passes close each step.
    const int kinds[5] = {bc_natural, bc_natural, bc_natural, bc_natural, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    for (int newton : {0, 3}) {
        SCOPED_TRACE(newton);
        square_run r("div(grad(u)) - u*u - dt(u)", kinds, values, 2, 1, [](double, double) { return 1.0; });
        timsolve::time_settings s;
        s.start = 0, s.end = 3, s.terrlim = 1e-5, s.torder = 3, s.nonlinear = true, s.newton = newton;
        recorder host;
        timsolve::stepper st(r.A, &r.pr.P, s, &host);
        st.evolve(r.start);
        EXPECT_NEAR(st.values[1][1], 0.25, 2e-4);
        EXPECT_GE(st.jacobian_builds, int(host.steps.size()) - 1);
    }
}

TEST(TimeStepping, TheFirstStepAndAConstantSolution) {
    // The first step is DELTAT, or a ten-thousandth of the time range; a
    // solution constant in time passes the start's doubling test at once
    // (the double step and the two single steps agree exactly) and the steps
    // then grow by TGROWTH each cycle.
    const int kinds[5] = {bc_natural, bc_natural, bc_natural, bc_natural, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    struct Case {
        double end, deltat, first;
    };
    const Case cases[] = {{10, 0, 0.001}, {1, 0.02, 0.02}, {2, 0, 0.0002}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        square_run r("div(grad(u)) - dt(u)", kinds, values, 2, 1, [](double, double) { return 1.0; });
        timsolve::time_settings s;
        s.start = 0, s.end = c.end, s.deltat = c.deltat, s.torder = 3;
        recorder host;
        timsolve::stepper st(r.A, &r.pr.P, s, &host);
        st.evolve(r.start);
        EXPECT_EQ(st.startup_attempts, 1);
        ASSERT_GE(host.steps.size(), 5u);
        EXPECT_EQ(host.steps[1].dt, c.first);
        EXPECT_EQ(host.steps[2].t, 2 * c.first);
        // After the start every unfitted step is TGROWTH times the one before it.
        EXPECT_NEAR(host.steps[4].dt / host.steps[3].dt, s.tgrowth, 1e-12);
        EXPECT_EQ(st.time(), c.end);
        for (int i = 1; i <= st.values[1].count(); ++i) EXPECT_NEAR(st.values[1][i], 1.0, 1e-12);
    }
}

TEST(TimeWeights, TheErrorWeightsGiveTheDefectOfEachOrderExactly) {
    // On polynomials of degree k + 1 the estimate is the step's own error:
    // the value error (p'(x0) - udot) / w of the order-k formula; it vanishes
    // on degree k.  Uneven steps, as the step control takes them.
    const double x[5] = {1.0, 0.7, 0.55, 0.2, 0.1};
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE("order " + std::to_string(k));
        double a[5];
        timsolve::error_weights(k, x, a);
        const timsolve::bdf_weights b = timsolve::time_weights(k, x[3], x[2], x[1], x[0]);
        for (int degree = k; degree <= k + 1; ++degree) {
            auto p = [&](double s) { return std::pow(s - 0.3, degree) + 2 * s; };
            const double dp = degree * std::pow(x[0] - 0.3, degree - 1) + 2;
            const double udot = b.w * p(x[0]) + b.w3 * p(x[1]) + b.w2 * p(x[2]) + b.w1 * p(x[3]);
            const double defect = degree == k ? 0.0 : (dp - udot) / b.w;
            double estimate = 0;
            for (int j = 0; j <= k + 1; ++j) estimate += a[j] * p(x[j]);
            EXPECT_NEAR(estimate, defect, 1e-12) << "degree " << degree;
            if (degree == k + 1) {
                EXPECT_GT(std::fabs(defect), 1e-3);
            }
        }
    }
    // Equal steps: the classical constants h^2 u''/2, 2 h^3 u'''/9, 3 h^4 u''''/22.
    const double h = 0.1, e[5] = {0.4, 0.3, 0.2, 0.1, 0.0};
    const double constants[3] = {0.5 * 2, 2.0 / 9 * 6, 3.0 / 22 * 24};  // times (k+1)! for p = t^(k+1)
    for (int k = 1; k <= 3; ++k) {
        double a[5], estimate = 0;
        timsolve::error_weights(k, e, a);
        for (int j = 0; j <= k + 1; ++j) estimate += a[j] * std::pow(e[j], k + 1);
        EXPECT_NEAR(estimate, constants[k - 1] * std::pow(h, k + 1), 1e-14) << k;
    }
}

TEST(TimeStepping, TheEndErrorFollowsTerrlimAtEveryOrder) {
    // u' = 1 - u at rest in space (no flux), u(0) = 0: u = 1 - e^(-t), which
    // the space discretises exactly, so the error at t = 8 is the time
    // stepper's alone.  Each step's error is held to TERRLIM by the estimate
    // of the order it used, and the errors of earlier steps decay with the
    // solution's own relaxation: the end error stays below 25 TERRLIM over
    // four decades at every order (the first order, with the most steps,
    // comes nearest), and once the steps are limited by the error rather
    // than by their growth from the first step (TERRLIM 1e-4 and below) it
    // is above TERRLIM / 10, so no order is judged by a coarser estimate
    // than its own.  A lower order needs more steps for the same limit.
    const int kinds[5] = {bc_natural, bc_natural, bc_natural, bc_natural, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    const double end = 8, exact = 1 - std::exp(-end);
    for (double terrlim : {1e-2, 1e-3, 1e-4, 1e-5, 1e-6}) {
        std::size_t steps_before = 0;
        for (int order = 3; order >= 1; --order) {
            SCOPED_TRACE("TERRLIM " + std::to_string(terrlim) + ", TORDER " + std::to_string(order));
            square_run r("div(grad(u)) + 1 - u - dt(u)", kinds, values, 1, 1, [](double, double) { return 0.0; });
            timsolve::time_settings s;
            s.start = 0, s.end = end, s.terrlim = terrlim, s.torder = order, s.overshoot = 1e-6;
            recorder host;
            timsolve::stepper st(r.A, &r.pr.P, s, &host);
            ASSERT_EQ(st.evolve(r.start), timsolve::time_end::end_time);
            const double err = std::fabs(st.values[1][1] - exact);
            EXPECT_LT(err, 25 * terrlim);
            if (terrlim <= 1e-4) {
                EXPECT_GT(err, terrlim / 10);
            }
            if (order < 3 && terrlim <= 1e-3) {
                EXPECT_GT(host.steps.size(), steps_before);
            }
            steps_before = host.steps.size();
            int highest = 0;
            for (const auto& k : host.steps) highest = std::max(highest, k.order);
            EXPECT_EQ(highest, order);
        }
    }
}

TEST(TimeStepping, ACriticalTimeIsReachedWhenTheStepLandingOnItIsRetried) {
    // u' = -u + H(t - c) at rest in space with c a critical time: the step
    // that lands on c sees the switched source at its end and fails the error
    // test; its retry ends short of c, and a later step still lands on c
    // exactly.  The run ends at the known value 1 + (e^(-c) - 1) e^(-(1 - c)).
    const int kinds[5] = {bc_natural, bc_natural, bc_natural, bc_natural, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    for (double c : {0.3, 0.61}) {
        SCOPED_TRACE(c);
        const std::string eq = "div(grad(u)) - u + ustep(t - " + std::to_string(c) + ") - dt(u)";
        square_run r(eq.c_str(), kinds, values, 2, 1, [](double, double) { return 1.0; });
        timsolve::time_settings s;
        s.start = 0, s.end = 1, s.terrlim = 1e-4, s.torder = 2;
        s.critical_times = {c};
        recorder host;
        timsolve::stepper st(r.A, &r.pr.P, s, &host);
        st.evolve(r.start);
        bool landed = false, retried_landing = false;
        for (std::size_t k = 0; k < host.steps.size(); ++k) {
            landed |= host.steps[k].t == c;
            retried_landing |= host.steps[k].fitted && host.steps[k].retries > 0 && host.steps[k].t < c;
        }
        EXPECT_TRUE(retried_landing);
        EXPECT_TRUE(landed);
        const double exact = 1 + (std::exp(-c) - 1) * std::exp(-(1 - c));
        EXPECT_NEAR(st.values[1][1], exact, 2e-3);  // as AJumpInTheSource
    }
}

TEST(TimeStepping, ASteadySourceIsAssembledOncePerMesh) {
    // At rest in space (no flux) each equation is an ordinary one whose
    // solution from u(0) = 0 is known.  A source of constants and coordinates
    // is the same at every step and is assembled once; one that reads the
    // time is assembled for every solve.  The end values are the exact ones
    // either way.
    const int kinds[5] = {bc_natural, bc_natural, bc_natural, bc_natural, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    // The errors of the steps decay with a relaxing solution and add up without one.
    struct Case {
        const char* equation;
        bool steady;
        double end, exact;  // u at the end time
        double tolerance;   // in TERRLIM
    };
    const double end = 2;
    const Case cases[] = {
        {"div(grad(u)) + 1 - u - dt(u)", true, end, 1 - std::exp(-end), 25},
        {"div(grad(u)) + 3*exp(0) - 3*u - dt(u)", true, end, 1 - std::exp(-3 * end), 25},
        {"div(grad(u)) + exp(-t) - dt(u)", false, end, 1 - std::exp(-end), 50},
        {"div(grad(u)) + 2*t - dt(u)", false, end, end * end, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.equation);
        square_run r(c.equation, kinds, values, 2, 1, [](double, double) { return 0.0; });
        timsolve::time_settings s;
        s.start = 0, s.end = c.end, s.terrlim = 1e-5, s.torder = 2;
        recorder host;
        timsolve::stepper st(r.A, &r.pr.P, s, &host);
        ASSERT_EQ(st.evolve(r.start), timsolve::time_end::end_time);
        EXPECT_EQ(r.A.source_is_steady(), c.steady);
        for (int i = 1; i <= st.values[1].count(); ++i) EXPECT_NEAR(st.values[1][i], c.exact, c.tolerance * s.terrlim);
        ASSERT_GE(host.steps.size(), 10u);
        if (c.steady) {
            EXPECT_EQ(st.source_builds, 1);
        } else {
            EXPECT_GE(st.source_builds, int(host.steps.size()) - 1);
        }
    }
}

TEST(TimeStepping, ALinearRunStartsItsStepsFromTheCubicThroughTheLastLevels) {
    // The heat decay of the first mode as a run steps it (FORWARD_SEQUENCE
    // and STAGGER on, TORDER 3, TERRLIM 2e-6): each linear solve corrects
    // the cubic through the last four levels (a multigrid solve stops once
    // it is within the linear tolerance of the values, not of the
    // correction; this mesh is below the multigrid's size).  The answers are
    // those of the solves from the secant (within 1e-9, far inside TERRLIM),
    // and the centre still decays as e^(-2 pi^2 t)
    // (to the 16 x 16 mesh's error).
    const int kinds[5] = {bc_value, bc_value, bc_value, bc_value, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    long long iterations[2] = {0, 0};
    std::vector<double> end[2];
    for (int mended = 0; mended < 2; ++mended) {
        SCOPED_TRACE(mended ? "values' tolerance, cubic start" : "correction's tolerance, secant start");
        square_run r("div(grad(u)) - dt(u)", kinds, values, 16, 2,
                     [](double x, double y) { return std::sin(pi * x) * std::sin(pi * y); });
        timsolve::time_settings s;
        s.start = 0, s.end = 0.1, s.terrlim = 2e-6, s.torder = 3;
        s.forward_sequence = s.stagger = true;
        s.value_tolerance = s.extrapolate_linear = mended != 0;
        recorder host;
        timsolve::stepper st(r.A, &r.pr.P, s, &host);
        ASSERT_EQ(st.evolve(r.start), timsolve::time_end::end_time);
        const double exact = std::exp(-2 * pi * pi * 0.1);
        EXPECT_NEAR(st.values[1][r.centre_node()], exact, 5e-4 * exact);
        EXPECT_EQ(host.log_text.find("Solver Failed"), std::string::npos);
        iterations[mended] = st.linear_iterations;
        for (int i = 1; i <= st.values[1].count(); ++i) end[mended].push_back(st.values[1][i]);
    }
    ASSERT_EQ(end[0].size(), end[1].size());
    double largest = 0;
    for (std::size_t i = 0; i < end[0].size(); ++i) largest = std::max(largest, std::fabs(end[0][i] - end[1][i]));
    EXPECT_LT(largest, 1e-9);
    EXPECT_GT(iterations[1], 0);
}
