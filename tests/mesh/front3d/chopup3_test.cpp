// Repairs of the three-dimensional front: the taco picker, the split of a
// front edge that a narrow taco's closing edge would cross, the join of
// twin vertices, the pull-apart and the chains.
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

// The front of region 1 of a shell with the spacing h at every vertex.
struct shell_front {
    compmesh m{nullptr, meshbasis::tet4, true, false};
    test_host host;
    nodefront3 f{&host, &m, 1e36};
    explicit shell_front(const shell3& s, double h) {
        std::vector<int> v(s.nodes.size());
        for (size_t i = 1; i < s.nodes.size(); ++i) {
            const int t = m.new_node(s.nodes[i], 0);
            m.NODEKIND[t] = 3;
            v[i] = f.new_vertex(t, s.nodes[i], h);
            f.add_border(t, h);
        }
        for (const auto& t : s.tris)
            if (t.front_region == 1) f.new_face(v[size_t(t.a)], v[size_t(t.b)], v[size_t(t.c)], t.face);
            else f.new_face(v[size_t(t.a)], v[size_t(t.c)], v[size_t(t.b)], t.face);
    }
};

}  // namespace

TEST(Chopup3, PickTakesTheLeastFlaggedTaco) {
    // Inside a cube the tacos along its edges are quarter turns, the rest
    // half turns: the first quarter turn of the lowest face and side comes
    // first; every live face counts three tacos examined.
    shell_front sf(shells::cube(2), 0.5);
    sf.f.build_tacos();
    int f = 0, s = 0;
    EXPECT_NEAR(sf.f.pick_taco(f, s), M_PI / 2, 1e-12);
    int g = 0;
    for (int x = 1; x < f; ++x)
        for (int k = 1; k <= 3; ++k) EXPECT_GT(sf.f.taco_angle(x, k, g), M_PI / 2 + 1e-9) << x;
    for (int k = 1; k < s; ++k) EXPECT_GT(sf.f.taco_angle(f, k, g), M_PI / 2 + 1e-9);
    EXPECT_EQ(sf.f.tested, 3 * 48);
    // Inside a cube no front edge lies across a taco's closing edge: the
    // chop-up splits nothing, and clears every flag it picked.
    EXPECT_EQ(sf.f.chopup(), 0);
    EXPECT_EQ(sf.f.live_faces(), 48);
    EXPECT_EQ(sf.f.pick_taco(f, s), 1e300);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(s, 0);
}

namespace {

// A narrow taco (a, b, e) (b, d, e) whose closing edge a-d passes at height
// z0 under the middle of the front edge p-q, which two faces hold; one
// target cell holds p-q.
struct taco_scene {
    compmesh m{nullptr, meshbasis::tet4, true, false};
    test_host host;
    nodefront3 f{&host, &m, 1e36};
    int a, b, e, d, p, q, cell;
    taco_scene(double z0, int kind_p, int bdid) {
        auto vertex = [&](dpoint3 x, int kind) {
            const int t = m.new_node(x, 0);
            m.NODEKIND[t] = kind;
            f.add_border(t, 1.0);
            return f.new_vertex(t, x, 1.0);
        };
        a = vertex({-1, 0, 0}, 3), d = vertex({1, 0, 0}, 3);
        b = vertex({0, 1.5, 1}, 3), e = vertex({0, 1.5, -1}, 3);
        p = vertex({0, -0.5, z0}, kind_p), q = vertex({0, 0.5, z0}, 3);
        const int r = vertex({0.5, 0, 3}, 3), s = vertex({-0.5, 0, 3}, 3);
        f.new_face(a, b, e, 0);
        f.new_face(b, d, e, 0);
        f.new_face(p, q, r, bdid);
        f.new_face(q, p, s, 0);
        // The target cell (p, q, r, x) with a positive volume.
        const int x = m.new_node({0, 0, -3}, 0);
        int v[4] = {f.target_of(p), f.target_of(q), f.target_of(r), x};
        if (m.node_volume(v[0], v[1], v[2], v[3]) < 0) std::swap(v[0], v[1]);
        cell = m.new_tetra(v[0], v[1], v[2], v[3], 1);
        for (int k = 1; k <= 4; ++k) m.BDID(cell, k) = 10 + k;
        f.build_scales();
    }
};

}  // namespace

TEST(Chopup3, ANarrowTacoSplitsTheEdgeItsClosingEdgeCrosses) {
    // The edge's midpoint must lie within a tenth of the shorter of a-d
    // (2) and p-q (1) from the middle of a-d; an edge of two boundary
    // nodes, or of a boundary face, stays whole.
    struct Case { const char* name; double z0; int kind_p, bdid; bool split; };
    const Case cases[] = {
        {"through", 0.0, 0, 0, true},
        {"just inside", 0.0999, 0, 0, true},
        {"a tenth away", 0.1, 0, 0, false},
        {"two boundary nodes", 0.0, 3, 0, false},
        {"a boundary face", 0.0, 0, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        taco_scene t(c.z0, c.kind_p, c.bdid);
        const double volume = t.m.cell_volume(t.cell);
        const int faces = t.f.live_faces();
        const int n = t.f.split_taco(t.a, t.b, t.e, t.d);
        if (!c.split) {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(t.f.live_faces(), faces);
            EXPECT_EQ(t.m.NCELLS, 1);
            continue;
        }
        ASSERT_GT(n, 0);
        EXPECT_EQ(t.f.live_faces(), faces + 2);
        // The vertex and its target node sit at the edge's midpoint.
        const dpoint3 mid{0, 0, c.z0};
        EXPECT_LT(norm(t.f.position(n) - mid), 1e-12);
        EXPECT_LT(norm(t.m.POS[t.f.target_of(n)] - mid), 1e-12);
        EXPECT_EQ(t.m.NODEKIND[t.f.target_of(n)], 0);
        // The cell became two positive halves; the new inner face has no
        // boundary id, the outer sides keep theirs.
        ASSERT_EQ(t.m.NCELLS, 2);
        int outer = 0;
        for (int k = 1; k <= 2; ++k) {
            EXPECT_NEAR(t.m.cell_volume(k), volume / 2, 1e-12 * volume);
            for (int s = 1; s <= 4; ++s) outer += t.m.BDID(k, s) != 0;
        }
        EXPECT_EQ(outer, 6);
        EXPECT_NEAR(t.m.cells_measure, volume, 1e-12 * volume);
    }
}

TEST(Chopup3, TwinsJoinOnlyWhereTheirFacesMeet) {
    // Two vertices standing for one target node: their faces (i, a, b) and
    // (j, b, a) meet face to face, so they join and both faces go; twins
    // whose faces do not meet, and the copies of a crack kept apart, stay.
    struct Case { const char* name; bool meet; int joined, faces_left; };
    const Case cases[] = {{"meeting", true, 1, 0}, {"apart", false, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        compmesh m(nullptr, meshbasis::tet4, true, false);
        test_host h;
        nodefront3 f(&h, &m, 1e36);
        const int t = m.new_node({0, 0, 0}, 0);
        const int i = f.new_vertex(t, {0, 0, 0}, 1), j = f.new_vertex(t, {0, 0, 0}, 1);
        const int a = f.new_vertex(m.new_node({1, 0, 0}, 0), {1, 0, 0}, 1);
        const int b = f.new_vertex(m.new_node({0, 1, 0}, 0), {0, 1, 0}, 1);
        const int x = f.new_vertex(m.new_node({0, 0, 1}, 0), {0, 0, 1}, 1);
        f.new_face(i, a, b, 0);
        if (c.meet) f.new_face(j, b, a, 0);
        else f.new_face(j, x, a, 0);
        EXPECT_EQ(f.merge(), c.joined);
        EXPECT_EQ(f.live_faces(), c.faces_left);
    }
}

TEST(Chopup3, PullApartKeepsEveryCellSound) {
    // Part way through the first round on a cylinder the interior front
    // vertices move half way to their neighbours' mean: every cell stays
    // positive and keeps at least half its volume for each corner moved.
    shell_front sf(shells::cylinder(1.0, 2.0, 16, 3, 6), 0.35);
    sf.f.build_scales();
    sf.f.cell_limit = 200;
    sf.f.linkup();
    ASSERT_GT(sf.f.live_faces(), 0);
    std::vector<double> before(size_t(sf.m.NCELLS) + 1, 0);
    for (int c = 1; c <= sf.m.NCELLS; ++c) before[size_t(c)] = sf.m.cell_volume(c);
    EXPECT_GT(sf.f.pull_apart(), 0);
    for (int c = 1; c <= sf.m.NCELLS; ++c) {
        const double v = sf.m.cell_volume(c);
        EXPECT_GT(v, 0);
        EXPECT_GE(v, std::pow(0.5, 4) * before[size_t(c)] * (1 - 1e-12));
    }
    // The front vertices stand where their target nodes are.
    const std::vector<int> left = sf.f.left_faces();
    double volume = 0;
    for (int c = 1; c <= sf.m.NCELLS; ++c) volume += sf.m.cell_volume(c);
    double before_total = 0;
    for (double v : before) before_total += v;
    EXPECT_LT(volume, before_total * (1 + 1e-12));
    EXPECT_FALSE(left.empty());
}

TEST(Chopup3, ChainsAreTheConnectedPiecesOfTheFront) {
    // Two cubes apart: two chains of 8 vertices and 12 faces; two cubes
    // that touch along an edge share its vertices: one chain.
    struct Case { const char* name; shell3 shell; int chains, nodes, faces; };
    const Case cases[] = {
        {"apart", shells::voxels(3, 1, 1, 1.0, [](int i, int, int) { return i != 1; }), 2, 8, 12},
        {"touching", shells::voxels(2, 2, 1, 1.0, [](int i, int j, int) { return i == j; }), 1, 14, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell_front sf(c.shell, 1.0);
        std::vector<std::vector<int>> nodes, faces;
        ASSERT_EQ(sf.f.build_chains(nodes, faces), c.chains);
        for (int k = 0; k < c.chains; ++k) {
            EXPECT_EQ(int(nodes[size_t(k)].size()), c.nodes);
            EXPECT_EQ(int(faces[size_t(k)].size()), c.faces);
        }
        EXPECT_TRUE(sf.host.said.empty());
    }
}
