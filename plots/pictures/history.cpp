// The history store, its thinning, history and summary pictures.
#include "plots/pictures/history.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/runtime/mutex.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "drawing/drawing.h"
#include "expr/eval/evalat.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/mxeval.h"
#include "mesh/model/compmesh.h"
#include "plots/exports/exporter.h"
#include "plots/pictures/lineplot.h"
#include "plots/plotrun.h"
#include "plots/plotsetup.h"

namespace doplot {

namespace {

// The tree of function f for a region: the analysed one, else the one written.
tree* function_tree(const plotrec& rec, int f, int region) {
    // Region trees may be fewer than the functions, or have no entry for this region; in both
    // cases the function as written is used.
    tree* t = nullptr;
    if (f <= rec.region_trees.count) t = rec.region_trees[f].at(region);
    return t ? t : rec.functions.at(f);
}

// Rows (functions, or modes as curves) and columns (AT points, or modes) of a history.
void history_shape(const plotrec& rec, const plot_run& run, int& rows, int& columns) {
    // Modes replace either the functions (mode_select 1) or the AT points (mode_select 2). Two
    // functions at three points give 2 by 3; with mode_select 1 and four modes the same points
    // give 4 by 3. The lower limit of 1 gives a history without AT points its single column.
    rows = rec.mode_select == 1 ? run.modes : rec.functions.count;
    columns = rec.mode_select == 2 ? run.modes : rec.at_points.count;
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
}

// Sizes a record's store when the reader left it empty.
void ready_store(plotrec& rec, const plot_run& run) {
    int rows = 0, columns = 0;
    history_shape(rec, run, rows, columns);
    // A store that is already large enough is kept, because sizing it again at every time step
    // would lose the values recorded so far.
    if (rec.history.count() >= rows && rows >= 1 && rec.history[1].count() >= columns) return;
    rec.size_history(rows, columns);
}

// The position of AT point a.
void at_position(plotrec& rec, plot_run& run, int a, double xyz[3]) {
    // Coordinates that the evaluation below does not set stay 0, as in a problem of fewer than
    // three dimensions.
    xyz[0] = xyz[1] = xyz[2] = 0;
    // A named point tied to a mesh node is where the node is now (it moves with a moving mesh).
    const int named = a <= rec.at_nodes.count() ? rec.at_nodes[a] : 0;
    if (run.ctx && named > 0 && treeval::tied_point_position(*run.ctx, named, xyz)) return;
    tree* t = rec.at_points.at(a);
    if (t && run.ctx) treeval::eval_point(*run.ctx, xyz, t, run.dimension);
}

// The value of function row f at AT point a (0 outside the mesh).
double value_at(plotrec& rec, plot_run& run, int f, const double xyz[3]) {
    // A point outside the mesh records 0.
    if (run.locate(xyz[0], xyz[1], xyz[2], 0.01) <= 0) return 0;
    // The locate call above must come first: it selects the cell whose region picks the tree and
    // in which the function is evaluated.
    return run.eval_here(function_tree(rec, f, run.cell_region()));
}

// The curves in the grid list over the horizontal range of xs and the value
// range (the RANGE limits, widened by the data unless FIXED RANGE): the rows
// x columns curves (row r's column c at (r - 1) columns + c) framed by the
// line plot (its log axes, margins and value-axis title), row 1 drawn by
// plot::line_plot and every further row added with its curve character.
// With several curves each is tagged: the row's character first when there
// are several rows, then the column's letter when there are several columns.
void draw_curves(plotrec& rec, plotrange& range, const dvector& xs, dvector2& curves, int rows, int columns,
                 const char* xlabel, double vmin, double vmax) {
    drawing& d = rec.canvas;
    double lo = range.lower, hi = range.upper;
    // Limits at or beyond 1e299 in size count as unset, so even a fixed range falls back on the
    // data when either limit is missing.
    if (!rec.fixed_range || lo >= 1e299 || hi <= -1e299) {
        lo = std::min(lo, vmin);
        hi = std::max(hi, vmax);
    }
    // A flat or undefined range is opened so that the axis has a length: 5..5 becomes 4.5..5.5,
    // 0..0 becomes -1..1, and a range that is not finite also becomes -1..1. Writing the test as
    // !(hi > lo) catches NaN as well.
    if (!(hi > lo)) {
        double m = std::fabs(lo) > 0 && std::isfinite(lo) ? 0.1 * std::fabs(lo) : 1;
        if (!std::isfinite(lo)) lo = hi = 0;
        lo -= m, hi += m;
    }
    range.data_min = vmin, range.data_max = vmax;
    const int count = xs.count();
    double x0 = xs[1], x1 = xs[count];
    // The whole vector is searched because the abscissae need not rise: a history drawn against an
    // expression can turn back.
    for (int i = 1; i <= count; ++i) x0 = std::min(x0, xs[i]), x1 = std::max(x1, xs[i]);
    if (!(x1 > x0)) x0 -= 0.5, x1 += 0.5;
    const int n = rows * columns;
    // digit and letter are the places of the two tags, with 0 for no tag. Two rows of three
    // columns give 1 and 2, one row of three columns gives 0 and 1, and two rows of one column
    // give 1 and 0.
    const int digit = n > 1 && rows > 1 ? 1 : 0;
    const int letter = n > 1 && columns >= 2 ? digit + 1 : 0;
    d.setlist(1);
    const double box[4] = {x0, lo, x1, hi};
    for (int r = 1; r <= rows; ++r) {
        dvector2 row(columns);
        for (int c = 1; c <= columns; ++c) row[c].copy_serial(curves[(r - 1) * columns + c]);
        // The first row has to go first because it sets up the frame that the others are added to.
        // Later rows pass the number of curves before them: row 2 of three columns starts after
        // curve 3.
        if (r == 1) plot::line_plot(rec, box, xs, row, xlabel, digit, letter, n);
        else plot::add_line_plot(rec, xs, row, char(drawing::curve_char(r)), digit, letter, columns * (r - 1), n);
    }
}

// The legend column: the picture's name and the function labels in their
// curve colours; modes > 1 (an eigenvalue history) adds the line naming the
// modes drawn: "Modes 1-n" when they are the rows, "Modes a-x" (the letters
// of the columns) when they are the columns.
void curve_legend(plotrec& rec, const char* name, int modes = 0) {
    drawing& d = rec.canvas;
    plotstyle* st = d.style;
    const int s = st ? st->textsize[0] : 40;
    d.setlist(2);
    // The window is s units high, so one unit is one text line and the positions below are simply
    // line numbers counted down from the top.
    d.setwindowxy(0, 0, 20, s, false);
    d.settextjustify(0, 0);
    d.settextstyle(st ? st->font : 0, s, 0, 0);
    if (st) d.settextcolor(st->label_color());
    d.textxy(1, s - 2, name);
    const int nf = std::max(rec.functions.count, 1);
    for (int k = 1; k <= rec.functions.count; ++k) {
        std::string label = k <= rec.function_labels.count() ? rec.function_labels[k].c_str() : "";
        // A single function needs no curve character to tell it apart, so its label stands alone.
        if (rec.functions.count > 1) {
            char head[8];
            std::snprintf(head, sizeof head, "%c: ", drawing::curve_char(k));
            label = head + label;
        }
        d.level_color(k, nf);
        // With s = 40 the labels stand at 36, 35 and so on. The modes line uses the next free
        // place, 34 after two labels.
        d.textxy(1, s - 4 - (k - 1), label.c_str());
    }
    if (modes > 1 && (rec.mode_select == 1 || rec.mode_select == 2)) {
        char line[32];
        if (rec.mode_select == 1)
            std::snprintf(line, sizeof line, "Modes 1-%d", modes);
        else
            std::snprintf(line, sizeof line, "Modes a-%c", char(drawing::level_letter(modes)));
        if (st) d.settextcolor(st->label_color());
        d.textxy(1, s - 4 - rec.functions.count, line);
    }
}

}  // namespace

void history_point(plot_run& run, double t) {
    QV_TRACE("doplot::history_point");
    // Without histories the time is not recorded either, so history_times stays empty.
    if (!run.lists || run.lists->histories.count() == 0) return;
    // The lock covers the time and all the values that belong to it, so another holder of
    // plot_lock never finds a time without its values.
    MutexLocker lock(run.plot_lock, "history_point");
    run.history_times.append(t);
    double saved_time = run.time;
    // The values must belong to time t, which may differ from the run's current time. The context
    // is bound again after the change here and once more after the old time is put back.
    run.time = t;
    run.bind_context();
    const nvector& list = run.lists->histories;
    for (int k = 1; k <= list.count(); ++k) {
        plotrec& rec = run.lists->records[list[k]];
        ready_store(rec, run);
        run.validate_fits(rec.fit_list);
        int rows = 0, columns = 0;
        history_shape(rec, run, rows, columns);
        // Without AT points the functions are global values, evaluated with the trees of region 1
        // once for each row and column.
        if (rec.at_points.count == 0) {
            for (int c = 1; c <= columns; ++c) {
                if (rec.mode_select == 2) run.set_mode(c);
                for (int r = 1; r <= rows; ++r) {
                    if (rec.mode_select == 1) run.set_mode(r);
                    // The global point is set again after every change of mode, so that each
                    // evaluation starts from the same state.
                    run.global_point();
                    // When the modes are the rows, only function 1 is recorded, once for each
                    // mode.
                    int f = rec.mode_select == 1 ? 1 : r;
                    rec.history[r][c].append(run.eval_here(function_tree(rec, f, 1)));
                }
            }
        } else {
            // The finder must be ready before value_at locates a point in the mesh.
            run.ready_finder();
            for (int a = 1; a <= rec.at_points.count; ++a) {
                double xyz[3];
                run.global_point();
                // The position is found once for each point and then shared by all rows, so every
                // function is taken at the same place.
                at_position(rec, run, a, xyz);
                for (int r = 1; r <= rows; ++r) {
                    if (rec.mode_select == 1) run.set_mode(r);
                    int f = rec.mode_select == 1 ? 1 : r;
                    // A value is appended even for a point outside the mesh. Skipping it would
                    // shift the series against history_times, and compress_history would then
                    // leave it alone because of its length.
                    rec.history[r][a].append(value_at(rec, run, f, xyz));
                }
            }
        }
        // The abscissa is recorded at the same moment as the curves, which keeps entry i of
        // vs_values paired with entry i of each series.
        if (rec.history_vs && rec.vs_expr) {
            run.global_point();
            rec.vs_values.append(run.eval_here(rec.vs_expr));
        }
    }
    run.time = saved_time;
    run.bind_context();
    // Thinning waits until every series has its new value, since it picks out the series by a
    // length equal to that of the times.
    if (run.history_times.count() > run.history_limit) compress_history(run);
}

void compress_history(plot_run& run) {
    QV_TRACE("doplot::compress_history");
    dvector& T = run.history_times;
    const int N = T.count();
    if (N < 1 || !run.lists) return;
    // Each bin leaves at most two entries, so the store shrinks to about two thirds of the limit
    // and has room to grow again: a limit of 300 gives 99 bins and about 200 entries.
    const int bins = run.history_limit / 3 - 1;
    // A limit of 3 to 5 gives no bins, and the infinite width then puts everything into one. A
    // width of zero or less turns grouping off in the loop below.
    const double w = bins == 0 ? HUGE_VAL : (T[N] - T[1]) / bins;
    // Every series that runs along the times (those of another length are left alone).
    std::vector<dvector*> series;
    const nvector& list = run.lists->histories;
    for (int k = 1; k <= list.count(); ++k) {
        plotrec& rec = run.lists->records[list[k]];
        for (int r = 1; r <= rec.history.count(); ++r)
            for (int c = 1; c <= rec.history[r].count(); ++c)
                if (rec.history[r][c].count() == N) series.push_back(&rec.history[r][c]);
        if (rec.vs_values.count() == N) series.push_back(&rec.vs_values);
    }
    // Thinning works in place. out stays below j, and a bin's smallest and largest values are
    // found before anything is written, so only entries already read are overwritten.
    int out = 0;
    int j = 1;
    while (j <= N) {
        const double t0 = T[j];
        int k = j;
        // A bin ends with the first time at least w after its start, or with the last time. Bins
        // follow the recorded times, so a long gap makes no empty bins.
        if (j < N && w > 0) {
            k = j + 1;
            while (k < N && T[k] - t0 < w) ++k;
        }
        if (k - j + 1 >= 3) {
            const double span = T[k] - t0;
            // Keeping the smallest and largest value lets short peaks survive repeated thinning.
            // The smallest is written first even if it came later in time.
            for (dvector* s : series) {
                double lo = (*s)[j], hi = (*s)[j];
                for (int i = j + 1; i <= k; ++i) lo = std::min(lo, (*s)[i]), hi = std::max(hi, (*s)[i]);
                (*s)[out + 1] = lo;
                (*s)[out + 2] = hi;
            }
            // The two kept values stand at one quarter and three quarters of the bin: a bin from 0
            // to 8 gets the times 2 and 6.
            T[out + 1] = t0 + 0.25 * span;
            T[out + 2] = t0 + 0.75 * span;
            out += 2;
        } else {
            // One or two entries are copied as they are, because replacing them by two would save
            // nothing.
            for (int i = j; i <= k; ++i) {
                ++out;
                for (dvector* s : series) (*s)[out] = (*s)[i];
                T[out] = T[i];
            }
        }
        j = k + 1;
    }
    // The counts are cut only after the last bin, and all to the same value, so the series still
    // match the times.
    T.set_count(out);
    for (dvector* s : series) s->set_count(out);
}

double integrate_curve(const dvector& x, const dvector& y) {
    // Vectors of different length are integrated over their common part; fewer than two points
    // give 0.
    const int n = std::min(x.count(), y.count());
    if (n < 2) return 0;
    double sum = 0;
    int i = 1;
    // Takes two intervals at a time and integrates the parabola through their three points. The
    // intervals may differ in width, as recorded times usually do.
    while (i + 2 <= n) {
        const double h1 = x[i + 1] - x[i], h2 = x[i + 2] - x[i + 1], H = h1 + h2;
        if (h1 == 0 || h2 == 0) {
            // Repeated abscissae: the parabola is not defined, the trapezoids are.
            sum += h1 * (y[i] + y[i + 1]) / 2 + h2 * (y[i + 1] + y[i + 2]) / 2;
        } else {
            // d1 and d2 are the divided differences of y(i) + d1 u + d2 u (u - h1), integrated
            // from u = 0 to H. For y = x * x at 0, 1 and 3 they are 1 and 1, and the sum is 0 + 0
            // + 27 / 3 = 9, the exact integral.
            const double d1 = (y[i + 1] - y[i]) / h1;
            const double d2 = ((y[i + 2] - y[i]) / H - d1) / h2;
            sum += y[i] * H + H * H * (d1 - d2 * h1) / 2 + d2 * H * H * H / 3;
        }
        i += 2;
    }
    if (i + 1 == n) sum += (x[i + 1] - x[i]) * (y[i] + y[i + 1]) / 2;
    return sum;
}

std::string report_text(plotrec& rec, plot_run& run, int item) {
    std::string text = item <= rec.report_labels.count() ? rec.report_labels[item].c_str() : "";
    // The analysed tree goes before the expression as written. An item with neither is plain text,
    // and its label is returned without a value.
    tree* t = rec.report_trees.at(item);
    if (!t) t = rec.report_exprs.at(item);
    if (!t) return text;
    run.global_point();
    bstring v;
    v.format_double(run.eval_here(t), 8, false, true);
    return text + "= " + v.c_str();
}

void time_plot(plotrec& rec, plot_run& run, plotrange& range) {
    QV_TRACE("doplot::time_plot");
    drawing& d = rec.canvas;
    const dvector& T = run.history_times;
    // The horizontal values and the first stored index.
    const dvector* X = &T;
    // first and count select the stretch of the store to draw. A history against an expression
    // takes all its values and ignores both windows; a window length goes before a from-to window.
    int first = 1, count = T.count();
    std::string xlabel = run.time_label.length ? run.time_label.c_str() : run.coord_name(4);
    if (rec.history_vs) {
        X = &rec.vs_values;
        count = X->count();
        xlabel = rec.vs_label.c_str();
    } else if (rec.window_length > 0) {
        while (first <= T.count() && T[first] < run.time - rec.window_length) ++first;
        // With times 0 to 10 in steps of 1, the run at 10 and a window of 3, first stops at entry
        // 8 (time 7) and count is 4.
        count = T.count() - first + 1;
    } else if (rec.window_to > rec.window_from) {
        while (first <= T.count() && T[first] < rec.window_from) ++first;
        // last starts just before first, so a window that holds no times gives a count of 0 and
        // the plot ends below.
        int last = first - 1;
        while (last + 1 <= T.count() && T[last + 1] <= rec.window_to) ++last;
        count = last - first + 1;
    }
    int rows = 0, columns = 0;
    history_shape(rec, run, rows, columns);
    // Cleared before the early return, so that positions from an earlier drawing are not kept.
    rec.at_positions.create(0);
    if (count < 2) return;
    dvector xs(count);
    for (int i = 1; i <= count; ++i) xs[i] = (*X)[first + i - 1];

    // Only a 2-D plot on a page gets the small mesh outline in list 2, with the letters of the AT
    // points written over it below.
    if (!rec.print_only && run.mesh && run.dimension == 2 && d.page) {
        d.setlist(2);
        boundsrec bounds;
        viewspec view;
        plot::outline_mesh(*run.mesh, d, bounds, view, run.coord_name(1), run.coord_name(2), run.coord_name(3));
        d.settextjustify(0.5f, 0.5f);
    }
    run.global_point();
    for (int a = 1; a <= rec.at_points.count; ++a) {
        double xyz[3];
        at_position(rec, run, a, xyz);
        // Positions are collected even when nothing is drawn, because the exported DATA lines name
        // them.
        rec.at_positions.append(dpoint3{xyz[0], xyz[1], xyz[2]});
        if (!rec.print_only && run.dimension == 2 && d.page) {
            d.level_color(a, rows * columns);
            char letter[2] = {char(drawing::level_letter(a)), 0};
            d.textxy(xyz[0], xyz[1], letter);
        }
    }

    export_file out;
    FILE* f = nullptr;
    int notice = 0;
    if (rec.print) exporter::check_format(rec, rows * columns);
    // f stays null when nothing is to be printed or no file could be had, and the export steps
    // below depend on it alone.
    if (rec.print && exporter::get_print_file(rec, run, 1, rec.draw_count, out)) {
        f = out.f;
        notice = exporter::report_filename(rec, run);
        exporter::print_header(rec, run, f, false);
        // Without a FORMAT the file holds whole vectors, the abscissae first and then each curve.
        // With one, it is written entry by entry after all curves are known.
        if (!rec.has_format) {
            std::fprintf(f, "\n %s  %d\n", exporter::quote_name(xlabel.c_str()).c_str(), count);
            exporter::print_values(f, &xs[1], count);
        }
    }
    const char* caption = rec.captions.count() ? rec.captions[1].c_str() : "";
    double vmin = HUGE_VAL, vmax = -HUGE_VAL;
    dvector2 curves(rows * columns);
    if (rec.history_integrals.count() < rows) rec.history_integrals.Create(rows);
    for (int r = 1; r <= rows; ++r) {
        if (rec.history_integrals[r].count() < columns) rec.history_integrals[r].create(columns);
        for (int c = 1; c <= columns; ++c) {
            dvector& curve = curves[(r - 1) * columns + c];
            curve.create(count);
            // A missing series is marked by letting s refer to curve itself; the address test
            // below then fills the curve with zeros. Entries beyond the end of a short series are
            // also 0.
            const dvector& s = rec.history.count() >= r && rec.history[r].count() >= c ? rec.history[r][c] : curve;
            for (int i = 1; i <= count; ++i) {
                int at = first + i - 1;
                curve[i] = &s != &curve && at <= s.count() ? s[at] : 0.0;
                vmin = std::min(vmin, curve[i]);
                vmax = std::max(vmax, curve[i]);
            }
            // xs and curve hold only the chosen window, so the integral covers what is shown and
            // not the whole history.
            if (rec.integrate) rec.history_integrals[r][c] = integrate_curve(xs, curve);
            if (f && !rec.has_format) {
                const char* label = r <= rec.function_labels.count() ? rec.function_labels[r].c_str() : "";
                // A column without an AT position of its own, as in a history of global values, is
                // labelled without coordinates.
                if (rec.at_points.count == 0 || c > rec.at_positions.count()) {
                    std::fprintf(f, "\n DATA { %s : %s }\n", exporter::comment_name(caption).c_str(),
                                 exporter::comment_name(label).c_str());
                } else {
                    const dpoint3& p = rec.at_positions[c];
                    std::fprintf(f, "\n DATA { %s : %s AT (%g", exporter::comment_name(caption).c_str(),
                                 exporter::comment_name(label).c_str(), p.x);
                    if (run.dimension >= 2) std::fprintf(f, ",%g", p.y);
                    if (run.dimension >= 3) std::fprintf(f, ",%g", p.z);
                    std::fputs(") }\n", f);
                }
                if (rec.integrate) std::fprintf(f, "{ Integral=%14.10e }\n", rec.history_integrals[r][c]);
                exporter::print_values(f, &curve[1], count);
            }
        }
    }
    // Turns the curves into rows: each line holds entry i of all curves, function by function and
    // within each function column by column.
    if (f && rec.has_format) {
        dvector values(rows * columns);
        for (int i = 1; i <= count; ++i) {
            for (int k = 1; k <= rows * columns; ++k) values[k] = curves[k][i];
            const double xyz[3] = {0, 0, 0};
            // In a plain history the abscissa is the time itself. Against an expression the time
            // has to be fetched from the store, with 0 where none was recorded.
            double t = rec.history_vs ? (first + i - 1 <= T.count() ? T[first + i - 1] : 0) : xs[i];
            exporter::print_point(f, xs[i], 0, xyz, 0, t, values, rec.format.c_str(), rec.format_pos, false);
        }
    }
    if (f) {
        // The close is checked because buffered output can still fail there. The file name notice
        // is cleared before a failure is reported.
        bool ok = out.close();
        if (notice) run.clear_notice(notice);
        if (!ok) exporter::report_unwritten(run, "Can't write Export FILE", rec.export_name.c_str(), out);
    }
    // Export and integrals are finished by now, so a print-only record or one without a page loses
    // only the picture.
    if (rec.print_only || !d.page) return;

    curve_legend(rec, "HISTORY", run.eigen ? run.modes : 0);
    draw_curves(rec, range, xs, curves, rows, columns, xlabel.c_str(), vmin, vmax);
}

void array_plot(plotrec& rec, plot_run& run, plotrange& range) {
    QV_TRACE("doplot::array_plot");
    // The base is optional: with an index out of range, or without an x expression, the elements
    // are plotted against 1, 2, 3 and so on.
    plotbase* base = run.lists && rec.base_index >= 1 && rec.base_index <= run.lists->bases.count
                         ? &run.lists->bases[rec.base_index]
                         : nullptr;
    run.bind_context();
    run.global_point();
    dvector xs;
    std::string xlabel = "index";
    const bool vs = base && base->xtree;
    if (vs) {
        if (matrixops::eval_array(*run.ctx, xs, base->xtree) == 0)
            Thrower::node_error(base->xtree, "Illegal Plot Base.");
        if (base->axlabel.length) xlabel = base->axlabel.c_str();
    }
    export_file out;
    FILE* f = nullptr;
    int notice = 0;
    if (rec.print) exporter::check_format(rec, rec.functions.count);
    if (rec.print && exporter::get_print_file(rec, run, 1, rec.draw_count, out)) {
        f = out.f;
        notice = exporter::report_filename(rec, run);
        exporter::print_header(rec, run, f, false);
        // Only an explicit base can be written here. Index abscissae depend on the length of each
        // function and are written in the loop below.
        if (!rec.has_format && vs) {
            std::fprintf(f, "\n %s  %d\n", exporter::quote_name(xlabel.c_str()).c_str(), xs.count());
            exporter::print_values(f, &xs[1], xs.count());
        }
    }
    const int nf = rec.functions.count;
    rec.data2d.Create(nf);
    if (rec.integrals.count() < nf) rec.integrals.create(nf);
    double vmin = HUGE_VAL, vmax = -HUGE_VAL;
    const char* caption = rec.captions.count() ? rec.captions[1].c_str() : "";
    for (int k = 1; k <= nf; ++k) {
        tree* t = function_tree(rec, k, 1);
        run.global_point();
        if (matrixops::eval_array(*run.ctx, rec.data2d[k], t) == 0) Thrower::node_error(t, "Illegal Plot Data");
        const dvector& v = rec.data2d[k];
        // With an explicit base each element needs its own abscissa, so a different length is an
        // error, reported at the plot command.
        if (vs && v.count() != xs.count()) {
            char msg[80];
            std::snprintf(msg, sizeof msg, "ARRAYS are different length (%d : %d)", v.count(), xs.count());
            Thrower::parse_error(rec.command_pos, msg);
        }
        if (!vs) {
            // The index base is made anew for each function, so the integral fits its length.
            // After the loop, xs has the length of the last function.
            xs.create(v.count());
            for (int i = 1; i <= v.count(); ++i) xs[i] = i;
            if (f && !rec.has_format) {
                std::fprintf(f, "\n index  %d\n", xs.count());
                exporter::print_values(f, &xs[1], xs.count());
            }
        }
        for (int i = 1; i <= v.count(); ++i) vmin = std::min(vmin, v[i]), vmax = std::max(vmax, v[i]);
        if (rec.integrate) rec.integrals[k] = integrate_curve(xs, v);
        if (f && !rec.has_format) {
            const char* label = k <= rec.function_labels.count() ? rec.function_labels[k].c_str() : "";
            std::fprintf(f, "\n DATA { %s : %s }\n", exporter::comment_name(caption).c_str(),
                         exporter::comment_name(label).c_str());
            if (rec.integrate) std::fprintf(f, "{ Integral=%14.10e }\n", rec.integrals[k]);
            exporter::print_values(f, &v[1], v.count());
        }
    }
    if (f && rec.has_format) {
        dvector values(nf);
        for (int i = 1; i <= xs.count(); ++i) {
            // A function shorter than xs is filled up with 0, here and in the curves drawn below.
            for (int k = 1; k <= nf; ++k) values[k] = i <= rec.data2d[k].count() ? rec.data2d[k][i] : 0;
            const double xyz[3] = {0, 0, 0};
            exporter::print_point(f, xs[i], 0, xyz, 0, run.time, values, rec.format.c_str(), rec.format_pos, false);
        }
    }
    if (f) {
        bool ok = out.close();
        if (notice) run.clear_notice(notice);
        if (!ok) exporter::report_unwritten(run, "Can't write Export FILE", rec.export_name.c_str(), out);
    }
    // An empty array has no extent to frame, so it ends here along with print-only records and
    // those without a page.
    if (rec.print_only || !rec.canvas.page || xs.count() < 1) return;
    curve_legend(rec, "ARRAY");
    dvector2 curves(nf);
    for (int k = 1; k <= nf; ++k) {
        curves[k].create(xs.count());
        for (int i = 1; i <= xs.count(); ++i) curves[k][i] = i <= rec.data2d[k].count() ? rec.data2d[k][i] : 0;
    }
    // The functions are passed as rows of one column each, so curves are told apart by the curve
    // character and get no letters.
    draw_curves(rec, range, xs, curves, nf, 1, xlabel.c_str(), vmin, vmax);
}

void summary_plot(plotrec& rec, plot_run& run) {
    QV_TRACE("doplot::summary_plot");
    drawing& d = rec.canvas;
    run.bind_context();
    run.global_point();
    run.validate_fits(rec.fit_list);
    export_file out;
    FILE* f = nullptr;
    int notice = 0;
    if (rec.print && exporter::get_print_file(rec, run, 1, rec.draw_count, out)) {
        f = out.f;
        notice = exporter::report_filename(rec, run);
        exporter::print_header(rec, run, f, false);
    }
    plotstyle* st = d.style;
    int s = st ? st->textsize[0] : 40;
    const char* caption = rec.captions.count() ? rec.captions[1].c_str() : "";
    // Lines set aside in the fit test below: five with a caption, three without. At s = 40 with a
    // caption, int(34.12) - 5 leaves room for 29 labels.
    const int h = caption[0] ? 5 : 3;
    int n = rec.report_labels.count();
    // Too many lines for one column: two columns when the labels are short, else smaller text.
    if (int(s * (0.95 - 0.097)) - h < n) {
        int longest = 0;
        for (int k = 1; k <= rec.report_labels.count(); ++k) longest = std::max(longest, int(rec.report_labels[k].length));
        // Labels are short enough for two columns when three times the longest is at most 4 m.
        // Fifty labels of up to 20 characters at s = 40 pass (60 against 160) and n becomes 25;
        // with 60 characters they fail (180) and n stays 50.
        int L = 3 * longest;
        int m = std::max(n / 2, s);
        if (L <= 4 * m) n = n / 2;
        // A larger s puts more lines into the same window and so makes the text smaller. With a
        // caption, n = 50 gives int(55 / 0.853) = 64, while n = 25 gives 35 and leaves s at 40.
        s = std::max(s, int((n + h) / (0.95 - 0.097)));
    }
    // Without a page the values are still evaluated and go to the file and the output.
    const bool drawn = d.page != nullptr;
    if (drawn) {
        d.setlist(1);
        if (st) d.settextcolor(st->label_color());
        d.settextstyle(st ? st->font : 0, s, 0, 0);
        d.settextjustify(0, 0);
        d.setwindowxy(0, 0, s, s, false);
    }
    double y0 = 0.95 * s - 2;
    // Monitors are shown again and again: their values are printed only when they are stored.
    const bool echo = !rec.is_monitor || run.hardmonitor;
    if (caption[0]) {
        if (drawn) d.textxy(1, y0, caption);
        if (f) std::fprintf(f, " %s\n", caption);
        if (echo) run.print_value((std::string(caption) + "\n").c_str());
        // y0 moves down too, so a second column starts below the caption, level with the first.
        y0 -= 2;
    }
    double x = 1, y = y0;
    // A run without its answer says so above the values it reports.
    if (!run.shortfall.empty()) {
        std::string line = "No answer: " + run.shortfall;
        if (drawn) d.textxy(x, y, line.c_str());
        if (f) std::fprintf(f, " %s\n", line.c_str());
        if (echo) run.print_value(("  " + line + "\n").c_str());
        y -= 1;
    }
    for (int k = 1; k <= rec.report_labels.count(); ++k) {
        // Each item is evaluated once and the same text goes to the picture, the file and the
        // output, so the three cannot differ.
        std::string line = report_text(rec, run, k);
        if (drawn) d.textxy(x, y, line.c_str());
        if (f) std::fprintf(f, " %s\n", line.c_str());
        if (echo) run.print_value(("  " + line + "\n").c_str());
        y -= 1;
        // Past the bottom margin the text goes on half a window to the right. At s = 40 with a
        // caption and no shortfall line, lines run from 34 down to 4, then continue at x = 21 and
        // y = 34. The file and the printed output stay in one column.
        if (y < 0.097 * s) {
            x += s / 2.0;
            y = y0;
        }
    }
    if (f) {
        bool ok = out.close();
        if (notice) run.clear_notice(notice);
        if (!ok) exporter::report_unwritten(run, "Can't write Export FILE", rec.export_name.c_str(), out);
    }
}

}  // namespace doplot
