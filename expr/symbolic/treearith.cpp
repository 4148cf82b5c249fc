// The simplifier's rules for sums, differences, products and quotients:
// constants to the left of products, negations to the root, cancellation of
// equal factors and terms, and sums and products of explicit vectors,
// tensors and complex values expanded into their components.
#include <cmath>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treecse.h"

using namespace ops;
using namespace treenode;

namespace {


bool scalar_class(const tree* t) { return t->value_class == Scalar; }

// The arithmetic of two constants through the evaluator, when it accepts them.
bool fold_pair(tree* t, bool* changed) {
    double v;
    // When the evaluator refuses, the node stays as it is and changed is not set, so callers can
    // return t without testing the result.
    if (!treesimp::fold_value(t, v)) return false;
    fold(t, v, changed);
    return true;
}

// Component-wise op of two composites of equal arity: a's nodes hold the results.
tree* componentwise(tree* t, int op) {
    tree* a = t->operand(1);
    tree* b = t->operand(2);
    // Only a's arity is read, so the caller must have made sure that b has as many operands. For
    // example vector(x, y) - vector(u, v) becomes vector(x - u, y - v), built in a's own node.
    for (int k = 1; k <= a->arity; ++k) {
        tree* s = bin(op, a->operand(k), b->operand(k), t);
        a->operand(k) = s;
        // The operand now belongs to the new node s; if b still held it, the destruction below
        // would take it along.
        b->operand(k) = nullptr;
    }
    // Detaches the result, so that destroying the node does not destroy a.
    t->operand(1) = nullptr;
    trees::destruct_tree(&t);  // destroys b (now empty) and the node
    touch(a);
    return a;
}

// a op complexval(r, s) with a scalar: complexval(a op r, [-]s).
tree* scalar_complex(tree* t, int op) {
    tree* a = t->operand(1);
    tree* c = t->operand(2);
    // Only the real part takes the scalar: 5 - complexval(2, 3) is complexval(5 - 2, -3). The node
    // c is reused and takes ownership of a.
    c->operand(1) = bin(op, a, c->operand(1), t);
    if (op == subop) c->operand(2) = neg(c->operand(2));
    // Both operands live on inside c, so the slots are cleared and just the bare node is deleted.
    t->operand(1) = t->operand(2) = nullptr;
    trees::delete_node(t);
    touch(c);
    return c;
}

// complexval(p, q) op b with b scalar: complexval(p op b, q).
tree* complex_scalar(tree* t, int op) {
    tree* c = t->operand(1);
    // A scalar on the right never reaches the imaginary part, not even in a difference, so no sign
    // change is needed here.
    c->operand(1) = bin(op, c->operand(1), t->operand(2), t);
    t->operand(1) = t->operand(2) = nullptr;
    trees::delete_node(t);
    touch(c);
    return c;
}

// Row-wise op of a tensor a and b brought to tensor form.
tree* tensor_rows(modifier& m, tree* t, int op, bool* changed) {
    t->operand(2) = treesimp::tensorize(m, t->operand(2));
    tree* b = t->operand(2);
    // When the right operand cannot be brought to tensor form, the node is returned still standing
    // as a sum or difference, without reporting a change.
    if (!is(b, tensor)) return t;
    if (b->arity != t->operand(1)->arity) Thrower::node_error(t, "Incompatible tensor dimensions");
    *changed = true;
    return componentwise(t, op);
}

// Terms of a chain of sums, differences and negations with their signs.
struct chain {
    // Terms and links each have room for 64 entries. A chain that needs more of either sets full,
    // and what was collected by then is incomplete and must not be used.
    static constexpr int limit = 64;
    tree* terms[limit];
    int signs[limit];
    tree* links[limit];
    int n = 0, links_n = 0;
    bool full = false;
    void walk(tree* t, int s) {
        // Once full is set, the calls still pending in the recursion return at once.
        if (full) return;
        if (t->op == addop || t->op == subop || t->op == negateop) {
            if (links_n == limit) {
                full = true;
                return;
            }
            links[links_n++] = t;
            if (t->op == negateop) {
                walk(t->operand(1), -s);
                return;
            }
            walk(t->operand(1), s);
            // The sign is carried down, so nested differences come out right: a - (b - c) yields a
            // with +1, b with -1 and c with +1.
            walk(t->operand(2), t->op == subop ? -s : s);
            return;
        }
        if (n == limit) {
            full = true;
            return;
        }
        terms[n] = t;
        signs[n++] = s;
    }
};

// Whether the walk of a chain would fill: it takes the links along the
// first operands before anything else, so more links there than it holds
// fill it.  Counted from the simplified marks, so that a long sum costs no
// walk at every link.
bool chain_overflows(const tree* t) { return sign_links(t) > chain::limit; }

// Equal terms of opposite sign anywhere in the chain of sums become 0.
bool cancel_terms(tree* t) {
    if (chain_overflows(t)) return false;
    chain c;
    c.walk(t, 1);
    // Chains of two terms are left to the direct rules in sums and differences; the search pays
    // only from three terms on.
    if (c.full || c.n < 3) return false;
    bool any = false;
    for (int i = 0; i < c.n; ++i) {
        // A term already set to zero is passed over, so each term cancels at most once: in x - x +
        // x the first two go and the third stays.
        if (is(c.terms[i], realzero)) continue;
        for (int j = i + 1; j < c.n; ++j)
            if (c.signs[i] != c.signs[j] && !is(c.terms[j], realzero) && trees::tree_equal(c.terms[i], c.terms[j])) {
                // The terms are zeroed in place and the links keep their shape, since the nodes
                // above still point to them. The zero rules of sums and differences remove them
                // when those links are simplified again.
                trees::set_constant(c.terms[i], 0.0);
                trees::set_constant(c.terms[j], 0.0);
                any = true;
                break;
            }
    }
    // A cancelled pair may sit deep in different branches, so all links are touched and not just
    // the root.
    if (any)
        for (int k = 0; k < c.links_n; ++k) touch(c.links[k]);
    return any;
}

}  // namespace

// The rules are tried in a fixed order and the first that applies returns. Negations go first, so
// the rules below need not deal with a negated operand, and the search through the whole chain
// comes last because it compares terms pair by pair.
tree* treesimp::sums(modifier& m, tree* t, bool* changed) {
    QV_TRACE("treesimp::sums");
    tree* a = t->operand(1);
    tree* b = t->operand(2);
    if (is(a, negateop)) {
        // (-p) + q becomes q - p, so the operands change places. b is moved to the left slot
        // first, and p is then taken out of the negation.
        t->operand(1) = b;
        t->operand(2) = keep(a, 1);
        trees::set_op(t, subop);
        *changed = true;
        return t;
    }
    if (is(b, negateop)) {
        t->operand(2) = keep(b, 1);
        trees::set_op(t, subop);
        *changed = true;
        return t;
    }
    if (is(a, realval) && is(b, realval)) {
        fold_pair(t, changed);
        return t;
    }
    if (is(a, realzero)) return become(t, 2, changed);
    if (is(b, realzero)) return become(t, 1, changed);
    if (is(a, complexval)) {
        if (is(b, complex0)) return become(t, 1, changed);
        if (is(b, complexval)) {
            *changed = true;
            return componentwise(t, addop);
        }
        // A scalar joins the real part only. An operand of another class that is not yet an
        // explicit complexval cannot be split here, and the sum is left standing.
        if (scalar_class(b)) {
            *changed = true;
            return complex_scalar(t, addop);
        }
        return t;
    }
    if (is(b, complexval) && scalar_class(a)) {
        *changed = true;
        return scalar_complex(t, addop);
    }
    if (is(a, vector)) {
        if (is(b, vector)) {
            // componentwise relies on equal lengths, so a mismatch must stop here, before any
            // operand is moved.
            if (a->arity != b->arity) Thrower::node_error(t, "Incompatible vector dimensions");
            *changed = true;
            return componentwise(t, addop);
        }
        if (is(b, nullvector)) return become(t, 1, changed);
        return t;
    }
    // Adding the null vector gives the other operand; of two null vectors the second is kept.
    if (is(a, nullvector) && (is(b, nullvector) || is(b, vector))) return become(t, 2, changed);
    if (is(a, tensor)) return tensor_rows(m, t, addop, changed);
    // Catches equal terms that are not neighbours, such as p and -p in (p + q) - p + r.
    if (cancel_terms(t)) *changed = true;
    return t;
}

// Works like sums, with the sign of the second operand reversed. Operands of the same kind are
// handled together first, then the mixed cases, and the chain search comes last.
tree* treesimp::differences(modifier& m, tree* t, bool* changed) {
    QV_TRACE("treesimp::differences");
    tree* a = t->operand(1);
    tree* b = t->operand(2);
    if (is(a, realval) && is(b, realval)) {
        fold_pair(t, changed);
        return t;
    }
    if (is(a, realzero)) {
        *changed = true;
        // 0 - q becomes -q.
        return neg(keep(t, 2));
    }
    if (is(b, realzero)) return become(t, 1, changed);
    if (is(a, negateop)) {
        *changed = true;
        // (-p) - (-q) becomes q - p, which needs no negation at the root.
        if (is(b, negateop)) {
            t->operand(1) = keep(b, 1);
            t->operand(2) = keep(a, 1);
            return t;
        }
        // (-p) - q becomes -(p + q). The negation moves above the node, where the rules of an
        // enclosing sum or product can absorb it.
        t->operand(1) = keep(a, 1);
        trees::set_op(t, addop);
        return neg(t);
    }
    if (is(b, negateop)) {
        t->operand(2) = keep(b, 1);
        trees::set_op(t, addop);
        *changed = true;
        return t;
    }
    // Two equal trees have the same op at their roots, so the comparison is needed only in this
    // branch. Explicit composites are subtracted component by component instead.
    if (a->op == b->op) {
        if (is(a, complexval)) {
            *changed = true;
            return componentwise(t, subop);
        }
        if (is(a, vector)) {
            if (a->arity != b->arity) Thrower::internal_error("Incompatible vector dimensions");
            *changed = true;
            return componentwise(t, subop);
        }
        if (is(a, tensor)) return tensor_rows(m, t, subop, changed);
        if (trees::tree_equal(a, b)) return fold(t, 0.0, changed);
        return t;
    }
    if (is(a, subop)) {
        // (p - q) - p: the inner p is set to 0 and the node gives way to its first operand,
        // leaving 0 - q for the zero rule above to turn into -q.
        if (trees::tree_equal(a->operand(1), b)) {
            trees::set_constant(a->operand(1), 0.0);
            touch(a);
            *changed = true;
            return become(t, 1, changed);  // 0 - q, and b is gone with the node
        }
        return t;
    }
    if (is(b, subop)) {
        // p - (p - q) leaves q: the inner difference is taken out of the node, then q out of the
        // difference.
        if (trees::tree_equal(a, b->operand(1))) {
            *changed = true;
            return keep(keep(t, 2), 2);
        }
        return t;
    }
    if (is(b, subref)) {
        // The reference stands for the very node on the left, so comparing addresses is enough and
        // the difference is 0.
        if (b->target() == a) return fold(t, 0.0, changed);
        return t;
    }
    if (!is(a, complexval) && is(b, complexval)) {
        // With a complex zero on the left both parts change sign, whereas a scalar on the left
        // also enters the real part, as scalar_complex does below.
        if (is(a, complex0)) {
            *changed = true;
            tree* c = keep(t, 2);
            c->operand(1) = neg(c->operand(1));
            c->operand(2) = neg(c->operand(2));
            return c;
        }
        if (scalar_class(a)) {
            *changed = true;
            return scalar_complex(t, subop);
        }
        return t;
    }
    if (is(a, vector)) {
        if (is(b, nullvector)) return become(t, 1, changed);
        return t;
    }
    if (is(a, nullvector) && is(b, vector)) {
        *changed = true;
        tree* v = keep(t, 2);
        // A null vector minus a vector is that vector with each component negated; the vector node
        // itself is reused.
        for (int k = 1; k <= v->arity; ++k) v->operand(k) = neg(v->operand(k));
        return v;
    }
    if (is(a, tensor)) return tensor_rows(m, t, subop, changed);
    if (is(a, complexval)) {
        if (is(b, complex0)) return become(t, 1, changed);
        if (scalar_class(b)) {
            *changed = true;
            return complex_scalar(t, subop);
        }
    }
    if (cancel_terms(t)) *changed = true;
    return t;
}

// Products and quotients share this, because a sign moves out of a factor and out of a divisor
// alike. (-p)(-q) gives pq and (-p)q gives -(pq). changed is set only if a negation was found, and
// both callers return at once in that case.
tree* treesimp::mult_signs(modifier& m, tree* t, bool* changed) {
    (void)m;
    tree* a = t->operand(1);
    tree* b = t->operand(2);
    bool na = is(a, negateop), nb = is(b, negateop);
    if (!na && !nb) return t;
    if (na) t->operand(1) = keep(a, 1);
    if (nb) t->operand(2) = keep(b, 1);
    *changed = true;
    return na && nb ? t : neg(t);
}

namespace {
// Removes a factor equal to x from the product in operand `side` of the parent.
bool cancel(tree* parent, int side, const tree* x) {
    // Looks at the two direct factors first, then descends into a nested product. One occurrence
    // is removed per call: with x equal to b, (a * b) * c becomes a * c, because the surviving
    // factor a takes the slot of the inner product.
    tree* p = parent->operand(side);
    if (!is(p, mulop)) return false;
    if (trees::tree_equal(p->operand(1), x)) {
        parent->operand(side) = keep(p, 2);
    } else if (trees::tree_equal(p->operand(2), x)) {
        parent->operand(side) = keep(p, 1);
    } else if (is(p->operand(1), mulop)) {
        if (!cancel(p, 1, x)) return false;
        // The product below has changed, so each product on the way back up to the parent is
        // touched as well.
        touch(p);
    } else if (is(p->operand(2), mulop)) {
        if (!cancel(p, 2, x)) return false;
        touch(p);
    } else {
        return false;
    }
    touch(parent);
    return true;
}
}  // namespace

// The function name says which operand of t is searched. t itself stays a quotient or product;
// quotients drops the cancelled divisor afterwards.
bool treesimp::left_cancel(tree* t, const tree* x) { return cancel(t, 1, x); }
bool treesimp::right_cancel(tree* t, const tree* x) { return cancel(t, 2, x); }

namespace {

// The realval factor of a product (second factor looked at first), or null.
tree* constant_factor(tree* p, bool second_first) {
    // The order matters only when both factors are constants: products asks for the second first,
    // quotients for the first.
    if (!is(p, mulop)) return nullptr;
    tree* first = p->operand(second_first ? 2 : 1);
    tree* other = p->operand(second_first ? 1 : 2);
    if (is(first, realval)) return first;
    if (is(other, realval)) return other;
    return nullptr;
}

// Whether q (a divisor) cancels against a: q equal to a, square(a) or a^n.
tree* cancel_quotient(tree* t, int qside, bool* changed) {
    // t = a * (p / q) with the quotient on side qside; returns the result or null.
    tree* a = t->operand(3 - qside);
    // qside is 1 or 2, so 3 - qside names the other operand. When no cancellation fits, the
    // quotient is still moved to the root, so the function never returns null.
    tree* quo = t->operand(qside);
    tree* p = quo->operand(1);
    tree* q = quo->operand(2);
    if (trees::tree_equal(a, q)) {
        *changed = true;
        // a * (p / a) is p. It is detached first, because destroying the node takes a, q and the
        // quotient with it.
        quo->operand(1) = nullptr;
        trees::destruct_tree(&t);
        return p;
    }
    if (is(q, square) && trees::tree_equal(a, q->operand(1))) {
        // a * (p / square(a)) becomes p / a: the square gives way to its own operand, and the
        // separate factor a is destroyed with the node.
        quo->operand(2) = keep(q, 1);
        t->operand(qside) = nullptr;
        trees::destruct_tree(&t);
        touch(quo);
        *changed = true;
        return quo;
    }
    if (is(q, intpower) && trees::tree_equal(a, q->operand(1))) {
        // One power is used up: a * (p / a^3) becomes p / a^2.
        q->index -= 1;
        touch(q);
        t->operand(qside) = nullptr;
        trees::destruct_tree(&t);
        touch(quo);
        *changed = true;
        return quo;
    }
    // a * (p / q) becomes (a * p) / q.
    t->operand(qside) = nullptr;
    t->operand(1) = a;
    t->operand(2) = p;
    // The node t is reused as the new numerator. With the quotient on the left, the swap keeps the
    // factors in their written order.
    if (qside == 1) std::swap(t->operand(1), t->operand(2));  // (p * b) / q
    quo->operand(1) = t;
    touch(quo);
    *changed = true;
    return quo;
}

tree* general_products(modifier& m, tree* t, bool* changed, char from) {
    // The letter in from is the entry point: rules marked with an earlier letter are skipped. 'a'
    // tries them all, 'b' leaves out the quotient on the right, and 'k' goes straight to the test
    // for equal factors.
    tree* a = t->operand(1);
    tree* b = t->operand(2);
    if (from <= 'a' && is(b, divop)) return cancel_quotient(t, 2, changed);
    if (from <= 'b' && is(a, divop)) return cancel_quotient(t, 1, changed);
    if (from <= 'c') {
        // a^-3 * b becomes b / a^3: the exponent turns positive and the operands change places,
        // since the divisor is the second operand.
        if (is(a, intpower) && a->index < 0) {
            a->index = -a->index;
            t->operand(1) = b;
            t->operand(2) = a;
            trees::set_op(t, divop);
            *changed = true;
            return t;
        }
        // Here the power already stands on the right, so a * b^-2 becomes a / b^2 without a swap.
        if (is(b, intpower) && b->index < 0) {
            b->index = -b->index;
            trees::set_op(t, divop);
            *changed = true;
            return t;
        }
        // Sums are multiplied out here only for a factor that passes is_xyz; the rules that follow
        // leave a sum whole.
        if (is_xyz(a) && is_sum(b)) {
            *changed = true;
            return trees::distribute_right(t);
        }
        if (is_xyz(b) && is_sum(a)) {
            *changed = true;
            return trees::distribute_left(t);
        }
        // (2 * x) * y becomes 2 * (x * y). The constant rises to the left of the outer product,
        // where the constant rule in products can merge it with another one. Node a is reused for
        // the inner product.
        if (is(a, mulop) && (is(a->operand(1), realval) || is(a->operand(2), realval))) {
            bool kfirst = is(a->operand(1), realval);
            tree* k = a->operand(kfirst ? 1 : 2);
            a->operand(1) = a->operand(kfirst ? 2 : 1);
            a->operand(2) = b;
            touch(a);
            t->operand(1) = k;
            t->operand(2) = a;
            *changed = true;
            return t;
        }
    }
    if (from <= 'h' && is(b, mulop) && (is(b->operand(1), realval) || is(b->operand(2), realval))) {
        // a * (2 * p) becomes 2 * (a * p). k and p are read before the slots of b are overwritten.
        bool kfirst = is(b->operand(1), realval);
        tree* k = b->operand(kfirst ? 1 : 2);
        tree* p = b->operand(kfirst ? 2 : 1);
        // k * (a * p) or k * (p * a)
        b->operand(1) = kfirst ? a : p;
        b->operand(2) = kfirst ? p : a;
        touch(b);
        t->operand(1) = k;
        t->operand(2) = b;
        *changed = true;
        return t;
    }
    if (from <= 'j' && is(a, vector) && is(b, vector)) {
        // the outer product
        tree* T = tensor_of_pairs(a, b, t, [t](const tree* p, const tree* q) { return bin(mulop, cp(p), cp(q), t); });
        // Each component enters several pairs, so the tensor was built from copies and both
        // vectors can be destroyed with the node.
        trees::destruct_tree(&t);
        *changed = true;
        return T;
    }
    // Two vectors have already returned as an outer product, so a vector on the left meets some
    // other kind of operand here.
    if (from <= 'j' && ((is(a, vector) && !is(b, vector)) || is(a, tensor))) {
        *changed = true;
        return trees::distribute_left(t);
    }
    if (from <= 'j' && (is(b, vector) || is(b, tensor))) {
        *changed = true;
        return trees::distribute_right(t);
    }
    if (trees::tree_equal(a, b)) {
        // One of the two equal factors is enough for the square, so the second is destroyed before
        // the node becomes unary.
        trees::destruct_tree(&t->operand(2));
        trees::set_op(t, square);
        *changed = true;
        return t;
    }
    if (is(a, complexval) && is(b, complexval)) {
        // (p + iq)(r + is) = (pr - qs) + i(rq + ps)
        tree* p = a->operand(1);
        tree* q = a->operand(2);
        tree* r = b->operand(1);
        tree* s = b->operand(2);
        // For (1 + 2i)(3 + 4i) the real part is 3 - 8 = -5 and the imaginary part 6 + 4 = 10. Both
        // parts need all four factors: the real part takes over the originals and the imaginary
        // part gets copies.
        tree* re = bin(subop, bin(mulop, p, r, t), bin(mulop, q, s, t), t);
        tree* im = bin(addop, bin(mulop, cp(r), cp(q), t), bin(mulop, cp(p), cp(s), t), t);
        a->operand(1) = re;
        a->operand(2) = im;
        // The factors of b now belong to the new real part and a is the result, so both are
        // detached before the rest of the node is destroyed.
        b->operand(1) = b->operand(2) = nullptr;
        t->operand(1) = nullptr;
        trees::destruct_tree(&t);
        touch(a);
        *changed = true;
        return a;
    }
    if (is(a, complexval) && scalar_class(b)) {
        *changed = true;
        return trees::distribute_left(t);
    }
    if (is(b, complexval) && scalar_class(a)) {
        *changed = true;
        return trees::distribute_right(t);
    }
    (void)m;
    return t;
}

}  // namespace

// Signs are taken out first, so the constant rules below see bare factors. Zero and null vector
// factors come next, then a constant on either side, and everything else goes to general_products.
tree* treesimp::products(modifier& m, tree* t, bool* changed) {
    QV_TRACE("treesimp::products");
    bool signs = false;
    tree* r = mult_signs(m, t, &signs);
    if (signs) {
        *changed = true;
        return r;
    }
    tree* a = t->operand(1);
    tree* b = t->operand(2);
    if (is(a, realzero) || is(b, realzero)) return fold(t, 0.0, changed);
    if (is(a, nullvector)) return become(t, 1, changed);
    if (is(b, nullvector)) return become(t, 2, changed);
    for (int side = 1; side <= 2; ++side) {
        tree* c = t->operand(side);
        tree* o = t->operand(3 - side);
        // The first constant found decides the result, as each path after this test returns. The
        // right side is looked at only when the left one is not a constant.
        if (!is(c, realval) || (side == 2 && is(a, realval))) continue;
        double k = c->constant();
        if (side == 1 && is(o, realval)) {
            fold_pair(t, changed);
            return t;
        }
        if (k == 1.0) return become(t, 3 - side, changed);
        if (k == -1.0) {
            *changed = true;
            return neg(keep(t, 3 - side));
        }
        if (is(o, mulop)) {
            // 3 * (2 * x) becomes 6 * x: the inner constant takes the combined value, and the node
            // gives way to the inner product.
            tree* f = constant_factor(o, true);
            if (f) {
                double v = f->constant() * k;
                // If the combined constant would overflow, as 1e200 * 1e200 does, both factors
                // stay in the tree unmerged.
                if (!std::isfinite(v)) return t;
                trees::set_constant(f, v);
                touch(o);
                return become(t, 3 - side, changed);
            }
            // The inner product holds no constant to merge, so the regrouping rules have nothing
            // to move and are skipped.
            return general_products(m, t, changed, 'k');
        }
        if (is(o, tensor) || is(o, vector) || is(o, complexval)) {
            *changed = true;
            // The composite is the operand opposite the constant, which decides the direction of
            // the distribution.
            return side == 1 ? trees::distribute_right(t) : trees::distribute_left(t);
        }
        // With the constant on the right, the second operand cannot be a quotient, so that rule is
        // left out.
        return general_products(m, t, changed, side == 1 ? 'a' : 'b');
    }
    return general_products(m, t, changed, 'a');
}

// Signs come first as in products. A complex divisor is removed next, so that the later rules
// divide by something that is not an explicit complexval. A constant numerator and a product
// numerator each have a branch of their own that always returns.
tree* treesimp::quotients(modifier& m, tree* t, bool* changed) {
    QV_TRACE("treesimp::quotients");
    bool signs = false;
    tree* r = mult_signs(m, t, &signs);
    if (signs) {
        *changed = true;
        return r;
    }
    tree* a = t->operand(1);
    tree* b = t->operand(2);
    if (is(b, complexval)) {
        // a / (p + iq) = (a (p - iq)) / (p^2 + q^2)
        tree* p = b->operand(1);
        tree* q = b->operand(2);
        // The denominator is built from copies before q is negated, because b itself is reused as
        // the conjugate in the numerator. For 1 / (3 + 4i) this gives (3 - 4i) / (9 + 16).
        tree* den = bin(addop, trees::new_unary(cp(p), square), trees::new_unary(cp(q), square), t);
        b->operand(2) = neg(q);
        t->operand(1) = bin(mulop, a, b, t);
        t->operand(2) = den;
        *changed = true;
        return t;
    }
    if (is(a, complex0)) return become(t, 1, changed);
    if (is(a, realval)) {
        double c = a->constant();
        if (is(b, realval)) {
            fold_pair(t, changed);
            return t;
        }
        // 6 / (2 * x) becomes 3 / x: the constant is divided out of the product and the other
        // factor stays as divisor.
        tree* k = constant_factor(b, false);
        if (k) {
            double v = c / k->constant();
            // A zero factor or an overflow gives a value that is not finite; the quotient then
            // stays as written.
            if (!std::isfinite(v)) return t;
            a->u.value = v;
            t->operand(2) = keep(b, k == b->operand(1) ? 2 : 1);
            *changed = true;
            return t;
        }
        if (is(b, divop) && is(b->operand(1), realval)) {
            // 6 / (2 / x) becomes 3 * x, so the node turns into a product.
            double v = c / b->operand(1)->constant();
            if (!std::isfinite(v)) return t;
            a->u.value = v;
            t->operand(2) = keep(b, 2);
            trees::set_op(t, mulop);
            *changed = true;
            return t;
        }
        if (is(b, divop) && is(b->operand(2), realval)) {
            // 6 / (x / 2) becomes 12 / x; the constant moves up and the node remains a quotient.
            double v = c * b->operand(2)->constant();
            if (!std::isfinite(v)) return t;
            a->u.value = v;
            t->operand(2) = keep(b, 1);
            *changed = true;
            return t;
        }
        return t;
    }
    if (is(a, mulop)) {
        // (p * b) / b leaves p. left_cancel has already taken b out of the numerator, so the first
        // operand is the whole result.
        if (left_cancel(t, b)) {
            *changed = true;
            return keep(t, 1);
        }
        return t;
    }
    if (is(a, realzero)) return fold(t, 0.0, changed);
    if (is(a, nullvector)) return become(t, 1, changed);
    if (is(a, complexval)) {
        // A scalar divides both parts alike, so the quotient is distributed over the real and the
        // imaginary part.
        if (scalar_class(b)) {
            *changed = true;
            return trees::distribute_left(t);
        }
        return t;
    }
    if (is(a, vector) || is(a, tensor)) {
        *changed = true;
        return trees::distribute_left(t);
    }
    if (is(b, realzero)) Thrower::node_error(t, "DIVIDE BY ZERO!");
    if (is(b, realval)) {
        double d = b->constant();
        if (d == 1.0) return become(t, 1, changed);
        // x / 4 becomes x * 0.25. As a product, the constant can merge with others through the
        // rules in products.
        b->u.value = 1.0 / d;
        trees::set_op(t, mulop);
        *changed = true;
        return t;
    }
    if (!is_xyz(b)) {
        // Equal trees, or a reference to the very node on the left, give 1. The comparison of ops
        // avoids a full tree comparison when the roots already differ.
        if ((a->op == b->op && trees::tree_equal(a, b)) || (is(b, subref) && b->target() == a))
            return fold(t, 1.0, changed);
        return t;
    }
    // Only a divisor that passes is_xyz gets here: (p + q) / x is split into p / x + q / x,
    // matching the way general_products multiplies such a factor into a sum.
    if (is_sum(a)) {
        *changed = true;
        return trees::distribute_left(t);
    }
    return t;
}
