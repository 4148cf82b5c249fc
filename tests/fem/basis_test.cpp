// The basis tables are the cell-shape tables: the mesh and the discretisation
// read one copy, and the mesh's local node positions and edge orders agree
// with the reference nodes and shape functions of every basis.
#include <gtest/gtest.h>

#include <cmath>

#include "base/containers/dvector.h"
#include "fem/basis.h"
#include "fem/shapefun.h"
#include "mesh/cellshape.h"

using namespace fem;

namespace {

TEST(BasisTables, OneCopyWithTheCellShapes) {
    EXPECT_EQ(basis_count, meshbasis::all_codes);
    EXPECT_EQ(&basis_nodes[0], &meshbasis::nodes[0]);
    EXPECT_EQ(&basis_dimension[0], &meshbasis::dimension[0]);
    EXPECT_EQ(&basis_vertices[0], &meshbasis::vertices[0]);
    EXPECT_EQ(&basis_order[0], &meshbasis::order[0]);
    EXPECT_EQ(&basis_side_nodes[0], &meshbasis::side_nodes[0]);
    EXPECT_EQ(&vertex_basis[0], &meshbasis::linear[0]);
    EXPECT_EQ(&basis_name[0][0], &meshbasis::name[0][0]);
    // The selectors are the mesh's codes, not a second enumeration.
    static_assert(fem::tet20 == meshbasis::tet20 && fem::teterr4 == meshbasis::teterr4);
    for (int s = 0; s < basis_count; ++s) EXPECT_STREQ(meshbasis::label(s), basis_name[s]);
}

// Every mesh cell code: the mesh's local node positions are the reference
// nodes, and shape function j is 1 at mesh node j and 0 at the others.
TEST(BasisTables, MeshNodesAreTheReferenceNodes) {
    basisfun::node_coords();
    for (int s = 1; s < meshbasis::mesh_codes; ++s) {
        SCOPED_TRACE(basis_name[s]);
        const basis_selector sel = basis_selector(s);
        const int n = basis_nodes[s];
        dvector v;
        for (int k = 1; k <= n; ++k) {
            SCOPED_TRACE(k);
            double b[4];
            meshbasis::node_natural(sel, k, b);
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i], basis_node_coords[s][k][i], 1e-15);
            ASSERT_EQ(basisfun::shape_values(b, v, sel), n);
            for (int j = 1; j <= n; ++j) EXPECT_NEAR(v[j], j == k ? 1.0 : 0.0, 1e-12);
        }
    }
}

}  // namespace
