// Linearisation of line and triangle meshes: a lin3 chain becomes the chain
// of its halves, tri6 corner cells take the boundary ids of their sides, and
// whole quadratic and cubic meshes become linear meshes of 4 or 9 times the
// cells with the same area, positive and reciprocal cells and the material
// of the cell each came from.
#include <gtest/gtest.h>

#include "base/runtime/rtexception.h"
#include "mesh/front2d/mesher2.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/linearise.h"
#include "tests/mesh/meshfixtures.h"
#include "tests/mesh/meshrefine.h"

using refinetest::conformity_fault;
using refinetest::total_area;

TEST(Linearise, Lin3ChainAndLin4Thirds) {
    // (1, 2 | 3) and (2, 4 | 5) along x.
    compmesh m(nullptr, meshbasis::lin3, false, false);
    const double xs[5] = {0, 1, 0.5, 2, 1.5};
    for (double x : xs) m.new_node_x(x, 0);
    const int c1 = m.new_cell(1), c2 = m.new_cell(1);
    const int r1[3] = {1, 2, 3}, r2[3] = {2, 4, 5};
    for (int k = 1; k <= 3; ++k) {
        m.NODIX(c1, k) = r1[k - 1];
        m.NODIX(c2, k) = r2[k - 1];
        m.new_nodecell(r1[k - 1], c1);
        m.new_nodecell(r2[k - 1], c2);
    }
    m.NABOR(c1, 1) = c2;
    m.NABOR(c2, 2) = c1;
    m.BDID(c2, 1) = 9;
    m.CELLMAT[c1] = 3;
    m.CELLMAT[c2] = 4;
    EXPECT_EQ(linearise::linearize(m), meshbasis::lin3);
    EXPECT_EQ(m.basis, meshbasis::lin2);
    ASSERT_EQ(m.NCELLS, 4);
    // Walk the chain from cell 1 by side 1: (1,3), (3,2), (2,5), (5,4).
    const int want[4][2] = {{1, 3}, {3, 2}, {2, 5}, {5, 4}};
    int c = 1, prev = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_GT(c, 0);
        EXPECT_EQ(m.NODIX(c, 1), want[i][0]);
        EXPECT_EQ(m.NODIX(c, 2), want[i][1]);
        EXPECT_EQ(m.NABOR(c, 2), prev);
        EXPECT_EQ(m.CELLMAT[c], i < 2 ? 3 : 4);
        for (int k = 1; k <= 2; ++k) EXPECT_TRUE(m.in_nodecells(m.NODIX(c, k), c));
        prev = c;
        c = m.NABOR(c, 1);
    }
    EXPECT_EQ(c, 0);
    EXPECT_EQ(m.BDID(prev, 1), 9);

    compmesh q(nullptr, meshbasis::lin4, false, false);
    for (double x : {0.0, 3.0, 1.0, 2.0}) q.new_node_x(x, 0);
    const int d = q.new_cell(1);
    for (int k = 1; k <= 4; ++k) {
        q.NODIX(d, k) = k;
        q.new_nodecell(k, d);
    }
    linearise::linearize(q);
    ASSERT_EQ(q.NCELLS, 3);
    double length = 0;
    for (int k = 1; k <= 3; ++k) {
        const double a = q.POS[q.NODIX(k, 1)].x, b = q.POS[q.NODIX(k, 2)].x;
        EXPECT_DOUBLE_EQ(b - a, 1.0);
        length += b - a;
    }
    EXPECT_DOUBLE_EQ(length, 3.0);
}

TEST(Linearise, Tri6CornerIds) {
    compmesh m(nullptr, meshbasis::tri6, false, false);
    const double p[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0.5}, {0, 0.5}, {0.5, 0}};
    for (auto& x : p) m.new_node_xy(x[0], x[1], 0);
    const int c = m.new_cell(1);
    for (int k = 1; k <= 6; ++k) {
        m.NODIX(c, k) = k;
        m.new_nodecell(k, c);
    }
    m.BDID(c, 1) = 11;
    m.BDID(c, 2) = 12;
    m.BDID(c, 3) = 13;
    linearise::linearize(m);
    ASSERT_EQ(m.NCELLS, 4);
    // Corner cells at vertices 1, 2, 3 carry (side 2, side 3) = (12, 13), (13, 11), (11, 12).
    const int ids[3][2] = {{12, 13}, {13, 11}, {11, 12}};
    for (int k = 0; k < 3; ++k) {
        const int a = m.NODECELLS[k + 1][1];
        EXPECT_EQ(m.BDID(a, 2), ids[k][0]) << k;
        EXPECT_EQ(m.BDID(a, 3), ids[k][1]) << k;
        EXPECT_EQ(m.NABOR(a, 1), c);
    }
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(m.BDID(c, k), 0);
    EXPECT_EQ(conformity_fault(m), "");
    EXPECT_NEAR(total_area(m), 0.5, 1e-15);
}

TEST(Linearise, WholeMeshesKeepAreaAndConformity) {
    struct Case { meshbasis::selector basis; int factor; };
    const Case cases[] = {{meshbasis::tri6, 4}, {meshbasis::tri9, 9}};
    for (const auto& k : cases) {
        SCOPED_TRACE(meshbasis::label(k.basis));
        fixtures::StreamCapture capture;
        refinetest::plane_run p;
        p.h = 0.2;
        p.run.basis = k.basis;
        p.region({p.polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}})});
        p.prepare();
        mesher2::grid2d(*p.mesh);
        compmesh& m = *p.mesh;
        ASSERT_EQ(m.basis, k.basis);
        for (int c = 1; c <= m.NCELLS; ++c) {
            m.CELLMAT[c] = c % 5 + 1;
            m.MEASURE[c] = c;
        }
        // Each sub-cell's material and measure come from its cell: record by centroid.
        const int cells = m.NCELLS, nodes = m.NODES;
        const double area = total_area(m);
        EXPECT_NEAR(area, 1.0, 1e-12);
        std::vector<std::pair<int, int>> mat_of_cell;
        for (int c = 1; c <= cells; ++c) mat_of_cell.push_back({m.CELLMAT[c], int(m.MEASURE[c])});
        linearise::linearize(m);
        EXPECT_EQ(m.basis, meshbasis::tri3);
        EXPECT_EQ(m.NCELLS, k.factor * cells);
        EXPECT_EQ(m.NODES, nodes + (k.basis == meshbasis::tri9 ? cells : 0));
        EXPECT_NEAR(total_area(m), area, 1e-12);
        EXPECT_EQ(conformity_fault(m), "");
        // Every open side is a boundary side with its id; every cell's material
        // belongs to the cell that made it (material and measure travel together).
        for (int c = 1; c <= m.NCELLS; ++c) {
            ASSERT_TRUE(m.cell_live(c));
            const int old = int(m.MEASURE[c]);
            ASSERT_GE(old, 1);
            ASSERT_LE(old, cells);
            EXPECT_EQ(m.CELLMAT[c], mat_of_cell[size_t(old - 1)].first);
            for (int s = 1; s <= 3; ++s)
                if (m.NABOR(c, s) == 0) {
                    EXPECT_GT(m.BDID(c, s), 0);
                }
        }
    }
    fixtures::StreamCapture capture;
    compmesh t(nullptr, meshbasis::tri10, false, false);
    EXPECT_THROW(linearise::linearize(t), rt_exception);
}
