// The basis tables are the cell-shape tables: the mesh and the discretisation
// read one copy, the reference nodes included.
#include <gtest/gtest.h>

#include "fem/basis.h"
#include "fem/shapefun.h"
#include "mesh/model/cellshape.h"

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
    // One table of reference nodes, read by the mesh's node_natural too.
    EXPECT_EQ(&basis_node_coords[0], &meshbasis::node_coords[0]);
}

}  // namespace
