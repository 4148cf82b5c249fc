// Agreement of shared edges between surface meshes, and proximity refinement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "mesh/layered/layeredfixture.h"

namespace {

using namespace layeredfix;

// The positions along edge 1 (y = 0) of a mesh's node list.
std::vector<double> along(compmesh& m) {
    std::vector<double> xs;
    const lvector& l = m.BLIST[1];
    // BLIST is 1-based and the result 0-based, so xs[i] is the position of list node i + 1.
    for (int i = 1; i <= l.count(); ++i) xs.push_back(m.POS[l[i]].x);
    return xs;
}

// The longer list wins whichever way the copy runs: 4 cells (5 nodes) against 7 (8 nodes) must
// leave 8 nodes in both meshes, at 0, 1/7, 2/7 and so on.
TEST(AlignEdges, ListsOfDifferentLengthsTakeTheFinerOne) {
    struct Case {
        const char* name;
        int lower, upper;  // grid cells along the edge
        bool up;
    };
    const Case cases[] = {
        {"5 below, 8 above, upward", 4, 7, true},
        {"5 below, 8 above, downward", 4, 7, false},
        {"8 below, 5 above, upward", 7, 4, true},
        {"8 below, 5 above, downward", 7, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layered L({plane(0, 0, 0), plane(0, 0, 0)}, {c.lower, c.upper});
        // Taken from the cell counts alone, without c.up, so both directions of a case share one
        // expected result.
        const int fine = std::max(c.lower, c.upper);
        layeredmesh::align_edges(L.spec, 1, c.up);
        for (int s = 1; s <= 2; ++s) {
            const lvector& list = L.mesh(s).BLIST[1];
            ASSERT_EQ(list.count(), fine + 1);
            EXPECT_EQ(L.mesh(s).NODEKIND[list[1]], 1);
            EXPECT_EQ(L.mesh(s).NODEKIND[list[list.count()]], 1);
            // The two ends are joint nodes (kind 1) and were checked above; what lies between must
            // be of kind 2 and name edge 1. The spacing follows the finer list too: a mesh that
            // began with 4 cells must end at 1/7 here.
            for (int i = 2; i < list.count(); ++i) {
                EXPECT_EQ(L.mesh(s).NODEKIND[list[i]], 2);
                EXPECT_EQ(L.mesh(s).KINDEX[list[i]], 1);
                EXPECT_NEAR(L.mesh(s).SCALE[list[i]], 1.0 / fine, 1e-12);
            }
            const std::vector<double> xs = along(L.mesh(s));
            for (int i = 0; i <= fine; ++i) EXPECT_NEAR(xs[std::size_t(i)], double(i) / fine, 1e-12);
        }
    }
}

TEST(AlignEdges, EqualListsCopyInTheDirectionAsked) {
    for (bool up : {true, false}) {
        SCOPED_TRACE(up ? "upward" : "downward");
        layered L({plane(0, 0, 0), plane(0, 0, 0)}, {4, 4});
        compmesh& lo = L.mesh(1);
        compmesh& hi = L.mesh(2);
        // Shifts only the three interior nodes of the upper list, so the two lists differ and the
        // result shows which one was the source.
        for (int i = 2; i <= 4; ++i) hi.POS[hi.BLIST[1][i]].x += 0.01;
        layeredmesh::align_edges(L.spec, 1, up);
        for (int i = 2; i <= 4; ++i) {
            // Upward the lower list is the source, downward the shifted upper one: the middle node
            // (i = 3) must end at 0.5 or 0.51 in both meshes.
            const double want = (i - 1) * 0.25 + (up ? 0 : 0.01);
            EXPECT_NEAR(lo.POS[lo.BLIST[1][i]].x, want, 1e-12);
            EXPECT_NEAR(hi.POS[hi.BLIST[1][i]].x, want, 1e-12);
        }
    }
}

TEST(AlignEdges, AfterRefinementTheCoarseSideIsSplitAndSnapped) {
    struct Case {
        const char* name;
        int lower, upper;
    };
    const Case cases[] = {{"3 nodes below, 2 above", 2, 1}, {"2 below, 3 above", 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layered L({plane(0, 0, 0), plane(0, 0, 0)}, {c.lower, c.upper});
        // Move the middle node of the finer list off the midpoint, so the
        // snap (not the split) puts the new node on it.
        compmesh& fine = L.mesh(c.lower > c.upper ? 1 : 2);
        fine.POS[fine.BLIST[1][2]].x = 0.45;
        // Read before the alignment, which adds cells to this mesh.
        const int coarse_cells = L.mesh(c.lower > c.upper ? 2 : 1).NCELLS;
        layeredmesh::align_edges(L.spec, 1);
        for (int s = 1; s <= 2; ++s) {
            const std::vector<double> xs = along(L.mesh(s));
            ASSERT_EQ(xs.size(), 3u);
            EXPECT_NEAR(xs[0], 0, 1e-12);
            EXPECT_NEAR(xs[1], 0.45, 1e-12);
            EXPECT_NEAR(xs[2], 1, 1e-12);
        }
        compmesh& coarse = L.mesh(c.lower > c.upper ? 2 : 1);
        // One split per side of the square: every edge is shared.
        EXPECT_EQ(coarse.NCELLS, coarse_cells + 4);
        // The sides that were not aligned gain a node as well, going from two to three.
        for (int e = 2; e <= 4; ++e) EXPECT_EQ(coarse.BLIST[e].count(), 3);
        const int v = coarse.BLIST[1][2];
        EXPECT_EQ(coarse.NODEKIND[v], 2);
        EXPECT_EQ(coarse.KINDEX[v], 1);
        double area = 0;
        for (int k = 1; k <= coarse.NCELLS; ++k) {
            const dpoint3 a = coarse.POS[coarse.NODIX(k, 1)], b = coarse.POS[coarse.NODIX(k, 2)],
                          d = coarse.POS[coarse.NODIX(k, 3)];
            const double ak = 0.5 * ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x));
            // Tested cell by cell because the signed sum alone can still come to 1 when a triangle
            // has turned over.
            EXPECT_GT(ak, 0);
            area += ak;
        }
        EXPECT_NEAR(area, 1, 1e-12);
    }
}

TEST(Proximity, CrossingSurfacesAreReportedWhereTheyCross) {
    // Lower z = 0.5, upper z = x: the upper lies below the lower where x < 0.5.
    layered L({plane(0.5, 0, 0), plane(0, 1, 0)}, {4, 4});
    fixtures::StreamCapture streams;
    layeredmesh::proximity_pass(L.spec, 0.3, 1);
    const std::string log = streams.log_text();
    // At x = 0.25 the upper surface is at 0.25 and the lower at 0.5, which gives the gap of -0.25
    // in the log.
    EXPECT_NE(log.find("Z2=0.25 DZ=-0.25\nD1.REG=1 DLAYER.REG=1 DLAYER.KIND=0\nFUZZ=1e-09\n"), std::string::npos) << log;
    EXPECT_NE(log.find("SHEETFUN"), std::string::npos);
    // The interior nodes at x = 0.25 of both meshes (three each).
    ASSERT_EQ(L.host.asked.size(), 6u);
    for (const std::string& m : L.host.asked) {
        double x = 0, y = 0;
        ASSERT_EQ(std::sscanf(m.c_str(), "Surfaces 1 and 2 are crossed at (%lf,%lf)", &x, &y), 2) << m;
        EXPECT_EQ(x, 0.25);
        EXPECT_TRUE(y == 0.25 || y == 0.5 || y == 0.75) << m;
        EXPECT_EQ(m.back(), '\n');
    }
}

TEST(Proximity, CloseSurfacesRefineTheCoarseMesh) {
    layered L({plane(0, 0, 0), plane(0.05, 0, 0)}, {2, 8});
    compmesh& lo = L.mesh(1);
    // Asks for a spacing of 0.05 on the upper mesh, equal to the gap, while the lower grid has
    // cells of 0.5. The lower mesh is the one that must gain cells.
    for (int n = 1; n <= L.mesh(2).NODES; ++n) L.mesh(2).SCALE[n] = 0.05;
    const int before = lo.NCELLS;
    layeredmesh::proximity(L.spec, 2, 0.3);
    EXPECT_GT(lo.NCELLS, before);
    // The gap is 0.05 everywhere, so no crossing may be reported.
    EXPECT_TRUE(L.host.asked.empty());
    // Every interior node lies on its surface.
    for (int n = 1; n <= lo.NODES; ++n)
        if (lo.NODEKIND[n] == 0) {
            // Compared exactly: a node added by the refinement has to take its height from the
            // plane z = 0.
            EXPECT_EQ(lo.POS[n].z, 0);
        }
    double area = 0;
    for (int c = 1; c <= lo.NCELLS; ++c) {
        // NCELLS can count dead cells too, and their area must stay out of the sum.
        if (!lo.cell_live(c)) continue;
        const dpoint3 a = lo.POS[lo.NODIX(c, 1)], b = lo.POS[lo.NODIX(c, 2)], d = lo.POS[lo.NODIX(c, 3)];
        area += 0.5 * ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x));
    }
    EXPECT_NEAR(area, 1, 1e-12);
}

}  // namespace
