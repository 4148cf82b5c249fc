// Two-dimensional plot meshes: the selection, copy, refinement,
// linearisation, trimming, classes and replication of a plot mesh built
// from a computational mesh that stays untouched; matrix grids, the
// off-axis step, axis labels and crossing codes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "base/runtime/rtexception.h"
#include "expr/eval/treeval.h"
#include "expr/trees/optable.h"
#include "expr/trees/trees.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "mesh/model/compmesh.h"
#include "plots/meshes/plotmesh.h"
#include "plots/meshes/plotmesh2d.h"
#include "tests/mesh/meshfixtures.h"

namespace {

// The eight-triangle fan: cells 1..4 region and material 1, 5..8 region and material 2.
void two_material_fan(compmesh& m) {
    fixtures::fan8(m);
    for (int c = 1; c <= 8; ++c) m.CELLREG[c] = m.CELLMAT[c] = c <= 4 ? 1 : 2;
}

// Everything a plot-mesh build could change in the computational mesh.
struct snapshot {
    std::vector<double> pos;
    std::vector<int> rows;
    // Flattens the mesh into two plain lists, so that a before and after pair can be compared as a
    // whole. The node and cell counts go in first, so a changed count shows even where the
    // remaining entries would happen to agree.
    explicit snapshot(const coremesh& m) {
        for (int n = 1; n <= m.NODES; ++n) pos.insert(pos.end(), {m.POS[n].x, m.POS[n].y, m.POS[n].z});
        rows.push_back(m.NODES);
        rows.push_back(m.NCELLS);
        for (int c = 1; c <= m.NCELLS; ++c)
            for (int k = 1; k <= 3; ++k)
                rows.insert(rows.end(), {m.NODIX(c, k), m.NABOR(c, k), m.BDID(c, k), m.CELLMAT[c]});
        // Only the length of each node's cell list is recorded, not its entries.
        for (int n = 1; n <= m.NODES; ++n) rows.push_back(m.NODECELLS[n].count());
    }
    // The defaulted comparison goes member by member, so coordinates must match exactly; a node
    // moved by one rounding error already makes two snapshots differ.
    bool operator==(const snapshot&) const = default;
};

// keepbox is ordered x minimum, y minimum, x maximum, y maximum. The tests that call copy_2d_cells
// directly must fill it themselves, since they skip validate_plot_mesh.
void whole_box(plotbase& pb, double x0, double y0, double x1, double y1) {
    pb.keepbox[0] = x0, pb.keepbox[1] = y0, pb.keepbox[2] = x1, pb.keepbox[3] = y1;
}

// Integrating a nodal field of ones gives the area of the mesh. The measure is taken from
// SPACEPOS, not POS, so the result stays the true area even where the drawn positions have been
// moved.
double integral_of_one(const plotmesh& m) {
    dvector one(m.NODES);
    for (int n = 1; n <= m.NODES; ++n) one[n] = 1;
    return m.plot_integrate(one);
}

}  // namespace

TEST(PlotMesh2D, RefinedReplicatedCopyLeavesTheComputationalMeshAlone) {
    compmesh cm(nullptr, meshbasis::tri3, true, false);
    two_material_fan(cm);
    // Taken before the plot is set up, because refmesh points at cm itself and a stray write
    // during the copy would land there.
    const snapshot before(cm);
    plotbase pb;
    pb.init(1, 10, 1, textloc{});
    pb.refmesh = &cm;
    whole_box(pb, -1, -1, 1, 1);
    plotbase2::copy_2d_cells(pb, 255);
    EXPECT_TRUE(snapshot(cm) == before);
    ASSERT_TRUE(pb.pmesh);
    const plotmesh& m = *pb.pmesh;
    // The box is 2 wide and the plot was set up with a resolution of 10, so the target size is 2 /
    // 10 = 0.2.
    EXPECT_NEAR(pb.cellsize, 0.2, 1e-15);
    // Each fan triangle has area 0.5 * sin(45°), about 0.354, far above the limit of 0.5 * 0.2 *
    // 0.2 = 0.02 checked below, so refinement has to split them.
    EXPECT_GT(m.NCELLS, 8);
    for (int c = 1; c <= m.NCELLS; ++c) {
        SCOPED_TRACE(c);
        ASSERT_TRUE(m.cell_live(c));
        double a = dplane::tri_area3(m.POS[m.NODIX(c, 1)], m.POS[m.NODIX(c, 2)], m.POS[m.NODIX(c, 3)]);
        EXPECT_LE(a, 0.5 * 0.2 * 0.2 + 1e-12);
        // The host cell holds the cell's centre and has its material.
        int h = m.HOSTCELL[c];
        // These two checks are fatal because h indexes the tables of cm in the lines that follow.
        ASSERT_GE(h, 1);
        ASSERT_LE(h, 8);
        EXPECT_EQ(m.CELLMAT[c], cm.CELLMAT[h]);
        dpoint3 g{0, 0, 0};
        for (int k = 1; k <= 3; ++k) {
            g.x += m.POS[m.NODIX(c, k)].x / 3;
            g.y += m.POS[m.NODIX(c, k)].y / 3;
        }
        // A result no larger than rounding is taken to mean that g lies in the host triangle. The
        // centre is used because it is strictly inside its plot cell, while a vertex could lie on
        // the border of two hosts.
        EXPECT_LT(coremesh::point_tri_coords(cm.POS[cm.NODIX(h, 1)], cm.POS[cm.NODIX(h, 2)], cm.POS[cm.NODIX(h, 3)], g),
                  1e-9);
    }
    // The octagon's area, and the interface split into links on both sides.
    EXPECT_NEAR(integral_of_one(m), 8 * 0.5 * std::sin(M_PI / 4), 1e-12);
    // A negative neighbour number marks a side on a material interface; its magnitude is the cell
    // on the other side.
    int links = 0;
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int s = 1; s <= 3; ++s)
            if (m.NABOR(c, s) < 0) {
                ++links;
                EXPECT_NE(m.CELLMAT[-m.NABOR(c, s)], m.CELLMAT[c]);
                EXPECT_EQ(m.BDID(c, s) <= 1, true);
            }
    EXPECT_GT(links, 0);
    // Each interface side is met twice, once from each of its cells, so an odd count would mean a
    // link that is not returned.
    EXPECT_EQ(links % 2, 0);
}

// A large mesh drawn as it is: the copy takes the tables it draws and
// leaves out the node-cell lists (a list per node, the largest of them);
// the steps that edit the copy build them first.
TEST(PlotMesh2D, CopyDrawnAsItIsLeavesOutTheNodeCellLists) {
    compmesh cm(nullptr, meshbasis::tri3, true, false);
    // The grid divides the unit square into 40 by 40 squares, 1 / 40 = 0.025 wide. The resolution
    // of 10 asks only for 1 / 10 = 0.1, so no cell needs refining.
    fixtures::grid(cm, 40);
    {
        SCOPED_TRACE("one material, cells finer than the resolution: nothing edits the copy");
        plotbase pb;
        pb.init(1, 10, 1, textloc{});
        pb.refmesh = &cm;
        whole_box(pb, 0, 0, 1, 1);
        plotbase2::copy_2d_cells(pb, 255);
        ASSERT_TRUE(pb.pmesh);
        plotmesh& m = *pb.pmesh;
        ASSERT_EQ(m.NCELLS, cm.NCELLS);
        ASSERT_EQ(m.NODES, cm.NODES);
        EXPECT_FALSE(m.nodecells_listed);
        int storage = 0;
        // Capacity is summed rather than count, so lists that were allocated and then emptied
        // would also be caught.
        for (int n = 1; n <= m.NODES; ++n) storage += m.NODECELLS[n].capacity();
        EXPECT_EQ(storage, 0);
        // With nothing selected away or split, the copy keeps the cell numbering, and each cell is
        // its own host.
        for (int c = 1; c <= m.NCELLS; ++c) ASSERT_EQ(m.HOSTCELL[c], c);
        EXPECT_NEAR(integral_of_one(m), 1.0, 1e-12);
        // Asked for, the lists are those of the mesh the copy was taken from.
        m.need_nodecells();
        EXPECT_TRUE(m.nodecells_listed);
        for (int n = 1; n <= m.NODES; ++n) {
            SCOPED_TRACE(n);
            ASSERT_EQ(m.NODECELLS[n].count(), cm.NODECELLS[n].count());
            // Entries are compared position by position, so the order within each list must match
            // too.
            for (int i = 1; i <= cm.NODECELLS[n].count(); ++i) EXPECT_EQ(m.NODECELLS[n][i], cm.NODECELLS[n][i]);
        }
    }
    {
        SCOPED_TRACE("two materials: the replication builds the lists and splits the interface");
        // This changes cm, which both blocks share, so the one-material block has to run first.
        // Going by the first vertex gives a straight interface only if that vertex is on the left
        // edge of its cell: the column that starts at x = 0.5 then falls to material 2.
        for (int c = 1; c <= cm.NCELLS; ++c) cm.CELLMAT[c] = cm.POS[cm.NODIX(c, 1)].x < 0.5 ? 1 : 2;
        plotbase pb;
        pb.init(1, 10, 1, textloc{});
        pb.refmesh = &cm;
        whole_box(pb, 0, 0, 1, 1);
        plotbase2::copy_2d_cells(pb, 255);
        const plotmesh& m = *pb.pmesh;
        EXPECT_TRUE(m.nodecells_listed);
        EXPECT_EQ(m.NODES, cm.NODES + 41);  // the interface x = 0.5 has 41 nodes
        int links = 0;
        for (int c = 1; c <= m.NCELLS; ++c)
            for (int s = 1; s <= 3; ++s) links += m.NABOR(c, s) < 0;
        EXPECT_EQ(links, 2 * 40);  // each of the interface's 40 sides, linked from both cells
        // After the split, a node's list may hold only cells that really use that node. A cell
        // that moved to a replicated node but stayed in the old node's list would give vertex
        // index 0 here.
        for (int n = 1; n <= m.NODES; ++n) {
            int listed = m.NODECELLS[n].count();
            for (int i = 1; i <= listed; ++i) EXPECT_GT(m.vertex_index(m.NODECELLS[n][i], n), 0);
        }
    }
}

TEST(PlotMesh2D, SelectionByRegionAndByZoom) {
    compmesh cm(nullptr, meshbasis::tri3, true, false);
    two_material_fan(cm);
    {
        SCOPED_TRACE("one region, not splittable: its computational cells");
        plotbase pb;
        pb.init(1, 10, 0, textloc{});
        pb.refmesh = &cm;
        pb.OnRegion.append(2);
        whole_box(pb, -1, -1, 1, 1);
        plotbase2::copy_2d_cells(pb, 255);
        const plotmesh& m = *pb.pmesh;
        EXPECT_EQ(m.NCELLS, 4);
        // Half of the fan is four triangles round the centre: the centre and five rim nodes.
        EXPECT_EQ(m.NODES, 6);
        for (int c = 1; c <= 4; ++c) {
            // Copied cells are numbered from 1 in their old order, so cells 5 to 8 become 1 to 4
            // and only HOSTCELL still leads back to the originals.
            EXPECT_EQ(m.HOSTCELL[c], 4 + c);
            EXPECT_EQ(m.CELLREG[c], 2);
        }
        // The link to the region not copied became a boundary side.
        int open = 0;
        for (int c = 1; c <= 4; ++c)
            for (int s = 1; s <= 3; ++s) open += m.NABOR(c, s) == 0;
        // Four sides on the rim, plus the two sides from the centre that used to face region 1.
        EXPECT_EQ(open, 4 + 2);
    }
    {
        SCOPED_TRACE("a zoom: the cells around the box, refined and trimmed to it");
        plotbase pb;
        pb.init(1, 10, 1, textloc{});
        pb.refmesh = &cm;
        pb.zoomed = 1;
        whole_box(pb, 0.1, 0.1, 0.5, 0.4);
        const snapshot before(cm);
        plotbase2::copy_2d_cells(pb, 255);
        EXPECT_TRUE(snapshot(cm) == before);
        const plotmesh& m = *pb.pmesh;
        // Without this check an empty copy would pass the node loop below without testing
        // anything.
        ASSERT_GT(m.NCELLS, 0);
        for (int n = 1; n <= m.NODES; ++n) {
            EXPECT_GE(m.POS[n].x, 0.1 - 1e-12);
            EXPECT_LE(m.POS[n].x, 0.5 + 1e-12);
            EXPECT_GE(m.POS[n].y, 0.1 - 1e-12);
            EXPECT_LE(m.POS[n].y, 0.4 + 1e-12);
        }
        double area = integral_of_one(m);
        // The box measures 0.4 by 0.3, an area of 0.12. Trimming may delete a cell that lies
        // mostly outside or pull a vertex to the midpoint of two crossings, so the copy can cover
        // less than the box, but at least half is expected and never more than all of it.
        EXPECT_GT(area, 0.5 * 0.12);
        EXPECT_LE(area, 0.12 + 1e-12);
        EXPECT_GT(pb.ccorners[1], 0);  // the box corners lie in the mesh
        EXPECT_GT(pb.pcorners[1], 0);  // and in the copy
    }
}

TEST(PlotMesh2D, MatrixGridOffAxisLabelsAndCodes) {
    plotbase pb;
    plotbase2::build_matrixgrid(pb, 3, 4);
    const plotmesh& m = *pb.pmesh;
    // 3 by 4 nodes make 2 by 3 squares, each cut into two triangles: 12 nodes and, by coincidence,
    // also 12 cells.
    EXPECT_EQ(m.NODES, 12);
    EXPECT_EQ(m.NCELLS, 12);
    EXPECT_STREQ(pb.axlabel.c_str(), "Index 1");
    EXPECT_STREQ(pb.aylabel.c_str(), "Index 2");
    // Unlike keepbox, zoombox has six entries: the x, y and z minima, then the maxima. Entries 3
    // and 4 are therefore the largest x and y index.
    EXPECT_EQ(pb.zoombox[0], 1);
    EXPECT_EQ(pb.zoombox[3], 3);
    EXPECT_EQ(pb.zoombox[4], 4);
    EXPECT_NEAR(integral_of_one(m), 2.0 * 3.0, 1e-14);
    int inner = 0;
    for (int c = 1; c <= 12; ++c)
        for (int s = 1; s <= 3; ++s) inner += m.NABOR(c, s) > 0;
    // The 12 triangles have 36 sides; without the 10 on the boundary 26 remain, which are 13 inner
    // edges seen from both cells.
    EXPECT_EQ(inner, 2 * (12 * 3 - 10) / 2);  // 10 boundary sides of the 2 x 3 squares

    // The axis of an axisymmetric system: evaluated off it, drawn on it.
    plotmesh& g = *pb.pmesh;
    g.SPACEPOS[1].y = 0;
    g.POS[1].y = 0;
    plotbase2::off_axis2(pb, 5, 1e-6);
    EXPECT_EQ(g.SPACEPOS[1].y, 1e-6);
    EXPECT_EQ(g.POS[1].y, 0);
    // Node 2 lies at y = 2, away from the axis, and must not be shifted.
    EXPECT_EQ(g.SPACEPOS[2].y, 2);

    plotbase cut;
    cut.oncutplane = 1;
    const double u[3] = {0.7071, 0.7071, 0}, v[3] = {0, 0, -1};
    // pmatrix is filled from index 1: entries 1 to 3 hold the direction of the horizontal axis, 4
    // to 6 that of the vertical one.
    for (int k = 0; k < 3; ++k) cut.pmatrix[1 + k] = u[k], cut.pmatrix[4 + k] = v[k];
    cut.fix_labels(3, "x", "y", "z");
    // Numbers as the system's trimmed formatter writes them (sign place, point kept).
    bstring a, m1;
    a.assign_double_trim(0.7071);
    m1.assign_double_trim(-1);
    // The label is a sum of coefficient times name, and a zero component is left out: u has no z
    // part, so no z term appears.
    EXPECT_EQ(std::string(cut.axlabel.c_str()), std::string(a.c_str()) + "*x+" + a.c_str() + "*y");
    EXPECT_EQ(std::string(cut.aylabel.c_str()), std::string(m1.c_str()) + "*z");
    // With two dimensions the plain names are used, although oncutplane is still set.
    cut.fix_labels(2, "r", "z", "t");
    EXPECT_STREQ(cut.axlabel.c_str(), "r");
    EXPECT_STREQ(cut.aylabel.c_str(), "z");

    for (int code : {-5, 0, 7, 100000})
        for (int b = 0; b < 8; ++b)
            for (double x : {-1.0, 2.0}) {
                // The code must come back whole, whether negative or large, and so must b from 0
                // to 7. Of x only the sign survives: -1.0 unpacks to 0 and 2.0 to 1.
                std::int32_t ra, rb, rx;
                plotbase::unpack_code(plotbase::pack_code(code, b, x), ra, rb, rx);
                EXPECT_EQ(ra, code);
                EXPECT_EQ(rb, b);
                EXPECT_EQ(rx, x > 0);
            }

    plotbasevector all;
    all.push(nullptr);
    all.push(nullptr);
    all[1].pvalid = all[2].pvalid = 1;
    all[2].gonxtree = trees::make_constant(1);
    all[2].gonytree = trees::make_constant(2);
    // Only entries with ON GRID expressions lose their validity here, so the first plot stays
    // valid until invalidate_plotmeshes clears it too.
    all.invalidate_ongrids();
    EXPECT_EQ(all[1].pvalid, 1);
    EXPECT_EQ(all[2].pvalid, 0);
    all.invalidate_plotmeshes();
    EXPECT_EQ(all[1].pvalid, 0);
}

TEST(PlotGeometry, ValidationBuildsOnceAndChecksTheZoom) {
    compmesh cm(nullptr, meshbasis::tri3, true, false);
    two_material_fan(cm);
    evalcontext ctx;
    treeval::bind_context(ctx, nullptr, nullptr);
    plot_context pc;
    // No plot in this test has an ON GRID expression, so the context is enough; elem and point are
    // set only in the test that moves the grid.
    pc.ctx = &ctx;
    {
        SCOPED_TRACE("the whole domain, then valid until invalidated");
        plotbase pb;
        pb.init(1, 10, 1, textloc{});
        EXPECT_EQ(pb.validate_plot_mesh(cm, pc), 1);
        EXPECT_NEAR(pb.zoombox[0], -1, 1e-15);
        EXPECT_NEAR(pb.zoombox[4], std::sin(M_PI / 2), 1e-15);
        // keepbox is a little wider than the domain: the margin of 0.002 is a thousandth of the
        // width of 2. fitbox below stays at the mesh's own edge.
        EXPECT_NEAR(pb.keepbox[0], -1.002, 1e-12);
        EXPECT_NEAR(pb.fitbox[2], 1, 1e-15);
        EXPECT_STREQ(pb.axlabel.c_str(), "x");
        const plotmesh* first = pb.pmesh.get();
        EXPECT_EQ(pb.validate_plot_mesh(cm, pc), 1);
        EXPECT_EQ(pb.pmesh.get(), first);  // not rebuilt
        // Clearing pvalid forces the next call to build again. The pointer in first is not used
        // after this, as the rebuild may release that mesh.
        pb.pvalid = 0;
        EXPECT_EQ(pb.validate_plot_mesh(cm, pc), 1);
    }
    {
        SCOPED_TRACE("a FRAME box is shown even with the whole grid");
        plotbase pb;
        pb.init(1, 10, 1, textloc{});
        pb.framed = 1;
        const double f[6] = {-2, -3, 0, 2, 3, 0};
        for (int k = 0; k < 6; ++k) pb.framebox[k] = f[k];
        pb.validate_plot_mesh(cm, pc);
        // The frame reaches from -3 to 3 in y while the mesh ends at -1 and 1, so these values can
        // only come from framebox.
        EXPECT_EQ(pb.zoombox[1], -3);
        EXPECT_EQ(pb.zoombox[4], 3);
    }
    // Makes a plot whose zoom box has its lower corner at x, y and is w wide and high. The values
    // are given as expression trees, so they are evaluated during validation.
    auto zoomed = [&](double x, double y, double w) {
        auto pb = std::make_unique<plotbase>();
        pb->init(1, 10, 1, textloc{});
        pb->fullgrid = 0;
        pb->zoomed = 1;
        pb->zoompos.line = 7;
        pb->zxtree = trees::make_constant(x);
        pb->zytree = trees::make_constant(y);
        pb->zdxtree = trees::make_constant(w);
        pb->zdytree = trees::make_constant(w);
        return pb;
    };
    for (std::uint8_t vectors : {0, 1}) {
        // A vector plot keeps its whole mesh for the arrows, but its extent,
        // and so its frame and sample grid, is the window's.
        SCOPED_TRACE(vectors ? "a vector plot's zoom box bounds its extent" : "a zoom box inside the domain is trimmed to");
        auto pb = zoomed(0, 0, 0.5);
        pb->vectors = vectors;
        EXPECT_EQ(pb->validate_plot_mesh(cm, pc), 1);
        // The domain reaches 1, so an extent near 0.5 shows that the window took effect; the 0.001
        // leaves room for a small margin round it.
        EXPECT_LE(pb->fitbox[2], 0.5 + 0.001);
        EXPECT_LE(pb->fitbox[3], 0.5 + 0.001);
        EXPECT_GE(pb->fitbox[0], -0.001);
        EXPECT_GE(pb->fitbox[1], -0.001);
    }
    struct Miss {
        double x, y;
        const char* message;
    };
    // The domain spans -1 to 1. A box from 5 to 6 in both directions reports X, so X is checked
    // first; with x from 0 to 1 that check passes and Y is reported.
    for (const Miss& m : {Miss{5, 5, "Empty ZOOM Box(X)"}, Miss{0, 5, "Empty ZOOM Box(Y)"}}) {
        SCOPED_TRACE(m.message);
        auto pb = zoomed(m.x, m.y, 1);
        fixtures::StreamCapture quiet;
        try {
            pb->validate_plot_mesh(cm, pc);
            // Reached only if validation did not throw; without it the test would pass silently.
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, 100);
            EXPECT_NE(std::string(e.what()).find(m.message), std::string::npos) << e.what();
        }
    }
    {
        SCOPED_TRACE("a 2-D plot form on a 1-D mesh");
        // One cell from x = 0 to x = 1, so the error comes from the kind of mesh and not from an
        // empty one.
        compmesh line(nullptr, meshbasis::lin2, true, false);
        line.new_node_x(0, 0);
        line.new_node_x(1, 0);
        int c = line.new_cell(1);
        line.set_nodes2(c, 1, 2);
        plotbase pb;
        pb.init(1, 10, 1, textloc{});
        fixtures::StreamCapture quiet;
        EXPECT_THROW(pb.validate_plot_mesh(line, pc), rt_exception);
    }
}

TEST(PlotGeometry, OnGridMovesThePlotPositionsOnly) {
    compmesh cm(nullptr, meshbasis::tri3, true, false);
    two_material_fan(cm);
    evalcontext ctx;
    treeval::bind_context(ctx, nullptr, nullptr);
    fem::element e;
    e.setup(meshbasis::tri3);
    fem::localize point;
    plot_context pc;
    pc.ctx = &ctx;
    // Moving the grid evaluates the ON GRID expressions through the host cells, which takes an
    // element and a located point as well as the context.
    pc.elem = &e;
    pc.point = &point;
    plotbase pb;
    pb.init(1, 4, 1, textloc{});
    // ON GRID(y, 2): the grid is drawn turned and squashed onto a line's height.
    pb.gonxtree = trees::make_node(ops::ycoord);
    pb.gonytree = trees::make_constant(2);
    ASSERT_EQ(pb.validate_plot_mesh(cm, pc), 1);
    const plotmesh& m = *pb.pmesh;
    for (int n = 1; n <= m.NODES; ++n) {
        SCOPED_TRACE(n);
        EXPECT_NEAR(m.POS[n].x, m.SPACEPOS[n].y, 1e-12);
        EXPECT_EQ(m.POS[n].y, 2);
    }
    // The plot's x range is now the octagon's y range, -1 to 1, so the boxes must be taken after
    // the grid has moved.
    EXPECT_NEAR(pb.zoombox[0], -1, 1e-12);
    EXPECT_NEAR(pb.zoombox[3], 1, 1e-12);
    // The drawn y range is flat, from 2 to 2, and gets no margin, hence the exact comparison.
    EXPECT_EQ(pb.keepbox[1], 2);
    EXPECT_EQ(pb.keepbox[3], 2);
    // The space positions still integrate to the octagon.
    EXPECT_NEAR(integral_of_one(m), 8 * 0.5 * std::sin(M_PI / 4), 1e-12);
    // A plot cell without a host cell.
    pb.pmesh->HOSTCELL[1] = 0;
    fixtures::StreamCapture quiet;
    // Called directly, because validate_plot_mesh would find the plot still valid and return
    // before it met the missing host. Host 0 must raise an error and not be used as a cell index.
    EXPECT_THROW(plotbase2::move_plot_grid(pb, ctx, e, point), rt_exception);
}
