// The drawers of the contour, surface, vector and grid plot kinds
// (plots/pictures/plotdraw.h).
#include "plots/pictures/plotdraw.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "mesh/model/compmesh.h"
#include "expr/trees/optable.h"
#include "plots/pictures/contourplot.h"
#include "plots/exports/exporter.h"
#include "plots/pictures/grid3d.h"
#include "plots/pictures/griddisplay.h"
#include "plots/plotkinds.h"
#include "plots/plotrun.h"
#include "plots/pictures/surface.h"

namespace {

// The picture box from the validated geometry: the plot mesh's extent when
// the plot is zoomed, restricted to regions or (MOVING) not framed, else the
// shown box.  Taken here, after validation, since the shown box of a
// geometry is only known once its plot mesh has been built.
void picture_box(plotrec& rec, const plot_run& run, const plotbase& geom) {
    const bool fit = geom.zoomed || geom.OnRegion.count() > 0 || (run.moving && !geom.framed);
    if (fit && geom.fitbox[2] > geom.fitbox[0]) {
        for (int k = 0; k < 4; ++k) rec.box[k] = geom.fitbox[k];
    } else {
        rec.box[0] = geom.zoombox[0], rec.box[1] = geom.zoombox[1];
        rec.box[2] = geom.zoombox[3], rec.box[3] = geom.zoombox[4];
    }
}

// The evaluation service of the run for the length of one drawing: the
// geometry's tick is the run's while the drawer runs, and cleared after it
// (the geometry outlives the showing).
struct lent_context {
    plot_context pc;
    plotbase& geom;
    lent_context(plotrec& rec, plot_run& run, plotbase& g) : pc(run.context()), geom(g) {
        picture_box(rec, run, g);
        pc.tick = [&run] { run.tick(); };
        pc.quiet = run.silent;
        geom.tick = pc.tick;
    }
    ~lent_context() { geom.tick = nullptr; }
    lent_context(const lent_context&) = delete;
    lent_context& operator=(const lent_context&) = delete;
};

// A plotted function that is not a scalar is a script error about the
// request, raised before anything is evaluated.
void require_scalar(const treevector& exprs) {
    for (int r = 1; r <= exprs.count; ++r)
        if (exprs[r] && exprs[r]->value_class != Scalar) Thrower::node_error(exprs[r], "Invalid Plot Data");
}

void require_vector_components(const treevector& exprs) {
    for (int r = 1; r <= exprs.count; ++r) {
        tree* t = exprs[r];
        if (!t || t->op != ops::vector) continue;
        for (int j = 1; j <= 2 && j <= t->arity; ++j)
            if (t->operand(j) && t->operand(j)->value_class != Scalar)
                Thrower::node_error(t, "Vector components must be scalar");
    }
}

// The integral of a plotted function printed under the picture.  Where the
// plot mesh covers the computational mesh's cells (a whole two-dimensional
// Cartesian picture), it is the run's integral over those cells with the
// rules of INTEGRAL, so that it agrees with the SUMMARY's INTEGRAL of the
// same function; otherwise the integral of the nodal values over the plot mesh.
double picture_integral(const plotrec& rec, plot_run& run, const plotbase& geom, const treevector& trees,
                        const dvector& values) {
    const bool whole = run.dimension == 2 && run.coord_code != 5 && run.coord_code != 6 && !geom.zoomed &&
                       !geom.gonxtree && !geom.matrixgrid && !geom.oncutplane && geom.onsurface < 1 &&
                       geom.OnRegion.count() == 0;
    double v = 0;
    if (whole && run.mesh_integral(trees, v)) return v;
    return plot::integrate_2dplot(rec, geom, run.coord_code, values, geom.surfweight);
}

// Runs an evaluation; an evaluator failure (a script error raised while
// evaluating) makes the picture the arithmetic error frame.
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

// The trees of function k per region of the run's mesh: the analysed tree
// of the region, else the function as written (the vector borrows them).
struct function_trees {
    treevector v;
    function_trees(const plotrec& rec, const plot_run& run, int k) {
        int regions = 1;
        if (run.mesh)
            for (int c = 1; c <= run.mesh->NCELLS; ++c) regions = std::max(regions, run.mesh->CELLREG[c]);
        tree* written = rec.functions.at(k);
        for (int r = 1; r <= regions; ++r) {
            tree* t = k <= rec.region_trees.count ? rec.region_trees[k].at(r) : nullptr;
            v.append(t ? t : written);
        }
    }
};

// The levels and level count of a drawing: the user's LEVELS, or the kept levels and CONTOURS.
dvector& levels_of(plotrec& rec, int& n) {
    if (rec.levels.count() > 0) {
        n = 0;
        return rec.levels;
    }
    n = std::max<int>(rec.contours, 1);  // a count of 0 would read the kept levels as a LEVELS list
    return rec.levels_used;
}

}  // namespace

namespace plotdraw {

doplot::draw_result contour_kind(plotrec& rec, plot_run& run, plotbase& geom, plotrange& range) {
    QV_TRACE("plotdraw::contour_kind");
    lent_context lc(rec, run, geom);
    const int nf = std::max(rec.functions.count, rec.region_trees.count) >= 2 ? 2 : 1;
    const function_trees f1(rec, run, 1), f2(rec, run, 2);
    // A matrix is drawn over its index grid; every other plotted function is a scalar.
    if (!geom.matrixgrid) require_scalar(f1.v);
    if (nf == 2 && !geom.matrixgrid) require_scalar(f2.v);
    rec.data2d.Resize(nf);
    rec.integrals.resize(nf);
    const bool on_surface = geom.onsurface > 0;
    if (!evaluated(run, [&] {
            geom.build_contour_data(lc.pc, rec.data2d[1], rec.limits, f1.v, on_surface, false);
            if (nf == 2) geom.build_contour_data(lc.pc, rec.data2d[2], range, f2.v, on_surface, false);
        }))
        return doplot::arithmetic_error;
    if (rec.integrate)
        for (int k = 1; k <= nf; ++k) rec.integrals[k] = picture_integral(rec, run, geom, k == 1 ? f1.v : f2.v, rec.data2d[k]);
    if (rec.print_only) return doplot::printed_only;
    export_file traces;
    FILE* trace_file = nullptr;
    if (rec.traces && exporter::get_print_file(rec, run, 1, rec.draw_count, traces)) {
        exporter::print_header(rec, run, traces.f, false);
        trace_file = traces.f;
    }
    int n = 0;
    dvector& levels = levels_of(rec, n);
    plot::contour_plot(rec, geom, lc.pc, rec.box, rec.limits, rec.data2d[1], levels, n, nf == 2 ? 1 : 0, trace_file);
    if (nf == 2) plot::add_contour_plot(rec, geom, lc.pc, rec.box, range, rec.data2d[2], levels, n);
    if (trace_file && !traces.close()) exporter::report_unwritten(run, "Can't write Export FILE", traces.path, traces);
    if (&levels != &rec.levels_used) rec.levels_used.copy_serial(levels);
    return doplot::drawn;
}

doplot::draw_result surface_kind(plotrec& rec, plot_run& run, plotbase& geom, plotrange& range) {
    QV_TRACE("plotdraw::surface_kind");
    (void)range;
    lent_context lc(rec, run, geom);
    const function_trees f1(rec, run, 1);
    if (!geom.matrixgrid) require_scalar(f1.v);
    rec.data2d.Resize(1);
    rec.integrals.resize(1);
    if (!evaluated(run, [&] {
            geom.build_contour_data(lc.pc, rec.data2d[1], rec.limits, f1.v, geom.onsurface > 0, false);
        }))
        return doplot::arithmetic_error;
    if (rec.integrate) rec.integrals[1] = picture_integral(rec, run, geom, f1.v, rec.data2d[1]);
    if (rec.print_only) return doplot::printed_only;
    if (rec.levels.count() > 0)
        plot::surface_plot(rec, geom, rec.levels, 0);
    else
        plot::surface_plot(rec, geom, rec.levels_used, std::max<int>(rec.contours, 1));
    return doplot::drawn;
}

doplot::draw_result grid3_kind(plotrec& rec, plot_run& run, plotbase& geom, plotrange&) {
    QV_TRACE("plotdraw::grid3_kind");
    if (!run.mesh) return doplot::empty_domain;
    const plot_context pc = run.context();
    const function_trees f1(rec, run, 1), f2(rec, run, 2), f3(rec, run, 3);
    const treevector* coords[3] = {&f1.v, &f2.v, &f3.v};
    // The axes are named by the plotted functions (the form's text "f, g, h"
    // split at its outer commas, or one label each), else by the coordinates.
    std::string text[3] = {"x", "y", "z"};
    for (int k = 0; k < 3; ++k)
        if (run.coord_names && run.coord_names->count() > k) text[k] = (*run.coord_names)[k + 1].c_str();
    if (rec.function_labels.count() >= 1) {
        const std::string form = rec.function_labels[1].c_str();
        std::vector<std::string> parts(1);
        int depth = 0;
        for (char ch : form) {
            if (ch == '(' || ch == '[') ++depth;
            if (ch == ')' || ch == ']') --depth;
            if (ch == ',' && depth == 0) parts.emplace_back();
            else parts.back() += ch;
        }
        if (parts.size() == 3) {
            for (int k = 0; k < 3; ++k) {
                const std::size_t a = parts[k].find_first_not_of(' '), b = parts[k].find_last_not_of(' ');
                if (a != std::string::npos) text[k] = parts[k].substr(a, b - a + 1);
            }
        } else if (rec.function_labels.count() >= 3) {
            for (int k = 0; k < 3; ++k) text[k] = rec.function_labels[k + 1].c_str();
        }
    }
    const char* names[3] = {text[0].c_str(), text[1].c_str(), text[2].c_str()};
    bool shown = false;
    if (!evaluated(run, [&] { shown = doplot3::grid3_surface(*run.mesh, rec, geom, pc, coords, names); }))
        return doplot::arithmetic_error;
    return shown ? doplot::drawn : doplot::empty_domain;
}

doplot::draw_result vector_kind(plotrec& rec, plot_run& run, plotbase& geom, plotrange& range) {
    QV_TRACE("plotdraw::vector_kind");
    lent_context lc(rec, run, geom);
    const function_trees f1(rec, run, 1);
    require_vector_components(f1.v);
    if (!evaluated(run, [&] { geom.build_vector_data(lc.pc, rec.vector_data, range, f1.v); }))
        return doplot::arithmetic_error;
    if (rec.print_only) return doplot::printed_only;
    plot::vector_plot(rec, geom, lc.pc, rec.box, range, rec.vector_data, rec.levels_used,
                      std::max<int>(rec.contours, 1));
    return doplot::drawn;
}

doplot::draw_result grid_kind(plotrec& rec, plot_run& run, plotbase& geom, plotrange& range) {
    QV_TRACE("plotdraw::grid_kind");
    lent_context lc(rec, run, geom);
    const function_trees f1(rec, run, 1), f2(rec, run, 2);
    require_scalar(f1.v);
    require_scalar(f2.v);
    rec.grid_data.Resize(2);
    plotrange second;
    if (!evaluated(run, [&] {
            geom.build_contour_data(lc.pc, rec.grid_data[1], range, f1.v, false, false);
            geom.build_contour_data(lc.pc, rec.grid_data[2], second, f2.v, false, false);
        }))
        return doplot::arithmetic_error;
    if (rec.print_only) return doplot::printed_only;
    const double box[4] = {geom.zoombox[0], geom.zoombox[1], geom.zoombox[3], geom.zoombox[4]};
    plot::grid_plot(rec, geom, box, rec.grid_data, range, second);
    return doplot::drawn;
}

void register_kind_drawers() {
    doplot::set_kind_drawer(plotkind::gridplot, grid_kind);
    doplot::set_kind_drawer(plotkind::contourplot, contour_kind);
    doplot::set_kind_drawer(plotkind::gridplot3, grid3_kind);
    doplot::set_kind_drawer(plotkind::surfaceplot, surface_kind);
    doplot::set_kind_drawer(plotkind::vectorplot, vector_kind);
}

}  // namespace plotdraw
