// Surface plots (plots/pictures/surface.h).
#include "plots/pictures/surface.h"

#include <algorithm>
#include <cmath>

#include "base/runtime/rtexception.h"
#include "drawing/palette.h"
#include "drawing/plotwindow.h"
#include "plots/meshes/plotmesh.h"
#include "plots/plotsetup.h"

namespace plot {

// Draws a function's values on a triangle mesh as a relief, painting far triangles first so that
// nearer ones cover them. The setup settles the value range, the box and the view, then fills the
// levels and draws the legend; the painter projects each node once, sorts the cells by distance
// and publishes the page. Both work on the record's canvas, bounds, view and captions, and the
// painter relies on the levels and range being final when it is called.
void surface_plot(plotrec& rec, plotbase& geom, const dvector& given, int count) {
    QV_TRACE("plot::surface_plot");
    if (!rec.canvas.style) Thrower::internal_error("Plot drawing without a style");
    drawing& d = rec.canvas;
    static const dvector no_values;
    const dvector& values = rec.data2d.count() >= 1 ? rec.data2d[1] : no_values;
    plotrange& range = rec.limits;
    const int n = adjust_range(rec, range, count);
    // The picture box; a record never framed takes its plot mesh's extent.
    const double* box = rec.box[2] > rec.box[0] ? rec.box : geom.fitbox;
    double scaled[4];
    scale_box(scaled, box, 1.05);
    boundsrec& b = rec.bounds3d;
    b.box.min = {scaled[0], scaled[1], range.lower};
    b.box.max = {scaled[2], scaled[3], range.upper};
    adjust_bounds(b);
    d.setlist(1);
    rec.view.resolve(b);
    d.setup3d(b, rec.log_axes, !geom.zoomed, false, 1.1);
    bstring caption;
    viewpoint_caption(caption, rec.view);
    rec.captions.push_text(caption.c_str());
    d.setlist(2);
    const bool zlog = (rec.log_axes & 4) != 0;
    // The given levels replace the range by their first and last entries: levels 0, 5, 20 make it
    // 0 to 20. An empty list leaves the adjusted range as it is.
    if (count < 1) {
        rec.levels_used.copy_serial(given);
        if (given.count() > 0) {
            range.lower = given[1];
            range.upper = given[given.count()];
        }
        rec.fixed_range = 1;
        if (!rec.show_mesh)
            d.painted_legend(rec.levels_used, rec.show_minmax, zlog, range.data_min, range.data_max, &rec.captions, 0);
    } else if (!rec.show_mesh) {
        rec.levels_used.resize(0);
        if (zlog)
            drawing::log_ticks(range.lower, range.upper, n, rec.levels_used, true);
        else
            drawing::nice_ticks(range.lower, range.upper, n, rec.levels_used, true, rec.fixed_range != 0);
        d.painted_legend(rec.levels_used, rec.show_minmax, zlog, range.data_min, range.data_max, &rec.captions, 0);
    } else {
        // The legend is drawn while the level list is still empty. The ticks added afterwards
        // colour nothing in a mesh picture; they only give paint_surface the z limits of the box.
        rec.levels_used.resize(0);
        d.lettered_legend(rec.levels_used, false, false, 0, 0, &rec.captions, 0);
        drawing::nice_ticks(range.lower, range.upper, 2, rec.levels_used, true, rec.fixed_range != 0);
    }
    // Must come after the legend calls, which receive the captions, and before paint_surface,
    // which takes caption 1 as the z label.
    rec.captions.remove(rec.captions.count());
    d.setlist(1);
    d.setwindowxy(d.frame[0], d.frame[1], d.frame[2], d.frame[3], true);
    paint_surface(rec, geom, values, rec.levels_used, range);
}

void paint_surface(plotrec& rec, plotbase& geom, const dvector& values, const dvector& levels,
                   const plotrange& range) {
    QV_TRACE("plot::paint_surface");
    drawing& d = rec.canvas;
    if (!geom.pmesh) return;
    const plotmesh& m = *geom.pmesh;
    // Values are looked up by node number from 1, so a shorter list would be read past its end; a
    // longer one is accepted.
    if (values.count() < m.NODES) Thrower::internal_error("Surface values do not fit the plot mesh");
    adjust_bounds(rec.bounds3d);
    d.setwindowxy(d.frame[0], d.frame[1], d.frame[2], d.frame[3], true);
    d.setview(rec.view);
    const double ex = rec.view.eye_x, ey = rec.view.eye_y;
    // Projection once per node.
    dpointvector P(m.NODES);
    dvector dist(m.NODES);
    for (int i = 1; i <= m.NODES; ++i) {
        double x = m.POS[i].x, y = m.POS[i].y, z = values[i];
        if (d.log3[0]) x = std::log(x);
        if (d.log3[1]) y = std::log(y);
        // Raising z to the lower limit keeps zero and negative values out of the logarithm when
        // that limit is positive: with a limit of 0.01, a value of -3 is drawn at log(0.01).
        if (d.log3[2]) z = std::log(std::max(z, range.lower));
        d.view.project(P[i], {x, y, z});
        // Squared distance in plan, ignoring height; no root is needed because only the order
        // matters.
        dist[i] = (x - ex) * (x - ex) + (y - ey) * (y - ey);
    }
    // One key per cell: its nearest corner; far cells are painted first.
    dvector key(m.NCELLS);
    for (int c = 1; c <= m.NCELLS; ++c)
        key[c] = std::min({dist[m.NODIX(c, 1)], dist[m.NODIX(c, 2)], dist[m.NODIX(c, 3)]});
    lvector order;
    key.sort_index(order);
    const double zlo = levels.count() > 0 ? levels[1] : range.lower;
    const double zhi = levels.count() > 0 ? levels[levels.count()] : range.upper;
    const char* zlabel = rec.captions.count() >= 1 ? rec.captions[1].c_str() : "";
    d.draw_3d_box(d.bounds.box, zlo, zhi, geom.axlabel.c_str(), geom.aylabel.c_str(), zlabel);
    const palette& pal = palettes[0];
    // Dead cells were sorted too, so the loop covers all NCELLS entries and skips them here.
    for (int k = m.NCELLS; k >= 1; --k) {
        const int c = order[k];
        if (!m.cell_live(c)) continue;
        const int a = m.NODIX(c, 1), b = m.NODIX(c, 2), e = m.NODIX(c, 3);
        if (rec.show_mesh) {
            // Twice the signed area on the page, whose sign tells which side faces the viewer.
            // Corners (0,0), (1,0), (0,1) give 1 and a white face; swapping the last two gives -1
            // and the gray one. An edge-on triangle, with area 0, also turns gray.
            const double area = (P[b].x - P[a].x) * (P[e].y - P[a].y) - (P[e].x - P[a].x) * (P[b].y - P[a].y);
            if (area > 0)
                d.fill_triangle(P[a], P[b], P[e], pal.white, pal.black);
            else
                d.fill_triangle(P[a], P[b], P[e], pal.gray90, pal.gray60);
        } else {
            // Bands are chosen from the original values, not from the logged or raised heights
            // used for projection.
            d.paint_triangle(P[a], P[b], P[e], values[a], values[b], values[e], levels, rec.fixed_range != 0);
        }
    }
    publish_page(d.page);
    d.refresh();
}

}  // namespace plot
