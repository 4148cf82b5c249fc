// Time terms, the moving-mesh correction and the upwind terms of a field
// equation in one compartment.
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

namespace {

void rows_to(treevector2& v, int n) {
    if (v.count < n) v.Resize(n, n);
}

// A variable leaf (or its time derivative) of variable v.
tree* variable_leaf(const analysis_problem& P, int op, int v) {
    tree* t = trees::make_node(op, v);
    t->name = P.name_of(v);
    return t;
}

}  // namespace

// Takes ownership of T, integrates it, and fills e.time and e.time_jacobian for compartment c.
// Columns are built for field variables only, though the row has room for all variables. Parts of
// a column that contain time derivatives of variables can be handed to the caller through pass_on,
// for use in the spatial Jacobian.
void formulas::build_timedep(eqn& e, tree* T, int i, int c, treevector& pass_on) {
    QV_TRACE("formulas::build_timedep");
    analysis_problem& P = *problem;
    modifier& m = *mod;
    m.compartment = c;
    // e.moving is filled by lagrangianize, so for a moving mesh that must have run for this
    // compartment before; otherwise nothing is passed on.
    bool pass = P.moving && !P.lagrangian && e.moving.at(c);
    int cc = P.compartment_count;
    int nv = P.variable_count();
    if (e.time.count < cc) e.time.resize(cc, cc);
    T = treemods::pullup(m, T);
    treeclas::classify_order(m, T);
    T = treesimp::simplify(m, treedif::differ_tree(m, T));
    tree* V = trees::new_unary(T, ops::integral);
    rows_to(e.time_jacobian, cc);
    e.time_jacobian[c].release(true);
    e.time_jacobian[c].create(nv, nv);
    V = treesimp::simplify(m, treedif::differ_tree(m, V));
    if (level >= 1) dbeqn(i, c, 0, V, "TIME GALERKIN");
    for (int j = 1; j <= P.field_count; ++j) {
        if (!common_eqset(i, j)) continue;
        tree* J = treesimp::simplify(m, treedif::differ(m, trees::copy_tree(V), -j));
        // Both extractions rewrite their tree in place, so the derivative is needed twice: J is
        // cut down to the basis part and P0 to the part with variable time derivatives.
        tree* P0 = trees::copy_tree(J);
        // A false return means there is no basis part, and the entry becomes a constant 0 instead
        // of keeping the unsplit derivative.
        if (!trees::extract_dt_basis(J)) trees::set_constant(J, 0.0);
        tree* through = nullptr;
        if (trees::extract_dt_vardot(P0)) through = treesimp::simplify(m, P0);
        else trees::destruct_tree(&P0);
        if (pass && through) {
            if (level >= 1) {
                char label[80];
                std::snprintf(label, sizeof label, "PASS ON TO SPATIAL JACOBIAN[%d][%d]", i, j);
                dbeqn(i, c, j, through, label);
            }
            pass_on.replace(j, through);
            // pass_on owns the tree now; clearing the pointer keeps the destruct_tree below from
            // freeing it. When nothing is passed on, that same call releases it.
            through = nullptr;
            // lagrangianize fills these entries only for mesh-moving variables, so both the row
            // and the entry are tested before the correction is subtracted.
            if (e.moving_time_jacobian.count >= c && e.moving_time_jacobian[c].at(j))
                J = treesimp::simplify(m, treenode::bin(ops::subop, J, trees::copy_tree(e.moving_time_jacobian[c][j])));
        }
        trees::destruct_tree(&through);
        J = treesimp::simplify(m, J);
        if (level >= 1) dbeqn(i, c, j, J, "TIME JACOBIAN");
        if (treeclas::classify_rhs(m, J) == Varex) set_nonlin(i, J, e.equation);
        e.time_jacobian[c][j] = finish_term(J);
        if (level >= 2) dbeqn(i, c, j, J, "CSE TIME JACOBIAN");
    }
    // V is reduced to its basis part only now, because the columns above were differentiated from
    // the complete V.
    trees::extract_dt_basis(V);
    V = treesimp::simplify(m, V);
    e.time.replace(c, finish_term(V));
    if (level >= 2) dbeqn(i, c, 0, V, "CSE TIME GALERKIN");
}

// Replaces a time derivative of F by the mesh velocity times the gradient of F and consumes d. In
// two dimensions, with variable 5 moving coordinate 1 and nothing moving coordinate 2, the result
// is (time derivative of variable 5, 0) dot grad(F).
tree* formulas::convert_dt(tree* d) {
    QV_TRACE("formulas::convert_dt");
    analysis_problem& P = *problem;
    tree* w = trees::make_node(ops::vector);
    w->position = d->position;
    w->arity = std::uint8_t(P.dimension);
    for (int k = 1; k <= P.dimension; ++k) {
        int mover = P.mesh_motion[k];
        w->operand(k) = mover > 0 ? variable_leaf(P, ops::vardot, mover) : trees::make_constant(0.0);
    }
    tree* g = trees::new_unary(d->operand(1), ops::grad);
    // The operand now belongs to the gradient node, so it is detached before d is destroyed.
    d->operand(1) = nullptr;
    trees::destruct_tree(&d);
    return treenode::bin(ops::vdot, w, g, w);
}

tree* formulas::find_time_derivatives(tree* t) {
    if (!t) return t;
    // Direction 4 marks a derivative in time. The converted tree is returned at once, so time
    // derivatives nested inside its operand are not converted.
    if (t->op == ops::deriv && t->flag(1) == 4) return convert_dt(t);
    if (t->group == leafop || t->op == ops::subref) return t;
    // A chain of sums is mapped term by term, which keeps a long sum from going through the
    // operand recursion below link by link.
    if (trees::sum_link(t)) return trees::map_sum_terms(t, [&](tree* x) { return find_time_derivatives(x); });
    for (int k = 1; k <= t->arity; ++k) t->operand(k) = find_time_derivatives(t->operand(k));
    return t;
}

// Builds the mesh-motion correction for equation i in compartment c from the time part T, which it
// only copies. The result goes to e.moving, and its derivatives are divided between a spatial and
// a time Jacobian that build_timedep and pass_on later rely on being separate.
void formulas::lagrangianize(eqn& e, const tree* T, int i, int c) {
    QV_TRACE("formulas::lagrangianize");
    analysis_problem& P = *problem;
    modifier& m = *mod;
    m.compartment = c;
    // The added transport terms break the symmetry of the system, so the flag is cleared for the
    // whole problem.
    P.symmetric = 0;
    int cc = P.compartment_count;
    int nv = P.variable_count();
    tree* M = find_time_derivatives(trees::copy_tree(T));
    M = treemods::expand_vecops(m, M);
    treeclas::classify_rhs(m, M);
    M = treesimp::simplify(m, M);
    tree* floated = treemods::floatdt(m, trees::copy_tree(M), i, M);
    trees::destruct_tree(&M);
    M = treesimp::simplify(m, trees::new_unary(floated, ops::integral));
    M = treedif::differ_tree(m, M);
    if (e.moving.count < cc) e.moving.resize(cc, cc);
    // e.moving owns M from here on; the loop below only copies it.
    e.moving.replace(c, M);
    rows_to(e.moving_jacobian, cc);
    rows_to(e.moving_time_jacobian, cc);
    e.moving_jacobian[c].release(true);
    e.moving_time_jacobian[c].release(true);
    e.moving_jacobian[c].create(nv, nv);
    e.moving_time_jacobian[c].create(nv, nv);
    for (int j = 1; j <= nv; ++j) {
        variable* v = P.variables.at(j);
        tree* copy = trees::copy_tree(M);
        // Each column is stored in one of two places: for a variable that moves no mesh coordinate
        // in moving_jacobian, for a mesh mover in moving_time_jacobian. The matching entry of the
        // other Jacobian stays unset.
        if (!v || v->mesh_mover < 1) {
            e.moving_jacobian[c][j] = treesimp::simplify(m, treedif::differ(m, copy, -j));
            if (level >= 1) dbeqn(i, c, j, e.moving_jacobian[c][j], "LAGRANGE SPATIAL JACOBIAN");
        } else {
            trees::extract_dt_terms(copy);
            e.moving_time_jacobian[c][j] = treesimp::simplify(m, treedif::differ(m, copy, -j));
            if (level >= 1) dbeqn(i, c, j, e.moving_time_jacobian[c][j], "LAGRANGE TIME JACOBIAN");
        }
    }
}

// Takes ownership of Z, F and D, any of which may be null. F yields a velocity vector and,
// together with Z, the upwind term with its Jacobian; D yields one scalar diffusion. The variable
// is marked as upwinded only when some velocity component is not zero.
void formulas::build_upwind(eqn& e, tree* Z, tree* F, tree* D, int i, int c) {
    QV_TRACE("formulas::build_upwind");
    analysis_problem& P = *problem;
    modifier& m = *mod;
    m.compartment = c;
    int cc = P.compartment_count;
    int nv = P.variable_count();
    variable* var = P.variables.at(i);
    if (var) var->upwinded = 0;
    if (F) {
        tree* R = Z ? treenode::bin(ops::addop, Z, trees::copy_tree(F)) : trees::copy_tree(F);
        // Z is now part of R, so the pointer is cleared; if F was null, Z is still held and freed
        // further down.
        Z = nullptr;
        tree* K = trees::make_node(ops::kkkxyz);
        tree* p = treemods::pullup(m, F);
        treeclas::classify_order(m, p);
        treemods::segregate_coord(m, p, K, std::uint32_t(i), 0);
        K = treesimp::simplify(m, treedif::differ_tree(m, K));
        for (int k = 1; k <= 3; ++k) {
            // Simplification can turn the node into something other than kkkxyz, which has no
            // three components to go through.
            if (K->op != ops::kkkxyz) break;
            // Component k is reduced in place to its coefficient for variable i. If there is none,
            // a constant 0 takes its place, so the later tests find no empty slot.
            if (!K->operand(k) || !trees::coefficient_of(K->operand(k), i, k, 0)) {
                trees::destruct_tree(&K->operand(k));
                K->operand(k) = trees::make_constant(0.0);
            }
        }
        K = treesimp::simplify(m, K);
        bool all_zero = K->op == ops::kkkxyz;
        for (int k = 1; all_zero && k <= 3; ++k) all_zero = !K->operand(k) || K->operand(k)->op == ops::realzero;
        if (all_zero || K->op != ops::kkkxyz) {
            trees::destruct_tree(&R);
            trees::destruct_tree(&K);
        } else {
            // The surplus components are freed before the arity is lowered, while they are still
            // within reach: in two dimensions component 3 goes and a vector of two remains.
            for (int k = P.dimension + 1; k <= 3; ++k) trees::destruct_tree(&K->operand(k));
            trees::set_op(K, ops::vector);
            K->arity = std::uint8_t(P.dimension);
            if (e.upwind.count < cc) {
                e.upwind.resize(cc, cc);
                e.upwind_velocity.resize(cc, cc);
                e.upwind_jacobian.Resize(cc, cc);
            }
            R = treesimp::simplify(m, treedif::differ_tree(m, R));
            e.upwind_velocity.replace(c, finish_term(K));
            e.upwind_jacobian[c].release(true);
            e.upwind_jacobian[c].create(nv, nv);
            // The columns are taken from copies of R before finish_term receives R itself.
            for (int j = 1; j <= nv; ++j)
                e.upwind_jacobian[c][j] = finish_term(treesimp::simplify(m, treedif::differ(m, trees::copy_tree(R), -j)));
            e.upwind.replace(c, finish_term(R));
            if (var) var->upwinded = 1;
        }
    }
    trees::destruct_tree(&Z);
    if (D) {
        tree* K2 = trees::make_node(ops::kkkxyz);
        tree* p = treemods::pullup(m, D);
        treeclas::classify_order(m, p);
        treemods::segregate_coord(m, p, K2, std::uint32_t(i), 0);
        K2 = treesimp::simplify(m, treedif::differ_tree(m, K2));
        if (K2->op == ops::kkkxyz) {
            for (int k = 1; k <= 3; ++k)
                if (!K2->operand(k) || !trees::coefficient_of(K2->operand(k), i, k, k)) {
                    trees::destruct_tree(&K2->operand(k));
                    K2->operand(k) = trees::make_constant(0.0);
                }
            K2 = treesimp::simplify(m, K2);
        }
        // The remaining components are added into a single value. If simplification has already
        // dissolved the kkkxyz node, the tree is stored as it is.
        if (K2->op == ops::kkkxyz) K2 = treesimp::simplify(m, trees::sum_components(K2));
        if (e.upwind_diffusion.count < cc) e.upwind_diffusion.resize(cc, cc);
        e.upwind_diffusion.replace(c, finish_term(K2));
    }
}
