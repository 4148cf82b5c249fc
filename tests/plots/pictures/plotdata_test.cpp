// Vector, line and grid plot data: vectors of a known field at the plot
// nodes with the range of their lengths, the vector sample grid over the
// fit box (counts, spacings, square cells, point counts of 1), values and
// normals along a line plot mesh, and the 1-D grid plot's node positions.
#include <gtest/gtest.h>

#include <cmath>

#include "../plotfixture.h"

using plotfixture::region_trees;
using plotfixture::setup;

namespace {

// The vector (a, b, 0).
tree* vec(tree* a, tree* b) {
    // An empty node is made first and make_vector turns it into the vector in place, with a
    // constant 0 as third component.
    tree* v = trees::make_node(ops::undef);
    trees::make_vector(v, a, b, plotfixture::num(0));
    // The class is set by hand because no reader or classifier has run over this tree; a later
    // block leaves it out on purpose.
    v->value_class = Vector;
    return v;
}

}  // namespace

TEST(VectorData, ARotationFieldAtTheNodes) {
    setup s(4);
    ASSERT_TRUE(s.validate());
    // (-y, x): turning about the origin, length r.
    region_trees f(vec(plotfixture::sub(plotfixture::num(0), plotfixture::y()), plotfixture::x()));
    dpointvector v;
    plotrange range;
    // v and range are reused by the blocks below, so each call has to overwrite what the one
    // before left in them.
    s.geom.build_vector_data(s.pc, v, range, f.v);
    const plotmesh& m = s.pm();
    ASSERT_EQ(v.count(), m.NODES);
    for (int n = 1; n <= m.NODES; ++n) {
        EXPECT_NEAR(v[n].x, -m.POS[n].y, 1e-6) << n;
        EXPECT_NEAR(v[n].y, m.POS[n].x, 1e-6) << n;
    }
    // The range is of lengths, not of components: sqrt(x*x + y*y) is largest at the corner (1, 1),
    // giving sqrt(2), and 0 at the origin.
    EXPECT_NEAR(range.data_max, std::sqrt(2.0), 1e-6);
    // The place of the maximum is compared exactly, since it is a node position and not an
    // evaluated number.
    EXPECT_EQ(range.max_x, 1);
    EXPECT_EQ(range.max_y, 1);
    EXPECT_NEAR(range.data_min, 0, 1e-6);
    {
        SCOPED_TRACE("a zero field: both ends 0 at the first node evaluated");
        region_trees z(vec(plotfixture::num(0), plotfixture::num(0)));
        s.geom.build_vector_data(s.pc, v, range, z.v);
        EXPECT_EQ(range.data_min, 0);
        EXPECT_EQ(range.data_max, 0);
        // With all lengths equal, no later node may replace the first one. The expected place is
        // therefore node 1 of cell 1, which need not be node number 1.
        const int first = m.NODIX(1, 1);
        EXPECT_EQ(range.min_x, m.POS[first].x);
        EXPECT_EQ(range.max_y, m.POS[first].y);
    }
    {
        SCOPED_TRACE("a vector of components as the reader writes it, not yet classified");
        // Built without vec() so that value_class stays unset; build_vector_data has to accept the
        // node by its components.
        tree* raw = trees::make_node(ops::undef);
        trees::make_vector(raw, plotfixture::y(), plotfixture::num(3), plotfixture::num(0));
        region_trees r(raw);
        s.geom.build_vector_data(s.pc, v, range, r.v);
        for (int n = 1; n <= m.NODES; ++n) {
            EXPECT_NEAR(v[n].x, m.POS[n].y, 1e-6);
            EXPECT_EQ(v[n].y, 3);
        }
    }
    {
        SCOPED_TRACE("a component that is not scalar");
        tree* inner = vec(plotfixture::num(1), plotfixture::num(2));
        inner->value_class = Vector;
        tree* bad = vec(inner, plotfixture::num(0));
        bad->position = testtrees::at(2, 5);
        region_trees b(bad);
        fixtures::StreamCapture quiet;
        try {
            s.geom.build_vector_data(s.pc, v, range, b.v);
            // Reached only when the call returns normally; the catch below then has nothing to
            // check, so the failure must be recorded here.
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_NE(std::string(e.what()).find("Vector components must be scalar"), std::string::npos);
        }
    }
}

TEST(VectorData, SampleGridOverTheFitBox) {
    struct Case {
        const char* what;
        int npointx, npointy;
        // Ordered low x, low y, high x, high y, as the stretching below uses it: x = box[0] + x *
        // (box[2] - box[0]).
        double box[4];
        std::uint8_t zoomed;
        // The expected spacings in x and y.
        double sx, sy;
        int most;  // at most this many points
    };
    // A spacing is the box side over the point count less one: 20 points on a side of 1 give 1/19,
    // 11 points on sides of 10 and 1 give 1 and 0.1. Unzoomed, both directions take the longer
    // one, here 1. A y count of 0 follows the x spacing, and a count of 1 uses the whole side
    // instead of dividing by 0.
    const Case cases[] = {
        {"20 and 0: a square grid of at most 19 x 19", 20, 0, {0, 0, 1, 1}, 0, 1.0 / 19, 1.0 / 19, 19 * 19},
        {"a long box, not zoomed: square cells of the longer spacing", 11, 11, {0, 0, 10, 1}, 0, 1, 1, 10 * 10},
        {"a zoomed long box keeps two spacings", 11, 11, {0, 0, 10, 1}, 1, 1, 0.1, 10 * 10},
        {"a point count of 1 samples without dividing by zero", 1, 1, {0, 0, 1, 1}, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs its own setup because the loop moves the nodes of the plot mesh.
        setup s(4);
        s.geom.vectors = 1;
        s.geom.npointx = c.npointx;
        s.geom.npointy = c.npointy;
        ASSERT_TRUE(s.validate());
        plotmesh& m = s.pm();
        // Stretch the plot mesh over the box.
        for (int n = 1; n <= m.NODES; ++n) {
            m.POS[n].x = c.box[0] + m.POS[n].x * (c.box[2] - c.box[0]);
            m.POS[n].y = c.box[1] + m.POS[n].y * (c.box[3] - c.box[1]);
        }
        // The nodes have just moved, so the cell lookup is dropped; one made from the old
        // positions would place sample points in the wrong cells.
        m.cellfinder.release();
        for (int k = 0; k < 4; ++k) s.geom.fitbox[k] = c.box[k];
        s.geom.zoomed = c.zoomed;
        // Called directly, after the box and zoom flag are changed, so that the spacings and
        // points checked below belong to this case's box.
        s.geom.vector_plot_mesh(s.pc);
        EXPECT_NEAR(s.geom.vxspace, c.sx, 1e-12);
        EXPECT_NEAR(s.geom.vyspace, c.sy, 1e-12);
        const int n = s.geom.vpoints.count();
        // The two lists run in parallel: vcells[i] is the cell that holds vpoints[i].
        EXPECT_EQ(s.geom.vcells.count(), n);
        EXPECT_LE(n, c.most);
        for (int i = 1; i <= n; ++i) {
            const dpoint3& p = s.geom.vpoints[i];
            // A spacing from a division by zero would show up here as an infinite or undefined
            // coordinate.
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
            EXPECT_GE(p.x, c.box[0] - 1e-9);
            EXPECT_LE(p.x, c.box[2] + 1e-9);
            EXPECT_GE(p.y, c.box[1] - 1e-9);
            EXPECT_LE(p.y, c.box[3] + 1e-9);
            const int cell = s.geom.vcells[i];
            // Cells that hold a sample are marked, and so are their nodes; node 2 is checked as
            // one of them.
            EXPECT_EQ(s.geom.selcells[cell], 1);
            EXPECT_EQ(s.geom.selnodes[m.NODIX(cell, 2)], 1);
        }
        // The upper limit alone would pass with hardly any points, so this case also asks for more
        // than 289 of the possible 361.
        if (c.npointx == 20) {
            EXPECT_GT(n, 17 * 17);
        }
    }
}

TEST(LineData, ValuesAndNormalsAlongALine) {
    setup s(2);
    // A line plot mesh from (0.1, 0.4) to (0.9, 0.4) in four segments, each in the host cell of its midpoint.
    plotbase& pb = s.geom;
    pb.refmesh = &s.mesh;
    pb.pmesh = std::make_unique<plotmesh>(meshbasis::lin2, nullptr);
    plotmesh& m = *pb.pmesh;
    // Five nodes, at x = 0.1, 0.3, 0.5, 0.7 and 0.9.
    for (int i = 0; i <= 4; ++i) m.new_plot_node({0.1 + 0.2 * i, 0.4, 0}, 0);
    for (int i = 1; i <= 4; ++i) {
        const int c = m.new_cell(1);
        m.set_nodes2(c, i, i + 1);
        // Segment i runs from 0.2 * i - 0.1 to 0.2 * i + 0.1, so its midpoint is at 0.2 * i;
        // segment 1, from 0.1 to 0.3, has 0.2.
        const double mx = 0.2 * i, my = 0.4;
        for (int h = 1; h <= s.mesh.NCELLS; ++h) {
            const compmesh& cm = s.mesh;
            // A result near zero means that the midpoint lies in the triangle or on its edge. The
            // search does not stop at a match, so on a shared edge the cell with the highest
            // number becomes the host.
            if (coremesh::point_tri_coords(cm.POS[cm.NODIX(h, 1)], cm.POS[cm.NODIX(h, 2)], cm.POS[cm.NODIX(h, 3)],
                                           {mx, my, 0}) < 1e-9)
                m.HOSTCELL[c] = h;
        }
        ASSERT_GT(m.HOSTCELL[c], 0);
    }
    treevector2 items;
    auto item = [&](tree* t) {
        // Adds one list per plotted function and puts the tree into the new last slot; indices
        // start at 1.
        items.Resize(items.count + 1, -1);
        items[items.count].append(t);
    };
    item(plotfixture::x());
    item(plotfixture::add(plotfixture::y(), plotfixture::num(1)));
    item(trees::make_node(ops::unormy));
    dvector2 data;
    plotrange range;
    for (std::uint8_t right : {0, 1}) {
        SCOPED_TRACE(int(right));
        pb.rightnormal = right;
        pb.build_line_data(s.pc, data, range, items);
        ASSERT_EQ(data.count(), 3);
        for (int n = 1; n <= m.NODES; ++n) {
            EXPECT_NEAR(data[1][n], m.POS[n].x, 1e-6);
            EXPECT_NEAR(data[2][n], 1.4, 1e-6);
            EXPECT_NEAR(data[3][n], right ? -1 : 1, 1e-12);  // the left-hand normal of a line along +x is +y
        }
        // One range over every item.
        EXPECT_NEAR(range.data_min, right ? -1 : 0.1, 1e-6);
        EXPECT_NEAR(range.data_max, 1.4, 1e-6);
    }
    items.Release(true);
}

TEST(GridPlot1D, NodeNumberAgainstTheDisplacedPosition) {
    setup s(2);
    plotbase& pb = s.geom;
    pb.refmesh = &s.mesh;
    pb.pmesh = std::make_unique<plotmesh>(meshbasis::lin2, nullptr);
    plotmesh& m = *pb.pmesh;
    for (int i = 0; i <= 3; ++i) m.new_plot_node({0.1 + 0.25 * i, 0.2, 0}, 0);
    for (int i = 1; i <= 3; ++i) {
        const int c = m.new_cell(1);
        m.set_nodes2(c, i, i + 1);
        // No search for the host is made here, as the displacement depends on the position alone.
        m.HOSTCELL[c] = 1;
    }
    // Displaced by 2 x: the plot x is twice the space x.
    region_trees f(plotfixture::mul(plotfixture::num(2), plotfixture::x()));
    dvector data;
    plotrange range;
    pb.build_meshplot1(s.pc, data, range, f.v);
    ASSERT_EQ(data.count(), 4);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(data[i], i);
        // The call moves POS and leaves SPACEPOS as it was: the first node goes from 0.1 to 0.2.
        EXPECT_NEAR(m.POS[i].x, 2 * m.SPACEPOS[i].x, 1e-6);
    }
    // The range starts at 0, not at the first node number, and ends at the node count, 4.
    EXPECT_EQ(range.lower, 0);
    EXPECT_EQ(range.data_min, 0);
    EXPECT_EQ(range.upper, 4);
    EXPECT_EQ(range.data_max, 4);
}

TEST(PlotData, DerivativesOfTheSolutionAtThePlotNodes) {
    // u = 3 x + 2 y on the computational nodes; its derivatives through the evaluator.
    setup s(4);
    ASSERT_TRUE(s.validate());
    dvector2 solution;
    solution.Resize(1);
    solution[1].resize(s.mesh.NODES);
    // A linear field has constant derivatives, 3 in x and 2 in y, so one expected number serves
    // every node.
    for (int n = 1; n <= s.mesh.NODES; ++n) solution[1][n] = 3 * s.mesh.POS[n].x + 2 * s.mesh.POS[n].y;
    // The context keeps the address of this local, which must outlive all the build calls below.
    s.ctx.solution = &solution;
    auto du = [](int axis) {
        tree* t = testtrees::var("u", 1);
        // The flag selects what the variable yields: 0 its value, 1 the x derivative, 2 the y
        // derivative.
        t->flag(1) = std::uint8_t(axis);
        return t;
    };
    struct Case {
        int axis;
        double value;
    };
    // The -1 for axis 0 is never compared; there the expected value is 3 x + 2 y at the node.
    for (const Case c : {Case{0, -1}, Case{1, 3}, Case{2, 2}}) {
        SCOPED_TRACE(c.axis);
        region_trees f(du(c.axis));
        dvector values;
        plotrange range;
        s.geom.build_contour_data(s.pc, values, range, f.v, false, false);
        const plotmesh& m = s.pm();
        for (int n = 1; n <= m.NODES; ++n)
            EXPECT_NEAR(values[n], c.axis == 0 ? 3 * m.POS[n].x + 2 * m.POS[n].y : c.value, 1e-2) << n;
    }
    region_trees g(vec(du(1), du(2)));
    dpointvector v;
    plotrange range;
    s.geom.build_vector_data(s.pc, v, range, g.v);
    for (int n = 1; n <= v.count(); ++n) {
        EXPECT_NEAR(v[n].x, 3, 1e-9);
        EXPECT_NEAR(v[n].y, 2, 1e-9);
    }
}
