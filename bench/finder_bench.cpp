// Cell finder on structured triangle meshes: build time, and queries per second against mesh size (1e4 to 1e6 cells).
//
// A unit square of n x n squares, two triangles each, is built once per size
// (about 1e4, 1e5 and 1e6 triangles).  The first benchmark times the build of
// the finder (box tree of cell centres and bucket grid); the second asks for
// the cell of 1e6 uniformly random points in the square as one batch
// (find_cells, the way plots and exports ask); the third asks for the same
// points one at a time in their random order (find_cell).  The summary after
// the run gives the build time and the queries per second of each size and,
// for both forms, the ratio of the time per query at the largest size to
// that at the smallest: below 2 for the batch.  Single queries in random
// order are bound by memory latency once the mesh outgrows the caches, so
// their ratio is larger.  Each benchmark runs 3 times; the summary uses the
// fastest run.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "mesh/model/coremesh.h"

namespace {

constexpr int queries = 1000000;

// The structured mesh of about `cells` triangles, built once per size.
coremesh& structured_mesh(int cells) {
    static std::map<int, std::unique_ptr<coremesh>> meshes;
    auto& slot = meshes[cells];
    if (slot) return *slot;
    slot = std::make_unique<coremesh>(meshbasis::tri3);
    coremesh& m = *slot;
    const int n = int(std::lround(std::sqrt(cells / 2.0)));
    m.node_grow = m.cell_grow = 1 << 16;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) m.new_node_xy(double(i) / n, double(j) / n, 0);
    auto id = [n](int i, int j) { return 1 + i + (n + 1) * j; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            m.new_triangle(id(i, j), id(i + 1, j), id(i + 1, j + 1), 1);
            m.new_triangle(id(i, j), id(i + 1, j + 1), id(i, j + 1), 1);
        }
    m.resolve_nabors2();
    return m;
}

const std::vector<dpoint3>& random_points() {
    static std::vector<dpoint3> pts = [] {
        std::vector<dpoint3> v(queries);
        std::mt19937_64 gen(12345);
        std::uniform_real_distribution<double> u(0, 1);
        for (auto& p : v) p = {u(gen), u(gen), 0};
        return v;
    }();
    return pts;
}

std::map<int, double> best_build;   // seconds
std::map<int, double> best_query;   // seconds per query, one at a time
std::map<int, double> best_batch;   // seconds per query, as one batch

// Keeps the least of the values seen.
void keep_least(double& slot, double v) {
    if (slot == 0 || v < slot) slot = v;
}

void BM_FinderBuild(benchmark::State& state) {
    coremesh& m = structured_mesh(int(state.range(0)));
    for (auto _ : state) {
        m.cellfinder.built = 0;
        auto t0 = std::chrono::steady_clock::now();
        m.cellfinder.build_finder(&m, 0);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        keep_least(best_build[int(state.range(0))], s);
    }
    state.counters["cells"] = m.NCELLS;
    state.counters["boxes"] = m.cellfinder.boxes();
}

void BM_FinderQuery(benchmark::State& state) {
    coremesh& m = structured_mesh(int(state.range(0)));
    m.cellfinder.build_finder(&m, 0);
    const auto& pts = random_points();
    cell_record rec;
    cell_point r(&rec);
    long long found = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (const dpoint3& p : pts) {
            r.point[0] = p.x;
            r.point[1] = p.y;
            r.point[2] = 0;
            found += m.cellfinder.find_cell(r, 1e-9) > 0;
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        keep_least(best_query[int(state.range(0))], s / queries);
    }
    benchmark::DoNotOptimize(found);
    if (found != static_cast<long long>(state.iterations()) * queries) state.SkipWithError("a point was not found");
    state.SetItemsProcessed(state.iterations() * queries);
    state.counters["cells"] = m.NCELLS;
}

void BM_FinderBatch(benchmark::State& state) {
    coremesh& m = structured_mesh(int(state.range(0)));
    m.cellfinder.build_finder(&m, 0);
    const auto& pts = random_points();
    std::vector<int> out(queries);
    cell_record rec;
    cell_point r(&rec);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        m.cellfinder.find_cells(pts.data(), queries, out.data(), r, 1e-9);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        keep_least(best_batch[int(state.range(0))], s / queries);
    }
    if (std::count_if(out.begin(), out.end(), [](int c) { return c <= 0; }) > 0)
        state.SkipWithError("a point was not found");
    state.SetItemsProcessed(state.iterations() * queries);
    state.counters["cells"] = m.NCELLS;
}

}  // namespace

BENCHMARK(BM_FinderBuild)->Arg(10000)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinderBatch)->Arg(10000)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinderQuery)->Arg(10000)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    start_benchmark();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%10s %10s %14s %12s %14s %12s\n", "cells", "build ms", "batch q/s", "ns/query", "single q/s",
                "ns/query");
    for (auto& [cells, q] : best_batch) {
        double single = best_query.count(cells) ? best_query[cells] : 0;
        std::printf("%10d %10.1f %14.0f %12.1f %14.0f %12.1f\n", structured_mesh(cells).NCELLS,
                    1e3 * best_build[cells], 1 / q, 1e9 * q, single > 0 ? 1 / single : 0, 1e9 * single);
    }
    auto ratio = [](std::map<int, double>& t, const char* what) {
        if (!t.count(10000) || !t.count(1000000)) return;
        double x = t[1000000] / t[10000];
        std::printf("time per query, 1e6 cells over 1e4 cells, %s: %.2f\n", what, x);
    };
    ratio(best_batch, "batch");
    ratio(best_query, "single queries in random order");
    benchmark::Shutdown();
    return 0;
}
