// The time terms of assembly on meshes built in code: the time Jacobian M
// against finite differences of the time vector T in udot over a table of
// boundary conditions (natural, value, periodic, antiperiodic, simplex,
// contact), the mass matrix's known sums (the integral of the time
// coefficient), the rows conditions own left without time terms, and T and
// M bit-identical for 1, 2 and 8 workers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "base/runtime/servicethread.h"
#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "expr/exprparse.h"
#include "fem/assembly/assembly.h"
#include "fem/gridhelp.h"
#include "fem/timeproblem.h"
#include "mesh/model/coremesh.h"
#include "numeric/sparse/sparsemx.h"

namespace {

using gridhelp::time_problem;

dvector random_vector(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1, 1);
    dvector v(n);
    for (int i = 1; i <= n; ++i) v[i] = d(rng);
    return v;
}

double entry_sum(const SparseMx& M) {
    double s = 0;
    for (int i = 1; i <= M.size(); ++i)
        for (int p = 1; p <= M.row(i).count(); ++p) s += M.row(i).value(p);
    return s;
}

}  // namespace

TEST(AssemblyTime, TimeJacobianMatchesDifferencesOfTheTimeVector) {
    // div(grad u) + 2 + x = c(x, u) dt(u): M = dT/d(udot) for a coefficient of
    // position and of u itself; T is linear in udot, so the difference is exact
    // up to rounding, and every row the conditions own must be 0 in both.
    const char* eq = "div(grad(u)) + 2 + x - (1 + u*u + x*y)*dt(u)";
    struct bc_case {
        const char* name;
        int kinds[5];
        int periodic;  // x = 0 an image of x = 1: 1 periodic, -1 antiperiodic
        bool simplex;
        bool jump;
    };
    const char* values[5] = {"x*y", "y + 0.5", "x - u*u", "x", "(1 + y)*u + y"};
    const bc_case cases[] = {
        {"natural", {bc_natural, bc_natural, bc_natural, bc_natural, 0}, 0, false, false},
        {"value and natural", {bc_value, bc_natural, bc_value, 0, 0}, 0, false, false},
        {"periodic", {bc_natural, 0, bc_value, 0, 0}, 1, false, false},
        {"antiperiodic", {bc_natural, 0, bc_natural, 0, 0}, -1, false, false},
        {"simplex", {bc_value, bc_natural, bc_natural, 0, 0}, 0, true, false},
        {"jump", {bc_value, bc_natural, bc_natural, bc_natural, bc_jump}, 0, false, true},
    };
    for (const bc_case& k : cases)
        for (int degree : {1, 2}) {
            SCOPED_TRACE(std::string(k.name) + ", degree " + std::to_string(degree));
            time_problem pr(eq, k.kinds, values);
            if (k.periodic) pr.images = gridhelp::side_images(4, degree, k.periodic);
            if (k.simplex) pr.simplex = {0, 1};
            coremesh m(degree == 1 ? meshbasis::tri3 : meshbasis::tri6);
            gridhelp::grid(m, 4, degree, k.periodic ? 0 : 0.2, k.jump ? &pr.twins : nullptr);
            fem::assembly A(pr.input(m));
            A.map();
            const fem::equation_map& q = A.equations();
            int n = q.nunknowns;
            dvector u = random_vector(n, 11), udot = random_vector(n, 12), v = random_vector(n, 13);
            SparseMx M;
            A.time_jacobian(M, u, udot, nullptr);
            dvector Mv, T0, T1, up(n);
            M.mv(Mv, v);
            const double eps = 1e-3;
            for (int i = 1; i <= n; ++i) up[i] = udot[i] + eps * v[i];
            A.time_residual(T0, u, udot, nullptr);
            A.time_residual(T1, u, up, nullptr);
            double scale = 0, worst = 0;
            for (int i = 1; i <= n; ++i) scale = std::max(scale, std::fabs(Mv[i]));
            for (int i = 1; i <= n; ++i) worst = std::max(worst, std::fabs((T1[i] - T0[i]) / eps - Mv[i]));
            EXPECT_LT(worst, 1e-9 * scale) << "scale " << scale;
            EXPECT_GT(scale, 1e-3);
            // Rows owned by conditions: value rows, image rows, continuity rows of split nodes.
            std::vector<int> owned;
            for (int r = 1; r <= n; ++r)
                if (q.row_fixed[std::size_t(r)]) owned.push_back(r);
            for (const fem::image_link& l : q.images) owned.push_back(q.rows[1][l.node]);
            for (int a = 1; k.jump && a <= q.jump_twins[1].count(); ++a) owned.push_back(q.rows[1][q.jump_twins[1][a]]);
            if (k.periodic || k.kinds[0] == bc_value) {
                EXPECT_FALSE(owned.empty());
            }
            for (int r : owned) {
                EXPECT_EQ(T0[r], 0.0) << "row " << r;
                const ldvector& row = M.row(r);
                for (int p = 1; p <= row.count(); ++p) EXPECT_EQ(row.value(p), 0.0) << "row " << r;
            }
        }
}

TEST(AssemblyTime, MassMatrixSumsToTheIntegralOfTheTimeCoefficient) {
    // With natural conditions only no row is replaced: the entries of M sum to
    // -integral of c over the square (the time term sits on the right side),
    // and T at udot = 1 sums to the same; with c = 1 + x + y that is -2.
    // A periodic fold keeps the sum (its sign word is +1) and an
    // antiperiodic one moves the image rows' share with the opposite sign.
    const int kinds[5] = {bc_natural, bc_natural, bc_natural, bc_natural, 0};
    const char* values[5] = {"0", "0", "0", "0", "0"};
    for (int degree : {1, 2})
        for (double jiggle : {0.0, 0.25}) {
            SCOPED_TRACE("degree " + std::to_string(degree) + ", jiggle " + std::to_string(jiggle));
            time_problem pr("div(grad(u)) - (1 + x + y)*dt(u)", kinds, values);
            coremesh m(degree == 1 ? meshbasis::tri3 : meshbasis::tri6);
            gridhelp::grid(m, 6, degree, jiggle);
            fem::assembly A(pr.input(m));
            A.map();
            int n = A.equations().nunknowns;
            dvector u(n), ones(n), T;
            for (int i = 1; i <= n; ++i) ones[i] = 1;
            SparseMx M;
            A.time_jacobian(M, u, ones, nullptr);
            A.time_residual(T, u, ones, nullptr);
            EXPECT_NEAR(entry_sum(M), -2.0, 1e-12);
            double s = 0;
            for (int i = 1; i <= n; ++i) s += T[i];
            EXPECT_NEAR(s, -2.0, 1e-12);
            // M is symmetric, and positive definite with the sign turned: x' (-M) x > 0.
            EXPECT_LT(fem::assembly::asymmetry(M), 1e-14);
            dvector x = random_vector(n, 3), Mx;
            M.mv(Mx, x);
            double q = 0;
            for (int i = 1; i <= n; ++i) q -= x[i] * Mx[i];
            EXPECT_GT(q, 0);
        }
}

TEST(AssemblyTime, SameTimeTermsForAnyWorkerCount) {
    const int kinds[5] = {bc_value, bc_natural, bc_natural, 0, 0};
    const char* values[5] = {"x", "y", "u", "0", "0"};
    time_problem pr("div((1 + u*u)*grad(u)) + x - (2 + u)*dt(u)", kinds, values);
    pr.images = gridhelp::side_images(8, 2, 1);
    coremesh m(meshbasis::tri6);
    gridhelp::grid(m, 8, 2);
    fem::assembly A(pr.input(m));
    A.map();
    int n = A.equations().nunknowns;
    dvector u = random_vector(n, 5), udot = random_vector(n, 6);
    dvector T1;
    SparseMx M1;
    A.time_residual(T1, u, udot, nullptr);
    A.time_jacobian(M1, u, udot, nullptr);
    for (int threads : {2, 8}) {
        SCOPED_TRACE(threads);
        ServiceThreadVector pool(threads, nullptr, nullptr);
        dvector T;
        SparseMx M;
        A.time_residual(T, u, udot, &pool);
        A.time_jacobian(M, u, udot, &pool);
        for (int i = 1; i <= n; ++i) ASSERT_EQ(T[i], T1[i]) << i;
        for (int i = 1; i <= n; ++i) {
            ASSERT_EQ(M.row(i).count(), M1.row(i).count());
            for (int p = 1; p <= M.row(i).count(); ++p) ASSERT_EQ(M.row(i).value(p), M1.row(i).value(p));
        }
    }
}

// A time vector of the right length is zeroed in place (it keeps its storage,
// here recognisable by its spare capacity), on the pool when it is long, and
// what it held before leaves no trace: each call gives the fresh vector's values.
TEST(AssemblyTime, TimeVectorIsZeroedInPlace) {
    const int kinds[5] = {bc_value, bc_natural, bc_natural, 0, 0};
    const char* values[5] = {"x", "y", "u", "0", "0"};
    time_problem pr("div((1 + u*u)*grad(u)) + x - (2 + u)*dt(u)", kinds, values);
    coremesh m(meshbasis::tri6);
    gridhelp::grid(m, 64, 2);  // 129^2 nodes: long enough for the pooled zeroing
    fem::assembly A(pr.input(m));
    A.map();
    const int n = A.equations().nunknowns;
    ASSERT_GE(n, ServiceThreadVector::min_pass_size);
    dvector u = random_vector(n, 7), udot = random_vector(n, 8), other = random_vector(n, 9);
    dvector fresh;
    A.time_residual(fresh, u, udot, nullptr);
    ServiceThreadVector eight(8, nullptr, nullptr);
    for (ServiceThreadVector* pool : {static_cast<ServiceThreadVector*>(nullptr), &eight}) {
        SCOPED_TRACE(pool ? 8 : 1);
        dvector T;
        T.create(n, n + 100);
        for (int i = 1; i <= n; ++i) T[i] = 1e30;
        for (int call = 0; call < 2; ++call) {
            A.time_residual(T, u, udot, pool);
            ASSERT_EQ(T.count(), n);
            EXPECT_EQ(T.capacity(), n + 100);
            for (int i = 1; i <= n; ++i) ASSERT_EQ(T[i], fresh[i]) << "call " << call << " row " << i;
            // Different values in between, so that a missed zeroing would show.
            A.time_residual(T, u, other, pool);
        }
    }
}
