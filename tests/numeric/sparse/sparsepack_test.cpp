// The packed matrix's sweeps: the level-scheduled sweeps on a pool give the
// serial sweep's bits for any worker count, the fused sweeps the bits of the
// separate kernels, and the solver on a pool converges to the same answer
// run after run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "base/containers/dvectorpool.h"
#include "base/runtime/servicethread.h"
#include "numeric/sparse/sparse_fixtures.h"
#include "numeric/sparse/sparsecg.h"
#include "numeric/sparse/sparsemx.h"
#include "numeric/sparse/sparsepack.h"

using namespace sparse_fixtures;

namespace {

// Poisson on an m x m grid, with extra symmetric couplings between far rows
// when irregular (so that the levels are not the grid's diagonals).
void test_matrix(SparseMx& A, int m, bool irregular) {
    poisson2d(A, m);
    if (!irregular) return;
    const int n = A.rows;
    for (int i = 1; i <= n; i += 3) {
        const int j = int((long long)i * 7919 % n) + 1;
        if (j == i) continue;
        A.store(i, j, A.get(i, j) - 0.1);
        A.store(j, i, A.get(j, i) - 0.1);
        A.store(i, i, A.get(i, i) + 0.1);
        A.store(j, j, A.get(j, j) + 0.1);
    }
}

dvector values(int n, double shift) {
    dvector v(n);
    for (int i = 1; i <= n; ++i) v[i] = std::sin(0.37 * i + shift) + 0.1;
    return v;
}

void expect_same_bits(const dvector& a, const dvector& b) {
    ASSERT_EQ(a.count(), b.count());
    for (int i = 1; i <= a.count(); ++i) ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0) << "row " << i;
}

}  // namespace

TEST(SparsePack, LevelSweepsGiveTheSerialBitsOnAnyPool) {
    for (bool irregular : {false, true}) {
        SCOPED_TRACE(irregular ? "irregular" : "grid");
        SparseMx A, P;
        test_matrix(A, 140, irregular);  // 19600 rows: long enough for pooled sweeps
        const int n = A.rows;
        ASSERT_GE(n, ServiceThreadVector::min_pass_size);
        P.copyrows(A, 1, 0);
        ASSERT_TRUE(P.factor(n));
        sparse_pack pa, pp, whole;
        pa.pack(A);
        pp.pack(P, true);  // the factor's halves apart
        whole.pack(P);     // whole rows
        const dvector r = values(n, 0.2), p0 = values(n, 1.3);
        const double beta = 0.37;

        // The serial references: the SparseMx sweeps and separate kernels.
        dvector zf, zb, pnext, y, Ay, q;
        P.ic_forward(zf, r);
        P.ic_backward(zb, r);
        pnext.zaxpby(1.0, r, beta, p0);
        pp.ic_backward(y, pnext);
        A.mv(Ay, y);
        pp.ic_forward(q, Ay);

        {
            // Whole rows and halves sweep alike.
            dvector a, b;
            whole.ic_forward(a, r);
            expect_same_bits(a, zf);
            whole.ic_backward(b, r);
            expect_same_bits(b, zb);
        }
        for (int workers : {0, 2, 3, 8}) {
            SCOPED_TRACE("workers " + std::to_string(workers));
            std::unique_ptr<ServiceThreadVector> pool;
            if (workers) pool = std::make_unique<ServiceThreadVector>(workers, stdout, stdout);
            dvector z1, z2, yf, qf, p;
            p.copy_serial(p0);
            pp.ic_forward(z1, r, pool.get());
            expect_same_bits(z1, zf);
            pp.ic_backward(z2, r, pool.get());
            expect_same_bits(z2, zb);
            z2.copy_serial(r);
            pp.ic_backward(z2, z2, pool.get());  // in place
            expect_same_bits(z2, zb);
            pp.ic_backward_update(yf, p, r, true, beta, pool.get());
            expect_same_bits(p, pnext);
            expect_same_bits(yf, y);
            const double pq = pp.ic_forward_product(qf, pa, yf, p, pool.get());
            expect_same_bits(qf, q);
            EXPECT_NEAR(pq, p.dot_serial(qf), 1e-10 * std::fabs(pq));
            EXPECT_EQ(pp.ic_forward_product(qf, pa, yf, p, pool.get()), pq);  // the same sum again
        }
    }
}

TEST(SparsePack, PooledSolveConvergesAndRepeats) {
    SparseMx A, P;
    poisson2d(A, 140);
    const int n = A.rows;
    const dvector b = values(n, 0.5);
    P.copyrows(A, 1, 0);
    ASSERT_TRUE(P.factor(n));
    for (int workers : {0, 3, 8}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        std::unique_ptr<ServiceThreadVector> pool;
        if (workers) pool = std::make_unique<ServiceThreadVector>(workers, stdout, stdout);
        dvector first;
        for (int run = 0; run < 2; ++run) {
            dvectorpool vpool;
            sparsecg_control c;
            sparsecg::init(c);
            c.method = cg_orthomin;
            c.preconditioner = pc_ilu;
            c.t1 = 1e-9;
            c.P = &P;
            c.vpool = &vpool;
            c.pool = pool.get();
            dvector x;
            ASSERT_TRUE(sparsecg::cg(c, A, x, b));
            EXPECT_EQ(c.status, cg_status::converged);
            dvector res;
            A.mv(res, x);
            res.zaxpy(-1.0, res, b);
            EXPECT_LE(std::sqrt(res.dot_serial(res) / b.dot_serial(b)), 1e-8);
            if (run == 0)
                first.copy_serial(x);
            else
                expect_same_bits(x, first);
        }
    }
}
