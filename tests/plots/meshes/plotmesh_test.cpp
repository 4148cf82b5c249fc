// The plot mesh: its extras follow the base mesh, trimming to a box,
// replication along material interfaces and integration.
#include <gtest/gtest.h>

#include <cmath>

#include "mesh/model/linearise.h"
#include "plots/meshes/plotmesh.h"
#include "tests/mesh/meshfixtures.h"

namespace {

// A space position that differs from the plot position: an affine map.
dpoint3 mapped(const dpoint3& p) { return {2 * p.x + 1, 3 * p.y, 0.5}; }

void map_space(plotmesh& m) {
    for (int n = 1; n <= m.NODES; ++n) m.SPACEPOS[n] = mapped(m.POS[n]);
}

// Every live cell's nodes are live and lie in the box; SPACEPOS still follows the affine map.
void expect_in_box(const plotmesh& m, const double box[4]) {
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int k = 1; k <= 3; ++k) {
            int n = m.NODIX(c, k);
            SCOPED_TRACE(n);
            EXPECT_TRUE(m.node_live(n));
            const dpoint3& p = m.POS[n];
            EXPECT_GE(p.x, box[0] - 1e-12);
            EXPECT_LE(p.x, box[2] + 1e-12);
            EXPECT_GE(p.y, box[1] - 1e-12);
            EXPECT_LE(p.y, box[3] + 1e-12);
            dpoint3 s = mapped(p);
            EXPECT_NEAR(m.SPACEPOS[n].x, s.x, 1e-12);
            EXPECT_NEAR(m.SPACEPOS[n].y, s.y, 1e-12);
            EXPECT_NEAR(m.SPACEPOS[n].z, s.z, 1e-12);
        }
    }
}

void one_triangle(plotmesh& m) {
    m.new_plot_node({0, 0, 0}, 0);
    m.new_plot_node({1, 0, 0}, 0);
    m.new_plot_node({0, 1, 0}, 0);
    m.new_triangle(1, 2, 3, 1);
    m.resolve_nabors2();
}

}  // namespace

TEST(PlotMesh, ExtrasFollowTheBaseMesh) {
    plotmesh m(meshbasis::tri3);
    fixtures::fan8(m);
    EXPECT_EQ(m.SPACEPOS.count(), m.NODES);
    EXPECT_EQ(m.HOSTCELL.count(), m.NCELLS);
    for (int n = 1; n <= m.NODES; ++n) EXPECT_EQ(m.SPACEPOS[n].x, m.POS[n].x);
    for (int c = 1; c <= m.NCELLS; ++c) EXPECT_EQ(m.HOSTCELL[c], 0);
    for (int c = 1; c <= m.NCELLS; ++c) m.HOSTCELL[c] = 100 + c;
    // Growth past the first capacity keeps the counts in step.
    for (int i = 0; i < 3000; ++i) m.new_plot_node({double(i), 5, 0}, 0);
    EXPECT_EQ(m.SPACEPOS.count(), m.NODES);
    EXPECT_EQ(m.SPACEPOS[m.NODES].x, 2999);
    for (int c = 1; c <= 8; ++c) EXPECT_EQ(m.HOSTCELL[c], 100 + c);
    // Compression moves the host cells with their cells.
    m.kill_cell(2);
    m.compress_cells();
    EXPECT_EQ(m.NCELLS, 7);
    EXPECT_EQ(m.HOSTCELL.count(), 7);
    EXPECT_EQ(m.HOSTCELL[1], 101);
    for (int c = 2; c <= 7; ++c) EXPECT_EQ(m.HOSTCELL[c], 101 + c);
}

TEST(PlotMesh, LinearisedSubCellsKeepTheirHostCell) {
    plotmesh m(meshbasis::tri6);
    // One quadratic triangle: vertices then the midside nodes.
    m.new_plot_node({0, 0, 0}, 0);
    m.new_plot_node({2, 0, 0}, 0);
    m.new_plot_node({0, 2, 0}, 0);
    m.new_plot_node({1, 1, 0}, 0);
    m.new_plot_node({0, 1, 0}, 0);
    m.new_plot_node({1, 0, 0}, 0);
    int c = m.new_cell(1);
    const int nodes[6] = {1, 2, 3, 4, 5, 6};
    m.set_nodes6(c, nodes);
    for (int k = 1; k <= 6; ++k) m.new_nodecell(k, c);
    m.HOSTCELL[c] = 42;
    linearise::linearize(m);
    EXPECT_EQ(m.NCELLS, 4);
    EXPECT_EQ(m.HOSTCELL.count(), 4);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(m.HOSTCELL[k], 42);
    dvector one(m.NODES);
    for (int n = 1; n <= m.NODES; ++n) one[n] = 1;
    EXPECT_NEAR(m.plot_integrate(one), 2.0, 1e-14);
}

TEST(PlotMesh, IntegrationMeasuresTheSpacePositions) {
    plotmesh m(meshbasis::tri3);
    fixtures::two_triangles(m);  // the unit square
    dvector one(m.NODES), x(m.NODES);
    for (int n = 1; n <= m.NODES; ++n) one[n] = 1, x[n] = m.POS[n].x;
    EXPECT_NEAR(m.plot_integrate(one), 1.0, 1e-15);
    EXPECT_NEAR(m.plot_integrate(x), 0.5, 1e-15);  // exact for a linear field
    // Drawn as the unit square, lying in space as a 2 x 3 rectangle.
    map_space(m);
    EXPECT_NEAR(m.plot_integrate(one), 6.0, 1e-14);
    // Lines: the length in space.
    plotmesh line(meshbasis::lin2);
    line.new_plot_node({0, 0, 0}, 0);
    line.new_plot_node({1, 0, 0}, 0);
    line.SPACEPOS[2] = {3, 4, 0};
    int c = line.new_cell(1);
    line.set_nodes2(c, 1, 2);
    dvector two(2);
    two[1] = two[2] = 2;
    EXPECT_NEAR(line.plot_integrate(two), 10.0, 1e-15);
    plotmesh empty(meshbasis::tri3);
    EXPECT_EQ(empty.plot_integrate(dvector()), 0.0);
}

TEST(PlotMesh, TrimBoxOfOneTriangle) {
    {
        SCOPED_TRACE("a box inside the triangle: every edge is outside, the cell goes");
        plotmesh m(meshbasis::tri3);
        one_triangle(m);
        const double box[4] = {0.1, 0.1, 0.2, 0.2};
        m.trimbox(box);
        EXPECT_FALSE(m.cell_live(1));
        for (int n = 1; n <= 3; ++n) EXPECT_FALSE(m.node_live(n));
    }
    {
        SCOPED_TRACE("a small outside corner: the outside vertex moves to the crossings' midpoint");
        plotmesh m(meshbasis::tri3);
        one_triangle(m);
        map_space(m);
        const double box[4] = {-1, -1, 0.9, 2};
        m.trimbox(box);
        ASSERT_TRUE(m.cell_live(1));
        EXPECT_NEAR(m.POS[2].x, 0.9, 1e-15);
        EXPECT_NEAR(m.POS[2].y, 0.05, 1e-15);
        expect_in_box(m, box);
    }
    {
        SCOPED_TRACE("two vertices outside, the inside corner below half: the cell goes");
        plotmesh m(meshbasis::tri3);
        one_triangle(m);
        const double box[4] = {-1, -1, 0.4, 0.4};  // the inside corner is 0.08 of the 0.5 area
        m.trimbox(box);
        EXPECT_FALSE(m.cell_live(1));
    }
    {
        SCOPED_TRACE("a box across one edge: the far vertex goes to the box corner inside the cell");
        plotmesh m(meshbasis::tri3);
        one_triangle(m);
        map_space(m);
        const double box[4] = {0.2, -1, 0.6, 0.1};
        m.trimbox(box);
        ASSERT_TRUE(m.cell_live(1));
        expect_in_box(m, box);
        EXPECT_EQ(m.POS[1].x, 0.2);
        EXPECT_EQ(m.POS[2].x, 0.6);
        EXPECT_EQ(m.POS[3].x, 0.2);
        EXPECT_EQ(m.POS[3].y, 0.1);
        dvector one(3);
        one[1] = one[2] = one[3] = 1;
        EXPECT_NEAR(m.plot_integrate(one), 0.02 * 6, 1e-14);  // the space map scales areas by 6
    }
    {
        SCOPED_TRACE("a triangle wholly inside is kept as it is; other bases are not trimmed");
        plotmesh m(meshbasis::tri3);
        one_triangle(m);
        const double box[4] = {-1, -1, 2, 2};
        m.trimbox(box);
        EXPECT_TRUE(m.cell_live(1));
        EXPECT_EQ(m.POS[2].x, 1);
    }
}

TEST(PlotMesh, TrimBoxOfTwoTriangles) {
    plotmesh m(meshbasis::tri3);
    fixtures::two_triangles(m);  // (0,0) (1,0) (1,1) and (0,0) (1,1) (0,1)
    map_space(m);
    const double box[4] = {0, 0, 1, 0.4};
    m.trimbox(box);
    // The first cell keeps its bottom edge and has its top corner pulled to the
    // crossings' midpoint (0.7, 0.4); the second is then mostly outside: its
    // inside nodes are pulled onto the box edge and it is deleted.
    EXPECT_TRUE(m.cell_live(1));
    EXPECT_FALSE(m.cell_live(2));
    EXPECT_NEAR(m.POS[3].x, 0.7, 1e-15);
    EXPECT_NEAR(m.POS[3].y, 0.4, 1e-15);
    EXPECT_NEAR(m.POS[1].x, 0.0, 1e-15);
    EXPECT_NEAR(m.POS[1].y, 0.4, 1e-15);
    expect_in_box(m, box);
    EXPECT_FALSE(m.node_live(4));
}

TEST(PlotMesh, ReplicationLinksBothSidesOfAnInterface) {
    plotmesh m(meshbasis::tri3);
    fixtures::fan8(m);
    for (int c = 1; c <= 8; ++c) m.CELLMAT[c] = c <= 4 ? 1 : 2;
    lvector before(8 * 3);
    m.replicate2();
    // Copies: the centre and the two ring nodes on the interface.
    EXPECT_EQ(m.NODES, 12);
    EXPECT_EQ(m.SPACEPOS.count(), 12);
    int negative = 0, positive = 0;
    for (int c = 1; c <= 8; ++c) {
        for (int s = 1; s <= 3; ++s) {
            int nb = m.NABOR(c, s);
            if (nb == 0) continue;
            int o = nb < 0 ? -nb : nb;
            SCOPED_TRACE(testing::Message() << "cell " << c << " side " << s);
            EXPECT_EQ(nb < 0, m.CELLMAT[o] != m.CELLMAT[c]);
            // The link is returned from the other side with the same sign.
            EXPECT_EQ(m.nabor_index(o, nb < 0 ? -c : c) > 0, true);
            (nb < 0 ? negative : positive) += 1;
        }
        // A cell's nodes are shared only with cells of its own material.
        for (int k = 1; k <= 3; ++k) {
            int n = m.NODIX(c, k);
            const lvector& l = m.NODECELLS[n];
            for (int i = 1; i <= l.count(); ++i) EXPECT_EQ(m.CELLMAT[l[i]], m.CELLMAT[c]);
        }
    }
    EXPECT_EQ(negative, 4);   // two interface sides, seen from both cells
    EXPECT_EQ(positive, 12);  // six sides inside one material
    // The copies lie where their originals do.
    for (int n = 10; n <= 12; ++n) {
        bool found = false;
        for (int o = 1; o <= 9; ++o)
            found = found || (m.POS[o].x == m.POS[n].x && m.POS[o].y == m.POS[n].y &&
                              m.SPACEPOS[o].x == m.SPACEPOS[n].x);
        EXPECT_TRUE(found);
    }
    // One material: nothing changes.
    plotmesh one(meshbasis::tri3);
    fixtures::fan8(one);
    one.replicate2();
    EXPECT_EQ(one.NODES, 9);
}
