// Term extraction and leaf substitution over sums of products.
#include "expr/symbolic/treeterms.h"

#include "base/runtime/rtexception.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treewalk.h"

using namespace ops;
using namespace treenode;

namespace {

// One walk serves four questions: ask descends through the tree, leaf_answer decides at each leaf,
// and the first four public functions differ just in the mode they pass. A yes travels back up and
// decides at each sum which terms survive and which become 0. The remaining functions search for a
// node inside the tree, replace leaves by constants or add up coefficients.
enum class mode { terms, vardot, basis, coefficient };

// n, c1 and c2 are read in coefficient mode alone.
struct query {
    mode kind;
    int n = 0, c1 = 0, c2 = 0;
};

// Moves the second flag byte into the first.
void shift_flags(tree* t) {
    t->flag(1) = t->flag(2);
    t->flag(2) = 0;
}

// Removes a time tag from the first or second flag byte; whether there was one.
bool strip_time(tree* t) {
    // Whatever derivative code remains ends up in the first byte: flags (4, 2) and (2, 4) both
    // become (2, 0).
    if (t->flag(1) == 4) {
        shift_flags(t);
        return true;
    }
    if (t->flag(2) == 4) {
        t->flag(2) = 0;
        return true;
    }
    return false;
}

bool ask(tree* t, const query& q);

bool leaf_answer(tree* t, const query& q) {
    if (q.kind == mode::coefficient) {
        // Both flag bytes must match exactly, so a request for codes (0, 0) passes over the same
        // variable with flags (1, 0).
        if ((t->op == varble || t->op == eigvec) && t->index == q.n && t->flag(1) == q.c1 && t->flag(2) == q.c2) {
            trees::set_constant(t, 1.0);
            return true;
        }
        return false;
    }
    if (t->op == febasis) {
        if (q.kind == mode::vardot) return t->flag(1) != 4;
        return strip_time(t);
    }
    if (t->op == vardot && q.kind == mode::terms) {
        trees::set_op(t, varble);
        return false;
    }
    if (t->op == varble || t->op == eigvec) {
        if (q.kind == mode::terms) {
            // The check comes before the strip, which would turn (4, 4) into (4, 0) and answer yes
            // as for a single time derivative.
            if (t->flag(1) == 4 && t->flag(2) == 4) Thrower::node_error(t, "Illegal Second Time Derivative");
            return strip_time(t);
        }
        // In vardot and basis mode this rewrite is a side effect: the leaf still answers no, and
        // the basis leaves decide which terms survive. Flags (4, 1) give a vardot with (1, 0).
        if (t->flag(1) == 4) {
            trees::set_op(t, vardot);
            shift_flags(t);
            if (t->flag(1) == 4) Thrower::node_error(t, "Illegal Second Time Derivative");
        } else if (t->flag(2) == 4) {
            trees::set_op(t, vardot);
            t->flag(2) = 0;
        }
        return false;
    }
    return false;
}

// A no means that no term was cleared, though leaves may have been retagged, so callers must test
// the result before they treat the tree as the extracted part.
bool ask(tree* t, const query& q) {
    if (!t) return false;
    switch (t->op) {
    case negateop: return ask(t->operand(1), q);
    case addop: case subop: {
        // A chain from its lowest link up, each link meeting the answer of its first operand.
        trees::walkstack<tree*> links;
        bool a = ask(trees::sum_spine(t, links), q);
        while (!links.empty()) {
            tree* link = links.pop();
            bool b = ask(link->operand(2), q);
            // Operand 1 of a link is the whole chain below it, so one write clears the earlier
            // terms. For u + dt(v) + w in terms mode, u becomes 0 at the first link and w at the
            // second, which leaves 0 + v + 0.
            if (a && !b) trees::set_constant(link->operand(2), 0.0);
            if (b && !a) trees::set_constant(link->operand(1), 0.0);
            a = a || b;
        }
        return a;
    }
    case mulop: {
        bool a = ask(t->operand(1), q);
        // The second factor is asked even after a yes from the first, so that its tags are
        // rewritten too.
        bool b = ask(t->operand(2), q);
        if (a && b && q.kind == mode::terms) Thrower::node_error(t, "Illegal Product of Time Derivatives");
        return a || b;
    }
    case divop:
        // Just the numerator is searched: with u matched, u / k becomes 1 / k.
        if (q.kind == mode::coefficient) return ask(t->operand(1), q);
        break;
    default: break;
    }
    if (t->group == leafop) return leaf_answer(t, q);
    if (q.kind == mode::coefficient || t->op == subref) return false;
    for (int k = 1; k <= t->arity; ++k)
        if (ask(t->operand(k), q)) return true;
    return false;
}

// Applies f to every leaf of the tree.
template <class F>
void each_leaf(tree* root, F f) {
    trees::walkstack<tree*> todo;
    if (root) todo.push(root);
    while (!todo.empty()) {
        tree* t = todo.pop();
        if (t->group == leafop) {
            f(t);
            continue;
        }
        if (t->op == subref) continue;
        // Operands are pushed last first, so the leaves are handled from left to right.
        for (int k = t->arity; k >= 1; --k)
            if (t->operand(k)) todo.push(t->operand(k));
    }
}

tree* zero_of_node(tree* t) {
    trees::set_constant(t, 0.0);
    return t;
}

bool variable_like(unsigned op) {
    return op == varble || op == vardot || op == jump || op == ops::error || op == eigvec || op == varrayref;
}

}  // namespace

bool trees::extract_dt_terms(tree* t) { return ask(t, {mode::terms}); }
bool trees::extract_dt_vardot(tree* t) { return ask(t, {mode::vardot}); }
bool trees::extract_dt_basis(tree* t) { return ask(t, {mode::basis}); }
bool trees::coefficient_of(tree* t, int n, int c1, int c2) { return ask(t, {mode::coefficient, n, c1, c2}); }

tree* trees::find_variable_ref(tree* t, const nvector& list) {
    if (!t) return nullptr;
    // This test precedes the leaf and subref checks, so a node of this kind that is not in the
    // list ends the search there, without a look at its operands.
    if (variable_like(t->op)) {
        for (int i = 1; i <= list.count(); ++i)
            if (list[i] == t->index) return t;
        return nullptr;
    }
    if (t->group == leafop || t->op == subref) return nullptr;
    if (sum_link(t)) {
        // The terms of a chain in order: the lowest first operand, then the second operands from the bottom up.
        walkstack<tree*> links;
        if (tree* r = find_variable_ref(sum_spine(t, links), list)) return r;
        while (!links.empty())
            if (tree* r = find_variable_ref(links.pop()->operand(2), list)) return r;
        return nullptr;
    }
    for (int k = 1; k <= t->arity; ++k)
        if (tree* r = find_variable_ref(t->operand(k), list)) return r;
    return nullptr;
}

// Follows one branch down, the first operand before the second. If no derivative turns up, the
// node reached is made 0 in place and returned, so a search can change the tree.
tree* trees::find_derivative_factor(tree* t, int n) {
    for (;;) {
        if (is(t, divop)) {
            if (is(t->operand(1), deriv)) return t->operand(1);
            if (is(t->operand(2), deriv)) return t->operand(2);
            tree* a = t->operand(1);
            tree* b = t->operand(2);
            if (is(a, mulop) || is(a, divop)) t = a;
            else if (is(b, mulop) || is(b, divop)) t = b;
            else return zero_of_node(t);
            continue;
        }
        if (!is(t, mulop)) return zero_of_node(t);
        tree* a = t->operand(1);
        tree* b = t->operand(2);
        if (is(b, deriv) && a->order_class == Order0) return b;
        if (is(a, deriv) && b->order_class == Order0) return a;
        // Only b needs the test for n, because a derivative in a is returned next whatever it
        // holds.
        if (is(b, deriv) && b->operand(1) && (b->operand(1)->op == varble || b->operand(1)->op == eigvec) &&
            b->operand(1)->index == n)
            return b;
        if (is(a, deriv)) return a;
        if (is(b, deriv)) return b;
        if (is(a, mulop) || is(a, divop)) t = a;
        else if (is(b, mulop) || is(b, divop)) t = b;
        else return zero_of_node(t);
    }
}

void trees::unit_basis(tree* t) {
    each_leaf(t, [](tree* l) {
        if (l->op == febasis) trees::set_constant(l, l->flag(1) ? 0.0 : 1.0);
    });
}

void trees::unit_lambda(tree* t) {
    each_leaf(t, [](tree* l) {
        if (l->op == lambda) trees::set_constant(l, 1.0);
    });
}

// Adds into c without clearing it, so the caller sets the starting values; s is 1 or -1. For 2*x -
// (y - 3) with s = 1, c[0] gains 2, the outer difference makes c[1] lose 1, and the inner one
// flips the sign back so that c[3] gains 3.
void trees::planar_coefficients(tree* t, double c[4], int s) {
    switch (t->op) {
    case addop: case subop: {
        // The terms of a chain in order, each second operand of a difference negated.
        walkstack<tree*> links;
        planar_coefficients(sum_spine(t, links), c, s);
        while (!links.empty()) {
            tree* link = links.pop();
            planar_coefficients(link->operand(2), c, link->op == subop ? -s : s);
        }
        return;
    }
    case negateop: planar_coefficients(t->operand(1), c, -s); return;
    case realzero: return;
    case realval: c[3] += s * t->constant(); return;
    // The index relies on xcoord, ycoord and zcoord being consecutive op codes.
    case xcoord: case ycoord: case zcoord: c[t->op - xcoord] += s; return;
    case mulop: {
        tree* a = t->operand(1);
        tree* b = t->operand(2);
        // Just a constant times a bare coordinate is accepted; 2*(x + y) or x*y ends in the error
        // below, when c may already hold earlier terms.
        if (is_const(a) && is_xyz(b)) {
            c[b->op - xcoord] += s * value(a);
            return;
        }
        if (is_const(b) && is_xyz(a)) {
            c[a->op - xcoord] += s * value(b);
            return;
        }
        break;
    }
    default: break;
    }
    Thrower::parse_error(t->position, "Planar Surface Required");
}
