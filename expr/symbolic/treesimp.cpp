// The simplifier's driver, the rules for functions, powers, relations,
// derivatives and the remaining operators, and constant folding.
#include "expr/symbolic/treesimp.h"

#include <algorithm>
#include <cmath>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/records/problembase.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treemods.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treecse.h"
#include "expr/trees/treewalk.h"

using namespace ops;
using namespace treenode;

namespace {

// Largest argument of EXP that the evaluator accepts.
constexpr double exp_limit = 690.7755279;

// Nesting of simplify calls on this thread; the outermost clears the marks.
thread_local int simplify_depth = 0;

// Whether the node's operand slots hold owned trees.
bool owns_operands(const tree* t) { return t->group != leafop && t->op != subref; }

// Clears the marks of the whole tree with an explicit stack, so deep trees do not nest calls. The
// operand of a subref is not followed, since the reference does not own it.
void clear_marks(tree* root) {
    trees::walkstack<tree*> todo;
    if (root) todo.push(root);
    while (!todo.empty()) {
        tree* t = todo.pop();
        t->marks = 0;
        if (owns_operands(t))
            for (int k = 1; k <= t->arity; ++k)
                if (t->operand(k)) todo.push(t->operand(k));
    }
}

// The evaluation context that folding borrows: no problem, no point.
evalcontext& fold_context() {
    thread_local evalcontext ctx;
    // The context is reused for every fold on the thread. Resetting the status keeps an error of
    // one evaluation from making fold_value reject the next.
    ctx.status = 0;
    ctx.depth = 0;
    return ctx;
}


// f(c) with a constant operand folds when the evaluator accepts it.
tree* fold1(tree* t, bool* changed) {
    double v;
    if (is_const(t->operand(1)) && treesimp::fold_value(t, v)) return fold(t, v, changed);
    return t;
}

// f(-x) becomes f(x) (even) or -f(x) (odd).
tree* symmetric(tree* t, bool odd, bool* changed) {
    tree* a = t->operand(1);
    if (!is(a, negateop)) return t;
    // The inner negation is dropped and, for an odd function, put back outside, where rules for
    // sums and products can combine it further.
    t->operand(1) = keep(a, 1);
    *changed = true;
    return odd ? neg(t) : t;
}

tree* functions(modifier& m, tree* t, bool* changed) {
    (void)m;
    tree* a = t->operand(1);
    // A constant operand ends here whether it folds or not. An argument the evaluator would refuse
    // leaves the function as written.
    if (is_const(a)) return fold1(t, changed);
    switch (t->op) {
    case square:
        if (is(a, negateop)) {
            t->operand(1) = keep(a, 1);
            *changed = true;
            return t;
        }
        if (is(a, vector)) {
            trees::set_op(t, vlength2);
            *changed = true;
            return t;
        }
        if (is(a, ops::sqrt)) {
            *changed = true;
            // sqrt(x)^2 is x; both nodes are removed.
            return keep(keep(t, 1), 1);
        }
        return t;
    case ops::sqrt:
        if (is(a, vlength2)) {
            trees::set_op(a, vlength);
            return become(t, 1, changed);
        }
        if (is(a, square)) {
            // sqrt(x^2) is |x| and not x: for x = -3 the root is 3.
            trees::set_op(a, ops::abs);
            return become(t, 1, changed);
        }
        return t;
    case ops::abs: case cosop: case coshop: return symmetric(t, false, changed);
    case asinop: case atanop: case erfop: case recipop: case signop: case sinop: case sinhop: case tanop: case tanhop:
        return symmetric(t, true, changed);
    default: return t;
    }
}

bool is_derivative_leaf_target(const tree* a) {
    return a->op == xcoord || a->op == ycoord || a->op == zcoord || a->op == tcoord;
}

// d_i(d_j(F)) becomes one derivative node with the directions in ascending
// order, so mixed derivatives taken in either order compare equal.  Only
// space directions merge: a time derivative stays a node of its own, where
// the time classification finds it.
bool merge_directions(const tree* outer, tree* inner) {
    // Byte 4 holds the variable of a derivative by a variable, and such nodes are not merged.
    if (outer->flag(4) || inner->flag(4)) return false;
    int codes[6], n = 0;
    for (const tree* t : {outer, static_cast<const tree*>(inner)})
        for (int k = 1; k <= 3; ++k)
            if (t->flag(k)) {
                // Code 4 is time, which must stay a node of its own, so any code above 3 stops the
                // merge. Nothing has been written to inner at this point.
                if (t->flag(k) > 3) return false;
                codes[n++] = t->flag(k);
            }
    // There are only three bytes for directions, so a fourth derivative stays nested.
    if (n > 3) return false;
    std::sort(codes, codes + n);
    // For an outer direction 2 over inner directions 3 and 1 the codes sort to 1, 2, 3. With fewer
    // than three codes the remaining bytes are set to 0.
    for (int k = 1; k <= 3; ++k) inner->flag(k) = std::uint8_t(k <= n ? codes[k - 1] : 0);
    touch(inner);
    return true;
}

tree* derivatives(modifier& m, tree* t, bool* changed) {
    tree* a = t->operand(1);
    if (!a) return t;
    if (t->op == deriv && is_derivative_leaf_target(a)) {
        // The coordinate operators are numbered in a run, so the distance from xcoord gives the
        // direction code 1 to 4. dx/dx is 1, dy/dx is 0, and a second direction in byte 2 makes
        // the result 0 as well.
        int code = int(a->op - xcoord) + 1;
        return fold(t, t->flag(1) == code && t->flag(2) == 0 ? 1.0 : 0.0, changed);
    }
    if (is_const(a) || is(a, nullvector)) return fold(t, 0.0, changed);
    if (t->op == deriv && is(a, deriv) && merge_directions(t, a)) {
        *changed = true;
        return keep(t, 1);
    }
    if (t->op == deriv && is_sum(a)) {
        // d(A +- B) = d(A) +- d(B)
        tree* d2 = trees::clone_node(t);
        // t is reused over A and a clone takes B. The sum node becomes the new root and keeps its
        // own operator, which preserves the sign. Its operands are read before they are
        // overwritten.
        d2->operand(1) = a->operand(2);
        t->operand(1) = a->operand(1);
        a->operand(1) = t;
        a->operand(2) = d2;
        touch(a);
        *changed = true;
        return a;
    }
    // The derivative of a complex zero is a complex zero, so the operand is freed and the
    // derivative node takes over its operator.
    if (is(a, complex0)) {
        trees::destruct_tree(&t->operand(1));
        trees::set_op(t, complex0);
        *changed = true;
        return t;
    }
    if (is(a, negateop)) {
        t->operand(1) = keep(a, 1);
        *changed = true;
        return neg(t);
    }
    if (is(a, complexval)) {
        // Real and imaginary parts are differentiated separately, and the pair moves above the two
        // derivatives just as a sum does.
        tree* d2 = trees::clone_node(t);
        d2->operand(1) = a->operand(2);
        t->operand(1) = a->operand(1);
        a->operand(1) = t;
        a->operand(2) = d2;
        *changed = true;
        return a;
    }
    tree* r = t;
    // An operator over explicit components can be written out now. With any other operand the node
    // is left as it is, apart from the scalar curl below.
    if (is(a, vector)) {
        switch (t->op) {
        case deriv: r = treesimp::dervec(m, t); break;
        case vdiv: r = treemods::expand_vdiv(m, t); break;
        case grad: r = treemods::expand_grad(m, t); break;
        case vcurl: r = treemods::expand_vcurl(m, t); break;
        case del2: r = treesimp::del2vec(m, t); break;
        default: break;
        }
    } else if (is(a, tensor)) {
        if (t->op == vdiv) r = treemods::expand_vdiv(m, t);
        else if (t->op == del2) r = treesimp::del2vec(m, t);
    } else if (t->op == vcurl) {
        if (treeclas::classify_value(m, a, 0) == Scalar) {
            // In two dimensions a scalar under the curl is taken as the third component of the
            // vector (0, 0, a). Without a problem the dimension counts as 2; with any other
            // dimension a scalar argument is an error.
            int dim = m.problem ? m.problem->dimension : 2;
            if (dim != 2) Thrower::node_error(t, "Vector Argument Required");
            tree* v = trees::make_node(vector);
            trees::make_vector(v, trees::make_constant(0.0), trees::make_constant(0.0), a);
            v->position = a->position;
            t->operand(1) = v;
            *changed = true;
        }
    }
    // The expansion functions take no changed flag, so a new root is the sign that one of them did
    // its work.
    if (r != t) *changed = true;
    return r;
}

bool same_cse(const tree* a, const tree* b) {
    if (!is(b, subref) || !(is(a, subdef) || is(a, subref))) return false;
    // Two uses match when they lead to the same definition node, or to two definition nodes with
    // the same index. The test expects the reference on the right, while the left may be the
    // definition itself.
    const tree* ta = a->op == subref ? a->target() : a;
    return ta == b->target() || (ta && b->target() && ta->op == subdef && b->target()->op == subdef &&
                                 ta->index == b->target()->index);
}

tree* others(modifier& m, tree* t, bool* changed) {
    switch (t->op) {
    case modop: case atan2op: case minop: case maxop: case urampf: case upulsef: {
        double v;
        if (is_const(t->operand(1)) && is_const(t->operand(2)) && treesimp::fold_value(t, v))
            return fold(t, v, changed);
        return t;
    }
    case mulmulop:
        if (t->operand(1)->value_class == Tensor && t->operand(2)->value_class == Tensor) {
            // With two tensor operands the product is the same as vdot, so the node is renamed and
            // the vector product rules run on it at once.
            trees::set_op(t, vdot);
            *changed = true;
            return treesimp::v_products(m, t, changed);
        }
        return t;
    case integral: case bintegral: {
        tree* a = t->operand(1);
        // The integral of zero is zero and a minus sign moves outside. Sums are not split here.
        if (is(a, realzero)) return fold(t, 0.0, changed);
        if (is(a, negateop)) {
            t->operand(1) = keep(a, 1);
            *changed = true;
            return neg(t);
        }
        return t;
    }
    case vncomp: case vtcomp: {
        tree* a = t->operand(1);
        if (is(a, nullvector) || is(a, realzero)) return fold(t, 0.0, changed);
        if (is(a, negateop)) {
            t->operand(1) = keep(a, 1);
            *changed = true;
            return neg(t);
        }
        return t;
    }
    case ifthen: {
        tree* c = t->operand(3);
        // Operand 3 is the condition, operand 1 the value when it holds and operand 2 the other. A
        // constant zero is a realzero node by now, so a realval condition is nonzero and selects
        // operand 1.
        if (is(c, realzero)) return become(t, 2, changed);
        if (is(c, realval)) return become(t, 1, changed);
        // With equal branches the condition makes no difference and is dropped.
        if (trees::tree_equal(t->operand(1), t->operand(2))) return become(t, 1, changed);
        return t;
    }
    case swageif: case rampif:
        if (trees::tree_equal(t->operand(1), t->operand(2))) return become(t, 1, changed);
        return t;
    case sumop:
        if (is(t->operand(3), realzero)) return fold(t, 0.0, changed);
        return t;
    case subdef: case subref:
        if (is_const(t->operand(1))) return fold(t, value(t->operand(1)), changed);
        return t;
    default: return t;
    }
}

// The rule of the node's operator.
tree* rule(modifier& m, tree* t, bool* changed) {
    // Makes one step with the rule of the root operator and expects simplified operands. The
    // result may allow further rules, so simp calls it again until changed stays false.
    switch (t->op) {
    case realval:
        // A zero stored as realval is turned into the form that fold gives to zero, which lets the
        // other rules recognize it by its operator alone.
        if (t->constant() == 0.0) return fold(t, 0.0, changed);
        return t;
    case negateop: return treesimp::negations(m, t, changed);
    case intpower: return treesimp::intpowers(m, t, changed);
    case square: case ops::sqrt: case ops::abs: case cosop: case coshop: case acosop: case erfcop: case expop:
    case log10op: case logop: case ustepf: case asinop: case atanop: case erfop: case recipop: case signop:
    case sinop: case sinhop: case tanop: case tanhop:
        // The square of a complex pair must go to the complex rules; functions knows only real and
        // vector arguments.
        if (t->op == square && is(t->operand(1), complexval)) return treesimp::complex_rules(m, t, changed);
        return functions(m, t, changed);
    case addop: return treesimp::sums(m, t, changed);
    case subop: return treesimp::differences(m, t, changed);
    case mulop: return treesimp::products(m, t, changed);
    case divop: return treesimp::quotients(m, t, changed);
    case powerop: return treesimp::powerfuns(m, t, changed);
    case ltnop: case leqop: case equop: case neqop: case geqop: case gtrop: case logor: case logand:
        return treesimp::relations(m, t, changed);
    case deriv: case vdiv: case grad: case vcurl: case del2: return derivatives(m, t, changed);
    case complexval: case realpart: case imagpart: case cexpf: case cexpf2: case conjg: case clogf: case clog2:
        return treesimp::complex_rules(m, t, changed);
    case vector: case tensor: case vdot: case vcross: case vlength: case vlength2: case vxcomp: case vycomp:
    case vzcomp: case txxcomp: case txycomp: case txzcomp: case tyxcomp: case tyycomp: case tyzcomp:
    case tzxcomp: case tzycomp: case tzzcomp:
        return treesimp::vector_rules(m, t, changed);
    default: return others(m, t, changed);
    }
}

tree* simp(modifier& m, tree* t, bool* changed, bool first_changed = false);

// The links of a sum chain below t that are not simplified yet are
// simplified from the lowest up, so that simplifying t meets a simplified
// first operand; returns whether that operand changed.
bool simplify_links_below(modifier& m, tree* t) {
    trees::walkstack<tree*> links;
    // The caller must have checked that operand 1 is an unmarked sum link. Otherwise no link is
    // collected and the operand would be replaced by null at the end.
    for (tree* p = t->operand(1); trees::sum_link(p) && !(p->marks & 1); p = p->operand(1)) links.push(p);
    tree* below = nullptr;
    bool below_changed = false;
    while (!links.empty()) {
        tree* link = links.pop();
        if (below) link->operand(1) = below;
        bool now = false;
        // The change of the lower link is passed up as first_changed. The next link would not
        // notice it otherwise, since its first operand is already marked when it gets there.
        below = simp(m, link, &now, below_changed);
        below_changed = now;
    }
    t->operand(1) = below;
    return below_changed;
}

// Simplifies the operands, then applies the node's rule, until nothing
// changes; first_changed: operand 1 was simplified already and changed.
tree* simp(modifier& m, tree* t, bool* changed, bool first_changed) {
    if (!(t->marks & 1) && trees::sum_link(t) && trees::sum_link(t->operand(1)) && !(t->operand(1)->marks & 1))
        first_changed = simplify_links_below(m, t) || first_changed;
    for (;;) {
        // A marked tree has been through the loop without change, so operands that are already
        // done cost nothing on a second pass.
        if (t->marks & 1) return t;
        bool any = first_changed;
        first_changed = false;
        if (owns_operands(t) && t->op != nodexyz)
            for (int k = 1; k <= t->arity; ++k) {
                tree*& o = t->operand(k);
                if (!o) {
                    if (t->op == argchain) continue;  // the end of an argument list
                    // A missing operand is filled with zero, so the rules can read operands
                    // without testing for null. It counts as a change and causes another pass.
                    o = trees::make_constant(0.0);
                    any = true;
                } else {
                    o = simp(m, o, &any);
                }
            }
        t = rule(m, t, &any);
        // Only a pass in which neither an operand nor the rule changed anything marks the node.
        // For -(-x) the first pass returns x and reports a change, and the second finds nothing
        // left to do and marks x.
        if (!any) {
            mark_simplified(t);
            return t;
        }
        *changed = true;
        touch(t);
    }
}

}  // namespace

// May be called with a null tree or a null flag. Rules such as negations call it again on parts of
// the tree, so the depth count tells the outermost call, the only one that clears marks; a nested
// call clearing them would undo work already recorded.
tree* treesimp::simplify(modifier& m, tree* t, bool* changed) {
    QV_TRACE("treesimp::simplify");
    if (!t) return nullptr;
    bool scratch = false;
    if (!changed) changed = &scratch;
    ++simplify_depth;
    struct depth_guard {
        // The destructor also runs when a script error is thrown, so the next simplification
        // starts again from depth 0.
        ~depth_guard() { --simplify_depth; }
    } guard;
    if (simplify_depth == 1) clear_marks(t);  // marks left by a call that ended in an error
    tree* r = simp(m, t, changed);
    if (simplify_depth == 1) clear_marks(r);
    return r;
}

tree* treesimp::simplify(modifier& m, tree* t) { return simplify(m, t, nullptr); }

tree* treesimp::negations(modifier& m, tree* t, bool* changed) {
    QV_TRACE("treesimp::negations");
    tree* x = t->operand(1);
    switch (x->op) {
    case mulop: {
        tree* a = x->operand(1);
        tree* b = x->operand(2);
        // The sign enters a product only where a factor can absorb it: -(x*(a - b)) becomes x*(b -
        // a). If neither factor is a difference or a negation, the product keeps its outer sign.
        if (is(b, subop) || is(b, negateop)) {
            x->operand(2) = simplify(m, neg(b), changed);
        } else if (is(a, subop) || is(a, negateop)) {
            x->operand(1) = simplify(m, neg(a), changed);
        } else {
            return t;
        }
        touch(x);
        return become(t, 1, changed);
    }
    case nullvector: case complex0: return become(t, 1, changed);
    case complexval: case vector: case tensor:
        // The sign goes into each component that is present, which leaves the vector or pair at
        // the root where the component rules look for it.
        for (int k = 1; k <= x->arity; ++k)
            if (x->operand(k)) x->operand(k) = neg(x->operand(k));
        touch(x);
        return become(t, 1, changed);
    case realval: x->u.value = -x->u.value; return become(t, 1, changed);
    case realzero: return become(t, 1, changed);
    case negateop: *changed = true; return keep(keep(t, 1), 1);
    case subop:
        // -(a - b) becomes b - a. A plain sum has no such form without a minus sign and stays
        // negated.
        std::swap(x->operand(1), x->operand(2));
        touch(x);
        return become(t, 1, changed);
    default: return t;
    }
}

tree* treesimp::intpowers(modifier& m, tree* t, bool* changed) {
    (void)m;
    tree* x = t->operand(1);
    int n = t->index;
    double v;
    if (is_const(x)) {
        // 0^n for n <= 0 is a division by zero: left for the evaluator.
        if (is(x, realzero) && n <= 0 && n != 0) return t;
        if (fold_value(t, v)) return fold(t, v, changed);
        return t;
    }
    // x^0 is 1 and x^1 is x whatever the base is, since constants were dealt with above.
    if (n == 0) return fold(t, 1.0, changed);
    if (n == 1) return become(t, 1, changed);
    if (n == 2) {
        // A second power becomes the square operator, so the rules for negated, vector and square
        // root arguments apply to it on the next pass.
        trees::set_op_index(t, square, 0);
        *changed = true;
    }
    return t;
}

tree* treesimp::powerfuns(modifier& m, tree* t, bool* changed) {
    tree* x = t->operand(1);
    tree* y = t->operand(2);
    double v;
    // Zero has its own operator, so only nonzero constants are folded here; zero bases and
    // exponents meet the tests below.
    if (is(x, realval) && is(y, realval)) {
        if (fold_value(t, v)) return fold(t, v, changed);
        return t;
    }
    if (is(x, realval) && x->constant() == 1.0) return become(t, 1, changed);
    // Any base to the power zero gives 1, a zero base included.
    if (is(y, realzero)) return fold(t, 1.0, changed);
    if (is(y, realval)) {
        double p = y->constant();
        if (p == 1.0) return become(t, 1, changed);
        // 0 to a negative power is an error of the evaluator: the power stays
        // as written, rather than becoming an integer power that returns 1e300.
        if (is_const(x) && value(x) == 0 && p < 0) return t;
        if (p == 0.5) {
            // The exponent is freed before the node becomes unary; as a square root it has only
            // operand 1.
            trees::destruct_tree(&t->operand(2));
            trees::set_op(t, ops::sqrt);
            *changed = true;
            return t;
        }
        double r = std::nearbyint(p);
        // The bound keeps the conversion to int in range. A power of 3.0 becomes an intpower with
        // index 3, 2.0 goes on to a square within the same call, and 2.5 stays a general power.
        if (p == r && std::fabs(r) < 2147483647.0) {
            trees::destruct_tree(&t->operand(2));
            trees::set_op_index(t, intpower, int(r));
            *changed = true;
            return intpowers(m, t, changed);
        }
    }
    return t;
}

tree* treesimp::relations(modifier& m, tree* t, bool* changed) {
    (void)m;
    tree* a = t->operand(1);
    tree* b = t->operand(2);
    double v;
    if (is_const(a) && is_const(b) && fold_value(t, v)) return fold(t, v, changed);
    bool comparison = t->op >= ltnop && t->op <= gtrop;
    if (comparison && is(a, negateop) && is(b, negateop)) {
        // -a < -b is the same as b < a, so the operands change places and the operator stays.
        // Equality and inequality do not depend on the order.
        t->operand(1) = keep(b, 1);
        t->operand(2) = keep(a, 1);
        *changed = true;
        return t;
    }
    if (comparison && same_cse(a, b)) {
        // Both sides are the same shared subexpression, so the comparisons that include equality
        // are 1 and the others 0.
        bool eq = t->op == leqop || t->op == equop || t->op == geqop;
        return fold(t, eq ? 1.0 : 0.0, changed);
    }
    return t;
}

// Returns true only when v may replace the node. On false v is not to be used and the node must
// stay, so that a domain error is met by the evaluator and not hidden by a folded number.
bool treesimp::fold_value(tree* t, double& v) {
    QV_TRACE("treesimp::fold_value");
    tree* a = t->operand(1);
    if (!is_const(a)) return false;
    double x = value(a);
    evalcontext& ctx = fold_context();
    if (t->group == unop) {
        switch (t->op) {
        case ops::sqrt: if (x < 0) return false; break;
        case expop: if (x > exp_limit) return false; break;
        case logop: if (!(x > 0)) return false; break;
        case log10op: if (x < 0) return false; break;
        case recipop: if (x == 0) return false; break;
        case intpower: if (x == 0 && t->index < 0) return false; break;
        case ops::gamma: case eifun: case expint: if (!(x > 0)) return false; break;
        // These operators are not replaced by a number even when their operand is constant.
        case randomf: case arrayix: case bxposop: case byposop: case bzposop: case upfactor: case passive:
        case lognot: case transposop: case invertop: return false;
        default: break;
        }
        v = treeval::eval_unary(ctx, t, x);
    } else {
        tree* b = t->operand(2);
        if (!is_const(b) || t->group != binop) return false;
        double y = value(b);
        switch (t->op) {
        case powerop:
            if (x == 0 && y < 0) return false;
            // A negative base has a real power only for an integral exponent: (-2)^3 may fold,
            // (-2)^0.5 may not.
            if (x < 0 && !treeval::is_integral(y)) return false;
            break;
        case modop: if (y == 0) return false; break;
        case gammai: case matrixix: case muladdop: case mulmulop: case divdivop: return false;
        default: break;
        }
        // Both operands are scalar constants, so the node is a scalar; a class
        // left from a vector operand that a rewrite replaced is stale.
        t->value_class = Scalar;
        v = treeval::eval_scalar(ctx, t);
    }
    // The evaluator can still report an error or leave the range of a double, so the status and
    // the finiteness of the result are checked last.
    return ctx.status == 0 && std::isfinite(v);
}

double treesimp::funeval(modifier& m, tree* t) {
    (void)m;
    QV_TRACE("treesimp::funeval");
    if (t->group != unop || !is_const(t->operand(1))) trees::illegal_operator(t);
    // Evaluates directly, without the domain and finiteness tests of fold_value, so the caller has
    // to know that the operand suits the function. A node that is not unary or has no constant
    // operand is an illegal operator.
    return treeval::eval_unary(fold_context(), t, value(t->operand(1)));
}

double treesimp::funeval2(modifier& m, tree* t) {
    (void)m;
    QV_TRACE("treesimp::funeval2");
    if (t->group != binop || !is_const(t->operand(1)) || !is_const(t->operand(2))) trees::illegal_operator(t);
    // The binary counterpart, also without range tests. The node's stored value class is left as
    // it is, whereas fold_value sets it to Scalar first.
    return treeval::eval_scalar(fold_context(), t);
}
