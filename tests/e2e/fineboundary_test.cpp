// A boundary of many short segments, end to end: the unit square whose bottom
// edge zigzags in n segments of x step 1/n and amplitude 40/n (0.01 at 4,000
// segments) meshes and solves within seconds, its mesh (read back from the
// VTK export) filling the polygon's area with every boundary point a node.
// At 16,000 segments the run guards the grid stage's growth with the count.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/time_limit.h"
#include "e2e/e2e.h"
#include "e2e/vtkmesh.h"

namespace {

// The run of the zigzag square of n segments within the given seconds of a Release build.
void zigzag_run(int n, double limit) {
    std::vector<std::pair<double, double>> pts{{0, 0}};
    for (int i = 1; i < n; ++i) pts.push_back({double(i) / n, -(40.0 / n) * std::sin(2.0 * std::min(i, n - i))});
    pts.insert(pts.end(), {{1, 0}, {1, 1}, {0, 1}});
    std::string script = "TITLE 'zigzag'\nSELECT threads=1 regrid=off\nCOORDINATES cartesian2\nVARIABLES u\n"
                         "EQUATIONS u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n"
                         "    VALUE(u) = 0 LINE";
    char at[80];
    for (std::size_t k = 1; k < pts.size(); ++k) {
        std::snprintf(at, sizeof at, " TO (%.17g, %.17g)\n", pts[k].first, pts[k].second);
        script += at;
    }
    script += " TO CLOSE\nPLOTS\n  VTK(u)\nEND\n";
    double polygon = 0;
    for (std::size_t k = 0; k < pts.size(); ++k) {
        const auto &a = pts[k], &b = pts[(k + 1) % pts.size()];
        polygon += 0.5 * (a.first * b.second - b.first * a.second);
    }

    e2e::sandbox box;
    box.write("zigzag.pde", script);
    const auto t0 = std::chrono::steady_clock::now();
    const e2e::outcome o = box.run("zigzag.pde", int(time_limit::seconds(4 * limit)), "-T1");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    EXPECT_LT(seconds, time_limit::seconds(limit)) << o.log;
    std::printf("  %d segments: the run took %.1f s\n", n, seconds);
    ASSERT_TRUE(box.exists("zigzag_01.vtk")) << o.log;
    const e2e::vtk_mesh m(box.read("zigzag_01.vtk"));
    EXPECT_NEAR(m.area(), polygon, 1e-9);
    std::vector<std::pair<double, double>> nodes;
    for (std::size_t k = 0; k + 2 < m.xyz.size(); k += 3) nodes.push_back({m.xyz[k], m.xyz[k + 1]});
    std::sort(nodes.begin(), nodes.end());
    // The export writes 9 digits: a node within 2e-9 of a point is that point.
    const double tol = 2e-9;
    int missing = 0;
    for (const auto& q : pts) {
        auto it = std::lower_bound(nodes.begin(), nodes.end(), std::make_pair(q.first - tol, -1e300));
        bool found = false;
        for (; it != nodes.end() && it->first <= q.first + tol && !found; ++it) found = std::fabs(it->second - q.second) <= tol;
        missing += !found;
    }
    EXPECT_EQ(missing, 0) << "boundary points that are not mesh nodes";
}

}  // namespace

// The whole run on one worker.  A Release build takes about 3 s at 4,000
// segments (minutes before the region test asked the zigzag's band by a
// vertical ray) and 15 to 20 s at 16,000 on a loaded machine (30 to 50 s
// while the feature build's searches asked a uniform grid, whose cells
// each held about the square root of the count of the boundary's edges).
TEST(FineBoundary, AZigzagOfManySegmentsMeshesInSeconds) {
    const struct { int segments; double seconds; } rows[] = {{4000, 20}, {16000, 45}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.segments);
        zigzag_run(r.segments, r.seconds);
    }
}
