// Boundary nodes of the three-dimensional front keep their kind: a shell
// built from the surface meshes of a cube's faces gives joint nodes at its
// corners, edge nodes along its edges and face nodes on its faces, shared
// by every face that touches them; the look-ups find a node of the kind and
// entity within the tolerance or make one.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "tests/mesh/front3d/shells3.h"

namespace {

struct test_host : front3_host {
    std::string said;
    bool relax() const override { return true; }
    void pause_quit(const char* message) override { said += message; }
};

// The unit cube's entities: corner (i, j, k) in {0, 1}^3 is joint
// 1 + i + 2j + 4k; the edge along axis a at the other two coordinates
// (u, w) (axes a + 1, a + 2) is 1 + 4a + u + 2w; face 1 + 2a + s is the
// face x_a = s.
struct entity {
    int kind = 0, index = 0;
};

entity cube_entity(const dpoint3& p) {
    const double x[3] = {p.x, p.y, p.z};
    int at[3], on = 0;
    for (int a = 0; a < 3; ++a) {
        at[a] = std::fabs(x[a]) < 1e-12 ? 0 : std::fabs(x[a] - 1) < 1e-12 ? 1 : -1;
        on += at[a] >= 0;
    }
    if (on == 3) return {1, 1 + at[0] + 2 * at[1] + 4 * at[2]};
    if (on == 2)
        for (int a = 0; a < 3; ++a)
            if (at[a] < 0) return {2, 1 + 4 * a + at[(a + 1) % 3] + 2 * at[(a + 2) % 3]};
    if (on == 1)
        for (int a = 0; a < 3; ++a)
            if (at[a] >= 0) return {3, 1 + 2 * a + at[a]};
    return {0, 0};
}

// The surface mesh of face f of the unit cube: an n x n grid of squares cut
// into triangles whose normals point along +a, the nodes classified as the
// cube's joints, edges and the face; region r on every triangle.
std::unique_ptr<compmesh> face_mesh(int f, int n, int r = 1) {
    auto m = std::make_unique<compmesh>(nullptr, meshbasis::tri3, true, false);
    const int a = (f - 1) / 2, s = (f - 1) % 2, b = (a + 1) % 3, c = (a + 2) % 3;
    std::vector<int> id(size_t((n + 1) * (n + 1)));
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            double x[3];
            x[a] = s, x[b] = double(i) / n, x[c] = double(j) / n;
            const dpoint3 p{x[0], x[1], x[2]};
            const int t = m->new_node(p, 0);
            const entity e = cube_entity(p);
            m->NODEKIND[t] = std::uint8_t(e.kind == 3 ? 0 : e.kind);  // the surface's own nodes: unclassified
            m->KINDEX[t] = e.kind == 3 ? 0 : e.index;
            m->SCALE[t] = 1.0 / n;
            id[size_t(i * (n + 1) + j)] = t;
        }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int q00 = id[size_t(i * (n + 1) + j)], q10 = id[size_t((i + 1) * (n + 1) + j)];
            const int q11 = id[size_t((i + 1) * (n + 1) + j + 1)], q01 = id[size_t(i * (n + 1) + j + 1)];
            const int t1[3] = {q00, q10, q11}, t2[3] = {q00, q11, q01};
            for (const int* t : {t1, t2}) m->set_nodes3(m->new_cell(r), t[0], t[1], t[2]);
        }
    return m;
}

}  // namespace

TEST(NodeKinds3, CubeFacesGiveJointEdgeAndFaceNodes) {
    for (int n : {1, 3, 5}) {
        SCOPED_TRACE(n);
        shell3 s;
        const dpoint3 tol{1e-9, 1e-9, 1e-9};
        for (int f = 1; f <= 6; ++f) {
            const auto m = face_mesh(f, n);
            // The high face's grid normals point out of the cube: reversed, every normal points in.
            EXPECT_EQ(activate_face(s, *m, 0, f, (f - 1) % 2 == 1, tol, 1, 0), 2 * n * n);
        }
        const int shell_nodes = (n + 1) * (n + 1) * (n + 1) - (n - 1) * (n - 1) * (n - 1);
        ASSERT_EQ(int(s.nodes.size()) - 1, shell_nodes);  // each node once, whichever faces touch it
        test_host h;
        compmesh m(nullptr, meshbasis::tet4, true, false);
        ASSERT_TRUE(fill_shell3(&h, s, m, 1e36)) << h.said << h.stop_reason;
        const shells::report r = shells::check(m, s);
        EXPECT_NEAR(r.volume, 1, 1e-12);
        EXPECT_TRUE(r.boundary_exact);
        EXPECT_GT(r.min_volume, 0);
        int count[4] = {0, 0, 0, 0};
        for (int t = 1; t <= m.NODES; ++t) {
            if (!m.node_live(t)) continue;
            const entity e = cube_entity(m.POS[t]);
            EXPECT_EQ(int(m.NODEKIND[t]), e.kind) << "node " << t;
            if (e.kind > 0) {
                EXPECT_EQ(m.KINDEX[t], e.index) << "node " << t;
            }
            count[e.kind] += 1;
            // The shell's nodes come first and keep their numbers.
            EXPECT_EQ(t <= shell_nodes, e.kind > 0) << "node " << t;
        }
        EXPECT_EQ(count[1], 8);
        EXPECT_EQ(count[2], 12 * (n - 1));
        EXPECT_EQ(count[3], 6 * (n - 1) * (n - 1));
    }
}

TEST(NodeKinds3, SheetFilterReverseAndSharedEdges) {
    // A sheet's mesh carrying two faces: CELLREG 1 on the triangles of the
    // low half, 2 on the high half; filter 2 takes only the high half.
    auto sheet = std::make_unique<compmesh>(nullptr, meshbasis::tri3, true, false);
    const int p[6] = {sheet->new_node({0, 0, 0}, 0), sheet->new_node({1, 0, 0}, 0), sheet->new_node({0, 1, 0}, 0),
                      sheet->new_node({1, 1, 0}, 0), sheet->new_node({0, 2, 0}, 0), sheet->new_node({1, 2, 0}, 0)};
    // The middle line y = 1 is domain edge 7 between the two faces.
    for (int k : {2, 3}) sheet->NODEKIND[p[k]] = 2, sheet->KINDEX[p[k]] = 7;
    const int lo1[3] = {p[0], p[1], p[3]}, lo2[3] = {p[0], p[3], p[2]};
    const int hi1[3] = {p[2], p[3], p[5]}, hi2[3] = {p[2], p[5], p[4]};
    for (const int* t : {lo1, lo2}) sheet->set_nodes3(sheet->new_cell(1), t[0], t[1], t[2]);
    for (const int* t : {hi1, hi2}) sheet->set_nodes3(sheet->new_cell(2), t[0], t[1], t[2]);
    shell3 s;
    const dpoint3 tol{1e-9, 1e-9, 1e-9};
    ASSERT_EQ(activate_face(s, *sheet, 2, 11, false, tol, 1, 0), 2);
    ASSERT_EQ(int(s.nodes.size()) - 1, 4);
    for (const auto& t : s.tris) {
        EXPECT_EQ(t.face, 11);
        const dpoint3 nrm = cross(s.nodes[size_t(t.b)] - s.nodes[size_t(t.a)], s.nodes[size_t(t.c)] - s.nodes[size_t(t.a)]);
        EXPECT_GT(nrm.z, 0);
        EXPECT_GE(s.nodes[size_t(t.a)].y + s.nodes[size_t(t.b)].y + s.nodes[size_t(t.c)].y, 3 - 1e-12);
    }
    // The low half, reversed: its edge nodes are the high half's, its own nodes new face nodes of face 10.
    ASSERT_EQ(activate_face(s, *sheet, 1, 10, true, tol, 1, 0), 2);
    ASSERT_EQ(int(s.nodes.size()) - 1, 6);
    for (size_t k = 2; k < 4; ++k) {
        const auto& t = s.tris[k];
        EXPECT_EQ(t.face, 10);
        const dpoint3 nrm = cross(s.nodes[size_t(t.b)] - s.nodes[size_t(t.a)], s.nodes[size_t(t.c)] - s.nodes[size_t(t.a)]);
        EXPECT_LT(nrm.z, 0);
    }
    int edge_nodes = 0;
    for (size_t i = 1; i < s.nodes.size(); ++i) {
        const bool on_edge = std::fabs(s.nodes[i].y - 1) < 1e-12;
        edge_nodes += on_edge;
        EXPECT_EQ(int(s.kind[i]), on_edge ? 2 : 3) << i;
        EXPECT_EQ(s.kindex[i], on_edge ? 7 : s.nodes[i].y > 1 ? 11 : 10) << i;
    }
    EXPECT_EQ(edge_nodes, 2);
}

TEST(NodeKinds3, LookUpsFindTheKindAndEntityWithinTheTolerance) {
    compmesh m(nullptr, meshbasis::tet4, true, false);
    const int face = nodefront3::face_node(m, {0, 0, 0}, 4, {1e-6, 1e-6, 1e-6}, 0);
    const int edge = nodefront3::edge_node(m, {0, 0, 0}, 4, {1e-6, 1e-6, 1e-6}, 0);
    const int joint = nodefront3::joint_node(m, {0, 0, 0}, 2, {1e-6, 1e-6, 1e-6}, 0);
    EXPECT_EQ(m.NODES, 3);  // one of each kind, though all lie at one point
    EXPECT_EQ(int(m.NODEKIND[face]), 3);
    EXPECT_EQ(m.KINDEX[face], 4);
    EXPECT_EQ(int(m.NODEKIND[edge]), 2);
    EXPECT_EQ(int(m.NODEKIND[joint]), 1);
    EXPECT_EQ(m.KINDEX[joint], 2);
    struct Case {
        const char* name;
        int kind;
        dpoint3 p;
        int kindex;
        dpoint3 tol;
        int n;
        int expect;  // the node found; 0: a new one
    };
    const Case cases[] = {
        {"the face node itself", 3, {0, 0, 0}, 4, {1e-6, 1e-6, 1e-6}, 0, face},
        {"within the tolerance on every axis", 3, {5e-7, -5e-7, 9e-7}, 4, {1e-6, 1e-6, 1e-6}, 0, face},
        {"at the tolerance is not within it", 3, {0, 0, 1e-6}, 4, {1e-6, 1e-6, 1e-6}, 0, 0},
        {"each axis has its own tolerance", 3, {0, 0, 1e-3}, 4, {1e-9, 1e-9, 1e-2}, 0, face},
        {"another face's number", 3, {0, 0, 0}, 5, {1e-6, 1e-6, 1e-6}, 0, 0},
        {"the edge node", 2, {0, 0, 0}, 4, {1e-6, 1e-6, 1e-6}, 0, edge},
        {"the joint node", 1, {0, 0, 0}, 2, {1e-6, 1e-6, 1e-6}, 0, joint},
        {"only nodes up to n are searched", 1, {0, 0, 0}, 2, {1e-6, 1e-6, 1e-6}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = m.NODES;
        const int got = c.kind == 3   ? nodefront3::face_node(m, c.p, c.kindex, c.tol, c.n)
                        : c.kind == 2 ? nodefront3::edge_node(m, c.p, c.kindex, c.tol, c.n)
                                      : nodefront3::joint_node(m, c.p, c.kindex, c.tol, c.n);
        if (c.expect) {
            EXPECT_EQ(got, c.expect);
            EXPECT_EQ(m.NODES, before);
        } else {
            EXPECT_EQ(got, before + 1);
            EXPECT_EQ(int(m.NODEKIND[got]), c.kind);
            EXPECT_EQ(m.KINDEX[got], c.kindex);
            EXPECT_EQ(m.POS[got].z, c.p.z);
        }
    }
}
