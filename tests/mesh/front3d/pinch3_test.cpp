// Pinches of the three-dimensional front: where the front touches itself
// at a node (two parts sharing a vertex, or two copies of one node after a
// pinch-out) a move next to it must still keep clear of the other part,
// and a taco whose free corners are already joined by a front edge splits
// the front into two sheets along that edge.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "tests/mesh/front3d/shells3.h"
#include "tests/mesh/meshfixtures.h"

namespace {

struct test_host : front3_host {
    std::string said;
    bool checked = false;  // the link check after every move
    void pause_quit(const char* message) override { said += message; }
    bool link_check_on() const override { return checked; }
};

}  // namespace

TEST(Pinch3, AMoveKeepsClearOfAFaceThroughItsCorner) {
    // The taco of faces (a, b, c) and (b, d, c) closes by the cell
    // (a, b, c, d).  A face of another part of the front runs through a:
    // its edges from a and the cell's new edge from a meet only at a, and
    // its third edge is far away, so only the cell itself can tell whether
    // the face passes through it.  A face through the cell refuses the
    // link, whether it holds a itself or a copy of a (the same target
    // node); one turned away from the cell does not.
    struct Case {
        const char* name;
        bool copy;        // the face holds a copy of a, not a
        dpoint3 y, z;     // its other corners
        int linked;
    };
    const Case cases[] = {
        {"through the cell, shared vertex", false, {4, 0, 1.2}, {0, 4, 1.2}, 0},
        {"through the cell, copy of the node", true, {4, 0, 1.2}, {0, 4, 1.2}, 0},
        {"turned away, shared vertex", false, {-4, 0, 1.2}, {0, -4, 1.2}, 1},
        {"turned away, copy of the node", true, {-4, 0, 1.2}, {0, -4, 1.2}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        compmesh m(nullptr, meshbasis::tet4, true, false);
        test_host h;
        nodefront3 f(&h, &m, 1.0);
        const dpoint3 pa{0, 0, 0}, pb{1, 0, 0}, pc{0, 1, 0}, pd{0.3, 0.3, 0.8};
        auto vertex = [&](const dpoint3& p) { return f.new_vertex(m.new_node(p, 0), p, 1.0); };
        const int a = vertex(pa), b = vertex(pb), cc = vertex(pc), d = vertex(pd);
        const int f1 = f.new_face(a, b, cc, 0);
        f.new_face(b, d, cc, 0);
        const int a2 = c.copy ? f.new_vertex(f.target_of(a), pa, 1.0) : a;
        f.new_face(a2, vertex(c.y), vertex(c.z), 0);
        EXPECT_EQ(f.link_taco(f1, 1, false), c.linked);
        EXPECT_EQ(m.NCELLS, c.linked);
        for (int k = 1; k <= m.NCELLS; ++k) EXPECT_GT(m.cell_volume(k), 0);
    }
}

namespace {

// The regions of a shell filled one front at a time, as fill_shell3 fills
// them (without relaxation), with each front's pinch-outs and what it left.
struct grown {
    compmesh m{nullptr, meshbasis::tet4, true, false};
    test_host host;
    bool ok = true;
    int pinchouts = 0, faces_left = 0, reach_faults = 0;
    explicit grown(const shell3& s, bool checked = false) {
        host.checked = checked;
        std::vector<double> sum(s.nodes.size(), 0), h(s.nodes.size(), 1);
        std::vector<int> cnt(s.nodes.size(), 0), t(s.nodes.size(), 0);
        std::vector<int> regions;
        for (const auto& tr : s.tris) {
            const int x[3] = {tr.a, tr.b, tr.c};
            for (int k = 0; k < 3; ++k) {
                const double l = norm(s.nodes[size_t(x[k])] - s.nodes[size_t(x[(k + 1) % 3])]);
                sum[size_t(x[k])] += l, ++cnt[size_t(x[k])];
                sum[size_t(x[(k + 1) % 3])] += l, ++cnt[size_t(x[(k + 1) % 3])];
            }
            for (int r : {tr.front_region, tr.back_region})
                if (r > 0 && std::find(regions.begin(), regions.end(), r) == regions.end()) regions.push_back(r);
        }
        for (size_t i = 1; i < s.nodes.size(); ++i) {
            if (cnt[i]) h[i] = sum[i] / cnt[i];
            t[i] = m.new_node(s.nodes[i], 0);
            m.NODEKIND[t[i]] = 3;
            if (m.SCALE.count() >= t[i]) m.SCALE[t[i]] = h[i];
        }
        for (int r : regions) {
            nodefront3 f(&host, &m, 1e36);
            std::vector<int> v(s.nodes.size(), 0);
            auto vert = [&](int i) {
                if (!v[size_t(i)]) {
                    v[size_t(i)] = f.new_vertex(t[size_t(i)], s.nodes[size_t(i)], h[size_t(i)]);
                    f.add_border(t[size_t(i)], h[size_t(i)]);
                }
                return v[size_t(i)];
            };
            for (const auto& tr : s.tris)
                if (tr.front_region == r) f.new_face(vert(tr.a), vert(tr.b), vert(tr.c), tr.face);
                else if (tr.back_region == r) f.new_face(vert(tr.a), vert(tr.c), vert(tr.b), tr.face);
            f.bifurcate(false);
            ok = f.growfront3(r, 1) && ok;
            pinchouts += f.pinchouts;
            faces_left += f.live_faces();
            reach_faults += f.reach_faults;
        }
    }
};

// A box of voxels squashed into a wedge along x: its height falls from
// the full height at x = L to tip times it at x = 0 (planes stay planes).
shell3 wedge(int nx, int ny, int nz, double h, double tip) {
    shell3 s = shells::voxels(nx, ny, nz, h, [](int, int, int) { return 1; });
    const double L = nx * h;
    for (size_t i = 1; i < s.nodes.size(); ++i) s.nodes[i].z *= tip + (1 - tip) * s.nodes[i].x / L;
    return s;
}

}  // namespace

TEST(Pinch3, PinchShellsFillSoundAndWhole) {
    // Shells where the front touches itself: two cubes of one region along
    // an edge and at a corner, two regions that touch along an edge, thin
    // wedges, random unions of cubes.  Each fills with every cell
    // positive, exactly its volume, no front face left, the shell's
    // triangles as its boundary and every other face shared by two cells;
    // the pinch-outs made on the way are counted.
    struct Case {
        const char* name;
        shell3 shell;
        double volume;
    };
    std::vector<Case> cases = {
        {"edge pinch", shells::voxels(4, 4, 2, 0.5, [](int i, int j, int) { return (i < 2) == (j < 2) ? 1 : 0; }), 2.0},
        {"corner pinch",
         shells::voxels(4, 4, 4, 0.5, [](int i, int j, int k) { return ((i < 2) == (j < 2) && (j < 2) == (k < 2)) ? 1 : 0; }),
         2.0},
        {"two regions along an edge",
         shells::voxels(4, 4, 2, 0.5, [](int i, int j, int) { return (i < 2) == (j < 2) ? (i < 2 ? 1 : 2) : 0; }), 2.0},
        {"wedge to a tenth", wedge(8, 4, 2, 0.25, 0.1), 2 * 1 * 0.5 * (1 + 0.1) / 2},
        {"wedge to a hundredth", wedge(8, 4, 2, 0.25, 0.01), 2 * 1 * 0.5 * (1 + 0.01) / 2},
    };
    std::uint32_t seed = 7;
    for (int trial = 0; trial < 12; ++trial) {
        std::vector<int> on(27);
        double volume = 0;
        for (auto& x : on) {
            seed = seed * 1664525u + 1013904223u;
            x = (seed >> 16) % 100 < 55;
            volume += x;
        }
        static const char* names[] = {"union 0", "union 1", "union 2", "union 3", "union 4", "union 5",
                                      "union 6", "union 7", "union 8", "union 9", "union 10", "union 11"};
        cases.push_back({names[trial],
                         shells::voxels(6, 6, 6, 0.5, [on](int i, int j, int k) { return on[size_t((i / 2) * 9 + (j / 2) * 3 + k / 2)]; }),
                         volume});
    }
    int pinchouts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!(c.volume > 0)) continue;
        const grown g(c.shell);
        const shells::report r = shells::check(g.m, c.shell);
        EXPECT_TRUE(g.ok) << g.host.said << g.host.stop_reason;
        EXPECT_EQ(g.faces_left, 0);
        EXPECT_GT(r.min_volume, 0);
        EXPECT_NEAR(r.volume, c.volume, 1e-9 * c.volume);
        EXPECT_TRUE(r.boundary_exact);
        EXPECT_EQ(r.bad_faces, 0);
        pinchouts += g.pinchouts;
    }
    EXPECT_GT(pinchouts, 0);
}

TEST(Pinch3, EveryFaceStaysWithinItsVerticesReach) {
    // The clearance, ray and proximity walks pass by a vertex further from
    // the move than its reach, the widest its faces have been: a face
    // handed to a copy of a vertex (a bifurcation, a pinch-out) or to its
    // twin (a merge) must raise the new holder's reach, or a crossing face
    // goes unseen.  Checked after every move of fills where the front
    // touches itself and pinches out.
    const shell3 shells_to_fill[] = {
        shells::voxels(4, 4, 2, 0.5, [](int i, int j, int) { return (i < 2) == (j < 2) ? 1 : 0; }),
        shells::voxels(4, 4, 4, 0.5, [](int i, int j, int k) { return ((i < 2) == (j < 2) && (j < 2) == (k < 2)) ? 1 : 0; }),
        shells::voxels(6, 6, 6, 0.5, [](int i, int j, int k) { return (i / 2 + j / 2 + k / 2) % 2 == 0 ? 1 : 0; }),
    };
    int pinchouts = 0;
    for (const auto& s : shells_to_fill) {
        const grown g(s, true);
        EXPECT_TRUE(g.ok) << g.host.said << g.host.stop_reason;
        EXPECT_EQ(g.reach_faults, 0);
        pinchouts += g.pinchouts;
    }
    EXPECT_GT(pinchouts, 0);
}

TEST(Pinch3, TheLinkCheckReportsAVertexInsideACellOnce) {
    // A front vertex inside a cell of the region is reported with its
    // target node, the cell and its corners, once per vertex and cell;
    // one on a corner or outside is not.  Under LINKCHECK a whole fill
    // with pinch-outs reports nothing.
    fixtures::StreamCapture capture;
    compmesh m(nullptr, meshbasis::tet4, true, false);
    test_host h;
    nodefront3 f(&h, &m, 1.0);
    f.region = 1;
    const dpoint3 x[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    int t[4];
    for (int k = 0; k < 4; ++k) t[k] = m.new_node(x[k], 0);
    m.new_tetra(t[0], t[1], t[2], t[3], 1);
    f.new_vertex(t[0], x[0], 1.0);
    const int inside = f.new_vertex(m.new_node({0.2, 0.2, 0.2}, 0), {0.2, 0.2, 0.2}, 1.0);
    f.new_vertex(m.new_node({2, 2, 2}, 0), {2, 2, 2}, 1.0);
    EXPECT_EQ(f.link_check("TACO", inside), 1);
    EXPECT_EQ(f.link_check("TACO", inside), 0);
    const std::string log = capture.log_text();
    EXPECT_NE(log.find("\nTACO ILLEGAL LINK!\nNODE 2(P5) IS INSIDE CELL 1\n(1,2,3,4)\nPLANE DISTANCES=("),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("     4(0,0,1)\n"), std::string::npos) << log;

    struct checking_host : test_host {
        bool link_check_on() const override { return true; }
    } ch;
    const shell3 s = shells::voxels(4, 4, 4, 0.5, [](int i, int j, int k) { return ((i < 2) == (j < 2) && (j < 2) == (k < 2)) ? 1 : 0; });
    compmesh m2(nullptr, meshbasis::tet4, true, false);
    EXPECT_TRUE(fill_shell3(&ch, s, m2, 1e36));
    EXPECT_EQ(capture.log_text().find("ILLEGAL LINK", log.size()), std::string::npos);
}

TEST(Pinch3, APinchOutNeedsItsEdgeToRunOneFaceEachWay) {
    // The taco's free corners a and d are joined by two front faces that
    // both run a -> d: no sheet can be told from the other, so the user
    // hears "CAN'T MATCH PRIOR CELLS" in an "ERROR" box and nothing is
    // built.  With one face each way the pinch-out closes the cell and
    // gives one sheet its own copies of a and d.
    struct Case {
        const char* name;
        bool one_each_way;
        int linked;
    };
    const Case cases[] = {{"both faces a -> d", false, 0}, {"one face each way", true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::StreamCapture capture;
        compmesh m(nullptr, meshbasis::tet4, true, false);
        test_host h;
        nodefront3 f(&h, &m, 1.0);
        auto vertex = [&](const dpoint3& p) { return f.new_vertex(m.new_node(p, 0), p, 1.0); };
        const int a = vertex({0, 0, 0}), b = vertex({1, 0, 0}), cc = vertex({0, 1, 0}), d = vertex({0.3, 0.3, 0.8});
        const int y1 = vertex({-1, -0.5, 0.4}), y2 = vertex({-0.5, -1, 0.4});
        const int f1 = f.new_face(a, b, cc, 0);
        f.new_face(b, d, cc, 0);
        f.new_face(a, d, y1, 0);
        if (c.one_each_way) f.new_face(d, a, y2, 0);
        else f.new_face(a, d, y2, 0);
        const int vertices = f.vertex_records();
        EXPECT_EQ(f.link_taco(f1, 1, false), c.linked);
        EXPECT_EQ(m.NCELLS, c.linked);
        EXPECT_EQ(f.pinchouts, c.linked);
        EXPECT_EQ(capture.msg_text().find("ERROR: CAN'T MATCH PRIOR CELLS\n") != std::string::npos, !c.one_each_way);
        if (c.linked) {
            // Two copies, standing for a's and d's target nodes.
            ASSERT_EQ(f.vertex_records(), vertices + 2);
            EXPECT_EQ(f.target_of(vertices + 1), f.target_of(a));
            EXPECT_EQ(f.target_of(vertices + 2), f.target_of(d));
            EXPECT_GT(m.cell_volume(1), 0);
        }
    }
}
