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

namespace {

// Builds a leaf for variable v that carries its display name and, when `at` is given, the script
// position of that tree, so messages about the generated leaf can point at the user's text.
tree* variable_leaf(const analysis_problem& P, int op, int v, const tree* at) {
    tree* t = trees::make_node(op, v);
    t->name = P.name_of(v);
    if (at) t->position = at->position;
    return t;
}

// The kinds whose residual starts as the bare formula, with neither a surface integral nor a
// gradient term around it.
bool value_kind(int k) {
    return k == bc_value || k == bc_vpoint || k == bc_velocity || k == bc_velpoint;
}
// Velocity kinds are also value kinds. When coupled, they become equations for the time derivative
// of the variable instead of the variable itself.
bool velocity_kind(int k) { return k == bc_velocity || k == bc_velpoint; }

}  // namespace

// Rebuilds the terms of every boundary condition from its formula. Slot k of each per-compartment
// vector belongs to REGIONS[k], and summarize_bcs relies on that pairing.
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
        bcrec& r = bcs[b];
        int v = r.varno;
        params::trace_params(params, r.formula, r.depends);
        params::trace_params(params, r.formula, params.used);
        P.bc_compartments(b, v, r.REGIONS);
        int n = r.REGIONS.count();
        // Trees of an earlier pass are released before the vectors are created anew, because the
        // number of adjacent compartments may have changed.
        r.regeq.release(true);
        r.regterms.release(true);
        r.regjac1.Release(true);
        r.regjac2.Release(true);
        r.regeq.create(n, n);
        r.regterms.create(n, n);
        r.regjac1.Create(n, n);
        r.regjac2.Create(n, n);
        r.coupled = 0;
        for (int k = 1; k <= n; ++k) {
            int c = r.REGIONS[k];
            // A void compartment leaves its slot k unfilled instead of closing the gap, so k still
            // matches REGIONS.
            if (P.void_region(c)) continue;
            m.compartment = c;
            tree* t = trees::copy_tree(r.formula);
            // Parameters go in first because their definitions can contain vector operators and
            // coordinates, which the expansion and the motion conversion below must still see.
            t = treemods::copy_params(m, t);
            t = treesimp::simplify(m, t);
            t = treemods::expand_vecops(m, t);
            if (P.moving) t = P.convert_motion(m, t);
            t = treemods::complex_branch(m, t);
            treeclas::classify_rhs(m, t);
            t = treesimp::simplify(m, treedif::differ_tree(m, t));
            trees::extract_dt_basis(t);
            // The prepared formula is kept as a copy, since t itself is consumed when the residual
            // G is built.
            r.regeq[k] = trees::copy_tree(t);
            treemods::find_fits(m, P.equation_fits, t);
            tree* G;
            bool coupled = false;
            if (value_kind(r.kind)) {
                G = t;
                // A value condition counts as coupled when COUPLEVBC asks for it or when the
                // formula holds a variable leaf.
                coupled = P.couplevbc || treemods::find_op(m, t, ops::varble);
            } else if (r.kind == bc_natural || r.kind == bc_lpoint || r.kind == bc_jump) {
                // The flux is weighted by the surface factor when the geometry has one; a null
                // factor stands for 1 and adds no product.
                tree* s = P.surface_factor ? treenode::bin(ops::mulop, t, trees::copy_tree(P.surface_factor)) : t;
                G = treesimp::simplify(m, trees::new_unary(s, ops::bintegral));
            } else if (r.kind == bc_normal || r.kind == bc_tangent) {
                // The residual is the normal or tangential component of grad(v) minus the
                // prescribed value, so it vanishes when the condition holds.
                tree* g = trees::new_unary(variable_leaf(P, ops::varble, v, r.formula), ops::grad);
                tree* N = trees::new_unary(g, r.kind == bc_normal ? ops::vncomp : ops::vtcomp);
                tree* D = treesimp::simplify(m, treedif::differ_tree(m, treemods::expand_vecops(m, N)));
                G = treesimp::simplify(m, treenode::bin(ops::subop, D, t));
            } else {
                G = t;
            }
            if (level >= 1) dbbc(b, c, 0, G, "SURFACE GALERKIN BC");
            set_fit_nonlin(v, G, c);
            treevector& row = r.regjac1[k];
            row.create(nv, nv);
            for (int j = 1; j <= nv; ++j) {
                // Variables outside the equation set of v get no derivative, so their slots stay
                // null and the later loops must test for that.
                if (!common_eqset(v, j)) continue;
                // A negative index differentiates by variable j, whereas a positive one means a
                // coordinate. G is copied because it is needed again for the next j.
                tree* J = treesimp::simplify(m, treedif::differ(m, trees::copy_tree(G), -j));
                trees::extract_dt_basis(J);
                if (treeclas::classify_rhs(m, J) == Varex) set_nonlin(v, J, r.formula);
                treeclas::classify_value(m, J, 0);
                // Second way to find coupling: a derivative that does not vanish shows a
                // dependence even when no variable leaf was found above. Velocity kinds are not
                // tested here.
                if (J->op != ops::realzero && (r.kind == bc_value || r.kind == bc_vpoint)) coupled = true;
                row[j] = J;
            }
            if (coupled) {
                r.coupled = 1;
                tree* W = variable_leaf(P, velocity_kind(r.kind) ? ops::vardot : ops::varble, v, r.formula);
                // The condition becomes W - G = 0. For value(u) = 2*v + 1 the residual is u - (2*v
                // + 1), with row entries 1 for u and -2 for v.
                G = treesimp::simplify(m, treenode::bin(ops::subop, trees::copy_tree(W), G));
                if (velocity_kind(r.kind)) {
                    treevector& trow = r.regjac2[k];
                    trow.create(nv, nv);
                    // W can be changed in place here because the residual above received its own
                    // copy. The derivative by the time-derivative part goes to regjac2, so the
                    // ordinary row is only negated.
                    trees::extract_dt_terms(W);
                    trow[v] = treesimp::simplify(m, treedif::differ(m, W, -v));
                    for (int j = 1; j <= nv; ++j)
                        if (row[j]) row[j] = treenode::neg(row[j]);
                } else {
                    tree* dW = treedif::differ(m, W, -v);
                    for (int j = 1; j <= nv; ++j) {
                        // The derivative of W belongs to the diagonal entry alone and is handed
                        // over there. Clearing dW keeps the destruction after the loop from
                        // freeing a tree that the row now owns.
                        if (j == v) {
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
            // regjac2[k] has slots only for a coupled velocity condition; for other conditions its
            // count is zero and nothing is linked.
            if (r.regjac2[k].count)
                for (int j = 1; j <= nv; ++j)
                    if (r.regjac2[k][j]) r.regjac2[k][j] = finish_term(r.regjac2[k][j]);
            // Classification and the search for fits read the plain residual, so both come before
            // finish_term links it.
            treeclas::classify_value(m, G, 0);
            treemods::find_fits(m, P.bc_fits, G);
            r.regterms[k] = finish_term(G);
            if (level >= 2) dbbc(b, c, 0, G, "CSE BC");
        }
    }
}

// Needs the results of build_bcs, and writes nothing without a log stream or a problem. Memory is
// the node count times tree_node_bytes.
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
        const bcrec& r = bcs[b];
        // The second bound stops the loop when fewer terms were built than compartments are
        // listed.
        for (int k = 1; k <= r.REGIONS.count() && k <= r.regterms.count; ++k) {
            int c = r.REGIONS[k];
            if (problem->void_region(c)) continue;
            int n = trees::count_nodes(r.regterms[k]);
            std::fprintf(f, "%6d %10d              Surf Galerkin %10d %10d\n", b, c, n, n * tree_node_bytes);
            for (int j = 1; j <= r.regjac1[k].count; ++j) {
                int nj = trees::count_nodes(r.regjac1[k][j]);
                std::fprintf(f, "%6d %10d       Var %2d Surf Jacobian %10d %10d\n", b, c, j, nj, nj * tree_node_bytes);
            }
        }
    }
}
