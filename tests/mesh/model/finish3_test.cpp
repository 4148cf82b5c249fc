// Three-dimensional finishing on a quarter of a thick cylindrical shell
// whose outer face r = 1.5 is a curved domain face: the cells on it take
// its boundary id and the raised basis as geometry, the edge nodes (and the
// cubic face centres) on it lie on the cylinder at the middle (thirds) of
// the arc between their ends, every other edge node at the exact fraction
// of its chord, one node per edge; with the mesh not curved nothing moves.
// Refining the shell, linear or raised, keeps every node of the outer face
// on the cylinder, each new node with a spacing and each cell positive.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "domain/domain.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/evalpoint.h"
#include "expr/eval/treeval.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treedif.h"
#include "expr/trees/trees.h"
#include "base/runtime/rtexception.h"
#include "mesh/model/finish3.h"
#include "tests/mesh/evalhost.h"
#include "mesh/refine/refine3.h"
#include "tests/mesh/tetmesh.h"

namespace {

constexpr double outer = 1.5;

using evalhost::context_host;
using evalhost::coordinate;

// The shell 1 <= r <= 1.5, 0 <= theta <= pi/2, 0 <= z <= 1 in n^3 cells of
// six tetrahedra; the nodes at r = 1.5 are face nodes of face 1.
struct shell {
    context_host host;
    domain d{nullptr, &host};
    compmesh m{nullptr, meshbasis::tet4, true, false};

    shell() {
        const int f = d.faces.new_face(1);
        facerec& face = d.faces[f];
        face.curved = 1;
        face.region1 = 1;
        tree* x = coordinate(1);
        tree* y = coordinate(2);
        tree* xx = trees::new_binary(ops::mulop, x, trees::copy_tree(x));
        tree* yy = trees::new_binary(ops::mulop, y, trees::copy_tree(y));
        face.function = trees::new_binary(ops::subop, trees::new_binary(ops::addop, xx, yy),
                                          trees::make_constant(outer * outer));
        modifier mod;
        mod.setup(nullptr, 0, 0);
        face.gradient = treedif::gradient3(mod, face.function);
        d.dimension = 3;
        const int n = 3;
        tetmesh::cube6(m, n);
        for (int k = 1; k <= m.NODES; ++k) {
            const dpoint3 u = m.POS[k];
            const double r = 1 + 0.5 * u.x, t = M_PI / 2 * u.y;
            m.POS[k] = {r * std::cos(t), r * std::sin(t), u.z};
            if (u.x == 1) {
                m.NODEKIND[k] = 3;
                m.KINDEX[k] = f;
            }
            m.SCALE[k] = 0.3;
        }
        m.dom = &d;
    }

    // Finishes the linear mesh to basis b.
    void finish(meshbasis::selector b, bool curved) {
        m.curved = curved;
        for (int c = 1; c <= m.NCELLS; ++c) compmesh3::cell_bdids(m, c);
        compmesh3::midsides3(m, b);
        for (int c = 1; c <= m.NCELLS; ++c) compmesh3::cell_xbasis(m, c);
    }

    static double radius(const dpoint3& p) { return std::hypot(p.x, p.y); }
    static double angle(const dpoint3& p) { return std::atan2(p.y, p.x); }
};

}  // namespace

TEST(Finish3, EdgeAndFaceNodesFollowTheCurvedFace) {
    struct Case {
        meshbasis::selector basis;
        bool curved;
    };
    const Case cases[] = {{meshbasis::tet10, true}, {meshbasis::tet20, true}, {meshbasis::tet10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(meshbasis::label(c.basis)) + (c.curved ? " curved" : " straight"));
        shell sh;
        compmesh& m = sh.m;
        const int vertices = m.NODES;
        std::map<std::pair<int, int>, int> edges;
        for (int k = 1; k <= m.NCELLS; ++k)
            for (const auto& e : tetmesh::edge_ends) {
                const int a = m.NODIX(k, e[0]), b = m.NODIX(k, e[1]);
                edges[{std::min(a, b), std::max(a, b)}] = 0;
            }
        int faces_on = 0;
        for (int k = 1; k <= m.NCELLS; ++k)
            for (int f = 1; f <= 4; ++f) {
                int on = 0;
                for (int j = 0; j < 3; ++j) on += m.NODEKIND[m.NODIX(k, coremesh::tet_face[f - 1][j])] == 3;
                faces_on += on == 3;
            }
        sh.finish(c.basis, c.curved);
        ASSERT_EQ(m.basis, c.basis);
        EXPECT_EQ(tetmesh::nodecell_fault(m), "");
        const bool cubic = c.basis == meshbasis::tet20;
        // One node per edge (two for cubic cells) and per face (cubic).
        const int per_edge = cubic ? 2 : 1;
        int ids = 0;
        for (int k = 1; k <= m.NCELLS; ++k) {
            int own = 0, on = 0;
            for (int f = 1; f <= 4; ++f) own += m.BDID(k, f) == 1;
            for (int v = 1; v <= 4; ++v) on += m.NODEKIND[m.NODIX(k, v)] == 3;
            ids += own;
            // A cell with an edge on the curved face follows it.
            EXPECT_EQ(m.XBASIS[k], on >= 2 && c.curved ? c.basis : meshbasis::selector(meshbasis::tet4)) << "cell " << k;
            EXPECT_EQ(bool(m.CELLFLAGS[k] & cell_bc_side), own > 0);
        }
        EXPECT_EQ(ids, faces_on);
        ASSERT_EQ(faces_on, 18);  // the 3 x 3 squares of the outer face, two triangles each
        int inner_faces = 0;
        if (cubic) {
            std::map<std::tuple<int, int, int>, int> fs;
            for (int k = 1; k <= m.NCELLS; ++k)
                for (int f = 1; f <= 4; ++f) {
                    int v[3];
                    for (int j = 0; j < 3; ++j) v[j] = m.NODIX(k, coremesh::tet_face[f - 1][j]);
                    std::sort(v, v + 3);
                    fs[{v[0], v[1], v[2]}] = 0;
                }
            inner_faces = int(fs.size());
        }
        EXPECT_EQ(m.NODES, vertices + per_edge * int(edges.size()) + inner_faces);
        for (int k = 1; k <= m.NCELLS; ++k)
            for (int e = 0; e < 6; ++e) {
                const int a = m.NODIX(k, tetmesh::edge_ends[e][0]), b = m.NODIX(k, tetmesh::edge_ends[e][1]);
                const bool on = m.NODEKIND[a] == 3 && m.NODEKIND[b] == 3;
                const double fr[2] = {cubic ? 1.0 / 3 : 0.5, 2.0 / 3};
                for (int t = 0; t < per_edge; ++t) {
                    const int n = m.NODIX(k, 5 + e + 6 * t);
                    ASSERT_GT(n, vertices);
                    EXPECT_EQ(m.NODEKIND[n], on ? 3 : 0);
                    const dpoint3& P = m.POS[n];
                    if (on && c.curved) {
                        EXPECT_NEAR(shell::radius(P), outer, 1e-7);
                        const double ta = shell::angle(m.POS[a]), tb = shell::angle(m.POS[b]);
                        EXPECT_NEAR(shell::angle(P), (1 - fr[t]) * ta + fr[t] * tb, 2e-3);
                        EXPECT_NEAR(P.z, (1 - fr[t]) * m.POS[a].z + fr[t] * m.POS[b].z, 2e-3);
                    } else {
                        const dpoint3 want = (1 - fr[t]) * m.POS[a] + fr[t] * m.POS[b];
                        EXPECT_NEAR(norm(P - want), 0, 1e-12);
                        // Made with the edge's length as its spacing.
                        EXPECT_NEAR(m.SCALE[n], norm(m.POS[a] - m.POS[b]), 1e-12);
                    }
                }
            }
        for (int k = 1; k <= m.NCELLS && cubic; ++k)
            for (int f = 1; f <= 4; ++f) {
                const double r = shell::radius(m.POS[m.NODIX(k, 16 + f)]);
                EXPECT_TRUE(m.BDID(k, f) != 1 || std::abs(r - outer) < 1e-7) << "cell " << k << " face " << f;
            }
    }
}

TEST(Finish3, IllegalOrderAndTooFewBoundaryVertices) {
    compmesh m(nullptr, meshbasis::tet4, true, false);
    tetmesh::cube6(m, 1);
    EXPECT_THROW(compmesh3::midsides3(m, meshbasis::tri6), rt_exception);
    // Without a domain a cell gets no boundary ids.
    compmesh3::cell_bdids(m, 1);
    for (int f = 1; f <= 4; ++f) EXPECT_EQ(m.BDID(1, f), 0);
}

TEST(Finish3, EdgeNodesOnTwoFacesFaceNodesOnOne) {
    // The unit cube in six cells; the domain edge y = z = 0 (joints at its
    // ends) is held by the faces y = 0 (face 1) and z = 0 (face 2).
    domain d;
    const int j1 = d.joints.new_joint(dpoint3{0, 0, 0}), j2 = d.joints.new_joint(dpoint3{1, 0, 0});
    const int e = d.edges.new_edge(j1, j2);
    for (int f : {1, 2}) {
        d.faces.new_face(1);
        d.faces[f].region1 = 1;
        d.faces[f].straight = 1;
        d.edges[e].faces.append(f);
    }
    for (int j : {j1, j2}) {
        d.joints[j].edges.append(e);
        d.joints[j].faces.append2(1, 2);
    }
    compmesh m(nullptr, meshbasis::tet4, true, false);
    tetmesh::cube6(m, 1);
    m.dom = &d;
    m.curved = 1;
    for (int n = 1; n <= m.NODES; ++n) {
        const dpoint3& p = m.POS[n];
        m.SCALE[n] = 1;
        if (p.y == 0 && p.z == 0) {
            m.NODEKIND[n] = 1;
            m.KINDEX[n] = p.x == 0 ? j1 : j2;
        } else if (p.y == 0 || p.z == 0) {
            m.NODEKIND[n] = 3;
            m.KINDEX[n] = p.y == 0 ? 1 : 2;
        }
    }
    for (int c = 1; c <= m.NCELLS; ++c) compmesh3::cell_bdids(m, c);
    compmesh3::midsides3(m, meshbasis::tet10);
    int edge_nodes = 0, face_nodes[3] = {};
    for (int n = 9; n <= m.NODES; ++n) {
        const dpoint3& p = m.POS[n];
        if (m.NODEKIND[n] == 2) {
            ++edge_nodes;
            EXPECT_EQ(m.KINDEX[n], e);
            EXPECT_NEAR(norm(p - dpoint3{0.5, 0, 0}), 0, 1e-12);
        } else if (m.NODEKIND[n] == 3) {
            ++face_nodes[m.KINDEX[n]];
            EXPECT_EQ(m.KINDEX[n] == 1 ? p.y : p.z, 0);
        } else {
            EXPECT_EQ(m.NODEKIND[n], 0);
            EXPECT_TRUE(p.y > 0 && p.z > 0) << n;
        }
    }
    EXPECT_EQ(edge_nodes, 1);
    // Each face is a square of two triangles: five edges, one of them the domain edge.
    EXPECT_EQ(face_nodes[1], 4);
    EXPECT_EQ(face_nodes[2], 4);
    // Flat faces and a straight edge: no cell turns curved.
    for (int c = 1; c <= m.NCELLS; ++c) {
        compmesh3::cell_xbasis(m, c);
        EXPECT_EQ(m.XBASIS[c], meshbasis::tet4);
    }
    // A face not known to be flat curves the cells with an edge on it.
    d.faces[2].straight = 0;
    int curved = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        compmesh3::cell_xbasis(m, c);
        curved += m.XBASIS[c] == meshbasis::tet10;
    }
    EXPECT_GT(curved, 0);
}

TEST(Finish3, RefinedCurvedShellStaysOnTheCylinder) {
    for (auto b : {meshbasis::tet4, meshbasis::tet10, meshbasis::tet20}) {
        SCOPED_TRACE(meshbasis::label(b));
        shell sh;
        compmesh& m = sh.m;
        if (b == meshbasis::tet4) {
            m.curved = true;
            for (int c = 1; c <= m.NCELLS; ++c) compmesh3::cell_bdids(m, c);
        } else {
            sh.finish(b, true);
        }
        const int cells = m.NCELLS, nodes = m.NODES;
        // Every cell of the first layer under the outer face is refined once.
        for (int c = 1; c <= cells; ++c) {
            if (!m.cell_live(c) || !(m.CELLFLAGS[c] & cell_bc_side)) continue;
            comprefine3::subdivide3(m, c);
        }
        ASSERT_GT(m.NCELLS, cells);
        ASSERT_GT(m.NODES, nodes);
        EXPECT_EQ(tetmesh::nodecell_fault(m), "");
        int on_face = 0;
        for (int n = 1; n <= m.NODES; ++n) {
            if (!m.node_live(n)) continue;
            const double r = shell::radius(m.POS[n]);
            EXPECT_LT(r, outer + 1e-7) << "node " << n;
            if (m.NODEKIND[n] == 3) {
                EXPECT_EQ(m.KINDEX[n], 1) << "node " << n;
                EXPECT_NEAR(r, outer, 1e-7) << "node " << n;
                ++on_face;
            } else {
                EXPECT_LT(r, outer - 1e-3) << "node " << n << " lies on the face but is not a face node";
            }
            EXPECT_GT(m.SCALE[n], 0) << "node " << n;
        }
        EXPECT_GT(on_face, 16);
        // Every cell positive at its vertices and at each of its nodes' corner tetrahedra.
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            EXPECT_GT(m.cell_volume(c), 0) << "cell " << c;
        }
    }
}

// A sidewall face names the plan edge it stands over; the built domain's
// edge of that number is another edge.  The cells on the face at x = 0 of
// the unit cube turn curved exactly when the plan edge is not a line, as the
// built edges along the face (copies of the plan edge) tell, or by the
// face's curved flag when it has no such edges.
TEST(Finish3, SidewallBendsByItsPlanEdge) {
    struct Case {
        const char* name;
        int entity;                 // the face's plan edge
        int shapes[2], bases[2];    // built edges 1 and 2: shape and plan edge
        bool loop;                  // the face's loop holds built edge 2
        bool flag;                  // the face's curved flag
        bool curved;                // the cells on the face turn curved
    };
    const Case cases[] = {
        {"arc over plan edge 7", 7, {shape_line, shape_arc}, {3, 7}, true, false, true},
        {"line over plan edge 1, built edge 1 an arc", 1, {shape_arc, shape_line}, {3, 1}, true, false, false},
        {"no edges, curved flag", 9, {shape_line, shape_line}, {1, 2}, false, true, true},
        {"no edges, no flag", 1, {shape_arc, shape_arc}, {1, 2}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        domain d;
        const int j1 = d.joints.new_joint(dpoint3{0, 0, 0}), j2 = d.joints.new_joint(dpoint3{0, 1, 0});
        for (int k = 0; k < 2; ++k) {
            const int e = d.edges.new_edge(j1, j2);
            d.edges[e].shape = c.shapes[k];
            d.edges[e].base.set_count(0);
            d.edges[e].base.append(c.bases[k]);
        }
        const int f = d.faces.new_face(2);
        facerec& face = d.faces[f];
        face.region1 = 1;
        face.entity = c.entity;
        face.curved = c.flag;
        if (c.loop) {
            const int l = d.loops.new_loop();
            d.loops[l].edges.append(2);
            face.loops.append(l);
        }
        d.dimension = 3;
        compmesh m(nullptr, meshbasis::tet4, true, false);
        tetmesh::cube6(m, 1);
        m.dom = &d;
        for (int n = 1; n <= m.NODES; ++n) {
            m.SCALE[n] = 1;
            if (m.POS[n].x == 0) {
                m.NODEKIND[n] = 3;
                m.KINDEX[n] = f;
            }
        }
        m.curved = 1;
        for (int k = 1; k <= m.NCELLS; ++k) compmesh3::cell_bdids(m, k);
        compmesh3::midsides3(m, meshbasis::tet10);
        int on = 0, bent = 0;
        for (int k = 1; k <= m.NCELLS; ++k) {
            compmesh3::cell_xbasis(m, k);
            int face_nodes = 0;
            for (int v = 1; v <= 4; ++v) face_nodes += m.NODEKIND[m.NODIX(k, v)] == 3;
            if (face_nodes < 2) continue;
            ++on;
            bent += m.XBASIS[k] == meshbasis::tet10;
        }
        EXPECT_GT(on, 0);
        EXPECT_EQ(bent, c.curved ? on : 0);
    }
}
