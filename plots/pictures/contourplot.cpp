// Contour and vector plot drawing (plots/pictures/contourplot.h).
#include "plots/pictures/contourplot.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>

#include "base/runtime/progident.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "drawing/drawing.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "fem/elements/meshpoint.h"
#include "plots/meshes/plotmesh.h"
#include "plots/plotsetup.h"
#include "status/dialog.h"

namespace {

// The drawing code below reads the canvas style without testing it, as contour_plot does for the
// label colour, so a missing style stops the plot here, before anything is drawn.
drawing& canvas_of(plotrec& rec) {
    if (!rec.canvas.style) Thrower::internal_error("Plot drawing without a style");
    return rec.canvas;
}

// Fills the levels over the range: logarithmic on a log value axis.  On a
// linear axis the nice values are taken for the target whose count comes
// nearest to n (n + 1 when bracketed, n bands), the larger target on a tie:
// the nice-value rule alone gives between 1.5 n and 3 n, and CONTOURS asks
// for a count.
void choose_levels(const plotrec& rec, const plotrange& range, int n, dvector& levels, bool bracket) {
    levels.resize(0);
    if (rec.log_axes & 4) {
        drawing::log_ticks(range.lower, range.upper, n, levels, bracket);
        return;
    }
    // n bands have n + 1 edges, so a bracketed request for 8 contours looks for 9 levels. Should
    // target 8 give 17 levels and target 4 give 9, the gaps are 8 and 0, and 4 is kept.
    const int want = std::max(n, 1) + (bracket ? 1 : 0);
    int best = std::max(n, 1), gap = -1;
    for (int target = std::max(n, 1); target >= 1; --target) {
        drawing::nice_ticks(range.lower, range.upper, target, levels, bracket, rec.fixed_range != 0);
        const int d = std::abs(levels.count() - want);
        // The strict comparison is what leaves a tie with the larger target, since the targets run
        // downwards. The gap is taken before the loop may break, so the first target with too few
        // levels still competes.
        if (gap < 0 || d < gap) gap = d, best = target;
        if (levels.count() < want) break;  // smaller targets give fewer still
    }
    // The loop leaves levels as the last target tried filled it, which need not be the best one,
    // so the best is run again.
    drawing::nice_ticks(range.lower, range.upper, best, levels, bracket, rec.fixed_range != 0);
}

dbox box_of(const double b[4]) { return dbox{{b[0], b[1], b[2], b[3]}}; }

}  // namespace

namespace plot {

// Bits 1, 2 and 4 of log_axes stand for x, y and z. With log_axes 5 and a lowest x of 0, bit 1 is
// cleared and 4 remains. Zero and NaN fail the test just as negative values do. The bit is cleared
// in the record itself even when pc.quiet holds back the messages, so a caller that wants the
// request kept must save it first.
void check_logs(plotrec& rec, const plot_context& pc, double x, double y, double z, int naxes) {
    const double v[3] = {x, y, z};
    const std::uint8_t bits[3] = {1, 2, 4};
    const char names[3] = {'X', 'Y', 'Z'};
    for (int k = 0; k < naxes && k < 3; ++k) {
        if (!(rec.log_axes & bits[k]) || v[k] > 0) continue;
        if (!pc.quiet) {
            char text[64], line[96];
            std::snprintf(text, sizeof text, "Negative %c reverts to Linear scale", names[k]);
            std::snprintf(line, sizeof line, "Negative %c (%g) reverts to Linear scale\n", names[k], v[k]);
            Dialog::warningmsg(product_identity::product_name.c_str(), text);
            if (FILE* log = current_context()->log_stream) std::fputs(line, log);
        }
        rec.log_axes = std::uint8_t(rec.log_axes & ~bits[k]);
    }
}

void contour_plot(plotrec& rec, plotbase& geom, const plot_context& pc, const double box[4], plotrange& range,
                  const dvector& values, dvector& levels, int nlevels, std::uint8_t pair, FILE* traces) {
    QV_TRACE("plot::contour_plot");
    drawing& d = canvas_of(rec);
    rec.label_points.resize(0);
    // check_logs may clear bits for this picture; the saved copy is put back at the end so that
    // the record keeps the axes as they were on entry.
    const std::uint8_t saved_logs = rec.log_axes;
    // The first and last levels become the range, so the list has to be in ascending order. An
    // empty list leaves the range as it came.
    if (nlevels < 1) {
        if (levels.count() > 0) {
            range.lower = levels[1];
            range.upper = levels[levels.count()];
        }
        rec.fixed_range = 1;
    } else {
        const int n = adjust_range(rec, range, nlevels);
        // This has to come before choose_levels, which takes logarithmic levels as long as the z
        // bit is set.
        check_logs(rec, pc, box[0], box[1], range.lower, 3);
        choose_levels(rec, range, n, levels, rec.paint != 0);
        // The painted bands enclose the data; the outer bands end at the
        // data's extremes, so the legend's ends are the printed max and min.
        const int c = levels.count();
        // Levels 0, 10, 20, 30 over data from 3 to 27 become 3, 10, 20, 27. An end moves only when
        // the extreme lies strictly inside its outer band, which keeps the levels ascending. A
        // fixed range keeps its ends.
        if (rec.paint && c >= 3 && !rec.fixed_range) {
            if (levels[c - 1] < range.data_max && range.data_max < levels[c]) levels[c] = range.data_max;
            if (levels[1] < range.data_min && range.data_min < levels[2]) levels[1] = range.data_min;
        }
    }
    d.setlist(2);
    // Needed for a given list of levels, whose lower end has not been checked yet. After chosen
    // levels it finds the failing bits already cleared and does not warn twice.
    check_logs(rec, pc, box[0], box[1], range.lower, 3);
    const bool zlog = (rec.log_axes & 4) != 0;
    if (rec.paint)
        d.painted_legend(levels, rec.show_minmax, zlog, range.data_min, range.data_max, &rec.captions, 0);
    else
        d.lettered_legend(levels, rec.show_minmax, zlog, range.data_min, range.data_max, &rec.captions, pair);
    d.setlist(1);
    plotsetup::frame_and_axes(d, box, rec.log_axes, !(geom.zoomed || rec.matrix_valued), geom.axlabel.c_str(),
                              geom.aylabel.c_str());
    d.clip_box(box_of(box));
    if (rec.paint)
        geom.paint_contours(d, values, levels, rec.fixed_range != 0);
    else
        geom.show_contours(d, values, levels, rec.label_points, rec.notags ? -1 : pair, traces);
    if (rec.show_minmax) {
        d.clip_box(box_of(box));
        d.settextcolor(d.style->label_color());
        d.settextjustify(0.5f, 0.5f);
        d.textxy_log(range.min_x, range.min_y, "o", d.log_bits);
        d.textxy_log(range.max_x, range.max_y, "x", d.log_bits);
    }
    d.unclip();
    rec.log_axes = saved_logs;
}

// Runs after contour_plot on the same canvas. rec.label_points is not emptied, so the second
// function's lines are handed the list the first one's used. Its labels carry the number 2, as in
// "2a", unless notags drops them.
void add_contour_plot(plotrec& rec, plotbase& geom, const plot_context& pc, const double box[4], plotrange& range,
                      const dvector& values, dvector& levels, int nlevels) {
    QV_TRACE("plot::add_contour_plot");
    drawing& d = canvas_of(rec);
    if (nlevels >= 1) {
        const int n = adjust_range(rec, range, nlevels);
        check_logs(rec, pc, box[0], box[1], range.lower, 3);
        choose_levels(rec, range, n, levels, false);
    }
    d.setlist(2);
    d.lettered_legend(levels, rec.show_minmax, (rec.log_axes & 4) != 0, range.data_min, range.data_max,
                      &rec.captions, 2);
    d.setlist(1);
    // Back to the first function's frame: no new axes.
    d.setwindowxy(d.window_box[0], d.window_box[1], d.window_box[2], d.window_box[3], true);
    d.clip_box(box_of(box));
    geom.show_contours(d, values, levels, rec.label_points, rec.notags ? -1 : 2, nullptr);
    d.unclip();
}

void vector_plot(plotrec& rec, plotbase& geom, const plot_context& pc, const double box[4], plotrange& range,
                 const dpointvector& vectors, dvector& levels, int nlevels) {
    QV_TRACE("plot::vector_plot");
    drawing& d = canvas_of(rec);
    // Points and cells are read in pairs, so the shorter list sets the count. Without a mesh the
    // count is 0 and both sample loops are skipped.
    const int ns = geom.pmesh ? std::min(geom.vpoints.count(), geom.vcells.count()) : 0;
    dpointvector samples(ns);
    double vmin = 1e300, vmax = 1e-300;
    if (ns > 0) {
        if (!pc.elem || !pc.point) Thrower::internal_error("Vector plot without evaluation records");
        const plotmesh& m = *geom.pmesh;
        fem::element& e = *pc.elem;
        fem::localize& point = *pc.point;
        // The run's records sample the plot mesh; they are handed back set up
        // for the basis they had (the element first: attaching sizes the point).
        const meshbasis::selector before = meshbasis::selector(e.basis);
        e.setup(m.basis);
        point.set_element(&e);
        cell_record cr;
        // The cell must be loaded before the point is located in it, and located before the
        // vectors are interpolated there. The lengths found here set the colour range and the
        // arrow scale, so drawing waits for a second loop.
        for (int i = 1; i <= ns; ++i) {
            m.load_cell(cr, geom.vcells[i]);
            fem::load_cell(e, cr);
            point.locate_xy(geom.vpoints[i].x, geom.vpoints[i].y);
            samples[i] = point.interpolate2(vectors);
            const double mag = std::hypot(samples[i].x, samples[i].y);
            vmin = std::min(vmin, mag);
            vmax = std::max(vmax, mag);
        }
        if (before != 0) {
            e.setup(before);
            point.set_element(&e);
        }
    }
    if (rec.fixed_range) {
        vmin = range.lower;
        vmax = range.upper;
    }
    // The range is at least 1 % of the largest length: if all arrows have length 5, vmin becomes
    // 4.95, and the step is not taken from an empty range. With no samples the starting values
    // shrink to a tiny positive range.
    const double span = std::max(vmax - vmin, 0.01 * vmax);
    vmin = vmax - span;
    levels.resize(0);
    const int n = drawing::nice_ticks(vmin, vmax, nlevels, levels, true, false);
    const double step = n >= 2 ? levels[2] - levels[1] : n == 1 ? levels[1] * 1e-5 : 0;
    d.setlist(1);
    plotsetup::frame_and_axes(d, box, rec.log_axes, !geom.zoomed, geom.axlabel.c_str(), geom.aylabel.c_str());
    d.clipwin(dbox{{d.frame[0], d.frame[1], d.frame[2], d.frame[3]}});
    // L is the length of the longest arrow before the zoom factor: one sample spacing when all are
    // normalized, otherwise two. With spacing 0.1, vmax 4 and a vector of length 2, the arrow is
    // 0.1 long.
    double L = std::min(geom.vxspace, geom.vyspace);
    if (!rec.norm) L *= 2;
    const double W = d.frame_width, H = d.frame_height;
    const double ax = W > 0 ? std::min(1.0, H / W) : 1, ay = H > 0 ? std::min(1.0, W / H) : 1;
    const dbox frame = box_of(box);
    for (int i = 1; i <= ns; ++i) {
        const dpoint p{geom.vpoints[i].x, geom.vpoints[i].y};
        if (!frame.contains(p.x, p.y)) continue;
        const double vx = samples[i].x, vy = samples[i].y, mag = std::hypot(vx, vy);
        // Zero and NaN lengths are dropped. What passes also guarantees a positive divisor below,
        // since vmax is then no smaller than mag.
        if (!(mag > 0) || mag < vmin || (rec.fixed_range && mag > vmax)) continue;
        const int k = step > 0 ? int((mag - vmin) / step) : 0;
        // The clamp keeps the colour index within the levels for the longest arrows, and at 1 when
        // there are no levels.
        d.level_color(std::clamp(k + 1, 1, std::max(n, 1)), n);
        double f = 1;
        if (geom.zoomed) {
            // In a frame twice as wide as high, ax is 0.5 and ay is 1, so a vector along x gets f
            // = 2 and one along y gets f = 1.
            const double q = std::sqrt((vy * ay) * (vy * ay) + (vx * ax) * (vx * ax));
            if (q > 0) f = mag / q;
        }
        const double scale = f * L / (rec.norm ? mag : vmax);
        const double dx = vx * scale, dy = vy * scale;
        if (rec.notips)
            d.linexy(p.x - dx / 2, p.y - dy / 2, p.x + dx / 2, p.y + dy / 2);
        else
            d.arrow(p, dx, dy, 0.333);
    }
    geom.show_boundary(d);
    d.unclip();
    d.setlist(2);
    d.painted_legend(levels, true, false, vmin, vmax, &rec.captions, 0);
}

// The axisymmetric case is tested first, so the surface weights are not applied there. At radius
// 0.5 a value of 1 enters the integral as about 3.14. Nodes beyond the end of weights count with
// weight 1, so an empty list gives the unweighted integral.
double integrate_2dplot(const plotrec& rec, const plotbase& geom, int coord_code, const dvector& values,
                        const dvector& weights) {
    QV_TRACE("plot::integrate_2dplot");
    if (!geom.pmesh) return 0;
    const plotmesh& m = *geom.pmesh;
    constexpr double two_pi = 6.283185307179586;
    if ((coord_code == 5 || coord_code == 6) && rec.integrate_surface) {
        dvector f(m.NODES);
        for (int n = 1; n <= m.NODES; ++n) f[n] = values[n] * two_pi * (coord_code == 5 ? m.POS[n].y : m.POS[n].x);
        return m.plot_integrate(f);
    }
    if (geom.onsurface >= 1) {
        dvector f(m.NODES);
        for (int n = 1; n <= m.NODES; ++n) f[n] = values[n] * (n <= weights.count() ? weights[n] : 1);
        return m.plot_integrate(f);
    }
    return m.plot_integrate(values);
}

}  // namespace plot
