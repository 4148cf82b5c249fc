// Tree simplification.
//
// `treesimp::simplify` rewrites a tree into an equivalent, smaller one: it
// folds constants, removes neutral elements, cancels equal factors and terms,
// moves signs to the root, brings vector, tensor and complex values to
// component form and expands the differential operators of explicit vectors.
// Every rule consumes the node it is given and returns the node that
// replaces it; nodes a rule drops are destroyed.  A rule sets the changed
// flag when it rewrites and never clears it; the driver repeats its passes
// over a node until a pass changes nothing.  Within one simplification a
// node that has come through a pass unchanged carries the simplified mark,
// so later passes over its parents do not walk it again, and the count of
// sum, difference and negation links below it along first operands, which
// the cancellation of terms reads; the marks are cleared before the
// outermost call returns.
//
// Constants are folded through the evaluator's own functions, and only where
// the evaluator would accept the arguments: a square root of a negative
// number, an exponential beyond the evaluator's limit, a logarithm of zero
// or of a negative number, a division that the evaluator replaces, a
// fractional power of a negative number and any non-finite result stay
// unfolded, so the error (or the replaced value) arises where the evaluator
// raises it.  Nothing that depends on position, variables, parameters or
// time is ever folded.
#pragma once

#include <algorithm>

#include "expr/trees/optable.h"
#include "expr/trees/trees.h"

class modifier;

namespace treesimp {

// The simplified tree; null gives null.  The flag is set when anything changed.
tree* simplify(modifier& m, tree* t, bool* changed);
// simplify without a caller's flag.
tree* simplify(modifier& m, tree* t);

// Negations: signs moved inward or cancelled, constants and composites negated.
tree* negations(modifier& m, tree* t, bool* changed);
// Integer powers: folding, exponents 0, 1 and 2.
tree* intpowers(modifier& m, tree* t, bool* changed);
// Real powers: folding, neutral bases and exponents, integer and half exponents.
tree* powerfuns(modifier& m, tree* t, bool* changed);
// Comparisons and logical operators: folding, negated operands, equal subexpressions.
tree* relations(modifier& m, tree* t, bool* changed);
// The evaluator's value of a one-argument function node of constant operand.
double funeval(modifier& m, tree* t);
// The evaluator's value of a two-argument node of constant operands.
double funeval2(modifier& m, tree* t);
// Whether the node's constant operands lie where the evaluator accepts them
// and give a finite value; the value is returned through v.
bool fold_value(tree* t, double& v);

// Sums: signs, constants, composites added by components, equal terms of opposite sign cancelled.
tree* sums(modifier& m, tree* t, bool* changed);
// Differences: the same for a - b.
tree* differences(modifier& m, tree* t, bool* changed);
// Products: constants to the left, cancellation against quotients, distribution over composites.
tree* products(modifier& m, tree* t, bool* changed);
// Quotients: constants, cancelled factors, complex divisors, division by a constant as a product.
tree* quotients(modifier& m, tree* t, bool* changed);
// Moves the negations of a product's or quotient's operands to the root.
tree* mult_signs(modifier& m, tree* t, bool* changed);
// Removes a factor equal to x from the product that is the node's first (second) operand.
bool left_cancel(tree* t, const tree* x);
bool right_cancel(tree* t, const tree* x);

// The rules of the complex operators (and of the square of a complex pair).
tree* complex_rules(modifier& m, tree* t, bool* changed);
// The rules of the vector and tensor operators.
tree* vector_rules(modifier& m, tree* t, bool* changed);
// Dot and cross products of explicit vectors and tensors.
tree* v_products(modifier& m, tree* t, bool* changed);
// Vector dot tensor (vector_left) or tensor dot vector.
tree* vtdot(modifier& m, tree* t, tree* v, tree* T, bool vector_left);
// Tensor dot tensor.
tree* ttdot(modifier& m, tree* t, tree* A, tree* B);
// A vector component selector applied to an explicit vector (or tensor row).
tree* v_select(modifier& m, tree* t, bool* changed);
// A tensor component selector applied to an explicit tensor.
tree* t_select(modifier& m, tree* t, bool* changed);
// The explicit vector (tensor) form of an expression when there is one, else the expression.
tree* vectorize(modifier& m, tree* t);
tree* tensorize(modifier& m, tree* t);

// The derivative along coordinate d->flag(1) of the vector that is d's operand.
tree* dervec(modifier& m, tree* d);
// dervec of a new derivative node of direction i over the vector.
tree* dervec(modifier& m, tree* v, int i);
// The Laplacian of a vector.
tree* del2vec(modifier& m, tree* t);

}  // namespace treesimp

// Small builders that the rewriting modules share.
namespace treenode {
// Whether t is a node of the operator.
inline bool is(const tree* t, unsigned op) { return t && t->op == op; }
// Whether t is a constant leaf.
inline bool is_const(const tree* t) { return t && t->is_constant(); }
// The value of a constant leaf.
inline double value(const tree* t) { return t->op == ops::realzero ? 0.0 : t->constant(); }
// Whether t is a sum or a difference.
inline bool is_sum(const tree* t) { return t && (t->op == ops::addop || t->op == ops::subop); }
// Whether t is a coordinate leaf x, y or z.
inline bool is_xyz(const tree* t) { return t && (t->op == ops::xcoord || t->op == ops::ycoord || t->op == ops::zcoord); }
// A new negation over a (taking a's classes and position).
inline tree* neg(tree* a) { return trees::new_unary(a, ops::negateop); }
// A new two-operand node placed at the position of `at` (a's when null).
inline tree* bin(int op, tree* a, tree* b, const tree* at = nullptr) {
    tree* t = trees::new_binary(op, a, b);
    if (at) t->position = at->position;
    return t;
}
// A copy.
inline tree* cp(const tree* t) { return trees::copy_tree(t); }
// The node folded to a constant leaf of the value; the change reported.
inline tree* fold(tree* t, double v, bool* changed) {
    trees::set_constant(t, v);
    *changed = true;
    return t;
}
// The node replaced by its operand k (the rest destroyed); the change reported.
inline tree* become(tree* t, int k, bool* changed) {
    *changed = true;
    return trees::select_operand(t, k);
}
// A new derivative node of direction i over e.
inline tree* d(int i, tree* e) {
    tree* t = trees::new_unary(e, ops::deriv);
    t->flag(1) = std::uint8_t(i);
    return t;
}
// Operand k taken out of the node, the rest of the node destroyed.
inline tree* keep(tree* t, int k) { return trees::select_operand(t, k); }
// A new tensor whose element (i, j) is pair(a_i, b_j) of the operands of a
// and b (0 where either is missing), every node at the position of `at`.
template <class Pair>
tree* tensor_of_pairs(const tree* a, const tree* b, const tree* at, Pair pair) {
    tree* T = trees::make_node(ops::tensor);
    T->position = at->position;
    for (int i = 1; i <= 3; ++i) {
        tree* row = trees::make_node(ops::vector);
        row->position = at->position;
        for (int j = 1; j <= 3; ++j) {
            const tree* ai = i <= a->arity ? a->operand(i) : nullptr;
            const tree* bj = j <= b->arity ? b->operand(j) : nullptr;
            row->operand(j) = ai && bj ? pair(ai, bj) : trees::make_constant(0.0);
        }
        T->operand(i) = row;
    }
    return T;
}
// Clears the simplified mark.
inline void touch(tree* t) {
    if (t) t->marks &= std::uint8_t(~1u);
}
// Whether the node is a link of the sign chains that cancellation walks (sum, difference, negation).
inline bool sign_link(const tree* t) { return t->op == ops::addop || t->op == ops::subop || t->op == ops::negateop; }
// The sign links along the first operands from t (t included), at most 127.
// A node with the simplified mark keeps its count in the other mark bits,
// so a long chain is counted once, not again at every link.
inline int sign_links(const tree* t) {
    int n = 0;
    for (; t && sign_link(t) && n < 127; t = t->operand(1)) {
        if (t->marks & 1) return std::min(127, n + (t->marks >> 1));
        ++n;
    }
    return n;
}
// Gives the node the simplified mark and its count of sign links.
inline void mark_simplified(tree* t) {
    int n = sign_link(t) ? std::min(127, 1 + sign_links(t->operand(1))) : 0;
    t->marks = std::uint8_t(1u | unsigned(n) << 1);
}
}  // namespace treenode
