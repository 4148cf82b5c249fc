// GRID(f, g, h) surfaces (plots/pictures/grid3d.h).
#include "plots/pictures/grid3d.h"

#include <algorithm>

#include "base/runtime/rtexception.h"
#include "drawing/surfplot.h"
#include "expr/eval/treeval.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "fem/elements/meshpoint.h"
#include "mesh/model/compmesh.h"
#include "numeric/geometry/bounds.h"
#include "plots/pictures/statuspic.h"

namespace {

// Draws the kept surface over its box (or the FRAME box) through the record's view.
void show(plotrec& rec, const plotbase& geom) {
    surfplot& s = *rec.surface;
    drawing& d = rec.canvas;
    // The FRAME box has to go in before the bounds are adjusted, because the adjusted bounds serve
    // both the 3-D setup and the view.
    if (geom.framed) {
        const double* f = geom.framebox;
        s.set_box(f[0], f[1], f[2], f[3], f[4], f[5]);
    }
    adjust_bounds(s.bounds);
    d.setlist(1);
    d.setup3d(s.bounds, 0, true, true, 1.1);
    rec.view.resolve(s.bounds);
    s.show_3d_surface(d, rec.view, false);
}

}  // namespace

namespace doplot3 {

bool grid3_surface(const coremesh& m, plotrec& rec, const plotbase& geom, const plot_context& pc,
                   const treevector* coords[3], const char* const names[3]) {
    QV_TRACE("doplot3::grid3_surface");
    if (!pc.ctx || !pc.elem || !pc.point) Thrower::internal_error("Plot data without evaluation records");
    evalcontext& ctx = *pc.ctx;
    fem::element& e = *pc.elem;
    fem::localize& point = *pc.point;
    e.setup(m.basis);
    point.set_element(&e);
    ctx.point = &point;
    ctx.cell = &e;
    rec.surface = std::make_unique<surfplot>();
    surfplot& s = *rec.surface;
    s.set_labels(names[0], names[1], names[2]);
    drawing& d = rec.canvas;
    d.setlist(1);
    const compmesh* cm = dynamic_cast<const compmesh*>(&m);
    const domain* dom = cm ? cm->dom : nullptr;
    int colors = 0;
    // The colour count is the largest region or material number among the live cells, not the
    // number of different ones: cells in regions 2 and 5 give 5.
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) colors = std::max(colors, rec.paint_regions ? m.CELLREG[c] : m.CELLMAT[c]);
    if (m.cell_dim == 3)
        surface_list(m, d, s, rec.paint != 0, rec.paint_regions != 0, 0, colors, geom.OnRegion, geom.OnLayer, dom);
    else if (m.cell_dim == 2)
        triangle_list(m, d, s, rec.paint != 0, rec.paint_regions != 0, 0, colors);  // a plane mesh lifted by h
    // A mesh of any other cell dimension also ends here, with no faces collected. The empty
    // surface stays in the record, where redraw_grid3 makes the same test.
    if (s.faces.count() == 0) return false;
    // Each vertex moves to the coordinate functions at its node, evaluated in a cell that holds it.
    s.reset_box();
    cell_record cr;
    for (int n = 1; n <= m.NODES && n <= s.node_map.count(); ++n) {
        if ((n & 4095) == 0) const_cast<coremesh&>(m).test_interrupt();
        // Nodes without a vertex in the surface are passed over, so the functions are evaluated
        // only for points that the surface uses.
        if (s.node_map[n] < 1) continue;
        const lvector& cells = m.NODECELLS[n];
        // The first live cell in the node's list decides which region's trees are used, so a node
        // on an interface gets one position, not one for each region.
        int c = 0;
        for (int i = 1; i <= cells.count() && !c; ++i)
            if (m.cell_live(cells[i])) c = cells[i];
        if (!c) continue;
        m.load_cell(cr, c);
        fem::load_cell(e, cr);
        const double p[3] = {m.POS[n].x, m.POS[n].y, m.POS[n].z};
        // The point is located within the element, so the cell must have been loaded into it
        // first.
        point.locate(p);
        double q[3];
        for (int k = 0; k < 3; ++k) {
            tree* t = coords[k]->at(m.CELLREG[c]);
            if (t && t->value_class != Scalar) Thrower::node_error(t, "Invalid Plot Data");
            q[k] = treeval::eval_root(ctx, t);
        }
        s.set_vertex(n, {q[0], q[1], q[2]});
    }
    // The box is taken again from the moved vertices, since (f, g, h) can lie far from the mesh.
    // The huge starting values give way to the first vertex.
    dpoint3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (int i = 1; i <= s.vertices.count(); ++i) {
        const dpoint3& v = s.vertices[i];
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
    s.set_box(lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
    show(rec, geom);
    return true;
}

bool redraw_grid3(plotrec& rec, const plotbase& geom) {
    QV_TRACE("doplot3::redraw_grid3");
    if (!rec.surface || rec.surface->faces.count() == 0) return false;
    show(rec, geom);
    return true;
}

}  // namespace doplot3
