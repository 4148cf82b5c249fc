// Linearisation of quadratic and cubic tetrahedra: 8 and 27 positive tet4
// cells per cell that fill the parent (its volume, or for a curved parent the
// volume its node surface encloses), linked both ways, with the old ids on
// the outer faces only; the octahedron diagonal; cubic cells in any vertex order.
#include <gtest/gtest.h>

#include <cmath>

#include "mesh/model/compmesh.h"
#include "mesh/model/linearise.h"
#include "tests/mesh/meshfixtures.h"
#include "tests/mesh/tetmesh.h"

namespace {

// A single cell over the tetrahedron T with open faces carrying ids 1..4.
void one_cell(coremesh& m, const dpoint3 (&T)[4]) {
    for (const auto& p : T) m.new_node(p, 0);
    fixtures::positive_tetra(m, 1, 2, 3, 4, 1);
    m.resolve_nabors3(0);
    for (int f = 1; f <= 4; ++f) m.BDID(1, f) = f;
    tetmesh::raise(m);
}

// The nodes of cell c of a tet4 mesh as a sorted list.
bool holds(const coremesh& m, int c, int a, int b) { return m.vertex_index(c, a) && m.vertex_index(c, b); }

}  // namespace

TEST(Linearise3, CellsArePositiveAndFillTheParent) {
    struct Case {
        const char* name;
        meshbasis::selector basis;
        int n;        // cube cells per side (0: one curved cell)
        int factor;   // new cells per old cell
        int pieces;   // open sub-faces per old open face
    };
    const Case cases[] = {
        {"tet10 cube", meshbasis::tet10, 2, 8, 4},
        {"tet20 cube", meshbasis::tet20, 2, 27, 9},
        {"tet10 curved cell", meshbasis::tet10, 0, 8, 4},
        {"tet20 curved cell", meshbasis::tet20, 0, 27, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        compmesh m(nullptr, c.basis, false, false);
        if (c.n > 0) {
            tetmesh::cube6(m, c.n);
            tetmesh::raise(m);
        } else {
            const dpoint3 T[4] = {{0, 0, 0}, {1, 0, 0}, {0.3, 0.9, 0}, {0.2, 0.3, 0.8}};
            one_cell(m, T);
            // Bulge the nodes of the bottom face (z = 0) downwards, as a curved face would.
            for (int k = 5; k <= m.NODES; ++k)
                if (m.POS[k].z == 0) m.POS[k].z = -0.05;
        }
        for (int k = 1; k <= m.NCELLS; ++k) m.CELLMAT[k] = 7;
        const int old_cells = m.NCELLS;
        int old_open = 0;
        for (int k = 1; k <= old_cells; ++k)
            for (int f = 1; f <= 4; ++f) old_open += m.NABOR(k, f) == 0;
        EXPECT_EQ(linearise::linearize(m), c.basis);
        EXPECT_EQ(m.basis, meshbasis::tet4);
        ASSERT_EQ(m.NCELLS, c.factor * old_cells);
        int open = 0, ids = 0;
        double least = 1e300;
        for (int k = 1; k <= m.NCELLS; ++k) {
            ASSERT_TRUE(m.cell_live(k));
            EXPECT_EQ(m.CELLMAT[k], 7);
            EXPECT_EQ(m.XBASIS[k], meshbasis::tet4);
            least = std::min(least, m.cell_volume(k));
            for (int f = 1; f <= 4; ++f) {
                open += m.NABOR(k, f) == 0;
                // An id exactly on the faces that lie on an old open face.
                EXPECT_EQ(m.NABOR(k, f) == 0, m.BDID(k, f) > 0) << "cell " << k << " face " << f;
                ids += m.BDID(k, f) > 0;
            }
            for (int v = 1; v <= 4; ++v) EXPECT_TRUE(m.in_nodecells(m.NODIX(k, v), k));
        }
        EXPECT_GT(least, 0);
        EXPECT_EQ(open, c.pieces * old_open);
        EXPECT_EQ(ids, open);
        EXPECT_EQ(tetmesh::link_fault(m), "");
        EXPECT_EQ(tetmesh::nodecell_fault(m), "");
        const double enclosed = tetmesh::enclosed_volume(m);
        EXPECT_NEAR(tetmesh::total_volume(m), enclosed, 1e-12);
        if (c.n > 0) {
            EXPECT_NEAR(enclosed, 1.0, 1e-12);
        }
    }
}

TEST(Linearise3, OneCellKeepsItsFaceIds) {
    // Every open sub-face takes the id of the old face it lies on.
    for (auto b : {meshbasis::tet10, meshbasis::tet20}) {
        SCOPED_TRACE(meshbasis::label(b));
        compmesh m(nullptr, b, false, false);
        const dpoint3 T[4] = {{0, 0, 0}, {1, 0, 0}, {0.3, 0.9, 0}, {0.2, 0.3, 0.8}};
        one_cell(m, T);
        dpoint3 P[4];
        for (int k = 0; k < 4; ++k) P[k] = m.POS[m.NODIX(1, k + 1)];
        linearise::linearize(m);
        for (int c = 1; c <= m.NCELLS; ++c)
            for (int f = 1; f <= 4; ++f) {
                const int id = m.BDID(c, f);
                if (id <= 0) continue;
                // The face lies in the plane of old face id (the face opposite vertex id).
                const auto& t = coremesh::tet_face[id - 1];
                for (int j = 0; j < 3; ++j) {
                    const dpoint3& q = m.POS[m.NODIX(c, coremesh::tet_face[f - 1][j])];
                    EXPECT_NEAR(coremesh::tet_volume(P[t[0] - 1], P[t[1] - 1], P[t[2] - 1], q), 0, 1e-14);
                }
            }
    }
}

TEST(Linearise3, OctahedronTakesItsShortestDiagonal) {
    // Nodes 5..10 are the midpoints of edges 2-3, 3-1, 1-2, 1-4, 2-4, 3-4.
    struct Case {
        const char* name;
        double squeeze;  // scale of the regular cell along the line of the 5-8 diagonal
        int a, b;        // the diagonal expected
    };
    const Case cases[] = {{"regular: 7-10", 1.0, 7, 10}, {"5-8 shortest", 0.8, 5, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        compmesh m(nullptr, meshbasis::tet10, false, false);
        // A regular cell whose edges 2-3 and 1-4 are perpendicular to z, centred at 0.
        dpoint3 T[4] = {{0, -1, -M_SQRT1_2}, {-1, 0, M_SQRT1_2}, {1, 0, M_SQRT1_2}, {0, 1, -M_SQRT1_2}};
        for (auto& p : T) p.z *= c.squeeze;
        one_cell(m, T);
        const int A = m.NODIX(1, c.a), B = m.NODIX(1, c.b);
        linearise::linearize(m);
        int with = 0;
        for (int k = 1; k <= m.NCELLS; ++k) with += holds(m, k, A, B);
        EXPECT_EQ(with, 4);
    }
}

TEST(Linearise3, CubicCellInAnyVertexOrder) {
    // Each orientation-keeping order of the same vertices gives 27 cells of
    // a 27th of the cell each.
    const dpoint3 T[4] = {{0, 0, 0}, {1, 0, 0}, {0.3, 0.9, 0}, {0.2, 0.3, 0.8}};
    const double whole = coremesh::tet_volume(T[0], T[1], T[2], T[3]);
    const int perms[12][4] = {{0, 1, 2, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {1, 0, 3, 2}, {1, 2, 0, 3}, {1, 3, 2, 0},
                              {2, 0, 1, 3}, {2, 1, 3, 0}, {2, 3, 0, 1}, {3, 0, 2, 1}, {3, 1, 0, 2}, {3, 2, 1, 0}};
    for (const auto& p : perms) {
        compmesh q(nullptr, meshbasis::tet20, false, false);
        const dpoint3 S[4] = {T[p[0]], T[p[1]], T[p[2]], T[p[3]]};
        one_cell(q, S);
        linearise::linearize(q);
        ASSERT_EQ(q.NCELLS, 27);
        for (int k = 1; k <= 27; ++k) EXPECT_NEAR(q.cell_volume(k), whole / 27, 1e-15);
        EXPECT_EQ(tetmesh::link_fault(q), "");
    }
}

TEST(Linearise3, SubCellsTakeTheirCellsErrorMeasure) {
    for (auto b : {meshbasis::tet10, meshbasis::tet20}) {
        SCOPED_TRACE(meshbasis::label(b));
        compmesh m(nullptr, b, false, false);
        tetmesh::cube6(m, 1);
        tetmesh::raise(m);
        ASSERT_GE(m.MEASURE.count(), m.NCELLS);
        for (int c = 1; c <= m.NCELLS; ++c) m.MEASURE[c] = 10 * c;
        const int per = b == meshbasis::tet10 ? 8 : 27;
        linearise::linearize(m);
        ASSERT_EQ(m.NCELLS, 6 * per);
        for (int c = 1; c <= m.NCELLS; ++c) EXPECT_EQ(m.MEASURE[c], 10 * ((c - 1) / per + 1)) << c;
    }
}
