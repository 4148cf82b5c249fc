// A boundary of many short segments, end to end: the unit square whose bottom
// edge zigzags in 4,000 segments of x step 0.00025 and amplitude 0.01 meshes
// and solves within seconds, its mesh (read back from the VTK export) filling
// the polygon's area with every boundary point a node.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e.h"
#include "e2e/vtkmesh.h"

TEST(FineBoundary, AZigzagOfFourThousandSegmentsMeshesInSeconds) {
    const int n = 4000;
    std::vector<std::pair<double, double>> pts{{0, 0}};
    for (int i = 1; i < n; ++i) pts.push_back({double(i) / n, -0.01 * std::sin(2.0 * std::min(i, n - i))});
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
    const e2e::outcome o = box.run("zigzag.pde", 90, "-T1");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    // The whole run on one worker (a Release build takes about 4 s; minutes before the
    // region test asked the zigzag's band by a vertical ray).
    EXPECT_LT(seconds, time_limit::seconds(20.0)) << o.log;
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
