// Joint merging and region lookup of the problem domain against the plain scans they replace.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"

#include <vector>

#include "domain/domain.h"

namespace {

// A LIST of n points on a jittered grid, each merged through joint_at2.
void BM_JointList(benchmark::State& st) {
    int n = int(st.range(0));
    for (auto _ : st) {
        domain d;
        d.bounds.user_lock = {1e-4, 1e-4, 1e-4};
        for (int i = 0; i < n; ++i) d.joints.joint_at2((i % 100) * 0.5 + 0.001 * (i % 7), (i / 100) * 0.5, d.bounds);
        benchmark::DoNotOptimize(d.joints.count);
    }
    st.SetComplexityN(n);
}

// The same points with the lowest-number scan that the index answers for.
void BM_JointListScan(benchmark::State& st) {
    int n = int(st.range(0));
    for (auto _ : st) {
        domain d;
        d.bounds.user_lock = {1e-4, 1e-4, 1e-4};
        for (int i = 0; i < n; ++i) {
            double x = (i % 100) * 0.5 + 0.001 * (i % 7), y = (i / 100) * 0.5;
            int found = 0;
            for (int j = 1; j <= d.joints.count && !found; ++j)
                if (std::abs(d.joints[j].x - x) <= 1e-4 && std::abs(d.joints[j].y - y) <= 1e-4) found = j;
            if (!found) d.joints.new_joint(x, y);
        }
        benchmark::DoNotOptimize(d.joints.count);
    }
    st.SetComplexityN(n);
}

// A k x k checkerboard of square regions.
void board(domain& d, int k) {
    std::vector<int> j((k + 1) * (k + 1));
    for (int a = 0; a <= k; ++a)
        for (int b = 0; b <= k; ++b) j[a * (k + 1) + b] = d.joints.new_joint(a, b);
    for (int a = 0; a < k; ++a)
        for (int b = 0; b < k; ++b) {
            int l = d.loops.new_loop();
            int c[4] = {j[a * (k + 1) + b], j[(a + 1) * (k + 1) + b], j[(a + 1) * (k + 1) + b + 1], j[a * (k + 1) + b + 1]};
            for (int q = 0; q < 4; ++q) d.loops.add_edge(l, d.edges.make_line_edge(d.joints, c[q], c[(q + 1) % 4], d.bounds));
            int r = d.regions.new_region(includereg, 0, 1);
            d.regions[r].loops.append(l);
        }
    d.bound_regions();
}

void BM_FindRegion(benchmark::State& st) {
    int k = int(st.range(0));
    domain d;
    board(d, k);
    int i = 0;
    for (auto _ : st) {
        dpoint p{(i % 997) * k / 997.0 + 1e-3, (i % 991) * k / 991.0 + 1e-3};
        benchmark::DoNotOptimize(d.find_region(p));
        ++i;
    }
}

void BM_FindRegionScan(benchmark::State& st) {
    int k = int(st.range(0));
    domain d;
    board(d, k);
    int i = 0;
    for (auto _ : st) {
        dpoint p{(i % 997) * k / 997.0 + 1e-3, (i % 991) * k / 991.0 + 1e-3};
        int found = 0;
        for (int r = d.regions.count; r >= 1 && !found; --r)
            if (d.test_region(p, r) >= 0) found = r;
        benchmark::DoNotOptimize(found);
        ++i;
    }
}

}  // namespace

BENCHMARK(BM_JointList)->Arg(1000)->Arg(10000);
BENCHMARK(BM_JointListScan)->Arg(1000)->Arg(10000);
BENCHMARK(BM_FindRegion)->Arg(10)->Arg(40);
BENCHMARK(BM_FindRegionScan)->Arg(10)->Arg(40);
QV_BENCHMARK_MAIN();
