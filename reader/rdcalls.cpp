// Calls of built-in functions, one action per argument signature: plain
// functions, vector arguments, orders, complex functions, derivatives,
// global values and fits, integrals with their selectors, boundary
// positions, point components, the four-argument switches, VAL and EVAL,
// and SIZEOF.  Integrals, extrema and fits become fit requests of the
// problem, and the call's node refers to the request by number.
//
// A form that means nothing for its function is a script error: the
// reader never builds a node whose operands do not fit its operator.
#include <cmath>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/formulas.h"
#include "expr/records/params.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/trees.h"
#include "reader/grammar/pdeactions.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"
#include "reader/rdproblem.h"

namespace {

// Shared by the whole file: the count message is raised at the closing parenthesis, the other at
// an argument, or at the function's name when a call has none.
const char* const wrong_count = "Wrong Number of Arguments";
const char* const illegal_call = "Illegal Function Call";

// The function's operator code.
int fn_op(const parsevalue& fn) { return fn.ident ? fn.ident->number : 0; }

// The argument-count check: bit of the count in the function's argmask.
void need_count(const parsevalue& fn, const parsevalue& close, int bit) {
    // The bits are 1, 2, 4 and 8 for one to four arguments. An argmask of 6 accepts two or three
    // arguments and refuses one, since 6 & 1 is 0. A cell with no identifier is refused too, so
    // code after this check may dereference fn.ident.
    if (!fn.ident || !(fn.ident->argmask & bit)) Thrower::parse_error(close.pos, wrong_count);
}

// Takes a cell's tree; an empty cell is a script error at it.
tree* take(parsevalue& c) {
    // Ownership passes from the cell to the caller, and the cell is emptied so that the tree has
    // one owner. A second take of the same cell therefore raises this error.
    if (!c.tree) Thrower::parse_error(c.pos, "This construct is not allowed here");
    tree* t = c.tree;
    c.tree = nullptr;
    return t;
}

// A node of op at the name with up to three operands taken from cells.
tree* call_node(parsevalue& fn, int op, int index, bool named, parsevalue* a, parsevalue* b = nullptr,
                parsevalue* c = nullptr) {
    // The index is stored as given, so it may differ from the operator: Bessel calls put their
    // order there. The name is attached only when the caller asks for it.
    tree* n = rdexpr::leaf(op, index, fn.pos, named && fn.ident ? &fn.ident->name : nullptr);
    parsevalue* args[3] = {a, b, c};
    // A form whose arguments the operator has no room for is refused, never built.
    int given = (a ? 1 : 0) + (b ? 1 : 0) + (c ? 1 : 0);
    // The test comes before any argument is taken, so on refusal the cells still own their trees
    // and only the new node has to be freed.
    if (given > n->arity) {
        trees::destruct_tree(&n);
        Thrower::parse_error(a ? a->pos : fn.pos, illegal_call);
    }
    for (int k = 0; k < 3; ++k)
        if (args[k]) n->operand(k + 1) = take(*args[k]);
    return n;
}

// Leaves the tree in the name's cell, positioned at the closing ")".
void finish(parsevalue& fn, tree* t, const parsevalue& close) {
    // The name's cell doubles as the result cell, so what it held is freed first. Since the
    // position is overwritten here, a caller that still needs the name's position must read it
    // before this call.
    trees::destruct_tree(&fn.tree);
    fn.tree = t;
    fn.pos = close.pos;
}

// A selector given as an expression: its constant value, truncated.
int selector(parse_pde& r, parsevalue& c) {
    // The tree is only read, not taken, and stays with its cell. Truncation is toward zero: 2.9
    // selects 2 and -2.9 selects -2.
    double v = 0;
    if (!rdexpr::if_constant(r, c.tree, v)) Thrower::parse_error(c.pos, "A Constant value is required");
    v = std::trunc(v);
    // Written as a negated range test so that a NaN, which fails both comparisons, is refused as
    // well. The bounds keep the conversion to int below defined.
    if (!(v >= -2147483647.0 && v <= 2147483647.0)) Thrower::parse_error(c.pos, "Selector out of range");
    return int(v);
}

// Whether the tree is a variable leaf.
bool is_variable(const tree* t) { return t && t->op == ops::varble; }

// The integrand, weighted by the coordinate system's integration weight when asked.
tree* integrand(parse_pde& r, parsevalue& e, bool weighted) {
    // The integrand leaves its cell here, so callers evaluate selectors first. Without a weight
    // the tree is returned as it is; with weight w, an integrand u becomes the product u*w.
    tree* t = take(e);
    const tree* w = weighted ? r.data().integral_weight() : nullptr;
    if (!w) return t;
    tree* m = trees::make_node(ops::mulop);
    m->position = t->position;
    m->operand(1) = t;
    // The weight belongs to the problem and serves other integrals too, so the product gets its
    // own copy.
    m->operand(2) = trees::copy_tree(w);
    return m;
}

// Makes the fit request of an integral (or boundary position) and leaves
// the node of the fit operator in the result cell.
int fit_integral(parse_pde& r, parsevalue& result, tree* t, const textloc& at, int n1, int n2,
                 const bstringvector* names, const bstring* name, int op) {
    QV_TRACE("rdexpr::fit_integral");
    // The tree is this function's: freed when a step raises (a raising step
    // leaves the root in place, its rewrites below it whole).
    try {
        // Simplification may return another root, hence the assignment. It runs before the two
        // classifications so that they describe the tree that is stored.
        t = treesimp::simplify(r.modifier, t);
        treeclas::classify_rhs(r.modifier, t);
        treeclas::classify_value(r.modifier, t, 0);
    } catch (...) {
        trees::destruct_tree(&t);
        throw;
    }
    // Looked up while t is still at hand; the answer goes into the record as function_args once
    // the request has a number.
    bool fargs = treemods::find_op(r.modifier, t, ops::fargop) != nullptr;
    fit_request req;
    req.op = op;
    req.first = t;
    req.n1 = n1;
    req.n2 = n2;
    // Callers pass a list of names, a single name or neither. In a list, the order gives the
    // selector's argument position and must be kept.
    if (names)
        for (int i = 1; i <= names->count(); ++i) req.names.push((*names)[i]);
    if (name) req.names.push(*name);
    reader_problem& p = r.data();
    // The request is entered first and its record completed through the number returned. That
    // number is also the index of the node left in the result cell, which is how the call refers
    // to its request.
    int k = p.make_fit(req);
    fit_request& rec = p.fit_record(k);
    rec.source = at;
    rec.function_args = fargs ? 1 : 0;
    // Only the tree of the result cell is replaced. Its position is left alone, so callers move it
    // to the closing parenthesis themselves.
    trees::destruct_tree(&result.tree);
    result.tree = rdexpr::leaf(op, k, at);
    return k;
}

// A global value, fit, save or lump: request (tree, integer, real, op).
int fit_global(parse_pde& r, tree* t, int n, double real, int op) {
    // Unlike fit_integral, this neither simplifies nor classifies the tree and builds no node. The
    // caller makes a leaf from the number returned.
    fit_request req;
    req.op = op;
    req.first = t;
    req.n1 = n;
    req.real = real;
    return r.data().make_fit(req);
}

// Whether a function is one of the integrals.
bool is_integral(int op) {
    // The time integral is included, so callers whose selectors make no sense for it exclude it
    // separately.
    return op == ops::areaint || op == ops::volint || op == ops::surfint || op == ops::bdryint ||
           op == ops::timeint;
}

// The fit operator and weighting of an integral with selectors; the
// dimension rules of the boundary and surface integrals are checked by the caller.
int integral_op(parse_pde& r, int op, bool& weighted) {
    // Decided from the operator as called, before it is mapped. areaint and volint both become
    // volint and differ only in the weight: the first is unweighted, the second weighted.
    weighted = op == ops::volint || op == ops::surfint;
    switch (op) {
        case ops::areaint: return ops::volint;
        // Outside three dimensions a surface integral becomes a boundary integral, but it keeps
        // the weight set above, which a direct bdryint call does not get.
        case ops::surfint: return r.data().dimension == 3 ? ops::surfint : ops::bdryint;
        default: return op;
    }
}

// A selector's text, taken from a string cell.
const bstring* selector_name(parsevalue& s) { return &s.text; }

}  // namespace

// For at most one selector: either the number n or one name, with the second number fixed at 0.
int rdexpr::make_fitint(parse_pde& r, parsevalue& result, tree* t, const textloc& at, int n, const bstring* name,
                        int op) {
    return fit_integral(r, result, t, at, n, 0, nullptr, name, op);
}

// For two selectors. Numbers and names travel separately, so a selector given as a number is 0 or
// an empty entry on the other side.
int rdexpr::make_fitint_1(parse_pde& r, parsevalue& result, tree* t, const textloc& at, int n1, int n2,
                          const bstringvector& names, int op) {
    return fit_integral(r, result, t, at, n1, n2, &names, nullptr, op);
}

int rdexpr::make_fitint_2(parse_pde& r, parsevalue& result, tree* t, const textloc& at, int n1, int n2,
                          const bstringvector& names, int op) {
    return fit_integral(r, result, t, at, n1, n2, &names, nullptr, op);
}

// Dispatches on the operator code. Cases that succeed leave a tree in the name's cell and set its
// position to the closing parenthesis; functions without a case of their own become a plain node
// in the default.
void rdexpr::fcall1(parse_pde& r, parsevalue& fn, parsevalue&, parsevalue& e, parsevalue& close) {
    QV_TRACE("rdexpr::fcall1");
    need_count(fn, close, 1);
    int op = fn_op(fn);
    idrec* id = fn.ident;
    reader_problem& p = r.data();
    switch (op) {
        case ops::deriv: {
            tree* n = call_node(fn, ops::deriv, ops::deriv, false, &e);
            // The identifier record says which derivative the name stands for: its two sub codes
            // are copied into the node, so one operator serves all the derivative names.
            n->flag(1) = id->sub1;
            n->flag(2) = id->sub2;
            // The node goes to the cell first, so that an error of the time check frees it.
            textloc at = fn.pos;
            finish(fn, n, close);
            // Code 4 marks a derivative in time. The problem is flagged only after set_timedep has
            // returned without an error, and that error is placed at the name, whose position was
            // saved before finish moved it.
            if (id->sub1 == 4) {
                set_timedep(r, at);
                r.has_time_derivative = 1;
            }
            return;
        }
        case ops::fitfun: case ops::SAVE: case ops::LUMP: case ops::globalmin: case ops::globalmax:
        case ops::timemin: case ops::timemax: {
            // The argument moves into the request, and the node left behind is a leaf holding only
            // the request's number.
            int k = fit_global(r, take(e), 0, 0.0, op);
            finish(fn, leaf(op, k, fn.pos), close);
            return;
        }
        case ops::minspot: case ops::maxspot: {
            // The location functions share the requests of the plain extremes: maxspot with sub
            // code 4 files a timemax request, with another code a globalmax one. The node keeps
            // its own operator and the code in flag 1, which tells what to read from the result.
            int base = op == ops::minspot ? (id->sub1 == 4 ? ops::timemin : ops::globalmin)
                                          : (id->sub1 == 4 ? ops::timemax : ops::globalmax);
            int k = fit_global(r, take(e), 0, 0.0, base);
            tree* n = leaf(op, k, fn.pos);
            n->flag(1) = id->sub1;
            finish(fn, n, close);
            return;
        }
        case ops::areaint: case ops::volint: case ops::surfint: case ops::bdryint: case ops::timeint: {
            // Without a selector the boundary integral is accepted in two dimensions only; the
            // form with a name, in fcall2s, refuses just three dimensions.
            if (op == ops::bdryint && p.dimension != 2) Thrower::parse_error(e.pos, "Allowed in 2D Only");
            bool weighted;
            int fop = integral_op(r, op, weighted);
            textloc at = e.pos;
            int k = make_fitint(r, fn, integrand(r, e, weighted), at, 0, nullptr, fop);
            // The list is searched first so that a request number is entered once.
            if (op == ops::timeint && p.time_integral_fits.find(k) == 0) p.time_integral_fits.append(k);
            fn.pos = close.pos;
            return;
        }
        case ops::bzposop: {
            if (p.dimension != 3) Thrower::parse_error(fn.pos, "Allowed in 3D only");
            // Here the argument is not an integrand but the number of a surface. The request still
            // needs a tree, so a zero is supplied at the argument's position.
            int n = selector(r, e);
            tree* z = leaf(ops::realzero, 0, e.pos);
            bstring none;
            make_fitint(r, fn, z, e.pos, n, &none, op);
            fn.pos = close.pos;
            return;
        }
        // These two have no form with a lone expression. The case has no return and relies on
        // parse_error not coming back.
        case ops::bxposop: case ops::byposop:
            Thrower::parse_error(e.pos, illegal_call);
        case ops::cexpf: case ops::cargf: case ops::conjg: case ops::clogf: {
            // The class is checked while the cell still owns the tree, so nothing has been built
            // when the error is raised.
            if (treeclas::classify_value(r.modifier, e.tree, 0) != Complex)
                Thrower::parse_error(fn.pos, "Complex argument required");
            finish(fn, call_node(fn, op, op, false, &e), close);
            return;
        }
        case ops::vlength: {
            // One function name covers two operators: a complex argument selects clength and a
            // vector vlength. The index is vlength in both cases.
            valueclass c = treeclas::classify_value(r.modifier, e.tree, 0);
            if (c != Complex && c != Vector) Thrower::parse_error(fn.pos, "Illegal argument type");
            finish(fn, call_node(fn, c == Complex ? ops::clength : ops::vlength, ops::vlength, false, &e), close);
            return;
        }
        // With one argument the operator is eifun; the form with an order, in fcall2, keeps expint
        // and stores the order as the index.
        case ops::expint: finish(fn, call_node(fn, ops::eifun, ops::expint, false, &e), close); return;
        case ops::upfactor: {
            // The argument is parsed but has no effect: its tree is freed and the call stands for
            // zero.
            if (r.section != 5) Thrower::parse_error(fn.pos, "ALLOWED ONLY IN EQUATIONS");
            trees::destruct_tree(&e.tree);
            finish(fn, leaf(ops::realzero, 0, fn.pos), close);
            return;
        }
        // call_node raises the illegal-call error if the operator takes no operands, so a function
        // that does not fit cannot slip through here.
        default: finish(fn, call_node(fn, op, op, false, &e), close); return;
    }
}

void rdexpr::fcall2(parse_pde& r, parsevalue& fn, parsevalue&, parsevalue& a, parsevalue&, parsevalue& b,
                    parsevalue& close) {
    QV_TRACE("rdexpr::fcall2");
    need_count(fn, close, 2);
    int op = fn_op(fn);
    idrec* id = fn.ident;
    reader_problem& p = r.data();
    // A function of a vector may be called with its components written out. They are gathered into
    // one vector node, which becomes the function's single operand; the third component is not
    // set.
    if (id->vecarg) {
        tree* v = leaf(ops::vector, 0, fn.pos);
        v->operand(1) = take(a);
        v->operand(2) = take(b);
        tree* n = leaf(op, op, fn.pos);
        n->operand(1) = v;
        finish(fn, n, close);
        return;
    }
    switch (op) {
        case ops::besjop: case ops::besyop: case ops::besiop: case ops::beskop: case ops::expint: {
            // The order must be constant because it is stored in the node's index and not as an
            // operand: 2.7 is read as order 2.
            double order = std::trunc(constize(r, a));
            // The negated comparison also refuses a NaN, and the limit keeps the conversion to int
            // in range.
            if (!(std::fabs(order) <= 1e6)) Thrower::parse_error(a.pos, "Illegal order");
            finish(fn, call_node(fn, op, int(order), false, &b), close);
            return;
        }
        // The two-argument forms of gamma, cexpf and clogf have operators of their own. For the
        // last two the index remains that of the one-argument function.
        case ops::gamma: finish(fn, call_node(fn, ops::gammai, ops::gammai, true, &a, &b), close); return;
        case ops::cexpf: finish(fn, call_node(fn, ops::cexpf2, ops::cexpf, true, &a, &b), close); return;
        case ops::clogf: finish(fn, call_node(fn, ops::clog2, ops::clogf, true, &a, &b), close); return;
        case ops::deriv: {
            // The second argument only names the variable to differentiate by. Its number is read
            // from the leaf into the one-byte flag 4, where 256 would wrap to 0, so numbers above
            // 255 are refused.
            if (!is_variable(b.tree)) Thrower::parse_error(b.pos, "The name of a VARIABLE is required");
            tree* n = call_node(fn, ops::deriv, ops::deriv, false, &a);
            n->flag(4) = std::uint8_t(b.tree->index);
            if (b.tree->index > 255) Thrower::parse_error(b.pos, "Too many variables for DIFF");
            finish(fn, n, close);
            return;
        }
        case ops::fitfun: {
            fit_request req;
            req.op = ops::fitfun;
            req.first = take(a);
            req.second = take(b);
            int k = p.make_fit(req);
            finish(fn, leaf(ops::fitfun, k, fn.pos), close);
            return;
        }
        case ops::jelem: {
            if (!is_variable(a.tree)) Thrower::parse_error(a.pos, "The name of a VARIABLE is required");
            if (!is_variable(b.tree)) Thrower::parse_error(b.pos, "The name of a VARIABLE is required");
            // Both numbers are read before the next line takes the first tree, which empties its
            // cell. The second tree is never taken and stays with its cell.
            int u = a.tree->index, v = b.tree->index;
            int k = fit_global(r, take(a), v, 0.0, ops::jelem);
            // The number is kept in a separate list as well, and the record receives both variable
            // numbers: u appears in the request as its tree, v as its integer.
            p.jacobian_fits.append(k);
            p.fit_record(k).var1 = u;
            p.fit_record(k).var2 = v;
            finish(fn, leaf(ops::jelem, k, fn.pos), close);
            return;
        }
        case ops::areaint: case ops::volint: case ops::surfint: case ops::bdryint: {
            if (op == ops::bdryint && p.dimension != 2) Thrower::parse_error(a.pos, "Allowed in 2D Only");
            bool weighted;
            int fop = integral_op(r, op, weighted);
            // Evaluated before the integrand is taken, so that an error in the selector leaves the
            // integrand's tree with its cell.
            int n = selector(r, b);
            textloc at = a.pos;
            make_fitint(r, fn, integrand(r, a, weighted), at, n, nullptr, fop);
            fn.pos = close.pos;
            return;
        }
        // Unlike the default of fcall1, this one attaches the function's name to the node.
        default: finish(fn, call_node(fn, op, op, true, &a, &b), close); return;
    }
}

void rdexpr::fcall2s(parse_pde& r, parsevalue& fn, parsevalue&, parsevalue& e, parsevalue&, parsevalue& s,
                     parsevalue& close) {
    QV_TRACE("rdexpr::fcall2s");
    need_count(fn, close, 2);
    int op = fn_op(fn);
    reader_problem& p = r.data();
    switch (op) {
        case ops::vncomp: case ops::vtcomp: Thrower::parse_error(s.pos, "String Parameter is Illegal");
        case ops::bdryint:
            // In three dimensions a name alone does not suffice for a boundary integral. In other
            // dimensions the case falls through to the common code.
            if (p.dimension == 3) Thrower::parse_error(e.pos, "A Surface Specification is Required");
            [[fallthrough]];
        case ops::areaint: case ops::volint: case ops::surfint: {
            bool weighted;
            int fop = integral_op(r, op, weighted);
            textloc at = e.pos;
            // A named selector travels as the request's one name with number 0; the numeric form
            // in fcall2 passes the number and no name.
            make_fitint(r, fn, integrand(r, e, weighted), at, 0, selector_name(s), fop);
            fn.pos = close.pos;
            return;
        }
        default: Thrower::parse_error(e.pos, illegal_call);
    }
}

namespace {

// An integral with two selectors (numbers or names, in argument order).
void integral2(parse_pde& r, parsevalue& fn, parsevalue& e, parsevalue& close, int n1, int n2,
               const bstring* s1, const bstring* s2) {
    int op = fn_op(fn);
    // An area integral takes at most one selector, so it is reported as a wrong count, whereas a
    // function that is no such integral is an illegal call at its first argument.
    if (op == ops::areaint) Thrower::parse_error(close.pos, wrong_count);
    if (op != ops::volint && op != ops::surfint && op != ops::bdryint) Thrower::parse_error(e.pos, illegal_call);
    bool weighted;
    int fop = integral_op(r, op, weighted);
    // The names keep their argument positions: a number before a name leaves an empty name.
    bstringvector names;
    // Selectors 2 and "b" give n1 = 2 and the names (empty, "b"). Selectors "a" and 3 give the
    // single name "a" and n2 = 3. Two numbers leave the list empty.
    if (s1) names.push(*s1);
    else if (s2) names.push(bstring());
    if (s2) names.push(*s2);
    textloc at = e.pos;
    rdexpr::make_fitint_1(r, fn, integrand(r, e, weighted), at, n1, n2, names, fop);
    fn.pos = close.pos;
}

// MIN or MAX of two nodes.
tree* extreme(parsevalue& fn, int op, tree* a, tree* b) {
    // The two trees become the node's operands and belong to it from here on. The node is placed
    // at the name, so it must be built before finish moves that position.
    tree* n = rdexpr::leaf(op, op, fn.pos, fn.ident ? &fn.ident->name : nullptr);
    n->operand(1) = a;
    n->operand(2) = b;
    return n;
}

// The point tree of a boundary position: the three coordinates, zeros at `zero_at`.
tree* position_point(tree* c1, tree* c2, tree* c3, const textloc& zero_at, const textloc& at) {
    // The given trees are moved into the node, not copied. A null coordinate becomes a zero leaf,
    // so the point always has three operands.
    tree* p = rdexpr::leaf(ops::pointval, 0, at);
    tree* parts[3] = {c1, c2, c3};
    for (int k = 0; k < 3; ++k) p->operand(k + 1) = parts[k] ? parts[k] : rdexpr::leaf(ops::realzero, 0, zero_at);
    return p;
}

}  // namespace

void rdexpr::fcall3(parse_pde& r, parsevalue& fn, parsevalue&, parsevalue& a, parsevalue&, parsevalue& b,
                    parsevalue&, parsevalue& c, parsevalue& close) {
    QV_TRACE("rdexpr::fcall3");
    need_count(fn, close, 4);
    int op = fn_op(fn);
    // The dereference relies on need_count having refused a cell without an identifier.
    if (fn.ident->vecarg) {
        tree* v = leaf(ops::vector, 0, fn.pos);
        v->operand(1) = take(a);
        v->operand(2) = take(b);
        v->operand(3) = take(c);
        tree* n = leaf(op, op, fn.pos, &fn.ident->name);
        n->operand(1) = v;
        finish(fn, n, close);
        return;
    }
    if (op == ops::minop || op == ops::maxop) {
        // Taken one by one in statements of their own, because C++ leaves the order of evaluating
        // call arguments open; an empty cell is thus reported from left to right. The result nests
        // to the right: MIN(a,b,c) becomes min(a, min(b,c)).
        tree* ta = take(a);
        tree* tb = take(b);
        tree* tc = take(c);
        finish(fn, extreme(fn, op, ta, extreme(fn, op, tb, tc)), close);
        return;
    }
    if (op == ops::volint || op == ops::surfint || op == ops::bdryint || op == ops::areaint) {
        // integral2 would refuse this as well, but testing here reports the wrong count before
        // either selector is evaluated.
        if (op == ops::areaint) Thrower::parse_error(close.pos, wrong_count);
        int n1 = selector(r, b), n2 = selector(r, c);
        integral2(r, fn, a, close, n1, n2, nullptr, nullptr);
        return;
    }
    Thrower::parse_error(a.pos, illegal_call);
}

void rdexpr::fcall3is(parse_pde& r, parsevalue& fn, parsevalue&, parsevalue& e, parsevalue&, parsevalue& n,
                      parsevalue&, parsevalue& s, parsevalue& close) {
    QV_TRACE("rdexpr::fcall3is");
    need_count(fn, close, 4);
    // A boundary integral cannot take a number followed by a name, though fcall3si accepts the
    // reverse order.
    if (fn_op(fn) == ops::bdryint) Thrower::parse_error(s.pos, "Illegal argument");
    if (fn_op(fn) == ops::areaint) Thrower::parse_error(close.pos, wrong_count);
    if (!is_integral(fn_op(fn)) || fn_op(fn) == ops::timeint) Thrower::parse_error(e.pos, illegal_call);
    // The number is the first selector, so it goes to n1, and the name is passed as the second
    // one, with n2 left at 0.
    integral2(r, fn, e, close, selector(r, n), 0, nullptr, &s.text);
}

void rdexpr::fcall3si(parse_pde& r, parsevalue& fn, parsevalue&, parsevalue& e, parsevalue&, parsevalue& s,
                      parsevalue&, parsevalue& m, parsevalue& close) {
    QV_TRACE("rdexpr::fcall3si");
    need_count(fn, close, 4);
    if (fn_op(fn) == ops::areaint) Thrower::parse_error(close.pos, wrong_count);
    if (!is_integral(fn_op(fn)) || fn_op(fn) == ops::timeint) Thrower::parse_error(e.pos, illegal_call);
    // The mirror of fcall3is: the name comes first and the number goes to n2, which keeps each
    // selector tied to its argument position.
    integral2(r, fn, e, close, 0, selector(r, m), &s.text, nullptr);
}

void rdexpr::fcall3ss(parse_pde& r, parsevalue& fn, parsevalue&, parsevalue& e, parsevalue&, parsevalue& s,
                      parsevalue&, parsevalue& t, parsevalue& close) {
    QV_TRACE("rdexpr::fcall3ss");
    need_count(fn, close, 4);
    int op = fn_op(fn);
    // Functions that do not accept three arguments in this form are reported at the closing
    // parenthesis. The next test refuses whatever is not an integral over space.
    if (op == ops::vncomp || op == ops::vtcomp || op == ops::areaint) Thrower::parse_error(close.pos, wrong_count);
    if (!is_integral(op) || op == ops::timeint) Thrower::parse_error(e.pos, illegal_call);
    integral2(r, fn, e, close, 0, 0, &s.text, &t.text);
}

void rdexpr::fcall4(parse_pde&, parsevalue& fn, parsevalue&, parsevalue& a, parsevalue&, parsevalue& b,
                    parsevalue&, parsevalue& c, parsevalue&, parsevalue& d, parsevalue& close) {
    QV_TRACE("rdexpr::fcall4");
    need_count(fn, close, 8);
    int op = fn_op(fn);
    if (op == ops::swageif || op == ops::rampif) {
        // The first argument is divided by the fourth, the width of the transition, and the
        // quotient sits under a fuzzop node as operand 3. The middle arguments are the two values:
        // for (x, 1, 2, 0.5), operand 1 is 1, operand 2 is 2 and the condition is built on x/0.5.
        tree* q = leaf(ops::divop, 0, fn.pos);
        q->operand(1) = take(a);
        q->operand(2) = take(d);
        // The index tells the two kinds of transition apart: 1 for swageif, 0 for rampif.
        tree* fz = leaf(ops::fuzzop, op == ops::swageif ? 1 : 0, fn.pos);
        fz->operand(1) = q;
        tree* n = leaf(op, op, fn.pos, &fn.ident->name);
        n->operand(3) = fz;
        n->operand(1) = take(b);
        n->operand(2) = take(c);
        finish(fn, n, close);
        return;
    }
    if (op == ops::minop || op == ops::maxop) {
        tree* ta = take(a);
        tree* tb = take(b);
        // Four arguments are paired, not chained: MIN(a,b,c,d) becomes min(min(a,b), min(c,d)).
        // The takes are separate statements to keep errors in argument order.
        tree* left = extreme(fn, op, ta, tb);
        tree* tc = take(c);
        tree* td = take(d);
        finish(fn, extreme(fn, op, left, extreme(fn, op, tc, td)), close);
        return;
    }
    Thrower::parse_error(fn.pos, "Undecipherable Input");
}

namespace {

// SURF_INTEGRAL with three selectors, three dimensions only.
void surface3(parse_pde& r, parsevalue& fn, parsevalue& e, parsevalue& third, parsevalue& close, int n,
              const bstring* s, const bstring& t, const bstring& u) {
    need_count(fn, close, 8);
    // Both callers pass the call's third argument as `third`, so the error lands on the same place
    // in either form.
    if (fn_op(fn) != ops::surfint) Thrower::parse_error(third.pos, illegal_call);
    if (r.data().dimension != 3) Thrower::parse_error(e.pos, "Allowed in 3D Only");
    bstringvector names;  // by argument position: a first selector given as a number leaves an empty name
    names.push(s ? *s : bstring());
    names.push(t);
    names.push(u);
    textloc at = e.pos;
    // The dimension is known to be 3 at this point, so the operator and the weighting are given
    // directly; integral_op would yield the same pair for a surface integral.
    rdexpr::make_fitint_2(r, fn, integrand(r, e, true), at, n, 0, names, ops::surfint);
    fn.pos = close.pos;
}

}  // namespace

void rdexpr::fcall4iss(parse_pde& r, parsevalue& fn, parsevalue&, parsevalue& e, parsevalue&, parsevalue& n,
                       parsevalue&, parsevalue& s, parsevalue&, parsevalue& t, parsevalue& close) {
    QV_TRACE("rdexpr::fcall4iss");
    // The number is evaluated only for a surface integral. Any other function goes on with 0 and
    // gets the count or illegal-call error from surface3, not one about its selector.
    int k = fn_op(fn) == ops::surfint ? selector(r, n) : 0;
    surface3(r, fn, e, s, close, k, nullptr, s.text, t.text);
}

void rdexpr::fcall4sss(parse_pde& r, parsevalue& fn, parsevalue&, parsevalue& e, parsevalue&, parsevalue& s,
                       parsevalue&, parsevalue& t, parsevalue&, parsevalue& u, parsevalue& close) {
    QV_TRACE("rdexpr::fcall4sss");
    surface3(r, fn, e, t, close, 0, &s.text, t.text, u.text);
}

void rdexpr::fcall1s(parse_pde& r, parsevalue& fn, parsevalue&, parsevalue& s, parsevalue& close) {
    QV_TRACE("rdexpr::fcall1s");
    need_count(fn, close, 1);
    int op = fn_op(fn);
    if (op != ops::bxposop && op != ops::byposop && op != ops::bzposop) Thrower::parse_error(s.pos, illegal_call);
    // No coordinate is given, so the request carries a zero leaf at the name's position in place
    // of a point.
    rdexpr::make_fitint(r, fn, leaf(ops::realzero, 0, s.pos), s.pos, 0, &s.text, op);
    // Released only after the request is made, because make_fitint reads the name through a
    // pointer to this text.
    s.text.release();
    fn.pos = close.pos;
}

void rdexpr::fcall2si(parse_pde& r, parsevalue& fn, parsevalue&, parsevalue& s, parsevalue&, parsevalue& a,
                      parsevalue& close) {
    QV_TRACE("rdexpr::fcall2si");
    need_count(fn, close, 2);
    int op = fn_op(fn);
    // The z position is missing from this form; with a name it is accepted either alone, in
    // fcall1s, or with two coordinates, in fcall3sii.
    if (op != ops::bxposop && op != ops::byposop) Thrower::parse_error(a.pos, illegal_call);
    textloc at = a.pos;
    tree* ta = take(a);
    // XBOUNDARY(name, y) is asked at y, YBOUNDARY(name, x) at x.
    tree* pt = op == ops::bxposop ? position_point(nullptr, ta, nullptr, at, at)
                                  : position_point(ta, nullptr, nullptr, at, at);
    rdexpr::make_fitint(r, fn, pt, at, 0, &s.text, op);
    s.text.release();
    fn.pos = close.pos;
}

void rdexpr::fcall3sii(parse_pde& r, parsevalue& fn, parsevalue&, parsevalue& s, parsevalue&, parsevalue& a,
                       parsevalue&, parsevalue& b, parsevalue& close) {
    QV_TRACE("rdexpr::fcall3sii");
    need_count(fn, close, 4);
    int op = fn_op(fn);
    if (op != ops::bxposop && op != ops::byposop && op != ops::bzposop) Thrower::parse_error(a.pos, illegal_call);
    // Both positions are saved before the cells are emptied: the zero leaf is placed at the first
    // number, the point node and the request at the second.
    textloc zero_at = a.pos, at = b.pos;
    tree* ta = take(a);
    tree* tb = take(b);
    // The two numbers fill the coordinates other than the one asked for, in x, y, z order. With 2
    // and 5, the point is (0,2,5) for x, (2,0,5) for y and (2,5,0) for z.
    tree* pt = op == ops::bxposop   ? position_point(nullptr, ta, tb, zero_at, at)
               : op == ops::byposop ? position_point(ta, nullptr, tb, zero_at, at)
                                    : position_point(ta, tb, nullptr, zero_at, at);
    rdexpr::make_fitint(r, fn, pt, at, 0, &s.text, op);
    s.text.release();
    fn.pos = close.pos;
}

void rdexpr::fcall1p(parse_pde& r, parsevalue& fn, parsevalue&, parsevalue& pt, parsevalue& close) {
    QV_TRACE("rdexpr::fcall1p");
    int op = fn_op(fn);
    // Maps the component function to coordinate 1, 2 or 3. The value 0 marks a function that has
    // no form with a named point, and the next test refuses it.
    int k = op == ops::vxcomp ? 1 : op == ops::vycomp ? 2 : op == ops::vzcomp ? 3 : 0;
    if (k == 0 || !pt.ident || pt.ident->kind != ids::PointParameter) Thrower::parse_error(pt.pos, "Illegal Argument");
    int n = pt.ident->number;
    // The parameter table keeps its own tree, so the node gets a copy. A point with no definition
    // is refused.
    tree* def = trees::copy_tree(params::param_tree(r.forms->params, n, 0));
    if (!def) Thrower::parse_error(pt.pos, "Illegal Argument");
    tree* node = leaf(ops::nodexyz, k, fn.pos);
    // The node has one operand, the point's definition, and its arity is set to match. The second
    // word holds the point's parameter number, which links the node to the named point beyond the
    // copied definition.
    node->arity = 1;
    node->operand(1) = def;
    node->word(2) = n;
    finish(fn, node, close);
}

namespace {

// The coordinates of a point cell: a point node's components, else the tree as x.
void point_parts(parsevalue& pt, tree* parts[3]) {
    // Coordinates not supplied stay null, and each caller turns them into zeros. A plain
    // expression e gives (e, null, null).
    parts[0] = parts[1] = parts[2] = nullptr;
    tree* t = take(pt);
    if (t->op == ops::pointval || t->op == ops::vector) {
        for (int k = 1; k <= t->arity && k <= 3; ++k) {
            // Each coordinate is detached from the node before the node is destroyed; otherwise
            // destruct_tree would free it along with its parent.
            parts[k - 1] = t->operand(k);
            t->operand(k) = nullptr;
        }
        trees::destruct_tree(&t);
    } else {
        parts[0] = t;
    }
}

// VAL of a tree at a point tree: the fit request and the valop node.
void val_fit(parse_pde& r, parsevalue& word, tree* e, tree* point, const textloc& e_pos) {
    QV_TRACE("rdexpr::val_fit");
    rhsclass rc;
    valueclass vc;
    try {
        // The classes are worked out here and stored on the valop node, because that node is a
        // leaf: its expression sits in the request and is not among its operands.
        rc = treeclas::classify_rhs(r.modifier, e);
        vc = treeclas::classify_value(r.modifier, e, 0);
    } catch (...) {
        // The trees are this call's from the start: a classification error frees them.
        trees::destruct_tree(&e);
        trees::destruct_tree(&point);
        throw;
    }
    fit_request req;
    // From make_fit on, both trees belong to the request. The word's cell gets the new node but
    // keeps its position, which the callers then move.
    req.op = ops::valop;
    req.first = e;
    req.second = point;
    reader_problem& p = r.data();
    int k = p.make_fit(req);
    p.fit_record(k).source = e_pos;
    tree* n = rdexpr::leaf(ops::valop, k, word.pos);
    n->rhs_class = rc;
    n->value_class = vc;
    trees::destruct_tree(&word.tree);
    word.tree = n;
}

// Whether the keyword cell holds EVAL.
bool is_eval(const parsevalue& word) { return word.text == "EVAL"; }

}  // namespace

void rdexpr::valpoint(parse_pde& r, parsevalue& word, parsevalue&, parsevalue& e, parsevalue&, parsevalue& pt,
                      parsevalue& close) {
    QV_TRACE("rdexpr::valpoint");
    bool eval = is_eval(word);
    // Only VAL refuses an expression that contains function arguments. The test precedes any take,
    // so both cells still own their trees.
    if (!eval && treemods::find_op(r.modifier, e.tree, ops::fargop)) Thrower::parse_error(e.pos, "Use EVAL here");
    textloc e_pos = e.pos, p_pos = pt.pos;
    // Simplified in place: when the simplification raises, the cell still owns the tree.
    e.tree = take(e);
    // The take on the line above only tests for an empty cell; the same tree goes straight back
    // into it.
    e.tree = treesimp::simplify(r.modifier, e.tree);
    tree* parts[3];
    point_parts(pt, parts);
    // EVAL keeps the coordinates as trees, so they need not be constant, and no fit request is
    // made. VAL goes on to reduce them to numbers.
    if (eval) {
        tree* n = leaf(ops::evalop, 0, word.pos);
        n->operand(1) = take(e);
        n->operand(2) = position_point(parts[0], parts[1], parts[2], p_pos, p_pos);
        finish(word, n, close);
        return;
    }
    // Starting from zeros covers coordinates that were not given: VAL at a lone 2 asks for the
    // point (2,0,0).
    double xyz[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        tree* c = parts[k];
        parts[k] = nullptr;
        if (c) {
            try {
                xyz[k] = constize(r, c, p_pos);
            } catch (...) {
                // The part being reduced was handed to constize, and the earlier ones are already
                // numbers, so only the later parts remain to be freed. The expression is still in
                // its cell.
                for (int j = k + 1; j < 3; ++j) trees::destruct_tree(&parts[j]);
                throw;
            }
        }
    }
    tree* point = leaf(ops::pointval, 0, p_pos);
    // The point is rebuilt from the plain numbers, so nothing of the trees the user wrote remains
    // in the request.
    for (int k = 0; k < 3; ++k) {
        tree* c = leaf(ops::realval, 0, p_pos);
        c->u.value = xyz[k];
        point->operand(k + 1) = c;
    }
    val_fit(r, word, take(e), point, e_pos);
    word.pos = close.pos;
}

void rdexpr::valpointid(parse_pde& r, parsevalue& word, parsevalue&, parsevalue& e, parsevalue&, parsevalue& pt,
                        parsevalue& close) {
    QV_TRACE("rdexpr::valpointid");
    bool eval = is_eval(word);
    if (!pt.ident || pt.ident->kind != ids::PointParameter) Thrower::parse_error(pt.pos, "Illegal Argument");
    int n = pt.ident->number;
    if (eval) {
        tree* node = leaf(ops::evalop, 0, word.pos);
        node->operand(1) = take(e);
        // EVAL refers to the point by its parameter number and does not copy the definition, so
        // the expression is neither simplified nor is the definition looked up here.
        node->operand(2) = leaf(ops::param, n, pt.pos, &pt.ident->name);
        finish(word, node, close);
        return;
    }
    if (treemods::find_op(r.modifier, e.tree, ops::fargop)) Thrower::parse_error(e.pos, "Use EVAL here");
    tree* def = trees::copy_tree(params::param_tree(r.forms->params, n, 0));
    if (!def) Thrower::parse_error(pt.pos, "Illegal Argument");
    textloc e_pos = e.pos;
    // Putting the copy into the cell gives it an owner while the expression is simplified, and
    // lets point_parts take it like a point written in place.
    pt.tree = def;
    // Simplified in place: when the simplification raises, the cell still owns the tree.
    e.tree = take(e);
    e.tree = treesimp::simplify(r.modifier, e.tree);
    tree* parts[3];
    point_parts(pt, parts);
    tree* point = leaf(ops::pointval, 0, pt.pos);
    for (int k = 0; k < 3; ++k) {
        // A coordinate missing from the definition counts as 0.
        double v = 0;
        if (parts[k]) {
            tree* c = parts[k];
            parts[k] = nullptr;
            try {
                v = constize(r, c, pt.pos);
            } catch (...) {
                for (int j = k + 1; j < 3; ++j) trees::destruct_tree(&parts[j]);
                // In this function the point node exists before the coordinates are reduced, so an
                // error has to free it together with the later parts.
                trees::destruct_tree(&point);
                throw;
            }
        }
        tree* c = leaf(ops::realval, 0, pt.pos);
        c->u.value = v;
        point->operand(k + 1) = c;
    }
    // Each coordinate reads the named point where it is now: a point tied to a
    // mesh node follows the node on a moving mesh, any other point stays at its
    // (constant) definition, as XCOMP/YCOMP/ZCOMP read it.
    tree* moving = leaf(ops::pointval, 0, pt.pos);
    for (int k = 1; k <= 3; ++k) {
        tree* node = leaf(ops::nodexyz, k, pt.pos);
        node->arity = 1;
        // Each of the three nodes needs a definition of its own: the first two get copies and the
        // third takes the original, so no tree is shared and none is left over.
        node->operand(1) = k < 3 ? trees::copy_tree(point) : point;
        // The parameter number is stored just as in fcall1p, so both forms read the named point in
        // the same way.
        node->word(2) = n;
        moving->operand(k) = node;
    }
    val_fit(r, word, take(e), moving, e_pos);
    word.pos = close.pos;
}

void rdexpr::arraylength(parse_pde& r, parsevalue& word, parsevalue&, parsevalue& name, parsevalue& close) {
    QV_TRACE("rdexpr::arraylength");
    idrec* id = name.ident;
    int kind = id ? id->kind : ids::NullKind;
    if (kind != ids::ArrayName && kind != ids::MatrixName) Thrower::parse_error(name.pos, "Illegal Argument");
    int count = 0;
    // Parameter numbers start at 1. A number outside the table is not an error here and gives a
    // size of 0.
    if (id->number > 0 && id->number <= r.forms->params.count) {
        const param& rec = r.forms->params[id->number];
        count = kind == ids::ArrayName ? rec.elements.count : rec.matrix.count;
    }
    // The size becomes a plain constant when the call is read, so the resulting tree holds no
    // reference to the array or matrix.
    tree* t = leaf(ops::realval, 0, close.pos);
    t->u.value = count;
    finish(word, t, close);
}
