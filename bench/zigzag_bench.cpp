// The grid stage of a plane boundary of many short segments: a zigzag bottom edge of 1,000, 4,000 and 16,000 segments.
//
// The unit square whose bottom edge is a polyline of n segments, x steps of
// 1/n and y = -(40/n) sin(2 min(i, n - i)) at its i-th point (amplitude 0.01
// at 4,000 segments): each segment keeps its shape as n grows, so the mesh
// grows as n and the grid stage should grow as n log n.  Each size runs the
// script as the program does (parse, then the grid stage on one worker) and
// times the grid stage.  The mesh is checked before its time counts: its
// area (bench/meshintegral.h) equals the polygon's to 1e-9, and every point
// of the boundary is a mesh node.  It prints the time per segment and the
// ratio of each size's time to the last's against n log n.
// `--n N` runs one size.
#include "bench/benchmain.h"
#include "bench/meshintegral.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"

namespace fs = std::filesystem;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The boundary's points in order from (0, 0): the zigzag, then the square's other corners.
std::vector<std::pair<double, double>> boundary(int n) {
    std::vector<std::pair<double, double>> pts{{0, 0}};
    for (int i = 1; i < n; ++i) pts.push_back({double(i) / n, -(40.0 / n) * std::sin(2.0 * std::min(i, n - i))});
    pts.insert(pts.end(), {{1, 0}, {1, 1}, {0, 1}});
    return pts;
}

std::string script(const std::vector<std::pair<double, double>>& pts) {
    std::string s = "TITLE 'zigzag'\nSELECT threads=1 regrid=off\nCOORDINATES cartesian2\nVARIABLES u\n"
                    "EQUATIONS u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = 0 LINE";
    char at[80];
    for (std::size_t k = 1; k < pts.size(); ++k) {
        std::snprintf(at, sizeof at, " TO (%.17g, %.17g)\n", pts[k].first, pts[k].second);
        s += at;
    }
    return s + " TO CLOSE\nEND\n";
}

// What one run gave.
struct result {
    double seconds = -1;  // the grid stage
    int nodes = 0, cells = 0;
    std::string fault;  // the first fault of the mesh or the run
};
result current;
std::vector<std::pair<double, double>> points;
int (*standard_grid)(pdedat&) = nullptr;

// The mesh's checks: its area is the polygon's, every boundary point a node.
void check_mesh(pdedat& p) {
    double polygon = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const auto &a = points[k], &b = points[(k + 1) % points.size()];
        polygon += 0.5 * (a.first * b.second - b.first * a.second);
    }
    const double area = meshintegral::integrate(p, [](double, double, double) { return 1.0; });
    char text[160];
    if (!(std::fabs(area - polygon) <= 1e-9)) {
        std::snprintf(text, sizeof text, "the mesh's area is %.15g, the polygon's %.15g", area, polygon);
        current.fault = text;
        return;
    }
    const compmesh& m = *p.mesh;
    std::vector<std::pair<double, double>> nodes;
    for (int k = 1; k <= m.NODES; ++k) nodes.push_back({m.POS[k].x, m.POS[k].y});
    std::sort(nodes.begin(), nodes.end());
    for (const auto& q : points) {
        auto it = std::lower_bound(nodes.begin(), nodes.end(), std::make_pair(q.first - 1e-12, -1e300));
        bool found = false;
        for (; it != nodes.end() && it->first <= q.first + 1e-12 && !found; ++it) found = std::fabs(it->second - q.second) <= 1e-12;
        if (!found) {
            std::snprintf(text, sizeof text, "the boundary point (%.17g, %.17g) is not a mesh node", q.first, q.second);
            current.fault = text;
            return;
        }
    }
}

// The grid stage, timed and checked; the run ends after it.
int timed_grid(pdedat& p) {
    const double t0 = now();
    const int next = standard_grid(p);
    current.seconds = now() - t0;
    if (next != RUN_ANALYZE || !p.mesh) {
        current.fault = "the grid stage did not finish";
        return next;
    }
    current.nodes = p.mesh->NODES;
    current.cells = p.live_cells();
    check_mesh(p);
    return RUN_NEXTSTAGE;
}

result run(int n) {
    current = result{};
    points = boundary(n);
    fs::path dir = fs::temp_directory_path() / ("qv_zigzag_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "zigzag.pde").string();
    std::ofstream(file) << script(points);
    static FILE* sink = std::fopen("/dev/null", "w");
    headless_run_host host(sink);
    run_options opts;
    opts.headless = opts.silent = opts.close_when_done = true;
    opts.threads = 1;
    {
        PDEThread t(file.c_str(), &host, opts);
        standard_grid = t.stages.grid;
        t.stages.grid = timed_grid;
        t.run();
        for (int k = 0; k < 3000000; ++k) {
            int s = t.state();
            if (s == RUN_EXIT || (s == RUN_IDLE && t.outcome() != outcome_none)) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (current.fault.empty() && !t.last_error.empty()) current.fault = t.last_error;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return current;
}

}  // namespace

int main(int argc, char** argv) {
    start_benchmark();
    std::vector<int> sizes = {1000, 4000, 16000};
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--n") == 0 && i + 1 < argc) sizes = {std::atoi(argv[++i])};
    std::printf("the unit square with a zigzag bottom of n segments, the grid stage on one worker\n");
    std::printf("%8s %10s %10s %10s %12s %14s\n", "n", "nodes", "cells", "seconds", "us/segment", "ratio (nlogn)");
    int failures = 0;
    double last = 0;
    int last_n = 0;
    for (int n : sizes) {
        result r = run(n);
        if (!r.fault.empty() || r.seconds < 0) {
            std::printf("%8d FAILED: %s\n", n, r.fault.c_str());
            ++failures;
            continue;
        }
        char ratio[40] = "";
        if (last_n > 0)
            std::snprintf(ratio, sizeof ratio, "%.2f (%.2f)", r.seconds / last,
                          n * std::log(double(n)) / (last_n * std::log(double(last_n))));
        std::printf("%8d %10d %10d %10.2f %12.1f %14s\n", n, r.nodes, r.cells, r.seconds, 1e6 * r.seconds / n, ratio);
        std::fflush(stdout);
        last = r.seconds, last_n = n;
    }
    return failures ? 1 : 0;
}
