// Measures the default solver (Orthomin with the incomplete Cholesky "ILU"
// preconditioner) on 1 and 8 workers against Eigen 3's ConjugateGradient with
// IncompleteCholesky in its default (AMD) ordering and in natural ordering,
// and the multigrid cycle with conjugate gradients (its build timed with the
// solve), all to a relative residual of 1e-8 on the same matrices: the 2-D
// five-point Poisson matrix (1e5 and 1e6 unknowns) and a P2 triangle
// stiffness matrix; and the threaded matrix-vector products on 1 and 8
// workers at 1e6 unknowns.  Every solve's true relative residual is checked
// (at most 1e-7, or the case fails); after the run a table gives the times,
// the ratios against both Eigen orderings and the 8-worker speed-up.
//
// Run: build/bench/bench_sparsecg (see README).  Each solve reports its
// iterations and the true relative residual as counters.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"
#include "bench/fastest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include <eigen3/Eigen/IterativeLinearSolvers>
#include <eigen3/Eigen/Sparse>

#include "base/containers/dvectorpool.h"
#include "base/runtime/servicethread.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/solvers/amg.h"
#include "numeric/solvers/sparsecg.h"
#include "numeric/sparse/sparsemx.h"
#include "numeric/sparse/sparsepack.h"
#include "tests/numeric/sparse/sparse_fixtures.h"

namespace {

// The stiffness matrix of -Lap u on the unit square split into 2 m^2
// quadratic (six-node) triangles, with u = 0 imposed on the boundary nodes.
void p2_stiffness(SparseMx& A, int m) {
    const int N = 2 * m + 1;  // nodes per side
    const int n = N * N;
    A.construct(n, n);
    const double h = 1.0 / m;
    auto node = [&](int ix, int iy) { return iy * N + ix + 1; };
    dmatrix K(6, 6);
    lvector eq(6), map(n);
    for (int i = 1; i <= n; ++i) map[i] = i;
    for (int cy = 0; cy < m; ++cy)
        for (int cx = 0; cx < m; ++cx)
            for (int half = 0; half < 2; ++half) {
                // Vertices (in node-grid units) of the two triangles of a square.
                int vx[3], vy[3];
                if (half == 0) {
                    vx[0] = 2 * cx; vy[0] = 2 * cy; vx[1] = 2 * cx + 2; vy[1] = 2 * cy; vx[2] = 2 * cx + 2; vy[2] = 2 * cy + 2;
                } else {
                    vx[0] = 2 * cx; vy[0] = 2 * cy; vx[1] = 2 * cx + 2; vy[1] = 2 * cy + 2; vx[2] = 2 * cx; vy[2] = 2 * cy + 2;
                }
                double px[3], py[3];
                for (int k = 0; k < 3; ++k) {
                    px[k] = vx[k] * h / 2;
                    py[k] = vy[k] * h / 2;
                }
                const double det = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
                const double area = std::fabs(det) / 2;
                // Gradients of the barycentric coordinates.
                double gx[3], gy[3];
                for (int k = 0; k < 3; ++k) {
                    const int a = (k + 1) % 3, b = (k + 2) % 3;
                    gx[k] = (py[a] - py[b]) / det;
                    gy[k] = (px[b] - px[a]) / det;
                }
                // Basis 0..2 vertices, 3..5 edge midpoints (01, 12, 20);
                // three-point midpoint rule, exact for the quadratic integrand.
                const int ea[3] = {0, 1, 2}, eb[3] = {1, 2, 0};
                const double qp[3][3] = {{0.5, 0.5, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}};
                K.fill(0.0);
                for (int q = 0; q < 3; ++q) {
                    const double* L = qp[q];
                    double dx[6], dy[6];
                    for (int k = 0; k < 3; ++k) {
                        dx[k] = (4 * L[k] - 1) * gx[k];
                        dy[k] = (4 * L[k] - 1) * gy[k];
                        const int a = ea[k], b = eb[k];
                        dx[3 + k] = 4 * (L[a] * gx[b] + L[b] * gx[a]);
                        dy[3 + k] = 4 * (L[a] * gy[b] + L[b] * gy[a]);
                    }
                    for (int r = 0; r < 6; ++r)
                        for (int c = 0; c < 6; ++c) K(r + 1, c + 1) += area / 3 * (dx[r] * dx[c] + dy[r] * dy[c]);
                }
                for (int k = 0; k < 3; ++k) {
                    eq[k + 1] = node(vx[k], vy[k]);
                    const int a = ea[k], b = eb[k];
                    eq[k + 4] = node((vx[a] + vx[b]) / 2, (vy[a] + vy[b]) / 2);
                }
                A.load_submatrix(eq, K, map, map);
            }
    for (int iy = 0; iy < N; ++iy)
        for (int ix = 0; ix < N; ++ix)
            if (ix == 0 || iy == 0 || ix == N - 1 || iy == N - 1) A.fix_row(node(ix, iy), 1.0);
}

struct problem {
    SparseMx A;
    dvector b;
    Eigen::SparseMatrix<double, Eigen::RowMajor> E;
    Eigen::VectorXd eb;
};

// Problems are built once per size and kind (0 Poisson, 1 P2).
problem& get_problem(int kind, int size) {
    static std::map<std::pair<int, int>, std::unique_ptr<problem>> cache;
    auto& slot = cache[{kind, size}];
    if (slot) return *slot;
    slot = std::make_unique<problem>();
    problem& p = *slot;
    if (kind == 0)
        sparse_fixtures::poisson2d(p.A, size);
    else
        p2_stiffness(p.A, size);
    const int n = p.A.rows;
    p.b.resize(n, -1);
    for (int i = 1; i <= n; ++i) p.b[i] = 1.0 + std::sin(0.001 * i);
    std::vector<Eigen::Triplet<double>> t;
    for (int i = 1; i <= n; ++i) {
        const ldvector& r = p.A.row(i);
        for (int q = 1; q <= r.count(); ++q) t.emplace_back(i - 1, r.keys()[q] - 1, r.values()[q]);
    }
    p.E.resize(n, n);
    p.E.setFromTriplets(t.begin(), t.end());
    p.eb.resize(n);
    for (int i = 1; i <= n; ++i) p.eb[i - 1] = p.b[i];
    return p;
}

double relative_residual(const SparseMx& A, const dvector& x, const dvector& b) {
    dvector y;
    A.mv(y, x);
    double s = 0, bb = 0;
    for (int i = 1; i <= b.count(); ++i) {
        s += (b[i] - y[i]) * (b[i] - y[i]);
        bb += b[i] * b[i];
    }
    return std::sqrt(s / bb);
}

// The largest true relative residual a solve to 1e-8 may leave.
constexpr double residual_limit = 1e-7;

void check_residual(benchmark::State& state, double relres) {
    state.counters["relres"] = relres;
    if (!(relres <= residual_limit)) state.SkipWithError("the true relative residual is above 1e-7");
}

void ours(benchmark::State& state, int kind) {
    problem& p = get_problem(kind, int(state.range(0)));
    const int workers = int(state.range(1));
    std::unique_ptr<ServiceThreadVector> pool;
    if (workers > 1) pool = std::make_unique<ServiceThreadVector>(workers, stdout, stdout);
    dvectorpool vpool;
    dvector x;
    sparsecg_control c;
    for (auto _ : state) {
        SparseMx P;
        P.copythread(p.A, pool.get());
        if (!P.factor(p.A.rows)) state.SkipWithError("factor failed");
        sparsecg::init(c);
        c.method = cg_orthomin;
        c.preconditioner = pc_ilu;
        c.t1 = 1e-8;
        c.t2 = 0;
        c.P = &P;
        c.vpool = &vpool;
        c.pool = pool.get();
        if (!sparsecg::cg(c, p.A, x, p.b)) state.SkipWithError("solver failed");
    }
    state.counters["n"] = p.A.rows;
    state.counters["iterations"] = c.iterations;
    check_residual(state, relative_residual(p.A, x, p.b));
}

// Conjugate gradients with the smoothed-aggregation multigrid cycle, its build included.
void ours_amg(benchmark::State& state, int kind) {
    problem& p = get_problem(kind, int(state.range(0)));
    const int workers = int(state.range(1));
    std::unique_ptr<ServiceThreadVector> pool;
    if (workers > 1) pool = std::make_unique<ServiceThreadVector>(workers, stdout, stdout);
    dvectorpool vpool;
    dvector x;
    sparsecg_control c;
    amg_precond M;
    for (auto _ : state) {
        if (!M.build(p.A, {}, pool.get())) state.SkipWithError("multigrid refused");
        sparsecg::init(c);
        c.method = cg_pcg;
        c.preconditioner = pc_amg;
        c.amg = &M;
        c.t1 = 1e-8;
        c.t2 = 0;
        c.vpool = &vpool;
        c.pool = pool.get();
        if (!sparsecg::cg(c, p.A, x, p.b)) state.SkipWithError("solver failed");
    }
    state.counters["n"] = p.A.rows;
    state.counters["iterations"] = c.iterations;
    state.counters["levels"] = M.levels();
    check_residual(state, relative_residual(p.A, x, p.b));
}

// Eigen's CG with its incomplete Cholesky in the given ordering.
template <class Ordering>
void eigen(benchmark::State& state, int kind) {
    problem& p = get_problem(kind, int(state.range(0)));
    Eigen::VectorXd x;
    int iterations = 0;
    for (auto _ : state) {
        Eigen::ConjugateGradient<Eigen::SparseMatrix<double, Eigen::RowMajor>, Eigen::Lower | Eigen::Upper,
                                 Eigen::IncompleteCholesky<double, Eigen::Lower, Ordering>>
            cg;
        cg.setTolerance(1e-8);
        cg.setMaxIterations(100000);
        cg.compute(p.E);
        x = cg.solve(p.eb);
        iterations = int(cg.iterations());
    }
    dvector xs(p.A.rows);
    for (int i = 1; i <= p.A.rows; ++i) xs[i] = x[i - 1];
    state.counters["n"] = p.A.rows;
    state.counters["iterations"] = iterations;
    check_residual(state, relative_residual(p.A, xs, p.b));
}

using amd = Eigen::AMDOrdering<int>;
using natural = Eigen::NaturalOrdering<int>;
void BM_Poisson_Ours(benchmark::State& s) { ours(s, 0); }
void BM_Poisson_AMG(benchmark::State& s) { ours_amg(s, 0); }
void BM_P2_AMG(benchmark::State& s) { ours_amg(s, 1); }
void BM_Poisson_EigenAMD(benchmark::State& s) { eigen<amd>(s, 0); }
void BM_Poisson_EigenNatural(benchmark::State& s) { eigen<natural>(s, 0); }
void BM_P2_Ours(benchmark::State& s) { ours(s, 1); }
void BM_P2_EigenAMD(benchmark::State& s) { eigen<amd>(s, 1); }
void BM_P2_EigenNatural(benchmark::State& s) { eigen<natural>(s, 1); }

void BM_MatVec(benchmark::State& state) {
    problem& p = get_problem(0, int(state.range(0)));
    const int workers = int(state.range(1));
    std::unique_ptr<ServiceThreadVector> pool;
    if (workers > 1) pool = std::make_unique<ServiceThreadVector>(workers, stdout, stdout);
    dvector y;
    for (auto _ : state) {
        p.A.mvthread(y, p.b, pool.get());
        benchmark::DoNotOptimize(y.elements());
    }
    state.counters["n"] = p.A.rows;
}

// The packed product that the solver runs on.
void BM_PackedMatVec(benchmark::State& state) {
    problem& p = get_problem(0, int(state.range(0)));
    const int workers = int(state.range(1));
    std::unique_ptr<ServiceThreadVector> pool;
    if (workers > 1) pool = std::make_unique<ServiceThreadVector>(workers, stdout, stdout);
    sparse_pack pk;
    pk.pack(p.A);
    dvector y;
    for (auto _ : state) {
        pk.mv(y, p.b, pool.get());
        benchmark::DoNotOptimize(y.elements());
    }
    state.counters["n"] = p.A.rows;
}

// The two sweeps of the incomplete Cholesky factor, serially or by level on the pool.
void BM_ICSweeps(benchmark::State& state) {
    problem& p = get_problem(0, int(state.range(0)));
    const int workers = int(state.range(1));
    std::unique_ptr<ServiceThreadVector> pool;
    if (workers > 1) pool = std::make_unique<ServiceThreadVector>(workers, stdout, stdout);
    SparseMx P;
    P.copyrows(p.A, 1, 0);
    P.factor(p.A.rows);
    sparse_pack pk;
    pk.pack(P, true);
    dvector z, y;
    for (auto _ : state) {
        pk.ic_forward(z, p.b, pool.get());
        pk.ic_backward(y, z, pool.get());
        benchmark::DoNotOptimize(y.elements());
    }
    state.counters["n"] = p.A.rows;
}

// The two sweeps with every sweep on a pool of the given size, whatever the
// timing choice says: how the pooled form scales with the workers.
void BM_ICSweepsPooled(benchmark::State& state) {
    problem& p = get_problem(0, int(state.range(0)));
    ServiceThreadVector pool(int(state.range(1)), stdout, stdout);
    SparseMx P;
    P.copyrows(p.A, 1, 0);
    P.factor(p.A.rows);
    sparse_pack pk;
    pk.pack(P, true);
    pk.always_pooled(true);
    dvector z, y;
    for (auto _ : state) {
        pk.ic_forward(z, p.b, &pool);
        pk.ic_backward(y, z, &pool);
        benchmark::DoNotOptimize(y.elements());
    }
    state.counters["n"] = p.A.rows;
}

// ---- Sweep speed-up on the pool ---------------------------------------------
// The two sweeps of the packed incomplete Cholesky factor without a pool and
// on 8 workers, timed in turn in one run (rounds of both, the median of
// each; and once more with every sweep on the pool, whatever its timing
// says), the pooled results compared bit for bit with the serial one; then an
// Orthomin solve on 8 workers of A u = A u* for the grid values of
// u* = sin(pi x) sin(pi y), checked by its true residual and by its largest
// error against u*.  Counters: serial_us, pooled_us, ratio (serial over
// pooled), forced_us and forced_ratio (the same with every sweep on the
// pool), pooled_share (the share of pooled sweeps that the timing choice
// ran on the pool), stalled (pooled sweeps that waited long for a worker).
void BM_ICSweepSpeedup(benchmark::State& state) {
    const int m = int(state.range(0));
    problem& p = get_problem(0, m);
    const int n = p.A.rows;
    ServiceThreadVector pool(8, stdout, stdout);
    SparseMx P;
    P.copyrows(p.A, 1, 0);
    if (!P.factor(n)) state.SkipWithError("factor failed");
    sparse_pack pk, forced;
    pk.pack(P, true);
    forced.pack(P, true);
    forced.always_pooled(true);
    dvector z1, y1, z8, y8;
    constexpr int rounds = 15;
    std::vector<double> t1, t8, tf;
    auto timed = [&](const sparse_pack& k, dvector& z, dvector& y, ServiceThreadVector* on) {
        const auto t0 = std::chrono::steady_clock::now();
        k.ic_forward(z, p.b, on);
        k.ic_backward(y, z, on);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    auto same = [&] {
        for (int i = 1; i <= n; ++i)
            if (y8[i] != y1[i] || z8[i] != z1[i]) return false;
        return true;
    };
    for (auto _ : state) {
        t1.clear();
        t8.clear();
        tf.clear();
        for (int k = 0; k < rounds; ++k) {
            t1.push_back(timed(pk, z1, y1, nullptr));
            t8.push_back(timed(pk, z8, y8, &pool));
            if (!same()) {
                state.SkipWithError("the pooled sweeps differ from the serial ones");
                return;
            }
            tf.push_back(timed(forced, z8, y8, &pool));
            if (!same()) {
                state.SkipWithError("the pooled sweeps differ from the serial ones");
                return;
            }
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double s1 = median(t1), s8 = median(t8);
    state.counters["serial_us"] = s1 * 1e6;
    state.counters["pooled_us"] = s8 * 1e6;
    state.counters["ratio"] = s1 / s8;
    state.counters["forced_us"] = median(tf) * 1e6;  // every sweep on the pool, whatever the timing says
    state.counters["forced_ratio"] = s1 / median(tf);
    state.counters["stalled"] = pk.stalled_passes();
    int pooled = 0;
    for (int kind = 0; kind < 2; ++kind) pooled += pk.sweep_on_pool(kind) ? 1 : 0;
    state.counters["pooled_share"] = pooled / 2.0;

    // The solve against the known answer.
    const double pi = std::acos(-1.0);
    dvector u(n, -1), b, x;
    for (int gy = 1; gy <= m; ++gy)
        for (int gx = 1; gx <= m; ++gx)
            u[(gy - 1) * m + gx] = std::sin(pi * gx / (m + 1)) * std::sin(pi * gy / (m + 1));
    p.A.mv(b, u);
    dvectorpool vpool;
    sparsecg_control c;
    sparsecg::init(c);
    c.method = cg_orthomin;
    c.preconditioner = pc_ilu;
    c.t1 = 1e-8;
    c.t2 = 0;
    c.P = &P;
    c.vpool = &vpool;
    c.pool = &pool;
    if (!sparsecg::cg(c, p.A, x, b)) state.SkipWithError("solver failed");
    double err = 0, top = 0;
    for (int i = 1; i <= n; ++i) {
        err = std::max(err, std::fabs(x[i] - u[i]));
        top = std::max(top, std::fabs(u[i]));
    }
    state.counters["iterations"] = c.iterations;
    state.counters["max_error"] = err / top;
    check_residual(state, relative_residual(p.A, x, b));
    if (!(err <= 1e-5 * top)) state.SkipWithError("the solution is more than 1e-5 from the known answer");
}

// The two sweeps of the packed incomplete LU factor (level 0, the
// nonsymmetric methods' preconditioner) at 1e6 unknowns without a pool and
// on 8 workers, timed in turn as BM_ICSweepSpeedup does (with the timing
// choice, and with every sweep on the pool), each pooled result compared
// bit for bit with SparseMx::lu_solve's.  Counters: serial_us, pooled_us,
// ratio, forced_us, forced_ratio, stalled.
void BM_ILUSweepSpeedup(benchmark::State& state) {
    problem& p = get_problem(0, int(state.range(0)));
    const int n = p.A.rows;
    ServiceThreadVector pool(8, stdout, stdout);
    SparseMx P;
    dvector d;
    P.fill_in_level(p.A, 0);
    if (!P.factor_diag(d)) {
        state.SkipWithError("factor failed");
        return;
    }
    dvector ref;
    P.lu_solve(ref, d, p.b);
    sparse_pack pk, forced;
    pk.pack(P, true);
    forced.pack(P, true);
    forced.always_pooled(true);
    dvector z1, z8;
    constexpr int rounds = 15;
    std::vector<double> t1, t8, tf;
    auto timed = [&](const sparse_pack& k, dvector& z, ServiceThreadVector* on) {
        const auto t0 = std::chrono::steady_clock::now();
        k.lu_solve(z, d, p.b, on);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    auto same = [&](const dvector& z) {
        return std::memcmp(z.elements(), ref.elements(), sizeof(double) * std::size_t(n)) == 0;
    };
    for (auto _ : state) {
        for (int k = 0; k < rounds; ++k) {
            t1.push_back(timed(pk, z1, nullptr));
            t8.push_back(timed(pk, z8, &pool));
            const bool ok = same(z1) && same(z8);
            tf.push_back(timed(forced, z8, &pool));
            if (!ok || !same(z8)) {
                state.SkipWithError("the packed or pooled sweeps differ from SparseMx::lu_solve");
                return;
            }
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double s1 = median(t1), s8 = median(t8), sf = median(tf);
    state.counters["serial_us"] = s1 * 1e6;
    state.counters["pooled_us"] = s8 * 1e6;
    state.counters["ratio"] = s1 / s8;
    state.counters["forced_us"] = sf * 1e6;
    state.counters["forced_ratio"] = s1 / sf;
    state.counters["stalled"] = pk.stalled_passes();
}

// Assembly into one matrix under its lock: the P2 element blocks of a
// 1e5-node mesh added by 1 or 8 workers (the pattern exists already).
struct assembly_job {
    SparseMx* A;
    int m;
    const dmatrix* K;
    const lvector* map;
    static void run(void* arg, int lo, int hi, int) {
        auto* j = static_cast<assembly_job*>(arg);
        const int N = 2 * j->m + 1;
        lvector eq(6);
        for (int cell = lo; cell <= hi; ++cell) {
            const int cx = (cell - 1) % j->m, cy = (cell - 1) / j->m;
            const int base = 2 * cy * N + 2 * cx + 1;
            const int nodes[6] = {base, base + 2, base + 2 * N + 2, base + 1, base + N + 2, base + N + 1};
            for (int k = 0; k < 6; ++k) eq[k + 1] = nodes[k];
            j->A->load_submatrix(eq, *j->K, *j->map, *j->map);
        }
    }
};

void BM_LoadSubmatrix(benchmark::State& state) {
    problem& p = get_problem(1, 158);
    const int workers = int(state.range(0));
    std::unique_ptr<ServiceThreadVector> pool = std::make_unique<ServiceThreadVector>(workers, stdout, stdout);
    SparseMx A;
    A.copyrows(p.A, 1, 0);
    dmatrix K(6, 6);
    K.fill(1.0);
    lvector map(A.rows);
    for (int i = 1; i <= A.rows; ++i) map[i] = i;
    assembly_job j{&A, 158, &K, &map};
    for (auto _ : state) pool->run(&assembly_job::run, &j, 158 * 158, "matrixthread");
    state.counters["cells"] = 158 * 158;
}

}  // namespace

// Grid sides: 316^2 ~ 1e5 and 1000^2 = 1e6 unknowns; P2 with 158^2 squares
// has 317^2 ~ 1e5 nodes.  Arguments: size, workers.
BENCHMARK(BM_Poisson_Ours)->Args({316, 1})->Args({316, 8})->Args({1000, 1})->Args({1000, 8})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Poisson_AMG)->Args({316, 1})->Args({316, 8})->Args({1000, 1})->Args({1000, 8})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_P2_AMG)->Args({158, 1})->Args({158, 8})->Unit(benchmark::kMillisecond)->Iterations(1);
// Eigen with AMD ordering takes about 300 s at 1e6 unknowns here: that case
// runs only with --amd1e6 (registered in main).
BENCHMARK(BM_Poisson_EigenAMD)->Arg(316)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Poisson_EigenNatural)->Arg(316)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_P2_Ours)->Args({158, 1})->Args({158, 8})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_P2_EigenAMD)->Arg(158)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_P2_EigenNatural)->Arg(158)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MatVec)->Args({1000, 1})->Args({1000, 8})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LoadSubmatrix)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackedMatVec)->Args({1000, 1})->Args({1000, 8})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ICSweeps)->Args({316, 1})->Args({316, 8})->Args({1000, 1})->Args({1000, 8})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ICSweepsPooled)->Args({1000, 2})->Args({1000, 4})->Args({1000, 8})->Unit(benchmark::kMicrosecond)->UseRealTime();
// The sweep speed-up, 8 workers against none, with the checked solve (1e6 unknowns).
BENCHMARK(BM_ICSweepSpeedup)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
// The same for the incomplete LU factor's sweeps.
BENCHMARK(BM_ILUSweepSpeedup)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

namespace {

// The console report with the table of the solves.
class SolveReporter : public fastest_reporter {
public:
    void print_table() const {
        std::printf("\n%-8s %9s %10s %10s %10s %10s %10s %10s %10s %10s %9s\n", "matrix", "n", "ours1_s", "ours8_s",
                    "amg1_s", "amg8_s", "amd_s", "natural_s", "ours1/nat", "amg8/nat", "speed-up");
        struct Row { const char* name; const char* kind; int size; };
        const Row rows[] = {{"poisson", "Poisson", 316}, {"poisson", "Poisson", 1000}, {"p2", "P2", 158}};
        for (const Row& r : rows) {
            const std::string base = std::string("BM_") + r.kind + "_";
            const std::string s = std::to_string(r.size);
            const double o1 = seconds(base + "Ours/" + s + "/1/iterations:1");
            const double o8 = seconds(base + "Ours/" + s + "/8/iterations:1");
            const double a1 = seconds(base + "AMG/" + s + "/1/iterations:1");
            const double a8 = seconds(base + "AMG/" + s + "/8/iterations:1");
            const double eamd = seconds(base + "EigenAMD/" + s + "/iterations:1");
            const double nat = seconds(base + "EigenNatural/" + s + "/iterations:1");
            const int n = r.kind[0] == 'P' && r.kind[1] == 'o' ? r.size * r.size : (2 * r.size + 1) * (2 * r.size + 1);
            std::printf("%-8s %9d %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f %9.2f\n", r.name, n, o1, o8,
                        a1, a8, eamd, nat, o1 / nat, a8 / nat, o1 / o8);
        }
        std::printf("targets: Poisson 1e6 at most 5 s on 8 workers and 15 s on one; speed-up at least 4\n");
        std::printf("(amd_s at 1e6 only with --amd1e6: it takes minutes)\n");
    }
};

}  // namespace

int main(int argc, char** argv) {
    start_benchmark();
    // --amd1e6 adds Eigen's AMD-ordered solve at 1e6 unknowns (minutes).
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--amd1e6") {
            benchmark::RegisterBenchmark("BM_Poisson_EigenAMD", BM_Poisson_EigenAMD)
                ->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    benchmark_args args(argc, argv, 1);
    if (!args.initialise()) return 1;
    SolveReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_table();
    benchmark::Shutdown();
    return 0;
}
