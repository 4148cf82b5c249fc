// Sheet links of the three-dimensional front: a layer thinner than a tenth
// of the spacing between two sheet surfaces is filled by prisms of three
// cells, and a prism that fits no cut is reported.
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
    bool links = true;
    bool sheet_links_on() const override { return links; }
    void pause_quit(const char* message) override { said += message; }
};

// A slab of n x n voxels of edge h, t thick; its bottom is domain face 3
// and its top domain face 6.
shell3 slab(int n, double h, double t) {
    shell3 s = shells::voxels(n, n, 1, h, [](int, int, int) { return 1; });
    for (auto& p : s.nodes) p.z *= t / h;
    s.sheet_face1 = 3, s.sheet_face2 = 6;
    return s;
}

}  // namespace

TEST(SheetLink3, AThinLayerFillsByPrisms) {
    // Every triangle of the bottom stands under one of the top: 2 n^2
    // prisms of three cells each, or eight about a centre node for a
    // twisted one (its sides' diagonals turning one way round); every cell
    // positive, the volume and the boundary exact, the same mesh at every
    // unit of length.  A layer of 1e-4 of the spacing closes only by the
    // links; without them, or in a layer a quarter of the spacing thick,
    // the growth fills what it can and reports what it cannot.
    struct Case { const char* name; int n; double t, scale; bool links, prisms; };
    const Case cases[] = {
        {"prisms", 4, 0.01, 1.0, true, true},
        {"prisms, millimetres", 4, 0.01, 1e-3, true, true},
        {"prisms, kilometres", 4, 0.01, 1e3, true, true},
        {"prisms, larger", 8, 0.005, 1.0, true, true},
        {"prisms, 1e-4 thick", 4, 0.0001, 1.0, true, true},
        {"thick", 4, 0.0625, 1.0, true, false},
        {"no links", 4, 0.01, 1.0, false, false},
        {"no links, 1e-4 thick", 4, 0.0001, 1.0, false, false},
    };
    const double h = 0.25;
    int cells4 = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const shell3 s = shells::scaled(slab(c.n, h, c.t), c.scale);
        test_host host;
        host.links = c.links;
        compmesh m(nullptr, meshbasis::tet4, true, false);
        const bool ok = fill_shell3(&host, s, m, 1e36);
        const shells::report r = shells::check(m, s);
        const double v = c.n * h * c.n * h * c.t * std::pow(c.scale, 3);
        EXPECT_TRUE(r.cells == 0 || r.min_volume > 0);
        EXPECT_LE(r.volume, v * (1 + 1e-9));
        if (!ok) {
            EXPECT_NE(host.said.find("Mesh Construction Has Failed"), std::string::npos);
        }
        if (!c.prisms) continue;
        ASSERT_TRUE(ok) << host.said;
        const int prisms = 2 * c.n * c.n;
        EXPECT_GE(r.cells, 3 * prisms);
        EXPECT_EQ((r.cells - 3 * prisms) % 5, 0) << r.cells;
        EXPECT_NEAR(r.volume, v, 1e-9 * v);
        EXPECT_TRUE(r.boundary_exact);
        EXPECT_EQ(r.bad_faces, 0);
        if (c.n == 4 && c.t == 0.01) {
            if (cells4 < 0) cells4 = r.cells;
            EXPECT_EQ(r.cells, cells4);
        }
    }
}
