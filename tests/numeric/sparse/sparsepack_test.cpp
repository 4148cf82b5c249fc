// The packed matrix's sweeps: the level-scheduled sweeps on a pool give the
// serial sweep's bits for any worker count, the fused sweeps the bits of the
// separate kernels, and the solver on a pool converges to the same answer
// run after run.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>
#include <memory>
#include <string>

#include "base/containers/dvectorpool.h"
#include "base/runtime/servicethread.h"
#include "numeric/sparse/sparse_fixtures.h"
#include "numeric/solvers/sparsecg.h"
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

TEST(SparsePack, EveryPooledSweepGivesTheSerialBits) {
    // With the timing choice off every sweep runs on the pool, pass after
    // pass (the workers claiming the shares in whatever order they come),
    // and each gives the serial bits; the fused product's sum repeats.
    for (bool irregular : {false, true}) {
        SCOPED_TRACE(irregular ? "irregular" : "grid");
        SparseMx A, P;
        test_matrix(A, 140, irregular);
        const int n = A.rows;
        P.copyrows(A, 1, 0);
        ASSERT_TRUE(P.factor(n));
        sparse_pack pa, ref, pp;
        pa.pack(A);
        ref.pack(P, true);
        pp.pack(P, true);
        pp.always_pooled(true);
        const dvector r = values(n, 0.7), p0 = values(n, 2.1);
        const double beta = 0.61;
        dvector zf, zb, pnext, y, q;
        ref.ic_forward(zf, r);
        ref.ic_backward(zb, r);
        pnext.zaxpby(1.0, r, beta, p0);
        dvector p1;
        p1.copy_serial(p0);
        ref.ic_backward_update(y, p1, r, true, beta, nullptr);
        ref.ic_forward_product(q, pa, y, pnext, nullptr);
        for (int workers : {1, 2, 3, 8}) {
            SCOPED_TRACE("workers " + std::to_string(workers));
            ServiceThreadVector pool(workers, stdout, stdout);
            double first = 0;
            for (int pass = 0; pass < 12; ++pass) {
                dvector z1, z2, yf, qf, p;
                pp.ic_forward(z1, r, &pool);
                expect_same_bits(z1, zf);
                pp.ic_backward(z2, r, &pool);
                expect_same_bits(z2, zb);
                p.copy_serial(p0);
                pp.ic_backward_update(yf, p, r, true, beta, &pool);
                expect_same_bits(p, pnext);
                expect_same_bits(yf, y);
                const double pq = pp.ic_forward_product(qf, pa, yf, p, &pool);
                expect_same_bits(qf, q);
                EXPECT_NEAR(pq, p.dot_serial(qf), 1e-10 * std::fabs(pq));
                if (pass == 0)
                    first = pq;
                else
                    EXPECT_EQ(pq, first);
            }
            if (workers > 1) {
                EXPECT_TRUE(pp.sweep_on_pool(0) && pp.sweep_on_pool(3));
            }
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

TEST(SparsePack, OversubscribedPoolSweepsFinishAndGiveTheSerialBits) {
    // Every processor busy with a spinning thread and a pool of eight on top: a
    // worker the machine sets aside must not stall every pass.  The sweeps
    // finish within a bound of the serial time and give the serial bits.
    SparseMx A, P;
    test_matrix(A, 200, false);
    P.copyrows(A, 1, 0);
    ASSERT_TRUE(P.factor(A.rows));
    const int n = A.rows;
    sparse_pack serial, pooled;
    serial.pack(P, true);
    pooled.pack(P, true);
    const dvector r = values(n, 0.3);
    dvector z1(n), y1(n), z8(n), y8(n);
    constexpr int passes = 120;
    auto seconds_since = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    };
    // Other programs on the machine only ever make a measurement slower, so each
    // time is the best of a few tries: a stall the pool itself causes shows in
    // every try, a busy moment elsewhere in one.
    double serial_s = 1e30, pooled_s = 1e30;
    bool same = true;
    for (int attempt = 0; attempt < 3 && (attempt == 0 || pooled_s >= 5 * serial_s + 0.05); ++attempt) {
        auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < passes; ++k) {
            serial.ic_forward(z1, r);
            serial.ic_backward(y1, z1);
        }
        serial_s = std::min(serial_s, seconds_since(t0));
        std::atomic<bool> stop{false};
        std::vector<std::thread> hogs;
        const unsigned cpus = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned h = 0; h < cpus; ++h)
            hogs.emplace_back([&stop] {
                volatile unsigned long x = 0;
                while (!stop.load(std::memory_order_relaxed)) x = x + 1;
            });
        ServiceThreadVector pool(8, stdout, stdout);
        const auto t1 = std::chrono::steady_clock::now();
        for (int k = 0; k < passes; ++k) {
            pooled.ic_forward(z8, r, &pool);
            pooled.ic_backward(y8, z8, &pool);
            same = same && std::memcmp(y8.elements(), y1.elements(), sizeof(double) * std::size_t(n)) == 0;
        }
        pooled_s = std::min(pooled_s, seconds_since(t1));
        stop = true;
        for (auto& h : hogs) h.join();
    }
    EXPECT_TRUE(same);
    // With the hogs each thread gets about half a processor: a few times the serial
    // time at most (a pool that waits for every set-aside worker takes ten times).
    EXPECT_LT(pooled_s, 5 * serial_s + 0.05) << "serial " << serial_s << " s, pooled " << pooled_s << " s, "
                                            << pooled.stalled_passes() << " stalled passes";
    std::printf("serial %.3f s, pooled with busy processors %.3f s, %d stalled passes\n", serial_s, pooled_s,
                pooled.stalled_passes());
}

TEST(SparsePack, IncompleteLuSweepsGiveTheSerialBitsOnAnyPool) {
    // A nonsymmetric grid operator (upwinded convection on the grid, and far
    // couplings of one direction only when irregular), its incomplete LU
    // factor of level 1: the packed sweeps, serially and on pools of every
    // size, pass after pass, give SparseMx::lu_solve's bits; BiCGStab with
    // them reaches the known answer serially and on a pool, and a second run
    // on the pool repeats the first's bits.
    for (bool irregular : {false, true}) {
        SCOPED_TRACE(irregular ? "irregular" : "grid");
        SparseMx A, P;
        const int m = 140;
        poisson2d(A, m);
        const int n = A.rows;
        for (int i = 1; i <= n; ++i) {
            if (i > 1) A.store(i, i - 1, A.get(i, i - 1) - 0.4);
            if (i > m) A.store(i, i - m, A.get(i, i - m) - 0.2);
            A.store(i, i, A.get(i, i) + 0.6);
            if (irregular && i % 5 == 0) {
                const int j = int((long long)i * 7919 % n) + 1;
                if (j != i) {
                    A.store(i, j, A.get(i, j) - 0.3);
                    A.store(i, i, A.get(i, i) + 0.3);
                }
            }
        }
        dvector d;
        P.fill_in_level(A, 1);
        ASSERT_TRUE(P.factor_diag(d));
        const dvector r = values(n, 0.9);
        dvector ref;
        P.lu_solve(ref, d, r);
        sparse_pack serial;
        serial.pack(P, true);
        {
            dvector z;
            serial.lu_solve(z, d, r);
            expect_same_bits(z, ref);
        }
        for (int workers : {1, 2, 3, 8}) {
            SCOPED_TRACE("workers " + std::to_string(workers));
            ServiceThreadVector pool(workers, stdout, stdout);
            for (bool forced : {true, false}) {
                sparse_pack pp;
                pp.pack(P, true);
                pp.always_pooled(forced);
                for (int pass = 0; pass < 8; ++pass) {
                    dvector z;
                    pp.lu_solve(z, d, r, &pool);
                    expect_same_bits(z, ref);
                }
            }
        }
        // The solve: A x = A u for a known u, serially and on eight workers.
        dvector u(n), b;
        for (int i = 1; i <= n; ++i) u[i] = std::sin(0.01 * i) + 0.5;
        A.mv(b, u);
        dvector first;
        for (int workers : {0, 8, 8}) {
            SCOPED_TRACE("solve on workers " + std::to_string(workers));
            std::unique_ptr<ServiceThreadVector> pool;
            if (workers) pool = std::make_unique<ServiceThreadVector>(workers, stdout, stdout);
            dvectorpool vpool;
            sparsecg_control c;
            sparsecg::init(c);
            c.method = cg_bicgstab;
            c.preconditioner = pc_ilu;
            c.t1 = 1e-10;
            c.P = &P;
            c.d = &d;
            c.vpool = &vpool;
            c.pool = pool.get();
            dvector x;
            ASSERT_TRUE(sparsecg::cg(c, A, x, b));
            double err = 0;
            for (int i = 1; i <= n; ++i) err = std::max(err, std::fabs(x[i] - u[i]));
            EXPECT_LE(err, 1e-6);
            if (workers == 8 && first.count() == 0)
                first.copy_serial(x);
            else if (workers == 8)
                expect_same_bits(x, first);
        }
    }
}

TEST(SparsePack, AStalledSweepKindIsTimedAgainLater) {
    // A stall sends the kind to the serial form; after 64 serial sweeps it is
    // timed both ways again (pooled first), and each further loss of the pool
    // doubles the wait: a busy moment does not keep a long solve serial.
    SparseMx A, P;
    test_matrix(A, 140, false);
    P.copyrows(A, 1, 0);
    ASSERT_TRUE(P.factor(A.rows));
    sparse_pack pk;
    pk.pack(P, true);
    for (int kind : {0, 1, 4}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        pk.sweep_stalled(kind);
        int serial = 0;
        while (!pk.sweep_on_pool(kind) && serial < 10000) {
            pk.sweep_timed(kind, false, 1e-3);
            ++serial;
        }
        EXPECT_EQ(serial, 64);
        // The new timing: the pool loses again, and the next wait is 128.
        for (int k = 0; k < 4; ++k) {
            const bool pooled = pk.sweep_on_pool(kind);
            EXPECT_EQ(pooled, k % 2 == 0);
            pk.sweep_timed(kind, pooled, pooled ? 2e-3 : 1e-3);
        }
        serial = 0;
        while (!pk.sweep_on_pool(kind) && serial < 10000) {
            pk.sweep_timed(kind, false, 1e-3);
            ++serial;
        }
        EXPECT_EQ(serial, 128);
        // The pool wins this time: it stays, and a later stall waits 64 again.
        for (int k = 0; k < 4; ++k) {
            const bool pooled = pk.sweep_on_pool(kind);
            pk.sweep_timed(kind, pooled, pooled ? 1e-3 : 2e-3);
        }
        for (int k = 0; k < 100; ++k) {
            ASSERT_TRUE(pk.sweep_on_pool(kind));
            pk.sweep_timed(kind, true, 1e-3);
        }
        pk.sweep_stalled(kind);
        serial = 0;
        while (!pk.sweep_on_pool(kind) && serial < 10000) {
            pk.sweep_timed(kind, false, 1e-3);
            ++serial;
        }
        EXPECT_EQ(serial, 64);
    }
}
