// Summaries, reports and outputs in the plot sections: SUMMARY and
// MODE_SUMMARY, REPORT lines, the PRINT, PRINTONLY, EXPORT, FILE and FORMAT
// clauses, the image-size forms (PNG, BMP, XPM, PPM, EPS; EMF has no writer
// on this platform and is refused), and the export forms CDF, TECPLOT,
// ACUMESH, VTK, VTKLIN, TABLE and TRANSFER.
//
// They fill the current plot record of the reader's plot state
// (reader/rdplot.h); the writers of the files and pictures are the plot
// subsystem's.
#include <cmath>
#include <memory>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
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
    cell.tree = nullptr;
    return t;
}

void ends_at(parsevalue& result, const parsevalue& last) { result.pos = last.pos; }

// The summary heading becomes caption line 1 (the text is moved).
void set_heading(plotrec& rec, bstring& heading) {
    rec.captions.resize(1);
    rec.captions[1].move(heading);
}

// SUMMARY and SUMMARY(text): in an eigenvalue run a stand-alone record.
void summary(parse_pde& r, const textloc& pos, bstring* text) {
    QV_TRACE("rdplot::summary");
    problem_record& p = *rdplot::record(r);
    bstring heading;
    if (p.modes > 0) {
        auto rec = std::make_unique<plotrec>();
        rec->setup(999, plotkind::summaryplot, 0, &p, rdplot::run_defaults(p));
        rec->command_pos = pos;
        p.plots.eigen_summary = std::move(rec);
        r.plot.curplot = p.plots.eigen_summary.get();
        r.plot.scratch_mesh = std::make_unique<plotbase>();
        r.plot.scratch_mesh->init(0, 0, 0, pos);
        r.plot.curmesh = r.plot.scratch_mesh.get();
        r.plot.pendtrees.release(true);
        r.plot.pendlabels.resize(0);
        heading.assign("EIGENVALUES:");
    } else {
        rdplot::new_plotrec(r, plotkind::summaryplot, pos, 0);
        rdplot::new_meshrec(r, 0, pos, 0);
        heading.assign("SUMMARY");
    }
    if (text) heading.move(*text);
    set_heading(*r.plot.curplot, heading);
}

void modesummary(parse_pde& r, const textloc& pos, bstring* text) {
    rdplot::new_plotrec(r, plotkind::modesummaryplot, pos, 0);
    rdplot::new_meshrec(r, 0, pos, 0);
    bstring heading("SUMMARY");
    if (text) heading.move(*text);
    set_heading(*r.plot.curplot, heading);
}

// A new report line with its label; returns its index.
int repstr(parse_pde& r, bstring& label, bool move, bool strip) {
    plotrec& rec = rdplot::current(r);
    int i = rec.report_labels.count() + 1;
    rec.report_labels.resize(i);
    rec.report_exprs.resize(i, i);
    rec.report_exprs[i] = nullptr;
    if (strip && label.length > 1 && label.text[0] == '(' && label.text[label.length - 1] == ')') {
        label.erase(label.length, 1);
        label.erase(1, 1);
    }
    if (move) rec.report_labels[i].move(label);
    else rec.report_labels[i].copy(label);
    return i;
}

}  // namespace

void rdplot::startsummary(parse_pde& r, parsevalue& kw) {
    if (record(r)) summary(r, kw.pos, nullptr);
}

void rdplot::labeledsummary(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& text, parsevalue& close) {
    QV_TRACE("rdplot::labeledsummary");
    textloc at = kw.pos;
    ends_at(kw, close);
    if (!record(r)) return;
    // The keyword's own text tells SUMMARY from MODE_SUMMARY.
    bstring word;
    word.copy(kw.text);
    word.upcase();
    if (word == "MODE_SUMMARY") modesummary(r, at, &text.text);
    else summary(r, at, &text.text);
}

void rdplot::startmodesummary(parse_pde& r, parsevalue& kw) {
    if (record(r)) modesummary(r, kw.pos, nullptr);
}

void rdplot::plotreport0(parse_pde& r, parsevalue& kw, parsevalue& value) {
    QV_TRACE("rdplot::plotreport0");
    textloc from = kw.pos;
    ends_at(kw, value);
    if (!record(r)) return;
    bstring label = cut_text(from, value.pos);
    int i = repstr(r, label, true, true);
    current(r).report_exprs[i] = take(value);
}

void rdplot::plotreport(parse_pde& r, parsevalue& kw, parsevalue& value, parsevalue&, parsevalue& name) {
    QV_TRACE("rdplot::plotreport");
    ends_at(kw, name);
    if (!record(r)) return;
    int i = repstr(r, name.text, true, false);
    current(r).report_exprs[i] = take(value);
}

void rdplot::stringreport1(parse_pde& r, parsevalue& kw, parsevalue& text) {
    ends_at(kw, text);
    if (record(r)) repstr(r, text.text, true, false);
}

void rdplot::stringreport2(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& text, parsevalue& close) {
    ends_at(kw, close);
    if (record(r)) repstr(r, text.text, true, false);
}

// ---- print and file clauses --------------------------------------------------------

void rdplot::pronly(parse_pde& r, parsevalue&) {
    if (record(r)) current(r).print_only = 1;
}

void rdplot::plotprint(parse_pde& r, parsevalue& sel, parsevalue& print) {
    ends_at(sel, print);
    if (record(r)) current(r).print = 1;
}

void rdplot::printstar(parse_pde&, parsevalue&, parsevalue&, parsevalue& star) {
    Thrower::parse_error(star.pos, "* option no longer supported.\nUse PRINT or TRANSFER");
}

namespace {

// PRINT(n) and PRINT(n, m): the print flag and the two printed point counts.
void print_counts(parse_pde& r, parsevalue& n, parsevalue* m) {
    if (!rdplot::record(r)) return;
    r.plot.points_at = n.pos;
    int a = rdplot::ranged_value(r, n, 0, 65535, "The PRINT point count");
    int b = m ? rdplot::ranged_value(r, *m, 0, 65535, "The PRINT point count") : a;
    plotrec& rec = rdplot::current(r);
    rec.print = 1;
    rec.print_points[0] = std::uint16_t(a);
    rec.print_points[1] = std::uint16_t(b);
    rec.print_points[2] = 0;
}

}  // namespace

void rdplot::printnum(parse_pde& r, parsevalue& sel, parsevalue&, parsevalue&, parsevalue& n, parsevalue& close) {
    ends_at(sel, close);
    print_counts(r, n, nullptr);
}

void rdplot::printnum2(parse_pde& r, parsevalue& sel, parsevalue&, parsevalue&, parsevalue& n, parsevalue&,
                       parsevalue& m, parsevalue& close) {
    ends_at(sel, close);
    print_counts(r, n, &m);
}

void rdplot::printfile(parse_pde& r, parsevalue& sel, parsevalue& kw, parsevalue& text) {
    QV_TRACE("rdplot::printfile");
    ends_at(sel, text);
    if (!record(r)) return;
    plotrec& rec = current(r);
    int images = 0;
    for (int k = 0; k < imageformat::count; ++k) images += rec.export_size[k];
    if (!rec.print && images < 1 && !is_export_kind(rec.kind))
        Thrower::parse_error(kw.pos, "No EXPORT has been specified");
    rec.file_name.move(text.text);
    rec.has_file = 1;
}

void rdplot::printformat(parse_pde& r, parsevalue& sel, parsevalue&, parsevalue& text) {
    ends_at(sel, text);
    if (!record(r)) return;
    plotrec& rec = current(r);
    rec.format.move(text.text);
    rec.has_format = 1;
    rec.format_pos = text.pos;
}

// ---- image formats -------------------------------------------------------------------

bool rdplot::exportmods(parse_pde& r, const bstring& name, const textloc& at, parsevalue* size, parsevalue* second) {
    QV_TRACE("rdplot::exportmods");
    int k = image_format_of(name.c_str());
    if (k < 0) return false;
    // The EMF writer is a Windows facility; nothing here can write one.
    if (k == imageformat::emf) Thrower::parse_error(at, "EMF images cannot be written on this platform; use PNG or EPS");
    plotrec& rec = current(r);
    if (!size) {
        rec.export_size[k] = 1024;
        return true;
    }
    std::string what = std::string("The ") + image_format_names[k] + " size";
    int n = ranged_value(r, *size, 1, 65535, what.c_str());
    int m = second ? ranged_value(r, *second, 0, 65535, (what + "'s second value").c_str()) : 1;
    rec.export_size[k] = std::uint16_t(n);
    rec.export_option[k] = std::uint16_t(m);
    return true;
}

// ---- exports ---------------------------------------------------------------------

namespace {

// The kind of an exporter keyword and the settings its record takes.
struct exporter {
    const char* keyword;
    int kind;
    int grid;             // 0 none, 1 CDFGRID, 2 CONTOURGRID
    const char* warning;  // warned of before the record when the basis is cubic (the cells are written split)
    int merge;            // -1 left as set up, else the merge flag
    std::uint8_t acumesh;
};

const exporter exporters[] = {
    {"CDF", plotkind::cdfexport, 1, nullptr, -1, 0},
    {"TECPLOT", plotkind::tecpexport, 0, "Can't Generate TECPLOT Output from CUBIC basis", 1, 0},
    {"ACUMESH", plotkind::tecpexport, 0, "Can't Generate AcuMesh Output from CUBIC basis", 1, 1},
    {"VTK", plotkind::vtkexport, 0, "VTK format does not support CUBIC basis", 0, 0},
    {"VTKLIN", plotkind::vtklinexport, 0, nullptr, 0, 0},
    {"TABLE", plotkind::tblexport, 2, nullptr, -1, 0},
    {"TRANSFER", plotkind::xferexport, 2, nullptr, -1, 0},
};

const exporter* find_exporter(const parsevalue& kw) {
    for (const exporter& e : exporters)
        if (kw.text == e.keyword) return &e;
    return nullptr;
}

// Creates the export record and its geometry.
void start_export(parse_pde& r, const exporter& e, const textloc& pos) {
    QV_TRACE("rdplot::start_export");
    problem_record& p = *rdplot::record(r);
    if (e.warning && p.run.order == 3) p.warn(e.warning);
    int grid = e.grid == 1 ? p.run.cdfgrid : e.grid == 2 ? p.run.contourgrid : 0;
    plotrec& rec = rdplot::new_plotrec(r, e.kind, pos, 0);
    rdplot::new_meshrec(r, grid, pos, 0);
    if (e.merge >= 0) rec.merge = std::uint8_t(e.merge);
    rec.acumesh = e.acumesh;
}

}  // namespace

void rdplot::startexport(parse_pde& r, parsevalue& kw, parsevalue& open, parsevalue& f) {
    QV_TRACE("rdplot::startexport");
    textloc at = kw.pos;
    ends_at(kw, f);
    if (!record(r)) return;
    const exporter* e = find_exporter(kw);
    if (!e) Thrower::parse_error(at, "Unrecognized plot control");
    plot_allowed(r, f.pos);
    start_export(r, *e, f.pos);
    bstring text = cut_text(open.pos, f.pos);
    current(r).captions.push(text);
    r.plot.pendtrees.append(take(f));
    r.plot.pendlabels.push(text);
}

void rdplot::startexport0(parse_pde& r, parsevalue& kw, parsevalue& open) {
    textloc at = kw.pos;
    ends_at(kw, open);
    if (!record(r)) return;
    const exporter* e = find_exporter(kw);
    if (!e || e->kind != plotkind::xferexport) Thrower::parse_error(at, "Unrecognized plot control");
    start_export(r, *e, open.pos);
}

void rdplot::nextexport(parse_pde& r, parsevalue& list, parsevalue&, parsevalue& f) { pend_next(r, list, f); }
