// The plot sections: opening PLOTS, MONITORS and HISTORIES, the plot forms
// (CONTOUR, SURFACE, GRID, VECTOR, ELEVATION, HISTORY) with the history
// clauses, the FOR time lists, the routines that create plot, geometry and
// time records and split plotted functions by value class, and the checks
// made when a statement ends.
//
// Every action writes into the plot lists of the reader's problem record
// (plots/plotlists.h) through the plot state of the reader (reader/rdplot.h);
// a reader bound to no problem record only checks the grammar.
#include "reader/rdplot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/textfile.h"
#include "domain/layered/layerdomain.h"
#include "expr/trees/treeclas.h"
#include "expr/symbolic/treemods.h"
#include "expr/trees/trees.h"
#include "plots/exports/exporter.h"
#include "plots/meshes/cutframe.h"
#include "plots/meshes/elevpath.h"
#include "plots/plotlists.h"
#include "reader/grammar/pdeactions.h"
#include "reader/problemrec.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"

// Both pending lists are emptied along with the current plot, geometry and time pointers, so
// functions left over from an unfinished ELEVATION cannot reach a later statement.
void plot_state::reset() {
    curplot = nullptr;
    curmesh = nullptr;
    curtime = nullptr;
    plotmode = vscount = 0;
    points_at = textloc{};
    pendtrees.release(true);
    pendlabels.release();
    scratch_mesh.reset();
}

// ---- shared routines -------------------------------------------------------------

problem_record* rdplot::record(parse_pde& r) { return reading::record(r); }

// Null when the reader is bound to no problem record, so callers test the result before use.
domainspec* rdplot::plot_domain(parse_pde& r) {
    problem_record* p = reading::record(r);
    return p ? &p->domain : nullptr;
}

// The dereference relies on UNCLE not returning. The pointer is null until new_plotrec has run, so
// an action for a clause must come after the one that opened the statement.
plotrec& rdplot::current(parse_pde& r) {
    if (!r.plot.curplot) UNCLE("plot clause without a plot record");
    return *r.plot.curplot;
}

plotbase& rdplot::current_mesh(parse_pde& r) {
    if (!r.plot.curmesh) UNCLE("plot clause without a plot geometry record");
    return *r.plot.curmesh;
}

// Positions mark where a symbol ends, so passing the opening parenthesis and the last argument
// yields the text between them: for CONTOUR(u+v) the result is "u+v". Positions in different
// files, a missing file and an empty or reversed range give an empty string.
bstring rdplot::cut_text(const textloc& from, const textloc& to) {
    bstring out;
    if (!to.file || from.file != to.file) return out;
    if (from.line > to.line || (from.line == to.line && from.column >= to.column)) return out;
    // A longer clause keeps its expression; its title or label shows the
    // beginning of the text, ending in "...".
    if (to.file->extract(out, from.line, from.column, to.line, to.column, max_clause_text)) {
        // Positions in erase count from 1, so this removes the last three characters. A cut of 10
        // characters loses numbers 8 to 10 and is back at 10 once the dots are added.
        out.erase(out.length - 2, 3);
        out.append_text("...");
    }
    // Tabs become blanks first, so the scan for leading white space below needs to look for blanks
    // alone.
    for (int i = 0; i < out.length; ++i)
        if (out.text[i] == '\t') out.text[i] = ' ';
    int lead = 0;
    while (lead < out.length && out.text[lead] == ' ') ++lead;
    // The scan index starts at 0 but erase starts at 1: with two leading blanks lead is 2, and
    // characters 1 and 2 go.
    if (lead > 0) out.erase(1, lead);
    return out;
}

bstring rdplot::component_label(const char* word, const bstring& label) {
    bstring out;
    out.concat(word, "(", label.c_str(), ")");
    return out;
}

// The value is truncated toward zero before the test, so 2.9 counts as 2, and 0.9 fails a lower
// bound of 1. The bounds must fit an int for the final conversion to hold.
int rdplot::ranged_value(parse_pde& r, parsevalue& cell, double lo, double hi, const char* what) {
    textloc at = cell.pos;
    double v = std::trunc(rdexpr::constize(r, cell));
    // Written as a negated range test so that a NaN, for which both comparisons are false, is
    // refused too.
    if (!(v >= lo && v <= hi)) {
        std::string msg = std::string(what) + " must lie between " + std::to_string(long(lo)) + " and " +
                          std::to_string(long(hi));
        Thrower::parse_error(at, msg.c_str());
    }
    return int(v);
}

plot_defaults rdplot::run_defaults(const problem_record& p) {
    plot_defaults d;
    d.notips = p.run.notips;
    d.merge = p.run.printmerge;
    d.show_minmax = p.run.minmax;
    d.notags = p.run.notags;
    d.loglimit = p.run.loglimit;
    d.contours = p.run.contours;
    d.scheme = p.run.colour_scheme;
    return d;
}

// Needs a bound problem record, so actions test record() first. The plot forms call this before
// they take trees out of their cells: on an error the cells still own the trees and free them.
// new_plotrec calls it again, which also covers the eigenmode copies made by packplot.
void rdplot::plot_allowed(parse_pde& r, const textloc& pos) {
    problem_record& p = *record(r);
    // Record numbers are stored as 16-bit values in the plot, monitor, export, history and time
    // lists, so a higher number could not be represented there.
    if (p.plots.records.count >= 65535) Thrower::parse_error(pos, "Too many plots (more than 65535)");
    if (r.plot.plotmode != 1 && r.plot.plotmode != 2) Thrower::parse_error(pos, "Undecipherable Input");
    // In a time-dependent problem new_plotrec files the plot under the current time record, so one
    // must exist by now, made by a FOR clause or by starthists.
    if (p.time_dependent && !r.plot.curtime) Thrower::parse_error(pos, "No Plot Time Specified");
}

// Makes the record current, gives it the run's defaults and files it in the list of its section.
// It also clears what the previous statement left in the plot state (VS count, points position,
// pending functions), so it has to run before the clauses of the new statement are read.
plotrec& rdplot::new_plotrec(parse_pde& r, int kind, const textloc& pos, std::uint8_t paint) {
    QV_TRACE("rdplot::new_plotrec");
    problem_record& p = *record(r);
    plot_lists& L = p.plots;
    plot_allowed(r, pos);
    int number = L.records.append_new();
    plotrec& rec = L.records[number];
    // The pointer outlives this call, and packplot holds on to one record while it appends others.
    // The code therefore relies on records staying where they are as the list grows.
    r.plot.curplot = &rec;
    rec.setup(std::uint16_t(number), kind, paint, &p, run_defaults(p));
    rec.view = L.default_view;
    rec.command_pos = pos;
    rec.pen_width = std::uint16_t(std::clamp(p.run.penwidth, 0, 65535));
    r.plot.vscount = 0;
    r.plot.points_at = textloc{};
    r.plot.pendlabels.resize(0);
    r.plot.pendtrees.release(true);
    bool exporting = is_export_kind(kind);
    // The record's number in its list counts the requests as written: the
    // eigenmode copies in the list are not counted. A copy is made right
    // after its source and takes the source's number, so the entry before
    // this one already holds the count of requests up to it.
    nvector& list = r.plot.plotmode == 1 ? L.monitors : exporting ? L.exports : L.plots;
    const int position = list.append(std::uint16_t(number));
    // Example with three modes: the first request gets index 1 and its two copies are reset to 1
    // by packplot. The next request finds 1 in the entry before it and becomes 2, although it is
    // the fourth entry. List positions start at 1, so the first entry has no predecessor to read.
    const int before = position > 1 ? L.records[list[position - 1]].list_index : 0;
    rec.list_index = std::uint16_t(before + 1);
    if (r.plot.plotmode == 1) rec.is_monitor = 1;
    // A history is entered in this list in addition to the plot or monitor list chosen above.
    if (kind == plotkind::historyplot) L.histories.append(std::uint16_t(number));
    // The current time record is not null here, because plot_allowed has refused a time-dependent
    // plot without one.
    if (p.time_dependent) (exporting ? r.plot.curtime->exports : r.plot.curtime->plots).append(std::uint16_t(number));
    return rec;
}

// Adds a geometry record for the statement and makes it current for the clauses that follow. It is
// provisional: assign_geometry may replace it by an equal earlier one when the statement ends, so
// a reference to it should not be kept beyond that point.
plotbase& rdplot::new_meshrec(parse_pde& r, int grid, const textloc& pos, std::uint8_t sampling) {
    QV_TRACE("rdplot::new_meshrec");
    problem_record& p = *record(r);
    int index = p.plots.bases.push(static_cast<problem_base*>(&p));
    plotbase& b = p.plots.bases[index];
    b.init(index, grid, sampling, pos);
    r.plot.curmesh = &b;
    return b;
}

// Makes the new record current, so the plots that follow in a time-dependent problem are filed
// under it until another one is made.
timerec& rdplot::new_timerec(parse_pde& r) {
    QV_TRACE("rdplot::new_timerec");
    problem_record& p = *record(r);
    int n = p.plots.times.append_new();
    timerec& t = p.plots.times[n];
    t.is_monitor = r.plot.plotmode == 1 ? 1 : 0;
    r.plot.curtime = &t;
    return t;
}

namespace {

// Appends one function with its label to the current record.
void append_function(parse_pde& r, tree* t, const bstring& label) {
    // The record takes over the tree. Functions and labels are appended together, so entry i of
    // one list belongs to entry i of the other.
    plotrec& rec = rdplot::current(r);
    rec.functions.append(t);
    rec.function_labels.push(label);
}

// The name of coordinate k (1..3) for component labels.
const char* coordinate_name(problem_record& p, int k) {
    if (k < p.coord_names.count() && p.coord_names[k].length) return p.coord_names[k].c_str();
    return k == 1 ? "X" : k == 2 ? "Y" : "Z";
}

}  // namespace

// Consumes the tree and adds one function or several to the current record, depending on its value
// class. Complex values give a real and an imaginary part, vectors one function per problem
// dimension and variable arrays one per element; other classes go in unchanged.
void rdplot::list_plot_arg(parse_pde& r, tree* t, const bstring& label) {
    QV_TRACE("rdplot::list_plot_arg");
    problem_record& p = *record(r);
    plotrec& rec = current(r);
    valueclass c = treeclas::classify_value(r.modifier, t, 0);
    if (c == Complex) {
        // The real part gets a copy and the imaginary part the original, so the two functions
        // share no node and can be freed independently.
        tree* re = trees::new_unary(trees::copy_tree(t), ops::realpart);
        append_function(r, re, component_label("Re", label));
        append_function(r, trees::new_unary(t, ops::imagpart), component_label("Im", label));
    } else if (c == Vector) {
        int dim = std::clamp(p.dimension, 1, 3);
        static const int comps[4] = {0, ops::vxcomp, ops::vycomp, ops::vzcomp};
        for (int k = 1; k <= dim; ++k) {
            const char* name = coordinate_name(p, k);
            // Every component but the first is taken from a copy.
            tree* operand = k == 1 ? t : trees::copy_tree(t);
            append_function(r, trees::new_unary(operand, comps[k]), component_label(name, label));
        }
    } else if (c == Array) {
        tree* ref = treemods::find_op(r.modifier, t, ops::varrayref);
        if (!ref) {
            // The tree is handed to the record before the VS check, so it has an owner and is
            // still alive when node_error reads its position.
            append_function(r, t, label);
            rec.array_plot = 1;
            current_mesh(r).arraygrid = 1;
            if (r.plot.vscount > 1) Thrower::node_error(t, "Too Many VS Clauses");
        } else {
            // The array reference carries its first variable in index and its element count in
            // word 2. Both must be read before the words are cleared, as the node is about to
            // become a plain variable reference.
            int first = ref->index;
            int count = int(ref->word(2));
            trees::set_op(ref, ops::varble);
            ref->word(1) = ref->word(2) = 0;
            // An array without elements adds no function, and since nothing takes the tree it is
            // destroyed here.
            if (count < 1) {
                trees::destruct_tree(&t);
                return;
            }
            // The node inside the tree is redirected to the next variable before the tree is
            // copied, so each copy keeps its own element. With first = 5 and count = 3 the
            // functions read variables 5, 6 and 7, labelled "1(...)" to "3(...)"; the last one
            // uses the original tree instead of a copy.
            for (int i = 1; i <= count; ++i) {
                ref->index = first + i - 1;
                ref->name = p.variable_name(first + i - 1);
                bstring n;
                n.assign_int(i);
                tree* item = i < count ? trees::copy_tree(t) : t;
                append_function(r, item, component_label(n.c_str(), label));
            }
        }
    } else {
        append_function(r, t, label);
    }
}

// Replaces the captions by the given text and adds the first function of the statement under the
// same text; further functions go through list_plot_arg, which leaves the captions alone.
void rdplot::start_plotlist(parse_pde& r, tree* t, const bstring& text) {
    QV_TRACE("rdplot::start_plotlist");
    plotrec& rec = current(r);
    rec.captions.resize(0);
    rec.captions.push(text);
    list_plot_arg(r, t, text);
}

// ---- sections --------------------------------------------------------------------

namespace {

// What PLOTS and MONITORS share.
void open_plot_section(parse_pde& r, int mode) {
    r.region = 0;
    r.modifier.compartment = 0;
    r.plot.plotmode = mode;
    problem_record* p = rdplot::record(r);
    if (!p) return;
    // The latest plot time starts again at 0 for PLOTS, which drops the times that an earlier
    // MONITORS section raised it to.
    if (mode == 2) p->plots.latest_time = 0;
    if (domainspec* d = rdplot::plot_domain(r)) d->bound_regions();
}

}  // namespace

void rdplot::startplots(parse_pde& r, parsevalue&) { open_plot_section(r, 2); }

void rdplot::startmons(parse_pde& r, parsevalue&) { open_plot_section(r, 1); }

// HISTORIES shares mode 2 with PLOTS, so its records go into the ordinary plot list as well.
void rdplot::starthists(parse_pde& r, parsevalue&) {
    QV_TRACE("rdplot::starthists");
    r.plot.plotmode = 2;
    problem_record* p = record(r);
    if (!p) return;
    // With no time list set up so far, one holding the run's end time is made. Without it
    // plot_allowed would refuse the histories of a time-dependent problem for lack of a plot time.
    if (p->plots.times.capacity == 0) new_timerec(r).times.append(p->end_time);
}

// ---- plot forms ------------------------------------------------------------------

namespace {

// CONTOUR and SURFACE: one record with one or two functions; labels, when
// given, replace the form's text as the functions' labels.
void plot2_spec(parse_pde& r, int kind, tree* f, tree* g, const bstring& text, const textloc& pos,
                const bstring* flabel = nullptr, const bstring* glabel = nullptr) {
    QV_TRACE("rdplot::plot2_spec");
    problem_record& p = *rdplot::record(r);
    int grid = kind == plotkind::contourplot ? p.run.contourgrid : p.run.surfacegrid;
    // The plot record is made before the geometry because it performs the checks; list_plot_arg
    // below needs both to be current.
    plotrec& rec = rdplot::new_plotrec(r, kind, pos, p.run.painted);
    plotbase& b = rdplot::new_meshrec(r, grid, pos, 1);
    if (p.run.plotintegrate) rec.integrate = rec.integrate_surface = 1;
    bool matrix = treeclas::classify_value(r.modifier, f, 0) == Matrix;
    if (matrix && g && treeclas::classify_value(r.modifier, g, 0) != Matrix) {
        // The trees have left their cells and no record holds them yet, so they are freed here
        // before the error leaves the function.
        trees::destruct_tree(&f);
        trees::destruct_tree(&g);
        Thrower::parse_error(pos, "Incompatible Plot functions");
    }
    rec.captions.resize(0);
    rec.captions.push(text);
    rdplot::list_plot_arg(r, f, flabel ? *flabel : text);
    if (g) rdplot::list_plot_arg(r, g, glabel ? *glabel : text);
    if (matrix) rec.matrix_valued = b.matrixgrid = 1;
}

// Takes the cell's tree.
tree* take(parsevalue& cell) {
    tree* t = cell.tree;
    cell.tree = nullptr;
    return t;
}

// Every form's result ends where its last cell ends.
void ends_at(parsevalue& result, const parsevalue& last) { result.pos = last.pos; }

}  // namespace

// A complex argument is plotted as real and imaginary part, a vector as its first two components.
// The split is made here, not left to list_plot_arg, so that a vector in three dimensions still
// gives two functions. The caption is the argument as written, while the labels name the
// component, as in "Re(f)" and "Im(f)".
void rdplot::startctour(parse_pde& r, parsevalue& kw, parsevalue& open, parsevalue& f, parsevalue& close) {
    QV_TRACE("rdplot::startctour");
    ends_at(kw, close);
    if (!record(r)) return;
    plot_allowed(r, close.pos);
    bstring text = cut_text(open.pos, f.pos);
    tree* t = take(f);
    valueclass c = treeclas::classify_value(r.modifier, t, 0);
    if (c == Complex) {
        bstring re = component_label("Re", text), im = component_label("Im", text);
        plot2_spec(r, plotkind::contourplot, trees::new_unary(trees::copy_tree(t), ops::realpart),
                   trees::new_unary(t, ops::imagpart), text, close.pos, &re, &im);
    } else if (c == Vector) {
        problem_record& p = *record(r);
        bstring vx = component_label(coordinate_name(p, 1), text), vy = component_label(coordinate_name(p, 2), text);
        plot2_spec(r, plotkind::contourplot, trees::new_unary(trees::copy_tree(t), ops::vxcomp),
                   trees::new_unary(t, ops::vycomp), text, close.pos, &vx, &vy);
    } else {
        plot2_spec(r, plotkind::contourplot, t, nullptr, text, close.pos);
    }
}

// The text runs from the parenthesis to the end of the second function, so caption and labels show
// both arguments with the comma between them.
void rdplot::startctour2(parse_pde& r, parsevalue& kw, parsevalue& open, parsevalue& f, parsevalue&,
                         parsevalue& g, parsevalue& close) {
    ends_at(kw, close);
    if (!record(r)) return;
    plot_allowed(r, close.pos);
    bstring text = cut_text(open.pos, g.pos);
    tree* a = take(f);
    tree* b = take(g);
    plot2_spec(r, plotkind::contourplot, a, b, text, close.pos);
}

void rdplot::startsurf(parse_pde& r, parsevalue& kw, parsevalue& open, parsevalue& f, parsevalue& close) {
    ends_at(kw, close);
    if (!record(r)) return;
    plot_allowed(r, close.pos);
    bstring text = cut_text(open.pos, f.pos);
    plot2_spec(r, plotkind::surfaceplot, take(f), nullptr, text, close.pos);
}

void rdplot::startgrid1(parse_pde& r, parsevalue& kw, parsevalue& open, parsevalue& f, parsevalue& close) {
    QV_TRACE("rdplot::startgrid1");
    ends_at(kw, close);
    problem_record* p = record(r);
    if (!p) return;
    plot_allowed(r, close.pos);
    bstring text = cut_text(open.pos, f.pos);
    new_plotrec(r, plotkind::gridplot1, close.pos, p->run.paintgrid);
    plotbase& b = new_meshrec(r, p->run.ngrid, close.pos, 0);
    // Caption and function label read "Mesh Nodes"; the argument's own text goes to the axis label
    // below.
    start_plotlist(r, take(f), bstring("Mesh Nodes"));
    b.axistag = 9;
    b.axlabel.move(text);
}

namespace {

// GRID(f, g) and GRID(f, g, h).
void grid_spec(parse_pde& r, int kind, int grid, tree* f, tree* g, tree* h, const bstring& text, const textloc& pos) {
    // The three-argument form differs from the two-argument one in its plot kind, its third
    // function and a grid size of 0 in place of the run's setting. The functions carry the same
    // text as their label.
    QV_TRACE("rdplot::grid_spec");
    problem_record& p = *rdplot::record(r);
    plotrec& rec = rdplot::new_plotrec(r, kind, pos, p.run.paintgrid);
    plotbase& b = rdplot::new_meshrec(r, grid, pos, 0);
    rdplot::start_plotlist(r, f, text);
    rdplot::list_plot_arg(r, g, text);
    if (h) rdplot::list_plot_arg(r, h, text);
    if (p.run.paintgrid) rec.paint = 1;
    // The flag is set in both the plot record and its geometry, and before assign_geometry looks
    // for an earlier geometry to share.
    if (p.run.paintregions) rec.paint_regions = b.byregion = 1;
}

}  // namespace

void rdplot::startgrid(parse_pde& r, parsevalue& kw, parsevalue& open, parsevalue& f, parsevalue&, parsevalue& g,
                       parsevalue& close) {
    ends_at(kw, close);
    problem_record* p = record(r);
    if (!p) return;
    plot_allowed(r, close.pos);
    bstring text = cut_text(open.pos, g.pos);
    tree* a = take(f);
    tree* b = take(g);
    grid_spec(r, plotkind::gridplot, p->run.ngrid, a, b, nullptr, text, close.pos);
}

void rdplot::startgrid3(parse_pde& r, parsevalue& kw, parsevalue& open, parsevalue& f, parsevalue&, parsevalue& g,
                        parsevalue&, parsevalue& h, parsevalue& close) {
    ends_at(kw, close);
    if (!record(r)) return;
    plot_allowed(r, close.pos);
    bstring text = cut_text(open.pos, h.pos);
    tree* a = take(f);
    tree* b = take(g);
    tree* c = take(h);
    grid_spec(r, plotkind::gridplot3, 0, a, b, c, text, close.pos);
}

namespace {

// VECTOR(v) and VECTOR(f, g).
void vector_spec(parse_pde& r, tree* v, const bstring& text, const textloc& pos) {
    QV_TRACE("rdplot::vector_spec");
    problem_record& p = *rdplot::record(r);
    rdplot::new_plotrec(r, plotkind::vectorplot, pos, 0);
    plotbase& b = rdplot::new_meshrec(r, p.run.vectorgrid, pos, 1);
    b.vectors = 1;
    rdplot::current(r).captions.resize(0);
    rdplot::current(r).captions.push(text);
    // The vector is stored whole. Going through list_plot_arg would split it into one scalar
    // function per component.
    append_function(r, v, text);
}

}  // namespace

void rdplot::startvec1(parse_pde& r, parsevalue& kw, parsevalue& open, parsevalue& v, parsevalue& close) {
    ends_at(kw, close);
    if (!record(r)) return;
    plot_allowed(r, close.pos);
    bstring text = cut_text(open.pos, v.pos);
    vector_spec(r, take(v), text, close.pos);
}

void rdplot::startvec2(parse_pde& r, parsevalue& kw, parsevalue& open, parsevalue& f, parsevalue&, parsevalue& g,
                       parsevalue& close) {
    ends_at(kw, close);
    if (!record(r)) return;
    plot_allowed(r, close.pos);
    bstring text = cut_text(open.pos, g.pos);
    // Builds a two-component vector node from the separate arguments, so both VECTOR forms
    // continue through vector_spec. Operands count from 1, and the node owns the trees taken from
    // the cells.
    tree* v = trees::make_node(ops::vector);
    trees::set_op(v, ops::vector);
    v->arity = 2;
    v->operand(1) = take(f);
    v->operand(2) = take(g);
    v->position = close.pos;
    vector_spec(r, v, text, close.pos);
}

// Opens the record at the parenthesis, before any function is known. The functions are collected
// by firstelev and pend_next and are added to the record by packplot. The keyword cell now ends at
// the parenthesis, which is where firstelev starts cutting its text.
void rdplot::startelev(parse_pde& r, parsevalue& kw, parsevalue& open) {
    QV_TRACE("rdplot::startelev");
    ends_at(kw, open);
    problem_record* p = record(r);
    if (!p) return;
    plotrec& rec = new_plotrec(r, plotkind::lineout, open.pos, 0);
    new_meshrec(r, p->run.elevationgrid, open.pos, 1);
    if (p->run.plotintegrate) rec.integrate = rec.integrate_surface = 1;
    rec.captions.resize(0);
}

void rdplot::firstelev(parse_pde& r, parsevalue& header, parsevalue& f) {
    QV_TRACE("rdplot::firstelev");
    // Saved first because ends_at moves the header to the end of the function. That new end is the
    // starting point for the text of the next function.
    textloc from = header.pos;
    ends_at(header, f);
    if (!record(r)) return;
    bstring text = cut_text(from, f.pos);
    current(r).captions.push(text);
    // Trees and labels wait in parallel lists until the statement is complete, because
    // list_plot_arg consults the VS count and marks the geometry. The first text also serves as
    // the caption; later functions add labels alone.
    r.plot.pendtrees.append(take(f));
    r.plot.pendlabels.push(text);
}

void rdplot::pend_next(parse_pde& r, parsevalue& list, parsevalue& f) {
    textloc from = list.pos;
    ends_at(list, f);
    if (!record(r)) return;
    // The cut starts at the end of the previous function and so includes the separator. After "u"
    // in "u, v" it is ", v", from which the lines below make "v".
    bstring text = cut_text(from, f.pos);
    // Drop the separator at the start of the cut.
    if (text.length > 0 && (text.text[0] == ',' || text.text[0] == ';')) {
        text.erase(1, 1);
        text.trim();
    }
    r.plot.pendtrees.append(take(f));
    r.plot.pendlabels.push(text);
}

void rdplot::nextelev(parse_pde& r, parsevalue& list, parsevalue&, parsevalue& f) { pend_next(r, list, f); }

void rdplot::onedplot(parse_pde&, parsevalue& list, parsevalue& close) { ends_at(list, close); }

// ---- histories -------------------------------------------------------------------

namespace {

// A history needs a time-dependent or staged run.
void history_check(parse_pde& r, const textloc& at) {
    // Called with a problem record bound; staged runs pass because a history can follow the stages
    // in place of time.
    problem_record& p = *rdplot::record(r);
    if (!p.time_dependent && p.stages <= 0) Thrower::parse_error(at, "Problem is neither time dependent nor staged.");
}

}  // namespace

void rdplot::histarg1(parse_pde& r, parsevalue& kw, parsevalue& open, parsevalue& f) {
    QV_TRACE("rdplot::histarg1");
    // The keyword's position is saved before the cell is moved to the end of the function, so that
    // the message about time dependence points at the word itself.
    textloc at = kw.pos;
    ends_at(kw, f);
    problem_record* p = record(r);
    if (!p) return;
    history_check(r, at);
    plot_allowed(r, f.pos);
    bstring text = cut_text(open.pos, f.pos);
    plotrec& rec = new_plotrec(r, plotkind::historyplot, f.pos, 0);
    new_meshrec(r, 0, f.pos, 0);
    rec.window_length = p->run.history_window;
    rec.captions.resize(0);
    rec.captions.push(text);
    // Unlike the functions of an ELEVATION, those of a history are split by value class at once,
    // here and in histarg2.
    list_plot_arg(r, take(f), text);
}

void rdplot::histarg2(parse_pde& r, parsevalue& list, parsevalue& comma, parsevalue& f) {
    // Cutting from the end of the comma leaves the separator out of the label, so nothing has to
    // be stripped as in pend_next.
    textloc from = comma.pos;
    ends_at(list, f);
    if (!record(r)) return;
    history_check(r, from);
    bstring text = cut_text(from, f.pos);
    list_plot_arg(r, take(f), text);
}

namespace {

// One more AT point of the current history.
void add_at_point(parse_pde& r, parsevalue& point) {
    if (!rdplot::record(r)) return;
    plotrec& rec = rdplot::current(r);
    // Points and node numbers are appended in step, so entry i of both lists describes the same
    // point. The node number is limited to the 16-bit range: 40000 is stored as 32767.
    rec.at_points.append(take(point));
    rec.at_nodes.append(std::int16_t(std::clamp(point.ival, 0, 32767)));
}

}  // namespace

void rdplot::histat(parse_pde& r, parsevalue& list, parsevalue&, parsevalue& point) {
    ends_at(list, point);
    add_at_point(r, point);
}

void rdplot::nextat1(parse_pde& r, parsevalue& list, parsevalue& point) {
    ends_at(list, point);
    add_at_point(r, point);
}

void rdplot::nextat2(parse_pde& r, parsevalue& list, parsevalue&, parsevalue& point) {
    ends_at(list, point);
    add_at_point(r, point);
}

// The window given as a pair of numbers: the cell's x is its start and its y its end. The other
// overload takes a single length instead.
void rdplot::histwindow(parse_pde& r, parsevalue& h, parsevalue&, parsevalue& point) {
    ends_at(h, point);
    if (!record(r)) return;
    plotrec& rec = current(r);
    rec.window_from = point.x;
    rec.window_to = point.y;
}

void rdplot::histwindow(parse_pde& r, parsevalue& h, parsevalue&, parsevalue&, parsevalue& n) {
    ends_at(h, n);
    if (!record(r)) return;
    double v = rdexpr::constize(r, n);
    // Replaces the run's window length that histarg1 put into the record.
    current(r).window_length = v;
}

void rdplot::histvs(parse_pde& r, parsevalue& h, parsevalue& vs, parsevalue& f) {
    QV_TRACE("rdplot::histvs");
    textloc from = vs.pos;
    ends_at(h, f);
    if (!record(r)) return;
    plotrec& rec = current(r);
    // An earlier VS expression of the same history is freed first, so with several VS clauses the
    // last one counts.
    trees::destruct_tree(&rec.vs_expr);
    rec.vs_expr = take(f);
    rec.vs_label = cut_text(from, f.pos);
    rec.history_vs = 1;
}

// ---- FOR time lists ----------------------------------------------------------------

namespace {

// Raises the run's latest requested plot time.
void raise_latest(parse_pde& r, double t) {
    // The value can be raised here but not lowered, so times may come in any order; a new PLOTS
    // section sets it back to 0.
    problem_record& p = *rdplot::record(r);
    if (t > p.plots.latest_time) p.plots.latest_time = t;
}

// The first time or cycle of a FOR clause.
void for_clause(parse_pde& r, const bstring& name, parsevalue& value, const textloc& name_at) {
    // Opens a new time record for the plots that follow. The name must be in upper case for the
    // TIME and CYCLE comparisons, while the script's own time variable is compared without regard
    // to case.
    problem_record& p = *rdplot::record(r);
    timerec& t = rdplot::new_timerec(r);
    // The time variable is the fourth coordinate name, "T" until one is given.
    const char* time_name = p.coord_names.count() >= 4 && p.coord_names[4].length ? p.coord_names[4].c_str() : "T";
    bool is_time = name == "TIME" || name.casecmp_text(time_name) == 0;
    // Tested ahead of the time variable, so CYCLE keeps this meaning even if the time variable has
    // that name. The lower bound of 1 matters: nextime and bytime take a cycle other than 0 as the
    // sign that the record holds no times.
    if (name == "CYCLE") {
        t.cycle = rdplot::ranged_value(r, value, 1, 2147483647.0, "The CYCLE interval");
    } else if (is_time) {
        double v = rdexpr::constize(r, value);
        t.times.append(v);
        raise_latest(r, v);
    } else {
        Thrower::parse_error(name_at, "Illegal name");
    }
}

}  // namespace

void rdplot::fortime(parse_pde& r, parsevalue& kw, parsevalue& name, parsevalue& value) {
    QV_TRACE("rdplot::fortime");
    ends_at(kw, value);
    if (!record(r)) return;
    bstring n;
    n.copy(name.text);
    n.upcase();
    for_clause(r, n, value, name.pos);
}

void rdplot::fortimet(parse_pde& r, parsevalue& kw, parsevalue& time, parsevalue& value) {
    ends_at(kw, value);
    if (!record(r)) return;
    for_clause(r, bstring("TIME"), value, time.pos);
}

void rdplot::nextime(parse_pde& r, parsevalue& list, parsevalue& value) {
    QV_TRACE("rdplot::nextime");
    textloc at = value.pos;
    ends_at(list, value);
    if (!record(r)) return;
    timerec* t = r.plot.curtime;
    if (!t) UNCLE("time list without a time record");
    // A record holds either a cycle interval or a list of times, so a further time after FOR CYCLE
    // is an error.
    if (t->cycle != 0) Thrower::parse_error(at, "Mixed Plot Time Forms");
    double v = rdexpr::constize(r, value);
    t->times.append(v);
    raise_latest(r, v);
}

void rdplot::bytime(parse_pde& r, parsevalue& list, parsevalue&, parsevalue& step, parsevalue&, parsevalue& end) {
    QV_TRACE("rdplot::bytime");
    textloc step_at = step.pos, end_at = end.pos;
    ends_at(list, end);
    if (!record(r)) return;
    timerec* t = r.plot.curtime;
    if (!t) UNCLE("time list without a time record");
    if (t->cycle != 0) Thrower::parse_error(end_at, "Mixed Plot Time Forms");
    // Step and end are evaluated and tested before a time is added. The test for zero has to
    // precede the division by the step further down.
    double d = rdexpr::constize(r, step);
    double e = rdexpr::constize(r, end);
    if (d == 0) Thrower::parse_error(step_at, "ZERO time interval");
    if (!std::isfinite(d) || !std::isfinite(e)) Thrower::parse_error(end_at, "BY and TO must be finite numbers");
    // Steps count from the last time already listed, or from 0 when the list is empty.
    double last = t->times.count() > 0 ? t->times.last() : 0;
    // A step that moves the times away from the end would never reach it.
    if ((e - last) * d < 0) Thrower::parse_error(step_at, "The BY step moves the times away from the TO time");
    // Plot times follow the run's time forward: a falling list would never end.
    if (d < 0) Thrower::parse_error(step_at, "The BY step must be positive: plot times run forward");
    const char* too_many = "BY ... TO gives too many plot times (more than 1000000)";
    // Estimated in floating point before anything is appended, so a huge quotient neither
    // overflows an integer nor fills memory before it is refused.
    if ((e - last) / d + t->times.count() > double(max_time_steps)) Thrower::parse_error(end_at, too_many);
    // Stops before a step that would land within a tenth of the step below the end;
    // a step too small to move a time that large stops at the limit.
    for (double v = last + d; e - 0.1 * d > v; v += d) {
        if (t->times.count() >= max_time_steps) Thrower::parse_error(end_at, too_many);
        t->times.append(v);
    }
    t->times.append(e);
    raise_latest(r, e);
}

// ---- closing a statement -----------------------------------------------------------

namespace {

// The geometry of the statement, shared with an earlier one of the same kind.
void assign_geometry(parse_pde& r) {
    problem_record& p = *rdplot::record(r);
    plotrec& rec = rdplot::current(r);
    // The eigenvalue summary stands outside the lists and has no geometry of its own.
    if (&rec == p.plots.eigen_summary.get()) return;
    // The returned number may be that of an earlier geometry, so both the record's index and the
    // current pointer are renewed. The checks that follow read the geometry through this pointer.
    int k = p.plots.bases.assign_plot_mesh();
    rec.base_index = std::uint16_t(k);
    r.plot.curmesh = p.plots.bases.at(k);
}

// The points a statement samples: the product of its counts along the axes
// it samples, a count not given taking the first (as the plots and exports do).
double sample_points(const plotrec& rec, const plotbase& b, int dim, std::string& sizes) {
    int axes = 1;
    if (rec.kind == plotkind::tblexport || rec.kind == plotkind::cdfexport)
        axes = dim == 3 && (b.oncutplane || b.onsurface >= 1) ? 2 : std::clamp(dim, 1, 3);
    else if (rec.kind == plotkind::contourplot || rec.kind == plotkind::surfaceplot || rec.kind == plotkind::vectorplot)
        axes = dim >= 2 ? 2 : 1;
    const int own[3] = {b.npointx, b.npointy, b.npointz};
    // The count for axis 1, used for later axes that have none. With a requested count of 200 and
    // no others, an own count of 40 on the second axis gives 200 x 40 = 8000 points; an own count
    // of 0 gives 200 x 200 = 40000.
    const int first = rec.print_points[0] ? rec.print_points[0] : own[0];
    // The product is a double because three large counts could exceed the range of an int.
    double n = 1;
    sizes.clear();
    for (int a = 0; a < axes; ++a) {
        int c = rec.print_points[a] ? rec.print_points[a] : own[a] > 0 ? own[a] : first;
        n *= std::max(c, 1);
        sizes += (a > 0 ? " x " : "") + std::to_string(std::max(c, 1));
    }
    return n;
}

// The components of a point tree (a point or vector node, else the tree as
// x); false unless every one is a constant.
bool constant_point(parse_pde& r, tree* t, int dim, double out[3]) {
    // Components that the point does not give remain 0, so a two-part point in three dimensions
    // compares with z = 0.
    out[0] = out[1] = out[2] = 0;
    if (!t) return false;
    const bool parts = t->op == ops::pointval || t->op == ops::vector;
    // A named point follows its mesh node: only a written point is read here.
    if (!parts && (dim != 1 || t->op == ops::param)) return false;
    const int n = parts ? std::min<int>(t->arity, 3) : 1;
    for (int k = 0; k < n && k < dim; ++k)
        if (!rdexpr::if_constant(r, parts ? t->operand(k + 1) : t, out[k])) return false;
    return true;
}

// Whether the tree is a constant of value 0 (or a constant that is not finite).
bool constant_zero(parse_pde& r, tree* t) {
    double v = 0;
    // A missing tree counts as zero and an expression that is not constant does not. The negated
    // test makes a NaN or infinite constant count as zero too, since no direction can be formed
    // from it.
    return !t || (rdexpr::if_constant(r, t, v) && !(v != 0 && std::isfinite(v)));
}

// What a statement asks for that no run could give, refused when the
// statement is read rather than after the mesh and the solve: a sample grid
// beyond the bound, a cut plane without a normal, an elevation of zero
// length, an export FILE that names no file.
void check_request(parse_pde& r, const plotrec& rec, const plotbase& b, int dim) {
    std::string sizes;
    const double n = sample_points(rec, b, dim, sizes);
    if (n > rdplot::max_sample_points) {
        char msg[256];
        std::snprintf(msg, sizeof msg, "The plot would sample %.0f points (%s): more than the %.0f one plot may sample",
                      n, sizes.c_str(), rdplot::max_sample_points);
        // Points at the clause that set the sample counts when its position is known, otherwise at
        // the plot command.
        Thrower::parse_error(r.plot.points_at.file ? r.plot.points_at : rec.command_pos, msg);
    }
    if (b.oncutplane) {
        const treevector& N = b.cutplanenormal;
        // The count is tested first so that components 1 to 3 are not read from a shorter list. A
        // normal with one component that depends on the run passes, since it cannot be judged yet.
        if (N.count < 3 || (constant_zero(r, N[1]) && constant_zero(r, N[2]) && constant_zero(r, N[3])))
            plotbase3::no_normal(b);
    }
    if (rec.kind == plotkind::lineout && b.fromto) {
        double p[3], q[3];
        // Equality is exact and is tested when both ends are constants; ends that depend on the
        // run are left alone.
        if (constant_point(r, b.fromtree, dim, p) && constant_point(r, b.totree, dim, q) && p[0] == q[0] &&
            p[1] == q[1] && p[2] == q[2])
            plotbase1::zero_length(b);
    }
    if (rec.has_file) {
        std::string why = exporter::check_file_name(rec.file_name.c_str());
        if (!why.empty()) Thrower::parse_error(rec.command_pos, why.c_str());
    }
}

}  // namespace

// Ends a plot statement, in an order that matters: the pending ELEVATION functions are added, the
// geometry is settled, the request is checked, and the eigenmode copies come last so that they
// repeat a finished record.
void rdplot::packplot(parse_pde& r, parsevalue& plots, parsevalue& selector) {
    QV_TRACE("rdplot::packplot");
    ends_at(plots, selector);
    problem_record* pp = record(r);
    if (!pp) return;
    problem_record& p = *pp;
    plotrec& rec = current(r);
    plot_state& s = r.plot;
    for (int i = 1; i <= s.pendtrees.count; ++i) {
        tree* t = s.pendtrees[i];
        // The slot is emptied as its tree moves on to the record, so the release below does not
        // touch a tree that now has another owner.
        s.pendtrees[i] = nullptr;
        list_plot_arg(r, t, s.pendlabels[i]);
    }
    s.pendtrees.release(true);
    s.pendlabels.resize(0);
    assign_geometry(r);
    // Read after assign_geometry, which may have switched the statement to an earlier geometry.
    plotbase* b = s.curmesh;
    bool eigen_summary = &rec == p.plots.eigen_summary.get();
    if (b && !eigen_summary) check_request(r, rec, *b, p.dimension);
    if (!is_export_kind(rec.kind) && b && !eigen_summary) {
        int dim = p.dimension;
        // In one dimension the elevation can run along the axis itself, so a path is required from
        // two dimensions up. Export kinds skip this block.
        if (rec.kind == plotkind::lineout && dim >= 2 && b->onloop <= 0 && !b->fromto && !b->arraygrid) {
            if (FILE* log = current_context()->log_stream) {
                std::fprintf(log, "ELEVATION needs a path, a FROM-TO line or an array grid\n");
                std::fprintf(log, "plot=%s export=%d dim=%d onloop=%d fromto=%d arraygrid=%d\n",
                             plot_kind_name(rec.kind), 0, dim, b->onloop, b->fromto, b->arraygrid);
            }
            Thrower::parse_error(selector.pos, "ELEVATION needs a path, a FROM-TO line or an array grid");
        }
        // A plot over three dimensions needs a surface or a cut plane to lie on. Array and matrix
        // plots are exempt, as are three-coordinate grids, elevations (tested above) and the
        // summaries.
        if (dim == 3 && !rec.array_plot && !rec.matrix_valued && b->onsurface <= 0 && !b->oncutplane &&
            rec.kind != plotkind::gridplot3 && rec.kind != plotkind::lineout && rec.kind != plotkind::summaryplot &&
            rec.kind != plotkind::modesummaryplot)
            Thrower::parse_error(selector.pos, "2D Localization Required");
    }
    if (p.modes > 0 && rec.kind != plotkind::summaryplot && !eigen_summary) {
        // The record as written becomes mode 1 and copies are added for the rest: with four modes
        // the copies have modes 2 to 4 and this record as parent. The copies count toward the
        // limit in plot_allowed.
        rec.mode = 1;
        plotrec* first = &rec;
        for (int m = 2; m <= p.modes; ++m) {
            plotrec& copy = new_plotrec(r, first->kind, first->command_pos, first->paint);
            // The copy carries its source's plot number and list index.
            copy.copy(*first);
            copy.mode = std::uint16_t(m);
            copy.parent = first;
        }
        // new_plotrec made each copy current in turn, so the statement's own record is restored
        // here.
        s.curplot = first;
    }
}

// Ends a history statement. Unlike packplot it makes no copies for eigenmodes: the one record
// holds a table of functions by points, and the modes take whichever of the two directions is
// free.
void rdplot::packhist(parse_pde& r, parsevalue& plots, parsevalue& history) {
    QV_TRACE("rdplot::packhist");
    ends_at(plots, history);
    problem_record* pp = record(r);
    if (!pp) return;
    problem_record& p = *pp;
    plotrec& rec = current(r);
    assign_geometry(r);
    if (r.plot.curmesh) check_request(r, rec, *r.plot.curmesh, p.dimension);
    rec.mode_select = 0;
    int F = rec.functions.count, N = rec.at_points.count;
    if (p.modes > 0) {
        if (N > 0) {
            // With AT points given, the modes need the function direction, which leaves room for a
            // single function.
            if (F != 1)
                Thrower::parse_error(history.pos, "Plot is too complex.\n"
                                                  "Either Modes, Functions and ATs must have one or zero selections.");
            // One function at three points with five modes gives a table of 5 by 3. Two functions
            // without points and five modes take the other branch and give 2 by 5. mode_select
            // records which direction holds the modes.
            F = p.modes;
            rec.mode_select = 1;
        } else {
            N = p.modes;
            rec.mode_select = 2;
        }
    }
    // Both sizes are at least 1, so a history without AT points still gets a column for its
    // values.
    rec.size_history(std::max(F, 1), std::max(N, 1));
}
