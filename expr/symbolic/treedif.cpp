// Symbolic differentiation by coordinates, time and variables.
#include "expr/symbolic/treedif.h"

#include <cmath>
#include <utility>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/analysisview.h"
#include "expr/records/problembase.h"
#include "expr/records/params.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treewalk.h"
#include "numeric/functions/mathfunc.h"

using namespace ops;
using namespace treenode;

namespace {

// All the rules below recurse through this. The tree passed in is consumed, so a rule passes cp(a)
// whenever it still needs a. Directions 1 to 4 are the coordinates and time; a negative direction
// is minus a variable's number.
tree* D(modifier& m, tree* t, int dir) { return treedif::differ(m, t, dir); }
tree* un(int op, tree* a) { return trees::new_unary(a, op); }
tree* num(double v) { return trees::make_constant(v); }
tree* mul(tree* a, tree* b) { return bin(mulop, a, b); }
tree* divn(tree* a, tree* b) { return bin(divop, a, b); }
tree* add(tree* a, tree* b) { return bin(addop, a, b); }
tree* sub(tree* a, tree* b) { return bin(subop, a, b); }
tree* sq(tree* a) { return un(square, a); }
// ifthen(p, q, r): p when r holds, else q.
tree* ifthen3(tree* p, tree* q, tree* r) {
    tree* t = bin(ifthen, p, q);
    t->operand(3) = r;
    return t;
}
// The node itself becomes the constant, so the rules return the pointer they were given and the
// caller's link needs no repair.
tree* zero_of(tree* t) {
    trees::set_constant(t, 0.0);
    return t;
}
// Being noreturn, it can end a switch case without a return value or a break.
[[noreturn]] void cant(tree* t) { Thrower::node_error(t, "Can't Differentiate This Function"); }

bool is_global(modifier& m, int v) { return analysis_view::services(m.problem).is_global(m.problem, v); }
int basis_selector(modifier& m) { return analysis_view::services(m.problem).basis_selector(); }

// A variable leaf differentiated by variable j (its own number).
tree* variable_by_itself(modifier& m, tree* t, int j) {
    // The operator is saved first because both branches below overwrite it, and the last two tests
    // still have to know which kind of variable this was.
    unsigned op = t->op;
    if (is_global(m, j)) {
        // A global variable is a single number, so its derivative by itself is 1; any other
        // variable is represented by basis functions, and its derivative is the basis leaf.
        trees::set_constant(t, 1.0);
    } else {
        t->u.words[0] = t->u.words[1] = t->u.words[2] = 0;
        trees::set_op_index(t, febasis, basis_selector(m));
    }
    if (op == vardot) return mul(t, trees::make_node(dotwate));
    if (op == jump) return mul(t, trees::make_node(jump1, j));
    return t;
}

// Leaves either become a constant, take a mark for the direction through record, or are replaced
// by another tree. The direction marks are used where the derivative is known only to the
// evaluator.
tree* leaf_rule(modifier& m, tree* t, int dir) {
    bool coordinate = dir > 0;
    switch (t->op) {
    case undef: case realzero: case realval: case arrayref: case matrixref: case stageval: case voljac:
    case lambda: case treestring: case globalmin: case globalmax: case minspot: case maxspot: case jelem:
    case sumvar: case cellsize: case unormx: case unormy: case unormz:
        return zero_of(t);
    case xcoord: case ycoord: case zcoord: case tcoord:
        // Relies on the four coordinate operators being numbered consecutively. For ycoord the
        // expression gives 2, so direction 2 yields 1 and the others 0; a negative direction never
        // matches.
        trees::set_constant(t, dir == int(t->op - xcoord) + 1 ? 1.0 : 0.0);
        return t;
    case varble: case vardot: case jump: case eigvec:
        if (coordinate) {
            // A global variable has no variation in space but may change in time, so directions 1
            // to 3 give 0 and direction 4 is recorded.
            if (is_global(m, t->index) && dir != 4) return zero_of(t);
            treedif::record(t, dir);
            return t;
        }
        // Variables are independent of each other: with dir = -3 only a leaf of index 3 goes on to
        // the rule for its own derivative.
        if (t->index != -dir) return zero_of(t);
        return variable_by_itself(m, t, -dir);
    case febasis:
        // A basis function depends on position and not on any variable, so only coordinate
        // directions may reach this leaf.
        if (!coordinate) Thrower::internal_error("BASIS.U");
        treedif::record(t, dir);
        return t;
    // Parameters must have been replaced by their definitions before differentiation, as
    // differ_arg does with copy_params.
    case ops::param: case stageparam: trees::illegal_operator(t);
    case tableval: return treedif::differ_table(m, t, dir);
    case xferval:
        // Transferred values are differentiated in space only; time and variable directions give
        // 0.
        if (dir >= 1 && dir <= 3) {
            treedif::record(t, dir);
            return t;
        }
        return zero_of(t);
    case fitfun: case SAVE: case LUMP:
        if (coordinate) {
            treedif::record(t, dir);
            return t;
        }
        return zero_of(t);
    case volint: case surfint: case bdryint: {
        analysis_services& s = analysis_view::services(m.problem);
        // The derivative goes under the integral sign only when the services ask for it and the
        // fit covers this compartment; in all other cases the integral counts as a constant.
        tree* f = s.global_differentiation() && s.fit_covers(t->index, m.compartment)
                      ? s.fit_tree(t->index, m.compartment)
                      : nullptr;
        if (!f) return zero_of(t);
        // The integrand is copied because the services keep the original. Both surfint and bdryint
        // turn into bintegral, and the new node takes over the index and position before t is
        // destroyed.
        tree* r = un(t->op == volint ? integral : bintegral, D(m, cp(f), dir));
        r->index = t->index;
        r->position = t->position;
        trees::destruct_tree(&t);
        return r;
    }
    case timeint:
        // The time derivative of a time integral is its integrand, so operand 1 is returned
        // undifferentiated; all other directions give 0.
        if (dir == 4 && t->arity >= 1 && t->operand(1)) return keep(t, 1);
        return zero_of(t);
    case valop: {
        // By a coordinate the value is constant. By a variable the node stays, the derivative of
        // its fit is stored with the services under the variable's number, and byte 4 of the node
        // records that number so the two can be matched.
        if (coordinate) return zero_of(t);
        analysis_services& s = analysis_view::services(m.problem);
        tree* f = s.fit_tree(t->index, m.compartment);
        tree* jac = f ? D(m, cp(f), dir) : num(0.0);
        // The stored derivative does not pass through the caller's later steps, so it is
        // classified here before being handed over. Without a fit tree it is the constant 0.
        treeclas::classify_rhs(m, jac);
        s.store_fit_jacobian(t->index, m.compartment, -dir, jac);
        t->flag(4) = std::uint8_t(-dir);
        return t;
    }
    default: cant(t);
    }
}

tree* unary_rule(modifier& m, tree* t, int dir) {
    tree* a = t->operand(1);
    // Detaches the operand so that the operator node can be deleted on its own while the operand
    // lives on in the result.
    auto take_operand = [&]() {
        tree* x = t->operand(1);
        t->operand(1) = nullptr;
        return x;
    };
    switch (t->op) {
    case negateop: case lognot: t->operand(1) = D(m, a, dir); return t;
    case intpower: return treedif::differ_intpower(m, t, dir);
    case square: {
        tree* x = take_operand();
        trees::delete_node(t);
        // The copy has to be made before D consumes x. The result is 2*(x*x').
        tree* x2 = cp(x);
        return mul(num(2.0), mul(x2, D(m, x, dir)));
    }
    // The original root is reused as the denominator, giving 0.5*(a'/sqrt(a)); D works on a copy
    // so that the root keeps its operand.
    case ops::sqrt: return mul(num(0.5), divn(D(m, cp(a), dir), t));
    // The node is turned into the sign of the same operand and multiplied by a'. The sign itself
    // is later differentiated as a constant.
    case ops::abs: trees::set_op(t, signop); return mul(t, D(m, cp(a), dir));
    case asinop: case acosop: {
        // The operator must be read before t is deleted. The two inverse functions share the
        // quotient a'/sqrt(1-a^2) and differ only in sign.
        bool ac = t->op == acosop;
        tree* x = take_operand();
        trees::delete_node(t);
        tree* r = divn(D(m, cp(x), dir), un(ops::sqrt, sub(num(1.0), sq(x))));
        return ac ? neg(r) : r;
    }
    case atanop: {
        tree* x = take_operand();
        trees::delete_node(t);
        return divn(D(m, cp(x), dir), add(num(1.0), sq(x)));
    }
    // Uses the recurrence a'*((n/a)*F_n - F_(n+1)), with a plus for besiop. For besjop of order 0
    // the first term vanishes and -a'*J1 remains.
    case besjop: case besyop: case beskop: case besiop: {
        int n = t->index;
        tree* next = trees::clone_node(t);
        next->index = n + 1;
        // The clone gets an operand of its own, since t also goes into the result and the two may
        // not share a node.
        next->operand(1) = cp(a);
        tree* da = D(m, cp(a), dir);
        tree* first = mul(divn(num(double(n)), cp(a)), t);
        return mul(da, bin(t->op == besiop ? addop : subop, first, next));
    }
    case cosop: {
        // In this group the operand's derivative is taken from a copy and t is then switched to
        // the partner function, so its operand stays in place. The minus sign belongs to cosop
        // alone.
        tree* da = D(m, cp(a), dir);
        trees::set_op(t, sinop);
        return mul(neg(t), da);
    }
    case coshop: { tree* da = D(m, cp(a), dir); trees::set_op(t, sinhop); return mul(t, da); }
    case sinop: { tree* da = D(m, cp(a), dir); trees::set_op(t, cosop); return mul(t, da); }
    case sinhop: { tree* da = D(m, cp(a), dir); trees::set_op(t, coshop); return mul(t, da); }
    case tanop: case tanhop: {
        tree* da = D(m, cp(a), dir);
        // The test of the old operator selects cosop or coshop, so the result is a'/cos(a)^2 or
        // a'/cosh(a)^2 with the node reused as the base of the square.
        trees::set_op(t, t->op == tanop ? cosop : coshop);
        return divn(da, sq(t));
    }
    case expop: { tree* da = D(m, cp(a), dir); return mul(t, da); }
    case logop: { tree* da = D(m, cp(a), dir); trees::set_op(t, recipop); return mul(t, da); }
    case log10op: {
        tree* da = D(m, cp(a), dir);
        trees::set_op(t, recipop);
        // The logarithm to base 10 is the natural one divided by ln 10, hence the constant factor
        // in front of a'/a.
        return mul(num(1.0 / ln10), mul(t, da));
    }
    case recipop: {
        tree* x = take_operand();
        trees::delete_node(t);
        // Gives -(a'/a^2); x itself ends up in the denominator and D gets the copy.
        return neg(divn(D(m, cp(x), dir), sq(x)));
    }
    case erfop: case erfcop: {
        bool c = t->op == erfcop;
        tree* x = take_operand();
        trees::delete_node(t);
        // The factor 2/sqrt(pi), about 1.128, belongs to the derivative k*exp(-a^2)*a' of the
        // error function; the complementary function has the opposite sign.
        const double k = 2.0 / std::sqrt(3.14159265358979323846);
        tree* r = mul(D(m, cp(x), dir), mul(num(k), un(expop, neg(sq(x)))));
        return c ? neg(r) : r;
    }
    // These are treated as flat in every direction, so no term arises where signop changes value.
    case signop: case ustepf: case arrayix: case bxposop: case byposop: case bzposop: return zero_of(t);
    // Coordinate derivatives pass through and keep the wrapper, while by a variable the operand
    // counts as constant: its dependence on the unknowns is hidden from such a derivative.
    case passive:
        if (dir > 0) {
            t->operand(1) = D(m, a, dir);
            return t;
        }
        return zero_of(t);
    case ops::gamma: case eifun: case expint:
        // No derivative rule exists for these functions, so they are accepted only when the
        // operand is constant and the answer is 0.
        if (treeclas::classify_rhs(m, a) == Constex) return zero_of(t);
        cant(t);
    case fuzzop: return treedif::differ_fuzz(m, t, dir);
    default: cant(t);
    }
}

// The first operand's and second operand's terms are built so that t can be reused for one of
// them; the order of steps in each case decides when a or b is still whole and may be copied.
tree* binary_rule(modifier& m, tree* t, int dir) {
    tree* a = t->operand(1);
    tree* b = t->operand(2);
    switch (t->op) {
    case addop: case subop:
        t->operand(1) = D(m, a, dir);
        t->operand(2) = D(m, b, dir);
        return t;
    case mulop: {
        // The term a'*b is built from copies first, because the next line consumes b. Afterwards t
        // has become a*b', and the sum is a*b' + a'*b.
        tree* second = mul(D(m, cp(a), dir), cp(b));
        t->operand(2) = D(m, b, dir);
        return add(t, second);
    }
    case divop: {
        // This is b'*(a/b^2), made while a is still intact. The node t then becomes a'/b, and the
        // difference is the quotient rule.
        tree* second = mul(D(m, cp(b), dir), divn(cp(a), sq(cp(b))));
        t->operand(1) = D(m, a, dir);
        return sub(t, second);
    }
    // The remainder differs from the first operand by a piecewise constant amount when the divisor
    // is constant, so only a' is returned and the second operand is dropped.
    case modop: return D(m, keep(t, 1), dir);
    case powerop: return treedif::differ_power(m, t, dir);
    case atan2op: {
        // For atan2(a, b) the result is (a'*b - a*b')/(a^2 + b^2). All parts are copies, so the
        // whole original can be destroyed once they exist.
        tree* num_ = sub(mul(D(m, cp(a), dir), cp(b)), mul(cp(a), D(m, cp(b), dir)));
        tree* den = add(sq(cp(a)), sq(cp(b)));
        trees::destruct_tree(&t);
        return divn(num_, den);
    }
    case minop: case maxop: {
        tree* r = ifthen3(D(m, cp(a), dir), D(m, cp(b), dir), t);
        // The node itself becomes the test that chooses between the derivatives: a < b for a
        // minimum, a > b for a maximum. When a equals b the test fails and the second operand's
        // derivative is taken.
        trees::set_op(t, t->op == minop ? ltnop : gtrop);
        return r;
    }
    case urampf: {
        // The derivative of a/(a-b) is used only while a >= 0 and b < 0; the nested tests give 0
        // elsewhere. With a = 1 and b = -3 the quotient is 1/4 and its derivative is in force.
        tree* q = D(m, divn(cp(a), sub(cp(a), cp(b))), dir);
        tree* inner = ifthen3(q, num(0.0), bin(ltnop, cp(b), num(0.0)));
        tree* r = ifthen3(num(0.0), inner, bin(ltnop, cp(a), num(0.0)));
        trees::destruct_tree(&t);
        return r;
    }
    case upulsef: return zero_of(t);
    default: cant(t);
    }
}

// (a a' + b b') / (a^2 + b^2) + i (a b' - b a') / (a^2 + b^2): the derivative of the complex logarithm.
tree* clog_rule(modifier& m, tree* t, tree* a, tree* b, int dir) {
    // Here a and b still belong to t, so each use is a copy and t is freed only at the end. The
    // denominator is copied for the second quotient to keep the two parts free of shared nodes.
    tree* den = add(sq(cp(a)), sq(cp(b)));
    tree* re = divn(add(mul(cp(a), D(m, cp(a), dir)), mul(cp(b), D(m, cp(b), dir))), den);
    tree* im = divn(sub(mul(cp(a), D(m, cp(b), dir)), mul(cp(b), D(m, cp(a), dir))), cp(den));
    trees::destruct_tree(&t);
    return bin(complexval, re, im);
}

tree* complex_rule(modifier& m, tree* t, int dir) {
    switch (t->op) {
    case complexval:
        t->operand(1) = D(m, t->operand(1), dir);
        t->operand(2) = D(m, t->operand(2), dir);
        return t;
    // The modulus of a complex pair is handled as the length of a vector with two components;
    // differ_vlength accepts the pair as it stands.
    case clength: trees::set_op(t, vlength); return treedif::differ_vlength(m, t, dir);
    case realpart: case imagpart: case conjg: t->operand(1) = D(m, t->operand(1), dir); return t;
    case cexpf: {
        tree* z = t->operand(1);
        if (!is(z, complexval)) cant(t);
        // The pair's two parts move up into t and the emptied pair is deleted, which gives the
        // two-operand form that the next case expects.
        t->operand(1) = z->operand(1);
        t->operand(2) = z->operand(2);
        z->operand(1) = z->operand(2) = nullptr;
        trees::delete_node(z);
        trees::set_op(t, cexpf2);
        [[fallthrough]];
    }
    case cexpf2: {
        // The exponential is its own derivative, so t stays whole as a factor and the inner
        // derivative is formed from copies of its parts.
        tree* dz = bin(complexval, D(m, cp(t->operand(1)), dir), D(m, cp(t->operand(2)), dir));
        return mul(t, dz);
    }
    case cargf: {
        tree* z = t->operand(1);
        if (!is(z, complexval)) cant(t);
        // The argument is atan2(imaginary, real), hence operand 2 before operand 1. Both are
        // detached from the pair so that destroying t leaves the new tree intact, which is then
        // differentiated by its own rule.
        tree* r = bin(atan2op, z->operand(2), z->operand(1));
        z->operand(1) = z->operand(2) = nullptr;
        trees::destruct_tree(&t);
        return D(m, r, dir);
    }
    case clogf: {
        tree* z = t->operand(1);
        if (!is(z, complexval)) cant(t);
        return clog_rule(m, t, z->operand(1), z->operand(2), dir);
    }
    case clog2: return clog_rule(m, t, t->operand(1), t->operand(2), dir);
    case complex0: return t;
    default: cant(t);
    }
}

tree* vector_rule(modifier& m, tree* t, int dir) {
    switch (t->op) {
    case nullvector: return t;
    case vector:
        // Coordinate directions need dervec's treatment of the vector as a whole; by a variable
        // the components are simply differentiated one at a time and empty ones stay empty.
        if (dir > 0) return treesimp::dervec(m, t, dir);
        for (int k = 1; k <= t->arity; ++k)
            if (t->operand(k)) t->operand(k) = D(m, t->operand(k), dir);
        return t;
    case vdot: case vcross: {
        // The order of the factors is kept in both products, a'xb + axb', because a cross product
        // changes sign when they are exchanged. This term is built first, while operand 2 can
        // still be copied.
        tree* second = bin(t->op, D(m, cp(t->operand(1)), dir), cp(t->operand(2)));
        t->operand(2) = D(m, t->operand(2), dir);
        return add(t, second);
    }
    case vlength: case vlength2: return treedif::differ_vlength(m, t, dir);
    case vxcomp: case vycomp: case vzcomp: case vncomp: case vtcomp:
        t->operand(1) = D(m, t->operand(1), dir);
        return t;
    // The result must remain a vector, so the zero is a nullvector and not the constant 0.
    case unormop: trees::set_op(t, nullvector); return t;
    default: cant(t);
    }
}

tree* other_rule(modifier& m, tree* t, int dir) {
    switch (t->op) {
    case ifthen:
        // Only the two alternatives are differentiated; the condition in operand 3 still chooses
        // between them, and no term arises where it switches.
        t->operand(1) = D(m, t->operand(1), dir);
        t->operand(2) = D(m, t->operand(2), dir);
        return t;
    case swageif: case rampif: return treedif::differ_switch(m, t, dir);
    case pointval: case nodexyz: return zero_of(t);
    case evalop: t->operand(1) = D(m, t->operand(1), dir); return t;
    // Only the summed expression in operand 3 depends on the direction; the other operands are
    // left alone.
    case sumop: t->operand(3) = D(m, t->operand(3), dir); return t;
    case kkkxyz:
        for (int k = 1; k <= t->arity; ++k)
            if (t->operand(k)) t->operand(k) = D(m, t->operand(k), dir);
        return t;
    default: cant(t);
    }
}

// The recorded directions of a derivative node applied to its operand: bytes 3, 2, 1, then 4.
tree* apply_recorded(modifier& m, tree* t) {
    // The marks are read before keep takes t apart. Byte 4 holds a variable number as a positive
    // value, so it is negated to form a direction again.
    int f1 = t->flag(1), f2 = t->flag(2), f3 = t->flag(3), f4 = t->flag(4);
    tree* x = keep(t, 1);
    if (f3) x = D(m, x, f3);
    if (f2) x = D(m, x, f2);
    if (f1) x = D(m, x, f1);
    if (f4) x = D(m, x, -f4);
    return x;
}

}  // namespace

void treedif::record(tree* leaf, int dir) {
    if (dir > 0) {
        // Coordinate directions are kept in ascending order, so that mixed
        // derivatives taken in either order are the same leaf.
        for (int k = 1; k <= 3; ++k)
            if (leaf->flag(k) == 0) {
                leaf->flag(k) = std::uint8_t(dir);
                // One insertion step is enough because the earlier bytes are already in order.
                // Recording 2 and then 1 gives (2, 0, 0) and then (1, 2, 0), the same as recording
                // 1 and then 2.
                for (int j = k; j > 1 && leaf->flag(j - 1) > leaf->flag(j); --j)
                    std::swap(leaf->flag(j - 1), leaf->flag(j));
                return;
            }
        // The three coordinate bytes are full, so a fourth coordinate derivative is refused rather
        // than lost.
        Thrower::internal_error("TOO MANY DERIVATIVES");
    }
    // There is a single byte for a variable direction, so a leaf can be differentiated by a
    // variable only once.
    if (leaf->flag(4) != 0) Thrower::internal_error("TOO MANY DERIVATIVES");
    leaf->flag(4) = std::uint8_t(-dir);
}

namespace {
// The derivative of a sum chain: each term differentiated in the order the
// recursion would take them (the lowest first operand, then the second
// operands from the bottom up), the links kept, and one simplification of
// the whole, which simplifies from the lowest link up as each level would.
tree* differ_sum_chain(modifier& m, tree* t, int dir) {
    tree* sum = trees::map_sum_terms(t, [&](tree* x) { return D(m, x, dir); });
    return treesimp::simplify(m, sum);
}
}  // namespace

// Entry point for all rules: consumes t and returns the simplified derivative, with 0 for a null
// tree. Since each level simplifies its own result, a rule receives derivatives of its operands
// that are already reduced.
tree* treedif::differ(modifier& m, tree* t, int dir) {
    QV_TRACE("treedif::differ");
    if (!t) return num(0.0);
    // Two links in a row are needed to take the chain path; a single sum goes through binary_rule.
    if (trees::sum_link(t) && trees::sum_link(t->operand(1))) return differ_sum_chain(m, t, dir);
    tree* r;
    switch (t->group) {
    case leafop: r = leaf_rule(m, t, dir); break;
    case unop: r = unary_rule(m, t, dir); break;
    case binop: r = binary_rule(m, t, dir); break;
    // Differentiates under the integral sign and keeps the integral node.
    case integrop: t->operand(1) = D(m, t->operand(1), dir); r = t; break;
    case derivop:
        if (t->op != deriv) cant(t);
        // The derivatives already requested by the node are carried out first, and the new
        // direction is applied to the finished result.
        r = D(m, apply_recorded(m, t), dir);
        break;
    case complexop: r = complex_rule(m, t, dir); break;
    case vectorop: r = vector_rule(m, t, dir); break;
    default: r = other_rule(m, t, dir); break;
    }
    return treesimp::simplify(m, r);
}

// The rule n*a^(n-1)*a', with low powers written without an intpower node: 2 gives 2*(a*a') and 3
// gives 3*(a^2*a').
tree* treedif::differ_intpower(modifier& m, tree* t, int dir) {
    int n = t->index;
    tree* a = t->operand(1);
    if (n == 0) return zero_of(t);
    if (n == 1) return D(m, keep(t, 1), dir);
    if (n == 2 || n == 3) {
        t->operand(1) = nullptr;
        trees::delete_node(t);
        // The base is copied before D consumes a on the next line; a was detached above so that
        // deleting the node did not affect it.
        tree* base = n == 2 ? cp(a) : sq(cp(a));
        return mul(num(double(n)), mul(base, D(m, a, dir)));
    }
    tree* da = D(m, cp(a), dir);
    // The node is reused with its exponent lowered, so a^5 gives 5*(a^4*a') and a^-1 gives
    // -1*(a^-2*a').
    t->index = n - 1;
    return mul(num(double(n)), mul(t, da));
}

tree* treedif::differ_power(modifier& m, tree* t, int dir) {
    tree* a = t->operand(1);
    tree* b = t->operand(2);
    rhsclass bc = treeclas::classify_rhs(m, b);
    // The logarithm is added only if the exponent can vary: by a coordinate whenever it is not
    // constant, by a variable only when it depends on one. Leaving it out for a constant exponent
    // also avoids taking the logarithm of a negative base.
    bool log_term = bc != Constex && (dir > 0 || bc == Varex);
    tree* inner = divn(mul(D(m, cp(a), dir), cp(b)), cp(a));
    if (log_term) inner = add(inner, mul(un(logop, cp(a)), D(m, cp(b), dir)));
    // The original power stays as a factor, giving a^b*((a'*b)/a + log(a)*b').
    return mul(t, inner);
}

// Differentiates a table axis named by a code: 1 to 4 are the coordinates and time, 5 to 100 are
// variable code-4, above 100 is parameter code-100, and anything else gives 0. Code 7 therefore
// means variable 3. The node at only supplies a position for new leaves.
tree* treedif::differ_arg(modifier& m, int code, int dir, const tree* at) {
    QV_TRACE("treedif::differ_arg");
    if (code >= 1 && code <= 100) {
        if (code <= 4) return num(dir == code ? 1.0 : 0.0);
        int v = code - 4;
        if (dir > 0) {
            // A variable axis along a coordinate: the variable's own derivative.
            if (is_global(m, v) && dir != 4) return num(0.0);
            tree* u = trees::make_node(varble, v);
            if (at) u->position = at->position;
            record(u, dir);
            return u;
        }
        if (-dir != v) return num(0.0);
        if (is_global(m, v)) return num(1.0);
        tree* b = trees::make_node(febasis, basis_selector(m));
        if (at) b->position = at->position;
        return b;
    }
    if (code > 100 && m.parameters) {
        tree* def = params::param_tree(*m.parameters, code - 100, m.compartment);
        if (!def) return num(0.0);
        // The definition is copied so that the parameter record stays unchanged, and nested
        // parameters are substituted before D, which does not accept them.
        tree* x = treemods::copy_params(m, cp(def));
        x = treesimp::simplify(m, D(m, x, dir));
        // Derivative nodes that survive inside the result are worked out here, followed by another
        // simplification.
        return treesimp::simplify(m, differ_tree(m, x));
    }
    return num(0.0);
}

tree* treedif::differ_table(modifier& m, tree* t, int dir) {
    QV_TRACE("treedif::differ_table");
    // A table leaf has room for two axis marks, so a derivative beyond the second is taken as 0.
    if (t->flag(2) != 0) return zero_of(t);
    int codes[3] = {};
    if (m.parameters)
        for (int k = 1; k <= 3; ++k) codes[k - 1] = params::table_axis(*m.parameters, t->index, k);
    if (codes[0] == 0) return t;
    tree* sum = nullptr;
    // Chain rule over the axes in use: for each, the table's derivative along that axis times the
    // derivative of the axis quantity. A table on x and variable 3, differentiated by that
    // variable, keeps just the second product after simplification.
    for (int k = 1; k <= 3; ++k) {
        if (!codes[k - 1]) continue;
        tree* c = cp(t);
        // The axis number goes into the first free mark. A leaf already marked (1, 0) becomes (1,
        // 2) for the second axis, which stands for the mixed derivative.
        c->flag(c->flag(1) == 0 ? 1 : 2) = std::uint8_t(k);
        tree* term = mul(c, differ_arg(m, codes[k - 1], dir, t));
        sum = sum ? add(sum, term) : term;
    }
    // Freed only after the loop, since each term starts from a copy of t and differ_arg reads its
    // position.
    trees::destruct_tree(&t);
    return sum;
}

tree* treedif::differ_fuzz(modifier& m, tree* t, int dir) {
    tree* a = t->operand(1);
    // Half width of the band in which the function varies. Index 0 has slope a' inside |a| < 0.5;
    // other indexes have the bell-shaped quotient inside |a| < 5. Outside the band the result is
    // 0.
    double L = t->index == 0 ? 0.5 : 5.0;
    tree* T;
    if (t->index == 0) {
        T = D(m, cp(a), dir);
    } else {
        T = divn(D(m, cp(a), dir), add(num(1.0), sq(mul(num(3.00864232), cp(a)))));
    }
    // The condition is built from a copy of a before t, which owns a, is destroyed.
    tree* cond = bin(ltnop, un(ops::abs, cp(a)), num(L));
    trees::destruct_tree(&t);
    return ifthen3(T, num(0.0), cond);
}

tree* treedif::differ_switch(modifier& m, tree* t, int dir) {
    // The blend moves with its weight only inside the band |c| < 1/2 where the
    // evaluator blends; outside it the value is one operand alone.
    tree* a = t->operand(1);
    tree* b = t->operand(2);
    tree* c = t->operand(3);
    // This term needs the undifferentiated a and b, so it is made before they are consumed below.
    // It is (b-a)*c', the change due to the moving weight.
    tree* blend = mul(sub(cp(b), cp(a)), D(m, cp(c), dir));
    tree* inside = ifthen3(blend, num(0.0), bin(ltnop, un(ops::abs, cp(c)), num(0.5)));
    t->operand(1) = D(m, a, dir);
    t->operand(2) = D(m, b, dir);
    // The node t still holds c and now blends a' with b', to which the contribution of the moving
    // weight is added.
    return add(t, inside);
}

tree* treedif::differ_vlength(modifier& m, tree* t, int dir) {
    tree* v = t->operand(1);
    // The components must be explicit before they can be summed, so any other operand is first
    // turned into a vector; if that does not succeed the function cannot be differentiated.
    if (!is(v, vector) && !is(v, complexval)) {
        v = t->operand(1) = treesimp::vectorize(m, v);
        if (!is(v, vector)) cant(t);
    }
    tree* sum = nullptr;
    for (int k = 1; k <= v->arity; ++k) {
        tree* c = v->operand(k);
        if (!c) continue;
        // Each component contributes c*c', and missing ones count as 0. For (x, y) in direction 1
        // the sum reduces to x.
        tree* term = mul(cp(c), D(m, cp(c), dir));
        sum = sum ? add(sum, term) : term;
    }
    // A vector without any component has length 0 everywhere, and there would be no sum to divide.
    if (!sum) return zero_of(t);
    if (t->op == vlength2) {
        trees::destruct_tree(&t);
        // The squared length gives twice the sum. The plain length gives the sum divided by the
        // length, with t itself reused as the divisor.
        return mul(sum, num(2.0));
    }
    return divn(sum, t);
}

// Works out derivative nodes wherever they occur in the tree and returns the new root, which may
// differ from t. Callers must store the result; the operand loop does so for each child.
tree* treedif::differ_tree(modifier& m, tree* t) {
    QV_TRACE("treedif::differ_tree");
    if (!t) return t;
    // A derivative of a fargop operand is left as it stands, because there is no expression yet to
    // differentiate.
    if (t->op == deriv && !is(t->operand(1), fargop)) t = apply_recorded(m, t);
    // Long sums are taken term by term so that the recursion does not grow with the number of
    // terms.
    if (trees::sum_link(t)) return trees::map_sum_terms(t, [&](tree* x) { return differ_tree(m, x); });
    if (t->group != leafop && t->op != subref)
        for (int k = 1; k <= t->arity; ++k) t->operand(k) = differ_tree(m, t->operand(k));
    return t;
}

// Builds the vector of the three space derivatives from copies, so f is left untouched. The
// classes are set before returning because the new node has not been classified by anyone else.
tree* treedif::gradient3(modifier& m, const tree* f) {
    QV_TRACE("treedif::gradient3");
    tree* v = trees::make_node(vector);
    trees::make_vector(v, differ(m, cp(f), 1), differ(m, cp(f), 2), differ(m, cp(f), 3));
    treeclas::classify_rhs(m, v);
    treeclas::classify_value(m, v, 0);
    return v;
}

// Expects the first derivatives in g and returns (f_xx, f_xy, f_yy), so the third slot is not a z
// component. For f = x^2*y, g starts with (2xy, x^2) and the result is (2y, 2x, 0).
tree* treedif::gradient3_second(modifier& m, const tree* g) {
    QV_TRACE("treedif::gradient3_second");
    tree* v = trees::make_node(vector);
    trees::make_vector(v, differ(m, cp(g->operand(1)), 1), differ(m, cp(g->operand(1)), 2),
                       differ(m, cp(g->operand(2)), 2));
    treeclas::classify_rhs(m, v);
    treeclas::classify_value(m, v, 0);
    return v;
}

// Divergence in two dimensions: the first component by direction 1 plus the second by direction 2,
// with any third ignored. For (x^2, 3y) it gives 2x + 3. The argument is only copied.
tree* treedif::div2v(modifier& m, const tree* t) {
    QV_TRACE("treedif::div2v");
    return treesimp::simplify(m, add(differ(m, cp(t->operand(1)), 1), differ(m, cp(t->operand(2)), 2)));
}
