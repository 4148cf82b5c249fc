// The run matrix: its hooks reach the owner (and are silent without one),
// a stop code above 105 ends a linear solve quietly with its iterate, and
// the block-diagonal inverse of the node blocks with its tail rows, root
// form and singular blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "fem/assembly/cmatrix.h"
#include "numeric/sparse/sparse_fixtures.h"
#include "numeric/solvers/sparsecg.h"

namespace {

// An owner that records what the matrix reports.
struct recording_owner : fem::matrix_owner {
    std::vector<std::string> phases;
    int count = -1, idles = 0, polls = 0, code = 0;
    std::vector<double> residuals;
    void progress_start(const char* label, int) override { phases.push_back(label); }
    void progress_set(int c) override { count = c; }
    void progress_idle() override { ++idles; }
    void plot_residual(double v) override { residuals.push_back(v); }
    void poll() override { ++polls; }
    int stop_code() const override { return code; }
};

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const rt_exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(RunMatrix, HooksReachTheOwnerAndAreSilentWithoutOne) {
    fem::cmatrix A;
    sparse_fixtures::poisson1d(A, 4);
    // No owner: nothing is reported and nothing stops.
    EXPECT_EQ(A.progress_start("x", 3), 0);
    A.progress_step(0, 2);
    A.progress_begin(0);
    A.plot_residual(0.5);
    A.poll();
    EXPECT_FALSE(A.stop_requested());

    recording_owner o;
    A.owner = &o;
    A.progress_start("Factoring", 10);
    A.progress_step(0, 7);
    A.progress_begin(0);
    A.plot_residual(0.25);
    A.poll();
    EXPECT_EQ(o.phases, std::vector<std::string>{"Factoring"});
    EXPECT_EQ(o.count, 7);
    EXPECT_EQ(o.idles, 1);
    EXPECT_EQ(o.residuals, std::vector<double>{0.25});
    EXPECT_EQ(o.polls, 1);

    struct Case { int code; bool stop; };
    for (const Case c : {Case{0, false}, Case{105, false}, Case{106, true}, Case{107, true}}) {
        o.code = c.code;
        EXPECT_EQ(A.stop_requested(), c.stop) << c.code;
    }
}

TEST(RunMatrix, StopRequestEndsASolveQuietly) {
    fem::cmatrix A;
    sparse_fixtures::poisson2d(A, 20);
    recording_owner o;
    A.owner = &o;
    dvectorpool vpool;
    sparsecg_control c;
    sparsecg::init(c);
    c.method = cg_orthomin;
    c.t1 = 1e-12;
    c.vpool = &vpool;
    dvector b(A.rows), x;
    b.fill(1.0);
    // Without a stop the solve converges and reports its residuals and progress.
    EXPECT_TRUE(sparsecg::cg(c, A, x, b));
    EXPECT_EQ(c.status, cg_status::converged);
    EXPECT_GE(o.residuals.size(), 2u);
    EXPECT_EQ(o.residuals.front(), 1.0);
    EXPECT_EQ(o.idles, 1);
    const int full = c.iterations;
    // "Stop Solver" (106): the solve ends after its first iteration as a success with its iterate.
    o.code = 106;
    EXPECT_TRUE(sparsecg::cg(c, A, x, b));
    EXPECT_EQ(c.status, cg_status::stopped);
    EXPECT_LT(c.iterations, full);
    EXPECT_GT(sparse_fixtures::norm2(x), 0.0);
}

TEST(RunMatrix, BlockDiagonalInverse) {
    // Blocks (2, 0, 3) of a 7-row matrix: a 2 x 2 block, no rows for the empty
    // block, a 3 x 3 block, then rows 6 and 7 from the tail (2 and 0).
    fem::cmatrix A;
    A.construct(7, 7);
    const double a[7][7] = {{4, 1, 0, 0, 5, 0, 1}, {2, 3, 0, 0, 0, 0, 0}, {0, 9, 2, 0, 0, 0, 0},
                            {0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 4, 0, 0}, {1, 1, 1, 1, 1, 7, 1},
                            {0, 0, 0, 0, 0, 1, 8}};
    for (int i = 1; i <= 7; ++i)
        for (int j = 1; j <= 7; ++j)
            if (a[i - 1][j - 1] != 0) A.store(i, j, a[i - 1][j - 1]);
    bvector sizes(3);
    sizes[1] = 2, sizes[2] = 0, sizes[3] = 3;
    dvector tail(2);
    tail[1] = 2.0, tail[2] = 0.0;
    recording_owner o;
    A.owner = &o;
    SparseMx P;
    A.diag_bip(P, tail, sizes, 3, false);
    EXPECT_EQ(o.phases, std::vector<std::string>{"Build Preconditioner"});
    EXPECT_EQ(o.idles, 1);
    ASSERT_EQ(P.rows, 7);
    // Rows 1-2: the inverse of [[4, 1], [2, 3]] = [[0.3, -0.1], [-0.2, 0.4]], nothing else.
    const double inv2[2][2] = {{0.3, -0.1}, {-0.2, 0.4}};
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(P.row(i).count(), 2);
        for (int j = 1; j <= 2; ++j) EXPECT_NEAR(P.get(i, j), inv2[i - 1][j - 1], 1e-15);
    }
    // Rows 3-5: the block [[2, 0, 0], [0, 1, 0], [0, 0, 4]] (entries outside it ignored).
    const double d3[3] = {0.5, 1.0, 0.25};
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(P.row(3 + r).count(), 3);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(P.get(3 + r, 3 + c), r == c ? d3[r] : 0.0, 1e-15);
    }
    // Tail rows: 1/2 and, for a zero tail entry, 1.
    EXPECT_EQ(P.row(6).count(), 1);
    EXPECT_DOUBLE_EQ(P.get(6, 6), 0.5);
    EXPECT_DOUBLE_EQ(P.get(7, 7), 1.0);

    // The root form: a 1 x 1 block of 4 gives 0.5 (0.25 without), the tail 1/sqrt(2).
    fem::cmatrix D;
    D.construct(2, 2);
    D.store(1, 1, 4.0);
    D.store(2, 2, 9.0);
    bvector one(1);
    one[1] = 1;
    for (bool root : {false, true}) {
        SparseMx Q;
        D.diag_bip(Q, tail, one, 1, root);
        EXPECT_DOUBLE_EQ(Q.get(1, 1), root ? 0.5 : 0.25);
        EXPECT_DOUBLE_EQ(Q.get(2, 2), root ? 1.0 / std::sqrt(2.0) : 0.5);
    }
    // The root of a 2 x 2 symmetric block R: R R = the block's inverse.
    const double s[2][2] = {{4, 1}, {1, 3}};
    fem::cmatrix S;
    S.construct(2, 2);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j) S.store(i, j, s[i - 1][j - 1]);
    bvector two(1);
    two[1] = 2;
    SparseMx R;
    S.diag_bip(R, dvector(), two, 1, true);
    // (R R) S = I.
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j) {
            double e = 0;
            for (int k = 1; k <= 2; ++k) {
                double rk = 0;
                for (int m = 1; m <= 2; ++m) rk += R.get(i, m) * R.get(m, k);
                e += rk * s[k - 1][j - 1];
            }
            EXPECT_NEAR(e, i == j ? 1.0 : 0.0, 1e-12);
        }
}

TEST(RunMatrix, SingularBlockIsNamed) {
    fem::cmatrix A;
    A.construct(4, 4);
    A.store(1, 1, 1.0);
    A.store(2, 2, 1.0);
    A.store(3, 3, 1.0), A.store(3, 4, 2.0);
    A.store(4, 3, 2.0), A.store(4, 4, 4.0);  // block 2 has rank 1
    bvector sizes(2);
    sizes[1] = 2, sizes[2] = 2;
    SparseMx P;
    const std::string m = message_of([&] { A.diag_bip(P, dvector(), sizes, 2, false); });
    EXPECT_NE(m.find("Singular Diagonal Block at Node Row 2"), std::string::npos) << m;
}
