// The split of a mesh by material: counts, each material's cells and node
// numbering, and the interface nodes that belong to two materials.
#include <gtest/gtest.h>

#include <vector>

#include "../mesh/meshfixtures.h"
#include "base/runtime/rtexception.h"
#include "mesh/coremesh.h"
#include "plots/materialsplit.h"

namespace {

// The unit square in 2 x 2 squares (9 nodes, 8 triangles); material 2 right of x = 0.5.
void two_materials(coremesh& m) {
    fixtures::grid(m, 2);
    for (int c = 1; c <= m.NCELLS; ++c) {
        dpoint3 g = m.cell_center(c, meshbasis::tri3);
        m.CELLMAT[c] = m.CELLREG[c] = g.x < 0.5 ? 1 : 2;
    }
}

// A line of four cells over nodes 1..5 (x = 0 .. 1); cells 3 and 4 are material 2.
void line_two_materials(coremesh& m) {
    m.set_basis(meshbasis::lin2);
    for (int i = 0; i <= 4; ++i) m.new_node_x(0.25 * i, 0);
    for (int i = 1; i <= 4; ++i) {
        int c = m.new_cell(1);
        m.set_nodes2(c, i, i + 1);
        m.new_nodecell(i, c);
        m.new_nodecell(i + 1, c);
        m.CELLMAT[c] = m.CELLREG[c] = i <= 2 ? 1 : 2;
    }
}

}  // namespace

TEST(MaterialSplit, InterfaceNodesBelongToBothMaterials) {
    struct Case {
        const char* name;
        void (*build)(coremesh&);
        meshbasis::selector basis;
        int points, cells1, cells2;
    };
    const Case cases[] = {
        // The interface x = 0.5 holds 3 of the 9 nodes of the square, 1 of the 5 of the line.
        {"square", two_materials, meshbasis::tri3, 12, 4, 4},
        {"line", line_two_materials, meshbasis::lin2, 6, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        coremesh m(c.basis);
        c.build(m);
        for (auto numbering : {material_split::by_visit, material_split::by_node}) {
            material_split s;
            s.build(m, numbering);
            ASSERT_EQ(s.materials(), 2);
            EXPECT_EQ(s.total_points(), c.points);
            EXPECT_EQ(s.total_cells(), c.cells1 + c.cells2);
            EXPECT_EQ(int(s.cells(1).size()), c.cells1);
            EXPECT_EQ(int(s.cells(2).size()), c.cells2);
            EXPECT_EQ(s.offset(1), 0);
            EXPECT_EQ(s.offset(2), int(s.nodes(1).size()));
            for (int n = 1; n <= m.NODES; ++n) {
                const bool shared = m.POS[n].x == 0.5;
                const int a = s.local(1, n), b = s.local(2, n);
                EXPECT_TRUE(a > 0 || b > 0) << n;
                EXPECT_EQ(a > 0 && b > 0, shared) << n;
                // The local number leads back to the node.
                if (a > 0) {
                    EXPECT_EQ(s.nodes(1)[std::size_t(a - 1)], n);
                }
                if (b > 0) {
                    EXPECT_EQ(s.nodes(2)[std::size_t(b - 1)], n);
                }
            }
            if (numbering == material_split::by_node) {
                for (int k = 1; k <= 2; ++k)
                    for (std::size_t i = 1; i < s.nodes(k).size(); ++i) {
                        EXPECT_LT(s.nodes(k)[i - 1], s.nodes(k)[i]);
                    }
            }
        }
    }
}

TEST(MaterialSplit, VisitOrderFollowsCellsAndDeadCellsAreLeftOut) {
    coremesh m(meshbasis::lin2);
    line_two_materials(m);
    m.kill_cell(1);
    material_split s;
    s.build(m);
    // Cell 2 (nodes 2, 3) first, then cell 3 and 4 in material 2.
    EXPECT_EQ(s.cells(1), std::vector<int>({2}));
    EXPECT_EQ(s.nodes(1), std::vector<int>({2, 3}));
    EXPECT_EQ(s.nodes(2), std::vector<int>({3, 4, 5}));
    EXPECT_EQ(s.local(1, 1), 0);
    EXPECT_EQ(s.local(2, 3), 1);
}

TEST(MaterialSplit, ALiveCellWithoutMaterialIsAnInternalError) {
    coremesh m(meshbasis::lin2);
    line_two_materials(m);
    m.CELLMAT[2] = 0;
    material_split s;
    fixtures::StreamCapture quiet;
    try {
        s.build(m);
        FAIL() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_NE(e.message.find("Zero material index"), std::string::npos);
    }
}
