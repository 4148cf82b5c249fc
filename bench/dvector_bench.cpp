// dvector dot, axpy and element access against the same loops over a plain std::vector<double>.
//
// Each kernel runs at 1e3 .. 1e7 elements: the plain loop, the serial
// dvector member, and (dot and axpy) the pooled member on a pool of 8
// workers.  After the run a table gives, per kernel and size, the serial
// time over the plain loop (the target is at most 1.10) and the pooled time
// over the serial one (below 1 at 1e7 means the pool pays).  By default
// every benchmark runs 5 times in random interleaving and the table uses
// each one's fastest run, which keeps the ratios steady on a busy machine.
#include <benchmark/benchmark.h>

#include "bench/fastest.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/containers/dvector.h"
#include "base/runtime/servicethread.h"

namespace {

ServiceThreadVector* pool8 = nullptr;

std::vector<double> plain_values(int n, double shift) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[std::size_t(i)] = std::sin(i * 0.001 + shift);
    return v;
}
dvector dvector_values(int n, double shift) {
    dvector v(n);
    for (int i = 1; i <= n; ++i) v[i] = std::sin((i - 1) * 0.001 + shift);
    return v;
}
// The plain loops, each in a function of its own like the dvector kernels,
// and vectorised by the compiler (the sum with its licence to reorder).
[[gnu::noinline]] double plain_dot(const std::vector<double>& x, const std::vector<double>& y, int n) {
    double s = 0;
#pragma omp simd reduction(+ : s)
    for (int i = 0; i < n; ++i) s += x[std::size_t(i)] * y[std::size_t(i)];
    return s;
}
[[gnu::noinline]] void plain_axpy(std::vector<double>& y, double a, const std::vector<double>& x, int n) {
    for (int i = 0; i < n; ++i) y[std::size_t(i)] += a * x[std::size_t(i)];
}
void set_bytes(benchmark::State& st, int n, int arrays) {
    st.SetBytesProcessed(std::int64_t(st.iterations()) * n * arrays * std::int64_t(sizeof(double)));
}

// ---- dot ----

void BM_dot_plain(benchmark::State& st) {
    int n = int(st.range(0));
    auto x = plain_values(n, 0.1), y = plain_values(n, 0.7);
    for (auto _ : st) benchmark::DoNotOptimize(plain_dot(x, y, n));
    set_bytes(st, n, 2);
}
void BM_dot_serial(benchmark::State& st) {
    int n = int(st.range(0));
    dvector x = dvector_values(n, 0.1), y = dvector_values(n, 0.7);
    for (auto _ : st) benchmark::DoNotOptimize(x.dot_serial(y));
    set_bytes(st, n, 2);
}
void BM_dot_pooled(benchmark::State& st) {
    int n = int(st.range(0));
    dvector x = dvector_values(n, 0.1), y = dvector_values(n, 0.7);
    for (auto _ : st) benchmark::DoNotOptimize(x.dot(y, 0, pool8));
    set_bytes(st, n, 2);
}

// ---- axpy: y += a x ----

void BM_axpy_plain(benchmark::State& st) {
    int n = int(st.range(0));
    auto x = plain_values(n, 0.1), y = plain_values(n, 0.7);
    for (auto _ : st) {
        plain_axpy(y, 1e-9, x, n);
        benchmark::ClobberMemory();
    }
    set_bytes(st, n, 3);
}
void BM_axpy_serial(benchmark::State& st) {
    int n = int(st.range(0));
    dvector x = dvector_values(n, 0.1), y = dvector_values(n, 0.7);
    for (auto _ : st) {
        y.addw_serial(1e-9, x);
        benchmark::ClobberMemory();
    }
    set_bytes(st, n, 3);
}
void BM_axpy_pooled(benchmark::State& st) {
    int n = int(st.range(0));
    dvector x = dvector_values(n, 0.1), y = dvector_values(n, 0.7);
    for (auto _ : st) {
        y.addw(1e-9, x, pool8);
        benchmark::ClobberMemory();
    }
    set_bytes(st, n, 3);
}

// ---- element access: v[i] = v[i] c + 1 through operator[] ----

void BM_access_plain(benchmark::State& st) {
    int n = int(st.range(0));
    auto v = plain_values(n, 0.3);
    for (auto _ : st) {
        for (int i = 0; i < n; ++i) v[std::size_t(i)] = v[std::size_t(i)] * 0.5 + 1.0;
        benchmark::ClobberMemory();
    }
    set_bytes(st, n, 2);
}
void BM_access_serial(benchmark::State& st) {
    int n = int(st.range(0));
    dvector v = dvector_values(n, 0.3);
    for (auto _ : st) {
        for (int i = 1; i <= v.count(); ++i) v[i] = v[i] * 0.5 + 1.0;
        benchmark::ClobberMemory();
    }
    set_bytes(st, n, 2);
}

#define QV_SIZES RangeMultiplier(10)->Range(1000, 10000000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_dot_plain)->QV_SIZES;
BENCHMARK(BM_dot_serial)->QV_SIZES;
BENCHMARK(BM_dot_pooled)->QV_SIZES->UseRealTime();
BENCHMARK(BM_axpy_plain)->QV_SIZES;
BENCHMARK(BM_axpy_serial)->QV_SIZES;
BENCHMARK(BM_axpy_pooled)->QV_SIZES->UseRealTime();
BENCHMARK(BM_access_plain)->QV_SIZES;
BENCHMARK(BM_access_serial)->QV_SIZES;

// The console report with the ratio table of every kernel and size.
class RatioReporter : public fastest_reporter {
public:
    // Per kernel and size: serial / plain and pooled / serial.
    void print_ratios() const {
        std::printf("\n%-8s %10s %14s %14s %14s\n", "kernel", "n", "serial/plain", "pooled/serial", "pooled/plain");
        for (const char* k : {"dot", "axpy", "access"}) {
            for (long n = 1000; n <= 10000000; n *= 10) {
                auto t = [&](const char* form) {
                    std::string key = std::string("BM_") + k + "_" + form + "/" + std::to_string(n);
                    if (std::string(form) == "pooled") key += "/real_time";
                    return seconds(key);
                };
                double plain = t("plain"), serial = t("serial"), pooled = t("pooled");
                if (std::isnan(plain) || std::isnan(serial)) continue;
                std::printf("%-8s %10ld %14.3f", k, n, serial / plain);
                if (!std::isnan(pooled)) std::printf(" %14.3f %14.3f", pooled / serial, pooled / plain);
                std::printf("\n");
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark_args args(argc, argv, 5);
    if (!args.initialise()) return 1;
    ServiceThreadVector pool(8, stdout, stdout);
    pool8 = &pool;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
