// Global-variable equations with their time parts and Jacobian rows, the
// constraints with their Jacobian rows, and the initial values, per
// compartment.
#include <utility>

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

// Each global equation is split twice: segregate_rhs parts the terms with variables from the
// source, then segregate_time parts the time terms from what remains. The time part goes to
// scalar_timedep, which fills r.time and r.time_jacobian. The remainder R is differentiated by
// variable for r.jacobian, once per included compartment, and its expanded form becomes
// r.residual. A further stage can run the same loop again, because r.equation is kept and the
// rewriting is done on copies of it.
void formulas::build_scalars() {
    QV_TRACE("formulas::build_scalars");
    level = listing_level();
    analysis_problem& P = *problem;
    FILE* f = current_context()->log_stream;
    if (level >= 1 && f && global_equations.count)
        std::fputs("\n========================================================\n     GLOBAL VARIABLES\n"
                   "========================================================\n",
                   f);
    stage_modifier stage(*this);
    modifier& m = stage.get();
    {
        P.global_differentiation = 1;
        int nv = P.variable_count();
        int cc = P.compartment_count;
        for (int s = 1; s <= global_equations.count; ++s) {
            constraint& r = global_equations[s];
            // Global variables are numbered after the field variables: with 3 fields, the second
            // global equation has g = 5. The same numbering is used for the columns j.
            int g = P.field_count + s;
            r.problem = problem;
            // The analysed equation replaces the residual; every analysis (one
            // per stage, with that stage's STAGED values) starts from the script's.
            if (!r.equation) std::swap(r.equation, r.residual);
            m.compartment = 0;
            tree* t = treemods::copy_params(m, trees::copy_tree(r.equation));
            if (P.moving) t = P.convert_motion(m, t);
            params::trace_params(params, r.equation, params.used);
            // The class is saved before segregate_rhs and simplify rewrite the tree, because the
            // new root may carry another one. Either of the two being Varex sends an unsplit
            // equation to the variable side.
            rhsclass rc = treeclas::classify_rhs(m, t);
            treeclas::classify_value(m, t, 0);
            t = treesimp::simplify(m, treemods::segregate_rhs(m, t));
            tree* L;
            tree* S;
            if (t->op == ops::kkkrhs) {
                S = treemods::expand_vecops(m, t->operand(2));
                // expand_vecops has already taken this operand over as S, so the slot is emptied
                // before keep discards the rest of the node. Otherwise S would be freed with it.
                t->operand(2) = nullptr;
                L = treenode::keep(t, 1);
            } else if (rc == Varex || t->rhs_class == Varex) {
                L = t;
                S = trees::make_constant(0.0);
            } else {  // no variable at all: the whole equation is its source
                L = trees::make_constant(0.0);
                S = treemods::expand_vecops(m, t);
            }
            timeclass tc = treeclas::classify_time(m, L, 0);
            L = treesimp::simplify(m, treemods::segregate_time(m, L));
            tree* R;
            // A kkktime node holds the time part in operand 1 and the rest in operand 2. Only the
            // rest joins the source S in R; the time part is handed over to scalar_timedep.
            if (L->op == ops::kkktime) {
                tree* T = L->operand(1);
                L->operand(1) = nullptr;
                scalar_timedep(r, T, s);
                R = treenode::bin(ops::addop, treenode::keep(L, 2), S);
            } else if (tc == Timex || L->time_class == Timex) {
                scalar_timedep(r, L, s);
                R = S;
            } else {
                R = treenode::bin(ops::addop, L, S);
                // An equation without time terms still passes a zero through scalar_timedep in a
                // time-dependent problem, so r.time and r.time_jacobian are rebuilt instead of
                // staying unset or keeping an earlier stage's trees.
                if (P.time_dependent) scalar_timedep(r, trees::make_constant(0.0), s);
            }
            R = treesimp::simplify(m, R);
            trees::extract_dt_basis(R);
            if (level >= 1) dbscal(s, 0, 0, R, "GLOBAL SPATIAL EQUATION");
            r.jacobian.Release(true);
            r.jacobian.Create(cc, cc);
            for (int c = 1; c <= cc; ++c) {
                if (!P.included(c)) continue;
                m.compartment = c;
                // The work is done on a copy with m.compartment set to c, so R stays untouched for
                // the next compartment and for the residual built after the loop.
                tree* u = treemods::expand_vecops(m, treesimp::simplify(m, treemods::copy_params(m, trees::copy_tree(R))));
                treeclas::classify_rhs(m, u);
                treemods::find_fits(m, P.equation_fits, u);
                // Rows are created for included compartments only; the entry of an excluded one
                // stays as Create left it.
                r.jacobian[c].create(nv, nv);
                for (int j = 1; j <= nv; ++j) {
                    if (!common_eqset(g, j)) continue;
                    // A negative index asks differ for the derivative by variable j. It consumes
                    // its tree, hence the fresh copy of u for each column.
                    tree* J = treemods::expand_vecops(m, treesimp::simplify(m, treedif::differ(m, trees::copy_tree(u), -j)));
                    bool nonlinear = treeclas::classify_rhs(m, J) == Varex;
                    if (nonlinear) set_nonlin(g, J, r.equation);
                    r.jacobian[c][j] = finish_term(J);
                    if (level >= 1) dbscal(s, c, j, J, "VOLUME JACOBIAN");
                }
                trees::destruct_tree(&u);
            }
            m.compartment = 0;
            // In the first stage the swap has left this null; in a later one it is the previous
            // stage's result, which is freed here before being replaced.
            trees::destruct_tree(&r.residual);
            r.residual = treedif::differ_tree(m, R);
        }
        P.global_differentiation = 0;
    }
}

// Takes ownership of T, which ends up as r.time. The work is done with compartment 0, and the
// caller's compartment is put back at the end. Both dimensions of r.time_jacobian are the number
// of global variables, so field variables get no column here.
void formulas::scalar_timedep(constraint& r, tree* T, int s) {
    QV_TRACE("formulas::scalar_timedep");
    analysis_problem& P = *problem;
    modifier& m = *mod;
    int saved = m.compartment;
    m.compartment = 0;
    int g = P.field_count + s;
    T = treemods::pullup(m, T);
    treeclas::classify_order(m, T);
    T = treesimp::simplify(m, treedif::differ_tree(m, T));
    r.time_jacobian.release(true);
    r.time_jacobian.create(P.global_count, P.global_count);
    for (int k = 1; k <= P.global_count; ++k) {
        // Column k stands for the variable numbered field_count + k: with 3 fields, k = 1
        // differentiates by variable 4.
        int gk = P.field_count + k;
        if (!common_eqset(g, gk)) continue;
        tree* J = treesimp::simplify(m, treesimp::simplify(m, treedif::differ(m, trees::copy_tree(T), -gk)));
        if (level >= 1) dbscal(s, 0, gk, J, "TIME JACOBIAN");
        if (treeclas::classify_rhs(m, J) == Varex) set_nonlin(g, J, r.equation ? r.equation : r.residual);
        r.time_jacobian[k] = finish_term(J);
    }
    // This rewrites T in place, so it has to follow the loop above, whose columns are derived from
    // the full time part.
    trees::extract_dt_basis(T);
    if (level >= 1) dbscal(s, 0, 0, T, "TIME GALERKIN");
    trees::destruct_tree(&r.time);
    r.time = T;
    m.compartment = saved;
}

// Works straight from r.residual, which is copied for each included compartment and not
// overwritten, so a repeated call starts from the same tree. The two nested Jacobian levels are
// compartment, then variable.
void formulas::build_constraints() {
    QV_TRACE("formulas::build_constraints");
    analysis_problem& P = *problem;
    stage_modifier stage(*this);
    modifier& m = stage.get();
    {
        int nv = P.variable_count();
        int cc = P.compartment_count;
        for (int k = 1; k <= constraints.count; ++k) {
            constraint& r = constraints[k];
            r.problem = problem;
            r.jacobian.Release(true);
            r.jacobian.Create(cc, cc);
            P.global_differentiation = 1;
            params::trace_params(params, r.residual, params.used);
            for (int c = 1; c <= cc; ++c) {
                if (!P.included(c)) continue;
                m.compartment = c;
                tree* u = treemods::copy_params(m, trees::copy_tree(r.residual));
                if (P.moving) u = P.convert_motion(m, u);
                u = treemods::expand_vecops(m, treesimp::simplify(m, u));
                treemods::find_fits(m, P.equation_fits, u);
                r.jacobian[c].create(nv, nv);
                for (int j = 1; j <= nv; ++j) {
                    // There is no common_eqset test here, so an included compartment gets an entry
                    // for every variable, including those whose derivative is zero.
                    tree* J = treesimp::simplify(m, treedif::differ(m, trees::copy_tree(u), -j));
                    if (treeclas::classify_rhs(m, J) == Varex) set_nonlin(j, J, r.residual);
                    r.jacobian[c][j] = finish_term(J);
                }
                trees::destruct_tree(&u);
            }
        }
        P.global_differentiation = 0;
    }
}

// Produces one finished tree per variable and included compartment in analysed_initial. The
// definitions in initial_values are copied first and so survive for the next compartment and the
// next call.
void formulas::build_init() {
    QV_TRACE("formulas::build_init");
    analysis_problem& P = *problem;
    stage_modifier stage(*this);
    modifier& m = stage.get();
    {
        int nv = P.variable_count();
        int cc = P.compartment_count;
        if (initial_values.count < nv) initial_values.resize(nv, nv);
        analysed_initial.Release(true);
        analysed_initial.Create(nv, nv);
        for (int v = 1; v <= nv; ++v) {
            // A variable without an initial value gets a constant 0, stored back into
            // initial_values, so the steps below need no null case.
            if (!initial_values[v]) initial_values[v] = trees::make_constant(0.0);
            analysed_initial[v].create(cc, cc);
            params::trace_params(params, initial_values[v], params.used);
            for (int c = 1; c <= cc; ++c) {
                if (!P.included(c)) continue;
                m.compartment = c;
                tree* t = treemods::copy_params(m, trees::copy_tree(initial_values[v]));
                t = treemods::expand_vecops(m, treesimp::simplify(m, t));
                treeclas::classify_rhs(m, t);
                t = treedif::differ_tree(m, t);
                // The tree is brought to the basis form that extract_dt_basis picks out, so these
                // two calls must stay in this order and come after differ_tree has expanded the
                // derivatives.
                trees::unit_basis(t);
                trees::extract_dt_basis(t);
                t = treesimp::simplify(m, t);
                // Fits found in initial values are collected in initial_fits, apart from the
                // equation_fits used for equations and constraints.
                treemods::find_fits(m, P.initial_fits, t);
                analysed_initial[v][c] = finish_term(t);
            }
        }
    }
}
