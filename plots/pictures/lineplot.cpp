// Line plots and elevations (plots/pictures/lineplot.h).
#include "plots/pictures/lineplot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "drawing/palette.h"
#include "mesh/model/compmesh.h"
#include "plots/meshes/elevpath.h"
#include "plots/meshes/plotmesh.h"
#include "plots/pictures/contourplot.h"
#include "plots/plotkinds.h"
#include "plots/plotrun.h"
#include "plots/plotsetup.h"

namespace {

// Draws curves along a path through the mesh, and curves over listed abscissas. The two kind
// drawers at the end validate the path's plot mesh, evaluate the function trees into the record's
// line data and, unless the record is print only, pass it to the elevation. That draws the outline
// and legend first, because this step also decides whether the path is closed, then fixes the
// limits and frame, and last draws curves and section marks. The other pair works without a plot
// mesh: one call sets up the frame and empties the label points, and later calls add curves to the
// same picture.
constexpr double two_pi = 6.283185307179586;

// The label text of section i of s along the path: "1" for the last one of a closed path.
void section_label(char* out, int i, int s, bool closed) {
    const int k = (i == s && closed) ? 1 : i;
    out[0] = char(drawing::digit_char(k));
    out[1] = 0;
}

}  // namespace

namespace plot {

// Produces one integral per curve, so every curve needs a value at each node of the plot mesh.
// With integrate_surface and coordinate code 5 or 6, the values are first multiplied by the
// circumference at the node, which turns the line integral into one over the surface swept by the
// path. A curve of constant 1 at r = 2 then counts as about 12.566 per unit of length.
void integrate_1dplot(const plotrec& record, const plotbase& geometry, int coord_code, dvector& result,
                      const dvector2& curves) {
    const int n = curves.count();
    result.resize(n);
    if (!geometry.pmesh) return;
    const plotmesh& m = *geometry.pmesh;
    for (int k = 1; k <= n; ++k) {
        if ((coord_code == 5 || coord_code == 6) && record.integrate_surface) {
            dvector f(m.NODES);
            for (int u = 1; u <= m.NODES; ++u) {
                // The radius is y under code 5 and x under code 6.
                const double r = coord_code == 5 ? m.SPACEPOS[u].y : m.SPACEPOS[u].x;
                f[u] = curves[k][u] * two_pi * r;
            }
            result[k] = m.plot_integrate(f);
        } else {
            result[k] = m.plot_integrate(curves[k]);
        }
    }
}

void show_lineout(plotbase& geometry, drawing& d, dvector2& curves, dpointvector& label_points, double floor,
                  double bottom, std::uint8_t notags) {
    plotmesh& m = *geometry.pmesh;
    geometry.nodex.resize(m.NODES);
    for (int u = 1; u <= m.NODES; ++u) geometry.nodex[u] = geometry.plot_spot(u, false);
    // Curves are cut at the user frame. The break marks wait until after unclip, since they stand
    // on the frame's edge.
    d.clip_box(dbox{d.user_frame[0], d.user_frame[1], d.user_frame[2], d.user_frame[3]});
    const int n = curves.count();
    for (int k = 1; k <= n; ++k) {
        d.level_color(k, n);
        // With notags the first character is zero, which makes the tag an empty string.
        char tag[2] = {notags ? char(0) : char(drawing::curve_char(k)), 0};
        // On a log ordinate, values below the floor are raised to it: with a floor of 0.01, a
        // value of 0 becomes 0.01. The curves are the caller's own, so the raised values stay in
        // the record's line data after drawing.
        if (d.ylog)
            for (int u = 1; u <= curves[k].count(); ++u) curves[k][u] = std::max(curves[k][u], floor);
        d.xyplot(geometry.nodex, curves[k], label_points, tag, m.PIECEFLAG);
    }
    d.unclip();
    d.settextcolor(palettes[0].gray75);
    d.settextjustify(0.5f, 0);  // each mark centred on its abscissa, standing on the frame's lower edge
    for (int i = 1; i <= geometry.breaknodes.count(); ++i) {
        const int u = geometry.breaknodes[i];
        if (u >= 1 && u <= m.NODES) d.textxy(geometry.plot_spot(u, d.xlog != 0), bottom, "^");
    }
}

// Fills display list 2 with the mesh outline, the numbered path and the legend. It also sets
// geometry.closed, which the elevation reads later for its own section labels. Without a mesh
// there is no outline, and geometry.closed keeps its earlier value.
void lineout_labeling(plotrec& record, plotbase& geometry, const plot_context& pc, compmesh* mesh) {
    drawing& d = record.canvas;
    const plotmesh& m = *geometry.pmesh;
    d.setlist(2);
    const int size = d.style ? d.style->textsize[0] : 40;
    const int font = d.style ? d.style->font : 0;
    d.settextstyle(font, size, 0, 0);
    if (mesh && mesh->dom) {
        plot::outline_mesh(*mesh, d, mesh->dom->bounds, record.view, pc.names[0], pc.names[1], pc.names[2]);
        // Set again so that the section labels do not depend on the text style outline_mesh leaves
        // behind.
        d.settextstyle(font, size, 0, 0);
    }
    const lvector& sec = geometry.sectionnodes;
    const int s = sec.count();
    if (s >= 1 && mesh) {
        const dpoint3 a = m.SPACEPOS[sec[1]], b = m.SPACEPOS[sec[s]];
        const double dx = mesh->bounds.max.x - mesh->bounds.min.x, dy = mesh->bounds.max.y - mesh->bounds.min.y;
        // The ends count as one point when they are closer than a thousandth of the diagonal of
        // the mesh's x-y box. A box of 3 by 4 has a diagonal of 5, so the gap must be below 0.005.
        geometry.closed = norm(a - b) < 0.001 * std::sqrt(dx * dx + dy * dy) ? 1 : 0;
    }
    const palette& pal = palettes[0];
    d.settextcolor(pal.red);
    d.settextjustify(0.5f, 0.5f);
    d.setcolor(pal.blue);
    const bool three = pc.dimension == 3;
    char label[2];
    // Each pass labels the start of a leg and, unless the path is on a loop, draws the leg. The
    // last node starts no leg and is labelled after the loop.
    for (int i = 1; i < s; ++i) {
        const dpoint3 p = m.SPACEPOS[sec[i]], q = m.SPACEPOS[sec[i + 1]];
        section_label(label, i, s, false);
        if (three) {
            d.text3(p, label);
            if (geometry.onloop == 0) d.line3(p, q);
        } else {
            d.textxy(p.x, p.y, label);
            if (geometry.onloop == 0) d.line({p.x, p.y}, {q.x, q.y});
        }
    }
    if (s >= 1) {
        section_label(label, s, s, geometry.closed);
        const dpoint3 p = m.SPACEPOS[sec[s]];
        if (three)
            d.text3(p, label);
        else
            d.textxy(p.x, p.y, label);
    }
    const double h = size;
    // The window is as many units high as the text size, so one text line is one unit of y. With
    // size 40 the first caption stands at 38.
    d.setwindowxy(0, 0, 20, h, false);
    d.settextjustify(0, 0);
    d.settextcolor(d.style ? d.style->colors[3] : pal.black);
    double y = h - 1;
    for (int k = 1; k <= record.captions.count(); ++k) {
        y -= 1;
        d.textxy(1, y, record.captions[k].c_str());
    }
    // The extra step leaves a blank line between captions and legend: after two captions at 38 and
    // 37, the first function stands at 35.
    y -= 1;
    // Taking the larger count gives a function without a label its own line, with an empty name.
    const int n = std::max(record.functions.count, record.function_labels.count());
    for (int k = 1; k <= n; ++k) {
        y -= 1;
        char text[512];
        const char* name = k <= record.function_labels.count() ? record.function_labels[k].c_str() : "";
        // The letter and colour come from the same calls that show_lineout makes, so the legend
        // matches the curves as long as n equals the number of curves. Text beyond 511 characters
        // is cut.
        std::snprintf(text, sizeof text, "%c: %s", char(drawing::curve_char(k)), name);
        d.level_color(k, n);
        d.textxy(1, y, text);
    }
}

void elevation(plotrec& record, plotbase& geometry, const plot_context& pc, compmesh* mesh, plotrange& range,
               dvector2& curves) {
    drawing& d = record.canvas;
    lineout_labeling(record, geometry, pc, mesh);
    plot::adjust_range(record, range, 0);
    double lo = range.lower, hi = range.upper;
    // A limit of 1e299 or more counts as not set and gives way to the data's minimum; the negated
    // test catches NaN as well. The upper limit is treated likewise.
    if (!(lo < 1e299)) lo = range.data_min;
    if (!(hi > -1e299)) hi = range.data_max;
    // Equal limits would give a frame without height. Both at 5 become 4.9995 and 5.0005; both at
    // 0 become -1 and 1, as does a lower limit that is not finite.
    if (!(hi > lo)) {
        const double w = std::fabs(lo) > 0 && std::isfinite(lo) ? 0.0001 * std::fabs(lo) : 1;
        if (!std::isfinite(lo)) lo = hi = 0;
        lo -= w, hi += w;
    }
    double x0 = geometry.fitbox[0], x1 = geometry.fitbox[2];
    // A path without extent in the abscissa gets a frame one unit wide, such as 1.5 to 2.5 around
    // 2.
    if (!(x1 > x0)) x0 -= 0.5, x1 += 0.5;
    d.setlist(1);
    // Takes the corner of the frame, so the limits must be settled before this call.
    plot::check_logs(record, pc, x0, lo, 0, 2);
    d.frame_box(dbox{x0, lo, x1, hi}, record.log_axes & 3, false);
    // Read after frame_box has placed the frame; break marks and section labels stand at this
    // height.
    const double bottom = d.frame[1];
    d.draw_axes(geometry.axlabel.c_str(), record.captions.count() ? record.captions[1].c_str() : "");
    std::fflush(nullptr);
    record.label_points.resize(0);
    show_lineout(geometry, d, curves, record.label_points, lo, bottom, record.notags);
    const palette& pal = palettes[0];
    d.settextcolor(pal.red);
    d.settextjustify(0.5f, 0);
    const lvector& sec = geometry.sectionnodes;
    const int s = sec.count();
    char label[2];
    for (int i = 1; i <= s; ++i) {
        section_label(label, i, s, geometry.closed);
        d.textxy(geometry.plot_spot(sec[i], d.xlog != 0), bottom, label);
    }
}

void line_plot(plotrec& record, const double box[4], const dvector& x, const dvector2& curves, const char* xlabel,
               int digit_position, int letter_position, int colors) {
    drawing& d = record.canvas;
    const double xmin = box[0], ymin = box[1], xmax = box[2], ymax = box[3];
    // The margin is a twentieth of the span, but not less than a ten-thousandth of the midpoint's
    // size, so that a single abscissa of 10 still gets 0.001 on each side.
    const double mx = std::max(0.05 * (xmax - xmin), 0.0001 * std::fabs((xmin + xmax) / 2));
    double my = 0.05 * (ymax - ymin);
    // The same minimum holds for y only while the record has no range_low.
    if (!record.range_low) my = std::max(my, 0.0001 * std::fabs((ymin + ymax) / 2));
    double xl = mx, xh = mx, yl = my, yh = my;
    // On a log axis the margins scale with the end values instead. For 1 to 100 the frame runs
    // from 0.95 to 105, where the linear margin of 4.95 would push the lower edge below zero.
    if (record.log_axes & 1) xl = 0.05 * xmin, xh = 0.05 * xmax;
    if (record.log_axes & 2) yl = 0.05 * ymin, yh = 0.05 * ymax;
    d.frame_axes(xmin - xl, ymin - yl, xmax + xh, ymax + yh, record.log_axes & 3, false);
    d.draw_axes(xlabel, record.captions.count() ? record.captions[1].c_str() : "");
    d.clip_box(dbox{xmin - xl, ymin - yl, xmax + xh, ymax + yh});
    record.label_points.resize(0);
    char tag[8] = {};
    // Tag positions count from 1 and the tag is held to six characters, which leaves room for the
    // closing zero in the buffer. Digit position 1 and letter position 3 give the digit, a blank
    // and the curve's letter. At equal positions the letter overwrites the digit.
    const int len = std::min(6, std::max(digit_position, letter_position));
    for (int k = 1; k <= curves.count(); ++k) {
        if (!record.notags) {
            for (int i = 0; i < len; ++i) tag[i] = ' ';
            tag[len] = 0;
            if (digit_position > 0 && digit_position <= len) tag[digit_position - 1] = '1';
            if (letter_position > 0 && letter_position <= len) tag[letter_position - 1] = char(drawing::level_letter(k));
        }
        d.level_color(k, colors);
        d.curve(x, curves[k], record.label_points, record.notags || len == 0 ? nullptr : tag);
    }
    d.unclip();
}

// Needs a frame already set up by line_plot, as it sets neither axes nor clip box, and it does not
// empty the label points. The offset continues the colour sequence: after three curves, offset 3
// with six colours gives the next three numbers 4 to 6.
void add_line_plot(plotrec& record, const dvector& x, const dvector2& curves, char tagchar, int digit_position,
                   int letter_position, int color_offset, int colors) {
    drawing& d = record.canvas;
    char tag[8] = {};
    const int len = std::min(6, std::max(digit_position, letter_position));
    for (int k = 1; k <= curves.count(); ++k) {
        if (!record.notags) {
            for (int i = 0; i < len; ++i) tag[i] = ' ';
            tag[len] = 0;
            if (digit_position > 0 && digit_position <= len) tag[digit_position - 1] = tagchar;
            if (letter_position > 0 && letter_position <= len) tag[letter_position - 1] = char(drawing::level_letter(k));
        }
        d.level_color(color_offset + k, colors);
        d.curve(x, curves[k], record.label_points, record.notags || len == 0 ? nullptr : tag);
    }
}

}  // namespace plot

namespace {

// The evaluation service of the run while one drawer runs.
struct lent_context {
    plot_context pc;
    plotbase& geom;
    // The tick callback holds a reference to the run, so it may stay in the geometry only while
    // the drawer runs; the destructor takes it out on every exit, exceptions included. Copying is
    // barred because the copy's destructor would clear the tick too early.
    lent_context(plot_run& run, plotbase& g) : pc(run.context()), geom(g) {
        pc.tick = [&run] { run.tick(); };
        pc.quiet = run.silent;
        geom.tick = pc.tick;
    }
    ~lent_context() { geom.tick = nullptr; }
    lent_context(const lent_context&) = delete;
    lent_context& operator=(const lent_context&) = delete;
};

// The per-region trees of every plotted function (borrowed: the record owns them).
void function_trees(const plotrec& rec, const plot_run& run, treevector2& out) {
    // The highest region number of any cell, and at least 1 when there is no mesh.
    int regions = 1;
    if (run.mesh)
        for (int c = 1; c <= run.mesh->NCELLS; ++c) regions = std::max(regions, run.mesh->CELLREG[c]);
    const int n = std::max(rec.functions.count, rec.region_trees.count);
    out.Resize(n, -1);
    for (int k = 1; k <= n; ++k) {
        tree* written = k <= rec.functions.count ? rec.functions.at(k) : nullptr;
        for (int r = 1; r <= regions; ++r) {
            tree* t = k <= rec.region_trees.count ? rec.region_trees[k].at(r) : nullptr;
            // A region's own tree goes before the function as written. With a tree for region 2
            // alone, region 1 uses the written function. The entry is null when there is neither.
            tree* use = t ? t : written;
            if (use && use->value_class != Scalar) Thrower::node_error(use, "Invalid Plot Data");
            out[k].append(use);
        }
    }
}

// Turns a script error raised by f into a logged message and false, which the drawers report as an
// arithmetic error. Exceptions with another code go on to the caller.
template <class F>
bool evaluated(plot_run& run, F f) {
    try {
        f();
        return true;
    } catch (const rt_exception& e) {
        if (e.code != rt_script) throw;
        run.log(e.message.c_str());
        return false;
    }
}

}  // namespace

namespace lineplot {

doplot::draw_result elevation_kind(plotrec& rec, plot_run& run, plotbase& geom, plotrange& range) {
    QV_TRACE("lineplot::elevation_kind");
    if (!run.mesh) return doplot::empty_domain;
    lent_context lc(run, geom);
    if (!plotbase1::validate_1dplot_mesh(geom, *run.mesh, lc.pc)) return doplot::empty_domain;
    treevector2 items;
    // Runs outside evaluated, so "Invalid Plot Data" reaches the caller as an exception.
    function_trees(rec, run, items);
    if (!evaluated(run, [&] { geom.build_line_data(lc.pc, rec.line_data, range, items); }))
        return doplot::arithmetic_error;
    rec.limits.data_min = range.data_min, rec.limits.data_max = range.data_max;
    // The integrals come before the drawing because show_lineout may raise low values in the line
    // data. They are also ready when the record is print only.
    if (rec.integrate) plot::integrate_1dplot(rec, geom, run.coord_code, rec.integrals, rec.line_data);
    if (rec.print_only) return doplot::printed_only;
    plot::elevation(rec, geom, lc.pc, run.mesh, range, rec.line_data);
    return doplot::drawn;
}

doplot::draw_result grid1_kind(plotrec& rec, plot_run& run, plotbase& geom, plotrange& range) {
    QV_TRACE("lineplot::grid1_kind");
    if (!run.mesh) return doplot::empty_domain;
    lent_context lc(run, geom);
    geom.pvalid = 0;  // the nodes are moved to the function's values at every drawing
    if (!plotbase1::validate_1dplot_mesh(geom, *run.mesh, lc.pc)) return doplot::empty_domain;
    treevector2 items;
    function_trees(rec, run, items);
    if (items.count < 1) return doplot::empty_domain;
    rec.line_data.Resize(1);
    if (!evaluated(run, [&] { geom.build_meshplot1(lc.pc, rec.line_data[1], range, items[1]); }))
        return doplot::arithmetic_error;
    // The abscissa is the moved position; the values are the node numbers.
    plotmesh& m = *geom.pmesh;
    geom.axistag = 9;
    // The bounds start inside out so that the first node sets both ends. Nodes moved to 0.2, 0.7
    // and 0.4 give 0.2 to 0.7.
    geom.fitbox[0] = 1e300, geom.fitbox[2] = -1e300;
    range.data_min = 1e300, range.data_max = -1e300;
    for (int u = 1; u <= m.NODES; ++u) {
        geom.fitbox[0] = std::min(geom.fitbox[0], m.POS[u].x);
        geom.fitbox[2] = std::max(geom.fitbox[2], m.POS[u].x);
        range.data_min = std::min(range.data_min, rec.line_data[1][u]);
        range.data_max = std::max(range.data_max, rec.line_data[1][u]);
    }
    if (rec.print_only) return doplot::printed_only;
    plot::elevation(rec, geom, lc.pc, run.mesh, range, rec.line_data);
    return doplot::drawn;
}

void register_kind_drawers() {
    doplot::set_kind_drawer(plotkind::lineout, elevation_kind);
    doplot::set_kind_drawer(plotkind::gridplot1, grid1_kind);
}

}  // namespace lineplot
