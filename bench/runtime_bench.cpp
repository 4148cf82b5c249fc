// Cost of the trace guard that nearly every function takes, and of one pass of the worker pool.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"

#include "base/runtime/rtcontext.h"
#include "base/runtime/servicethread.h"

namespace {

__attribute__((noinline)) int traced_leaf(int x) {
    QV_TRACE("bench::traced_leaf");
    return x + 1;
}

void BM_TraceGuard(benchmark::State& state) {
    int x = 0;
    for (auto _ : state) benchmark::DoNotOptimize(x = traced_leaf(x));
}
BENCHMARK(BM_TraceGuard);

void empty_job(void*, int lo, int hi, int) { benchmark::DoNotOptimize(lo + hi); }

void BM_PoolPass(benchmark::State& state) {
    ServiceThreadVector pool(int(state.range(0)), stdout, stdout);
    for (auto _ : state) pool.run(empty_job, nullptr, 1000, "bench");
}
BENCHMARK(BM_PoolPass)->Arg(1)->Arg(4)->Arg(8);

}  // namespace

QV_BENCHMARK_MAIN();
