// The mesh split by material: on the unit square cut along its diagonal
// into two materials, each group holds its own cells and the nodes of
// those cells numbered by first visit; the nodes on the diagonal (and only
// those) are in both groups.  Linear and quadratic cells, a dead cell, a
// cell without a material and a material count that the domain undercounts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/runtime/rtexception.h"
#include "mesh/front2d/mesher2.h"
#include "mesh/model/compmesh.h"
#include "plots/exports/meshsplit.h"
#include "tests/mesh/meshfixtures.h"

namespace {

// The two triangles (1,2,3) below and (1,3,4) above the diagonal, materials 1 and 2.
void two_materials(compmesh& m, meshbasis::selector basis) {
    fixtures::two_triangles(m);
    m.CELLMAT[1] = 1;
    m.CELLMAT[2] = 2;
    if (basis != meshbasis::tri3) compmesh2::midsides2(m, basis);
}

}  // namespace

TEST(MaterialSplit, InterfaceNodesBelongToBothGroups) {
    struct Case {
        const char* label;
        meshbasis::selector basis;
        int per_group;   // nodes of each group
        int interface;   // nodes on the diagonal
    };
    const Case cases[] = {{"linear", meshbasis::tri3, 3, 2}, {"quadratic", meshbasis::tri6, 6, 3},
                          {"cubic", meshbasis::tri9, 9, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        compmesh m(nullptr, meshbasis::tri3, true, false);
        two_materials(m, c.basis);
        ASSERT_EQ(material_split::material_count(m, 2), 2);
        material_split a, b;
        a.collect(m, 1);
        b.collect(m, 2);
        EXPECT_EQ(a.cells, std::vector<int>{1});
        EXPECT_EQ(b.cells, std::vector<int>{2});
        ASSERT_EQ(int(a.nodes.size()), c.per_group);
        ASSERT_EQ(int(b.nodes.size()), c.per_group);
        // First-visit order: the cell's nodes as NODIX lists them.
        for (int k = 1; k <= c.per_group; ++k) {
            EXPECT_EQ(a.nodes[std::size_t(k - 1)], m.NODIX(1, k));
            EXPECT_EQ(b.nodes[std::size_t(k - 1)], m.NODIX(2, k));
            EXPECT_EQ(a.local(m.NODIX(1, k)), k);
            EXPECT_EQ(b.local(m.NODIX(2, k)), k);
        }
        int shared = 0;
        for (int n = 1; n <= m.NODES; ++n) {
            const bool on_diagonal = std::fabs(m.POS[n].x - m.POS[n].y) < 1e-12;
            const bool in_both = a.local(n) > 0 && b.local(n) > 0;
            EXPECT_EQ(in_both, on_diagonal) << "node " << n;
            EXPECT_TRUE(a.local(n) > 0 || b.local(n) > 0) << "node " << n;
            shared += in_both ? 1 : 0;
        }
        EXPECT_EQ(shared, c.interface);
    }
}

TEST(MaterialSplit, OneSplitServesEveryMaterialInTurn) {
    compmesh m(nullptr, meshbasis::tri3, true, false);
    two_materials(m, meshbasis::tri3);
    material_split s;
    s.collect(m, 1);
    s.collect(m, 2);
    // Node 2 lies only below the diagonal: nothing of the first group is left.
    EXPECT_EQ(s.local(2), 0);
    EXPECT_EQ(s.nodes, (std::vector<int>{1, 3, 4}));
    s.collect(m, 3);
    EXPECT_TRUE(s.cells.empty());
    EXPECT_TRUE(s.nodes.empty());
    EXPECT_EQ(s.local(1), 0);
}

TEST(MaterialSplit, DeadCellsAreLeftOutAndAMissingMaterialIsRefused) {
    compmesh m(nullptr, meshbasis::tri3, true, false);
    two_materials(m, meshbasis::tri3);
    m.kill_cell(2);
    material_split s;
    s.collect(m, 2);
    EXPECT_TRUE(s.cells.empty());
    EXPECT_TRUE(s.nodes.empty());
    // A dead cell's material does not count either.
    m.CELLMAT[2] = 7;
    EXPECT_EQ(material_split::material_count(m, 0), 1);
    // A live cell of material 0 is an internal fault, whichever group is asked for.
    m.CELLMAT[1] = 0;
    try {
        s.collect(m, 2);
        FAIL() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_NE(e.message.find("Zero material index"), std::string::npos) << e.message;
    }
}

TEST(MaterialSplit, TheCountCoversEveryLiveMaterial) {
    compmesh m(nullptr, meshbasis::tri3, true, false);
    two_materials(m, meshbasis::tri3);
    EXPECT_EQ(material_split::material_count(m, 0), 2);
    EXPECT_EQ(material_split::material_count(m, 1), 2);  // a domain count below the cells' is raised
    EXPECT_EQ(material_split::material_count(m, 5), 5);
}
