// The band preconditioner and the direct band solve of the linear set-up: a
// band factor that preconditions a nonsymmetric solve, the fallback of a
// singular band, and the direct solve's known solution.
#include <gtest/gtest.h>

#include <cmath>

#include "fem/linearsetup.h"
#include "numeric/sparse/sparse_fixtures.h"
#include "numeric/sparse/sparsecg.h"

using namespace sparse_fixtures;

TEST(LinearSetupBand, TheBandFactorPreconditionsASolve) {
    // The Laplacian on a 20 x 20 grid (band half-width 20): the full band makes the
    // preconditioner the exact inverse, a narrower band needs more iterations; both
    // reach the known solution.
    int iterations[2] = {};
    for (int width : {41, 5}) {
        SCOPED_TRACE("band width " + std::to_string(width));
        SparseMx A;
        poisson2d(A, 20);
        dvector want, b;
        known_solution(want, A.rows);
        A.mv(b, want);
        fem::precon_settings s;
        s.bandlu = width;
        fem::linear_setup setup;
        setup.method = cg_orthomin;
        setup.precon = pc_blu;
        sparsecg_control c;
        sparsecg::init(c);
        dvectorpool vpool;
        c.vpool = &vpool;
        c.t1 = 1e-12;
        fem::build_precon(setup, A, c, s, 1, A.rows, 1);
        ASSERT_EQ(c.preconditioner, int(pc_blu));
        dvector x;
        EXPECT_TRUE(sparsecg::cg(c, A, x, b));
        double err = 0;
        for (int i = 1; i <= A.rows; ++i) err = std::max(err, std::fabs(x[i] - want[i]));
        EXPECT_LT(err, 1e-8);
        iterations[width == 41 ? 0 : 1] = c.iterations;
    }
    EXPECT_LT(iterations[0], iterations[1]);
}

TEST(LinearSetupBand, ASingularBandFallsBack) {
    // Two node blocks [[0, 2], [3, 0]] and [[0, 4], [5, 0]]: the band of width 1 (the
    // diagonal alone) is zero and its factor's pivots vanish; the blocks invert.
    SparseMx A;
    A.construct(4, 4);
    A.store(1, 2, 2.0), A.store(2, 1, 3.0), A.store(3, 4, 4.0), A.store(4, 3, 5.0);
    fem::precon_settings s;
    s.bandlu = 1;
    struct Case { int nvars; int biprecon; int expect; };
    for (const Case k : {Case{1, fem::switch_unset, pc_dinv}, Case{2, fem::switch_unset, pc_binv},
                         Case{2, fem::switch_off, pc_dinv}}) {
        SCOPED_TRACE(k.nvars);
        s.biprecon = k.biprecon;
        fem::linear_setup setup;
        setup.symmetric = false;
        setup.method = cg_bicgstab;
        setup.precon = pc_blu;
        sparsecg_control c;
        fem::build_precon(setup, A, c, s, k.nvars, 4, k.nvars);
        EXPECT_EQ(setup.precon, k.expect);
        EXPECT_EQ(c.preconditioner, k.expect);
    }
}

TEST(LinearSetupBand, TheDirectSolveHasTheKnownSolution) {
    SparseMx A;
    convdiff2d(A, 16, 2.0);
    dvector want, b, x;
    known_solution(want, A.rows);
    A.mv(b, want);
    fem::linear_setup setup;
    ASSERT_TRUE(fem::direct_factor(setup, A));
    fem::direct_solve(setup, x, b);
    double err = 0;
    for (int i = 1; i <= A.rows; ++i) err = std::max(err, std::fabs(x[i] - want[i]));
    EXPECT_LT(err, 1e-11);
    // A matrix with an empty row is singular: no factor.
    SparseMx S;
    S.construct(3, 3);
    S.store(1, 1, 1.0), S.store(3, 3, 1.0), S.store(2, 2, 0.0);
    EXPECT_FALSE(fem::direct_factor(setup, S));
}
