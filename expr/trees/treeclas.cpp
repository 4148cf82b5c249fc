// The four classifiers, their merges and the component and table classes.
#include "expr/trees/treeclas.h"

#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/records/problembase.h"
#include "expr/records/params.h"
#include "expr/symbolic/modifier.h"
#include "expr/trees/treeprint.h"
#include "expr/trees/treewalk.h"

using namespace ops;

namespace treeclas {

namespace {

// These three share one layout: operand 3 is the condition and must be scalar, operands 1 and 2
// are the alternatives.
bool conditional(std::uint32_t op) { return op == ifthen || op == swageif || op == rampif; }
// A literal zero has class Scalar, yet vdot and vcross accept it in place of a vector; this is how
// they recognise it.
bool is_zero_leaf(const tree* t) { return t && t->op == realzero; }

// The definition tree of parameter n in the modifier's compartment (null when none).
tree* definition(modifier& m, int n) {
    // Parameter numbers start at 1. Callers get null for a number outside the list and choose
    // their own class for that case.
    if (!m.parameters || n < 1 || n > m.parameters->count) return nullptr;
    return params::param_tree(*m.parameters, n, m.compartment);
}

// The parameter a param or stageparam leaf stands for.
int param_number(const modifier& m, const tree* t) {
    // A staged parameter's index names its first stage, and the later stages follow it in the
    // list: index 12 at stage 3 is parameter 14. Without an active stage the index is used as it
    // is.
    return t->op == stageparam && m.stage > 0 ? t->index + m.stage - 1 : t->index;
}

// Pops a call frame on every way out.
struct frame_scope {
    // Classification can throw at any depth, so the pop sits in the destructor; otherwise a failed
    // call would leave its frame on the modifier.
    modifier& m;
    frame_scope(modifier& mm, int fn) : m(mm) { m.push_frame(fn); }
    ~frame_scope() { m.pop_frame(); }
};

// A user-function call: the arguments' classes go into a new frame, then the
// function's definition is classified with the function's own definition open.
template <class Classify>
int classify_call(modifier& m, tree* t, Classify classify) {
    int fn = t->index;
    // The frame is pushed before the arguments are classified. A nested call inside an argument
    // pushes its own frame and has popped it again by the time the argument's class is added.
    frame_scope frame(m, fn);
    for (tree* link = t->operand(1); link && link->op == argchain; link = link->operand(2))
        m.add_argument_class(classify(link->operand(1)));
    tree* body = definition(m, fn);
    // Classifying null gives the running classifier's own class for "none", for example BADVALUE
    // for values and NoRHSclass for dependency.
    if (!body) return classify(nullptr);
    // Opened after the arguments have been classified, since those belong to the caller: in
    // f(f(x)) the inner call is finished before the definition of f is opened for the outer one.
    definition_guard open(m, fn, t);
    return classify(body);
}

// The leaf's index packs two numbers, the second in the range 0 to 15: index 35 is split into 2
// and 3.
int argument_class(const modifier& m, const tree* t) { return m.argument_class(t->index / 16, t->index % 16); }

// The tree is printed first because the throw leaves the function; the log then shows the whole
// expression that the message refers to.
[[noreturn]] void rejects(tree* t, const char* title, const std::string& message) {
    trees::print_tree(static_cast<const tree*>(t), current_context()->log_stream, title);
    Thrower::node_error(t, message.c_str());
}

// For an addop node with a vector and a complex operand the text reads "The Add Operation is
// undefined for the pair (Vector,Complex)".
[[noreturn]] void undefined_pair(tree* t, unsigned a, unsigned b) {
    std::string msg = std::string("The ") + op_row(t->op).description + " Operation is undefined for the pair (" +
                      valueclass_name(a) + "," + valueclass_name(b) + ")\n";
    rejects(t, "CLASSIFY VALUE REJECTS TREE", msg);
}

[[noreturn]] void not_scalar(tree* t) { rejects(t, "RESULT IS NOT SCALAR", "RESULT IS NOT SCALAR"); }

// The class of febasis leaves during one value classification (per thread).
thread_local std::uint8_t basis_class = Scalar;

// Runs a classifier's node rule and stores its result in the node's class byte;
// a null tree has the classifier's own class for "none".
template <class Rule>
unsigned classed(tree* t, unsigned none, std::uint8_t tree::*field, Rule rule) {
    if (!t) return none;
    // The node rules switch on group and code, so a code outside the table is rejected before a
    // rule sees it.
    if (t->op > 175) trees::illegal_operator(t);
    unsigned c = rule();
    // Stored after the rule has returned; when the rule throws, the node keeps the class it had
    // before.
    t->*field = std::uint8_t(c);
    return c;
}

// A sum chain classified from its lowest link up: the lowest first operand,
// then at each link its second operand and the link's merge, which stores
// the link's class.  Classifiers call it for chains so that the class of a
// long sum needs no deep recursion; the order of the calls is the recursion's.
template <class Of, class Merge>
unsigned chain_class(tree* t, Of of, Merge merge) {
    // For a+b+c+d, read as ((a+b)+c)+d, the spine ends at a, and the links are then merged in the
    // order a+b, +c, +d. Only the second operands recurse.
    trees::walkstack<tree*> links;
    unsigned below = of(trees::sum_spine(t, links));
    while (!links.empty()) below = merge(links.pop(), below);
    return below;
}

// Two links make a chain. A single sum, or one nested to the right such as a+(b+c), goes through
// the ordinary node rule and recurses into its second operand.
bool long_sum(const tree* t) { return trees::sum_link(t) && trees::sum_link(t->operand(1)); }

unsigned value_of(modifier& m, tree* t);

// Operands are classified before the node because the calls also store the classes in the operand
// nodes. A pair of shapes with no meaning ends in a throw, so a returned class stands for a
// defined operation.
unsigned value_node(modifier& m, tree* t) {
    switch (t->group) {
    case leafop:
        switch (t->op) {
        case varrayref: case arrayref: return Array;
        case matrixref: return Matrix;
        // Reads the class already stored in the definition and does not classify it, so
        // definitions have to be value-classified before the expressions that use them. A
        // parameter without a definition counts as Scalar.
        case ops::param: case ops::stageparam: {
            const tree* d = definition(m, param_number(m, t));
            return d ? unsigned(d->value_class) : unsigned(Scalar);
        }
        case fargop: return unsigned(argument_class(m, t));
        case febasis: return basis_class;
        default: return Scalar;
        }
    case unop: {
        unsigned c = value_of(m, t->operand(1));
        if (t->op == arrayix) return Scalar;
        // The square of a vector is its product with itself as a dot product, hence a scalar;
        // other shapes keep their class.
        if (t->op == square && c == Vector) return Scalar;
        return c;
    }
    case binop: {
        unsigned a = value_of(m, t->operand(1));
        unsigned b = value_of(m, t->operand(2));
        valueclass r;
        switch (t->op) {
        case addop: case subop: r = sum_shape(a, b); break;
        case mulop: r = product_shape(a, b); break;
        case divop: r = quotient_shape(a, b); break;
        case mulmulop:
            // The operand order counts: matrix by array is an array, but array by matrix falls
            // through to the undefined pair. Two arrays give their scalar product.
            if (a == Matrix && b == Matrix) return Matrix;
            if (a == Matrix && b == Array) return Array;
            if (a == Array && b == Array) return Scalar;
            if (a == Tensor && b == Tensor) return Tensor;
            // Two scalars get a message of their own, because here the operator was most likely
            // meant as a power.
            if (a == Scalar && b == Scalar)
                Thrower::node_error(t, "Version 6 allows only ^ as the exponentiation operator.");
            undefined_pair(t, a, b);
        case divdivop:
            // The divisor must be a matrix, and the result takes the shape of the dividend.
            if (a == Array && b == Matrix) return Array;
            if (a == Matrix && b == Matrix) return Matrix;
            undefined_pair(t, a, b);
        case muladdop:
            trees::illegal_operator(t);
        default:  // modop, powerop, atan2op .. matrixix
            // These operators work on scalars alone. A missing operand has class BADVALUE and is
            // therefore refused as well.
            if (a != Scalar || b != Scalar) not_scalar(t);
            return Scalar;
        }
        // Only the sum, difference, product and quotient arrive here, since the other cases return
        // or throw inside the switch.
        if (r == BADVALUE) undefined_pair(t, a, b);
        return r;
    }
    case integrop:
        // The integrand is classified for the classes it stores in its own nodes; the integral
        // keeps the value class it already carries.
        value_of(m, t->operand(1));
        return t->value_class;
    case derivop: {
        unsigned c = value_of(m, t->operand(1));
        switch (t->op) {
        // The gradient raises the shape by one step, scalar to vector and vector to tensor; other
        // classes pass through unchanged.
        case grad: return c == Scalar ? unsigned(Vector) : c == Vector ? unsigned(Tensor) : c;
        case vcurl: return Vector;
        case vdiv:
            // The divergence lowers the shape by one step. In one dimension the result is Scalar
            // whatever the operand, because there is a single component.
            if (c == Vector || (m.problem && m.problem->dimension == 1)) return Scalar;
            return c == Tensor ? unsigned(Vector) : c;
        default: return c;
        }
    }
    case complexop: {
        if (t->op == complex0) return Complex;
        unsigned c = value_of(m, t->operand(1));
        switch (t->op) {
        case complexval: case cexpf2: case clog2:
            value_of(m, t->operand(2));
            value_of(m, t->operand(1));
            return Complex;
        case clength: case realpart: case imagpart: case cargf:
            if (c != Complex) trees::illegal_operator(t);
            return Scalar;
        default:  // cexpf, conjg, clogf
            if (c != Complex) trees::illegal_operator(t);
            return Complex;
        }
    }
    case vectorop: {
        if (t->op == nullvector) return Vector;
        if (t->op == unormop) return Vector;
        unsigned c = value_of(m, t->operand(1));
        switch (t->op) {
        case vector:
            // A vector may carry fewer than three components, so the node's own arity decides
            // which operands are visited.
            if (t->arity >= 2) value_of(m, t->operand(2));
            if (t->arity >= 3) value_of(m, t->operand(3));
            return Vector;
        case vdot: {
            unsigned d = value_of(m, t->operand(2));
            // A literal zero stands for a zero vector on the right. For a vector on the left the
            // result is Scalar, for a tensor it is Vector, although the class of the zero itself
            // is Scalar.
            bool zero = is_zero_leaf(t->operand(2));
            if (c == Vector) {
                if (d == Vector || zero) return Scalar;
                if (d == Tensor) return Vector;
            } else if (c == Tensor) {
                if (d == Tensor) return Tensor;
                if (d == Vector || zero) return Vector;
            } else if (zero) {
                return Scalar;
            }
            trees::illegal_operator(t);
        }
        case vcross: {
            unsigned d = value_of(m, t->operand(2));
            // Both sides must be vectors unless one of them is a literal zero.
            if (!((c == Vector && d == Vector) || is_zero_leaf(t->operand(1)) || is_zero_leaf(t->operand(2))))
                trees::illegal_operator(t);
            // Up to two dimensions the cross product has just the component normal to the plane
            // and is a scalar. Without a problem record the dimension is unknown and Scalar is
            // used too.
            return m.problem && m.problem->dimension > 2 ? Vector : Scalar;
        }
        case tensor:
            if (t->arity >= 2) value_of(m, t->operand(2));
            if (t->arity >= 3) value_of(m, t->operand(3));
            return Tensor;
        default:  // lengths and components
            // The operand has been classified above for its own nodes; its shape does not affect
            // the result.
            return Scalar;
        }
    }
    case weirdop:
        if (conditional(t->op)) {
            if (value_of(m, t->operand(3)) != Scalar) not_scalar(t);
            unsigned a = value_of(m, t->operand(1));
            unsigned b = value_of(m, t->operand(2));
            // The alternatives must have exactly the same class. There is no exception for a
            // literal zero here: a vector against 0 is the pair (Vector,Scalar) and is refused.
            if (a != b) undefined_pair(t, a, b);
            return a;
        }
        switch (t->op) {
        case pointval: case nodexyz: case cubicf: return Scalar;
        case cubicg: return Vector;
        case function: return unsigned(classify_call(m, t, [&](tree* x) { return int(value_of(m, x)); }));
        case sumop:
            // Operand 3 is the summed expression; operands 1 and 2 are not visited by this
            // classifier.
            if (value_of(m, t->operand(3)) != Scalar) not_scalar(t);
            return Scalar;
        case evalop:
            if (value_of(m, t->operand(1)) != Scalar) not_scalar(t);
            return Scalar;
        default:
            // An argchain met on its own ends here, because classify_call walks the chain itself
            // and passes just the arguments on.
            trees::illegal_operator(t);
        }
    default:
        trees::illegal_operator(t);
    }
}

unsigned value_of(modifier& m, tree* t) {
    if (long_sum(t))
        return chain_class(t, [&](tree* x) { return value_of(m, x); }, [&](tree* link, unsigned a) {
            // Applies the same table as the addop case of value_node. The link's class has to be
            // stored here, since chain links do not pass through classed.
            unsigned b = value_of(m, link->operand(2));
            unsigned r = sum_shape(a, b);
            if (r == BADVALUE) undefined_pair(link, a, b);
            link->value_class = std::uint8_t(r);
            return r;
        });
    return classed(t, BADVALUE, &tree::value_class, [&] { return value_node(m, t); });
}

// ---- dependency ---------------------------------------------------------------

unsigned rhs_of(modifier& m, tree* t);

// The leaves whose dependency comes from a separate tree held by the problem, found by the leaf's
// index. rhs_leaf gives them that tree's class, raised by gathered.
bool fit_leaf(std::uint32_t op) {
    switch (op) {
    case fitfun: case SAVE: case LUMP: case globalmin: case globalmax: case timemin: case timemax:
    case volint: case surfint: case bdryint: case timeint: case minspot: case maxspot: case jelem: case valop:
        return true;
    default:
        return false;
    }
}

// A value gathered over the domain: constants become position classes.
unsigned gathered(unsigned c) { return c == NoRHSclass ? unsigned(NoRHSclass) : unsigned(merge_general(c, Coordex)); }

unsigned rhs_leaf(modifier& m, tree* t) {
    switch (t->op) {
    case undef: return NoRHSclass;
    case realzero: case realval: case jump1: case stageval: case treestring: case sumvar: return Constex;
    case xcoord: case ycoord: case zcoord: case tcoord: case mode: case febasis: case xferval: case deltat:
    case dotwate: case cellsize: case unormx: case unormy: case unormz:
        return Coordex;
    case varble: case vardot: case jump: case varrayref: case eigvec: case error: return Varex;
    // The definition's stored class is taken as it stands, unlike the parameter case below, which
    // classifies on demand.
    case arrayref: case matrixref: {
        const tree* d = definition(m, t->index);
        return d ? unsigned(d->rhs_class) : unsigned(NoRHSclass);
    }
    case ops::param: case ops::stageparam: {
        int n = param_number(m, t);
        tree* d = definition(m, n);
        if (!d) return NoRHSclass;
        // NoRHSclass means that the definition has not been classified yet. rhs_of stores its
        // result there, so later references read it without another walk; a definition that
        // changes needs its class reset to NoRHSclass.
        if (d->rhs_class == NoRHSclass) {
            definition_guard open(m, n, t);
            rhs_of(m, d);
        }
        return d->rhs_class;
    }
    case fargop: return unsigned(argument_class(m, t));
    // With the problem's moving flag set, the volume Jacobian depends on the solution and not just
    // on position.
    case voljac: return m.problem && m.problem->moving ? Varex : Coordex;
    case lambda: return Lamdex;
    case tableval: {
        // The strongest axis decides: one Varex axis settles it at once, one Coordex axis lifts
        // the table from Constex. Axis codes 1, 0, 0 therefore give Coordex.
        unsigned c = Constex;
        for (int k = 1; k <= 3; ++k) {
            int code = m.parameters ? params::table_axis(*m.parameters, t->index, k) : 0;
            unsigned a = tableclass(m, std::uint16_t(code));
            if (a == Varex) return Varex;
            if (a == Coordex) c = Coordex;
        }
        return c;
    }
    default:
        if (fit_leaf(t->op)) {
            // Only valop leaves carry a layer, in flag 4; the other kinds look up layer 0.
            int layer = t->op == valop ? t->flag(4) : 0;
            tree* f = m.problem ? m.problem->find_fit_tree(t->index, m.compartment, layer) : nullptr;
            if (!f) return NoRHSclass;
            if (f->rhs_class == NoRHSclass) {
                // Fits are kept apart from parameters in the open-definition list.
                definition_guard open(m, -t->index, t);
                rhs_of(m, f);
            }
            // The raised class goes to the leaf alone and the fit's tree keeps its own. A constant
            // fit tree makes a Coordex leaf, while a Varex one stays Varex.
            return gathered(f->rhs_class);
        }
        trees::illegal_operator(t);  // eigenvalue parts, resolfun, partfun, areaint
    }
}

// Where several operands meet, they are classified first and classmerge_rhs then combines the
// classes stored in them, so a merge must not come before the calls for its operands.
unsigned rhs_node(modifier& m, tree* t) {
    switch (t->group) {
    case leafop:
        return rhs_leaf(m, t);
    case unop: case derivop:
        return rhs_of(m, t->operand(1));
    case binop:
        rhs_of(m, t->operand(1));
        rhs_of(m, t->operand(2));
        classmerge_rhs(m, t);
        return t->rhs_class;
    case integrop:
        // An integral follows the same rule as the fit leaves: a constant integrand still gives
        // Coordex.
        return gathered(rhs_of(m, t->operand(1)));
    case complexop:
        if (t->op == complex0) return Constex;
        if (t->op == complexval || t->op == cexpf2 || t->op == clog2) {
            rhs_of(m, t->operand(1));
            rhs_of(m, t->operand(2));
            classmerge_rhs(m, t);
            return t->rhs_class;
        }
        return rhs_of(m, t->operand(1));
    case vectorop:
        switch (t->op) {
        case nullvector: return Constex;
        case unormop: return Coordex;
        // The component operators go to helpers that can look inside an explicit vector or tensor
        // and use the class of one component instead of the merge of all of them.
        case vxcomp: case vycomp: case vzcomp: return vcompclass(m, t);
        default:
            if (t->op >= txxcomp && t->op <= tzzcomp) return tcompclass(m, t);
            rhs_of(m, t->operand(1));
            if (t->arity >= 2) rhs_of(m, t->operand(2));
            if (t->arity == 3) rhs_of(m, t->operand(3));
            classmerge_rhs(m, t);
            return t->rhs_class;
        }
    case weirdop:
        if (conditional(t->op) || t->op == sumop) {
            // The condition counts as well: a conditional with constant alternatives and a
            // condition on a variable is Varex.
            rhs_of(m, t->operand(3));
            rhs_of(m, t->operand(1));
            rhs_of(m, t->operand(2));
            classmerge_rhs(m, t);
            return t->rhs_class;
        }
        switch (t->op) {
        case pointval: case nodexyz: return Coordex;
        case evalop: case subdef: return rhs_of(m, t->operand(1));
        case subref: {
            tree* target = t->target();
            if (!target) return NoRHSclass;
            // The shared subexpression is classified at the first reference that finds it
            // unclassified; later references reuse the stored class.
            return target->rhs_class != NoRHSclass ? target->rhs_class : rhs_of(m, target);
        }
        case function: return unsigned(classify_call(m, t, [&](tree* x) { return int(rhs_of(m, x)); }));
        default: trees::illegal_operator(t);
        }
    default:
        trees::illegal_operator(t);
    }
}

unsigned rhs_of(modifier& m, tree* t) {
    if (long_sum(t))
        return chain_class(t, [&](tree* x) { return rhs_of(m, x); }, [&](tree* link, unsigned) {
            // The class handed up the chain is ignored because classmerge_rhs reads it from the
            // first operand's node, where the step before has stored it.
            rhs_of(m, link->operand(2));
            classmerge_rhs(m, link);
            return unsigned(link->rhs_class);
        });
    return classed(t, NoRHSclass, &tree::rhs_class, [&] { return rhs_node(m, t); });
}

// ---- time ---------------------------------------------------------------------

unsigned time_of(modifier& m, tree* t, std::uint8_t flag);

unsigned time_both(modifier& m, tree* t) {
    // Operands always get flag 0, so the caller's flag acts on the top node alone.
    for (int k = 1; k <= t->arity; ++k) time_of(m, t->operand(k), 0);
    classmerge_time(m, t);
    return t->time_class;
}

unsigned time_node(modifier& m, tree* t, std::uint8_t flag) {
    switch (t->group) {
    case leafop:
        // Time itself counts as Timex only when the classified tree is the bare tcoord leaf and
        // the caller set the flag. With the flag set, t gives Timex but t+1 gives Spacex.
        if (t->op == tcoord) return flag ? Timex : Spacex;
        return t->op == lambda ? Timex : Spacex;
    case unop:
        return time_of(m, t->operand(1), 0);
    case binop:
        return time_both(m, t);
    case complexop:
        if (t->op == complex0) return Spacex;
        if (t->op == complexval || t->op == cexpf2 || t->op == clog2) return time_both(m, t);
        return time_of(m, t->operand(1), 0);
    case derivop: {
        unsigned c = time_of(m, t->operand(1), 0);
        // A value of 4 in flag 1 makes the node Timex whatever the operand's class; the operand is
        // still classified for its own nodes.
        return t->flag(1) == 4 ? unsigned(Timex) : c;
    }
    case vectorop:
        if (t->op == unormop) return Spacex;
        // Without operands there is nothing to merge, so the class already stored is kept.
        if (t->arity == 0) return t->time_class;
        return time_both(m, t);
    case weirdop:
        if (conditional(t->op)) {
            time_of(m, t->operand(1), 0);
            time_of(m, t->operand(2), 0);
            classmerge_time(m, t);
            return t->time_class;
        }
        switch (t->op) {
        case sumop: return time_both(m, t);
        // These are Spacex without a visit to their operands, whose time classes stay as they
        // were.
        case pointval: case nodexyz: case evalop: return Spacex;
        case function: return unsigned(classify_call(m, t, [&](tree* x) { return int(time_of(m, x, 0)); }));
        default: trees::illegal_operator(t);
        }
    default:
        trees::illegal_operator(t);
    }
}

unsigned time_of(modifier& m, tree* t, std::uint8_t flag) {
    if (long_sum(t))
        return chain_class(t, [&](tree* x) { return time_of(m, x, 0); }, [&](tree* link, unsigned) {
            // Flag 0 matches time_both, so a long chain and a single sum treat time alike.
            time_of(m, link->operand(2), 0);
            classmerge_time(m, link);
            return unsigned(link->time_class);
        });
    return classed(t, NoTIMEclass, &tree::time_class, [&] { return time_node(m, t, flag); });
}

// ---- order --------------------------------------------------------------------

unsigned order_of(modifier& m, tree* t);

// Tests from the highest flag down, so the last derivative flag in use gives the order: flags 1
// and 2 set and flag 3 clear mean Order2.
unsigned flag_order(const tree* t) {
    if (t->flag(3)) return Order3;
    if (t->flag(2)) return Order2;
    if (t->flag(1)) return Order1;
    return Order0;
}

unsigned order_merged(modifier& m, tree* t) {
    classmerge_order(m, t);
    return t->order_class;
}

unsigned order_node(modifier& m, tree* t) {
    switch (t->group) {
    case leafop:
        switch (t->op) {
        // The order comes from the derivative flags on the leaf itself; for a parameter the
        // definition is not consulted.
        case varble: case vardot: case varrayref: case eigvec: case ops::param: case ops::stageparam: return flag_order(t);
        case jump: return Order1;
        case fargop: return unsigned(argument_class(m, t));
        default: return Order0;
        }
    case unop:
        return order_of(m, t->operand(1));
    case binop:
        order_of(m, t->operand(1));
        order_of(m, t->operand(2));
        return order_merged(m, t);
    case complexop:
        if (t->op == complex0) return Order0;
        if (t->op == complexval || t->op == cexpf2 || t->op == clog2) {
            order_of(m, t->operand(1));
            order_of(m, t->operand(2));
            return order_merged(m, t);
        }
        return order_of(m, t->operand(1));
    case derivop: {
        tree* a = t->operand(1);
        unsigned c = order_of(m, a);
        // The order rule needs the operand's dependency class, so classify_rhs has to run on a
        // tree before classify_order. An operand without that class is an error here.
        if (!a || a->rhs_class == NoRHSclass) Thrower::node_error(t, "UNCLASSIFIABLE EXPRESSION");
        // Differentiating something that is not a function of the dependent variables adds no
        // order.
        if (a->rhs_class != Varex) return c;
        unsigned steps = t->flag(3) ? 3 : t->flag(2) ? 2 : 1;
        // Enumerators are added as numbers: for a second derivative of an undifferentiated
        // variable, Order0 is 1 and steps is 2, which gives 3, Order2.
        return c + steps;
    }
    case vectorop:
        if (t->arity == 0) return t->order_class;
        order_of(m, t->operand(1));
        if (t->arity < 2) return t->order_class;
        order_of(m, t->operand(2));
        if (t->arity >= 3) order_of(m, t->operand(3));
        return order_merged(m, t);
    case weirdop:
        if (conditional(t->op)) {
            order_of(m, t->operand(3));
            order_of(m, t->operand(1));
            order_of(m, t->operand(2));
            return order_merged(m, t);
        }
        switch (t->op) {
        // Just the summed expression counts; operands 1 and 2 are not visited.
        case sumop: return order_of(m, t->operand(3));
        case evalop: return Order0;
        case function: return unsigned(classify_call(m, t, [&](tree* x) { return int(order_of(m, x)); }));
        default: trees::illegal_operator(t);
        }
    default:
        trees::illegal_operator(t);
    }
}

unsigned order_of(modifier& m, tree* t) {
    if (long_sum(t))
        return chain_class(t, [&](tree* x) { return order_of(m, x); }, [&](tree* link, unsigned) {
            // order_merged finds the first operand's order in its node, so the second operand is
            // all that remains to be classified.
            order_of(m, link->operand(2));
            return order_merged(m, link);
        });
    return classed(t, NoORDERclass, &tree::order_class, [&] { return order_node(m, t); });
}

}  // namespace

valueclass classify_value(modifier& m, tree* t, std::uint8_t basis) {
    QV_TRACE("treeclas::classify_value");
    thread_context* ctx = current_context();
    // A context whose stack belongs to another thread is reported in the log, and the
    // classification goes on regardless.
    if (ctx->stack && ctx->stack->owner != current_thread_index() && ctx->log_stream)
        std::fprintf(ctx->log_stream, "TBTable error in classify_value!\n");
    // Saved rather than reset to Scalar, so that a classification started inside another one on
    // the same thread gives back the outer basis class.
    std::uint8_t saved = basis_class;
    basis_class = basis;
    try {
        unsigned c = value_of(m, t);
        basis_class = saved;
        return valueclass(c);
    } catch (...) {
        // Restored on failure too; otherwise the next febasis leaf classified on this thread could
        // see the basis class of the failed call.
        basis_class = saved;
        throw;
    }
}

// Walks the tree anew on each call, but reuses the classes stored in parameter definitions, fit
// trees and shared subexpressions unless they are NoRHSclass.
rhsclass classify_rhs(modifier& m, tree* t) {
    QV_TRACE("treeclas::classify_rhs");
    return rhsclass(rhs_of(m, t));
}

// A non-zero flag makes a tree that is just the time coordinate Timex; it has no effect on larger
// expressions.
timeclass classify_time(modifier& m, tree* t, std::uint8_t flag) {
    QV_TRACE("treeclas::classify_time");
    return timeclass(time_of(m, t, flag));
}

// A tree with derivative operators must have been through classify_rhs first, because their rule
// reads the dependency class of the operand.
orderclass classify_order(modifier& m, tree* t) {
    QV_TRACE("treeclas::classify_order");
    return orderclass(order_of(m, t));
}

// Works from the classes stored in the operands and does not classify anything. A missing first
// operand counts as NoRHSclass, which the merge tables carry through to the result, whereas a
// missing second or third one is skipped.
void classmerge_rhs(modifier&, tree* t) {
    const tree* a = t->operand(1);
    unsigned c = a ? unsigned(a->rhs_class) : unsigned(NoRHSclass);
    if (t->arity >= 2 && t->operand(2)) {
        unsigned b = t->operand(2)->rhs_class;
        // Only a true product uses the product table, where the eigenvalue wins over a variable;
        // other operators, and the third operand below, use the general one.
        c = t->op == mulop ? merge_product(c, b) : merge_general(c, b);
    }
    if (t->arity == 3 && t->operand(3)) c = merge_general(c, t->operand(3)->rhs_class);
    t->rhs_class = std::uint8_t(c);
}

void classmerge_time(modifier&, tree* t) {
    // A single operand's class is copied as it is, including NoTIMEclass. With more operands,
    // unclassified ones count as Spacex.
    if (t->arity == 1) {
        t->time_class = t->operand(1) ? t->operand(1)->time_class : std::uint8_t(NoTIMEclass);
        return;
    }
    bool timed = false;
    for (int k = 1; k <= t->arity; ++k)
        if (t->operand(k) && t->operand(k)->time_class == Timex) timed = true;
    t->time_class = timed ? Timex : Spacex;
}

// Takes the highest order among the operands and never goes below Order0. With operands of Order1
// and Order2 the node becomes Order2.
void classmerge_order(modifier&, tree* t) {
    unsigned c = Order0;
    int n = t->arity == 3 ? 3 : std::min<int>(t->arity, 2);
    for (int k = 1; k <= n; ++k) {
        const tree* a = t->operand(k);
        if (!a) continue;
        unsigned o = a->order_class;
        // NoORDERclass and values above Order3 are passed over and do not influence the result.
        if (o >= Order0 && o <= Order3 && o > c) c = o;
    }
    t->order_class = std::uint8_t(c);
}

// Splits an axis code by range: 0 for an unused axis, 1 to 3 for coordinates, 4 to 100 for
// variables, and above that the parameter number plus 100. Code 107 takes the stored class of
// parameter 7.
rhsclass tableclass(modifier& m, std::uint16_t code) {
    if (code == 0) return Constex;
    if (code <= 3) return Coordex;
    if (code <= 100) return Varex;
    const tree* d = definition(m, code - 100);
    return d ? rhsclass(d->rhs_class) : NoRHSclass;
}

rhsclass vcompclass(modifier& m, tree* t) {
    QV_TRACE("treeclas::vcompclass");
    tree* v = t->operand(1);
    // For the y and z components of an explicit vector just the chosen component is classified.
    // vxcomp, and operands that are not written out as a vector, take the class of the whole
    // operand.
    if (v && v->op == vector && (t->op == vycomp || t->op == vzcomp)) {
        int k = t->op == vycomp ? 2 : 3;
        if (v->arity < k || !v->operand(k))
            Thrower::node_error(v, k == 2 ? "Illegal Y-Component" : "Illegal Z-Component");
        unsigned c = rhs_of(m, v->operand(k));
        // The vector node receives the component's class as well, so after this call its class
        // describes that one component and not the merge of all of them.
        v->rhs_class = std::uint8_t(c);
        t->rhs_class = std::uint8_t(c);
        return rhsclass(c);
    }
    unsigned c = rhs_of(m, v);
    t->rhs_class = std::uint8_t(c);
    return rhsclass(c);
}

rhsclass tcompclass(modifier& m, tree* t) {
    QV_TRACE("treeclas::tcompclass");
    tree* a = t->operand(1);
    // The whole operand is classified first, so that the elements already hold their classes when
    // one of them is picked below.
    unsigned c = rhs_of(m, a);
    if (a && a->op == tensor) {
        // The nine codes run row by row from txxcomp: tyzcomp is 5 places on, so 5 / 3 + 1 is row
        // 2 and 5 % 3 + 1 is column 3.
        int idx = int(t->op) - int(txxcomp);
        int row = idx / 3 + 1, col = idx % 3 + 1;
        // The tensor's operands are its rows and their operands the columns. If the row or the
        // element is missing, the class of the whole tensor stays in force.
        const tree* r = row <= a->arity ? a->operand(row) : nullptr;
        const tree* e = r && col <= r->arity ? r->operand(col) : nullptr;
        if (e) c = e->rhs_class;
    }
    t->rhs_class = std::uint8_t(c);
    return rhsclass(c);
}

}  // namespace treeclas
