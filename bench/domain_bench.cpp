// Joint merging, region lookup and the mesh-density features of the problem domain against the plain scans they replace.
//
// The feature cases build the joint sizes and edge spacing tables of a wavy
// circle drawn as a fine polygon (as an imported drawing gives it) with a
// lattice of square holes, once with the grids of boxes and the strips of
// the ray test, once with the plain scans; the tables must agree exactly
// (the run stops otherwise), and the summary gives both times and their
// ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "bench/fastest.h"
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

// The polygon of n segments on r = 1 + 0.05 sin(7 t) with h x h square holes
// in its middle, analysed as a script's domain is.
void fine_domain(domain& d, int n, int h) {
    d.dimension = 2;
    std::vector<int> ring(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        double t = 2 * std::numbers::pi * k / n, r = 1 + 0.05 * std::sin(7 * t);
        ring[std::size_t(k)] = d.joints.joint_at2(r * std::cos(t), r * std::sin(t), d.bounds);
    }
    int region = d.regions.new_region(includereg, 0, 1);
    int outer = d.loops.new_loop();
    for (int k = 0; k < n; ++k)
        d.loops.add_edge(outer, d.edges.make_line_edge(d.joints, ring[std::size_t(k)], ring[std::size_t((k + 1) % n)], d.bounds));
    d.regions[region].loops.append(outer);
    for (int a = 0; a < h; ++a)
        for (int b = 0; b < h; ++b) {
            double x = -0.5 + (a + 0.3) / h, y = -0.5 + (b + 0.3) / h, w = 0.4 / h;
            int c[4] = {d.joints.joint_at2(x, y, d.bounds), d.joints.joint_at2(x, y + w, d.bounds),
                        d.joints.joint_at2(x + w, y + w, d.bounds), d.joints.joint_at2(x + w, y, d.bounds)};
            int hole = d.loops.new_loop();
            for (int q = 0; q < 4; ++q) d.loops.add_edge(hole, d.edges.make_line_edge(d.joints, c[q], c[(q + 1) % 4], d.bounds));
            d.regions[region].loops.append(hole);
        }
    d.build_2d_domain();
}

// The tables of one feature build: joint sizes, then every edge's points, spacings and distances.
std::vector<double> feature_tables(const domain& d) {
    std::vector<double> t;
    for (int j = 1; j <= d.joints.count; ++j) t.push_back(d.joints[j].size);
    for (int i = 1; i <= d.edges.count; ++i) {
        const edgerec& E = d.edges[i];
        t.push_back(E.fspacing.count());
        for (int k = 1; k <= E.fspacing.count(); ++k) {
            t.push_back(E.fpoints[k].x);
            t.push_back(E.fpoints[k].y);
            t.push_back(E.fspacing[k]);
            t.push_back(E.fdistance[k]);
        }
    }
    return t;
}

// The plain scans' tables by case, for the check of the grids' run.
std::map<int, std::vector<double>>& scan_tables() {
    static std::map<int, std::vector<double>> t;
    return t;
}

void features_case(benchmark::State& st, bool grids) {
    int n = int(st.range(0)), h = int(st.range(1));
    st.SetLabel(std::to_string(h * h) + " holes");
    for (auto _ : st) {
        st.PauseTiming();
        domain d;
        fine_domain(d, n, h);
        d.feature_grids = grids;
        st.ResumeTiming();
        d.build_features(15);
        st.PauseTiming();
        std::vector<double> t = feature_tables(d);
        auto& want = scan_tables()[n * 1000 + h];
        if (!grids) {
            want = t;
        } else if (want.empty() && st.range(2)) {
            // The cases run interleaved: the scan may not have run yet.
            domain plain;
            fine_domain(plain, n, h);
            plain.feature_grids = false;
            plain.build_features(15);
            want = feature_tables(plain);
        }
        if (grids && st.range(2) && t != want) {
            std::fprintf(stderr, "The feature tables of the grids differ from the plain scan's (%d segments)\n", n);
            std::exit(1);
        }
        st.ResumeTiming();
    }
}

void BM_FeaturesScan(benchmark::State& st) { features_case(st, false); }
void BM_FeaturesGrid(benchmark::State& st) { features_case(st, true); }

}  // namespace

// Arguments: segments, holes per side, and 1 where the tables are checked against the scan's.
BENCHMARK(BM_FeaturesScan)->Args({1000, 10, 1})->Args({2000, 20, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FeaturesGrid)->Args({1000, 10, 1})->Args({2000, 20, 1})->Unit(benchmark::kMillisecond);
// The size an imported drawing gives, where the scans take minutes: the grids alone.
BENCHMARK(BM_FeaturesGrid)->Args({20000, 30, 0})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_JointList)->Arg(1000)->Arg(10000);
BENCHMARK(BM_JointListScan)->Arg(1000)->Arg(10000);
BENCHMARK(BM_FindRegion)->Arg(10)->Arg(40);
BENCHMARK(BM_FindRegionScan)->Arg(10)->Arg(40);
int main(int argc, char** argv) {
    benchmark_args args(argc, argv, 1);
    if (!args.initialise()) return 1;
    fastest_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (auto [n, h] : {std::pair{1000, 10}, std::pair{2000, 20}}) {
        std::string tail = "/" + std::to_string(n) + "/" + std::to_string(h) + "/1";
        double g = reporter.seconds("BM_FeaturesGrid" + tail);
        double s = reporter.seconds("BM_FeaturesScan" + tail + "/iterations:1");
        if (std::isnan(g) || std::isnan(s)) continue;
        std::printf("features, %d segments and %d holes: grids %.3f s, scans %.3f s, scans / grids = %.1f "
                    "(same tables)\n", n, h * h, g, s, s / g);
    }
    benchmark::Shutdown();
    return 0;
}
