// The simplifier's rules for vectors, tensors and complex values: explicit
// component forms, vector products, component selections and the
// conversions of expressions into explicit vector and tensor form.
#include <algorithm>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/records/params.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treewalk.h"

using namespace ops;
using namespace treenode;

namespace {


tree* unary(int op, tree* a) { return trees::new_unary(a, op); }
tree* complex_pair(tree* re, tree* im, const tree* at) {
    tree* c = bin(complexval, re, im, at);
    return c;
}

// Whether t is a complex pair of scalar parts.
bool scalar_pair(modifier& m, tree* t) {
    // The op test comes first, so the two operands are read only once t is known to be a pair.
    // Classifying the pair must precede the return, which reads the value_class stored on both
    // parts.
    if (!is(t, complexval)) return false;
    treeclas::classify_value(m, t, 0);
    return t->operand(1)->value_class == Scalar && t->operand(2)->value_class == Scalar;
}

// Takes the pair's parts and frees the pair node.
void split_pair(tree* c, tree*& re, tree*& im) {
    re = c->operand(1);
    im = c->operand(2);
    // Ownership of both parts passes to the caller; the slots are emptied before the delete so the
    // freed node no longer refers to trees that stay in use.
    c->operand(1) = c->operand(2) = nullptr;
    trees::delete_node(c);
}

// The parts (re, im) of a complex function's argument: one complexval operand,
// or (for the two-operand forms) the two scalar operands.  False when neither.
bool complex_argument(modifier& m, tree* t, tree*& re, tree*& im) {
    // On true the parts belong to the caller, and t is left with empty operand slots for the
    // caller to destroy. On false t still has its operands, so the caller can return it as it
    // stands.
    if (t->op == cexpf2 || t->op == clog2) {
        tree* a = t->operand(1);
        tree* b = t->operand(2);
        if (treeclas::classify_value(m, a, 0) != Scalar || treeclas::classify_value(m, b, 0) != Scalar) return false;
        re = a;
        im = b;
        t->operand(1) = t->operand(2) = nullptr;
        return true;
    }
    if (!scalar_pair(m, t->operand(1))) return false;
    // split_pair frees the node operand(1) points to, so the slot has to be cleared before t
    // itself is destroyed.
    split_pair(t->operand(1), re, im);
    t->operand(1) = nullptr;
    return true;
}

// Gives the vector n explicit components: a vector written with fewer (or
// with empty ones) has zeros there, so [a, b] meets a three-component
// gradient as [a, b, 0].
void pad(tree* v, int n) {
    for (int k = 1; k <= n; ++k)
        if (k > v->arity || !v->operand(k)) v->operand(k) = trees::make_constant(0.0);
    // The arity only grows here: a vector already longer than n keeps its length.
    if (v->arity < n) v->arity = std::uint8_t(n);
}

// Transposes a tensor of three rows in place, the rows padded to three components.
void transpose(tree* T) {
    if (T->arity != 3) return;
    for (int i = 1; i <= 3; ++i)
        if (!is(T->operand(i), vector)) return;
    // All rows need three slots first, since the swaps reach column 3 of rows 1 and 2. The loops
    // then visit (2,1), (3,1) and (3,2) once each; letting j run over the whole row would swap
    // each pair back again.
    for (int i = 1; i <= 3; ++i) pad(T->operand(i), 3);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j < i; ++j) std::swap(T->operand(i)->operand(j), T->operand(j)->operand(i));
}

// The new vdot node takes over a and b, so callers that still need their operands pass copies.
tree* dot(modifier& m, tree* a, tree* b, const tree* at) {
    tree* d = bin(vdot, a, b, at);
    return treemods::expand_vecops(m, d);
}

}  // namespace

tree* treesimp::complex_rules(modifier& m, tree* t, bool* changed) {
    QV_TRACE("treesimp::complex_rules");
    tree* re = nullptr;
    tree* im = nullptr;
    switch (t->op) {
    // Uses (a + ib)^2 = (a^2 - b^2) + i(2ab) and reuses the pair c as the result; 3 + 4i gives 9 -
    // 16 = -7 and 2 * 12 = 24. The operand must already be a pair, as this case does not test it.
    // The real part takes a and b themselves, so the imaginary part needs copies.
    case square: {
        tree* c = t->operand(1);
        tree* a = c->operand(1);
        tree* b = c->operand(2);
        c->operand(1) = bin(subop, unary(square, a), unary(square, b), t);
        c->operand(2) = bin(mulop, trees::make_constant(2.0), bin(mulop, cp(a), cp(b), t), t);
        // The result c hangs below t, so it is detached before t is deleted.
        t->operand(1) = nullptr;
        trees::delete_node(t);
        *changed = true;
        return c;
    }
    case complexval: {
        treeclas::classify_value(m, t, 0);
        // With neither part complex the pair is already in its final form. This also stops the
        // rule from firing again on the pair (0, 1) built below.
        if (t->operand(1)->value_class != Complex && t->operand(2)->value_class != Complex) return t;
        tree* a = t->operand(1);
        tree* b = t->operand(2);
        // A pair with complex parts means a + i*b. The node t is turned into the constant i = (0,
        // 1) and used as a factor, and simplification then merges the terms: parts 1 + 2i and 3 +
        // 4i stand for 1 + 2i + i(3 + 4i) = -3 + 5i.
        t->operand(1) = trees::make_constant(0.0);
        t->operand(2) = trees::make_constant(1.0);
        tree* r = bin(addop, a, bin(mulop, t, b, t), t);
        treeclas::classify_value(m, r, 0);
        *changed = true;
        return simplify(m, r, changed);
    }
    case realpart: case imagpart:
        if (!scalar_pair(m, t->operand(1))) return t;
        *changed = true;
        return keep(keep(t, 1), t->op == realpart ? 1 : 2);
    case conjg:
        if (!scalar_pair(m, t->operand(1))) return t;
        t->operand(1)->operand(2) = neg(t->operand(1)->operand(2));
        *changed = true;
        return keep(t, 1);
    // Builds exp(re) * (cos(im), sin(im)), a real factor times a pair and not a single pair. The
    // angle is needed twice, so the sine gets a copy. The old node supplies the position for the
    // new ones and is therefore destroyed last.
    case cexpf: case cexpf2: {
        if (!complex_argument(m, t, re, im)) return t;
        tree* e = unary(expop, re);
        tree* r = bin(mulop, e, complex_pair(unary(cosop, im), unary(sinop, cp(im)), t), t);
        trees::destruct_tree(&t);
        *changed = true;
        return r;
    }
    // The logarithm of a complex number is (log of its modulus, its angle). For 3 + 4i the modulus
    // is sqrt(9 + 16) = 5 and the angle atan2(4, 3), about 0.927. The modulus takes over re and
    // im, so the angle works on copies.
    case clogf: case clog2: {
        if (!complex_argument(m, t, re, im)) return t;
        tree* len = unary(ops::sqrt, bin(addop, unary(square, re), unary(square, im), t));
        tree* arg = bin(atan2op, cp(im), cp(re), t);
        tree* r = complex_pair(unary(logop, len), arg, t);
        trees::destruct_tree(&t);
        *changed = true;
        return r;
    }
    default: return t;
    }
}

tree* treesimp::vector_rules(modifier& m, tree* t, bool* changed) {
    QV_TRACE("treesimp::vector_rules");
    switch (t->op) {
    case vector: case tensor: {
        // A single component that is not a literal zero keeps the explicit form; otherwise the
        // node itself becomes the nullvector, so pointers to it stay valid.
        for (int k = 1; k <= t->arity; ++k)
            if (!is(t->operand(k), realzero)) return t;
        trees::free_operands(t);
        trees::set_op(t, nullvector);
        *changed = true;
        return t;
    }
    case vdot: case vcross: return v_products(m, t, changed);
    case vlength: case vlength2: {
        tree* before = t->operand(1);
        // The conversion may replace the operand's node, so its result is stored back before
        // anything else looks at it; a different pointer is what counts as a change.
        t->operand(1) = vectorize(m, t->operand(1));
        if (t->operand(1) != before) *changed = true;
        tree* v = t->operand(1);
        if (is(v, nullvector) || is(v, realzero)) return fold(t, 0.0, changed);
        // The length does not depend on the sign of the vector, so a leading negation is dropped
        // and the length node stays in place.
        if (is(v, negateop)) {
            t->operand(1) = keep(v, 1);
            *changed = true;
            return t;
        }
        if (!is(v, vector)) return t;
        // All components are checked before the first one is detached, so the error is raised
        // while the tree is still whole.
        for (int k = 1; k <= v->arity; ++k)
            if (treeclas::classify_value(m, v->operand(k), 0) != Scalar)
                Thrower::node_error(v->operand(k), "Vector components must be scalar");
        tree* sum = nullptr;
        for (int k = 1; k <= v->arity; ++k) {
            tree* sq = unary(square, v->operand(k));
            v->operand(k) = nullptr;
            sum = sum ? bin(addop, sum, sq, t) : sq;
        }
        // The op decides between root and plain sum, and it has to be read before t is destroyed.
        // For [3, 4] the sum is 9 + 16 = 25: vlength returns its square root 5, vlength2 the 25
        // itself.
        bool root = t->op == vlength;
        t->operand(1) = nullptr;
        trees::delete_node(v);
        trees::destruct_tree(&t);
        *changed = true;
        // A vector without any components leaves no sum and has length zero.
        if (!sum) return trees::make_constant(0.0);
        return root ? unary(ops::sqrt, sum) : sum;
    }
    case vxcomp: case vycomp: case vzcomp: return v_select(m, t, changed);
    default: return t_select(m, t, changed);
    }
}

tree* treesimp::v_products(modifier& m, tree* t, bool* changed) {
    QV_TRACE("treesimp::v_products");
    tree* a = t->operand(1);
    tree* b = t->operand(2);
    bool is_dot = t->op == vdot;
    // A null operand settles the product whatever the other side is: a dot product becomes the
    // scalar 0, while a cross product stays a vector and returns the nullvector operand itself.
    if (is(a, nullvector) || is(b, nullvector)) {
        if (is_dot) return fold(t, 0.0, changed);
        *changed = true;
        return keep(t, is(a, nullvector) ? 1 : 2);
    }
    if (is(a, vector) && is(b, vector)) {
        // the shorter vector has zeros for the components it does not write
        int n = std::max({int(a->arity), int(b->arity), is_dot ? 1 : 2});
        // For a cross product n is at least 2, so the two-component formula below finds all four
        // of its operands even when both vectors were written with one.
        pad(a, n);
        pad(b, n);
        tree* r = nullptr;
        if (is_dot) {
            for (int k = 1; k <= n; ++k) {
                // Each component is moved into its product and its slot cleared, so destroying t
                // later does not free it. For [1, 2, 3] and [4, 5, 6] the terms are 4, 10 and 18,
                // in sum 32.
                tree* p = bin(mulop, a->operand(k), b->operand(k), t);
                a->operand(k) = b->operand(k) = nullptr;
                r = r ? bin(addop, p, r, t) : p;
            }
        } else if (n == 2) {
            // In the plane the cross product is a scalar, the component along the normal: [1, 2]
            // and [3, 4] give 1 * 4 - 2 * 3 = -2.
            tree* a1 = a->operand(1); tree* a2 = a->operand(2);
            tree* b1 = b->operand(1); tree* b2 = b->operand(2);
            a->operand(1) = a->operand(2) = b->operand(1) = b->operand(2) = nullptr;
            r = bin(subop, bin(mulop, a1, b2, t), bin(mulop, a2, b1, t), t);
        } else {
            tree* a1 = a->operand(1); tree* a2 = a->operand(2); tree* a3 = a->operand(3);
            tree* b1 = b->operand(1); tree* b2 = b->operand(2); tree* b3 = b->operand(3);
            for (int k = 1; k <= 3; ++k) a->operand(k) = b->operand(k) = nullptr;
            r = trees::make_node(vector);
            r->position = t->position;
            // Each of the six components is used twice: the first use takes the node, the second a
            // copy, so no node ends up with two parents. [1, 2, 3] cross [4, 5, 6] gives [12 - 15,
            // 12 - 6, 5 - 8] = [-3, 6, -3].
            r->operand(1) = bin(subop, bin(mulop, a2, b3, t), bin(mulop, a3, b2, t), t);
            r->operand(2) = bin(subop, bin(mulop, cp(a3), b1, t), bin(mulop, a1, cp(b3), t), t);
            r->operand(3) = bin(subop, bin(mulop, cp(a1), cp(b2), t), bin(mulop, cp(a2), cp(b1), t), t);
        }
        trees::destruct_tree(&t);
        *changed = true;
        return simplify(m, r, changed);
    }
    if (is(a, vector) && is(b, tensor)) {
        if (!is_dot) Thrower::node_error(t, "vector <cross> tensor is not implemented.");
        *changed = true;
        return vtdot(m, t, a, b, true);
    }
    if (is(a, tensor) && is(b, vector)) {
        if (!is_dot) Thrower::node_error(t, "tensor <cross> vector is not implemented.");
        *changed = true;
        // vtdot takes the vector first whatever the written order; the last argument tells on
        // which side it stood.
        return vtdot(m, t, b, a, false);
    }
    if (is(a, tensor) && is(b, tensor)) {
        if (!is_dot) Thrower::node_error(t, "tensor <cross> tensor is not implemented.");
        *changed = true;
        return ttdot(m, t, a, b);
    }
    return t;
}

tree* treesimp::vtdot(modifier& m, tree* t, tree* v, tree* T, bool vector_left) {
    QV_TRACE("treesimp::vtdot");
    // A vector on the left meets the tensor's columns, one on the right its rows. Transposing
    // turns the first case into the second, so one loop over rows serves both. Working in place is
    // possible because T belongs to t, which is destroyed here.
    if (vector_left) transpose(T);
    tree* r = trees::make_node(vector);
    r->position = T->position;
    for (int i = 1; i <= 3; ++i) {
        tree* row = i <= T->arity ? T->operand(i) : nullptr;
        // v is used once per row and both operands still belong to t, hence the copies. Rows the
        // tensor does not have count as zero rows.
        r->operand(i) = row ? dot(m, cp(v), cp(row), T) : trees::make_constant(0.0);
    }
    trees::destruct_tree(&t);
    return r;
}

tree* treesimp::ttdot(modifier& m, tree* t, tree* A, tree* B) {
    QV_TRACE("treesimp::ttdot");
    // Entry (i, j) of the product is row i of A times column j of B. After the transposition the
    // columns of B are its rows, so the callback can simply dot the two rows it receives, copied
    // because t still owns them.
    transpose(B);
    tree* r = tensor_of_pairs(A, B, A, [&](const tree* p, const tree* q) { return dot(m, cp(p), cp(q), A); });
    trees::destruct_tree(&t);
    return r;
}

tree* treesimp::v_select(modifier& m, tree* t, bool* changed) {
    QV_TRACE("treesimp::v_select");
    tree* a = t->operand(1);
    if (is(a, nullvector) || is(a, realzero)) return fold(t, 0.0, changed);
    t->operand(1) = vectorize(m, a);
    if (t->operand(1) != a) *changed = true;
    a = t->operand(1);
    if (!is(a, vector) && !is(a, tensor)) return t;
    // Relies on vxcomp, vycomp and vzcomp having consecutive codes; vycomp gives 2. For a tensor
    // the same index picks a whole row.
    int k = int(t->op - vxcomp) + 1;
    if (k > a->arity || !a->operand(k)) return fold(t, 0.0, changed);
    *changed = true;
    return keep(keep(t, 1), k);
}

tree* treesimp::t_select(modifier& m, tree* t, bool* changed) {
    QV_TRACE("treesimp::t_select");
    // vector_rules sends every op it has no case for to this method, so the code must be checked
    // against the nine consecutive selectors starting at txxcomp. Others are logged and returned
    // unchanged.
    int code = int(t->op) - int(txxcomp);
    if (code < 0 || code > 8) {
        thread_context* c = current_context();
        if (c->log_stream) std::fprintf(c->log_stream, "Illegal Tensor component selector %d\n", int(t->op));
        return t;
    }
    tree* a = t->operand(1);
    if (is(a, nullvector) || is(a, realzero)) return fold(t, 0.0, changed);
    t->operand(1) = tensorize(m, a);
    if (t->operand(1) != a) *changed = true;
    a = t->operand(1);
    if (!is(a, tensor)) return t;
    // The selectors run row by row: code 5 gives row 5 / 3 + 1 = 2 and column 5 % 3 + 1 = 3. A
    // missing row or column reads as zero.
    int r = code / 3 + 1, col = code % 3 + 1;
    tree* row = r <= a->arity ? a->operand(r) : nullptr;
    tree* e = is(row, vector) && col <= row->arity ? row->operand(col) : nullptr;
    // The element lies inside the tree destroyed next, so the result has to be a copy.
    tree* result = e ? cp(e) : trees::make_constant(0.0);
    trees::destruct_tree(&t);
    *changed = true;
    return result;
}

namespace {

// The explicit form of kind `form` (vector or tensor) of t, when there is one.
tree* explicit_form(modifier& m, tree* t, unsigned form) {
    // Consumes t and returns the tree that takes its place, which may be another node, so callers
    // must store the result and drop the old pointer.
    if (!t) return t;
    auto convert = [&](tree* x) { return explicit_form(m, x, form); };
    switch (t->group) {
    case leafop: {
        if ((t->op != ops::param && t->op != stageparam) || !m.parameters) return t;
        tree* d = params::param_tree(*m.parameters, t->index, m.compartment);
        if (!d) return t;
        // Works on a copy, so the parameter's own definition is not altered. The reference is
        // replaced only when the copy reaches the wanted form; otherwise the copy is discarded and
        // the parameter stays symbolic.
        tree* c = convert(cp(d));
        if (is(c, form)) {
            trees::destruct_tree(&t);
            return c;
        }
        trees::destruct_tree(&c);
        return t;
    }
    case unop:
        t->operand(1) = convert(t->operand(1));
        // A negation moves inside, so -[a, b] becomes [-a, -b]. For a tensor the operands are its
        // rows, and the sign goes to each row.
        if (t->op == negateop && is(t->operand(1), form)) {
            tree* v = keep(t, 1);
            for (int k = 1; k <= v->arity; ++k)
                if (v->operand(k)) v->operand(k) = neg(v->operand(k));
            return v;
        }
        return t;
    case binop:
        // A sum chain: its terms converted in order, then one simplification from the lowest link up.
        if (trees::sum_link(t)) return treesimp::simplify(m, trees::map_sum_terms(t, convert));
        t->operand(1) = convert(t->operand(1));
        t->operand(2) = convert(t->operand(2));
        // A product may carry the explicit form on either side, a quotient only in the numerator,
        // so division is tested on the left operand alone.
        if (t->op == mulop && is(t->operand(2), form)) return trees::distribute_right(t);
        if ((t->op == mulop || t->op == divop) && is(t->operand(1), form)) return trees::distribute_left(t);
        if (t->op == addop || t->op == subop) return treesimp::simplify(m, t);
        return t;
    case complexop: trees::illegal_operator(t);
    case vectorop:
        if (form == vector && (t->op == vxcomp || t->op == vycomp || t->op == vzcomp)) {
            // A vector component of a tensor is itself a vector, namely one row. The operand is
            // therefore converted to tensor form even though a vector is wanted.
            tree* a = explicit_form(m, t->operand(1), tensor);
            t->operand(1) = a;
            int k = int(t->op - vxcomp) + 1;
            if (is(a, tensor) && k <= a->arity && is(a->operand(k), vector)) return keep(keep(t, 1), k);
        }
        return t;
    case weirdop:
        // The operands are converted one by one, but the ifthen remains the top node, so a caller
        // testing the result for an explicit vector or tensor does not find one.
        if (t->op == ifthen)
            for (int k = 1; k <= 3; ++k) t->operand(k) = convert(t->operand(k));
        return t;
    default: return t;
    }
}

}  // namespace

tree* treesimp::vectorize(modifier& m, tree* t) {
    QV_TRACE("treesimp::vectorize");
    return explicit_form(m, t, vector);
}

tree* treesimp::tensorize(modifier& m, tree* t) {
    QV_TRACE("treesimp::tensorize");
    return explicit_form(m, t, tensor);
}
