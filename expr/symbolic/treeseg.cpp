// Term segregation: the terms of a sum sorted into segregation nodes by
// dependency (kkkrhs), time (kkktime), derivative order (kkkord) and
// direction (kkkxyz), sums being pulled out of negations, products,
// quotients, integrals and derivatives as far as that keeps the value.
// The splits read the stored class bytes and never reclassify.
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/symbolic/treeterms.h"
#include "expr/trees/treewalk.h"

using namespace ops;
using namespace treenode;

namespace {

// Both two-way splits run through the same code. kop names the segregation node a split builds,
// and first_kind tells which terms go in its first slot. split2 treats the two differently in
// three places: the rhs split leaves derivative and complex nodes whole, and the time split
// rejects integrals.
enum class split { rhs, time };

unsigned kop(split s) { return s == split::rhs ? kkkrhs : kkktime; }

// Whether the (split) term belongs to the first slot.
bool first_kind(const tree* t, split s) {
    // The stored class byte decides, so the tree has to be classified before it is split. Whatever
    // is not Varex (or Timex) counts for the second slot.
    return s == split::rhs ? t->rhs_class == Varex : t->time_class == Timex;
}

// The new node stands for the same value as at, the sum it replaces, so at's position and four
// class bytes are copied rather than worked out again.
tree* make_k(unsigned op, tree* a, tree* b, const tree* at) {
    tree* k = trees::make_node(op);
    k->operand(1) = a;
    k->operand(2) = b;
    if (at) {
        k->position = at->position;
        k->rhs_class = at->rhs_class;
        k->time_class = at->time_class;
        k->order_class = at->order_class;
        k->value_class = at->value_class;
    }
    return k;
}

// Used for a second operand that leaves its difference: in a slot of its own the minus sign would
// otherwise be lost.
tree* opt_neg(tree* x, bool negate) { return negate ? neg(x) : x; }

// A new node of t's operator and flags over x.
tree* twin(const tree* t, tree* x) {
    tree* c = trees::clone_node(t);
    c->operand(1) = x;
    return c;
}

tree* split2(modifier& m, tree* t, split s);

tree* sum2_link(modifier& m, tree* t, split s);

// The sum rule of the two-way splits.  A chain of sums is split from its
// lowest link up, as the recursion would, each link meeting its first
// operand split already.
tree* sum2(modifier& m, tree* t, split s) {
    trees::walkstack<tree*> links;
    // The explicit stack keeps the depth of calls independent of the length of the sum. For a + b
    // - c the term a is split first, then the link a + b is processed, then the link that
    // subtracts c.
    tree* below = split2(m, trees::sum_spine(t, links), s);
    while (!links.empty()) {
        tree* link = links.pop();
        // The result of the lower link must be stored again, because sum2_link may have deleted
        // that link and returned a segregation node in its place.
        link->operand(1) = below;
        below = sum2_link(m, link, s);
    }
    return below;
}

// The sum rule at one link whose first operand is split.
tree* sum2_link(modifier& m, tree* t, split s) {
    unsigned K = kop(s);
    tree* a = t->operand(1);
    tree* b = t->operand(2) = split2(m, t->operand(2), s);
    int op = int(t->op);
    bool minus = t->op == subop;
    // va and vb speak only of plain operands. An operand that is already a segregation node has
    // both kinds of terms and is handled through ka and kb.
    bool ka = is(a, K), kb = is(b, K);
    bool va = !ka && first_kind(a, s), vb = !kb && first_kind(b, s);
    // Frees the link once its operands have moved into r. They are detached first because r now
    // owns them. The argument is evaluated before the body runs, so t can still serve as the model
    // for bin and make_k in the same statement.
    auto done = [&](tree* r) {
        t->operand(1) = t->operand(2) = nullptr;
        trees::delete_node(t);
        return r;
    };
    // K(V1, S1) - K(V2, S2) becomes K(V1 - V2, S1 - S2). The node of a is reused for the result,
    // and the emptied node of b is deleted.
    if (ka && kb) {
        a->operand(1) = bin(op, a->operand(1), b->operand(1), t);
        a->operand(2) = bin(op, a->operand(2), b->operand(2), t);
        b->operand(1) = b->operand(2) = nullptr;
        trees::delete_node(b);
        return done(a);
    }
    if (ka) {
        int slot = vb ? 1 : 2;
        // The plain term is the right operand here, so the link's own operator carries the sign:
        // K(V, S) - b with a source term b becomes K(V, S - b), and V is untouched.
        a->operand(slot) = bin(op, a->operand(slot), b, t);
        return done(a);
    }
    if (kb) {
        int slot = va ? 1 : 2;
        b->operand(slot) = bin(op, a, b->operand(slot), t);
        // With the segregation node on the right of a minus, the slot that a does not join still
        // needs the sign: a - K(V, S) with a source term a gives K(-V, a - S).
        b->operand(3 - slot) = opt_neg(b->operand(3 - slot), minus);
        return done(b);
    }
    // One plain term of each kind gives a new segregation node. If the variable term is the second
    // operand, the slots swap and the sign goes with it: s - u becomes K(-u, s).
    if (va && !vb) return done(make_k(K, a, opt_neg(b, minus), t));
    if (!va && vb) return done(make_k(K, opt_neg(b, minus), a, t));
    // Both terms are of the same kind, so the sum stays plain, and links above place it as a whole
    // by its stored class.
    return t;
}

// Turns a segregated operand back into a sum where the operator above it cannot be applied slot by
// slot. Returns t so that callers can end with it.
tree* collapse_operand(tree* t, int k, unsigned K) {
    if (is(t->operand(k), K)) t->operand(k) = treemods::collapse(t->operand(k));
    return t;
}

// K(a op V, a' op S) from a op K(V, S) (side 2) or K(V op b, S op b') (side 1).
tree* distribute_k(tree* t, int side) {
    tree* k = t->operand(side);
    tree* other = t->operand(3 - side);
    // Both slots need the other operand, so the clone gets a copy and t keeps the original. Both
    // operand slots of the clone are overwritten, which leaves the two nodes sharing nothing. k's
    // slots are read before they are replaced.
    tree* second = trees::clone_node(t);
    second->operand(side) = k->operand(2);
    second->operand(3 - side) = cp(other);
    t->operand(side) = k->operand(1);
    k->operand(1) = t;
    k->operand(2) = second;
    return k;
}

// Consumes t and returns its new root, which is either a segregation node or a plain tree of a
// single kind or of terms that cannot be separated. Segregation nodes built here stay at the root:
// each operator either passes them upward or collapses them back into its operand.
tree* split2(modifier& m, tree* t, split s) {
    if (!t) return t;
    unsigned K = kop(s);
    switch (t->group) {
    case leafop: case vectorop: return t;
    case derivop: {
        if (s == split::rhs) return t;
        tree* a = t->operand(1) = split2(m, t->operand(1), s);
        if (!is(a, K)) return t;
        // Differentiation is linear, so d(K(T, S)) becomes K(dT, dS). The twin carries the same
        // flags and therefore the same directions as t.
        tree* second = twin(t, a->operand(2));
        t->operand(1) = a->operand(1);
        a->operand(1) = t;
        a->operand(2) = second;
        return a;
    }
    case complexop: {
        // The right-hand side split takes a complex node as one term, placed by its class.
        if (s == split::rhs || t->op == complex0) return t;
        if (t->op == complexval) {
            tree* a = t->operand(1) = split2(m, t->operand(1), s);
            tree* b = t->operand(2) = split2(m, t->operand(2), s);
            if (is(a, K) && is(b, K)) {
                // K(complexval(T1, T2), complexval(S1, S2))
                tree* second = bin(complexval, a->operand(2), b->operand(2), t);
                t->operand(1) = a->operand(1);
                t->operand(2) = b->operand(1);
                a->operand(1) = t;
                a->operand(2) = second;
                b->operand(1) = b->operand(2) = nullptr;
                trees::delete_node(b);
                return a;
            }
            // A pair whose parts split differently stays a pair.
            collapse_operand(t, 1, K);
            return collapse_operand(t, 2, K);
        }
        // The split cannot pass out of these operators, so it is collapsed at once. What remains
        // is the order of the terms: S + T comes back as T + S.
        for (int k = 1; k <= t->arity; ++k) {
            t->operand(k) = split2(m, t->operand(k), s);
            collapse_operand(t, k, K);
        }
        return t;
    }
    case integrop: {
        if (s == split::time) trees::illegal_operator(t);
        tree* a = t->operand(1) = split2(m, t->operand(1), s);
        if (!is(a, K)) return t;
        tree* second = twin(t, a->operand(2));
        t->operand(1) = a->operand(1);
        a->operand(1) = t;
        a->operand(2) = second;
        return a;
    }
    case unop: {
        // Among the unary operators only the negation distributes over a sum. The operand of the
        // others is not split, only collapsed if it already is a segregation node.
        if (t->op != negateop) return collapse_operand(t, 1, K);
        tree* a = t->operand(1) = split2(m, t->operand(1), s);
        if (!is(a, K)) return t;
        // -K(V, S) becomes K(-V, -S): t itself serves as the negation of the first slot, and the
        // second gets a new one.
        t->operand(1) = a->operand(1);
        a->operand(1) = t;
        a->operand(2) = neg(a->operand(2));
        return a;
    }
    case binop:
        switch (t->op) {
        case addop: case subop: return sum2(m, t, s);
        case mulop: {
            tree* a = t->operand(1) = split2(m, t->operand(1), s);
            tree* b = t->operand(2) = split2(m, t->operand(2), s);
            // The plain factor must not be of the first kind. A source factor x gives K(x*V, x*S)
            // with both slots still right, but a variable factor would turn x*S into a variable
            // term sitting in the source slot. In that case the product stays whole.
            if (!is(a, K) && !first_kind(a, s) && is(b, K)) return distribute_k(t, 2);
            if (is(a, K) && !is(b, K) && !first_kind(b, s)) return distribute_k(t, 1);
            collapse_operand(t, 1, K);
            return collapse_operand(t, 2, K);
        }
        case divop: {
            tree* a = t->operand(1) = split2(m, t->operand(1), s);
            tree* b = t->operand(2) = split2(m, t->operand(2), s);
            // Only a numerator can be pulled apart, since a/(V + S) is not a/V + a/S. A segregated
            // denominator is collapsed instead.
            if (is(a, K) && !is(b, K) && !first_kind(b, s)) return distribute_k(t, 1);
            collapse_operand(t, 1, K);
            return collapse_operand(t, 2, K);
        }
        default:
            collapse_operand(t, 1, K);
            return collapse_operand(t, 2, K);
        }
    default:
        switch (t->op) {
        case ifthen: case swageif: case rampif: case pointval: case nodexyz: case sumop: case evalop:
        case kkkrhs: case kkktime: case kkkord: case kkkxyz: case subref: case subdef:
            return t;
        default: trees::illegal_operator(t);
        }
    }
}

// ---- order split ----

int order_slot(const tree* t) {
    // Second and higher orders share slot 1, first order takes slot 2, and whatever lies below
    // goes to slot 3.
    if (t->order_class >= Order2) return 1;
    if (t->order_class == Order1) return 2;
    return 3;
}

// An empty slot simply takes x. x_first keeps the terms in their written order when x stood to the
// left of the segregation node it joins. Adding is enough, because order_link has turned
// differences into sums by then.
tree* add_into(tree* slot, tree* x, bool x_first, const tree* at) {
    if (!slot) return x;
    return x_first ? bin(addop, x, slot, at) : bin(addop, slot, x, at);
}

tree* split_order(modifier& m, tree* t);

tree* order_link(modifier& m, tree* t);

// The sum rule of the order split, from the lowest link of a chain up.
tree* sum_order(modifier& m, tree* t) {
    trees::walkstack<tree*> links;
    tree* below = split_order(m, trees::sum_spine(t, links));
    while (!links.empty()) {
        tree* link = links.pop();
        link->operand(1) = below;
        below = order_link(m, link);
    }
    return below;
}

// The order split at one link whose first operand is split.
tree* order_link(modifier& m, tree* t) {
    // a - b is rewritten as a + (-b) before b is split, so the negation is pushed into the slots
    // of b by split_order and the merging below needs no sign.
    if (t->op == subop) {
        t->operand(2) = neg(t->operand(2));
        trees::set_op(t, addop);
    }
    tree* a = t->operand(1);
    tree* b = t->operand(2) = split_order(m, t->operand(2));
    // Time-derivative terms are kept out of kkkord. The link stays a plain sum, with a Timex first
    // operand moved to second place, and the other operand may itself be a kkkord node.
    if (a->time_class == Timex) {
        std::swap(t->operand(1), t->operand(2));
        return t;
    }
    if (b->time_class == Timex) return t;
    bool ka = is(a, kkkord), kb = is(b, kkkord);
    auto done = [&](tree* r) {
        t->operand(1) = t->operand(2) = nullptr;
        trees::delete_node(t);
        return r;
    };
    if (ka && kb) {
        for (int k = 1; k <= 3; ++k) {
            tree* y = b->operand(k);
            // The slot is cleared before b is deleted because its tree now belongs to a. Any slot
            // may be null, and a null one leaves a's slot as it was.
            b->operand(k) = nullptr;
            a->operand(k) = y ? add_into(a->operand(k), y, false, t) : a->operand(k);
        }
        trees::delete_node(b);
        return done(a);
    }
    if (ka) {
        int k = order_slot(b);
        a->operand(k) = add_into(a->operand(k), b, false, t);
        return done(a);
    }
    if (kb) {
        int k = order_slot(a);
        b->operand(k) = add_into(b->operand(k), a, true, t);
        return done(b);
    }
    int sa = order_slot(a), sb = order_slot(b);
    // Terms of equal order need no segregation node; the plain sum is placed by whoever meets it
    // next.
    if (a->order_class == b->order_class) return t;
    tree* K = trees::make_node(kkkord);
    K->position = t->position;
    // time_class is copied because the next link up tests it on its first operand. The order class
    // is not set here: in this file it is read only from operands that are not kkkord nodes.
    K->time_class = t->time_class;
    // Different classes can still share a slot, as second and third order do. The whole sum then
    // moves into that slot, and t lives on instead of being freed.
    if (sa == sb) {
        K->operand(sa) = t;
        return K;
    }
    K->operand(sa) = a;
    K->operand(sb) = b;
    return done(K);
}

// Applies the node's operator to each filled slot of K (the node over slot 1, clones over the rest).
tree* spread_order(tree* t, int side) {
    tree* K = t->operand(side);
    tree* other = t->operand(3 - side);
    bool used = false;
    for (int k = 1; k <= 3; ++k) {
        tree* x = K->operand(k);
        if (!x) continue;
        // The first filled slot takes t and the original operand, later ones a clone and a copy.
        // x*K(null, F, Z) becomes K(null, x*F, x'*Z), where x' is the copy.
        tree* n = used ? trees::clone_node(t) : t;
        n->operand(side) = x;
        n->operand(3 - side) = used ? cp(other) : other;
        K->operand(k) = n;
        used = true;
    }
    // With no filled slot nothing has taken over t, so it is destroyed with its other operand,
    // after K has been detached to survive as the result.
    if (!used) {
        t->operand(side) = nullptr;
        trees::destruct_tree(&t);
    }
    return K;
}

tree* split_order(modifier& m, tree* t) {
    if (!t) return t;
    switch (t->group) {
    case leafop: case derivop: case complexop: case vectorop: return t;
    case integrop: trees::illegal_operator(t);
    case unop: {
        if (t->op != negateop) return collapse_operand(t, 1, kkkord);
        tree* a = t->operand(1) = split_order(m, t->operand(1));
        if (!is(a, kkkord)) return t;
        for (int k = 1; k <= 3; ++k)
            if (a->operand(k)) a->operand(k) = neg(a->operand(k));
        t->operand(1) = nullptr;
        trees::delete_node(t);
        return a;
    }
    case binop:
        switch (t->op) {
        case addop: case subop: return sum_order(m, t);
        case mulop: {
            tree* a = t->operand(1) = split_order(m, t->operand(1));
            tree* b = t->operand(2) = split_order(m, t->operand(2));
            // The factor outside must be of order zero at most; a factor with derivatives would
            // change the order of the products and put them in the wrong slots.
            if (!is(a, kkkord) && a->order_class <= Order0 && is(b, kkkord)) return spread_order(t, 2);
            if (is(a, kkkord) && !is(b, kkkord) && b->order_class <= Order0) return spread_order(t, 1);
            collapse_operand(t, 1, kkkord);
            return collapse_operand(t, 2, kkkord);
        }
        case divop: {
            t->operand(1) = split_order(m, t->operand(1));
            t->operand(2) = split_order(m, t->operand(2));
            // The denominator is made plain before the numerator is spread, so the copies made for
            // the slots contain no segregation node at their root.
            collapse_operand(t, 2, kkkord);
            if (is(t->operand(1), kkkord)) return spread_order(t, 1);
            return t;
        }
        default: return collapse_operand(t, 1, kkkord);
        }
    default:
        switch (t->op) {
        case ifthen: case swageif: case rampif: case pointval: case nodexyz: case sumop: case evalop:
        case kkkrhs: case kkktime: case kkkord: case kkkxyz: case subref: case subdef:
            return t;
        default: trees::illegal_operator(t);
        }
    }
}

}  // namespace

tree* treemods::collapse(tree* t) {
    // The range test relies on the segregation operators being numbered in one run from kkkrhs to
    // kkkxyz. Any other root, and a null tree, is returned unchanged.
    if (!t || t->group != weirdop || t->op < kkkrhs || t->op > kkkxyz) return t;
    tree* sum = nullptr;
    for (int k = 1; k <= t->arity; ++k) {
        tree* x = t->operand(k);
        t->operand(k) = nullptr;
        if (x) sum = sum ? bin(addop, sum, x, t) : x;
    }
    if (!sum) {
        // All slots were empty, so the node itself becomes the constant zero and the caller still
        // gets a valid tree.
        trees::set_constant(t, 0.0);
        return t;
    }
    trees::delete_node(t);
    return sum;
}

tree* treemods::segregate_rhs(modifier& m, tree* t) {
    QV_TRACE("treemods::segregate_rhs");
    // The root need not be a kkkrhs node afterwards: a tree with terms of one kind only comes back
    // plain, and the caller has to look at its class.
    return split2(m, t, split::rhs);
}

tree* treemods::segregate_rhs_addop(modifier& m, tree* t) {
    QV_TRACE("treemods::segregate_rhs_addop");
    return sum2(m, t, split::rhs);
}

tree* treemods::segregate_time(modifier& m, tree* t) {
    QV_TRACE("treemods::segregate_time");
    return split2(m, t, split::time);
}

tree* treemods::segregate_time_addop(modifier& m, tree* t) {
    QV_TRACE("treemods::segregate_time_addop");
    return sum2(m, t, split::time);
}

tree* treemods::segregate_order(modifier& m, tree* t) {
    QV_TRACE("treemods::segregate_order");
    return split_order(m, t);
}

tree* treemods::segregate_order_addop(modifier& m, tree* t) {
    QV_TRACE("treemods::segregate_order_addop");
    return sum_order(m, t);
}

void treemods::segregate_coord(modifier& m, tree* t, tree* X, std::uint32_t v, std::uint8_t sign) {
    QV_TRACE("treemods::segregate_coord");
    if (!t) return;
    switch (t->op) {
    case negateop: {
        tree* a = keep(t, 1);
        // Flipping the sign here removes the negation, so terms arrive in the slots without nested
        // minus signs.
        segregate_coord(m, a, X, v, std::uint8_t(sign ^ 1));
        return;
    }
    case addop: case subop: {
        // The chain's terms in the recursion's order: the lowest first
        // operand, then the second operands from the bottom up; the links go.
        trees::walkstack<std::pair<tree*, bool>> terms;
        while (trees::sum_link(t)) {
            terms.push({t->operand(2), t->op == subop});
            tree* a = t->operand(1);
            t->operand(1) = t->operand(2) = nullptr;
            trees::delete_node(t);
            t = a;
        }
        segregate_coord(m, t, X, v, sign);
        while (!terms.empty()) {
            auto [b, minus] = terms.pop();
            // A subtracted term gets the opposite sign: with sign 1, a - b subtracts a and adds b.
            segregate_coord(m, b, X, v, std::uint8_t(minus ? sign ^ 1 : sign));
        }
        return;
    }
    default: break;
    }
    const tree* f = is(t, deriv) ? t : trees::find_derivative_factor(t, int(v));
    int dir = f->op == deriv ? f->flag(1) : 0;
    // A term whose derivative factor is not a deriv node along direction 1, 2 or 3 adds nothing to
    // X. It is freed here because this function owns t.
    if (dir < 1 || dir > 3) {
        trees::destruct_tree(&t);
        return;
    }
    tree*& slot = X->operand(dir);
    // The first term of a slot has nothing to be subtracted from, so the sign becomes a negation;
    // later terms use a subtraction.
    if (!slot) slot = sign ? neg(t) : t;
    else slot = bin(sign ? subop : addop, slot, t, slot);
}
