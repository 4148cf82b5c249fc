// The clauses that qualify a plot form: keyword modifiers, value clauses,
// levels, ranges, the 3-D view, zoom and frame windows, sample counts, the
// ON and FROM clauses that place a plot on a path, region, layer, surface,
// cut plane, mapped grid or line, and the AS and VS clauses.
//
// Each clause writes into the current plot record or its geometry record
// (reader/rdplot.h); a later clause overrides an earlier one that sets the
// same field.  Clause texts become caption lines of the record.
#include <cmath>
#include <cstring>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/layered/layerdomain.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/trees.h"
#include "plots/plotlists.h"
#include "reader/grammar/pdeactions.h"
#include "reader/problemrec.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"
#include "reader/rdplot.h"

namespace {

// Takes the cell's tree.
tree* take(parsevalue& cell) {
    tree* t = cell.tree;
    // The cell gives the tree up here, so it no longer refers to it and the caller alone must
    // store or free it.
    cell.tree = nullptr;
    return t;
}

// Replaces an owned tree.
void keep(tree*& slot, tree* t) {
    // The old tree goes first, so the new one must not be the old one or a part of it. Replacing
    // through this routine is what lets a repeated clause override an earlier one without losing
    // the earlier tree.
    trees::destruct_tree(&slot);
    slot = t;
}

// The clause result ends where its last cell ends.
void ends_at(parsevalue& result, const parsevalue& last) { result.pos = last.pos; }

// The name of a cell, upper case.
bstring upper_name(const parsevalue& cell) {
    // The work is done on a copy because the cell's own spelling is still wanted for captions and
    // error messages.
    bstring n;
    n.copy(cell.text);
    n.upcase();
    return n;
}

// The number of surfaces of the run's domain (1 outside a layered run).
int surface_count(parse_pde& r) {
    domainspec* d = rdplot::plot_domain(r);
    problem_record* p = rdplot::record(r);
    // A run that is not three-dimensional still has surface 1, and no layer at all, since layer
    // numbers must stay below this count.
    if (!d || !p || p->dimension != 3) return 1;
    return std::max(1, d->sheetdefs.count);
}

// Log axes of "LOG" and "LINLOG": the second axis of line plots, else the value axis.
std::uint8_t log_value_axis(int kind) {
    // The bits are 1, 2 and 4 for the first, second and third axis. LOG on a line plot therefore
    // gives 2, and on a contour plot 4.
    return kind == plotkind::lineout || kind == plotkind::historyplot ? 2 : 4;
}

}  // namespace

// ---- modifiers -------------------------------------------------------------------

void rdplot::plotmods(parse_pde& r, parsevalue& sel, parsevalue& name) {
    QV_TRACE("rdplot::plotmods");
    // The position is moved before the record test, so a reader that only checks grammar still
    // passes correct positions on to the clauses that follow.
    ends_at(sel, name);
    if (!record(r)) return;
    plotrec& rec = current(r);
    bstring n = upper_name(name);
    int k = rec.kind;
    struct logform {
        const char* name;
        std::uint8_t axes;
    };
    // Each three-part name adds up its axis bits: LOGLINLOG is 1 + 4 = 5. LOGLOG holds 7 and so
    // covers either bit that log_value_axis can choose. LINLOG is not in the table because its bit
    // depends on the plot kind; it is handled in the chain below.
    static const logform logs[] = {{"LINLIN", 0},    {"LOGLIN", 1},    {"LOGLOG", 7},    {"LINLINLIN", 0},
                                   {"LINLINLOG", 4}, {"LINLOGLIN", 2}, {"LINLOGLOG", 6}, {"LOGLINLIN", 1},
                                   {"LOGLINLOG", 5}, {"LOGLOGLIN", 3}, {"LOGLOGLOG", 7}};
    if (n == "INTEGRATE") rec.integrate = 1;
    else if (n == "MONO" || n == "GRAY") rec.scheme = 1;
    else if (n == "BLACK") rec.scheme = 2;
    else if (n == "MESH") rec.show_mesh = 1;
    else if (n == "NORM") rec.norm = 1;
    else if (n == "DROPOUT") rec.dropout = 1;
    else if (n == "NOTIPS") rec.notips = 1;
    else if (n == "PAINTED" || n == "PAINT") rec.paint = 1;
    else if (n == "NOLINES") rec.nolines = 1;
    else if (n == "NOPAINT") rec.paint = 0;
    else if (n == "PAINTREGIONS") {
        // The record and its geometry carry the same choice and must change together. Plot kinds
        // other than the two grid plots accept the word without any effect.
        if (k == plotkind::gridplot || k == plotkind::gridplot3) rec.paint = rec.paint_regions = current_mesh(r).byregion = 1;
    } else if (n == "PAINTMATERIALS") {
        if (k == plotkind::gridplot || k == plotkind::gridplot3) {
            rec.paint = 1;
            rec.paint_regions = current_mesh(r).byregion = 0;
        }
    } else if (image_format_of(n.c_str()) >= 0) {
        // The bare format name leaves size and second value to their defaults. The result can be
        // ignored because image_format_of has just recognised the name.
        exportmods(r, n, name.pos, nullptr, nullptr);
    } else if (n == "MERGE") rec.merge = 1;
    else if (n == "NOHEADER") rec.noheader = 1;
    else if (n == "NOMERGE") rec.merge = 0;
    else if (n == "NOMINMAX") rec.show_minmax = 0;
    else if (n == "NOTAGS") rec.notags = 1;
    else if (n == "AREA_INTEGRATE" || n == "LINE_INTEGRATE") {
        // Both integrate words turn integration on; integrate_surface alone tells the area and
        // line forms from the surface and volume forms, so it is written in both branches to
        // override an earlier word.
        rec.integrate = 1;
        rec.integrate_surface = 0;
    } else if (n == "SURF_INTEGRATE" || n == "VOL_INTEGRATE") {
        rec.integrate = rec.integrate_surface = 1;
    } else if (n == "LOG" || n == "LINLOG") rec.log_axes = log_value_axis(k);
    else if (n == "TRACE" || n == "TRACES") rec.traces = 1;
    else {
        // The table is searched last, after all the single words have failed. A hit returns at
        // once, so reaching the end of the loop means that the name is unknown.
        for (const logform& f : logs)
            if (n == f.name) {
                rec.log_axes = f.axes;
                return;
            }
        Thrower::parse_error(name.pos, "Illegal Name");
    }
}

// Sets the same field as the word MERGE in plotmods, so a later NOMERGE undoes it as well.
void rdplot::plotmerge(parse_pde& r, parsevalue& sel, parsevalue& kw) {
    ends_at(sel, kw);
    if (record(r)) current(r).merge = 1;
}

void rdplot::pplotmods(parse_pde& r, parsevalue& sel, parsevalue& name, parsevalue&, parsevalue& n, parsevalue& close) {
    QV_TRACE("rdplot::pplotmods");
    ends_at(sel, close);
    if (!record(r)) return;
    plotrec& rec = current(r);
    bstring word = upper_name(name);
    if (word == "LOG") {
        rec.log_axes = log_value_axis(rec.kind);
        // The upper limit is the largest value the 16-bit field holds, so the cast cannot change
        // the number. LOG(3.7) on a contour plot stores axis bit 4 and the limit 3.
        rec.log_decades = std::int16_t(ranged_value(r, n, 0, 32767, "The LOG limit"));
        return;
    }
    // Any word but LOG must be an image format here, and the number in brackets is then its size.
    if (!exportmods(r, word, name.pos, &n, nullptr)) Thrower::parse_error(name.pos, "Illegal Name");
}

// The two-number form belongs to image formats alone: the first number is the size and the second
// the format's second value. LOG is not accepted with two numbers.
void rdplot::pplotmods2(parse_pde& r, parsevalue& sel, parsevalue& name, parsevalue&, parsevalue& n, parsevalue& m,
                        parsevalue& close) {
    ends_at(sel, close);
    if (!record(r)) return;
    if (!exportmods(r, upper_name(name), name.pos, &n, &m)) Thrower::parse_error(name.pos, "Illegal Name");
}

void rdplot::plotvals(parse_pde& r, parsevalue& sel, parsevalue& name, parsevalue&, parsevalue& n) {
    QV_TRACE("rdplot::plotvals");
    ends_at(sel, n);
    if (!record(r)) return;
    plotrec& rec = current(r);
    bstring word = upper_name(name);
    // Both counts go into unsigned 16-bit fields, and ranged_value refuses anything above 65535
    // before the cast could wrap it.
    if (word == "CONTOURS" || word == "LEVELS")
        rec.contours = std::uint16_t(ranged_value(r, n, 0, 65535, "The contour count"));
    else if (word == "PENWIDTH")
        rec.pen_width = std::uint16_t(ranged_value(r, n, 0, 65535, "The pen width"));
    else
        Thrower::parse_error(name.pos, "Illegal Name");
}

void rdplot::startlevels(parse_pde& r, parsevalue& kw, parsevalue& value) {
    ends_at(kw, value);
    if (!record(r)) return;
    // The value is reduced to a constant at once and joins the levels the record already holds, so
    // the list keeps the order of the script.
    current(r).levels.append(rdexpr::constize(r, value));
}

void rdplot::nextlevel(parse_pde& r, parsevalue& list, parsevalue& value) {
    ends_at(list, value);
    if (!record(r)) return;
    current(r).levels.append(rdexpr::constize(r, value));
}

// ---- ranges, sample counts ---------------------------------------------------------

namespace {

void set_range(parse_pde& r, parsevalue& a, parsevalue& b, bool fixed) {
    if (!rdplot::record(r)) return;
    plotrec& rec = rdplot::current(r);
    // The bounds are kept as trees and not reduced to numbers here, unlike the contour levels.
    // Taking them out of the cells makes the record their owner.
    keep(rec.range_low, take(a));
    keep(rec.range_high, take(b));
    if (fixed) rec.fixed_range = 1;
}

// POINTS (the keyword at `at`): the first k sample counts of the geometry.
void set_points(parse_pde& r, const textloc& at, parsevalue* a, parsevalue* b, parsevalue* c) {
    if (!rdplot::record(r)) return;
    plotbase& g = rdplot::current_mesh(r);
    // Remembers where the counts were given for the rest of the statement; a null file in this
    // position means that the statement had none.
    r.plot.points_at = at;
    // This bounds one axis at a time. Two counts of a million would make 1e12 points, far above
    // max_sample_points, and that product is not tested here.
    const double most = 1e6;
    g.npointx = rdplot::ranged_value(r, *a, 0, most, "POINTS");
    // A count that was not given arrives as null and leaves the geometry's present value for that
    // axis alone.
    if (b) g.npointy = rdplot::ranged_value(r, *b, 0, most, "POINTS");
    if (c) g.npointz = rdplot::ranged_value(r, *c, 0, most, "POINTS");
}

}  // namespace

// The four range actions differ in how many keyword and punctuation cells precede the two bounds
// and in whether the range is fixed; set_range does the work for all of them.
void rdplot::plotrange(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& a, parsevalue& b, parsevalue& close) {
    ends_at(kw, close);
    set_range(r, a, b, false);
}

void rdplot::ploterange(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue&, parsevalue& a, parsevalue& b,
                        parsevalue& close) {
    ends_at(kw, close);
    set_range(r, a, b, false);
}

void rdplot::plotfrange(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue&, parsevalue& a, parsevalue& b,
                        parsevalue& close) {
    ends_at(kw, close);
    set_range(r, a, b, true);
}

void rdplot::plotefrange(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue&, parsevalue&, parsevalue& a,
                         parsevalue& b, parsevalue& close) {
    ends_at(kw, close);
    set_range(r, a, b, true);
}

void rdplot::pointspec0(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& n) {
    // The keyword's position must be saved first, because ends_at overwrites it with the end of
    // the clause and points_at would then name the wrong place. The other POINTS forms do the
    // same.
    textloc at = kw.pos;
    ends_at(kw, n);
    set_points(r, at, &n, nullptr, nullptr);
}

void rdplot::pointspec1(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue&, parsevalue& a, parsevalue& close) {
    textloc at = kw.pos;
    ends_at(kw, close);
    set_points(r, at, &a, nullptr, nullptr);
}

void rdplot::pointspec2(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue&, parsevalue& a, parsevalue& b,
                        parsevalue& close) {
    textloc at = kw.pos;
    ends_at(kw, close);
    set_points(r, at, &a, &b, nullptr);
}

void rdplot::pointspec3(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue&, parsevalue& a, parsevalue& b,
                        parsevalue& c, parsevalue& close) {
    textloc at = kw.pos;
    ends_at(kw, close);
    set_points(r, at, &a, &b, &c);
}

// ---- view, zoom, frame -----------------------------------------------------------------

namespace {

// The view that a VIEWPOINT or VIEWANGLE clause sets: the plot's, or in SELECT the run's.
viewspec* view_of(parse_pde& r, bool select) {
    problem_record* p = rdplot::record(r);
    if (!p) return nullptr;
    // In SELECT the run's default view is used without asking for a current plot record, since
    // current raises an internal error when there is none.
    return select ? &p->plots.default_view : &rdplot::current(r).view;
}

void viewpoint(parse_pde& r, bool select, parsevalue& a, parsevalue& b, parsevalue& c) {
    viewspec* v = view_of(r, select);
    if (!v) return;
    // All three values are evaluated before the view is touched, so an error in one of them cannot
    // leave a half-changed viewpoint.
    double x = rdexpr::constize(r, a), y = rdexpr::constize(r, b), e = rdexpr::constize(r, c);
    v->setpoint(x, y, e);
}

void viewangles(parse_pde& r, bool select, parsevalue* distance, parsevalue& polar, parsevalue& azimuth) {
    viewspec* v = view_of(r, select);
    if (!v) return;
    // The two-angle forms pass no distance and get 3.
    double d = distance ? rdexpr::constize(r, *distance) : 3;
    double p = rdexpr::constize(r, polar), a = rdexpr::constize(r, azimuth);
    v->setangles(d, p, a);
}

// ZOOM with four or six trees.
void zoom(parse_pde& r, parsevalue& kw, parsevalue* cells[6], int n, const textloc& from, const textloc& to) {
    if (!rdplot::record(r)) return;
    plotbase& g = rdplot::current_mesh(r);
    g.zoomed = 1;
    g.fullgrid = 0;
    // The cells come as the position followed by the extents, so the third cell means different
    // things: with four cells it is the x extent, with six it is the z position. The four-cell
    // form leaves both z trees as they were.
    tree** slots2[4] = {&g.zxtree, &g.zytree, &g.zdxtree, &g.zdytree};
    tree** slots3[6] = {&g.zxtree, &g.zytree, &g.zztree, &g.zdxtree, &g.zdytree, &g.zdztree};
    for (int k = 0; k < n; ++k) keep(*(n == 4 ? slots2[k] : slots3[k]), take(*cells[k]));
    // This is the ZOOM keyword's own position; the callers moved only the selector's position, so
    // it is still intact.
    g.zoompos = kw.pos;
    rdplot::current(r).captions.push(rdplot::cut_text(from, to));
}

void frame(parse_pde& r, parsevalue* cells[6], int n) {
    if (!rdplot::record(r)) return;
    double v[6];
    // Just the first n cells are read. The four-value form fills the last two pointers with null,
    // and they must not be followed.
    for (int k = 0; k < n; ++k) v[k] = rdexpr::constize(r, *cells[k]);
    plotbase& g = rdplot::current_mesh(r);
    if (n == 4) {
        // The script gives a corner and a size, while the box stores two corners. FRAME(1, 2, 3,
        // 4) becomes x from 1 to 4 and y from 2 to 6, with z left practically unbounded.
        double box[6] = {v[0], v[1], -1e300, v[0] + v[2], v[1] + v[3], 1e300};
        for (int k = 0; k < 6; ++k) g.framebox[k] = box[k];
    } else {
        // The third value is now the z corner and the sizes start at the fourth, so z runs from
        // v[2] to v[2] + v[5].
        double box[6] = {v[0], v[1], v[2], v[0] + v[3], v[1] + v[4], v[2] + v[5]};
        for (int k = 0; k < 6; ++k) g.framebox[k] = box[k];
    }
    g.framed = 1;
}

}  // namespace

void rdplot::plotview(parse_pde& r, parsevalue& sel, parsevalue&, parsevalue&, parsevalue& a, parsevalue& b,
                      parsevalue& c, parsevalue& close) {
    ends_at(sel, close);
    viewpoint(r, false, a, b, c);
}

void rdplot::plotview0(parse_pde& r, parsevalue& sel, parsevalue&, parsevalue&, parsevalue& a, parsevalue& b,
                       parsevalue& c, parsevalue& close) {
    ends_at(sel, close);
    viewpoint(r, true, a, b, c);
}

void rdplot::plotviewangle2(parse_pde& r, parsevalue& sel, parsevalue&, parsevalue&, parsevalue& a, parsevalue& b,
                            parsevalue& close) {
    ends_at(sel, close);
    viewangles(r, false, nullptr, a, b);
}

void rdplot::plotviewangle3(parse_pde& r, parsevalue& sel, parsevalue&, parsevalue&, parsevalue& a, parsevalue& b,
                            parsevalue& c, parsevalue& close) {
    ends_at(sel, close);
    // With three values the first is the distance and the two angles follow; with two values both
    // are angles.
    viewangles(r, false, &a, b, c);
}

void rdplot::plotviewangle0(parse_pde& r, parsevalue& sel, parsevalue&, parsevalue&, parsevalue& a, parsevalue& b,
                            parsevalue& close) {
    ends_at(sel, close);
    viewangles(r, true, nullptr, a, b);
}

void rdplot::plotviewangle1(parse_pde& r, parsevalue& sel, parsevalue&, parsevalue&, parsevalue& a, parsevalue& b,
                            parsevalue& c, parsevalue& close) {
    ends_at(sel, close);
    viewangles(r, true, &a, b, c);
}

void rdplot::zoomonly(parse_pde& r, parsevalue& sel, parsevalue& kw) {
    ends_at(sel, kw);
    if (!record(r)) return;
    plotbase& g = current_mesh(r);
    // No window is given, so zoomfit is raised together with zoomed and the window trees are left
    // untouched.
    g.zoomed = g.zoomfit = 1;
}

void rdplot::plotzoom(parse_pde& r, parsevalue& sel, parsevalue& kw, parsevalue&, parsevalue& a, parsevalue& b,
                      parsevalue& c, parsevalue& d, parsevalue& close) {
    // Read before ends_at moves the selector to the closing bracket; afterwards both ends of the
    // caption's text would be the same position.
    textloc from = sel.pos;
    ends_at(sel, close);
    parsevalue* cells[6] = {&a, &b, &c, &d, nullptr, nullptr};
    zoom(r, kw, cells, 4, from, close.pos);
}

void rdplot::plotzoom3(parse_pde& r, parsevalue& sel, parsevalue& kw, parsevalue&, parsevalue& a, parsevalue& b,
                       parsevalue& c, parsevalue& d, parsevalue& e, parsevalue& f, parsevalue& close) {
    textloc from = sel.pos;
    ends_at(sel, close);
    parsevalue* cells[6] = {&a, &b, &c, &d, &e, &f};
    zoom(r, kw, cells, 6, from, close.pos);
}

void rdplot::plotframe(parse_pde& r, parsevalue& sel, parsevalue&, parsevalue&, parsevalue& a, parsevalue& b,
                       parsevalue& c, parsevalue& d, parsevalue& close) {
    ends_at(sel, close);
    parsevalue* cells[6] = {&a, &b, &c, &d, nullptr, nullptr};
    frame(r, cells, 4);
}

void rdplot::plotframe3(parse_pde& r, parsevalue& sel, parsevalue&, parsevalue&, parsevalue& a, parsevalue& b,
                        parsevalue& c, parsevalue& d, parsevalue& e, parsevalue& f, parsevalue& close) {
    ends_at(sel, close);
    parsevalue* cells[6] = {&a, &b, &c, &d, &e, &f};
    frame(r, cells, 6);
}

// ---- ON and FROM clauses -------------------------------------------------------------

namespace {

// The cut plane reset to horizontal.
void flatplot(parse_pde& r) { rdplot::current_mesh(r).flatten(); }

// A caption line of the record; returns its index.
int add_caption(parse_pde& r, const bstring& text) { return rdplot::current(r).captions.push(text); }

}  // namespace

// Places a plot on a bare name without saying what the name is. The lookup order decides when a
// name is used twice: boundary first (line plots only), then region, then, in three dimensions,
// surface and layer. A name shared by a region and a surface therefore selects the region.
void rdplot::ploton(parse_pde& r, parsevalue& sel, parsevalue&, parsevalue& name) {
    QV_TRACE("rdplot::ploton");
    ends_at(sel, name);
    problem_record* p = record(r);
    if (!p) return;
    plotrec& rec = current(r);
    plotbase& g = current_mesh(r);
    bstring line;
    line.concat("ON ", name.text.c_str());
    add_caption(r, line);
    domainspec* d = plot_domain(r);
    bool placed = false;
    if (rec.kind == plotkind::lineout && d) {
        // The find routines give 0 for an unknown name, so the declaration serves as the test too.
        if (int loop = d->loops.find_name(name.text)) {
            // One plot can follow a single boundary. Naming the same boundary again is harmless,
            // but a different one is an error.
            if (g.onloop > 0 && g.onloop != loop) Thrower::parse_error(name.pos, "Conflicting Boundary Names");
            g.onloop = loop;
            placed = true;
        }
    }
    if (!placed && d) {
        if (int region = d->find_region_name(name.text)) {
            g.OnRegion.append(region);
            placed = true;
        } else if (p->dimension == 3) {
            if (int sheet = d->find_sheet_name(name.text)) {
                // A surface replaces the one set before, whereas regions and layers are appended
                // to lists. The cut plane is reset along with it.
                g.onsurface = sheet;
                flatplot(r);
                placed = true;
            } else if (int layer = d->find_layer_name(name.text)) {
                g.OnLayer.append(layer);
                placed = true;
            }
        }
    }
    // This is also reached when there is no domain to search. The text is released only after
    // this, because the message needs it.
    if (!placed) Thrower::parse_error(name.pos, "Unknown Name: ", name.text.c_str());
    name.text.release();
}

void rdplot::onname(parse_pde& r, parsevalue& on, parsevalue& which) {
    QV_TRACE("rdplot::onname");
    textloc from = on.pos;
    // Cell positions mark the end of a word, so stepping back two columns brings the word ON into
    // the caption.
    from.column -= 2;
    ends_at(on, which);
    if (!record(r)) return;
    bstring line = cut_text(from, which.pos);
    // The closing blank tells append_item that no item has been written yet, so the first name
    // gets no comma. The names a and b after ON REGION give "ON REGION a, b".
    line.add_char(' ');
    // The line's index travels in the list cell, so that later items find their own caption even
    // if other lines have been added since.
    on.ival = add_caption(r, line);
}

namespace {

// Appends an item to the caption line its list started: a number's script
// text as written (with its separator), a name after ", " unless the line
// ends in a blank.
void append_item(parse_pde& r, parsevalue& list, const bstring& text, bool as_written) {
    plotrec& rec = rdplot::current(r);
    // Captions are numbered from 1. An index outside the present lines falls back to the last
    // line, and with no lines at all nothing is written.
    int line = list.ival >= 1 && list.ival <= rec.captions.count() ? list.ival : rec.captions.count();
    if (line < 1) return;
    bstring& c = rec.captions[line];
    if (!as_written && c.length > 0 && c.text[c.length - 1] != ' ') c.append_text(", ");
    c.append(text);
}

// The item's script text.
bstring item_text(const textloc& from, const textloc& to) { return rdplot::cut_text(from, to); }

// A layered three-dimensional run, else "Illegal PLOT Qualifier".
domainspec& layered(parse_pde& r, const textloc& at) {
    problem_record* p = rdplot::record(r);
    domainspec* d = rdplot::plot_domain(r);
    // A missing problem record also means a null domain, so testing the domain first keeps p from
    // being followed when it is null.
    if (!d || p->dimension != 3) Thrower::parse_error(at, "Illegal PLOT Qualifier");
    return *d;
}

}  // namespace

void rdplot::plotonregionum(parse_pde& r, parsevalue& list, parsevalue& n) {
    QV_TRACE("rdplot::plotonregionum");
    // The list's old end is where the previous item stopped, so the text cut from there holds the
    // separator as well as the number, and append_item adds none of its own.
    textloc from = list.pos, at = n.pos;
    ends_at(list, n);
    if (!record(r)) return;
    bstring text = item_text(from, at);
    double v = std::trunc(rdexpr::constize(r, n));
    domainspec* d = plot_domain(r);
    int count = d ? d->regions.count : 0;
    // The range is tested before the conversion, since converting a double that does not fit an
    // int is undefined. The script's number is a tag that is looked up, not an index into the
    // regions.
    int region = d && v >= -2147483648.0 && v <= 2147483647.0 ? d->find_region_tag(int(v)) : 0;
    if (region < 1 || region > count) Thrower::parse_error(at, "Bad REGION number.");
    plotbase& g = current_mesh(r);
    g.OnRegion.append(region);
    const dbox3& box = d->regions[region].box;
    // The region's bounding box is copied to the geometry, minimum corner first. In a list each
    // number overwrites it, so the last region's box remains.
    g.zoombox[0] = box.min.x;
    g.zoombox[1] = box.min.y;
    g.zoombox[2] = box.min.z;
    g.zoombox[3] = box.max.x;
    g.zoombox[4] = box.max.y;
    g.zoombox[5] = box.max.z;
    append_item(r, list, text, true);
}

void rdplot::plotonregioname(parse_pde& r, parsevalue& list, parsevalue& name) {
    QV_TRACE("rdplot::plotonregioname");
    ends_at(list, name);
    if (!record(r)) return;
    append_item(r, list, name.text, false);
    plotbase& g = current_mesh(r);
    // Catches ON after FROM; fromto1d catches the opposite order.
    if (g.fromto) Thrower::parse_error(name.pos, "FROM and ON are mutually exclusive");
    domainspec* d = plot_domain(r);
    int region = d ? d->find_region_name(name.text) : 0;
    if (region < 1) Thrower::parse_error(name.pos, "Unknown REGION name.");
    g.OnRegion.append(region);
}

void rdplot::plotonlayernum(parse_pde& r, parsevalue& list, parsevalue& n) {
    QV_TRACE("rdplot::plotonlayernum");
    textloc from = list.pos, at = n.pos;
    ends_at(list, n);
    if (!record(r)) return;
    // Tested before the number is evaluated, so a run without layers reports the qualifier and not
    // a bad number.
    layered(r, at);
    bstring text = item_text(from, at);
    double v = std::trunc(rdexpr::constize(r, n));
    // Layers lie between surfaces, so there is one fewer: with 4 surfaces the numbers 1 to 3 are
    // valid. A value of 0.5 has been truncated to 0 and is refused, and the negated test also
    // refuses a value that is not a number.
    if (!(v > 0 && v < surface_count(r))) Thrower::parse_error(at, "Bad LAYER number.");
    current_mesh(r).OnLayer.append(int(v));
    append_item(r, list, text, true);
}

void rdplot::plotonlayername(parse_pde& r, parsevalue& list, parsevalue& name) {
    ends_at(list, name);
    if (!record(r)) return;
    domainspec& d = layered(r, name.pos);
    append_item(r, list, name.text, false);
    int layer = d.find_layer_name(name.text);
    if (layer < 1) Thrower::parse_error(name.pos, "Unknown LAYER name.");
    current_mesh(r).OnLayer.append(layer);
}

void rdplot::plotonsurfnum(parse_pde& r, parsevalue& sel, parsevalue& on, parsevalue&, parsevalue& n) {
    QV_TRACE("rdplot::plotonsurfnum");
    textloc from = sel.pos, at = n.pos;
    (void)on;
    ends_at(sel, n);
    if (!record(r)) return;
    double v = std::trunc(rdexpr::constize(r, n));
    // Unlike layers, surfaces include the last number. Outside a three-dimensional run the count
    // is 1, so only surface 1 passes.
    if (!(v >= 1 && v <= surface_count(r))) Thrower::parse_error(at, "Bad SURFACE number.");
    current_mesh(r).onsurface = int(v);
    add_caption(r, cut_text(from, at));
}

void rdplot::plotonsurfname(parse_pde& r, parsevalue& sel, parsevalue&, parsevalue&, parsevalue& name) {
    ends_at(sel, name);
    if (!record(r)) return;
    bstring line;
    line.concat("ON SURFACE ", name.text.c_str());
    add_caption(r, line);
    domainspec* d = plot_domain(r);
    int sheet = d ? d->find_sheet_name(name.text) : 0;
    if (sheet < 1) Thrower::parse_error(name.pos, "Unknown SURFACE name.");
    current_mesh(r).onsurface = sheet;
    // Done once the name is known to be good, as in ploton, so that an earlier slanted cut plane
    // does not stay with the named surface.
    flatplot(r);
}

namespace {

// ON a = b: the cut plane a - b = 0.
void cut_plane(parse_pde& r, parsevalue& sel, parsevalue& a, parsevalue& b) {
    QV_TRACE("rdplot::plotoneqn");
    textloc from = sel.pos;
    ends_at(sel, b);
    if (!rdplot::record(r)) return;
    textloc at = a.pos;
    tree* lhs = take(a);
    // The equation becomes a difference whose zero set is the plane: ON x = 2 gives x - 2. Both
    // sides leave their cells and belong to the new tree, which takes the position of the left
    // side for later messages.
    tree* d = trees::new_binary(ops::subop, lhs, take(b));
    d->position = at;
    // Parameters are expanded and the result simplified first, because planarize works from this
    // tree to fill the plane's normal.
    tree* expanded = treesimp::simplify(r.modifier, treemods::copy_params(r.modifier, d));
    plotbase& g = rdplot::current_mesh(r);
    keep(g.cutplanetree, expanded);
    // Emptied before planarize fills it, so that a second ON equation does not mix its normal with
    // that of the first.
    g.cutplanenormal.release(true);
    treemods::planarize(r.modifier, g.cutplanenormal, g.cutplanetree);
    g.oncutplane = 1;
    g.fullgrid = 0;
    // An export's selector starts at the bracket that closes its list: the
    // caption starts at the word ON.
    bstring text = rdplot::cut_text(from, b.pos);
    int lead = 0;
    while (lead < text.length && (text.text[lead] == ')' || text.text[lead] == ' ')) ++lead;
    // The scan counts from 0 but erase counts characters from 1. For ") ON x = 2" the lead is 2,
    // and "ON x = 2" remains.
    if (lead > 0) text.erase(1, lead);
    add_caption(r, text);
}

}  // namespace

void rdplot::plotoneqn(parse_pde& r, parsevalue& sel, parsevalue&, parsevalue& a, parsevalue&, parsevalue& b) {
    cut_plane(r, sel, a, b);
}

// Has one more keyword cell than plotoneqn but defines the same kind of cut plane; no surface
// number or name is involved.
void rdplot::plotonsurfeqn(parse_pde& r, parsevalue& sel, parsevalue&, parsevalue&, parsevalue& a, parsevalue&,
                           parsevalue& b) {
    cut_plane(r, sel, a, b);
}

void rdplot::contourongrid(parse_pde& r, parsevalue& sel, parsevalue& on, parsevalue&, parsevalue&, parsevalue& f,
                           parsevalue&, parsevalue& g, parsevalue& close) {
    QV_TRACE("rdplot::contourongrid");
    textloc from = on.pos;
    // Steps back over the word ON, as in onname, so that the caption includes it.
    from.column -= 2;
    ends_at(sel, close);
    if (!record(r)) return;
    add_caption(r, cut_text(from, close.pos));
    plotbase& b = current_mesh(r);
    // The two expressions of the mapped grid stay as trees owned by the geometry, and a repeated
    // clause replaces both.
    keep(b.gonxtree, take(f));
    keep(b.gonytree, take(g));
}

namespace {

// An end of a FROM ... TO path: a named point stays the point (it follows the
// mesh node it sits on when the mesh moves); any other point is its tree.
tree* path_end(parsevalue& cell) {
    idrec* id = cell.ident;
    // A cell that does not name a numbered point parameter keeps its own tree.
    if (!id || id->kind != ids::PointParameter || id->number < 1) return take(cell);
    // The cell's tree is dropped in favour of a leaf that refers to the point by its number;
    // keeping the old tree would lose the link to the named point.
    trees::destruct_tree(&cell.tree);
    return rdexpr::leaf(ops::param, id->number, cell.pos, &id->name);
}

}  // namespace

void rdplot::fromto1d(parse_pde& r, parsevalue& sel, parsevalue& from, parsevalue& p, parsevalue&, parsevalue& q) {
    QV_TRACE("rdplot::fromto1d");
    textloc start = sel.pos, at = from.pos;
    ends_at(sel, q);
    if (!record(r)) return;
    plotbase& g = current_mesh(r);
    // The counterpart of the test in plotonregioname: whichever of the two clauses comes second
    // raises the error.
    if (g.OnRegion.count() > 0 || g.onsurface > 0) Thrower::parse_error(at, "FROM and ON are mutually exclusive");
    g.fromto = 1;
    keep(g.fromtree, path_end(p));
    keep(g.totree, path_end(q));
    // The path takes two caption lines: one up to the end of the first point, the other from there
    // to the end of the second.
    add_caption(r, cut_text(start, p.pos));
    add_caption(r, cut_text(p.pos, q.pos));
}

// Raised without looking for a problem record, so a reader that only checks grammar refuses the
// clause too.
void rdplot::plotat(parse_pde&, parsevalue& at) { Thrower::parse_error(at.pos, "This construct is not yet implemented."); }

// ---- titles -----------------------------------------------------------------------

void rdplot::plotas(parse_pde& r, parsevalue& sel, parsevalue&, parsevalue& name) {
    QV_TRACE("rdplot::plotas");
    ends_at(sel, name);
    if (!record(r)) return;
    plotrec& rec = current(r);
    bstring title;
    title.copy(name.text);
    // The title takes the place of the first caption line, which is created if there is none;
    // lines that other clauses added after it stay.
    if (rec.captions.count() < 1) rec.captions.resize(1);
    rec.captions[1].move(title);
}

void rdplot::plotvs(parse_pde& r, parsevalue& sel, parsevalue& vs, parsevalue& n) {
    QV_TRACE("rdplot::plotvs");
    textloc from = vs.pos, at = n.pos;
    ends_at(sel, n);
    if (!record(r)) return;
    valueclass c = treeclas::classify_value(r.modifier, n.tree, 0);
    if (c == Matrix) Thrower::parse_error(at, "Unsupported PLOT Form");
    // A value that is neither an array nor a matrix is accepted without effect: its tree stays in
    // the cell and the clause is not counted.
    if (c != Array) return;
    plotbase& g = current_mesh(r);
    plot_state& s = r.plot;
    // There are two axes to fill, so a third counted VS is an error. The count lives in the
    // reader's plot state because each clause arrives as a separate call.
    if (s.vscount >= 2) Thrower::parse_error(at, "Too many VS clauses");
    ++s.vscount;
    // There is no step back over the keyword here, unlike in the ON clauses, so the axis label
    // holds the expression without the word VS.
    bstring text = cut_text(from, at);
    // Order decides the axis: the first counted VS gives the x values and their label, the second
    // the y values.
    if (s.vscount == 1) {
        keep(g.xtree, take(n));
        g.axlabel.move(text);
    } else {
        keep(g.ytree, take(n));
        g.aylabel.move(text);
    }
}
