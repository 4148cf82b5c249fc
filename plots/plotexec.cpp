// Plot execution: the showings, one record's picture, error frames, labels,
// plot-file entries and graphic exports.
#include "plots/plotexec.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/runtime/clocks.h"
#include "base/runtime/mutex.h"
#include "base/runtime/progident.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "drawing/palette.h"
#include "drawing/playlist.h"
#include "drawing/plotfile.h"
#include "drawing/plotwindow.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/trees/optable.h"
#include "expr/trees/trees.h"
#include "mesh/model/compmesh.h"
#include "plots/exports/exportcdf.h"
#include "plots/exports/exporter.h"
#include "plots/exports/exporttecplot.h"
#include "plots/exports/exporttransfer.h"
#include "plots/exports/exportvtk.h"
#include "plots/meshes/plotmesh.h"
#include "plots/pictures/grid3d.h"
#include "plots/pictures/history.h"
#include "plots/pictures/surface.h"
#include "plots/plotbase.h"
#include "plots/plotrun.h"

namespace doplot {

namespace {

// Drawing functions indexed by kind code. set_kind_drawer and get_kind_drawer accept codes 1 to 7,
// so slot 0 stays null; a kind whose slot is null gets the "UNIMPLEMENTED PLOT FORM" frame in
// do_plot. The slots are atomic, so a store and a load on different threads do not race.
std::atomic<kind_drawer> drawers[8] = {};

// Takes the run's plot lock for a showing: tried first, then waited for
// with the progress "Wait for Plot Action".
class plot_lock {
public:
    // The progress text appears when tryLock fails, so an uncontended showing does not flash it. A
    // run without a plot lock leaves m_ null and both ends do nothing.
    plot_lock(plot_run& run, const char* holder, int count) : m_(run.plot_lock) {
        if (!m_) return;
        if (!m_->tryLock(holder)) {
            run.progress_start("Wait for Plot Action", count);
            m_->lock(holder);
        }
    }
    ~plot_lock() {
        if (m_) m_->unlock();
    }
    plot_lock(const plot_lock&) = delete;
    plot_lock& operator=(const plot_lock&) = delete;

private:
    // Not owned; it must outlive the showing, because the destructor unlocks through it.
    Mutex* m_;
};

// Relies on the picture codes being contiguous from lineout to modesummaryplot; a new picture kind
// must be numbered inside that span to be counted in a plot-file group.
bool is_picture_kind(int kind) { return kind >= plotkind::lineout && kind <= plotkind::modesummaryplot; }

// Brings the right pane group on screen the first time a showing of its kind runs.
void show_group(plot_run& run, bool monitors) {
    // A time-dependent run keeps both groups up at once, so both flags are set together and later
    // calls change nothing while both stay set.
    if (run.time_dependent) {
        if (!run.plots_shown || !run.monitors_shown) run.show_pane_group(3);
        run.plots_shown = run.monitors_shown = 1;
        return;
    }
    // In other runs the flags exclude each other: showing one group clears the other's flag, so
    // the next showing of the other sort switches back. The sequence monitors, plots, plots,
    // monitors calls show_pane_group with 2, 1, nothing, 2.
    if (monitors && !run.monitors_shown) {
        run.show_pane_group(2);
        run.monitors_shown = 1;
        run.plots_shown = 0;
    } else if (!monitors && !run.plots_shown) {
        run.show_pane_group(1);
        run.plots_shown = 1;
        run.monitors_shown = 0;
    }
}

// Ends a group: the trailer, then the file flushed.
void end_group(plot_run& run) {
    if (!run.plotfile) return;
    write_group_trailer(*run.plotfile);
    run.plotfile->flush();
}

// Writes the record's picture as an entry of the current plot-file group.
void write_entry(plot_run& run, plotrec& rec) {
    if (!run.plotfile) return;
    plot_header h;
    // A record without a file slot of its own is filed under its plot number. The same pane value
    // goes into the header and into writeplot, so that the two agree.
    h.pane = rec.file_slot ? rec.file_slot : rec.plot_number;
    h.number = rec.plot_number;
    h.mode = rec.mode;
    h.outputs = rec.draw_count;
    h.caption = rec.captions.count() ? rec.captions[1].c_str() : "";
    if (run.eigen) h.caption += " #" + std::to_string(rec.mode);
    write_plot_header(*run.plotfile, h);
    rec.canvas.writeplot(*run.plotfile, h.pane);
}

// A fresh canvas: what an interrupted picture left in the load chains goes.
void clear_canvas(drawing& d) {
    if (!d.page) return;
    for (int k = 0; k < 3; ++k) d.page->list(k)->erase_load();
}

// The value of a RANGE expression.
double range_value(plot_run& run, tree* t) {
    // The evaluation point is set up before eval_here, which is given a tree but no position.
    run.global_point();
    return run.eval_here(t);
}

}  // namespace

namespace {

// The picture of a surface or GRID(f, g, h) record as its pane offers it
// for turning; withdrawn when the record goes.
class record_turn : public turnable_picture {
public:
    // Keeps references to the run and the record, so it must not outlive either. The record owns
    // it through rec.turner, and the destructor hands the pane a null pointer so that the pane
    // does not keep a dangling one.
    record_turn(plot_run& run, plotrec& rec, std::function<void(turnable_picture*)> offer)
        : run_(run), rec_(rec), offer_(std::move(offer)) {}
    ~record_turn() override {
        if (offer_) offer_(nullptr);
    }
    viewspec current_view() override { return rec_.view; }
    // The new view is stored in the record first, since redo_plot is given the record and no view.
    // The null window leaves the canvas attached where it was.
    void turn(const viewspec& v) override {
        rec_.view = v;
        redo_plot(run_, rec_, nullptr);
    }

private:
    plot_run& run_;
    plotrec& rec_;
    std::function<void(turnable_picture*)> offer_;
};

// Offers a drawn surface or GRID(f, g, h) picture to its pane for turning, once.
void offer_turn(plot_run& run, plotrec& rec) {
    // A set turner means the offer was already made, so repeated drawings of one record do not
    // offer it again. A pane number below 1 means there is no pane to turn the picture in.
    if (rec.turner || rec.pane < 1) return;
    if (rec.kind != plotkind::surfaceplot && rec.kind != plotkind::gridplot3) return;
    auto offer = run.pane_turner(rec.pane);
    if (!offer) return;
    // The record takes ownership before the raw pointer goes to the pane. The callback is copied
    // into the turner, not moved, because it is called once more on the next line.
    rec.turner = std::make_unique<record_turn>(run, rec, offer);
    offer(rec.turner.get());
}

}  // namespace

// Codes outside 1 to 7 are ignored without an error, and the matching getter returns null for
// them.
void set_kind_drawer(int kind, kind_drawer d) {
    if (kind >= 1 && kind <= 7) drawers[kind].store(d);
}

kind_drawer get_kind_drawer(int kind) { return kind >= 1 && kind <= 7 ? drawers[kind].load() : nullptr; }

// Maps a plot kind to the family whose style it is drawn with. The 1-D grid plot shares the line
// style, and kinds not listed, exports among them, fall to the summary family.
int style_family(int kind) {
    switch (kind) {
    case plotkind::lineout: case plotkind::gridplot1: return stylefamily::line;
    case plotkind::gridplot: case plotkind::gridplot3: return stylefamily::grid;
    case plotkind::contourplot: case plotkind::vectorplot: case plotkind::flowplot: return stylefamily::contour;
    case plotkind::surfaceplot: return stylefamily::surface;
    case plotkind::historyplot: return stylefamily::history;
    default: return stylefamily::summary;
    }
}

// ---- showings ----

void show_plots(plot_run& run, const nvector& list) {
    QV_TRACE("doplot::show_plots");
    plot_lock lock(run, "show_plots", list.count());
    run.progress_start("Plots", list.count());
    show_group(run, false);
    // The group header needs the number of pictures before the first is drawn, so the list is
    // counted in a pass of its own. Exports are left out because do_plot returns before writing an
    // entry for them: three contour plots and one table export give put_group(3). An unknown kind
    // throws here, before the group is opened.
    int n = 0;
    for (int k = 1; k <= list.count(); ++k) {
        int kind = run.lists->records[list[k]].kind;
        if (is_picture_kind(kind))
            ++n;
        else if (!is_export_kind(kind))
            Thrower::internal_error("Plot type not handled in Show_Plots!");
    }
    if (n > 0) run.put_group(n);
    for (int k = 1; k <= list.count(); ++k) {
        do_plot(run, run.lists->records[list[k]], true, true);
        run.progress_step(1);
    }
    if (n > 0) end_group(run);
    if (run.pauseplots) run.info_box(product_identity::product_name.c_str(), "Pause");
}

// Draws the monitors if the last showing is at least interval milliseconds old, and returns the
// milliseconds spent, or 0 when nothing was shown. busymon lifts the time limit. The test stands
// before the lock, so a skipped call neither waits nor changes the panes.
std::int32_t show_monitors(plot_run& run, const nvector& list, std::int32_t interval) {
    QV_TRACE("doplot::show_monitors");
    if (list.count() == 0) return 0;
    if (!run.busymon && std::int32_t(cpu_msec(run.last_monitor_ms)) < interval && run.last_monitor_ms != 0) return 0;
    plot_lock lock(run, "show_monitors", list.count());
    run.progress_start("Monitors", list.count());
    std::uint32_t start = cpu_msec(0);
    show_group(run, true);
    // With hardmonitor set, monitors behave like plots: they are counted, exported as graphics and
    // written to a plot-file group. Otherwise they are just drawn on screen.
    const bool hard = run.hardmonitor != 0;
    if (hard) run.put_group(list.count());
    for (int k = 1; k <= list.count(); ++k) {
        do_plot(run, run.lists->records[list[k]], hard, hard);
        run.progress_step(1);
    }
    std::int32_t spent = std::int32_t(cpu_msec(start));
    run.last_monitor_ms = cpu_msec(0);
    // Zero stands for "never shown" in the interval test above, so a clock reading of exactly 0 is
    // stored as 1.
    if (run.last_monitor_ms == 0) run.last_monitor_ms = 1;
    if (hard) end_group(run);
    return spent;
}

void do_exports(plot_run& run, const nvector& list) {
    QV_TRACE("doplot::do_exports");
    if (!run.eigen) {
        for (int k = 1; k <= list.count(); ++k) do_plot(run, run.lists->records[list[k]], false, true);
        return;
    }
    // Exports of an eigenvalue run go mode by mode. The fits are invalidated after each change of
    // mode so that do_plot evaluates them again for the new one.
    for (int m = 1; m <= run.modes; ++m) {
        run.set_mode(m);
        run.invalidate_fits(3);
        for (int k = 1; k <= list.count(); ++k) {
            plotrec& rec = run.lists->records[list[k]];
            if (rec.mode != m) continue;
            // The records of the modes continue one another through their common parent: writer,
            // count and file name are taken from it before the export, and count and writer are
            // handed back after. With a parent count of 0, mode 1 starts at 0 and do_plot raises
            // it to 1; mode 2 then starts at 1 and ends at 2.
            if (rec.parent) {
                rec.cdf_writer = rec.parent->cdf_writer;
                rec.draw_count = rec.parent->draw_count;
                rec.export_name.assign(rec.parent->export_name.c_str());
            }
            do_plot(run, rec, false, true);
            if (rec.parent) {
                rec.parent->draw_count = rec.draw_count;
                rec.parent->cdf_writer = rec.cdf_writer;
            }
        }
    }
}

// ---- eigenvalue runs ----

namespace {

// The leaves that read a fit record by their index.
bool fit_leaf(unsigned op) {
    switch (op) {
        case ops::fitfun: case ops::SAVE: case ops::jelem: case ops::LUMP: case ops::globalmin:
        case ops::globalmax: case ops::timemin: case ops::timemax: case ops::volint: case ops::surfint:
        case ops::bdryint: case ops::timeint: case ops::minspot: case ops::maxspot: case ops::valop:
            return true;
        default: return false;
    }
}

}  // namespace

// Walks the tree until it meets a node that reads an eigenfunction, an eigenvalue or the mode
// number, or a fit that does. A null tree gives false, and with a null run the fits are not looked
// into.
bool mode_dependent(const tree* t, const plot_run* run) {
    // An explicit stack: trees of any depth; shared subexpressions may be seen twice, within a bound.
    std::vector<const tree*> stack;
    if (t) stack.push_back(t);
    long seen = 0;
    // The count bounds the work on trees whose shared parts are walked repeatedly; when it runs
    // out the answer is false.
    while (!stack.empty() && ++seen < 4000000) {
        const tree* n = stack.back();
        stack.pop_back();
        if (n->op == ops::eigvec || n->op == ops::lambda || n->op == ops::mode) return true;
        // A fit (VAL, INTEGRAL, ...) of an eigenfunction belongs to one mode too.
        if (run && fit_leaf(n->op) && run->fit_reads_mode(n->index)) return true;
        // Numeric constants are dropped before the operand loop, so their operand slots are not
        // read.
        if (n->op == ops::realval || n->op == ops::realzero) continue;
        for (int k = 1; k <= n->arity && k <= 3; ++k)
            if (n->operand(k)) stack.push_back(n->operand(k));
    }
    return false;
}

// Lays out the eigenvalue page and sends the same lines to the print file, if one opened, and to
// print_value. With a summary record, reports that do not depend on the mode are listed once at
// the top and the others repeated for each mode; without one, the plain eigenvalues are listed. It
// leaves the last mode set when a summary is present.
void eig_list(plot_run& run, bool write) {
    QV_TRACE("doplot::eig_list");
    plotrec* sum = run.lists ? run.lists->eigen_summary.get() : nullptr;
    export_file out;
    FILE* f = nullptr;
    int notice = 0;
    // f stays null when printing is not asked for or the file cannot be had; every later write
    // tests it, so the page is drawn either way.
    if (sum && sum->print && exporter::get_print_file(*sum, run, 1, sum->draw_count, out)) {
        f = out.f;
        notice = exporter::report_filename(*sum, run);
        exporter::print_header(*sum, run, f, false);
    }
    drawing& d = run.eigen_canvas;
    if (PlotWindow* w = run.pane_window(1)) d.attach(w, nullptr);
    clear_canvas(d);
    plotstyle* st = run.style(stylefamily::contour);
    d.setstyle(st);
    d.setlist(1);
    d.setwindowxy(0, 0, 1, 1, false);
    // Text size 40 is the fallback. The size also serves as a count of text lines per page height:
    // the status line at 2.0 / s stands at 0.05 for s = 40.
    const int s = st && st->textsize[0] > 0 ? st->textsize[0] : 40;
    if (st) d.settextcolor(st->label_color());
    d.settextstyle(st ? st->font : 0, s, 0, 0);
    d.settextjustify(0, 0);
    d.textxy(0.02, 0.95, run.title.c_str());
    d.settextjustify(1, 0);
    d.textxy(0.97, 0.95, run.date_text.c_str());
    // The product line uses the same anchor point as the date; the changed second argument of
    // settextjustify puts the two on different sides of it.
    d.settextjustify(1, 1);
    d.textxy(0.97, 0.95, (std::string(product_identity::product_name.c_str()) + " " +
                          product_identity::version.c_str()).c_str());
    d.settextjustify(0, 0);
    d.textxy(0.02, 2.0 / s, status_string(run).c_str());
    double y = 0.784;
    // A run without its answer says so above the eigenvalues it lists.
    if (!run.shortfall.empty()) {
        std::string line = "No answer: " + run.shortfall;
        d.textxy(0.05, y, line.c_str());
        if (f) std::fprintf(f, " %s\n", line.c_str());
        run.print_value(("  " + line + "\n").c_str());
        y -= 0.033;
    }
    std::vector<int> per_mode;
    if (!sum) {
        d.textxy(0.05, 0.85, "Eigenvalues:");
    } else {
        d.textxy(0.05, 0.85, sum->captions.count() ? sum->captions[1].c_str() : "");
        bool any = false;
        for (int k = 1; k <= sum->report_labels.count(); ++k) {
            // The report's tree is examined when there is one, else its expression. The run is
            // passed along so that an integral or value of an eigenfunction also counts as
            // belonging to a mode.
            tree* t = sum->report_trees.at(k) ? sum->report_trees.at(k) : sum->report_exprs.at(k);
            if (mode_dependent(t, &run)) {
                per_mode.push_back(k);
                continue;
            }
            std::string line = report_text(*sum, run, k);
            d.textxy(0.05, y, line.c_str());
            if (f) std::fprintf(f, " %s\n", line.c_str());
            run.print_value(("  " + line + "\n").c_str());
            y -= 0.033;
            any = true;
        }
        if (any) y -= 0.033;
    }
    // y0 keeps the height below the shared reports, where each column of modes starts. With
    // nothing above, y runs 0.784, 0.751 and so on; after 21 lines it is 0.091, below 0.1, so mode
    // 22 starts a second column at x = 0.55, y = 0.784.
    double x = 0.05, y0 = y;
    for (int m = 1; m <= run.modes; ++m) {
        char head[24];
        std::snprintf(head, sizeof head, "Mode %3d: ", m);
        std::string line = head;
        if (!sum) {
            double v = run.problem && m <= run.problem->eigenvalues.count() ? run.problem->eigenvalues[m] : 0;
            line += bstring::double_text(v, 8, false, true);
        } else {
            // The order matters: the mode is chosen, the old fits are dropped, and the summary's
            // fits are computed again before report_text reads them. Without this every mode would
            // show the values of an earlier one.
            run.set_mode(m);
            run.invalidate_fits(3);
            run.validate_fits(sum->fit_list);
            for (int k : per_mode) line += report_text(*sum, run, k) + "  ";
        }
        if (f) std::fprintf(f, " %s\n", line.c_str());
        run.print_value((line + "\n").c_str());
        d.textxy(x, y, line.c_str());
        y -= 0.033;
        if (y < 0.1) {
            x += 0.5;
            y = y0;
        }
    }
    publish_page(d.page);
    if (f) {
        // The result of closing is kept, since buffered output may fail as late as this. The
        // notice is taken down whether or not the file was written.
        bool ok = out.close();
        if (notice) run.clear_notice(notice);
        if (!ok && sum) exporter::report_unwritten(run, "Can't write Export FILE", sum->export_name.c_str(), out);
    }
    // This entry is the extra one in the callers' 1 + picture_count, so a group must already be
    // open when write is set.
    if (write && run.plotfile) {
        run.log("DUMP PLOT 1 Eigenvalues:\n");
        plot_header h;
        h.pane = 1, h.number = 1, h.mode = 0, h.outputs = 1;
        h.caption = "Eigenvalues:";
        write_plot_header(*run.plotfile, h);
        d.writeplot(*run.plotfile, 1);
    }
}

namespace {

// The records of the list drawn mode by mode, then those of no mode.
void perform_modes(plot_run& run, const nvector& list, bool to_file, bool counted) {
    // Grouping by mode means that all records of one mode are drawn while its solution is set. ON
    // GRID meshes are invalidated too, because their node positions follow the solution and would
    // otherwise keep the shape of the previous mode.
    for (int m = 1; m <= run.modes; ++m) {
        run.set_mode(m);
        run.invalidate_fits(3);
        if (run.lists) run.lists->bases.invalidate_ongrids();
        for (int k = 1; k <= list.count(); ++k) {
            plotrec& rec = run.lists->records[list[k]];
            if (rec.mode == m) {
                do_plot(run, rec, to_file, counted);
                run.progress_step(1);
            }
        }
    }
    // Records of mode 0 come last, and do_plot does not change the mode for them, so they are
    // drawn with the last mode still set.
    for (int k = 1; k <= list.count(); ++k) {
        plotrec& rec = run.lists->records[list[k]];
        if (rec.mode == 0) {
            do_plot(run, rec, to_file, counted);
            run.progress_step(1);
        }
    }
}

int picture_count(plot_run& run, const nvector& list) {
    int n = 0;
    for (int k = 1; k <= list.count(); ++k)
        if (is_picture_kind(run.lists->records[list[k]].kind)) ++n;
    return n;
}

}  // namespace

void show_eig_plots(plot_run& run) {
    QV_TRACE("doplot::show_eig_plots");
    const nvector& list = run.lists->plots;
    plot_lock lock(run, "show_eig_plots", list.count());
    run.progress_start("Plots", list.count());
    show_group(run, false);
    // One more than the pictures: eig_list writes the eigenvalue page as the first entry. The
    // group must be opened before it and ended after perform_modes.
    run.put_group(1 + picture_count(run, list));
    eig_list(run, true);
    perform_modes(run, list, true, true);
    end_group(run);
    if (run.pauseplots) run.info_box(product_identity::product_name.c_str(), "Pause");
}

void show_eig_monitors(plot_run& run) {
    QV_TRACE("doplot::show_eig_monitors");
    const nvector& list = run.lists->monitors;
    if (list.count() == 0) return;
    plot_lock lock(run, "show_eig_monitors", list.count());
    run.progress_start("Monitors", list.count());
    show_group(run, true);
    const bool hard = run.hardmonitor != 0;
    if (hard) run.put_group(1 + picture_count(run, list));
    // Unlike show_monitors there is no interval test here; every call with a non-empty list draws.
    eig_list(run, hard);
    perform_modes(run, list, hard, hard);
    if (hard) end_group(run);
}

// ---- one record ----

namespace {

// The mark of the run's computational mesh: its stage, grid and counts.  A
// regrid, a merge or a new stage's mesh changes it, and a plot mesh built on
// another mark is built again (its host cells would be stale, or gone).
std::uint64_t mesh_mark(const plot_run& run) {
    // Mixes the values one after another by xor and multiply, so their order counts as well. The
    // mesh address is included so that another mesh object with the same counts gives a different
    // mark.
    if (!run.mesh) return 0;
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint64_t v : {std::uint64_t(run.stage), std::uint64_t(run.grid_number), std::uint64_t(run.mesh->NODES),
                            std::uint64_t(run.mesh->NCELLS), std::uint64_t(reinterpret_cast<std::uintptr_t>(run.mesh))})
        h = (h ^ v) * 1099511628211ull;
    // The low bit is forced on so that the mark of a mesh is never 0, the value that stands for no
    // mesh here and in plotbase::built_for.
    return h | 1;
}

}  // namespace

// Draws or exports one record: mode and fits first, then geometry, picture box and range, then the
// drawing itself, and last the plot-file entry. counted marks an output that raises the record's
// number and writes its graphic exports; to_file adds the picture to the open group. A monitor on
// screen passes false for both.
void do_plot(plot_run& run, plotrec& rec, bool to_file, bool counted) {
    QV_TRACE("doplot::do_plot");
    run.bind_context();
    if (rec.mode) run.set_mode(rec.mode);
    if (counted) {
        // Raised before anything is drawn, because the exports and the plot-file header use the
        // number of the present output, which starts at 1.
        ++rec.draw_count;
        if (rec.pane) run.set_pane_count(rec.pane, rec.draw_count);
    }
    if (rec.kind != plotkind::historyplot) run.validate_fits(rec.fit_list);
    plotbase* base = nullptr;
    // Index 0 means the record has no geometry, which is accepted for kinds outside lineout to
    // vectorplot. The drawer calls below dereference base, hence the error here for the kinds
    // inside that span.
    if (rec.base_index != 0) {
        if (!run.lists || rec.base_index > run.lists->bases.count) Thrower::internal_error("BAD MESH NUMBER");
        base = &run.lists->bases[rec.base_index];
    } else if (rec.kind >= plotkind::lineout && rec.kind <= plotkind::vectorplot) {
        Thrower::internal_error("BAD MESH NUMBER");
    }
    if (base) {
        const std::uint64_t mark = mesh_mark(run);
        // The new mark is stored at once, though the mesh is built later; clearing pvalid is what
        // makes validate_plot_mesh do the work.
        if (base->built_for != mark) base->pvalid = 0, base->built_for = mark;
    }
    // A box of zero width in x is replaced by the bounds of the whole mesh. The empty box set by
    // plotbase::init (low 1e300, high -1e300) has a difference of -2e300 and so is not touched
    // here.
    if (base && base->zoombox[3] - base->zoombox[0] == 0 && run.mesh) {
        run.mesh->compute_bounds();
        const dbox3& b = run.mesh->bounds;
        base->zoombox[0] = b.min.x, base->zoombox[1] = b.min.y, base->zoombox[2] = b.min.z;
        base->zoombox[3] = b.max.x, base->zoombox[4] = b.max.y, base->zoombox[5] = b.max.z;
    }
    // The picture box: the plot mesh's extent when zoomed, restricted to regions or
    // moving unframed, else the zoom box; set again once a plot mesh is validated.
    auto picture_box = [&] {
        if (!base) return;
        bool fit = base->zoomed || base->OnRegion.count() > 0 || (run.moving && !base->framed);
        // fitbox is all zero until a plot mesh has been laid, so the first call may fall back to
        // the zoom box. If that is still empty, rec.box keeps its earlier values. The box order is
        // low x, low y, high x, high y, hence zoombox elements 3 and 4 for the high corner.
        if (fit && base->fitbox[2] > base->fitbox[0]) {
            for (int k = 0; k < 4; ++k) rec.box[k] = base->fitbox[k];
        } else if (base->zoombox[3] >= base->zoombox[0]) {
            rec.box[0] = base->zoombox[0], rec.box[1] = base->zoombox[1];
            rec.box[2] = base->zoombox[3], rec.box[3] = base->zoombox[4];
        }
    };
    picture_box();
    // An end without an expression gets the value of an empty range, low 1e300 or high -1e300,
    // which no real data would leave standing once the range is widened to it.
    rec.limits.lower = rec.range_low ? range_value(run, rec.range_low) : 1e300;
    rec.limits.upper = rec.range_high ? range_value(run, rec.range_high) : -1e300;
    if (rec.range_low && rec.range_high && rec.limits.lower == rec.limits.upper)
        Thrower::node_error(rec.range_high, "Zero Range Specified!");
    // The drawers are handed this copy, so rec.limits keeps the limits that were asked for.
    plotrange working = rec.limits;
    drawing& d = rec.canvas;
    if (rec.pane) {
        if (PlotWindow* w = run.pane_window(rec.pane)) d.attach(w, nullptr);
    }
    // PENWIDTH holds for this record's picture only.
    struct pen_scope {
        // The old width is saved when pen is declared, before setlinewidth changes it, and put
        // back by the destructor on every way out, early returns and exceptions included.
        std::uint16_t saved = default_line_width;
        ~pen_scope() { default_line_width = saved; }
    } pen;
    if (rec.pen_width) drawing::setlinewidth(rec.pen_width);
    clear_canvas(d);

    const int kind = rec.kind;
    plotstyle* st = run.style(style_family(kind));
    auto prepare = [&](int family) {
        plotstyle* s = run.style(family);
        d.setstyle(s);
        if (s) s->setscheme(rec.scheme, run.colorcycle, run.thermal_colors);
        d.setlist(1);
    };
    // The order is fixed: the labels must be on the page before it is published, and the graphic
    // exports then take the finished page. Uncounted drawings write no image files.
    auto finish = [&](bool reports) {
        plot_labels(rec, run, reports);
        publish_page(d.page);
        if (counted) export_graphics(run, rec);
    };
    // Exports return from here, so they are never written as plot-file entries, whatever to_file
    // says.
    if (is_export_kind(kind)) {
        switch (kind) {
        case plotkind::tblexport: exporter::table_export(rec, run); break;
        case plotkind::cdfexport: exporter::cdf_export(rec, run); break;
        case plotkind::tecpexport: exporter::tecp_export(rec, run); break;
        case plotkind::xferexport: exporter::transfer_export(rec, run); break;
        case plotkind::vtkexport: exporter::vtk_export(rec, run); break;
        default: exporter::vtklin_export(rec, run); break;
        }
        run.test_interrupt();
        return;
    }
    switch (kind) {
    case plotkind::historyplot:
        prepare(stylefamily::history);
        time_plot(rec, run, working);
        if (!rec.print_only) finish(true);
        break;
    case plotkind::summaryplot:
    case plotkind::modesummaryplot:
        d.setstyle(st);
        d.setlist(1);
        summary_plot(rec, run);
        finish(false);
        break;
    case plotkind::noplot:
        break;
    case plotkind::lineout:
        // An array plot is drawn directly; any other elevation falls through to its registered
        // drawer.
        if (rec.array_plot) {
            prepare(stylefamily::line);
            array_plot(rec, run, working);
            if (!rec.print_only) finish(true);
            break;
        }
        [[fallthrough]];
    default: {
        // Array plots of the remaining kinds are denied a drawer on purpose of this test and so
        // end in the unimplemented frame.
        kind_drawer drawer = rec.array_plot ? nullptr : get_kind_drawer(kind);
        if (kind > plotkind::modesummaryplot || kind == plotkind::flowplot || !drawer) {
            // Kind 8, a picture kind without its drawing, or an unknown code.
            d.setstyle(run.style(stylefamily::contour));
            if (kind != plotkind::noplot && kind < plotkind::count) {
                message_frame(d, "UNIMPLEMENTED PLOT FORM");
                publish_page(d.page);
            }
            break;
        }
        bool needs_mesh = kind == plotkind::gridplot || kind == plotkind::contourplot ||
                          kind == plotkind::surfaceplot || kind == plotkind::vectorplot;
        // The tests run left to right: base and run.mesh must exist before validation dereferences
        // them. A result of 0 means there is nothing to draw in the chosen domain.
        if (needs_mesh && (!base || !run.mesh || !base->validate_plot_mesh(*run.mesh, run.context()))) {
            if (!rec.print_only) empty_domain_frame(d, st);
            break;
        }
        if (needs_mesh) picture_box();
        prepare(style_family(kind));
        draw_result r = drawer(rec, run, *base, working);
        // PRINT of a contour or surface plot: the field on a grid of the picture box.
        if ((r == drawn || r == printed_only) && rec.print && !rec.traces &&
            (kind == plotkind::contourplot || kind == plotkind::surfaceplot))
            exporter::print_2dplot(rec, run, *base, 1,
                                   kind == plotkind::contourplot && rec.functions.count == 2 ? 2 : 0);
        // PRINT of a vector plot: its two components on the same grid.
        if ((r == drawn || r == printed_only) && rec.print && kind == plotkind::vectorplot)
            exporter::print_2dplot(rec, run, *base, rec.vector_data);
        // PRINT of an elevation: its values along the line.
        if ((r == drawn || r == printed_only) && rec.print && kind == plotkind::lineout)
            exporter::print_lineout(rec, run, *base);
        // Labels, publishing and graphic exports follow a drawn picture that is not print-only; a
        // printed_only result gets none of them. The turning offer comes last, when the picture is
        // complete.
        if (r == empty_domain) {
            if (!rec.print_only) empty_domain_frame(d, st);
        } else if (r == arithmetic_error) {
            arithmetic_error_frame(run, d);
        } else if (r == drawn && !rec.print_only) {
            finish(true);
            offer_turn(run, rec);
        }
        break;
    }
    }
    if (kind == plotkind::noplot) return;
    // The error and empty-domain frames reach this point too and are written as entries, which
    // keeps the group in step with the picture count announced by put_group.
    if (to_file)
        write_entry(run, rec);
    else
        run.test_interrupt();
}

// ---- error frames ----

void message_frame(drawing& d, const char* text) {
    d.setlist(1);
    d.frame_axes(0, 0, 1, 1, 0, false);
    d.settextjustify(0.5f, 0.5f);
    d.settextstyle(1, 20, 0, 0);
    const palette& p = palette_for_mode(color_mode);
    d.settextcolor(p.red);
    d.setcolor(p.red);
    d.textxy(0.5, 0.5, text);
}

void arithmetic_error_frame(plot_run& run, drawing& d) {
    message_frame(d, "ARITHMETIC ERROR");
    // Raises the debug level to 2 but never lowers a higher one.
    if (run.debug_drawing < 2) run.debug_drawing = 2;
    publish_page(d.page);
}

void empty_domain_frame(drawing& d, plotstyle* style) {
    d.setstyle(style);
    message_frame(d, "EMPTY PLOT DOMAIN");
    publish_page(d.page);
}

// ---- exports ----

std::string export_graphics(plot_run& run, plotrec& rec) {
    // Writes the record's canvas in every format with a non-zero size and returns one "name
    // FORMAT" line per file written, joined by newlines; the result is empty if none was asked for
    // or there is no page.
    QV_TRACE("doplot::export_graphics");
    bool any = false;
    for (int f = 0; f < imageformat::count; ++f) any = any || rec.export_size[f] != 0;
    if (!any || !rec.canvas.page) return "";
    if (rec.has_file) {
        std::string why = exporter::check_file_name(rec.file_name.c_str());
        if (!why.empty()) Thrower::parse_error(rec.command_pos, why.c_str());
    }
    exporter::print_file_name(rec, run, "", false, 2, rec.draw_count);
    // The formats in the order EMF, EPS, PNG, XPM, BMP, PPM, each with its export code.
    static const int order[6] = {imageformat::emf, imageformat::eps, imageformat::png,
                                 imageformat::xpm, imageformat::bmp, imageformat::ppm};
    // Codes for exportplot, matched to order by position: EMF 4, EPS 5, PNG 1, XPM 3, BMP 0, PPM
    // 2.
    static const int codes[6] = {4, 5, 1, 3, 0, 2};
    std::string written;
    for (int k = 0; k < 6; ++k) {
        int f = order[k];
        if (!rec.export_size[f]) continue;
        std::string why;
        try {
            why = rec.canvas.exportplot(rec.export_name.c_str(), codes[k], rec.export_size[f], rec.export_option[f]);
        } catch (const rt_exception& e) {
            // A thrown error becomes the same kind of text as a returned one, so one failing
            // format does not stop those after it.
            why = e.message;
        }
        if (!why.empty()) {
            // Puts a message of several lines on one line: "a\nb" becomes "a: b". The replacement
            // holds no newline, so the search ends.
            for (std::size_t at; (at = why.find('\n')) != std::string::npos;) why.replace(at, 1, ": ");
            // A failed EMF, code 4, is passed over without a message; the other formats report
            // theirs.
            if (codes[k] != 4) run.unwritten(("Can't export " + std::string(image_format_names[f]) + ": " + why).c_str());
            continue;
        }
        if (!written.empty()) written += "\n";
        written += std::string(rec.export_name.c_str()) + " " + image_format_names[f];
    }
    return written;
}

// Redraws a turned surface or GRID(f, g, h) picture without going through do_plot, so no fits or
// plot mesh are brought up to date and the output count stays as it is. Other kinds, or a record
// whose kept data are missing, get a warning.
void redo_plot(plot_run& run, plotrec& rec, PlotWindow* window) {
    QV_TRACE("doplot::redo_plot");
    drawing& d = rec.canvas;
    if (window) d.attach(window, nullptr);
    try {
        // The picture and its legend are drawn again from what the last
        // drawing kept (the solver may be changing the mesh meanwhile); the
        // texts around them (list 0) stay as they were drawn.
        if (d.page)
            for (int k = 1; k < 3; ++k) d.page->list(k)->erase_load();
        d.setlist(1);
        // An index out of range gives null here and leads to the warning below, where do_plot
        // would throw.
        plotbase* base = run.lists && rec.base_index >= 1 && rec.base_index <= run.lists->bases.count
                             ? &run.lists->bases[rec.base_index]
                             : nullptr;
        if (rec.kind == plotkind::gridplot3 && base && rec.surface) {
            d.setstyle(run.style(stylefamily::grid));
            doplot3::redraw_grid3(rec, *base);
        } else if (rec.kind == plotkind::surfaceplot && base && base->pmesh && rec.data2d.count() >= 1 &&
                   rec.data2d[1].count() >= base->pmesh->NODES) {
            plotstyle* s = run.style(stylefamily::surface);
            d.setstyle(s);
            if (s) s->setscheme(rec.scheme, run.colorcycle, run.thermal_colors);
            // Levels given by the user are passed with a contour count of 0; otherwise the levels
            // of the last drawing are reused, with a count of at least 1.
            if (rec.levels.count() > 0)
                plot::surface_plot(rec, *base, rec.levels, 0);
            else
                plot::surface_plot(rec, *base, rec.levels_used, std::max<int>(rec.contours, 1));
        } else {
            run.warning_box(run.problem_name.c_str(), "illegal rotation request");
        }
    } catch (const rt_exception& e) {
        // Errors end here instead of reaching the pane that asked for the turn, and the page is
        // published afterwards in either case.
        std::printf("Redo_Plot Runtime Exception: %s\n", e.message.c_str());
        run.info_box("Redo_Plot", e.message.c_str());
    }
    publish_page(d.page);
}

// ---- texts ----

std::string status_string(const plot_run& run) {
    std::string s = run.problem_name.c_str();
    s += ":  ";
    if (run.time_dependent) {
        s += "Cycle=" + std::to_string(run.cycle);
        s += "  Time=" + bstring::double_text(run.time, 6, false, true);
        s += "  dt=" + bstring::double_text(run.timestep, 6, false, true);
    } else {
        s += "Grid#" + std::to_string(run.grid_number);
    }
    int nodes = 0, cells = 0;
    if (run.mesh) {
        // Dead nodes and cells still occupy numbers up to NODES and NCELLS, so the live ones are
        // counted one by one. Without a mesh both counts read 0.
        for (int k = 1; k <= run.mesh->NODES; ++k) nodes += run.mesh->node_live(k) ? 1 : 0;
        for (int k = 1; k <= run.mesh->NCELLS; ++k) cells += run.mesh->cell_live(k) ? 1 : 0;
    }
    s += "  P" + std::to_string(run.order);
    s += "  Nodes=" + std::to_string(nodes);
    s += " Cells=" + std::to_string(cells);
    s += " RMS Err=" + bstring::double_text(run.rms_error, 6, true, false);
    return s;
}

// Writes the title, status, report and date texts around a picture. It takes sizes and colour from
// the style already set on the canvas, so setstyle must come first; without a page it does
// nothing. The context is bound again because the reports are evaluated here.
void plot_labels(plotrec& rec, plot_run& run, bool with_reports) {
    QV_TRACE("doplot::plot_labels");
    drawing& d = rec.canvas;
    if (!d.page) return;
    run.bind_context();
    plotstyle* st = d.style;
    const int s1 = st && st->textsize[0] > 0 ? st->textsize[0] : 40;
    const int s2 = st && st->textsize[1] > 0 ? st->textsize[1] : 45;
    const int font = st ? st->font : 0;
    // The texts go to list 0, apart from the picture, which lets redo_plot clear lists 1 and 2 and
    // keep them.
    d.setlist(0);
    d.setwindowxy(0, 0, 1, 1, false);
    if (st) d.settextcolor(st->label_color());
    d.settextstyle(font, s1, 0, 0);
    d.settextjustify(0, 0);
    d.textxy(0.02, 0.95, run.title.c_str());
    // Height of one text line as a fraction of the page. With s1 = 40 it is 0.025, which puts the
    // status at 0.05 and the line of reports and integrals below it at 0.025.
    const double h = 1.0 / s1;
    d.settextstyle(font, s2, 0, 0);
    d.textxy(0.02, 2 * h, status_string(run).c_str());
    std::string third;
    if (rec.mode && run.problem && rec.mode <= run.problem->eigenvalues.count())
        third += "Mode " + std::to_string(rec.mode) + "  Lambda=" +
                 bstring::double_text(run.problem->eigenvalues[rec.mode], 6, false, true) + "  ";
    if (run.stages > 1) third += "Stage " + std::to_string(run.stage) + "  ";
    if (with_reports)
        for (int k = 1; k <= rec.report_labels.count(); ++k) third += report_text(rec, run, k) + "  ";
    if (rec.integrate) {
        // Codes 5 and 6 are the cylindrical systems, where an integral may be taken over the plane
        // or over the rotated body, so the label says which: a contour plot shows "Vol_Integral= "
        // with integrate_surface set and "Area_Integral= " without.
        const bool axisym = run.coord_code == 5 || run.coord_code == 6;
        const char* prefix = "";
        if (axisym) {
            if (rec.kind == plotkind::lineout)
                prefix = rec.integrate_surface ? "Surf_" : "Line_";
            else if (rec.kind == plotkind::contourplot || rec.kind == plotkind::surfaceplot)
                prefix = rec.integrate_surface ? "Vol_" : "Area_";
        }
        const int n = rec.integrals.count();
        for (int k = 1; k <= n; ++k) {
            third += prefix;
            // A single integral needs no letter; with several, each carries the character that
            // curve_char gives for its number.
            if (n == 1) {
                third += "Integral= ";
            } else {
                third += "Integral(";
                third += char(drawing::curve_char(k));
                third += ")= ";
            }
            third += bstring::double_text(rec.integrals[k], 8, false, true) + " ";
        }
    }
    if (!third.empty()) d.textxy(0.02, h, third.c_str());
    d.settextstyle(font, s1, 0, 0);
    d.settextjustify(1, 0);
    d.textxy(0.97, 0.95, run.date_text.c_str());
    d.settextjustify(1, 1);
    d.textxy(0.97, 0.95, (std::string(product_identity::product_name.c_str()) + " " +
                          product_identity::version.c_str()).c_str());
    d.settextjustify(0, 0);
}

}  // namespace doplot
