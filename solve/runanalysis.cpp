// The analysis' view of a run's record.
#include "solve/runanalysis.h"

#include <algorithm>
#include <string>

#include "expr/analysis/formulas.h"
#include "expr/trees/trees.h"
#include "plots/plotlists.h"
#include "solve/fits/fitsets.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"

// ---- the plot records' functions (plots) ----
namespace {

// Hands the analysis a copy of every plot record's functions and REPORT
// expressions, one analysis record per plot number.
void lend_plots(analysis_problem& a, const plot_lists& L) {
    a.plots.clear();
    a.error_plots.resize(0);
    for (int k = 1; k <= L.records.count; ++k) {
        const plotrec& rec = L.records[k];
        analysis_plot& ap = a.plots.emplace_back();
        for (int q = 1; q <= rec.functions.count; ++q)
            if (rec.functions[q]) ap.arguments.append(trees::copy_tree(rec.functions[q]));
        for (int q = 1; q <= rec.report_exprs.count; ++q)
            ap.reports.append(rec.report_exprs[q] ? trees::copy_tree(rec.report_exprs[q]) : nullptr);
    }
}

// Gives each plot record its analysed trees per region (compartments are
// the regions), their value classes, its analysed REPORT items, the fits it
// uses, and the run the list of plots that need the error estimate.
void take_plots(analysis_problem& a, plot_lists& L) {
    for (int k = 1; k <= L.records.count && std::size_t(k) <= a.plots.size(); ++k) {
        plotrec& rec = L.records[k];
        analysis_plot& ap = a.plots[std::size_t(k - 1)];
        if (ap.arguments.count != rec.functions.count) continue;  // a null function: kept as written
        rec.region_trees.Take(ap.analysed);
        rec.region_classes.Release();
        rec.region_classes.Create(rec.region_trees.count, rec.region_trees.count);
        for (int q = 1; q <= rec.region_trees.count; ++q) {
            const treevector& t = rec.region_trees[q];
            rec.region_classes[q].resize(t.count);
            for (int c = 1; c <= t.count; ++c) rec.region_classes[q][c] = t[c] ? t[c]->value_class : 0;
        }
        rec.report_trees.take(ap.analysed_reports);
        rec.fit_list.resize(0);
        for (int f = 1; f <= ap.fits.count(); ++f) rec.fit_list.append(ap.fits[f]);
    }
    L.error_plots.resize(0);
    for (int k = 1; k <= a.error_plots.count(); ++k) L.error_plots.append(a.error_plots[k]);
}

// The domain whose regions are the run's compartments: the built domain's bricks in three dimensions.
const ::domain& compartment_domain(const pdedat& p) {
    if (p.dimension == 3 && p.built_domain) return *p.built_domain;
    return p.domain;
}

}  // namespace
// ---- end of the plot records' block ----

void run_analysis::fill() {
    QV_TRACE("run_analysis::fill");
    dimension = p_.dimension;
    moving = p_.moving_mesh;
    field_count = p_.field_count;
    global_count = p_.global_count;
    compartment_count = compartment_domain(p_).regions.count;
    forms = p_.forms;
    stage = p_.stage;
    time_dependent = p_.time_dependent;
    eigen = p_.eigen || p_.modes > 0;
    lagrangian = p_.lagrangian;
    cse = p_.run.cse;
    pointeqs = p_.run.pointeqs;
    upwind = p_.run.upwind;
    firstparts = p_.run.firstparts;
    couplevbc = p_.run.couplevbc;
    for (int k = 1; k <= 3; ++k) mesh_motion[k] = p_.moving_variable[k];
    variables.release();
    names.clear();
    global_flags.clear();
    for (int v = 1; v <= p_.variables.count; ++v) {
        const variable& src = p_.variables[v];
        int n = variables.new_variable(src.ident, src.position, src.global);
        variables[n] = src;
        const bstring* shown = p_.variable_name(v);
        names.push_back(shown ? *shown : src.name);
        global_flags.push_back(src.global);
    }
    auto copy = [](nvector& to, const nvector& from) {
        to.resize(0);
        for (int k = 1; k <= from.count(); ++k) to.append(from[k]);
    };
    copy(initial_group, p_.initial_group);
    then_groups.clear();
    for (int g = 1; g <= p_.groups.count(); ++g) copy(then_groups.emplace_back(), p_.groups[g]);
    copy(further_group, p_.finally_group);
    // The DEBUG section's listing levels of the analysis.
    formulas_level = std::uint8_t(std::min(255, std::max(0, int(p_.run.debug[dbg::formulas]))));
    fitting_level = std::uint8_t(std::min(255, std::max(0, int(p_.run.debug[dbg::fitting]))));
    trees::destruct_tree(&volume_factor);
    if (p_.integral_weight()) volume_factor = trees::copy_tree(p_.integral_weight());
    fits.clear();
    for (size_t k = 0; k < p_.fits.size(); ++k) {
        analysis_fit& f = fits.emplace_back();
        f.kind = p_.fits[k]->op;
        if (p_.fits[k]->first) f.argument = trees::copy_tree(p_.fits[k]->first);
        f.function_argument = p_.fits[k]->function_args;
    }
    // The regions and boundaries each fit's selectors name.
    fitting::map_fits(p_, p_.fit_covers);
    for (size_t k = 0; k < p_.fit_covers.size() && k < fits.size(); ++k)
        if (!p_.fit_covers[k].regions.empty()) fits[k].covers = p_.fit_covers[k].regions;
    activity.clear();
    for (int v = 1; v <= variables.count; ++v) {
        std::vector<std::uint8_t> row(size_t(compartment_count + 1), 1);
        for (int r = 1; r <= compartment_count; ++r) {
            // A brick takes the activity of its plan region.
            const int q = region_of(r);
            if (q < 1 || q > p_.domain.regions.count) continue;
            const bvector& e = p_.domain.regions[q].extras;
            if (v <= e.count()) row[size_t(r)] = e[v];
        }
        activity.push_back(std::move(row));
    }
    lend_plots(*this, p_.plots);
}

void run_analysis::give_back() {
    for (int v = 1; v <= variables.count && v <= p_.variables.count; ++v) p_.variables[v] = variables[v];
    take_plots(*this, p_.plots);
}

bool run_analysis::included(int c) {
    if (c < 1 || c > compartment_count) return false;
    const regionrec& R = compartment_domain(p_).regions[c];
    if (p_.dimension == 3 && R.flags[0]) return false;  // a void brick
    return R.kind != excludereg && R.kind != featurereg;
}

bool run_analysis::void_region(int c) {
    if (c < 1 || c > compartment_count) return false;
    const regionrec& R = compartment_domain(p_).regions[c];
    return R.kind == voidreg || (p_.dimension == 3 && R.flags[0]);
}

int run_analysis::region_of(int c) {
    if (p_.dimension != 3 || c < 1 || c > compartment_count) return c;
    return compartment_domain(p_).regions[c].baseregion;
}

int run_analysis::layer_of(int c) {
    if (p_.dimension != 3 || c < 1 || c > compartment_count) return 0;
    return compartment_domain(p_).regions[c].layer;
}

bstring run_analysis::region_label(int c) {
    bstring s;
    const ::domain& d = compartment_domain(p_);
    if (c >= 1 && c <= compartment_count && d.regions[c].name.length)
        s.assign(d.regions[c].name.c_str());
    else
        s.assign(std::to_string(c).c_str());
    return s;
}

void run_analysis::bc_compartments(int b, int v, lvector& out) {
    // The tags that give variable v condition b, then the regions beside
    // the edges and joints of those tags.
    std::vector<int> found;
    const nvector2& tags = p_.forms->bcs.tags;
    auto tagged = [&](int tag) {
        if (tag < 1 || tag > tags.count()) return false;
        const nvector& row = tags[tag];
        return v >= 1 && v <= row.count() && row[v] == b;
    };
    // A three-dimensional mesh lies on the built domain: its faces carry the conditions.
    const ::domain& d = p_.dimension == 3 && p_.built_domain ? *p_.built_domain : p_.domain;
    for (int f = 1; f <= d.faces.count; ++f) {
        const facerec& F = d.faces[f];
        if (!F.live || !tagged(F.bctag)) continue;
        if (F.region1 > 0) found.push_back(F.region1);
        if (F.region2 > 0) found.push_back(F.region2);
    }
    for (int e = 1; e <= d.edges.count; ++e) {
        const edgerec& E = d.edges[e];
        if (!tagged(E.bctag)) continue;
        if (E.side1 > 0) found.push_back(E.side1);
        if (E.side2 > 0) found.push_back(E.side2);
    }
    for (int j = 1; j <= d.joints.count; ++j) {
        const jointrec& J = d.joints[j];
        if (!tagged(J.bctag)) continue;
        for (int k = 1; k <= J.regions.count(); ++k)
            if (J.regions[k] > 0) found.push_back(J.regions[k]);
        // A point inside a layer lies on no edge or face that would name its
        // regions: its condition is made for every region, and the node's
        // cell picks the one that holds it.
        if (J.regions.count() == 0)
            for (int r = 1; r <= d.regions.count; ++r) found.push_back(r);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    out.resize(int(found.size()));
    for (size_t k = 0; k < found.size(); ++k) out[int(k + 1)] = found[k];
}

bool run_analysis::variable_active(int v, int c) { return is_active(v, c); }

double run_analysis::table_value(tree* node, evalcontext& ctx) { return p_.table_value(node, ctx); }

void run_analysis::progress_start(const char* title, int steps) {
    if (p_.thread) p_.thread->host()->progress_start(p_.thread, title ? title : "", steps);
}

void run_analysis::progress_advance(int n) {
    if (p_.thread && n > 0) p_.thread->host()->progress_step(p_.thread, n);
    // Every step of the analysis is a poll: a stop ends the run here, not after the analysis.
    p_.tick();
}
