// unique_node of the computational mesh (hash grid) against the plain scan of the base mesh it replaces.
//
// The work is that of copying a surface mesh into a volume mesh: the nodes of
// a k x k lattice are offered twice, in a scrambled order, so the first pass
// appends every node and the second finds each one again.  Both forms must
// return the same node for every point (the run stops otherwise); the summary
// gives the time of both and their ratio at 2,500 and 40,000 nodes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fastest.h"
#include "mesh/model/compmesh.h"

namespace {

// The lattice points of side k, each twice, scrambled with a fixed seed.
const std::vector<dpoint3>& points(int k) {
    static std::vector<dpoint3> pts[2];
    auto& v = pts[k > 100];
    if (!v.empty()) return v;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < k; ++j) v.push_back({i * 0.01 + pass * 1e-7, j * 0.01, 0.5});
    std::mt19937 g(99);
    std::shuffle(v.begin(), v.end(), g);
    return v;
}

// The node numbers the plain scan gives, for the check.
std::vector<int>& answers(int k) {
    static std::vector<int> a[2];
    auto& v = a[k > 100];
    if (v.empty()) {
        coremesh m(meshbasis::tri3);
        for (const dpoint3& p : points(k)) v.push_back(m.unique_node(p, 1e-5, 0));
    }
    return v;
}

void BM_UniqueNodeGrid(benchmark::State& state) {
    int k = int(state.range(0));
    const auto& pts = points(k);
    const auto& want = answers(k);
    for (auto _ : state) {
        compmesh m(nullptr, meshbasis::tri3, true, false);
        for (std::size_t i = 0; i < pts.size(); ++i)
            if (m.unique_node(pts[i], 1e-5, 0) != want[i]) {
                std::fprintf(stderr, "unique_node differs from the scan at point %zu\n", i);
                std::exit(1);
            }
        benchmark::DoNotOptimize(m.NODES);
    }
}

void BM_UniqueNodeScan(benchmark::State& state) {
    int k = int(state.range(0));
    const auto& pts = points(k);
    for (auto _ : state) {
        coremesh m(meshbasis::tri3);
        for (const dpoint3& p : pts) benchmark::DoNotOptimize(m.unique_node(p, 1e-5, 0));
    }
}

}  // namespace

BENCHMARK(BM_UniqueNodeGrid)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UniqueNodeScan)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    benchmark_args args(argc, argv, 3);
    if (!args.initialise()) return 1;
    fastest_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int k : {50, 200}) {
        double g = reporter.seconds("BM_UniqueNodeGrid/" + std::to_string(k) + "");
        double s = reporter.seconds("BM_UniqueNodeScan/" + std::to_string(k) + "/iterations:1");
        std::printf("unique_node, %d nodes: grid %.4f s, scan %.4f s, scan / grid = %.1f\n", k * k, g, s, s / g);
    }
    benchmark::Shutdown();
    return 0;
}
