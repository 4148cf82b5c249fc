// The three-dimensional front with every move of its rounds (sheet links,
// chop-up, merge, pull-apart, coincident pairs) on shells that need them:
// the mesh is sound and exact, and the same at every unit of length.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "tests/mesh/front3d/shells3.h"

namespace {

struct test_host : front3_host {
    std::string said;
    void pause_quit(const char* message) override { said += message; }
};

}  // namespace

TEST(Moves3, ShellsMeshAlikeAtEveryScale) {
    // A two-region box, two cubes touching along an edge and at a corner,
    // a slab 1e-4 of the spacing thick between two sheets, an L-prism and a
    // cube with a removed crack: every cell positive, the volume and the
    // boundary exact, interfaces shared by two cells, no face left.  Scaled
    // by 2^-10 or 2^10 (exact in binary) or by 1e-3 or 1e3 (rounded, so
    // every exact tie comes out a hair either way) the nodes scale and the
    // cells are the same.
    struct Case { const char* name; shell3 shell; double volume; shell3 outer; };
    auto two = shells::voxels(6, 3, 3, 1.0 / 3, [](int i, int, int) { return i < 3 ? 1 : 2; });
    auto edge = shells::voxels(4, 4, 2, 0.5, [](int i, int j, int) { return (i < 2) == (j < 2) ? 1 : 0; });
    auto corner = shells::voxels(4, 4, 4, 0.5, [](int i, int j, int k) { return ((i < 2) == (j < 2) && (j < 2) == (k < 2)) ? 1 : 0; });
    auto slab = shells::voxels(4, 4, 1, 0.25, [](int, int, int) { return 1; });
    for (auto& p : slab.nodes) p.z *= 0.0001 / 0.25;
    slab.sheet_face1 = 3, slab.sheet_face2 = 6;
    auto L = shells::voxels(6, 6, 3, 1.0 / 3, [](int i, int j, int) { return (i < 3 || j < 3) ? 1 : 0; });
    // A crack in the plane x = 1/2 on domain face 99, both sides facing the cube.
    shell3 crack = shells::cube(4);
    {
        auto node = [&](double y, double z) {
            for (size_t i = 1; i < crack.nodes.size(); ++i)
                if (norm(crack.nodes[i] - dpoint3{0.5, y, z}) < 1e-12) return int(i);
            return crack.add_node({0.5, y, z});
        };
        const int a = node(0.25, 0.25), b = node(0.75, 0.25), c = node(0.75, 0.75), d = node(0.25, 0.75);
        for (const auto& t : {shell3::tri{a, b, c, 1, 0, 99}, shell3::tri{a, c, d, 1, 0, 99}}) {
            crack.tris.push_back(t);
            crack.tris.push_back({t.a, t.c, t.b, 1, 0, 99});
        }
        crack.sheet_face1 = 99;
        crack.vaporize_regions = {1};
    }
    const Case cases[] = {
        {"two regions", two, 2.0, two},
        {"edge pinch", edge, 2.0, edge},
        {"corner pinch", corner, 2.0, corner},
        {"thin slab", slab, 1.0 * 1.0 * 0.0001, slab},
        {"L-prism", L, 3.0, L},
        {"removed crack", crack, 1.0, shells::cube(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<dpoint3> nodes;
        std::vector<int> cells;
        for (double scale : {1.0, 1.0 / 1024, 1024.0, 1e-3, 1e3}) {
            SCOPED_TRACE(scale);
            const shell3 s = shells::scaled(c.shell, scale);
            test_host h;
            compmesh m(nullptr, meshbasis::tet4, true, false);
            ASSERT_TRUE(fill_shell3(&h, s, m, 1e36)) << h.said << h.stop_reason;
            const shells::report r = shells::check(m, shells::scaled(c.outer, scale));
            const double v = c.volume * std::pow(scale, 3);
            EXPECT_GT(r.min_volume, 0);
            EXPECT_NEAR(r.volume, v, 1e-9 * v);
            EXPECT_TRUE(r.boundary_exact);
            EXPECT_EQ(r.bad_faces, 0);
            std::vector<dpoint3> here;
            std::vector<int> tets;
            for (int n = 1; n <= m.NODES; ++n) here.push_back((1 / scale) * m.POS[n]);
            for (int k = 1; k <= m.NCELLS; ++k)
                if (m.cell_live(k))
                    for (int j = 1; j <= 4; ++j) tets.push_back(m.NODIX(k, j));
            if (scale == 1.0) {
                nodes = here, cells = tets;
                continue;
            }
            ASSERT_EQ(here.size(), nodes.size());
            EXPECT_EQ(tets, cells);
            double worst = 0;
            for (size_t i = 0; i < here.size(); ++i) worst = std::max(worst, norm(here[i] - nodes[i]));
            EXPECT_LT(worst, 1e-9);
        }
    }
}
