// The size of the cells the three-dimensional front leaves inside a region:
// deep inside the unit cube the edges keep to the spacing asked for, as
// they do at the walls.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>

#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "tests/mesh/front3d/shells3.h"

namespace {

struct quiet_host : front3_host {
    std::string said;
    void pause_quit(const char* message) override { said += message; }
};

struct edge_sizes {
    double wall_mean = 0, deep_mean = 0, deep_max = 0;
    int wall = 0, deep = 0;
};

// Mean edge length of the cells' edges whose midpoints lie within h of the
// cube's walls, and mean and largest of those deeper than a quarter.
edge_sizes measure(const compmesh& m, double h) {
    std::set<std::array<int, 2>> edges;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int i = 1; i <= 4; ++i)
            for (int j = i + 1; j <= 4; ++j) {
                const int a = m.NODIX(c, i), b = m.NODIX(c, j);
                edges.insert({std::min(a, b), std::max(a, b)});
            }
    }
    edge_sizes s;
    for (const auto& e : edges) {
        const dpoint3 p = m.POS[e[0]], q = m.POS[e[1]];
        const dpoint3 mid = 0.5 * (p + q);
        const double wall = std::min({mid.x, 1 - mid.x, mid.y, 1 - mid.y, mid.z, 1 - mid.z});
        const double l = norm(q - p);
        if (wall < h) s.wall_mean += l, ++s.wall;
        if (wall > 0.25) s.deep_mean += l, ++s.deep, s.deep_max = std::max(s.deep_max, l);
    }
    if (s.wall) s.wall_mean /= s.wall;
    if (s.deep) s.deep_mean /= s.deep;
    return s;
}

}  // namespace

TEST(NodeFront3Interior, CubeCentreKeepsTheSpacing) {
    // A unit cube whose walls are squares of 1/12 split in two, filled with
    // a largest size of 1/12: the spacing is 1/12 everywhere.  A front
    // whose vertices ran ahead of their neighbours left edges of twice
    // that at the centre.
    const int n = 12;
    const double h = 1.0 / n;
    const shell3 s = shells::cube(n);
    quiet_host host;
    compmesh m(nullptr, meshbasis::tet4, true, false);
    ASSERT_TRUE(fill_shell3(&host, s, m, h)) << host.said << host.stop_reason;
    const shells::report r = shells::check(m, s);
    EXPECT_GT(r.min_volume, 0);
    EXPECT_NEAR(r.volume, 1.0, 1e-9);
    EXPECT_TRUE(r.boundary_exact);
    EXPECT_EQ(r.bad_faces, 0);
    const edge_sizes e = measure(m, h);
    ASSERT_GT(e.wall, 0);
    ASSERT_GT(e.deep, 0);
    std::printf("walls %.4f (%d), deep %.4f (%d), deep largest %.4f, spacing %.4f\n", e.wall_mean, e.wall,
                e.deep_mean, e.deep, e.deep_max, h);
    EXPECT_LT(e.deep_mean, 1.4 * h);
    EXPECT_LT(e.deep_mean, 1.25 * e.wall_mean);
    EXPECT_LT(e.deep_max, 2.5 * h);
}
