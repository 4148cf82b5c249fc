// The nearest-node search of the layered proximity pass: the node a search
// over every live node finds, ties to the lowest number, for points on the
// surface mesh's sheet and far across a thick layer from it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mesh/layered/layeredwork.h"

namespace {

// The nearest live node by looking at each one.
int every_node(const compmesh& m, const dpoint3& p, double& dist) {
    int best = 0;
    double d2 = 1e300;
    for (int n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const dpoint3 v = m.POS[n] - p;
        if (dot(v, v) < d2) d2 = dot(v, v), best = n;
    }
    dist = best ? std::sqrt(d2) : 0;
    return best;
}

}  // namespace

TEST(NearestNodes, FindsWhatEveryNodeSearchFinds) {
    // A wavy sheet of 41 x 41 nodes over the unit square, every seventh
    // node dead; equal spacing makes many ties.
    compmesh m(nullptr, meshbasis::tri3, true, true);
    for (int j = 0; j <= 40; ++j)
        for (int i = 0; i <= 40; ++i) {
            const double x = i / 40.0, y = j / 40.0;
            m.new_node({x, y, 0.05 * std::sin(6 * x) * std::cos(4 * y)}, 0);
        }
    for (int n = 7; n <= m.NODES; n += 7) m.kill_node(n);
    const layeredmesh::work::nearest_nodes near(m);
    int checked = 0;
    for (double z : {0.0, 0.01, 1.0, 40.0})
        for (int k = 0; k < 200; ++k) {
            // Points on the nodes' grid (ties), between them and off the square.
            const dpoint3 p{-0.2 + 1.4 * ((k * 37) % 200) / 199.0, -0.2 + 1.4 * ((k * 91) % 200) / 199.0, z};
            SCOPED_TRACE("at (" + std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(z) + ")");
            double d = -1, want = -1;
            const int n = near.find(p, d);
            ASSERT_EQ(n, every_node(m, p, want));
            EXPECT_EQ(d, want);
            ++checked;
        }
    EXPECT_EQ(checked, 800);
    // A mesh without live nodes has no nearest node.
    compmesh empty(nullptr, meshbasis::tri3, true, true);
    double d = -1;
    EXPECT_EQ(layeredmesh::work::nearest_nodes(empty).find({0, 0, 0}, d), 0);
    EXPECT_EQ(d, 0);
}
