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

TEST(SheetLink3, EveryDiagonalPatternFillsItsPrism) {
    // A closed prism of eight front faces: its two caps and, on each side,
    // two triangles along diagonal 1 (A_j - U_i) or 2 (A_i - U_j).  Every
    // pattern fills it exactly: three cells, or eight about a centre node
    // when the diagonals turn one way round (all 1 or all 2).  With its
    // sides missing (pattern 0) no cut fits and nothing is built.
    const double t = 0.01;
    const dpoint3 base[3] = {{0, 0, 0}, {1, 0, 0}, {0.2, 0.9, 0}};
    const double volume = 0.5 * 0.9 * t;
    for (int pattern = 0; pattern < 9; ++pattern) {
        const int d[3] = {pattern == 8 ? 0 : 1 + (pattern & 1), pattern == 8 ? 0 : 1 + (pattern >> 1 & 1),
                          pattern == 8 ? 0 : 1 + (pattern >> 2 & 1)};
        SCOPED_TRACE(testing::Message() << "sides " << d[0] << d[1] << d[2]);
        compmesh m(nullptr, meshbasis::tet4, true, false);
        test_host h;
        nodefront3 f(&h, &m, 1e36);
        int A[3], U[3];
        for (int k = 0; k < 3; ++k) {
            A[k] = f.new_vertex(m.new_node(base[k], 0), base[k], 1.0);
            const dpoint3 up = base[k] + dpoint3{0, 0, t};
            U[k] = f.new_vertex(m.new_node(up, 0), up, 1.0);
        }
        f.new_face(A[0], A[1], A[2], 1);
        f.new_face(U[0], U[2], U[1], 2);
        // Side k runs from A_k to A_(k+1), its digit d[k].
        for (int k = 0; k < 3; ++k) {
            const int i = k, j = (k + 1) % 3;
            if (d[k] == 1) {
                f.new_face(A[i], U[i], A[j], 3);
                f.new_face(A[j], U[i], U[j], 3);
            } else if (d[k] == 2) {
                f.new_face(A[i], U[j], A[j], 3);
                f.new_face(A[i], U[i], U[j], 3);
            }
        }
        const int faces = f.live_faces();
        const int made = f.sheet_link(A[0], A[1], A[2], U[0], U[1], U[2]);
        const bool twisted = d[0] != 0 && d[0] == d[1] && d[1] == d[2];
        if (d[0] == 0) {
            EXPECT_EQ(made, 0);
            EXPECT_EQ(f.live_faces(), faces);
            EXPECT_EQ(m.NCELLS, 0);
            continue;
        }
        EXPECT_EQ(made, twisted ? 8 : 3);
        EXPECT_EQ(f.live_faces(), 0);
        double total = 0;
        for (int c = 1; c <= m.NCELLS; ++c) {
            EXPECT_GT(m.cell_volume(c), 0);
            total += m.cell_volume(c);
        }
        EXPECT_NEAR(total, volume, 1e-12);
        // The caps keep their boundary ids on the cells' sides.
        int caps = 0;
        for (int c = 1; c <= m.NCELLS; ++c)
            for (int s = 1; s <= 4; ++s) caps += m.BDID(c, s) == 1 || m.BDID(c, s) == 2;
        EXPECT_EQ(caps, 2);
        EXPECT_TRUE(h.said.empty()) << h.said;
    }
}
