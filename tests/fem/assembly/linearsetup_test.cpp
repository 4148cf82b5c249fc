// The band preconditioner and the direct band solve of the linear set-up: a
// band factor that preconditions a nonsymmetric solve, the fallback of a
// singular band, and the direct solve's known solution in a band of the
// narrowest numbering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/runtime/rtexception.h"
#include "fem/assembly/linearsetup.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/sparse/sparse_fixtures.h"
#include "numeric/solvers/sparsecg.h"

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

TEST(LinearSetupBand, ASingularNodeBlockFallsBackToTheDiagonal) {
    // Two nodes of two unknowns; the first node's block [[1, 1], [1, 1]] has no
    // inverse, though the matrix has (its coupling lies between the nodes): the
    // node blocks give way to the diagonal scales and the solve reaches the answer.
    SparseMx A;
    A.construct(4, 4);
    const double a[4][4] = {{1, 1, 1, 0}, {1, 1, 0, 1}, {1, 0, 2, 0.5}, {0, 1, 0.5, 2}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (a[i][j] != 0) A.store(i + 1, j + 1, a[i][j]);
    dvector want(4), b, x;
    for (int i = 1; i <= 4; ++i) want[i] = i;
    A.mv(b, want);
    fem::precon_settings s;
    fem::linear_setup setup;
    setup.symmetric = false;
    setup.method = cg_bicgstab;
    setup.precon = pc_binv;
    sparsecg_control c;
    sparsecg::init(c);
    dvectorpool vpool;
    c.vpool = &vpool;
    c.t1 = 1e-12;
    fem::build_precon(setup, A, c, s, 2, 4, 2);
    EXPECT_EQ(setup.precon, int(pc_dinv));
    EXPECT_EQ(c.preconditioner, int(pc_dinv));
    c.method = cg_bicgstab;
    EXPECT_TRUE(sparsecg::cg(c, A, x, b));
    for (int i = 1; i <= 4; ++i) EXPECT_NEAR(x[i], want[i], 1e-8) << i;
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

TEST(LinearSetupBand, TheDirectFactorJudgesPivotsByTheirRowsAndColumns) {
    // A well-posed system whose second half (a second variable of tiny range) is
    // scaled far below 1 has tiny pivots that are not vanishing; the Laplacian
    // with varying coefficient and natural conditions at both ends (every row sums
    // to zero) is singular, though rounding leaves its last pivot near eps, not zero.
    struct Case {
        const char* name;
        double tiny;   // the row and column factor of the second half (1: none)
        bool natural;  // the singular Laplacian
        bool solvable;
    };
    const Case cases[] = {
        {"plain", 1.0, false, true},
        {"tiny variable", 1e-13, false, true},
        {"natural ends", 1.0, true, false},
        {"natural ends, tiny variable", 1e-13, true, false},
    };
    const int n = 40;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SparseMx A;
        A.construct(n, n);
        auto a = [](int i) { return 1.0 + 0.3 * std::sin(double(i)); };  // the coefficient between i and i + 1
        for (int i = 1; i <= n; ++i) {
            if (k.natural) {
                const double left = i > 1 ? a(i - 1) : 0.0, right = i < n ? a(i) : 0.0;
                A.store(i, i, left + right);
                if (i > 1) A.store(i, i - 1, -left);
                if (i < n) A.store(i, i + 1, -right);
            } else {
                A.store(i, i, 2.5);
                if (i > 1) A.store(i, i - 1, -0.7);
                if (i < n) A.store(i, i + 1, -1.3);
            }
        }
        dvector f(n);
        for (int i = 1; i <= n; ++i) f[i] = i > n / 2 ? k.tiny : 1.0;
        A.rowscale(f, 1, n);
        A.columnscale(f, 1, n);
        fem::linear_setup setup;
        EXPECT_EQ(fem::direct_factor(setup, A), k.solvable);
        EXPECT_EQ(setup.direct_singular, !k.solvable);
        if (!k.solvable) continue;
        // The scaled system's known solution y = x / f for x = (1, 2, ...).
        dvector want(n), b, x;
        for (int i = 1; i <= n; ++i) want[i] = i / f[i];
        A.mv(b, want);
        fem::direct_solve(setup, x, b);
        for (int i = 1; i <= n; ++i) EXPECT_NEAR(x[i] * f[i], i, 1e-9 * n) << i;
    }
}

TEST(LinearSetupBand, TheDirectFactorOfAScrambledSystemIsNarrowAndExact) {
    // The coupled pair in scrambled numbering (a nonsymmetric system whose node
    // numbering is not banded): the factor's band is that of the grid, and the
    // solve returns the known solution in the caller's numbering.
    SparseMx A, B;
    coupled_pair(A, 24, 20.0);
    scrambled(A, B, 11u);
    dvector want, b, x;
    known_solution(want, B.rows);
    B.mv(b, want);
    fem::linear_setup setup;
    ASSERT_TRUE(fem::direct_factor(setup, B));
    EXPECT_LE(setup.band.kl, 2 * 25 + 1);
    fem::direct_solve(setup, x, b);
    ASSERT_EQ(x.count(), B.rows);
    double err = 0;
    for (int i = 1; i <= B.rows; ++i) err = std::max(err, std::fabs(x[i] - want[i]));
    EXPECT_LT(err, 1e-11);
    // A right-hand side of another length is refused, not read past its end.
    dvector short_b(B.rows - 3);
    EXPECT_THROW(fem::direct_solve(setup, x, short_b), rt_exception);
    // The same system made singular (one unknown's row and column emptied but
    // for a zero diagonal) is still found singular in the new numbering.
    SparseMx S;
    S.construct(B.rows, B.rows);
    const int dead = 37;
    for (int i = 1; i <= B.rows; ++i)
        for (int k = 1; k <= B.row(i).count(); ++k) {
            const int j = B.row(i).key(k);
            if (i != dead && j != dead) S.store(i, j, B.row(i).value(k));
        }
    S.store(dead, dead, 0.0);
    EXPECT_FALSE(fem::direct_factor(setup, S));
    EXPECT_TRUE(setup.direct_singular);
}

TEST(LinearSetupScaling, ConstraintRowsTakeTheVariablesMagnitude) {
    // A 1-D Laplacian bordered by a constraint row of h's (its diagonal 0) and an
    // empty constraint row (its diagonal 1): with ranges 1 and the variable's scale
    // d = 2, m = |R d| = 2, the first constraint's t = sqrt(n h^2 / (n + 1)) and its
    // factors are -sqrt(m/t), sqrt(m/t); the empty one gets -1 and 1.  The scaled
    // system solves to the same answer.
    const int n = 8;
    const double h = 0.125;
    SparseMx A;
    A.construct(n + 2, n + 2);
    for (int i = 1; i <= n; ++i) {
        if (i > 1) A.store(i, i - 1, -1.0);
        A.store(i, i, 2.0);
        if (i < n) A.store(i, i + 1, -1.0);
        A.store(i, n + 1, h);
        A.store(n + 1, i, h);
    }
    A.store(n + 1, n + 1, 0.0);
    A.store(n + 2, n + 2, 1.0);
    lvector row_variable(n + 2);
    for (int i = 1; i <= n; ++i) row_variable[i] = 1;
    row_variable[n + 1] = 2, row_variable[n + 2] = 3;
    dvector ranges(1), signs(1), scales(1);
    ranges[1] = 1, signs[1] = 1, scales[1] = 2;
    fem::scaling_settings s;
    fem::system_scales sc;
    fem::scale_factors(sc, A, s, false, row_variable, ranges, signs, scales, n + 1);
    const double t = std::sqrt(n * h * h / (n + 1));
    EXPECT_NEAR(sc.lscale[n + 1], -std::sqrt(2 / t), 1e-14);
    EXPECT_NEAR(sc.rscale[n + 1], std::sqrt(2 / t), 1e-14);
    EXPECT_EQ(sc.lscale[n + 2], -1.0);
    EXPECT_EQ(sc.rscale[n + 2], 1.0);
    // The same solution: (L A R) (x / R) = L b.
    dvector b(n + 2), x, y;
    for (int i = 1; i <= n; ++i) b[i] = 1.0;
    b[n + 1] = 0.5, b[n + 2] = 0.0;
    dmatrix M;
    A.to_dense(M, 0);
    lvector piv;
    x.create(n + 2);
    dvector bb(n + 2);
    for (int i = 1; i <= n + 2; ++i) bb[i] = b[i];
    dmatrix::lu_solve(M, x, bb, piv);
    fem::scale_matrix(sc, A);
    A.to_dense(M, 0);
    dvector lb(n + 2);
    for (int i = 1; i <= n + 2; ++i) lb[i] = b[i] * sc.lscale[i];
    y.create(n + 2);
    dmatrix::lu_solve(M, y, lb, piv);
    for (int i = 1; i <= n + 2; ++i) EXPECT_NEAR(y[i] * sc.rscale[i], x[i], 1e-12) << "row " << i;
}

TEST(LinearSetupMultigrid, LargeSymmetricSystemsTakeTheCycleAndOthersKeepTheirChoice) {
    // A symmetric system at or above the multigrid size with the default incomplete
    // factor gets the cycle and conjugate gradients, which reach the known solution;
    // an explicit ICCG, a smaller system or a nonsymmetric one keep the incomplete factor.
    struct row {
        const char* name;
        int grid;        // m x m Laplacian
        bool symmetric;  // the set-up treats the system as symmetric
        int iccg;        // the ICCG switch
        int method, precon;  // expected
    };
    const int big = int(std::ceil(std::sqrt(double(fem::amg_min_rows))));
    const row rows[] = {
        {"large, default", big, true, fem::switch_unset, cg_pcg, pc_amg},
        {"large, ICCG on", big, true, fem::switch_on, cg_orthomin, pc_ilu},
        {"small, default", 40, true, fem::switch_unset, cg_orthomin, pc_ilu},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        SparseMx A;
        poisson2d(A, r.grid);
        dvector want, b, x;
        known_solution(want, A.rows);
        A.mv(b, want);
        fem::precon_settings s;
        s.iccg = r.iccg;
        fem::linear_setup setup;
        setup.symmetric = r.symmetric;
        setup.method = cg_orthomin;
        setup.precon = pc_ilu;
        sparsecg_control c;
        sparsecg::init(c);
        dvectorpool vpool;
        c.vpool = &vpool;
        c.t1 = 1e-10;
        fem::build_precon(setup, A, c, s, 1, A.rows, 1);
        EXPECT_EQ(setup.method, r.method);
        EXPECT_EQ(setup.precon, r.precon);
        EXPECT_EQ(c.preconditioner, r.precon);
        c.method = setup.method;  // as the driver does before each solve
        EXPECT_TRUE(sparsecg::cg(c, A, x, b));
        double err = 0;
        for (int i = 1; i <= A.rows; ++i) err = std::max(err, std::fabs(x[i] - want[i]));
        EXPECT_LT(err, 1e-6);
        if (r.precon == pc_amg) {
            EXPECT_LT(c.iterations, 40);
        }
        // A rebuild (the next Newton step) keeps the choice.
        fem::build_precon(setup, A, c, s, 1, A.rows, 1);
        EXPECT_EQ(setup.precon, r.precon);
    }
}

TEST(LinearSetupMultigrid, ARefusedCycleFallsBackToTheIncompleteFactor) {
    const int big = int(std::ceil(std::sqrt(double(fem::amg_min_rows))));
    fem::precon_settings s;
    {
        // Claimed symmetric but not: the cycle is refused, the incomplete factor
        // with Orthomin takes over and stays for the next builds.
        SparseMx A;
        convdiff2d(A, big, 0.3);
        fem::linear_setup setup;
        setup.method = cg_orthomin;
        setup.precon = pc_ilu;
        sparsecg_control c;
        sparsecg::init(c);
        fem::build_precon(setup, A, c, s, 1, A.rows, 1);
        EXPECT_EQ(setup.precon, int(pc_ilu));
        EXPECT_EQ(setup.method, int(cg_orthomin));
        EXPECT_EQ(c.preconditioner, int(pc_ilu));
        EXPECT_TRUE(setup.amg_refused);
        SparseMx B;
        poisson2d(B, big);
        fem::build_precon(setup, B, c, s, 1, B.rows, 1);
        EXPECT_EQ(setup.precon, int(pc_ilu));
    }
    {
        // Symmetric at first, then not (a Jacobian that loses its symmetry): the
        // symmetry check ends the cycle and the nonsymmetric method takes over.
        SparseMx A, N;
        poisson2d(A, big);
        convdiff2d(N, big, 0.3);
        fem::linear_setup setup;
        setup.method = cg_orthomin;
        setup.precon = pc_ilu;
        sparsecg_control c;
        sparsecg::init(c);
        fem::build_precon(setup, A, c, s, 1, A.rows, 1);
        ASSERT_EQ(setup.precon, int(pc_amg));
        dvectorpool vpool;
        ranfstate rng;
        EXPECT_FALSE(fem::symmetry_check(setup, N, vpool, rng, s, 1));
        EXPECT_EQ(setup.method, int(cg_lanczos));
        EXPECT_EQ(setup.precon, fem::nonsymmetric_precon(s, 1));
    }
    {
        // A negative definite system (a Jacobian of div(grad u) before its sign is
        // applied): the cycle refuses and the usual fallback of the factor follows.
        SparseMx A;
        poisson2d(A, big);
        for (int i = 1; i <= A.rows; ++i)
            for (int p = 1; p <= A.row(i).count(); ++p) A.row(i).value(p) = -A.row(i).value(p);
        fem::linear_setup setup;
        setup.method = cg_orthomin;
        setup.precon = pc_ilu;
        sparsecg_control c;
        sparsecg::init(c);
        fem::build_precon(setup, A, c, s, 1, A.rows, 1);
        EXPECT_EQ(setup.precon, int(pc_ata));
        EXPECT_EQ(setup.method, int(cg_orthomin));
    }
}
