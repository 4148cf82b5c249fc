// Conjugate gradients with the multigrid cycle on three-dimensional stiffness matrices against Jacobi-preconditioned CG in the same run.
//
// The matrices are those of -Lap u in the unit cube on tetrahedra (six to a
// brick, the interior nodes moved at random by up to 0.12 of a brick; see
// tests/numeric/sparse/laplace3d.h), linear and quadratic, at about 1e5
// unknowns (--large: 1e6).  Each row solves A x = A x* for a smooth
// x* to a relative tolerance of 1e-8 with PCG and the cycle (its build timed
// apart from the iterations) and with PCG and the diagonal, on one worker
// and on eight, and prints iterations, the build time, the time per
// iteration and the whole solve's time over the diagonal's.  Each solve's
// true relative residual must be at most 1e-7 and its error against x* at
// most 1e-5, or the row fails (exit code 1).
//
// Run: build/bench/bench_amg3d [--large] (--box order m runs one box of m^3
// bricks instead; --matrix file one matrix read from a file of native ints
// and doubles: n, then for each row its entry count and that many pairs of
// column (1-based) and value).  The multigrid rows also print the level
// sizes (with the mean entries a row), the operator complexity, and one
// product with A against one cycle.
#include "bench/benchmain.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/containers/dvectorpool.h"
#include "base/runtime/servicethread.h"
#include "numeric/solvers/amg.h"
#include "numeric/solvers/sparsecg.h"
#include "numeric/sparse/sparsemx.h"
#include "tests/numeric/sparse/laplace3d.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct solved {
    bool ok = false;
    int iterations = 0;
    double build = 0, solve = 0;  // seconds
    double relres = 0, error = 0;
};

solved run(SparseMx& A, int precond, ServiceThreadVector* pool, amg_precond* M) {
    const int n = A.rows;
    dvector xs(n), b, x, d(n);
    for (int i = 1; i <= n; ++i) xs[i] = std::sin(i / 3.0) + 0.1 * i / n;
    A.mvthread(b, xs, pool);
    solved out;
    auto t0 = std::chrono::steady_clock::now();
    sparsecg_control c;
    sparsecg::init(c);
    if (precond == pc_amg) {
        if (!M->build(A, {}, pool)) {
            std::printf("    multigrid refused: %s\n", M->refusal_text());
            return out;
        }
        c.amg = M;
    } else {
        for (int i = 1; i <= n; ++i) d[i] = 1.0 / A.get(i, i);
        c.d = &d;
    }
    out.build = seconds_since(t0);
    dvectorpool vpool;
    c.method = cg_pcg;
    c.preconditioner = precond;
    c.t1 = 1e-8;
    c.t2 = 0;
    c.limit = 20000;
    c.vpool = &vpool;
    c.pool = pool;
    t0 = std::chrono::steady_clock::now();
    out.ok = sparsecg::cg(c, A, x, b);
    out.solve = seconds_since(t0);
    out.iterations = c.iterations;
    dvector y;
    A.mvthread(y, x, pool);
    double rr = 0, bb = 0, ee = 0, xx = 0;
    for (int i = 1; i <= n; ++i) {
        rr += (b[i] - y[i]) * (b[i] - y[i]), bb += b[i] * b[i];
        ee += (x[i] - xs[i]) * (x[i] - xs[i]), xx += xs[i] * xs[i];
    }
    out.relres = std::sqrt(rr / bb);
    out.error = std::sqrt(ee / xx);
    return out;
}

bool read_matrix(SparseMx& A, const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    int n = 0;
    if (std::fread(&n, sizeof n, 1, f) != 1 || n < 1) return std::fclose(f), false;
    std::vector<std::vector<std::pair<int, double>>> rows(static_cast<std::size_t>(n));
    std::vector<int> width(std::size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i) {
        int cnt = 0;
        if (std::fread(&cnt, sizeof cnt, 1, f) != 1 || cnt < 0) return std::fclose(f), false;
        rows[std::size_t(i)].resize(std::size_t(cnt));
        for (auto& e : rows[std::size_t(i)])
            if (std::fread(&e.first, sizeof e.first, 1, f) != 1 || std::fread(&e.second, sizeof e.second, 1, f) != 1)
                return std::fclose(f), false;
        width[std::size_t(i) + 1] = cnt;
    }
    std::fclose(f);
    A.construct(n, n);
    A.shape_rows(width);
    for (int i = 0; i < n; ++i) {
        ldvector& row = A.row(i + 1);
        for (std::size_t p = 0; p < rows[std::size_t(i)].size(); ++p) {
            row.key(int(p) + 1) = rows[std::size_t(i)][p].first;
            row.value(int(p) + 1) = rows[std::size_t(i)][p].second;
        }
    }
    return true;
}

bool report(const char* name, SparseMx& A) {
    long entries = 0;
    for (int i = 1; i <= A.rows; ++i) entries += A.row(i).count();
    std::printf("%s: %d unknowns, %ld entries\n", name, A.rows, entries);
    bool good = true;
    for (int workers : {1, 8}) {
        std::unique_ptr<ServiceThreadVector> pool;
        if (workers > 1) pool = std::make_unique<ServiceThreadVector>(workers, stdout, stdout);
        amg_precond M;
        const solved a = run(A, pc_amg, pool.get(), &M);
        if (M.ready()) {
            std::printf("    levels %d:", M.levels());
            for (int l = 0; l < M.levels(); ++l)
                std::printf(" %d(%.1f)", M.level_rows(l), double(M.level_entries(l)) / M.level_rows(l));
            std::printf("  complexity %.2f  test reduction %.3f\n", M.operator_complexity(), M.test_reduction());
            // One product with A and one cycle, each the mean of ten.
            dvector u(A.rows), v(A.rows);
            for (int i = 1; i <= A.rows; ++i) u[i] = std::sin(0.01 * i);
            auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < 10; ++k) A.mvthread(v, u, pool.get());
            const double mv = seconds_since(t0) / 10;
            t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < 10; ++k) M.apply(v, u, pool.get());
            const double cy = seconds_since(t0) / 10;
            std::printf("    product %.2f ms, cycle %.2f ms (%.1f products)\n", 1e3 * mv, 1e3 * cy, cy / mv);
        }
        M.clear();
        const solved j = run(A, pc_dinv, pool.get(), nullptr);
        for (const auto& [label, s] : {std::pair<const char*, const solved&>{"PCG/AMG", a}, {"PCG/DInv", j}}) {
            const bool pass = s.ok && s.relres <= 1e-7 && s.error <= 1e-5;
            good = good && pass;
            std::printf("    %-9s T%d  %5d iterations  build %7.3f s  %8.2f ms/iteration  total %7.3f s  "
                        "residual %.1e  error %.1e%s\n",
                        label, workers, s.iterations, s.build, s.iterations ? 1e3 * s.solve / s.iterations : 0.0,
                        s.build + s.solve, s.relres, s.error, pass ? "" : "  FAILED");
        }
        std::printf("    PCG/AMG over PCG/DInv at T%d: %.3f of the time, %.3f of the iterations\n", workers,
                    (a.build + a.solve) / (j.build + j.solve), double(a.iterations) / std::max(1, j.iterations));
    }
    return good;
}

}  // namespace

int main(int argc, char** argv) {
    start_benchmark();
    bool large = false;
    const char* matrix = nullptr;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--large") == 0) large = true;
        else if (std::strcmp(argv[a], "--matrix") == 0 && a + 1 < argc) matrix = argv[++a];
        else if (std::strcmp(argv[a], "--box") == 0 && a + 2 < argc) {
            laplace3d::box b{std::atoi(argv[a + 2]), std::atoi(argv[a + 1]), 0.12, 1, 1};
            a += 2;
            SparseMx A;
            laplace3d::assemble(A, b);
            return report("box", A) ? 0 : 1;
        }
        else return std::printf("usage: bench_amg3d [--large] [--box order m] [--matrix file]\n"), 2;
    }
    bool good = true;
    if (matrix) {
        SparseMx A;
        if (!read_matrix(A, matrix)) return std::printf("cannot read %s\n", matrix), 2;
        return report(matrix, A) ? 0 : 1;
    }
    struct row {
        const char* name;
        laplace3d::box box;
        bool large;  // about 1e6 unknowns (else 1e5)
    };
    // (m + 1)^3 and (2 m + 1)^3 nodes.
    const row rows[] = {{"P1 m=46", {46, 1, 0.12, 1, 1}, false},
                        {"P2 m=23", {23, 2, 0.12, 1, 1}, false},
                        {"P1 m=99", {99, 1, 0.12, 1, 1}, true},
                        {"P2 m=50", {50, 2, 0.12, 1, 1}, true}};
    for (const row& r : rows) {
        if (r.large != large) continue;
        SparseMx A;
        laplace3d::assemble(A, r.box);
        good = report(r.name, A) && good;
    }
    return good ? 0 : 1;
}
