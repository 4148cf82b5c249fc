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

namespace {

struct no_relax_host : quiet_host {
    bool relax() const override { return false; }
};

}  // namespace

TEST(NodeFront3Interior, CellsKeepTheSpacingThroughTheDepth) {
    // The front alone (no relaxation) in a unit cube of 24 spacings: the
    // edges of the cells keep the walls' length however deep they lie.  A
    // taco link leaving a long front edge whole made the next layer's
    // cells as long: the edges grew from 1.24 spacings at the walls to
    // 1.47 three spacings in, and a cube of 52 spacings had a third fewer
    // nodes per spacing cubed than one of 20.
    const int n = 24;
    const double h = 1.0 / n;
    const shell3 s = shells::cube(n);
    no_relax_host host;
    compmesh m(nullptr, meshbasis::tet4, true, false);
    ASSERT_TRUE(fill_shell3(&host, s, m, h)) << host.said << host.stop_reason;
    const shells::report r = shells::check(m, s);
    EXPECT_GT(r.min_volume, 0);
    EXPECT_NEAR(r.volume, 1.0, 1e-9);
    EXPECT_TRUE(r.boundary_exact);
    EXPECT_EQ(r.bad_faces, 0);
    // Mean edge length by depth from the walls, in spacings: [0, 1), [1, 3), [3, 6), [6, 12].
    std::set<std::array<int, 2>> edges;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int i = 1; i <= 4; ++i)
            for (int j = i + 1; j <= 4; ++j) {
                const int a = m.NODIX(c, i), b = m.NODIX(c, j);
                edges.insert({std::min(a, b), std::max(a, b)});
            }
    }
    const double bands[] = {0, 1, 3, 6, 13};
    double sum[4] = {0, 0, 0, 0};
    int count[4] = {0, 0, 0, 0};
    for (const auto& e : edges) {
        const dpoint3 p = m.POS[e[0]], q = m.POS[e[1]];
        const dpoint3 mid = 0.5 * (p + q);
        const double depth = std::min({mid.x, 1 - mid.x, mid.y, 1 - mid.y, mid.z, 1 - mid.z}) / h;
        for (int b = 0; b < 4; ++b)
            if (depth >= bands[b] && depth < bands[b + 1]) sum[b] += norm(q - p) / h, ++count[b];
    }
    for (int b = 0; b < 4; ++b) {
        ASSERT_GT(count[b], 0);
        sum[b] /= count[b];
    }
    std::printf("edges by depth: %.3f %.3f %.3f %.3f spacings; %d nodes for %d spacings cubed\n", sum[0], sum[1],
                sum[2], sum[3], m.NODES, n * n * n);
    for (int b = 1; b < 4; ++b) EXPECT_LT(sum[b], 1.1 * sum[0]) << "band " << b;
    EXPECT_LT(sum[3], 1.3);
    // Edges of about 1.2 spacings fill the cube with more nodes than spacings cubed.
    EXPECT_GT(m.NODES, n * n * n);
}
