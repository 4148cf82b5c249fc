// Fit, integral, extremum and point-value arguments per compartment, and the
// argument and REPORT expressions of the plots and the SUMMARY.
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treedif.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/symbolic/treeterms.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treewalk.h"

// Turns the source expressions of fits and plots into analysed trees for each compartment and
// prints their complexity tables. Both paths work on copies, so the source trees stay intact for
// the next compartment and for error positions. build_fits stores its trees unlinked and leaves
// finish_term to the later cse_fits pass, while build_plots finishes each argument at once. Fit
// numbers count from 1 and index problem->fits; build_fits must fill each record's depends before
// fit_closure can complete the fit lists of equations and plots. The records own source and
// analysed trees alike, and their destructors release both.
analysis_fit::~analysis_fit() {
    trees::destruct_tree(&argument);
    trees.release(true);
}

// The analysed lists hold trees grown from copies of the sources, so all four lists are destroyed
// separately and share no nodes.
analysis_plot::~analysis_plot() {
    arguments.release(true);
    analysed.Release(true);
    reports.release(true);
    analysed_reports.release(true);
}

// Gives the analysed tree of a fit where build_fits stored one for the compartment, else the raw
// argument. Numbers count from 1, so fit 3 is fits[2], and 0 or a number past the end gives null.
// The record keeps ownership of the returned tree.
tree* analysis_problem::find_fit_tree(int fit, int compartment, int layer) {
    (void)layer;
    if (fit < 1 || std::size_t(fit) > fits.size()) return nullptr;
    const analysis_fit& r = fits[std::size_t(fit - 1)];
    if (tree* t = r.trees.at(compartment)) return t;
    return r.argument;
}

// Extends the list in place until it holds the fits reachable through depends. With list {1}, fit
// 1 depending on 2 and fit 2 on 3, k=1 adds 2, k=2 adds 3 and k=3 adds nothing. For circular
// dependencies the walk ends only because enlist must not add a number already present.
void analysis_problem::fit_closure(nvector& list) const {
    QV_TRACE("fitting::fit_closure");
    for (int k = 1; k <= list.count(); ++k) {  // the list grows while it is walked
        int f = list[k];
        // A number outside the table stays in the list but is not followed.
        if (f < 1 || std::size_t(f) > fits.size()) continue;
        const nvector& d = fits[std::size_t(f - 1)].depends;
        for (int j = 1; j <= d.count(); ++j) list.enlist(d[j]);
    }
}

namespace {

// The first leaf of the operator in the tree (no definitions followed).
// A walk with its own stack, in the order of a recursion over the operands.
const tree* first_leaf(const tree* root, unsigned op) {
    trees::walkstack<const tree*> todo;
    if (root) todo.push(root);
    while (!todo.empty()) {
        const tree* t = todo.pop();
        // The test comes before the leaf and subref cut-off, so such a node can itself be the
        // match although its operands are not searched.
        if (t->op == op) return t;
        if (t->group == leafop || t->op == ops::subref) continue;
        // Pushing the last operand first leaves operand 1 on top of the stack, so for a+b the
        // visits run +, a, b.
        for (int k = t->arity; k >= 1; --k)
            if (t->operand(k)) todo.push(t->operand(k));
    }
    return nullptr;
}

}  // namespace

void formulas::build_fits() {
    QV_TRACE("formulas::build_fits");
    level = listing_level(true);
    analysis_problem& P = *problem;
    stage_modifier stage(*this);
    modifier& m = stage.get();
    FILE* f = current_context()->log_stream;
    if (level >= 1 && f && !P.fits.empty())
        std::fputs("\n========================================================\n     FIT DEFINITIONS\n"
                   "========================================================\n",
                   f);
    int cc = P.compartment_count;
    for (std::size_t n = 0; n < P.fits.size(); ++n) {
        int fnum = int(n) + 1;
        analysis_fit& r = P.fits[n];
        // Both classes start at a floor and are only raised below, so the record ends with the
        // highest class found in its compartments. A moving mesh makes even a constant argument
        // Varex, and a timemin or timemax fit is at least Timex.
        r.rhs_class = P.moving ? Varex : Constex;
        r.time_class = (r.kind == ops::timemin || r.kind == ops::timemax) ? Timex : NoTIMEclass;
        r.depends.resize(0);
        r.variables.resize(0);
        r.trees.release(true);
        // Compartments the loop skips keep an empty slot, which is what makes find_fit_tree fall
        // back to the raw argument.
        r.trees.create(cc, cc);
        for (int c = 1; c <= cc; ++c) {
            if (!P.included(c) || !r.covers_compartment(c) || !r.argument) continue;
            // Must be set before copy_params, because the expansion is made for the modifier's
            // compartment.
            m.compartment = c;
            tree* t = treemods::copy_params(m, trees::copy_tree(r.argument));
            if (P.moving) t = P.convert_motion(m, t);
            t = treesimp::simplify(m, t);
            t = treesimp::simplify(m, treemods::expand_vecops(m, t));
            // Taken before differ_tree rewrites the tree, whereas the value and time classes below
            // are read from the differentiated form.
            rhsclass rc = treeclas::classify_rhs(m, t);
            t = treesimp::simplify(m, treedif::differ_tree(m, t));
            trees::extract_dt_basis(t);
            if (treeclas::classify_value(m, t, 0) != Scalar) {
                tree* at = t;
                r.trees[c] = t;  // the record keeps it; the error ends the analysis
                Thrower::node_error(at, "Argument must be scalar");
            }
            timeclass tc = treeclas::classify_time(m, t, 0);
            if (rc > r.rhs_class) r.rhs_class = rc;
            if (tc > r.time_class) r.time_class = tc;
            treemods::find_fits(m, r.depends, t);
            // Only the first leaf of each operator is recorded per compartment, so variables is
            // not a full list of what the argument reads.
            if (const tree* v = first_leaf(t, ops::varble)) r.variables.enlist(std::uint16_t(v->index));
            if (const tree* v = first_leaf(t, ops::vardot)) r.variables.enlist(std::uint16_t(v->index));
            if (first_leaf(t, ops::fargop)) r.function_argument = 1;
            r.base_complexity = trees::count_nodes(t);
            r.trees[c] = t;
            if (level >= 1) dbfit(fnum, c, t, "FINAL FIT");
        }
        // Closing after each fit is enough to find a cycle. If fits 1 and 2 refer to each other,
        // fit 1 closes over a still empty depends of fit 2 and passes; fit 2 then holds {1}, gains
        // 2 from fit 1's list and is reported.
        P.fit_closure(r.depends);
        if (r.depends.find(std::uint16_t(fnum))) {
            const char* msg = "Circular Reference\nA Definition Refers to Itself";
            if (r.argument) Thrower::node_error(r.argument, msg);
            Thrower::parse_error_noloc(msg);
        }
    }
    // Waits until the loop is over, since the closure needs the depends of all fits filled in.
    if (P.halt) {
        treemods::find_fits(m, P.halt_fits, P.halt);
        P.fit_closure(P.halt_fits);
    }
}

// Links the trees build_fits stored. Until this pass runs, find_fit_tree hands out unlinked trees,
// so it belongs after the stages that still inspect or copy fit arguments.
void formulas::cse_fits() {
    QV_TRACE("formulas::cse_fits");
    analysis_problem& P = *problem;
    for (analysis_fit& r : P.fits)
        for (int c = 1; c <= r.trees.count; ++c) {
            if (!r.trees[c]) continue;
            r.trees[c] = finish_term(r.trees[c], &r.cse_complexity);
        }
}

// Prints one row per included compartment the fit covers, and nothing without a log stream or
// fits. With the CSE switch off, the last two columns are 0.
void formulas::summarize_fits() const {
    QV_TRACE("formulas::summarize_fits");
    FILE* f = current_context()->log_stream;
    if (!f || !problem || problem->fits.empty()) return;
    std::fputs("\n--------------------------------\nSUMMARIZE FITS AND INTEGRALS\n---------------------------------\n"
               "                                  REGION/       BASE        CSE\n"
               "    FIT         KIND            COMPARTMENT  COMPLEXITY  COMPLEXITY    MEMORY\n",
               f);
    std::fputs(std::string(78, '-').c_str(), f);
    std::fputc('\n', f);
    for (std::size_t n = 0; n < problem->fits.size(); ++n) {
        const analysis_fit& r = problem->fits[n];
        for (int c = 1; c <= problem->compartment_count; ++c) {
            if (!problem->included(c) || !r.covers_compartment(c)) continue;
            int cse = problem->cse ? r.cse_complexity : 0;
            std::fprintf(f, "%6d %20s %10d %14d %10d %12d\n", int(n) + 1, op_row(std::uint32_t(r.kind)).description, c,
                         r.base_complexity, cse, cse * tree_node_bytes);
        }
    }
}

namespace {

// The common preparation of a plot argument or REPORT expression.
tree* prepare_plot_tree(formulas& F, modifier& m, const tree* source, analysis_plot& p) {
    // The caller must set m.compartment first and owns the returned tree. Besides building the
    // tree, this records in p the fits it reads and whether it contains an error operator.
    analysis_problem& P = *F.problem;
    tree* t = treemods::copy_params(m, trees::copy_tree(source));
    if (P.moving) t = P.convert_motion(m, t);
    t = treesimp::simplify(m, t);
    // The complex form has to be settled before expand_vecops, so that a complex value turned into
    // a vector is expanded like any other vector.
    t = treemods::complex_branch(m, t);
    if (t->op == ops::complexval) trees::set_op(t, ops::vector);  // a complex value plots as its two parts
    t = treemods::expand_vecops(m, t);
    treeclas::classify_rhs(m, t);
    t = treedif::differ_tree(m, t);
    trees::unit_basis(t);
    trees::extract_dt_basis(t);
    t = treesimp::simplify(m, t);
    treeclas::classify_value(m, t, 0);
    // Runs on the simplified tree, so a fit that simplification removed is not listed. The list
    // gathers over the arguments, compartments and reports of one plot.
    treemods::find_fits(m, p.fits, t);
    if (first_leaf(t, ops::error)) p.uses_error = 1;
    return t;
}

void prepare_reports(formulas& F, modifier& m, analysis_plot& p, bool trace_and_link) {
    p.analysed_reports.release(true);
    p.analysed_reports.create(p.reports.count, p.reports.count);
    // Slots match the numbering of p.reports; a missing report leaves its analysed slot empty.
    for (int k = 1; k <= p.reports.count; ++k) {
        if (!p.reports[k]) continue;
        // Marks the parameters the report reads as used, which keeps them out of the unused list
        // analyze_eq prints at the end. The SUMMARY passes false and gets neither this marking nor
        // the linking.
        if (trace_and_link) params::trace_params(F.params, p.reports[k], F.params.used);
        // Reports belong to no compartment, and the argument loop in build_plots leaves the last
        // compartment number in the modifier.
        m.compartment = 0;
        tree* t = prepare_plot_tree(F, m, p.reports[k], p);
        p.analysed_reports[k] = trace_and_link ? F.finish_term(t) : t;
    }
}

}  // namespace

void formulas::build_plots() {
    QV_TRACE("formulas::build_plots");
    level = listing_level();
    analysis_problem& P = *problem;
    stage_modifier stage(*this);
    modifier& m = stage.get();
    FILE* f = current_context()->log_stream;
    if (level >= 1 && f && !P.plots.empty())
        std::fputs("\n========================================================\n     PLOTS\n"
                   "========================================================\n",
                   f);
    int cc = P.compartment_count;
    P.progress_start("Analyze Plots", int(P.plots.size()));
    for (std::size_t n = 0; n < P.plots.size(); ++n) {
        P.progress_advance(1);
        int pnum = int(n) + 1;
        analysis_plot& p = P.plots[n];
        int a = p.arguments.count;
        p.analysed.Release(true);
        p.analysed.Create(a, a);
        p.complexity.Release();
        p.complexity.Create(a, a);
        for (int q = 1; q <= a; ++q) {
            p.analysed[q].create(cc, cc);
            p.complexity[q].resize(cc);
            params::trace_params(params, p.arguments[q], params.used);
            for (int c = 1; c <= cc; ++c) {
                if (!P.included(c)) {
                    // An excluded compartment still gets a tree, a plain copy of the argument, so
                    // its slot is not empty. No complexity is counted for it, and summarize_plots
                    // skips it.
                    p.analysed[q][c] = trees::copy_tree(p.arguments[q]);
                    continue;
                }
                m.compartment = c;
                tree* t = prepare_plot_tree(*this, m, p.arguments[q], p);
                if (level >= 1) dbpl(pnum, c, t, "PLOT");
                // Counted before finish_term links the tree, to give the BASE column of
                // summarize_plots its figure.
                p.complexity[q][c] = trees::count_nodes(t);
                t = finish_term(t);
                if (level >= 2) dbpl(pnum, c, t, "CSE PLOT");
                p.analysed[q][c] = t;
            }
        }
        prepare_reports(*this, m, p, true);
        P.fit_closure(p.fits);
        // Tested after prepare_reports, because a report can set the flag as well as an argument.
        if (p.uses_error) P.error_plots.enlist(std::uint16_t(pnum));
    }
    if (P.summary) {
        prepare_reports(*this, m, *P.summary, false);
        P.fit_closure(P.summary->fits);
    }
}

// Recounts the stored trees for the CSE column, so it shows them as build_plots left them, beside
// the base count taken earlier. Memory is that count times tree_node_bytes.
void formulas::summarize_plots() const {
    QV_TRACE("formulas::summarize_plots");
    FILE* f = current_context()->log_stream;
    if (!f || !problem) return;
    std::fputs("\nSUMMARIZE PLOT EQUATIONS\n\n"
               "                                     BASE        CSE\n"
               "   PLOT    ARGUMENT COMPARTMENT  COMPLEXITY  COMPLEXITY    MEMORY\n",
               f);
    std::fputs(std::string(66, '-').c_str(), f);
    std::fputc('\n', f);
    for (std::size_t n = 0; n < problem->plots.size(); ++n) {
        const analysis_plot& p = problem->plots[n];
        for (int q = 1; q <= p.analysed.count; ++q)
            for (int c = 1; c <= problem->compartment_count && c <= p.analysed[q].count; ++c) {
                if (!problem->included(c)) continue;
                int now = trees::count_nodes(p.analysed[q][c]);
                std::fprintf(f, "%6d %10d %10d %10d %10d %12d\n", int(n) + 1, q, c, p.complexity[q][c], now,
                             now * tree_node_bytes);
            }
    }
}
