// The smoothed-aggregation multigrid preconditioner: conjugate gradients with
// its cycle on Poisson matrices of P1 and P2 elements from a thousand to a
// hundred thousand unknowns (iteration counts nearly independent of the
// mesh, errors against known solutions), the matrices it refuses, and runs
// on pools of different sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/runtime/servicethread.h"
#include "numeric/solvers/amg.h"
#include "numeric/sparse/laplace3d.h"
#include "numeric/sparse/sparse_fixtures.h"
#include "numeric/solvers/sparsecg.h"
#include "numeric/sparse/sparsemx.h"

using namespace sparse_fixtures;

namespace {

// The P2 Laplacian on an m x m grid of squares, each cut into two right
// triangles, with the boundary nodes fixed (their rows the identity, their
// columns removed from the other rows): order (2m+1)^2, SPD.
void poisson2d_p2(SparseMx& A, int m) {
    const int s = 2 * m + 1, n = s * s;
    // Stiffness of a right triangle times 6: corners (right angle first), then the
    // midpoints of edges 1-2, 2-3, 3-1.
    static const double K[6][6] = {{6, 1, 1, -4, 0, -4},  {1, 3, 0, -4, 0, 0},   {1, 0, 3, 0, 0, -4},
                                   {-4, -4, 0, 16, -8, 0}, {0, 0, 0, -8, 16, -8}, {-4, 0, -4, 0, -8, 16}};
    A.construct(n, n);
    auto id = [&](int I, int J) { return J * s + I + 1; };
    auto boundary = [&](int I, int J) { return I == 0 || J == 0 || I == s - 1 || J == s - 1; };
    for (int b = 0; b < m; ++b)
        for (int a = 0; a < m; ++a) {
            const int x = 2 * a, y = 2 * b;
            const int t[2][6][2] = {
                {{x, y}, {x + 2, y}, {x, y + 2}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}},
                {{x + 2, y + 2}, {x, y + 2}, {x + 2, y}, {x + 1, y + 2}, {x + 1, y + 1}, {x + 2, y + 1}}};
            for (const auto& tri : t)
                for (int r = 0; r < 6; ++r) {
                    if (boundary(tri[r][0], tri[r][1])) continue;
                    for (int c = 0; c < 6; ++c) {
                        if (boundary(tri[c][0], tri[c][1]) || K[r][c] == 0) continue;
                        A.add(id(tri[r][0], tri[r][1]), id(tri[c][0], tri[c][1]), K[r][c] / 6.0);
                    }
                }
        }
    for (int J = 0; J < s; ++J)
        for (int I = 0; I < s; ++I)
            if (boundary(I, J)) A.store(id(I, J), id(I, J), 1.0);
}

struct amg_run {
    bool ok;
    int iterations;
    double residual;  // |b - A x| / |b|
    double error;     // |x - x*| / |x*|
    dvector x;
};

// Conjugate gradients with the cycle on A x = A x*.
amg_run solve_amg(SparseMx& A, const amg_precond& M, double tol, ServiceThreadVector* pool = nullptr) {
    const int n = A.rows;
    dvector xs, b, x;
    known_solution(xs, n);
    A.mv(b, xs);
    dvectorpool vpool;
    sparsecg_control c;
    sparsecg::init(c);
    c.method = cg_pcg;
    c.preconditioner = pc_amg;
    c.amg = &M;
    c.t1 = tol;
    c.t2 = 0;
    c.limit = 400;
    c.vpool = &vpool;
    c.pool = pool;
    const bool ok = sparsecg::cg(c, A, x, b);
    dvector e(n);
    for (int i = 1; i <= n; ++i) e[i] = x[i] - xs[i];
    amg_run out{ok, c.iterations, residual(A, x, b) / norm2(b), norm2(e) / norm2(xs), {}};
    out.x.copy(x);
    return out;
}

}  // namespace

TEST(Multigrid, IterationsNearlyIndependentOfTheMesh) {
    struct family {
        const char* name;
        void (*make)(SparseMx&, int);
        int sizes[3];  // about 1e3, 1e4 and 1e5 unknowns
    };
    const family families[] = {{"P1", poisson2d, {32, 100, 316}}, {"P2", poisson2d_p2, {16, 50, 158}}};
    for (const family& f : families) {
        int lo = 1 << 30, hi = 0;
        for (int m : f.sizes) {
            SparseMx A;
            f.make(A, m);
            SCOPED_TRACE(testing::Message() << f.name << " with " << A.rows << " unknowns");
            amg_precond M;
            ASSERT_TRUE(M.build(A)) << M.refusal_text();
            EXPECT_GE(M.levels(), 2);
            EXPECT_LT(M.operator_complexity(), 2.0);
            EXPECT_LT(M.test_reduction(), 0.8);
            const amg_run r = solve_amg(A, M, 1e-9);
            EXPECT_TRUE(r.ok);
            EXPECT_LE(r.residual, 2e-9);
            EXPECT_LE(r.error, 1e-6);
            std::printf("%s n=%d levels=%d complexity=%.2f reduction=%.3f iterations=%d\n", f.name, A.rows,
                        M.levels(), M.operator_complexity(), M.test_reduction(), r.iterations);
            lo = std::min(lo, r.iterations);
            hi = std::max(hi, r.iterations);
        }
        SCOPED_TRACE(f.name);
        // An incomplete factor needs about ten times more from 1e3 to 1e5 unknowns.
        EXPECT_LE(hi, 40);
        EXPECT_LE(hi, lo * 3 / 2 + 2) << "from " << lo << " to " << hi << " iterations";
    }
}

TEST(Multigrid, RefusesWhatItCannotPrecondition) {
    struct row {
        const char* name;
        void (*make)(SparseMx&);
        amg_refusal why;
    };
    const row rows[] = {
        {"empty", [](SparseMx& A) { A.construct(0, 1); }, amg_refusal::empty},
        {"nonsymmetric", [](SparseMx& A) { convdiff2d(A, 30, 0.5); }, amg_refusal::nonsymmetric},
        {"negative definite",
         [](SparseMx& A) {
             poisson2d(A, 30);
             for (int i = 1; i <= A.rows; ++i)
                 for (int p = 1; p <= A.row(i).count(); ++p) A.row(i).value(p) = -A.row(i).value(p);
         },
         amg_refusal::diagonal},
        {"saddle point",
         [](SparseMx& A) {
             // Poisson with one constraint row: the sum of the unknowns, a zero diagonal.
             const int m = 30, n = m * m;
             SparseMx B;
             poisson2d(B, m);
             A.construct(n + 1, n + 1);
             for (int i = 1; i <= n; ++i) {
                 for (int p = 1; p <= B.row(i).count(); ++p) A.store(i, B.row(i).key(p), B.row(i).value(p));
                 A.store(i, n + 1, 1.0);
                 A.store(n + 1, i, 1.0);
             }
         },
         amg_refusal::diagonal},
        {"singular (all natural boundaries)",
         [](SparseMx& A) {
             // The Neumann Laplacian of a path: constants are in its kernel.
             const int n = 3000;
             A.construct(n, n);
             for (int i = 1; i <= n; ++i) {
                 if (i > 1) A.store(i, i - 1, -1.0);
                 A.store(i, i, i == 1 || i == n ? 1.0 : 2.0);
                 if (i < n) A.store(i, i + 1, -1.0);
             }
         },
         amg_refusal::coarse_singular},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        SparseMx A;
        r.make(A);
        amg_precond M;
        EXPECT_FALSE(M.build(A));
        EXPECT_FALSE(M.ready());
        EXPECT_EQ(M.refusal(), r.why) << M.refusal_text();
        // The solver refuses the code without a built cycle.
        if (A.rows > 0) {
            dvector x, b(A.rows);
            b.fill(1.0);
            dvectorpool vpool;
            sparsecg_control c;
            sparsecg::init(c);
            c.method = cg_pcg;
            c.preconditioner = pc_amg;
            c.amg = &M;
            c.vpool = &vpool;
            c.t1 = 1e-8;
            EXPECT_ANY_THROW(sparsecg::cg(c, A, x, b));
        }
    }
    // Only conjugate gradients takes the cycle.
    SparseMx A;
    poisson2d(A, 30);
    amg_precond M;
    ASSERT_TRUE(M.build(A));
    dvector x, b(A.rows);
    b.fill(1.0);
    dvectorpool vpool;
    sparsecg_control c;
    sparsecg::init(c);
    c.method = cg_orthomin;
    c.preconditioner = pc_amg;
    c.amg = &M;
    c.vpool = &vpool;
    c.t1 = 1e-8;
    EXPECT_ANY_THROW(sparsecg::cg(c, A, x, b));
}

TEST(Multigrid, CycleIsSymmetricAndTheSameOnAnyPool) {
    SparseMx A;
    poisson2d_p2(A, 70);
    amg_precond M;
    ASSERT_TRUE(M.build(A));
    // u . M^-1 v = v . M^-1 u for two random vectors (the cycle preconditions CG).
    const int n = A.rows;
    dvector u, v, Mu(n), Mv(n);
    random_vector(u, n, 1);
    random_vector(v, n, 2);
    M.apply(Mu, u);
    M.apply(Mv, v);
    double a = 0, b = 0, uMu = 0;
    for (int i = 1; i <= n; ++i) a += u[i] * Mv[i], b += v[i] * Mu[i], uMu += u[i] * Mu[i];
    EXPECT_NEAR(a, b, 1e-10 * std::fabs(a));
    EXPECT_GT(uMu, 0);
    // A second build and apply give the same bits.
    amg_precond M2;
    ASSERT_TRUE(M2.build(A));
    dvector Mu2(n);
    M2.apply(Mu2, u);
    for (int i = 1; i <= n; ++i) ASSERT_EQ(Mu[i], Mu2[i]) << i;
    // The cycle on a pool gives the serial bits (the level is large enough to be shared out).
    ServiceThreadVector one(1, stdout, stdout), eight(8, stdout, stdout);
    ASSERT_GE(n, ServiceThreadVector::min_pass_size);
    for (ServiceThreadVector* pool : {&one, &eight}) {
        dvector Mp(n);
        M.apply(Mp, u, pool);
        for (int i = 1; i <= n; ++i) ASSERT_EQ(Mu[i], Mp[i]) << i << " on " << pool->count() << " workers";
        // A hierarchy built on the pool is the serial one.
        amg_precond Mb;
        ASSERT_TRUE(Mb.build(A, {}, pool));
        ASSERT_EQ(Mb.levels(), M.levels());
        EXPECT_EQ(Mb.operator_complexity(), M.operator_complexity());
        dvector Mbp(n);
        Mb.apply(Mbp, u, pool);
        for (int i = 1; i <= n; ++i) ASSERT_EQ(Mu[i], Mbp[i]) << i << " built on " << pool->count() << " workers";
    }
    // Solves on one and on eight workers agree.
    const amg_run serial = solve_amg(A, M, 1e-10);
    const amg_run r1 = solve_amg(A, M, 1e-10, &one);
    const amg_run r8 = solve_amg(A, M, 1e-10, &eight);
    for (const amg_run* r : {&serial, &r1, &r8}) {
        EXPECT_TRUE(r->ok);
        EXPECT_LE(r->error, 1e-7);
    }
    EXPECT_NEAR(r8.iterations, r1.iterations, 1);
    double diff = 0;
    for (int i = 1; i <= n; ++i) diff = std::max(diff, std::fabs(r1.x[i] - r8.x[i]));
    EXPECT_LE(diff, 1e-8);
}

TEST(Multigrid, ARescaledMatrixKeepsItsHierarchy) {
    // A' = T A T with a positive diagonal T: the rescaled hierarchy's cycle is
    // T^-1 M^-1 T^-1, and a matrix that is not a rescaling is not taken.
    SparseMx A, S;
    poisson2d_p2(A, 30);
    const int n = A.rows;
    dvector t, r, z(n), zs(n), rs(n);
    random_vector(t, n, 5);
    for (int i = 1; i <= n; ++i) t[i] = 1.5 + t[i];  // in [0.5, 2.5)
    S.copyrows(A, 1, 0);
    for (int i = 1; i <= n; ++i)
        for (int p = 1; p <= S.row(i).count(); ++p) S.row(i).value(p) *= t[i] * t[S.row(i).key(p)];
    amg_precond M;
    ASSERT_TRUE(M.build(A));
    random_vector(r, n, 6);
    M.apply(z, r);
    ASSERT_TRUE(M.rescale(S));
    for (int i = 1; i <= n; ++i) rs[i] = r[i] * t[i];
    M.apply(zs, rs);
    double err = 0, big = 0;
    for (int i = 1; i <= n; ++i) {
        err = std::max(err, std::fabs(zs[i] * t[i] - z[i]));
        big = std::max(big, std::fabs(z[i]));
    }
    EXPECT_LE(err, 1e-12 * big);
    // The same matrix again is a rescaling by 1 (to rounding).
    EXPECT_TRUE(M.rescale(S));
    {
        dvector again(n);
        M.apply(again, rs);
        for (int i = 1; i <= n; ++i) ASSERT_NEAR(again[i], zs[i], 1e-12 * big) << i;
        zs.copy(again);
    }
    // One changed entry, or another pattern: not a rescaling; the hierarchy is unchanged.
    SparseMx C;
    C.copyrows(S, 1, 0);
    {
        // An off-diagonal entry of a row in the middle of the square.
        const int i = n / 2;
        int p = 1;
        while (C.row(i).key(p) == i) ++p;
        C.row(i).value(p) *= 1.1;
    }
    EXPECT_FALSE(M.rescale(C));
    SparseMx D;
    poisson2d_p2(D, 31);
    EXPECT_FALSE(M.rescale(D));
    dvector zs2(n);
    M.apply(zs2, rs);
    for (int i = 1; i <= n; ++i) ASSERT_EQ(zs2[i], zs[i]) << i;
}

TEST(Multigrid, ANumberingThatScattersNeighboursKeepsTheIterationCount) {
    // A refined mesh appends its new nodes after the old ones, so the rows of a
    // large level have neighbours in other blocks of the smoother.  The same
    // matrices in their grid order, with the even grid points numbered before
    // the others (the pattern of one refinement), in a random order, and with
    // the odd grid rows first (every neighbour along a grid line in the other
    // block) need about the same number of iterations.  With the plain
    // diagonal the block sweep of the last P2 order increases the error, and
    // conjugate gradients took 1,417 iterations where the grid order takes 23.
    struct family {
        const char* name;
        void (*make)(SparseMx&, int);
        int m;  // grid side: about 20,000 unknowns, two blocks
    };
    const family families[] = {{"P1", poisson2d, 142}, {"P2", poisson2d_p2, 71}};
    const char* const orders[] = {"grid", "refined", "random", "interleaved"};
    for (const family& f : families) {
        SparseMx A;
        f.make(A, f.m);
        const int n = A.rows, side = int(std::lround(std::sqrt(double(n))));
        ASSERT_EQ(side * side, n);
        int natural = 0;
        for (const char* order : orders) {
            SCOPED_TRACE(testing::Message() << f.name << " in " << order << " order");
            // position[i]: where grid row i goes.
            std::vector<int> position(std::size_t(n) + 1, 0);
            int next = 0;
            for (int pass = 0; pass < 2; ++pass)
                for (int i = 1; i <= n; ++i) {
                    const int I = (i - 1) % side, J = (i - 1) / side;
                    bool first = true;
                    if (order == orders[1]) first = I % 2 == 0 && J % 2 == 0;
                    else if (order == orders[3]) first = i % 2 == 1;
                    if (first == (pass == 0)) position[std::size_t(i)] = ++next;
                }
            SparseMx B;
            if (order == orders[2]) {
                scrambled(A, B, 5u);
            } else {
                B.construct(n, n);
                for (int i = 1; i <= n; ++i)
                    for (int k = 1; k <= A.row(i).count(); ++k)
                        B.store(position[std::size_t(i)], position[std::size_t(A.row(i).key(k))], A.row(i).value(k));
            }
            amg_precond M;
            ASSERT_TRUE(M.build(B)) << M.refusal_text();
            const amg_run r = solve_amg(B, M, 1e-9);
            EXPECT_TRUE(r.ok);
            EXPECT_LE(r.residual, 2e-9);
            EXPECT_LE(r.error, 1e-6);
            if (order == orders[0]) natural = r.iterations;
            else EXPECT_LE(r.iterations, 3 * natural) << "grid order: " << natural;
        }
    }
}

// The solver's products with A come from the hierarchy's finest operator while
// it holds A's entries (no packed copy of A is made), and from a packed A as
// soon as it does not: a hierarchy built on another matrix still preconditions,
// but the system solved is A's.
TEST(Multigrid, TheFinestOperatorGivesTheProductsOnlyWhileItHoldsTheMatrix) {
    SparseMx A;
    poisson2d(A, 100);
    const int n = A.rows;
    amg_precond M;
    ASSERT_TRUE(M.build(A)) << M.refusal_text();
    EXPECT_TRUE(M.holds(A));
    dvector xs, b;
    known_solution(xs, n);
    A.mv(b, xs);
    dvector y, z;
    M.finest_product(y, xs);
    for (int i = 1; i <= n; ++i) ASSERT_EQ(y[i], b[i]) << "row " << i;  // the same sums, bit for bit

    struct variant {
        const char* name;
        double diagonal;  // row 5's diagonal becomes this (0: left alone)
        bool holds;
    };
    for (const variant v : {variant{"the matrix of the build", 0, true}, variant{"another matrix", 9.5, false}}) {
        SCOPED_TRACE(v.name);
        SparseMx B;
        poisson2d(B, 100);
        if (v.diagonal > 0) B.store(5, 5, v.diagonal);
        EXPECT_EQ(M.holds(B), v.holds);
        dvector rhs;
        B.mv(rhs, xs);
        for (int workers : {1, 8}) {
            ServiceThreadVector pool(workers, stdout, stdout);
            dvectorpool vpool;
            sparsecg_control c;
            sparsecg::init(c);
            c.method = cg_pcg;
            c.preconditioner = pc_amg;
            c.amg = &M;
            c.t1 = 1e-10;
            c.t2 = 0;
            c.limit = 400;
            c.vpool = &vpool;
            c.pool = &pool;
            dvector x;
            ASSERT_TRUE(sparsecg::cg(c, B, x, rhs));
            EXPECT_EQ(c.packed_A.rows(), v.holds ? 0 : n);
            EXPECT_LE(residual(B, x, rhs) / norm2(rhs), 1e-9);
            double e = 0;
            for (int i = 1; i <= n; ++i) e = std::max(e, std::fabs(x[i] - xs[i]));
            EXPECT_LE(e, 1e-6);
        }
    }
}

namespace {

// The graph Laplacian of an s x s x s grid whose every point is coupled to
// each point within two steps along every axis (124 neighbours inside), with
// the grid's edge held by a shift of the diagonal: a symmetric positive
// definite M-matrix whose couplings are each about 1/124 of the diagonal, as
// those of a coarse level of a three-dimensional hierarchy are.
void wide_stencil(SparseMx& A, int s) {
    const int n = s * s * s;
    A.construct(n, n);
    auto id = [&](int I, int J, int K) { return (K * s + J) * s + I + 1; };
    for (int K = 0; K < s; ++K)
        for (int J = 0; J < s; ++J)
            for (int I = 0; I < s; ++I) {
                const int i = id(I, J, K);
                for (int c = -2; c <= 2; ++c)
                    for (int b = -2; b <= 2; ++b)
                        for (int a = -2; a <= 2; ++a) {
                            if (a == 0 && b == 0 && c == 0) continue;
                            const int x = I + a, y = J + b, z = K + c;
                            if (x >= 0 && y >= 0 && z >= 0 && x < s && y < s && z < s) A.store(i, id(x, y, z), -1.0);
                        }
                A.store(i, i, 124.0 + 1.0);
            }
}

}  // namespace

// Three-dimensional stiffness matrices: linear and quadratic tetrahedra on
// regular and on irregular meshes (the interior nodes moved at random), flat
// bricks (couplings ten times stronger across than along), and a matrix
// whose couplings all fall below the strength threshold.  Each must coarsen
// to a direct solve and converge in a bounded number of iterations at every
// size.  Before, the threshold stayed the same on every level: coarse levels
// of a 3D hierarchy (stencils of 70 to 1,000 entries a row, each coupling
// small against the diagonal) lost their strong connections, rows dropped
// out of the coarse spaces, and at 6e5 P1 unknowns (and at once on the wide
// stencil) no aggregate formed above the direct size: "aggregation stalled".
TEST(Multigrid, ThreeDimensionalMatricesCoarsenAndConvergeAtEverySize) {
    struct row {
        const char* name;
        laplace3d::box small, large;  // about 1e4 and 1e5 unknowns (the wide stencil: 8e3 and 3.4e4)
        bool wide;
    };
    const row rows[] = {
        {"P1 regular", {21, 1, 0, 1, 1}, {46, 1, 0, 1, 1}, false},
        {"P1 irregular", {21, 1, 0.12, 1, 2}, {46, 1, 0.12, 1, 3}, false},
        {"P2 regular", {10, 2, 0, 1, 1}, {23, 2, 0, 1, 1}, false},
        {"P2 irregular", {10, 2, 0.12, 1, 4}, {23, 2, 0.12, 1, 5}, false},
        {"P1 flat bricks", {21, 1, 0.05, 0.1, 6}, {46, 1, 0.05, 0.1, 7}, false},
        {"wide stencil", {20, 1, 0, 1, 1}, {32, 1, 0, 1, 1}, true},
    };
    for (const row& r : rows) {
        int most = 0;
        for (const laplace3d::box* b : {&r.small, &r.large}) {
            SparseMx A;
            if (r.wide) {
                wide_stencil(A, b->m);
            } else {
                ASSERT_GT(laplace3d::assemble(A, *b), 0.0) << "an inverted cell";
            }
            SCOPED_TRACE(testing::Message() << r.name << " with " << A.rows << " unknowns");
            amg_precond M;
            ASSERT_TRUE(M.build(A)) << M.refusal_text();
            EXPECT_GE(M.levels(), 2);
            EXPECT_LE(M.level_rows(M.levels() - 1), 1500);
            EXPECT_LT(M.operator_complexity(), 1.8);
            const amg_run s = solve_amg(A, M, 1e-9);
            EXPECT_TRUE(s.ok);
            EXPECT_LE(s.residual, 2e-9);
            EXPECT_LE(s.error, 1e-6);
            std::printf("%s n=%d levels=%d complexity=%.2f reduction=%.3f iterations=%d\n", r.name, A.rows, M.levels(),
                        M.operator_complexity(), M.test_reduction(), s.iterations);
            most = std::max(most, s.iterations);
            if (b == &r.large) {
                // The coarse levels of long rows are shared out by their entries: the same bits on any pool.
                ServiceThreadVector eight(8, stdout, stdout);
                dvector u, z1(A.rows), z8(A.rows);
                random_vector(u, A.rows, 11);
                M.apply(z1, u);
                M.apply(z8, u, &eight);
                for (int i = 1; i <= A.rows; ++i) ASSERT_EQ(z1[i], z8[i]) << i;
            }
        }
        EXPECT_LE(most, 30) << r.name;
    }
}

// Conjugate gradients with the cycle stop on the energy norm of the error:
// a solve to t1 ends within a small multiple of t1 in that norm, without the
// dozen iterations more that the window of solution changes held it for
// (before, 20 iterations on this matrix to a relative residual of 1e-16).
TEST(Multigrid, ConjugateGradientsStopOnTheEnergyNormOfTheError) {
    SparseMx A;
    ASSERT_GT(laplace3d::assemble(A, {30, 1, 0.12, 1, 9}), 0.0);
    amg_precond M;
    ASSERT_TRUE(M.build(A)) << M.refusal_text();
    const int n = A.rows;
    for (double tol : {1e-4, 1e-6, 1e-8}) {
        SCOPED_TRACE(testing::Message() << "t1 = " << tol);
        const amg_run r = solve_amg(A, M, tol);
        ASSERT_TRUE(r.ok);
        dvector xs, e(n), Ae, Ax;
        known_solution(xs, n);
        for (int i = 1; i <= n; ++i) e[i] = r.x[i] - xs[i];
        A.mv(Ae, e);
        A.mv(Ax, xs);
        double eAe = 0, xAx = 0;
        for (int i = 1; i <= n; ++i) eAe += e[i] * Ae[i], xAx += xs[i] * Ax[i];
        const double energy = std::sqrt(eAe / xAx);
        EXPECT_LE(energy, 3 * tol);
        EXPECT_LE(r.residual, tol);
        // Not solved far past the tolerance: the last iteration is the one that got there.
        EXPECT_GE(energy, 1e-3 * tol);
        EXPECT_LT(r.iterations, 12);
    }
}
