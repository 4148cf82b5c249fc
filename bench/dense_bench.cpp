// Measures dense LU (dmatrix::lu_decompose) against Eigen 3's PartialPivLU,
// and the symmetric eigen solvers (Householder + QL through
// dmatrix::gen_sym_eigen with B = I, and cyclic Jacobi) against Eigen 3's
// SelfAdjointEigenSolver, at n = 50, 200 and 500.
//
// Run: build-*/bench/bench_dense (see README).  Every case times both
// sides on the same matrix and reports ours_ms, eigen_ms and their ratio.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"

#include <chrono>
#include <cmath>

#include <eigen3/Eigen/Dense>

#include "numeric/dense/dmatrix.h"
#include "numeric/dense/matrixpool.h"

namespace {

// A fixed pseudo-random matrix, symmetric when asked, with a boosted diagonal.
void fill_matrix(dmatrix& a, Eigen::MatrixXd& e, int n, bool symmetric) {
    a.Release();
    a.Create(n, n, 0);
    e.resize(n, n);
    unsigned s = 2024u + unsigned(n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            s = s * 1103515245u + 12345u;
            a(i, j) = double((s >> 16) % 2000) / 1000.0 - 1.0;
        }
    if (symmetric) a.symmetrize();
    for (int i = 1; i <= n; ++i) a(i, i) += 2;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) e(i - 1, j - 1) = a(i, j);
}

double elapsed_ms(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Runs ours and Eigen's once per benchmark iteration and reports the means.
template <class Ours, class Theirs>
void compare(benchmark::State& state, Ours ours, Theirs theirs) {
    double t_ours = 0, t_eigen = 0;
    int reps = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        ours();
        t_ours += elapsed_ms(t0);
        t0 = std::chrono::steady_clock::now();
        theirs();
        t_eigen += elapsed_ms(t0);
        ++reps;
    }
    state.counters["ours_ms"] = t_ours / reps;
    state.counters["eigen_ms"] = t_eigen / reps;
    state.counters["ratio"] = t_ours / t_eigen;
}

void BM_LU(benchmark::State& state) {
    const int n = int(state.range(0));
    dmatrix a, work;
    Eigen::MatrixXd e;
    fill_matrix(a, e, n, false);
    dvector scale;
    lvector piv;
    compare(
        state,
        [&] {
            work.copy(a);
            benchmark::DoNotOptimize(dmatrix::lu_decompose(work, scale, piv));
        },
        [&] {
            Eigen::PartialPivLU<Eigen::MatrixXd> lu(e);
            benchmark::DoNotOptimize(lu.matrixLU().data());
        });
}

void BM_SymEigenHouseholderQL(benchmark::State& state) {
    const int n = int(state.range(0));
    dmatrix a, id, Z;
    Eigen::MatrixXd e;
    fill_matrix(a, e, n, true);
    id.Create(n, n, 0);
    id.set_diag(0, 1);
    dvector lambda;
    compare(
        state, [&] { benchmark::DoNotOptimize(dmatrix::gen_sym_eigen(Z, lambda, a, id)); },
        [&] {
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(e);
            benchmark::DoNotOptimize(es.eigenvalues().data());
        });
}

void BM_SymEigenJacobi(benchmark::State& state) {
    const int n = int(state.range(0));
    dmatrix a, work, V;
    Eigen::MatrixXd e;
    fill_matrix(a, e, n, true);
    dvector d;
    dmatrixwork& w = dmatrix::workspace();
    compare(
        state,
        [&] {
            work.copy(a);
            benchmark::DoNotOptimize(dmatrix::jacobi_eigen(work, d, V, w));
        },
        [&] {
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(e);
            benchmark::DoNotOptimize(es.eigenvalues().data());
        });
}

}  // namespace

BENCHMARK(BM_LU)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SymEigenHouseholderQL)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SymEigenJacobi)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(2);

QV_BENCHMARK_MAIN();
