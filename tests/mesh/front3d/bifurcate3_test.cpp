// Coincident faces of the three-dimensional front: pairing, removal of the
// pairs on the first sheet, and the split of the vertices of kept pairs
// into one vertex per fan.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "tests/mesh/front3d/shells3.h"

namespace {

struct test_host : front3_host {
    std::string said;
    int asked = 0;
    void pause_quit(const char* message) override {
        said += message;
        ++asked;
    }
};

// A unit cube of n^3 voxels with a square crack of m x m voxel faces in the
// plane x = 1/2, centred: the crack's two sides both face the region, the
// side facing +x on domain face top, the other on bottom.
shell3 cracked(int n, int m, int top, int bottom) {
    shell3 s = shells::cube(n);
    const double h = 1.0 / n;
    auto node = [&](int j, int k) {
        const dpoint3 p{0.5, j * h, k * h};
        for (size_t i = 1; i < s.nodes.size(); ++i)
            if (norm(s.nodes[i] - p) < 1e-12) return int(i);
        return s.add_node(p);
    };
    const int j0 = (n - m) / 2;
    for (int j = j0; j < j0 + m; ++j)
        for (int k = j0; k < j0 + m; ++k) {
            const int a = node(j, k), b = node(j + 1, k), c = node(j + 1, k + 1), d = node(j, k + 1);
            // (a, b, c) turns counter-clockwise seen from +x.
            for (const auto& t : {shell3::tri{a, b, c, 1, 0, top}, shell3::tri{a, c, d, 1, 0, top}}) {
                s.tris.push_back(t);
                s.tris.push_back({t.a, t.c, t.b, 1, 0, bottom});
            }
        }
    return s;
}

// The front of region 1 of a shell, as the shell fill makes it.
struct shell_front {
    compmesh m{nullptr, meshbasis::tet4, true, false};
    test_host host;
    nodefront3 f{&host, &m, 1e36};
    explicit shell_front(const shell3& s) {
        std::vector<int> v(s.nodes.size());
        for (size_t i = 1; i < s.nodes.size(); ++i) {
            const int t = m.new_node(s.nodes[i], 0);
            v[i] = f.new_vertex(t, s.nodes[i], 0.25);
            f.add_border(t, 0.25);
        }
        for (const auto& t : s.tris)
            if (t.front_region == 1) f.new_face(v[size_t(t.a)], v[size_t(t.b)], v[size_t(t.c)], t.face);
            else f.new_face(v[size_t(t.a)], v[size_t(t.c)], v[size_t(t.b)], t.face);
    }
};

}  // namespace

TEST(Bifurcate3, PairsAreRemovedOrTheirVerticesSplit) {
    // The crack of 2 x 2 squares has 8 coincident pairs and one vertex
    // inside it; that of 4 x 4 has 32 pairs and 9 inside vertices.  A pair
    // goes when either face lies on the first sheet and the flag is set;
    // the vertices of a removed crack go with it (it touches nothing else).
    struct Case {
        const char* name;
        int n, m, top, bottom, sheet1, sheet2;
        bool vaporize;
        int removed, made;
    };
    const Case cases[] = {
        {"kept", 4, 2, 99, 99, 0, 0, false, 0, 1},
        {"kept, larger", 8, 4, 99, 99, 0, 0, false, 0, 9},
        {"kept without the flag", 4, 2, 99, 99, 99, 0, false, 0, 1},
        {"kept off the first sheet", 4, 2, 98, 97, 96, 98, true, 0, 1},
        {"removed", 4, 2, 99, 99, 99, 0, true, 8, 0},
        {"removed, larger", 8, 4, 99, 99, 99, 0, true, 32, 0},
        {"removed, first face on the later sheet", 4, 2, 98, 97, 97, 98, true, 8, 0},
        {"removed, second face on the first sheet", 4, 2, 98, 97, 97, 0, true, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell_front sf(cracked(c.n, c.m, c.top, c.bottom));
        sf.f.sheet_face1 = c.sheet1, sf.f.sheet_face2 = c.sheet2;
        const int faces = sf.f.live_faces(), vertices = sf.f.live_vertices();
        ASSERT_EQ(sf.f.bifurcate(c.vaporize), c.made);
        EXPECT_EQ(sf.f.vaporized, c.removed);
        EXPECT_EQ(sf.f.live_faces(), faces - 2 * c.removed);
        const int crack = (c.m + 1) * (c.m + 1);
        EXPECT_EQ(sf.f.live_vertices(), vertices + c.made - (c.removed ? crack : 0));
        // Each side of the crack closes around its own copy in one fan.
        for (int v = vertices + 1; v <= vertices + c.made; ++v) EXPECT_TRUE(sf.f.one_fan(v)) << v;
    }
}

TEST(Bifurcate3, ARemovedCrackMeshesAsTheWholeCube) {
    // With its pairs removed the crack is no boundary: the cube fills
    // exactly, every cell positive, its boundary the cube's triangles.  Kept,
    // the crack either closes around both sides or is reported: the cells
    // never cover more than the cube.
    struct Case { double scale; };
    const Case cases[] = {{1e-3}, {1.0}, {1e3}};
    int cells = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        shell3 s = shells::scaled(cracked(4, 2, 99, 99), c.scale);
        s.sheet_face1 = 99;
        s.vaporize_regions = {1};
        test_host h;
        compmesh m(nullptr, meshbasis::tet4, true, false);
        ASSERT_TRUE(fill_shell3(&h, s, m, 1e36)) << h.stop_reason;
        const double v = std::pow(c.scale, 3);
        const shells::report r = shells::check(m, shells::scaled(shells::cube(4), c.scale));
        EXPECT_GT(r.min_volume, 0);
        EXPECT_NEAR(r.volume, v, 1e-9 * v);
        EXPECT_TRUE(r.boundary_exact);
        EXPECT_EQ(r.bad_faces, 0);
        // The crack's nodes go with it: every node is a corner of a cell.
        for (int n = 1; n <= m.NODES; ++n) {
            int used = 0;
            for (int k = 1; k <= m.NODECELLS[n].count(); ++k) used += m.cell_live(m.NODECELLS[n][k]);
            EXPECT_GT(used, 0) << n;
        }
        if (cells < 0) cells = r.cells;
        EXPECT_EQ(r.cells, cells);

        s.vaporize_regions.clear();
        test_host h2;
        compmesh m2(nullptr, meshbasis::tet4, true, false);
        const bool ok = fill_shell3(&h2, s, m2, 1e36);
        double total = 0, least = 1e300;
        for (int k = 1; k <= m2.NCELLS; ++k)
            if (m2.cell_live(k)) total += m2.cell_volume(k), least = std::min(least, m2.cell_volume(k));
        EXPECT_GT(least, 0);
        EXPECT_LE(total, v * (1 + 1e-9));
        if (ok) {
            EXPECT_NEAR(total, v, 1e-9 * v);
        } else {
            EXPECT_NE(h2.said.find("Mesh Construction Has Failed"), std::string::npos);
        }
    }
}

TEST(Bifurcate3, AFaceCoincidingWithTwoIsAScriptError) {
    // Face 1 lies on faces 2 and 3 at once: the pairing cannot be decided.
    compmesh m(nullptr, meshbasis::tet4, true, false);
    test_host h;
    nodefront3 f(&h, &m, 1e36);
    const dpoint3 p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    int v[4];
    for (int k = 0; k < 4; ++k) v[k] = f.new_vertex(m.new_node(p[k], 0), p[k], 1.0);
    f.new_face(v[0], v[1], v[2], 1);
    f.new_face(v[0], v[2], v[1], 2);
    f.new_face(v[1], v[0], v[2], 3);
    try {
        f.bifurcate(false);
        FAIL() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, 100);
        EXPECT_NE(std::string(e.what()).find("Error Bifurcating Cell 1 Match 2\nand Cell 3 Match 0"), std::string::npos)
            << e.what();
    }
    // The spot was shown and the run asked before the error.
    EXPECT_EQ(h.asked, 1);
    EXPECT_NE(h.said.find("Error Bifurcating Cell 1"), std::string::npos);
}

// A vertex's copy takes the vertex's own position while the vertex list
// grows under it: the position was passed by reference into the list, and
// the growth freed it (the address sanitizer reports the read; a plain
// build usually still finds the old numbers in the freed block).
TEST(Bifurcate3, CopiesOfAVertexKeepItsPositionWhileTheListGrows) {
    compmesh m(nullptr, meshbasis::tet4, true, false);
    test_host h;
    nodefront3 f(&h, &m, 1e36);
    const dpoint3 at{0.25, 0.5, 0.75};
    const int a = f.new_vertex(m.new_node(at, 0), at, 1.0);
    for (int k = 0; k < 40; ++k) {
        const int b = f.new_vertex(f.target_of(a), f.position(a), 1.0);
        ASSERT_EQ(f.position(b), at) << "copy " << k;
    }
}

// The same through the split of a vertex between two tetrahedra that touch
// at it, at every list length up to two reallocations past the split (a
// FEATURE sheet through two layers at NGRID 10 read freed memory so).
TEST(Bifurcate3, SplitVertexKeepsItsPositionWhileTheListGrows) {
    for (int extra = 0; extra < 12; ++extra) {
        SCOPED_TRACE("vertices before the tetrahedra: " + std::to_string(extra));
        compmesh m(nullptr, meshbasis::tet4, true, false);
        test_host h;
        nodefront3 f(&h, &m, 1e36);
        for (int k = 0; k < extra; ++k) f.new_vertex(m.new_node({10.0 + k, 10, 10}, 0), {10.0 + k, 10, 10}, 1.0);
        const dpoint3 apex{0, 0, 0};
        const int n = f.new_vertex(m.new_node(apex, 0), apex, 1.0);
        // Two tetrahedra with the common corner n, one on each side of it.
        for (double side : {1.0, -1.0}) {
            int v[3];
            const dpoint3 p[3] = {{side, 0, 0}, {0, side, 0}, {0, 0, side}};
            for (int k = 0; k < 3; ++k) v[k] = f.new_vertex(m.new_node(p[k], 0), p[k], 1.0);
            f.new_face(n, v[1], v[0], 1);
            f.new_face(n, v[2], v[1], 1);
            f.new_face(n, v[0], v[2], 1);
            f.new_face(v[0], v[1], v[2], 1);
        }
        const std::vector<int> match(size_t(f.face_records()) + 1, 0);
        const int before = f.vertex_records();
        ASSERT_EQ(f.split_fans(n, match), 1);
        ASSERT_EQ(f.vertex_records(), before + 1);
        EXPECT_EQ(f.position(before + 1), apex);
        EXPECT_EQ(f.target_of(before + 1), f.target_of(n));
    }
}
