// Vector operator expansion: gradient, divergence, curl and Laplacian
// written as plain derivative nodes in the problem's coordinate system, the
// derivative of an explicit vector with the change of the unit vectors in
// curvilinear coordinates, and the two checks of vector expressions.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/analysisview.h"
#include "expr/records/problembase.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treewalk.h"

using namespace ops;
using namespace treenode;

namespace {

// The coordinate system of the modifier's problem; null for Cartesian.
const coord_metrics* curvilinear(modifier& m) {
    // Metrics that are not curvilinear also give null, so callers can take null as the sign to
    // leave out the metric factors.
    const coord_metrics* c = analysis_view::services(m.problem).metrics();
    return c && c->curvilinear() ? c : nullptr;
}

// Without a problem the dimension counts as 2.
int dimension(modifier& m) { return m.problem ? m.problem->dimension : 2; }

// factor * e, or e when the factor is missing.
tree* times(const tree* factor, tree* e) { return factor ? bin(mulop, cp(factor), e, e) : e; }
// e / factor, or e when the factor is missing.
tree* over(tree* e, const tree* factor) { return factor ? bin(divop, e, cp(factor), e) : e; }

// Takes the components of a vector (missing ones null) and frees the node.
void components(tree* v, tree* c[3]) {
    for (int k = 1; k <= 3; ++k) {
        c[k - 1] = k <= v->arity ? v->operand(k) : nullptr;
        // The slot is cleared once its operand is taken, so the caller alone holds the component
        // when the node is deleted.
        if (k <= v->arity) v->operand(k) = nullptr;
    }
    trees::delete_node(v);
}

tree* zero() { return trees::make_constant(0.0); }
tree* or_zero(tree* t) { return t ? t : zero(); }

tree* new_vector(tree* a, tree* b, tree* c, const tree* at) {
    tree* v = trees::make_node(vector);
    trees::make_vector(v, a, b, c);
    if (at) v->position = at->position;
    return v;
}

}  // namespace

// A vector argument gives a tensor whose operand i is the derivative of the whole vector along
// coordinate i; any other argument gives a vector of three derivatives. Callers go on with the
// returned tree instead of t.
tree* treemods::expand_grad(modifier& m, tree* t) {
    QV_TRACE("treemods::expand_grad");
    if (!is(t, grad)) Thrower::parse_error_noloc("ILLEGAL EXPAND_GRAD");
    if (dimension(m) == 0) Thrower::internal_error("NULL DIMENSION");
    const coord_metrics* c = curvilinear(m);
    const coord_metrics* any = analysis_view::services(m.problem).metrics();
    tree* a = keep(t, 1);
    if (is(a, vector)) {
        tree* R[3];
        for (int i = 1; i <= 3; ++i) {
            // Each derivative takes over its argument, so the first two rounds work on copies and
            // the last one uses up the original.
            tree* r = treesimp::dervec(m, i < 3 ? cp(a) : a, i);
            const tree* h = any ? any->h[i - 1] : nullptr;
            // Dividing component by component keeps r a vector, where a single division would put
            // a quotient node on top of it.
            if (is(r, vector) && h)
                for (int k = 1; k <= r->arity; ++k)
                    if (r->operand(k)) r->operand(k) = over(r->operand(k), h);
            R[i - 1] = treesimp::simplify(m, r);
        }
        tree* T = trees::make_node(tensor);
        T->position = R[0]->position;
        for (int i = 1; i <= 3; ++i) T->operand(i) = R[i - 1];
        return T;
    }
    tree* v = new_vector(d(1, a), d(2, cp(a)), d(3, cp(a)), a);
    if (c)
        for (int i = 1; i <= 3; ++i) v->operand(i) = over(v->operand(i), c->h[i - 1]);
    return treesimp::simplify(m, v);
}

// In curvilinear coordinates each component is multiplied by its c->g entry before it is
// differentiated, and the sum is divided by c->J. With g entries r, 1, r and J equal to r this
// gives (d(1, r*v1) + (d(2, v2) + d(3, r*v3))) / r. t is destroyed here.
tree* treemods::expand_vdiv(modifier& m, tree* t) {
    QV_TRACE("treemods::expand_vdiv");
    const coord_metrics* c = curvilinear(m);
    tree* V = t->operand(1);
    if (!is(V, vector) && !is(V, tensor)) {
        V = treesimp::vectorize(m, V);
        t->operand(1) = V;
        if (!is(V, vector) && !is(V, tensor)) Thrower::node_error(V, "Divergence requires a Vector argument");
    }
    tree* r;
    if (is(V, tensor)) {
        tree* W[3];
        for (int i = 1; i <= 3; ++i) {
            tree* row = i <= V->arity ? V->operand(i) : nullptr;
            // Rows are detached as they are taken, since destroying t at the end would otherwise
            // reach rows that now belong to the result.
            if (i <= V->arity) V->operand(i) = nullptr;
            if (!row) row = trees::make_node(nullvector);
            // dervec splits only an explicit vector, so the row goes through vectorize after the
            // factor is put in front of it.
            W[i - 1] = treesimp::dervec(m, treesimp::vectorize(m, c ? times(c->g[i - 1], row) : row), i);
        }
        r = bin(addop, W[0], bin(addop, W[1], W[2], t), t);
        if (c) r = over(r, c->J);
    } else {
        // The node must have three slots, but a null slot is accepted and counts as 0.
        if (V->arity != 3) Thrower::node_error(t, "deficient vector dimension");
        tree* v[3];
        // V is detached first, because components deletes it and t is destroyed later.
        t->operand(1) = nullptr;
        components(V, v);
        for (int i = 0; i < 3; ++i) v[i] = d(i + 1, c ? times(c->g[i], or_zero(v[i])) : or_zero(v[i]));
        r = bin(addop, v[0], bin(addop, v[1], v[2], t), t);
        if (c) r = over(r, c->J);
    }
    // t supplies the source position up to here, so it can be destroyed only after this copy.
    r->position = t->position;
    trees::destruct_tree(&t);
    return treesimp::simplify(m, r);
}

// One component gives 0, two give a single scalar, and three give a vector. The operand must
// already be a vector, as expand_vecops arranges; anything else is destroyed and raises an
// internal error.
tree* treemods::expand_vcurl(modifier& m, tree* t) {
    QV_TRACE("treemods::expand_vcurl");
    const coord_metrics* c = curvilinear(m);
    tree* V = keep(t, 1);
    std::memset(V->flags, 0, sizeof V->flags);
    int n = V->arity;
    if (n < 1 || n > 3 || !is(V, vector)) {
        trees::destruct_tree(&V);
        Thrower::internal_error("BAD METRIC");
    }
    // A null factor makes times return its operand unchanged, so the same formulas serve Cartesian
    // coordinates.
    auto h = [&](int i) { return c ? c->h[i - 1] : nullptr; };
    tree* v[3];
    components(V, v);
    tree* r;
    if (n == 1) {
        trees::destruct_tree(&v[0]);
        r = zero();
    } else if (n == 2) {
        // For (-y, x) in Cartesian coordinates this is d(1, x) - d(2, -y) = 1 + 1 = 2.
        r = bin(subop, d(1, times(h(2), v[1])), d(2, times(h(1), v[0])), v[0]);
        if (c) r = over(times(h(3), r), c->J);
    } else {
        // Each component enters two of the three expressions: the original goes into the first and
        // a copy into the second, so no node gets two parents.
        tree* x = bin(subop, d(2, times(h(3), v[2])), d(3, times(h(2), v[1])), v[0]);
        tree* y = bin(subop, d(3, times(h(1), v[0])), d(1, times(h(3), cp(v[2]))), v[0]);
        tree* z = bin(subop, d(1, times(h(2), cp(v[1]))), d(2, times(h(1), cp(v[0]))), v[0]);
        if (c) {
            x = over(times(h(1), x), c->J);
            y = over(times(h(2), y), c->J);
            z = over(times(h(3), z), c->J);
        }
        r = new_vector(x, y, z, v[0]);
    }
    return treesimp::simplify(m, r);
}

// Moves a derivative node inside the vector it acts on and returns that vector, with one
// derivative per component. In curvilinear coordinates, terms for the change of the unit vectors
// are added. A derivative of anything but a vector comes back as it is.
tree* treesimp::dervec(modifier& m, tree* dn) {
    QV_TRACE("treesimp::dervec");
    if (!is(dn, deriv)) Thrower::parse_error_noloc("ILLEGAL DERVEC");
    tree* V = dn->operand(1);
    int i = dn->flag(1);
    if (!is(V, vector)) return dn;
    if (V->arity != 3) {
        thread_context* ctx = current_context();
        std::string text = std::to_string(int(V->arity)) + "-LEAF DERVEC";
        if (ctx->message_stream) std::fprintf(ctx->message_stream, "%s\n", text.c_str());
    }
    const coord_metrics* c = curvilinear(m);
    tree* before[3] = {};
    // The range test guards the index; a time derivative, with code 4, gets no unit vector terms.
    bool moves = c && i >= 1 && i <= 3 && c->moves[i - 1];
    // Copies are needed because the loop below wraps the components in derivatives, while the
    // added terms use the plain values.
    if (moves)
        for (int k = 1; k <= 3; ++k) before[k - 1] = k <= V->arity && V->operand(k) ? cp(V->operand(k)) : nullptr;
    dn->operand(1) = nullptr;
    for (int k = 1; k <= V->arity; ++k) {
        tree* comp = V->operand(k);
        if (!comp) continue;
        tree* dk = k == 1 ? dn : trees::clone_node(dn);
        dk->operand(1) = comp;
        V->operand(k) = dk;
    }
    // dn itself serves component 1 and clones serve the others, so without a component 1 it has no
    // parent and is freed.
    if (V->arity < 1 || !V->operand(1)) trees::delete_node(dn);
    tree* r = V;
    if (c) {
        for (int k = V->arity + 1; k <= 3; ++k) V->operand(k) = zero();
        trees::set_op(V, vector);
        if (moves) {
            tree* sum = nullptr;
            // Counting down nests the terms as t1 + (t2 + t3). If the c->e entries for this
            // direction are (0, 1, 0) for component 1 and (-1, 0, 0) for component 2, the
            // constants (3, 5, 0) add 3*(0, 1, 0) + 5*(-1, 0, 0) = (-5, 3, 0). A copy without an
            // entry adds nothing and is freed.
            for (int k = 3; k >= 1; --k) {
                tree* e = c->e[k - 1][i - 1];
                if (!before[k - 1] || !e) {
                    trees::destruct_tree(&before[k - 1]);
                    continue;
                }
                tree* term = bin(mulop, before[k - 1], cp(e), V);
                sum = sum ? bin(addop, term, sum, V) : term;
            }
            if (sum) r = bin(addop, V, sum, V);
        }
    }
    return simplify(m, r);
}

tree* treesimp::dervec(modifier& m, tree* v, int i) { return dervec(m, d(i, v)); }

tree* treesimp::del2vec(modifier& m, tree* t) {
    QV_TRACE("treesimp::del2vec");
    // Unit vectors that change with position rule out a Laplacian taken component by component, so
    // the vector goes through gradient and divergence.
    if (curvilinear(m)) {
        trees::set_op(t, grad);
        tree* div = trees::new_unary(t, vdiv);
        return treemods::expand_vecops(m, div);
    }
    tree* V = t->operand(1);
    t->operand(1) = nullptr;
    bool used = false;
    for (int k = 1; k <= V->arity; ++k) {
        tree* comp = V->operand(k);
        if (!comp) continue;
        // t serves the first component present and clones serve the later ones. They are still
        // del2 nodes, which the caller has to expand.
        tree* dk = used ? trees::clone_node(t) : t;
        used = true;
        dk->operand(1) = comp;
        V->operand(k) = dk;
    }
    if (!used) trees::delete_node(t);
    return V;
}

// Works from the bottom up: operands are expanded before the operator above them. The result may
// be a different node, so callers must store it in place of t.
tree* treemods::expand_vecops(modifier& m, tree* t) {
    QV_TRACE("treemods::expand_vecops");
    if (!t) return t;
    switch (t->group) {
    case leafop: return t;
    case unop: case integrop:
        t->operand(1) = expand_vecops(m, t->operand(1));
        return t;
    case binop:
        if (trees::sum_link(t)) return trees::map_sum_terms(t, [&](tree* x) { return expand_vecops(m, x); });
        t->operand(1) = expand_vecops(m, t->operand(1));
        t->operand(2) = expand_vecops(m, t->operand(2));
        return t;
    case derivop: {
        // Simplifying first lets an argument that reduces to an explicit vector be recognised by
        // the tests below.
        t->operand(1) = treesimp::simplify(m, expand_vecops(m, t->operand(1)));
        switch (t->op) {
        case vdiv: return expand_vdiv(m, t);
        case grad: return expand_grad(m, t);
        case vcurl: {
            tree* a = t->operand(1);
            if (!is(a, vector)) a = t->operand(1) = treesimp::vectorize(m, a);
            // In two dimensions a scalar stands for the component normal to the plane, (0, 0, a).
            // Its Cartesian curl is (d(2, a), -d(1, a), 0).
            if (!is(a, vector) && dimension(m) == 2 && treeclas::classify_value(m, a, 0) == Scalar) {
                t->operand(1) = new_vector(zero(), zero(), a, a);
                a = t->operand(1);
            }
            if (!is(a, vector)) Thrower::node_error(t, "Curl requires vector argument");
            return treesimp::simplify(m, expand_vcurl(m, t));
        }
        case del2:
            if (is(t->operand(1), vector)) {
                // the component Laplacians are expanded in turn
                tree* r = treesimp::del2vec(m, t);
                if (is(r, vector))
                    for (int k = 1; k <= r->arity; ++k) r->operand(k) = expand_vecops(m, r->operand(k));
                return r;
            }
            // The scalar Laplacian is the divergence of the gradient; t is retyped because
            // expand_grad refuses any other operator. In Cartesian coordinates u gives d(1, d(1,
            // u)) + (d(2, d(2, u)) + d(3, d(3, u))) before simplification.
            trees::set_op(t, grad);
            return expand_vdiv(m, trees::new_unary(expand_grad(m, t), vdiv));
        default: return t;
        }
    }
    case complexop:
        if (t->op == complex0) return t;
        t->operand(1) = expand_vecops(m, t->operand(1));
        if (t->arity == 2) t->operand(2) = expand_vecops(m, t->operand(2));
        return t;
    case vectorop: {
        if (t->op == nullvector || t->op == unormop) return t;
        for (int k = 1; k <= t->arity; ++k) t->operand(k) = expand_vecops(m, t->operand(k));
        if (t->op == vdot || t->op == vcross) {
            t->operand(1) = treesimp::vectorize(m, t->operand(1));
            t->operand(2) = treesimp::vectorize(m, t->operand(2));
            bool changed = false;
            return treesimp::v_products(m, t, &changed);
        }
        // The operator itself stays; just its operand is vectorized.
        if (t->op == vlength || t->op == vlength2 || t->op == vncomp || t->op == vtcomp)
            t->operand(1) = treesimp::vectorize(m, t->operand(1));
        return t;
    }
    case weirdop:
        switch (t->op) {
        case ifthen: case swageif: case rampif: case sumop:
            t->operand(3) = expand_vecops(m, t->operand(3));
            t->operand(1) = expand_vecops(m, t->operand(1));
            t->operand(2) = expand_vecops(m, t->operand(2));
            return t;
        case evalop: t->operand(1) = expand_vecops(m, t->operand(1)); return t;
        case pointval: case nodexyz: case function: return t;
        default: break;
        }
        [[fallthrough]];
    default: {
        // Unknown groups and unlisted weirdop nodes end here. illegal_operator must not return,
        // since no value follows it.
        thread_context* ctx = current_context();
        if (ctx->log_stream) std::fprintf(ctx->log_stream, "TRAP ILLEGAL EXPAND_VECOPS\n");
        trees::illegal_operator(t);
    }
    }
}

void treemods::check_vectors(modifier& m, tree* t) {
    QV_TRACE("treemods::check_vectors");
    if (!t || t->group == leafop || t->op == subref) return;
    // Components are classified but not searched further, and a null slot passes.
    if (t->op == vector) {
        for (int k = 1; k <= t->arity; ++k)
            if (t->operand(k) && treeclas::classify_value(m, t->operand(k), 0) != Scalar)
                Thrower::node_error(t, "a vector must have scalar components");
        return;
    }
    if (trees::sum_link(t)) {
        // map_sum_terms serves just to visit the terms; handing back x keeps each one in place.
        trees::map_sum_terms(t, [&](tree* x) {
            check_vectors(m, x);
            return x;
        });
        return;
    }
    for (int k = 1; k <= t->arity; ++k) check_vectors(m, t->operand(k));
}

tree* treemods::dimensionalize(modifier& m, tree* t, int dim) {
    QV_TRACE("treemods::dimensionalize");
    if (!t) return t;
    // The modulo lets time derivatives through: with dim 2, code 3 is beyond, but 4 % 4 = 0 is
    // not.
    auto beyond = [dim](const tree* n) { return n->flag(1) % 4 > dim || n->flag(2) % 4 > dim; };
    if (t->op == varble || t->op == eigvec) {
        if (beyond(t)) trees::set_constant(t, 0.0);
        return t;
    }
    // Tested before the operand is visited, as the whole derivative becomes 0 whatever it holds.
    if (t->op == deriv && beyond(t)) {
        trees::set_constant(t, 0.0);
        return t;
    }
    if (t->group == leafop || t->op == subref) return t;
    // In two dimensions (a, b, c) is replaced by c alone, so the vector turns into a scalar.
    if (dim == 2 && t->op == vector && t->arity == 3) return dimensionalize(m, keep(t, 3), dim);
    if (trees::sum_link(t)) return trees::map_sum_terms(t, [&](tree* x) { return dimensionalize(m, x, dim); });
    // the vector operands of a vector operator stay vectors: only their components shrink
    bool keeps = t->group == vectorop && t->op != vector && t->op != tensor;
    // Without the special case, a vdot of two three-component vectors would lose both to the
    // collapse above. Tensors are not covered, so their vector rows do collapse.
    for (int k = 1; k <= t->arity; ++k) {
        tree* o = t->operand(k);
        if (keeps && is(o, vector))
            for (int j = 1; j <= o->arity; ++j) o->operand(j) = dimensionalize(m, o->operand(j), dim);
        else
            t->operand(k) = dimensionalize(m, o, dim);
    }
    return t;
}
