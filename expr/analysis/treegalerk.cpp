// The Galerkin weak form: derivatives pulled up to the top of each term,
// terms sorted into the volume integrand and the flux, and second-order (on
// request first-order) terms integrated by parts, d_i(F) G = d_i(F G) - F d_i(G),
// the divergence part going to the flux that becomes the integrals against
// the test function's derivatives and the boundary integrals.
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/records/problembase.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treewalk.h"

using namespace ops;
using namespace treenode;

namespace {


std::uint8_t order_of(modifier& m, tree* t) {
    treeclas::classify_rhs(m, t);  // the order of a derivative reads its operand's dependency
    return treeclas::classify_order(m, t);
}

// Declared ahead because pull and pull_products call each other.
tree* pull(modifier& m, tree* t);

// Sums are distributed first, so that each product can be handled alone. Then a product is
// regrouped so that the factor with the highest derivative order stands alone as the first
// operand, the position by_parts looks at. The nodes t, a and b are reused for the new grouping,
// so pointers into the old shape no longer mean the same.
tree* pull_products(modifier& m, tree* t) {
    tree* a = t->operand(1);
    tree* b = t->operand(2);
    // Only a product can be distributed over a sum on its right; a quotient with a sum as divisor
    // has to stay whole.
    if (t->op == mulop && is_sum(b)) return pull(m, trees::distribute_right(t));
    if (is_sum(a)) {
        // (s1 +- ... +- sn) op b: every link of the sum is distributed at
        // once, from the top down as the recursion would, then the sum of
        // products is pulled; b stays no sum, so no link takes the other way.
        tree* top = trees::distribute_left(t);
        // For (s1 + s2 + s3) * b the first step gives (s1 + s2) * b + s3 * b; the loop then opens
        // the product on the left until its first operand is no longer a sum.
        for (tree* link = top; is_sum(link->operand(1)->operand(1)); link = link->operand(1))
            link->operand(1) = trees::distribute_left(link->operand(1));
        return pull(m, top);
    }
    auto both = [&]() {
        t->operand(1) = pull(m, t->operand(1));
        t->operand(2) = pull(m, t->operand(2));
        return t;
    };
    if (is(a, mulop)) {
        // Classifying t also sets the order_class of the operands, which the comparisons below
        // read.
        order_of(m, t);
        if (a->order_class > b->order_class) {
            tree* a1 = a->operand(1);
            tree* a2 = a->operand(2);
            // With a1 = d_x(u), a2 = k and b = v this turns (d_x(u) * k) / v into d_x(u) * (k /
            // v). The inner node takes over the old operator and the outer one becomes a product.
            if (a1->order_class > a2->order_class) {
                // a1 * (a2 op b)
                a->operand(1) = a2;
                a->operand(2) = b;
                trees::set_op(a, t->op);
                t->operand(1) = a1;
                t->operand(2) = a;
                trees::set_op(t, mulop);
                return pull(m, t);
            }
            if (a2->order_class > a1->order_class) {
                // (a1 op b) * a2
                a->operand(1) = a1;
                a->operand(2) = b;
                trees::set_op(a, t->op);
                t->operand(1) = a;
                t->operand(2) = a2;
                trees::set_op(t, mulop);
                return pull(m, t);
            }
        }
        return both();
    }
    if (t->op == mulop && (is(b, mulop) || is(b, divop))) {
        order_of(m, t);
        if (b->order_class > a->order_class) {
            tree* b1 = b->operand(1);
            tree* b2 = b->operand(2);
            if (b1->order_class > b2->order_class) {
                // b1 * (a op_b b2)
                b->operand(1) = a;
                b->operand(2) = b2;
                t->operand(1) = b1;
                t->operand(2) = b;
                return pull(m, t);
            }
            // This exchange needs a product: in a * (b1 / b2) the divisor b2 cannot be brought out
            // as a factor. When both orders are equal, neither regrouping applies and the operands
            // are pulled separately.
            if (is(b, mulop) && b2->order_class > b1->order_class) {
                // b2 * (b1 * a)
                b->operand(1) = b1;
                b->operand(2) = a;
                t->operand(1) = b2;
                t->operand(2) = b;
                return pull(m, t);
            }
        }
        return both();
    }
    return both();
}

// Rewrites t in place and returns the new root, which can be another node, so callers must store
// the result. Derivatives move outward through negations, sums and vector components; products go
// to pull_products.
tree* pull(modifier& m, tree* t) {
    if (!t) return t;
    switch (t->group) {
    case leafop:
        // A variable carries derivative directions in its flags. The first becomes a derivative
        // node around the leaf and the second moves up: flags (1, 2) give d_1 around a leaf with
        // flags (1 becoming 2, 0).
        if ((t->op == varble || t->op == eigvec) && t->flag(1) != 0) {
            tree* dn = d(t->flag(1), t);
            t->flag(1) = t->flag(2);
            t->flag(2) = 0;
            dn->order_class = Order1;
            return dn;
        }
        return t;
    case unop:
        t->operand(1) = pull(m, t->operand(1));
        // -d(A) becomes d(-A), with the two nodes exchanging places.
        if (t->op == negateop && is(t->operand(1), deriv)) {
            tree* dn = t->operand(1);
            t->operand(1) = dn->operand(1);
            dn->operand(1) = t;
            return dn;
        }
        return t;
    case binop:
        if (t->op == addop || t->op == subop) {
            // A chain from its lowest link up, each link meeting its first operand pulled.
            trees::walkstack<tree*> links;
            tree* below = pull(m, trees::sum_spine(t, links));
            while (!links.empty()) {
                tree* link = links.pop();
                tree* a = link->operand(1) = below;
                tree* b = link->operand(2) = pull(m, link->operand(2));
                below = link;
                if (is(a, deriv) && is(b, deriv) && a->flag(1) == b->flag(1) && a->flag(2) == b->flag(2) &&
                    a->flag(3) == b->flag(3) && order_of(m, a) == order_of(m, b)) {
                    // d(A) +- d(B) becomes d(A +- B)
                    link->operand(1) = a->operand(1);
                    link->operand(2) = keep(b, 1);
                    a->operand(1) = link;
                    // The derivative is now on top of the link, so the next link up can merge with
                    // it too: d(A) + d(B) - d(C) ends as d(A + B - C).
                    below = a;
                }
            }
            return below;
        }
        if (t->op == mulop || t->op == divop) return pull_products(m, t);
        return t;
    case derivop:
        if (t->op == deriv) {
            // The last extra direction moves into an inner derivative: flags (1, 2, 0) become
            // d_1(d_2(f)), which leaves direction 1 on the outer node.
            int k = t->flag(3) ? 3 : t->flag(2) ? 2 : 0;
            if (k) {
                t->operand(1) = d(t->flag(k), t->operand(1));
                t->flag(k) = 0;
            }
        }
        return t;
    case integrop: case complexop: return t;
    case vectorop:
        if (t->op == vector)
            for (int k = 1; k <= t->arity; ++k) t->operand(k) = pull(m, t->operand(k));
        return t;
    default:
        switch (t->op) {
        case ifthen: case swageif: case rampif: case sumop:
            t->operand(3) = pull(m, t->operand(3));
            t->operand(1) = pull(m, t->operand(1));
            t->operand(2) = pull(m, t->operand(2));
            return t;
        case evalop: return t;
        default: trees::illegal_operator(t);
        }
    }
}

// slot = op(slot, x), an empty slot counting as 0.
void accumulate(tree*& slot, tree* x, int op) {
    // The first term decides the sign by itself: subtracting x from an empty slot stores -x, and
    // adding y afterwards gives -x + y.
    if (!slot) slot = op == subop ? neg(x) : x;
    else slot = bin(op, slot, x, slot);
}

}  // namespace

tree* treemods::pullup(modifier& m, tree* t) {
    QV_TRACE("treemods::pullup");
    return pull(m, t);
}

// Consumes t and spreads its terms over volume->operand(1) and the three operands of flux. A
// nonzero first_parts also integrates first-order terms by parts. Orders are computed after
// pullup, because pulling regroups the nodes and galerkint depends on their order_class.
void treemods::galerkinize(modifier& m, tree* t, tree* volume, tree* flux, std::uint8_t first_parts) {
    QV_TRACE("treemods::galerkinize");
    t = pullup(m, t);
    order_of(m, t);
    galerkint(m, t, volume, flux, 0, first_parts);
}

void treemods::galerkint(modifier& m, tree* t, tree* volume, tree* flux, std::uint8_t sign,
                         std::uint8_t first_parts) {
    QV_TRACE("treemods::galerkint");
    if (!t) return;
    // A negation is not stored but folded into sign, where 1 means the term is subtracted.
    if (t->op == negateop) {
        galerkint(m, keep(t, 1), volume, flux, std::uint8_t(sign ^ 1), first_parts);
        return;
    }
    if (t->op == addop || t->op == subop) {
        // The chain's terms in order: the lowest first operand, then the
        // second operands from the bottom up; the links go.
        trees::walkstack<std::pair<tree*, bool>> terms;
        while (t && (t->op == addop || t->op == subop)) {
            // The last pair pushed belongs to the lowest link and is popped first. For a - b + c,
            // c and then b are pushed, a is handled directly, and b with its minus and c follow.
            terms.push({t->operand(2), t->op == subop});
            tree* a = t->operand(1);
            // The operands live on in the stack and in t, so they are detached before the link is
            // deleted.
            t->operand(1) = t->operand(2) = nullptr;
            trees::delete_node(t);
            t = a;
        }
        galerkint(m, t, volume, flux, sign, first_parts);
        while (!terms.empty()) {
            auto [b, minus] = terms.pop();
            // Two minus signs cancel: with sign 1, the second operand of a difference is passed on
            // with sign 0, so -(a - b) yields -a and +b.
            galerkint(m, b, volume, flux, std::uint8_t(minus ? sign ^ 1 : sign), first_parts);
        }
        return;
    }
    // Terms without derivatives stay in the volume integrand, and so do first-order terms unless
    // first_parts asks for them to be integrated by parts.
    if (t->order_class <= Order0 || (t->order_class == Order1 && !first_parts)) {
        accumulate(volume->operand(1), t, sign ? subop : addop);
        return;
    }
    by_parts(m, t, volume, flux, sign);
}

// p is the operation for the flux and q the opposite one for the volume correction. A bare
// derivative d_i(F) has factor 1, whose derivative vanishes, so it contributes to the flux only.
// Directions other than 1 to 3, such as time, are not integrated by parts.
void treemods::by_parts(modifier& m, tree* t, tree* volume, tree* flux, std::uint8_t sign) {
    QV_TRACE("treemods::by_parts");
    int p = sign ? subop : addop;
    int q = sign ? addop : subop;
    auto direction = [](const tree* dn) { return int(dn->flag(1)); };
    if (is(t, deriv) && direction(t) >= 1 && direction(t) <= 3) {
        int i = direction(t);
        add_to_tbody(m, flux, keep(t, 1), p, i);
        return;
    }
    // The derivative is put first so that one test below covers both ways of writing the product.
    if (is(t, mulop) && is(t->operand(2), deriv) && !is(t->operand(1), deriv) && t->operand(1)->order_class <= Order0)
        std::swap(t->operand(1), t->operand(2));
    // The other factor must be of order 0, since its derivative goes into the volume term. For
    // d_x(u) * k with sign 0, u * k is added to flux component 1 and u * d_x(k) is subtracted from
    // the volume.
    if ((is(t, mulop) || is(t, divop)) && is(t->operand(1), deriv) && t->operand(2)->order_class <= Order0 &&
        direction(t->operand(1)) >= 1 && direction(t->operand(1)) <= 3) {
        tree* dn = t->operand(1);
        int i = direction(dn);
        tree* F = dn->operand(1);
        tree* G = t->operand(2);
        // volume: q F' d_i(G') for a product, q F' d_i(1/G') for a quotient
        tree* Gv = t->op == mulop ? cp(G) : trees::new_unary(cp(G), recipop);
        // F and G are copied because the originals remain in t, which becomes the flux term.
        tree* C = bin(mulop, cp(F), Gv, t);
        add_to_tgal(m, volume, C, q, i);
        // flux: p F G (or F / G), the derivative node dropped
        t->operand(1) = keep(dn, 1);
        add_to_tbody(m, flux, t, p, i);
        return;
    }
    // Terms that fit neither pattern keep their form and go to the volume with their own sign.
    accumulate(volume->operand(1), t, p);
}

// Expects c as a product F * G and differentiates only its second operand before adding it to the
// volume.
void treemods::add_to_tgal(modifier& m, tree* volume, tree* c, int op, int i) {
    (void)m;
    c->operand(2) = d(i, c->operand(2));
    accumulate(volume->operand(1), c, op);
}

void treemods::add_to_tbody(modifier& m, tree* flux, tree* f, int op, int i) {
    (void)m;
    // The flux has slots for directions 1 to 3; a term for another direction is freed, since f is
    // owned here.
    if (i < 1 || i > 3) {
        trees::destruct_tree(&f);
        return;
    }
    accumulate(flux->operand(i), f, op);
}

// Builds the sum of op(A_i + B_i) over the problem's dimensions, with the direction kept in
// flag(1) of each term. A and B are copied, and a null tree or component counts as 0. Without a
// problem two dimensions are assumed.
tree* treemods::combine_xyz(modifier& m, const tree* A, const tree* B, int op) {
    QV_TRACE("treemods::combine_xyz");
    int dim = m.problem ? m.problem->dimension : 2;
    tree* sum = nullptr;
    for (int i = 1; i <= dim && i <= 3; ++i) {
        const tree* a = A ? A->operand(i) : nullptr;
        const tree* b = B ? B->operand(i) : nullptr;
        tree* s = bin(addop, a ? cp(a) : trees::make_constant(0.0), b ? cp(b) : trees::make_constant(0.0), A);
        tree* term = trees::new_unary(s, op);
        term->flag(1) = std::uint8_t(i);
        if (A) term->position = A->position;
        sum = sum ? bin(addop, sum, term, A) : term;
    }
    return sum ? sum : trees::make_constant(0.0);
}

namespace {
// Walks negations and sums with flipped recording whether an odd number of minus signs has been
// passed, and puts the operand of each bintegral into the component of v named by its flag(1).
void gflux(tree* v, const tree* t, bool flipped) {
    if (!t) return;
    switch (t->op) {
    case negateop: gflux(v, t->operand(1), !flipped); return;
    case addop: case subop: {
        // The chain's terms in order, a difference's second operand flipped.
        trees::walkstack<const tree*> links;
        gflux(v, trees::sum_spine(t, links), flipped);
        while (!links.empty()) {
            const tree* link = links.pop();
            gflux(v, link->operand(2), link->op == subop ? !flipped : flipped);
        }
        return;
    }
    case bintegral: {
        int i = t->flag(1);
        if (i < 1 || i > v->arity) return;
        tree* c = cp(t->operand(1));
        // The component is replaced, not added to, so a second term for the same direction would
        // displace the first. combine_xyz writes one term per direction.
        trees::destruct_tree(&v->operand(i));
        v->operand(i) = flipped ? neg(c) : c;
        return;
    }
    default: trees::illegal_operator(const_cast<tree*>(t));
    }
}
}  // namespace

// Goes the opposite way to combine_xyz called with bintegral: from a sum of boundary integrals
// back to a vector of their operands. t is only read, and the caller owns the result.
tree* treemods::find_gflux(modifier& m, const tree* t) {
    QV_TRACE("treemods::find_gflux");
    int dim = m.problem ? m.problem->dimension : 2;
    tree* v = trees::make_node(vector);
    // The arity is held between 1 and 3, so a dimension of 0 still gives one component.
    v->arity = std::uint8_t(dim < 1 ? 1 : dim > 3 ? 3 : dim);
    // Starting from zeros gives directions without an integral a valid component, and gflux a tree
    // to free when it stores one.
    for (int k = 1; k <= v->arity; ++k) v->operand(k) = trees::make_constant(0.0);
    gflux(v, t, false);
    return v;
}
