// Plot geometry records: the copy of the computational mesh into a plot
// mesh, axis labels, abscissas, crossing codes and invalidation
// (plots/plotbase.h).
#include <algorithm>
#include <cmath>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "expr/eval/treeval.h"
#include "fem/elements/localize.h"
#include "mesh/model/compmesh.h"
#include "plots/meshes/cutframe.h"
#include "plots/meshes/cutplane.h"
#include "plots/meshes/plotmesh2d.h"
#include "plots/meshes/surfmesh.h"
#include "plots/plotbase.h"
#include "plots/meshes/plotmesh.h"

// Fills a fresh pmesh from refmesh, which must already be set. With all, the live nodes and cells
// are taken, otherwise those flagged in selnodes and selcells. Nodes go first because cells are
// renumbered through nodemap, where 0 means not copied; cellmap does the same for the neighbour
// links made last.
void plotbase::copy_pmesh(bool all, bool lists) {
    QV_TRACE("plotbase::copy_pmesh");
    const compmesh& src = *refmesh;
    pmesh = std::make_unique<plotmesh>(src.basis, src.dom);
    plotmesh& m = *pmesh;
    m.space_dim = src.cell_dim;
    m.nodecells_listed = lists;
    lvector nodemap(src.NODES), cellmap(src.NCELLS);
    for (int n = 1; n <= src.NODES; ++n) nodemap[n] = 0;
    for (int c = 1; c <= src.NCELLS; ++c) cellmap[c] = 0;
    // A selection list may be shorter than the mesh; numbers past its end count as not selected
    // and are never used as an index.
    auto node_wanted = [&](int n) { return all ? src.node_live(n) : n <= selnodes.count() && selnodes[n]; };
    auto cell_wanted = [&](int c) { return all ? src.cell_live(c) : c <= selcells.count() && selcells[c]; };
    // The arrays are sized once for what is copied (growing them a node or a cell at a time copies them over and over).
    int nodes_wanted = 0, cells_wanted = 0;
    for (int n = 1; n <= src.NODES; ++n) nodes_wanted += node_wanted(n) ? 1 : 0;
    for (int c = 1; c <= src.NCELLS; ++c) cells_wanted += cell_wanted(c) ? 1 : 0;
    m.grow_nodes(0, nodes_wanted);
    m.grow_cells(0, cells_wanted);
    for (int n = 1; n <= src.NODES; ++n) {
        if ((n & 4095) == 0) m.test_interrupt();
        if (!node_wanted(n)) continue;
        int k = m.new_node(src.POS[n], src.KINDEX[n]);
        m.NODEKIND[k] = src.NODEKIND[n];
        m.KINDEX[k] = src.KINDEX[n];
        m.SPACEPOS[k] = src.POS[n];
        nodemap[n] = k;
    }
    const int npc = src.nodes_per_cell, sides = src.cell_dim + 1;
    for (int c = 1; c <= src.NCELLS; ++c) {
        if ((c & 4095) == 0) m.test_interrupt();
        if (!cell_wanted(c)) continue;
        // A cell whose nodes were not all selected cannot be copied.
        bool whole = true;
        for (int j = 1; j <= npc; ++j) whole = whole && nodemap[src.NODIX(c, j)] > 0;
        // The skipped cell keeps 0 in cellmap, so its copied neighbours get no link to it, and
        // fewer cells may be made than were reserved.
        if (!whole) continue;
        int k = m.new_cell(src.CELLREG[c]);
        m.CELLMAT[k] = src.CELLMAT[c];
        m.XBASIS[k] = src.XBASIS[c];
        for (int j = 1; j <= npc; ++j) {
            int n = nodemap[src.NODIX(c, j)];
            m.NODIX(k, j) = n;
            if (lists) m.new_nodecell(n, k);
        }
        m.HOSTCELL[k] = c;
        for (int s = 1; s <= sides; ++s) m.BDID(k, s) = src.BDID(c, s);
        cellmap[c] = k;
    }
    // Links need a pass of their own, because a neighbour with a higher number has no plot number
    // yet while the cells are being copied.
    for (int c = 1; c <= src.NCELLS; ++c) {
        int k = cellmap[c];
        if (k == 0) continue;
        for (int s = 1; s <= sides; ++s) {
            int nb = src.NABOR(c, s);
            // A neighbour that was not copied leaves 0 here. If cells 3 and 4 adjoin and only 4 is
            // copied, its side towards 3 gets 0. In one dimension a negative link is mapped by its
            // magnitude and keeps its sign.
            int v = 0;
            if (nb > 0 && nb <= src.NCELLS) v = cellmap[nb];
            else if (nb < 0 && src.cell_dim == 1 && -nb <= src.NCELLS) v = -cellmap[-nb];
            m.NABOR(k, s) = v;
        }
    }
    for (int k = 1; k <= 4; ++k)
        pcorners[k] = ccorners[k] > 0 && ccorners[k] <= src.NCELLS ? cellmap[ccorners[k]] : 0;
}

void plotbase::fix_labels(int dimension, const char* xname, const char* yname, const char* zname) {
    // For these plots the labels stay as they were set elsewhere.
    if (fromto || onloop >= 1) return;
    if (dimension != 2 && oncutplane) {
        const char* names[3] = {xname, yname, zname};
        // Writes an axis direction as a sum of coordinate names with factors. A component within
        // 1e-5 of 1 gets no factor, so (0, 1, 0) gives yname alone.
        auto combine = [&](bstring& label, const double* comp) {
            label.assign("");
            for (int k = 0; k < 3; ++k) {
                double c = comp[k];
                // The negated test also skips a NaN component, which a plain "less or equal" test
                // would let through.
                if (!(std::fabs(c) > 1e-5)) continue;
                if (!label.empty()) label.append_text("+");
                if (std::fabs(c - 1) > 1e-5) {
                    bstring num;
                    num.assign_double_trim(c);
                    label.append(num);
                    label.append_text("*");
                }
                label.append_text(names[k]);
            }
        };
        // Elements 1 to 3 of pmatrix are the direction of the horizontal axis, 4 to 6 that of the
        // vertical one.
        combine(axlabel, pmatrix + 1);
        combine(aylabel, pmatrix + 4);
        return;
    }
    axlabel.assign(xname);
    aylabel.assign(yname);
}

// Tags 0 and 9 read the position in the plot mesh, tags 1 to 3 a coordinate of the position in
// space. With log, the coordinate must be positive for a finite result.
double plotbase::plot_spot(int n, bool log) const {
    double v = 0;
    switch (axistag) {
    case 0:
    case 9: v = pmesh->POS[n].x; break;
    case 1: v = pmesh->SPACEPOS[n].x; break;
    case 2: v = pmesh->SPACEPOS[n].y; break;
    case 3: v = pmesh->SPACEPOS[n].z; break;
    default: Thrower::internal_error("Illegal Axis Tag");
    }
    return log ? std::log(v) : v;
}

// Bit 0 tells whether x is positive, bits 1 to 3 hold b and the bits above hold a. For a = 5, b =
// 3, x = 0.2: 5 * 8 | 3 = 43, doubled 86, with the flag 87. b must lie in 0 to 7, or it runs into
// a's bits.
std::int32_t plotbase::pack_code(std::int32_t a, std::int32_t b, double x) {
    return std::int32_t((std::uint32_t(a) * 8u | std::uint32_t(b)) * 2u) | (x > 0 ? 1 : 0);
}

// Reverses pack_code: 87 gives a = 5, b = 3, x = 1. Only the flag for x comes back, not its value.
void plotbase::unpack_code(std::int32_t v, std::int32_t& a, std::int32_t& b, std::int32_t& x) {
    a = v >> 4;
    b = (v >> 1) & 7;
    x = v & 1;
}

// A cleared pvalid makes the next validate_plot_mesh rebuild the mesh, except for a matrixgrid
// record, which returns early regardless.
void plotbasevector::invalidate_plotmeshes() {
    for (int k = 1; k <= count; ++k) (*this)[k].pvalid = 0;
}

void plotbasevector::invalidate_ongrids() {
    for (int k = 1; k <= count; ++k)
        if ((*this)[k].gonxtree || (*this)[k].gonytree) (*this)[k].pvalid = 0;
}

// The trees give a corner and an extent, stored as low corner in zoombox 0 to 2 and high corner in
// 3 to 5: a corner of 2 with extent 3 gives 2 and 5.
void plotbase::check_zoom(const plot_context& pc, const dbox3& dom) {
    if (!zoomed || zoomfit) return;
    if (!pc.ctx) Thrower::internal_error("check_zoom without an evaluation context");
    evalcontext& ctx = *pc.ctx;
    zoombox[0] = treeval::eval_scalar(ctx, zxtree);
    zoombox[3] = zoombox[0] + treeval::eval_scalar(ctx, zdxtree);
    if (pc.dimension > 1 && zytree) {
        zoombox[1] = treeval::eval_scalar(ctx, zytree);
        zoombox[4] = zoombox[1] + treeval::eval_scalar(ctx, zdytree);
    }
    // Three dimensions return before the overlap tests; without a z tree the window is in the cut
    // plane's coordinates, which cannot be compared with the domain's box.
    if (pc.dimension == 3) {
        if (!zztree) return;
        zoombox[2] = treeval::eval_scalar(ctx, zztree);
        zoombox[5] = zoombox[2] + treeval::eval_scalar(ctx, zdztree);
        return;
    }
    // The comparisons are strict, so a window that just touches the domain's edge is accepted.
    if (dom.max.x < zoombox[0] || zoombox[3] < dom.min.x) Thrower::parse_error(zoompos, "Empty ZOOM Box(X)");
    if (pc.dimension > 1 && (dom.max.y < zoombox[1] || zoombox[4] < dom.min.y))
        Thrower::parse_error(zoompos, "Empty ZOOM Box(Y)");
}

namespace {

// The domain's box, or the box of the mesh's live nodes when it has no domain.
dbox3 domain_box(const compmesh& m) {
    if (m.dom) return m.dom->bounds.box;
    // The box starts inside out so that the first live node sets both corners; with no live node
    // it stays inverted.
    dbox3 b;
    b.min = {1e300, 1e300, 1e300};
    b.max = {-1e300, -1e300, -1e300};
    for (int n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const dpoint3& p = m.POS[n];
        b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y), std::min(b.min.z, p.z)};
        b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y), std::max(b.max.z, p.z)};
    }
    return b;
}

}  // namespace

int plotbase::validate_plot_mesh(compmesh& mesh, const plot_context& pc) {
    QV_TRACE("plotbase::validate_plot_mesh");
    // Set before the early return, so that a mesh that is still valid also takes the current
    // settings.
    feature_shade = pc.feature_shade;
    tick = pc.tick;
    if (pvalid || matrixgrid) return 1;
    pmesh.reset();
    pmesh1.reset();
    refmesh = &mesh;
    if (oncutplane) {
        if (!pc.ctx) Thrower::internal_error("cut plane without an evaluation context");
        // The plane's trees are evaluated at points: the context needs the run's point records.
        if (pc.elem && pc.point && (!pc.ctx->point || !pc.ctx->cell)) {
            pc.point->set_element(pc.elem);
            pc.ctx->point = pc.point;
            pc.ctx->cell = pc.elem;
        }
        // The plane must be known before the window is chosen, since project_box maps boxes onto
        // it.
        plotbase3::infer_cutplane(*this, *pc.ctx);
    }
    const dbox3 dom = domain_box(mesh);
    // The first match wins: a fixed frame, then the full grid, then a ZOOM, then the cut plane's
    // projection of the domain. If none applies, zoombox keeps its earlier values.
    if (framed) {
        for (int k = 0; k < 6; ++k) zoombox[k] = framebox[k];
    } else if (fullgrid) {
        zoombox[0] = dom.min.x, zoombox[1] = dom.min.y, zoombox[2] = dom.min.z;
        zoombox[3] = dom.max.x, zoombox[4] = dom.max.y, zoombox[5] = dom.max.z;
    } else if (zoomed && !zoomfit) {
        check_zoom(pc, dom);
        // A cut plane's window is in the plane's own coordinates: a ZOOM of
        // four numbers gives it so, a ZOOM of six gives a box in space, whose
        // projection onto the plane is the window.
        if (oncutplane && zztree && mesh.cell_dim == 3) {
            dbox3 space;
            space.min = {zoombox[0], zoombox[1], zoombox[2]};
            space.max = {zoombox[3], zoombox[4], zoombox[5]};
            plotbase3::project_box(*this, space);
        }
    } else if (oncutplane) {
        plotbase3::project_box(*this, dom);
    }
    fitbox[0] = fitbox[1] = 1e300;
    fitbox[2] = fitbox[3] = -1e300;
    // The window is widened by a thousandth on each side: x from 2 to 5 gives 1.997 to 5.003.
    // keepbox is ordered x low, y low, x high, y high, unlike the six-element zoombox.
    const double w = zoombox[3] - zoombox[0], h = zoombox[4] - zoombox[1];
    keepbox[0] = zoombox[0] - 0.001 * w;
    keepbox[1] = zoombox[1] - 0.001 * h;
    keepbox[2] = zoombox[3] + 0.001 * w;
    keepbox[3] = zoombox[4] + 0.001 * h;
    switch (mesh.cell_dim) {
    case 2: plotbase2::copy_2d_cells(*this, pc.feature_shade); break;
    case 3:
        if (oncutplane) plotbase3::cut_3d_cells(*this);
        else if (onsurface >= 1 || onloop >= 1) plotbase3::copy_3d_surface(*this);
        else Thrower::internal_error("no plot surface selector");
        break;
    case 1: Thrower::parse_error(formpos, "This Plot Form is not supported in 1D");
    default: break;  // an empty mesh: nothing to plot
    }
    // The nodes are moved only when both grid trees are present.
    if (gonxtree && gonytree && (mesh.cell_dim == 2 || mesh.cell_dim == 3)) {
        if (!pc.ctx || !pc.elem || !pc.point) Thrower::internal_error("ON GRID without evaluation records");
        plotbase2::move_plot_grid(*this, *pc.ctx, *pc.elem, *pc.point);
    }
    if (pc.coord_code == 5 || pc.coord_code == 6)
        plotbase2::off_axis2(*this, pc.coord_code, mesh.dom ? mesh.dom->bounds.fuzz : 0);
    fix_labels(pc.dimension, pc.names[0], pc.names[1], pc.names[2]);
    // An empty mesh leaves pvalid at 0, so the next call tries again.
    pvalid = pmesh && pmesh->NODES > 0;
    if (pvalid) {
        const plotmesh& m = *pmesh;
        // Measured after the grid move and off_axis2, so the extent fits the final positions.
        for (int n = 1; n <= m.NODES; ++n) {
            fitbox[0] = std::min(fitbox[0], m.POS[n].x);
            fitbox[1] = std::min(fitbox[1], m.POS[n].y);
            fitbox[2] = std::max(fitbox[2], m.POS[n].x);
            fitbox[3] = std::max(fitbox[3], m.POS[n].y);
        }
        // A vector plot's mesh is not trimmed to its ZOOM window (the arrows
        // sample the whole mesh), nor are the cells of a cut plane or a
        // surface of a 3-D mesh (whole cells that reach into the window are
        // kept): the window bounds the extent, so that the frame, the print
        // grid and the arrows keep to the window.
        if ((vectors || (m.cell_dim == 2 && mesh.cell_dim == 3)) && zoomed && !zoomfit && keepbox[2] > keepbox[0] &&
            keepbox[3] > keepbox[1]) {
            // Intersects the extent with the window: nodes from 0 to 10 and a window of 1.997 to
            // 5.003 leave the window, while nodes from 3 to 4 keep their own extent.
            fitbox[0] = std::max(fitbox[0], keepbox[0]);
            fitbox[1] = std::max(fitbox[1], keepbox[1]);
            fitbox[2] = std::min(fitbox[2], keepbox[2]);
            fitbox[3] = std::min(fitbox[3], keepbox[3]);
        }
        // Runs last because fitbox must already be cut to the window.
        if (vectors && m.cell_dim == 2) vector_plot_mesh(pc);
    }
    return pvalid;
}
