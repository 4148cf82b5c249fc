// Bricks whose top slopes steeply over the plan: the top meets the high
// wall in a sharp wedge along the whole of its edge.  Taco links that zip
// along the wedge with ever longer cells fold the front over itself (cells
// overlapping, a volume above the brick's, faces left); the front must
// close each brick with valid cells of its spacing.
#include <gtest/gtest.h>

#include <string>

#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "tests/mesh/front3d/shells3.h"

namespace {

struct quiet_host : front3_host {
    std::string said;
    void pause_quit(const char* message) override { said += message; }
};

// The unit square plan from z = 0 to the top z = 1 + slope x: a mapped grid
// of n x n x nz squares, each split in two.
shell3 sloped_brick(int n, int nz, double slope) {
    shell3 s = shells::voxels(n, n, nz, 1.0, [](int, int, int) { return 1; });
    for (size_t i = 1; i < s.nodes.size(); ++i) {
        dpoint3& p = s.nodes[i];
        p.x /= n, p.y /= n;
        p.z = p.z / nz * (1 + slope * p.x);
    }
    return s;
}

}  // namespace

TEST(NodeFront3Wedge, SlopingTopsCloseWithValidCells) {
    struct Case {
        int n, nz;
        double slope;
    };
    const Case cases[] = {{6, 6, 2}, {10, 10, 2}, {4, 12, 3}, {12, 12, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n) + " nz " + std::to_string(c.nz) + " slope " + std::to_string(c.slope));
        const shell3 s = sloped_brick(c.n, c.nz, c.slope);
        quiet_host host;
        compmesh m(nullptr, meshbasis::tet4, true, false);
        ASSERT_TRUE(fill_shell3(&host, s, m, 1.0 / c.n)) << host.said << host.stop_reason;
        const shells::report r = shells::check(m, s);
        EXPECT_GT(r.min_volume, 0);
        EXPECT_NEAR(r.volume, 1 + c.slope / 2, 1e-9);
        EXPECT_TRUE(r.boundary_exact);
        EXPECT_EQ(r.bad_faces, 0);
    }
}
