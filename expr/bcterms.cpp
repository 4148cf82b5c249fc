// Boundary-condition terms: per BC and adjacent compartment, the residual
// by kind (surface integral, value, value equation, normal or tangential
// derivative condition) and its Jacobian row.
//
// A coupled condition is rewritten as an equation of its variable, which
// negates and simplifies its Jacobian entries; so coupling is decided from
// the whole row first and the common subexpressions of the residual and of
// every entry are linked only after the rewriting, as the last step each
// tree takes.  A linked tree is never simplified or copied again.
#include <string>

#include "baselib/rtcontext.h"
#include "baselib/rtexception.h"
#include "expr/analysis.h"
#include "expr/formulas.h"
#include "expr/modifier.h"
#include "expr/treeclas.h"
#include "expr/treedif.h"
#include "expr/treemods.h"
#include "expr/treesimp.h"
#include "expr/treeterms.h"

namespace {

// Builds a fresh leaf for variable v, named from the problem. It takes the source position of the
// expression given in at, so nodes made here point back to the condition they came from; with a
// null at the position stays as make_node left it.
tree* variable_leaf(const analysis_problem& P, int op, int v, const tree* at) {
    tree* t = trees::make_node(op, v);
    t->name = P.name_of(v);
    if (at) t->position = at->position;
    return t;
}

// These four kinds use the given expression itself as the residual, with no surface integral or
// derivative wrapped round it.
bool value_kind(int k) {
    return k == bckind::value || k == bckind::point_value || k == bckind::velocity || k == bckind::point_velocity;
}
// The velocity kinds prescribe a time derivative, so when coupled they are rewritten with vardot
// in place of varble and also get a row in time_jacobian.
bool velocity_kind(int k) { return k == bckind::velocity || k == bckind::point_velocity; }

}  // namespace

// For each condition and each compartment beside it, prepares a private copy of the expression,
// forms the residual G by kind, differentiates G by each variable of the same equation set, and
// rewrites both if the condition is coupled. The residual is finished after the row, because the
// row is differentiated from the unlinked G.
void formulas::build_bcs() {
    QV_TRACE("formulas::build_bcs");
    level = listing_level();
    analysis_problem& P = *problem;
    stage_modifier stage(*this);
    modifier& m = stage.get();
    int nv = P.variable_count();
    FILE* f = current_context()->log_stream;
    if (level >= 1 && f)
        std::fputs("\n========================================================\n     BOUNDARY CONDITIONS\n"
                   "========================================================\n",
                   f);
    for (int b = 1; b <= bcs.count; ++b) {
        bcrecord& r = bcs[b];
        int v = r.variable;
        params::trace_params(params, r.value, r.depends);
        params::trace_params(params, r.value, params.used);
        P.bc_compartments(b, v, r.compartments);
        int n = r.compartments.count();
        // Old trees are released and the arrays recreated at the new compartment count, so the
        // routine can run again after the compartments of a condition have changed.
        r.raw.release(true);
        r.residual.release(true);
        r.jacobian.Release(true);
        r.time_jacobian.Release(true);
        r.raw.create(n, n);
        r.residual.create(n, n);
        r.jacobian.Create(n, n);
        r.time_jacobian.Create(n, n);
        r.coupled = 0;
        for (int k = 1; k <= n; ++k) {
            int c = r.compartments[k];
            // The entries of a void region stay as created, with no tree; summarize_bcs skips the
            // same regions.
            if (P.void_region(c)) continue;
            m.compartment = c;
            // r.value serves every compartment, and the passes below rewrite the tree for one
            // compartment, so each works on its own copy.
            tree* t = trees::copy_tree(r.value);
            t = treemods::copy_params(m, t);
            t = treesimp::simplify(m, t);
            t = treemods::expand_vecops(m, t);
            if (P.moving) t = P.convert_motion(m, t);
            t = treemods::complex_branch(m, t);
            treeclas::classify_rhs(m, t);
            t = treesimp::simplify(m, treedif::differ_tree(m, t));
            trees::extract_dt_basis(t);
            // Keeps the prepared expression apart, since G takes over t below and may wrap or
            // rewrite it.
            r.raw[k] = trees::copy_tree(t);
            treemods::find_fits(m, P.equation_fits, t);
            tree* G;
            bool coupled = false;
            if (value_kind(r.kind)) {
                G = t;
                coupled = P.couplevbc || treemods::find_op(m, t, ops::varble);
            } else if (r.kind == bckind::natural || r.kind == bckind::point_load || r.kind == bckind::contact) {
                // The surface factor belongs to the problem and is copied, because the product
                // becomes part of this condition's own tree.
                tree* s = P.surface_factor ? treenode::bin(ops::mulop, t, trees::copy_tree(P.surface_factor)) : t;
                G = treesimp::simplify(m, trees::new_unary(s, ops::bintegral));
            } else if (r.kind == bckind::normal || r.kind == bckind::tangential) {
                // The condition reads derivative minus given value: the normal or tangential
                // component of the gradient of v is expanded and differentiated, then t is
                // subtracted from it.
                tree* g = trees::new_unary(variable_leaf(P, ops::varble, v, r.value), ops::grad);
                tree* N = trees::new_unary(g, r.kind == bckind::normal ? ops::vncomp : ops::vtcomp);
                tree* D = treesimp::simplify(m, treedif::differ_tree(m, treemods::expand_vecops(m, N)));
                G = treesimp::simplify(m, treenode::bin(ops::subop, D, t));
            } else {
                G = t;
            }
            if (level >= 1) dbbc(b, c, 0, G, "SURFACE GALERKIN BC");
            treevector& row = r.jacobian[k];
            row.create(nv, nv);
            for (int j = 1; j <= nv; ++j) {
                // Variables of another equation set leave a null entry, which is why the later
                // loops test row[j] before using it.
                if (!common_eqset(v, j)) continue;
                // G is copied for every variable, as it is needed again for the next one and for
                // the residual.
                tree* J = treesimp::simplify(m, treedif::differ(m, trees::copy_tree(G), -j));
                trees::extract_dt_basis(J);
                // A derivative that still varies with the variables means the condition is
                // nonlinear in variable j, which is recorded for v.
                if (treeclas::classify_rhs(m, J) == Varex) set_nonlin(v, J, r.value);
                treeclas::classify_value(m, J, 0);
                if (J->op != ops::realzero && (r.kind == bckind::value || r.kind == bckind::point_value)) coupled = true;
                row[j] = J;
            }
            if (coupled) {
                r.coupled = 1;
                tree* W = variable_leaf(P, velocity_kind(r.kind) ? ops::vardot : ops::varble, v, r.value);
                // Turns value = G into W - G. For u = 0.5*u + w the row starts as 0.5 for u and 1
                // for w, and becomes 1 - 0.5 = 0.5 and -1. W is copied because it is
                // differentiated below.
                G = treesimp::simplify(m, treenode::bin(ops::subop, trees::copy_tree(W), G));
                if (velocity_kind(r.kind)) {
                    treevector& trow = r.time_jacobian[k];
                    trow.create(nv, nv);
                    trees::extract_dt_terms(W);
                    // The derivative of W goes to the time row, so the ordinary row needs negation
                    // alone, its own variable included.
                    trow[v] = treesimp::simplify(m, treedif::differ(m, W, -v));
                    for (int j = 1; j <= nv; ++j)
                        if (row[j]) row[j] = treenode::neg(row[j]);
                } else {
                    tree* dW = treedif::differ(m, W, -v);
                    for (int j = 1; j <= nv; ++j) {
                        if (j == v) {
                            // The own entry takes dW over, with or without an earlier entry to
                            // subtract. Clearing dW afterwards keeps destruct_tree from freeing a
                            // tree the row now owns.
                            row[j] = row[j] ? treenode::bin(ops::subop, dW, row[j]) : dW;
                            dW = nullptr;
                        } else if (row[j]) {
                            row[j] = treenode::neg(row[j]);
                        }
                    }
                    trees::destruct_tree(&dW);
                }
                for (int j = 1; j <= nv; ++j)
                    if (row[j]) row[j] = treesimp::simplify(m, row[j]);
            }
            // Linking last: the rows and the residual are final now.
            for (int j = 1; j <= nv; ++j) {
                if (!row[j]) continue;
                row[j] = finish_term(row[j]);
                if (level >= 1) dbbc(b, c, j, row[j], "BC JACOBIAN");
            }
            // The time row has entries for coupled velocity conditions alone; for the rest its
            // count is still zero.
            if (r.time_jacobian[k].count)
                for (int j = 1; j <= nv; ++j)
                    if (r.time_jacobian[k][j]) r.time_jacobian[k][j] = finish_term(r.time_jacobian[k][j]);
            treeclas::classify_value(m, G, 0);
            treemods::find_fits(m, P.bc_fits, G);
            r.residual[k] = finish_term(G);
            if (level >= 2) dbbc(b, c, 0, G, "CSE BC");
        }
    }
}

// Prints node counts and the memory they take for each residual and Jacobian entry; it needs both
// a log stream and a problem.
void formulas::summarize_bcs() const {
    QV_TRACE("formulas::summarize_bcs");
    FILE* f = current_context()->log_stream;
    if (!f || !problem) return;
    std::fputs("\nSUMMARIZE BOUNDARY CONDITIONS\n\n"
               "    BC     COMPARTMENT              FUNCTION     COMPLEXITY    MEMORY\n",
               f);
    std::fputs(std::string(70, '-').c_str(), f);
    std::fputc('\n', f);
    for (int b = 1; b <= bcs.count; ++b) {
        const bcrecord& r = bcs[b];
        // Both counts bound the loop, so a condition whose residuals have not been built yet
        // prints no lines.
        for (int k = 1; k <= r.compartments.count() && k <= r.residual.count; ++k) {
            int c = r.compartments[k];
            if (problem->void_region(c)) continue;
            int n = trees::count_nodes(r.residual[k]);
            std::fprintf(f, "%6d %10d              Surf Galerkin %10d %10d\n", b, c, n, n * tree_node_bytes);
            for (int j = 1; j <= r.jacobian[k].count; ++j) {
                int nj = trees::count_nodes(r.jacobian[k][j]);
                std::fprintf(f, "%6d %10d       Var %2d Surf Jacobian %10d %10d\n", b, c, j, nj, nj * tree_node_bytes);
            }
        }
    }
}
