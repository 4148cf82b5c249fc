// Surface nodes moved into the volume mesh, the bend-adapted plan mesh and
// the z-periodic copy.
#include <gtest/gtest.h>

#include <cmath>

#include "base/runtime/rtexception.h"
#include "mesh/layered/layeredfixture.h"

namespace {

using namespace layeredfix;

// A volume mesh on the built domain of a layered case: the built joints at
// the plan corners of surface 1 and the built edges 1..4 between them.
struct volume {
    compmesh M{nullptr, meshbasis::tet4, true, false};
    explicit volume(layered& L) {
        domain& B = L.built;
        for (int j = 1; j <= 4; ++j) B.joints.new_joint(L.spec.surfdomains[1].joints[j].xyz());
        for (int k = 1; k <= 4; ++k) B.edges.new_edge(k, k % 4 + 1);
        B.edges.joinings(B.joints);
        M.dom = &B;
        M.space_dim = 3;
    }
};

TEST(CopySurfaceNodes, NodesKeepTheirEntitiesAndAreNotDuplicated) {
    layered L({plane(0, 0, 0), plane(1, 0, 0)}, {2, 2});
    volume V(L);
    layeredmesh::copy_surface_nodes(L.spec, V.M, 1, 0.3);
    compmesh& S = L.mesh(1);
    ASSERT_EQ(V.M.NODES, S.NODES);
    for (int i = 1; i <= S.NODES; ++i) {
        const int k = S.COPYMAP[i];
        ASSERT_GE(k, 1);
        EXPECT_EQ(norm(V.M.POS[k] - S.POS[i]), 0);
        const int want_kind[] = {3, 1, 2};
        EXPECT_EQ(V.M.NODEKIND[k], want_kind[S.NODEKIND[i]]);
    }
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(V.M.NODEKIND[V.M.JOINTNODE[j]], 1);
    // Edge 1 carries its two joint nodes and its middle node.
    EXPECT_EQ(V.M.BLIST[1].count(), 3);
    // The same surface again: every node is found, none is added, nothing is reported.
    layeredmesh::copy_surface_nodes(L.spec, V.M, 1, 0.3);
    EXPECT_EQ(V.M.NODES, S.NODES);
    EXPECT_TRUE(L.host.asked.empty());
}

TEST(CopySurfaceNodes, PartlyMergedRegionIsReported) {
    // Surface 2 meets surface 1 only along x = 0.5: a finer mesh of surface 2
    // shares some interior nodes with surface 1 and not others.
    layered L({plane(0, 0, 0), plane(0, 0, 0)}, {2, 4});
    volume V(L);
    layeredmesh::copy_surface_nodes(L.spec, V.M, 1, 0.3);
    layeredmesh::copy_surface_nodes(L.spec, V.M, 2, 0.3);
    ASSERT_EQ(L.host.asked.size(), 1u);
    EXPECT_EQ(L.host.asked[0],
              "Surfaces 1 and 2 are partially merged at (0.5,0.5)\nYou should split this region into merged and "
              "unmerged subregions\n");
}

TEST(BrokenSheets, FlatSurfacesChangeNothing) {
    layered L({plane(0, 0, 0), plane(0.5, 0.1, 0), plane(1, 0.2, 0)}, {3, 3, 3});
    const int nodes = L.mesh(1).NODES, cells = L.mesh(1).NCELLS;
    layeredmesh::broken_sheets(L.spec, 0.1, 0.3);
    EXPECT_EQ(L.mesh(1).NODES, nodes);
    EXPECT_EQ(L.mesh(1).NCELLS, cells);
}

TEST(BrokenSheets, BendRefinesUpToTwiceTheNodes) {
    // The middle surface z = 0.5 + 4 x (1 - x) bulges into the layer above.
    tree* x = coord(1);
    tree* middle = sub(coord(3), add(num(0.5), mul(num(4), mul(x, sub(num(1), coord(1))))));
    layered L({plane(0, 0, 0), middle, plane(3, 0, 0)}, {2, 2, 2});
    const int N0 = L.mesh(1).NODES;
    layeredmesh::broken_sheets(L.spec, 0.01, 0.3);
    compmesh& M1 = L.mesh(1);
    EXPECT_GT(M1.NODES, N0);
    EXPECT_LE(M1.NODES, 2 * N0 + 2);  // a pass stops at the limit; its last split adds at most two
    double area = 0;
    for (int c = 1; c <= M1.NCELLS; ++c) {
        if (!M1.cell_live(c)) continue;
        const dpoint3 a = M1.POS[M1.NODIX(c, 1)], b = M1.POS[M1.NODIX(c, 2)], d = M1.POS[M1.NODIX(c, 3)];
        area += 0.5 * ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x));
    }
    EXPECT_NEAR(area, 1, 1e-12);
    // Every other surface carries surface 1's boundary nodes on itself.
    for (int s = 2; s <= 3; ++s)
        for (int e = 1; e <= 4; ++e) {
            const lvector& from = M1.BLIST[e];
            const lvector& to = L.mesh(s).BLIST[e];
            ASSERT_EQ(to.count(), from.count());
            for (int i = 1; i <= to.count(); ++i) {
                const dpoint3 p = M1.POS[from[i]], q = L.mesh(s).POS[to[i]];
                EXPECT_EQ(p.x, q.x);
                EXPECT_EQ(p.y, q.y);
                EXPECT_NEAR(q.z, L.spec.surface_height(s, 1, q.x, q.y), 1e-12);
            }
        }
}

TEST(ZPeriodic, TopTakesTheBottomPlanPositions) {
    layered L({plane(0, 0, 0), plane(1, 0.5, 0)}, {3, 3});
    volume V(L);
    compmesh& bottom = L.mesh(1);
    compmesh& top = L.mesh(2);
    // The top mesh's interior drifted in the plan; the copy restores it.
    for (int n = 1; n <= top.NODES; ++n)
        if (top.NODEKIND[n] == 0) top.POS[n].x += 0.02;
    // Without a z-periodic pairing nothing happens.
    int inner = 1;
    while (top.NODEKIND[inner] != 0) ++inner;
    layeredmesh::zperiodic(L.spec, V.M);
    EXPECT_NEAR(top.POS[inner].x - bottom.POS[inner].x, 0.02, 1e-12);
    const int p = L.built.periodics.one_more();
    L.built.periodics[p].layered = 1;
    // The faces of the region on the two surfaces must be periodic images.
    EXPECT_THROW(layeredmesh::zperiodic(L.spec, V.M), rt_exception);
    L.built.faces[2].pimage = 1;
    layeredmesh::zperiodic(L.spec, V.M);
    for (int n = 1; n <= top.NODES; ++n) {
        EXPECT_EQ(top.POS[n].x, bottom.POS[n].x);
        EXPECT_EQ(top.POS[n].y, bottom.POS[n].y);
        EXPECT_NEAR(top.POS[n].z, 1 + 0.5 * bottom.POS[n].x, 1e-12);
    }
}

TEST(ZPeriodic, TopAndBottomMeshesMustMatch) {
    layered L({plane(0, 0, 0), plane(1, 0, 0)}, {2, 3});
    volume V(L);
    EXPECT_THROW(layeredmesh::zperiodic(L.spec, V.M), rt_exception);
}

}  // namespace
