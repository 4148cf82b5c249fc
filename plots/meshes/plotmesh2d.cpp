// Two-dimensional plot meshes (plots/meshes/plotmesh2d.h).
#include "plots/meshes/plotmesh2d.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/runtime/rtexception.h"
#include "expr/eval/treeval.h"
#include "fem/elements/localize.h"
#include "fem/elements/meshpoint.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/linearise.h"
#include "mesh/refine/refine.h"
#include "numeric/geometry/plane.h"
#include "plots/meshes/plotmesh.h"

namespace plotbase2 {

// Prepares the mesh a 2-D plot is drawn on, working on the shared record pb: refmesh is the source
// and pmesh the result. copy_2d_cells is the main path: it has map_2dplot_cells mark cells and
// nodes, copies the marked part, splits large triangles, reduces the cells to linear ones unless
// vectors are plotted, then classes the sides and separates the materials. move_plot_grid needs
// such a finished mesh with its host cells, and moves only the drawn positions, while off_axis2
// moves only the evaluation positions. build_matrixgrid uses no computational mesh and makes its
// own nodes and triangles.
void include_cell(plotbase& pb, int c) {
    const compmesh& m = *pb.refmesh;
    pb.selcells[c] = 1;
    for (int j = 1; j <= m.nodes_per_cell; ++j) {
        int n = m.NODIX(c, j);
        if (n >= 1 && n <= pb.selnodes.count()) pb.selnodes[n] = 1;
    }
}

// Needs the cell finder to be built already. The query point goes into the mesh's own local1
// record, so whatever that record held is overwritten; without a record the result is 0 and
// nothing is marked.
int include_point(plotbase& pb, double x, double y) {
    compmesh& m = *pb.refmesh;
    if (!m.local1) return 0;
    cell_point& r = *m.local1;
    r.point[0] = x;
    r.point[1] = y;
    r.point[2] = 0;
    int c = m.cellfinder.find_cell(r, 0.001);
    if (c > 0) include_cell(pb, c);
    return c;
}

// A region list takes precedence over the zoom box: with both given, cells are chosen by region
// alone and ccorners stays 0.
void map_2dplot_cells(plotbase& pb) {
    QV_TRACE("plotbase2::map_2dplot_cells");
    compmesh& m = *pb.refmesh;
    pb.selnodes.resize(m.NODES);
    pb.selcells.resize(m.NCELLS);
    for (int n = 1; n <= m.NODES; ++n) pb.selnodes[n] = 0;
    for (int c = 1; c <= m.NCELLS; ++c) pb.selcells[c] = 0;
    for (int k = 1; k <= 4; ++k) pb.ccorners[k] = 0;
    if (pb.OnRegion.count() == 0 && !pb.zoomed) {
        for (int c = 1; c <= m.NCELLS; ++c) {
            if ((c & 4095) == 0) m.test_interrupt();
            if (m.cell_live(c)) include_cell(pb, c);
        }
    } else if (pb.OnRegion.count() == 0) {
        const double* kb = pb.keepbox;
        for (int n = 1; n <= m.NODES; ++n) {
            if ((n & 4095) == 0) m.test_interrupt();
            if (!m.node_live(n)) continue;
            const dpoint3& p = m.POS[n];
            // The box edges count as inside, and a NaN coordinate fails the test, so such a node
            // is skipped.
            if (!(kb[0] <= p.x && p.x <= kb[2] && kb[1] <= p.y && p.y <= kb[3])) continue;
            const lvector& l = m.NODECELLS[n];
            for (int i = 1; i <= l.count(); ++i) include_cell(pb, l[i]);
        }
        // A box smaller than a cell may hold no node at all. For the triangle (0,0), (2,0), (0,2)
        // and a box from 0.4 to 0.6 both ways, the node loop marks nothing, but the corner
        // searches find the cell. The corners run counterclockwise from the lower left.
        if (m.NCELLS > 0) {
            m.cellfinder.build_finder(&m, 0);
            pb.ccorners[1] = include_point(pb, kb[0], kb[1]);
            pb.ccorners[2] = include_point(pb, kb[2], kb[1]);
            pb.ccorners[3] = include_point(pb, kb[2], kb[3]);
            pb.ccorners[4] = include_point(pb, kb[0], kb[3]);
        }
    } else {
        for (int c = 1; c <= m.NCELLS; ++c) {
            if ((c & 4095) == 0) m.test_interrupt();
            if (m.cell_live(c) && pb.OnRegion.find(m.CELLREG[c])) include_cell(pb, c);
        }
    }
}

void copy_2d_cells(plotbase& pb, std::uint8_t feature_shade) {
    QV_TRACE("plotbase2::copy_2d_cells");
    map_2dplot_cells(pb);
    // The copy leaves out the node-cell lists: a mesh drawn as it is never
    // reads them, and each step below that edits the mesh asks for them.
    pb.copy_pmesh(false, false);
    plotmesh& m = *pb.pmesh;
    // Without splitting the copy is handed over as it is: no linearisation, side classes or
    // material separation, but with its node-cell lists filled.
    if (!pb.splittable || pb.npointx <= 0) {
        m.need_nodecells();
        return;
    }
    const double* kb = pb.keepbox;
    int p = std::max<int>(1, meshbasis::order[m.basis]);
    // The target length is the side of a square of the box's area over npointx, times the order p
    // because linearising later divides each edge by p. A 4 by 1 box with 40 points and p = 2
    // gives 2 * 2 / 40 = 0.1, so the area limit is 0.005.
    pb.cellsize = std::sqrt((kb[3] - kb[1]) * (kb[2] - kb[0])) * p / pb.npointx;
    const double limit = 0.5 * pb.cellsize * pb.cellsize;
    // With a limit of 0 every cell of positive area would be split in each pass.
    if (limit > 0 && std::isfinite(limit)) {
        for (int pass = 1; pass <= 10; ++pass) {
            int split = 0;
            // The count is fixed for the pass, so cells added by a split wait for the next pass to
            // be measured.
            const int count = m.NCELLS;
            for (int c = 1; c <= count; ++c) {
                if ((c & 4095) == 0) m.test_interrupt();
                if (!m.cell_live(c)) continue;
                double a = dplane::tri_area3(m.POS[m.NODIX(c, 1)], m.POS[m.NODIX(c, 2)], m.POS[m.NODIX(c, 3)]);
                if (!(a > limit)) continue;
                // Asked for only once a cell must be split, so a mesh that is fine enough is
                // spared the lists here.
                m.need_nodecells();
                if (corerefine::split2(m, c) != 0) ++split;
            }
            if (split == 0) break;
        }
    }
    if (pb.vectors || m.basis != m.linear_basis) m.need_nodecells();
    // Vector plots keep the cells at their original order, untrimmed.
    if (!pb.vectors) {
        // Linearisation cuts each cell of order p into p^2 triangles (a cubic
        // one gains a centre node): the arrays are sized for them at once,
        // since growing them in steps copies a large mesh over and over.
        const int order = meshbasis::order[m.basis];
        // For example, 1000 quadratic cells reserve room for 4000 triangles.
        if (order >= 2) m.grow_cells(0, m.NCELLS * order * order);
        if (order >= 3) m.grow_nodes(0, m.NODES + m.NCELLS);
        linearise::linearize(m);
        // Trimming has to follow linearisation, because trimbox does nothing on cells that are not
        // linear triangles. The compression after it renumbers cells and nodes, so no number taken
        // earlier may be used below.
        if (pb.zoomed) m.trimbox(kb);
        m.compress_cells();
        m.compress_nodes();
    }
    // Boundary classes for drawing.
    for (int c = 1; c <= m.NCELLS; ++c) {
        for (int s = 1; s <= 3; ++s) {
            if (m.BDID(c, s) < 1) continue;
            m.BDID(c, s) = 1;
            int nb = m.NABOR(c, s);
            // Only a side with a neighbour of the same material loses class 1. Testing nb > 0
            // first keeps 0 and negative links from being used as an index into CELLMAT.
            if (nb > 0 && m.CELLMAT[nb] == m.CELLMAT[c]) m.BDID(c, s) = feature_shade != 255 ? 2 : 0;
        }
    }
    m.replicate2();
}

void move_plot_grid(plotbase& pb, evalcontext& ctx, fem::element& e, fem::localize& point) {
    QV_TRACE("plotbase2::move_plot_grid");
    if (!pb.pmesh || !pb.refmesh) return;
    plotmesh& m = *pb.pmesh;
    const compmesh& host = *pb.refmesh;
    // The host cells are loaded into the run's element record, which must be
    // set up for the mesh basis first (the other plot data paths do the same).
    if (e.basis != host.basis || e.shape == nullptr) e.setup(fem::basis_selector(host.basis));
    point.set_element(&e);
    ctx.point = &point;
    ctx.cell = &e;
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    // Node numbers start at 1, hence the extra entry. A node shared by several cells is evaluated
    // once, in the first live cell that holds it.
    std::vector<std::uint8_t> done(std::size_t(m.NODES) + 1, 0);
    cell_record rec;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if ((c & 4095) == 0) m.test_interrupt();
        if (!m.cell_live(c)) continue;
        // A HOSTCELL table shorter than the cell list reads as 0, which ends in the error below.
        int h = c <= m.HOSTCELL.count() ? m.HOSTCELL[c] : 0;
        if (h < 1 || h > host.NCELLS) Thrower::internal_error("Invalid Plot Cell Map");
        host.load_cell(rec, h);
        fem::load_cell(e, rec);
        for (int k = 1; k <= m.nodes_per_cell; ++k) {
            int u = m.NODIX(c, k);
            if (u < 1 || done[std::size_t(u)]) continue;
            const dpoint3& s = m.SPACEPOS[u];
            const double p[3] = {s.x, s.y, s.z};
            point.locate(p);
            // Both expressions are evaluated at the point just located from SPACEPOS, so nodes
            // already moved do not affect later ones.
            double x = treeval::eval_root(ctx, pb.gonxtree);
            double y = treeval::eval_root(ctx, pb.gonytree);
            m.POS[u].x = x;
            m.POS[u].y = y;
            x0 = std::min(x0, x), x1 = std::max(x1, x);
            y0 = std::min(y0, y), y1 = std::max(y1, y);
            done[std::size_t(u)] = 1;
        }
    }
    // zoombox holds three lower then three upper bounds, keepbox two and two; the z entries of
    // zoombox stay as they were.
    pb.zoombox[0] = x0, pb.zoombox[1] = y0, pb.zoombox[3] = x1, pb.zoombox[4] = y1;
    pb.keepbox[0] = x0, pb.keepbox[1] = y0, pb.keepbox[2] = x1, pb.keepbox[3] = y1;
}

void off_axis2(plotbase& pb, int code, double r0) {
    if (!pb.pmesh) return;
    plotmesh& m = *pb.pmesh;
    for (int n = 1; n <= m.NODES; ++n) {
        // POS is left alone, so the drawing does not shift. With r0 = 0.001 a radius of 0 becomes
        // 0.001 and a radius of 2 stays; other codes change nothing.
        if (code == 5) m.SPACEPOS[n].y = std::max(m.SPACEPOS[n].y, r0);
        else if (code == 6) m.SPACEPOS[n].x = std::max(m.SPACEPOS[n].x, r0);
    }
}

void build_matrixgrid(plotbase& pb, int rows, int columns) {
    QV_TRACE("plotbase2::build_matrixgrid");
    pb.pmesh = std::make_unique<plotmesh>(meshbasis::tri3, nullptr);
    plotmesh& m = *pb.pmesh;
    m.space_dim = 2;
    if (!pb.xtree) {
        pb.gridx.resize(std::max(rows, 0));
        for (int i = 1; i <= rows; ++i) pb.gridx[i] = i;
        pb.axlabel.assign("Index 1");
    }
    if (!pb.ytree) {
        pb.gridy.resize(std::max(columns, 0));
        for (int j = 1; j <= columns; ++j) pb.gridy[j] = j;
        pb.aylabel.assign("Index 2");
    }
    // The sizes come from the coordinate arrays, not from rows and columns, since an evaluated
    // array may have its own length. An empty array leaves a mesh without nodes.
    const int R = pb.gridx.count(), C = pb.gridy.count();
    if (R < 1 || C < 1) return;
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (int i = 1; i <= R; ++i) x0 = std::min(x0, pb.gridx[i]), x1 = std::max(x1, pb.gridx[i]);
    for (int j = 1; j <= C; ++j) y0 = std::min(y0, pb.gridy[j]), y1 = std::max(y1, pb.gridy[j]);
    pb.zoombox[0] = x0, pb.zoombox[1] = y0, pb.zoombox[2] = 0;
    pb.zoombox[3] = x1, pb.zoombox[4] = y1, pb.zoombox[5] = 0;
    // The first row is made alone so that every later node n has its partner n - C in the row
    // before.
    for (int j = 1; j <= C; ++j) m.new_node_xy(pb.gridx[1], pb.gridy[j], 0);
    for (int i = 2; i <= R; ++i)
        for (int j = 1; j <= C; ++j) {
            int n = m.new_node_xy(pb.gridx[i], pb.gridy[j], 0);
            // Node (i, j) has number (i - 1) * C + j. With C = 3, node 5 (i = 2, j = 2) makes the
            // triangles 4, 5, 2 and 2, 5, 3, both counterclockwise when the coordinates ascend.
            if (j > 1) m.new_triangle(n - 1, n, n - C, 0);
            if (j < C) m.new_triangle(n - C, n, n - C + 1, 0);
        }
    for (int n = 1; n <= m.NODES; ++n) m.SPACEPOS[n] = m.POS[n];
    // Neighbours are linked only after all triangles exist.
    for (int n = 1; n <= m.NODES; ++n) m.naborize2(n);
}

}  // namespace plotbase2
