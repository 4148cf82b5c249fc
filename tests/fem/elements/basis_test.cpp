// The basis tables are the cell-shape tables: the mesh and the discretisation
// read one copy, the reference nodes included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fem/assembly/assembly.h"
#include "fem/elements/basis.h"
#include "fem/elements/shapefun.h"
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

namespace {

// The nodes of side s (opposite vertex s) are the reference nodes whose
// natural coordinate L_s is zero, each once: a value condition holds on all
// of them (a cubic tetrahedron's face centre left free let the condition
// float there and spoiled even a linear solution).
TEST(BasisTables, SideSlotsAreTheNodesOfTheSide) {
    for (int b : {tri3, tri6, tri9, tet4, tet10, tet20}) {
        SCOPED_TRACE(basis_name[b]);
        const int dim = basis_dimension[b];
        for (int s = 1; s <= dim + 1; ++s) {
            int slots[32];
            const int n = side_slots(basis_selector(b), s, slots);
            std::vector<int> got(slots, slots + n), want;
            for (int k = 1; k <= basis_nodes[b]; ++k) {
                double L[4];
                meshbasis::node_natural(meshbasis::selector(b), k, L);
                if (std::abs(L[s - 1]) < 1e-12) want.push_back(k);
            }
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want) << "side " << s;
            EXPECT_EQ(n, basis_side_nodes[b]) << "side " << s;
        }
    }
}

}  // namespace
