// Parameter substitution, user-function inlining, argument substitution,
// and the searches and targeted substitutions over trees.
//
// Inlining keeps its call frames in the substitution in progress, one frame
// per open call with as many arguments as the call passes.  Actual arguments
// are substituted in the caller's context before the frame opens, so a call
// inside an argument (f(f(x))) is not taken for recursion; a definition that
// reaches itself stops with the modifier's recursion error, and a
// substitution that grows beyond its node budget stops with a script error
// naming the reference that exceeded it.
#include <cstdio>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/analysisview.h"
#include "expr/records/problembase.h"
#include "expr/records/identity.h"
#include "expr/records/params.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treedif.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treeprint.h"
#include "expr/trees/treewalk.h"

using namespace ops;
using namespace treenode;

namespace {

// Function number of the running names of a fill or table range.
constexpr int running_function = 2047;

// One open function call. A fargop leaf finds its frame by the function number, and its argument
// k, counted from 1, is arguments[k - 1].
struct frame {
    int function = 0;
    std::vector<tree*> arguments;  // owned; substituted in the caller's context
};

// The state of one substitution. produced adds up the nodes of each definition, element and
// argument that counted_copy places and never goes down, so the budget limits the total copied and
// not the size of the final tree.
struct substitution {
    modifier& m;
    int budget;
    long long produced = 0;
    std::vector<frame> frames;
    explicit substitution(modifier& mm, int b) : m(mm), budget(b) {}
    // call pops its own frame on both of its ways out; this frees the arguments of frames still
    // open when the substitution ends.
    ~substitution() {
        for (auto& f : frames)
            for (auto*& a : f.arguments) trees::destruct_tree(&a);
    }
};

// A new running-name reference of argument k taking the leaf's position and name.
tree* running_reference(tree* leaf, int k) {
    // The index packs function and argument as function * 16 + k, which leaf and argsub take apart
    // with / 16 and % 16. Running name 1 is 2047 * 16 + 1 = 32753, and the largest, with k = 15,
    // is 32767, the top of a signed 16-bit number.
    tree* r = trees::make_node(fargop, running_function * 16 + k);
    r->position = leaf->position;
    r->name = leaf->name;
    trees::destruct_tree(&leaf);
    return r;
}

// A copy of the definition in place of the leaf, counted against the budget.
tree* counted_copy(substitution& s, const tree* def, tree* at) {
    // The nodes are counted before the copy is made, so a definition that crosses the budget is
    // never copied. With a budget of 100 and 90 produced, a definition of 10 nodes still passes
    // and one of 11 raises.
    int n = trees::count_nodes(def);
    s.produced += n;
    if (s.produced > s.budget) {
        // named after the reference whose expansion crossed the budget
        std::string msg = "Expression exceeds " + std::to_string(s.budget) + " nodes after substitution";
        ::param* p = s.m.parameters && (at->op == ops::param || at->op == stageparam || at->op == function)
                         ? s.m.parameters->at(at->index)
                         : nullptr;
        // A reference without a parameter record, or whose name is empty, is described by its
        // operator instead.
        msg += std::string(" of ") + (p && *p->name() ? p->name() : op_row(at->op).description);
        Thrower::node_error(at, msg.c_str());
    }
    // The root of the copy takes the position of the reference, so a later error on that node
    // points to where the definition was used.
    tree* c = cp(def);
    if (c) c->position = at->position;
    return c;
}

// Takes over t and returns the tree that stands in its place, which may be t itself. Callers must
// store the result, since t may have been destroyed. leaf and call come back here for the
// definitions they open.
tree* sub(substitution& s, tree* t);

// sub of a tree this frame made (a copy): when the substitution raises, the
// copy is freed on the error's way out (a raising step leaves it whole).
tree* sub_owned(substitution& s, tree* c) {
    try {
        return sub(s, c);
    } catch (...) {
        // Operand slots are assigned only after sub returns, so when it raises, c still links its
        // old operands and can be freed as one tree.
        trees::destruct_tree(&c);
        throw;
    }
}

// Element k of an ARRAY (or (i, j) of a MATRIX) parameter, when it exists.
const tree* array_element(modifier& m, ::param* p, int i, int j, bool matrix) {
    // The compartment's own elements are used only for a local parameter with a compartment
    // selected. If that compartment lies beyond the stored count the result is null; the global
    // elements do not step in.
    bool local = p->local && m.compartment != 0;
    if (!matrix) {
        const treevector* v = nullptr;
        if (local && m.compartment <= p->compartment_elements.count) v = &p->compartment_elements[m.compartment];
        else if (!local) v = &p->elements;
        return v ? v->at(i) : nullptr;
    }
    const treevector2* mx = nullptr;
    if (local && m.compartment <= p->compartment_matrix.count) mx = &p->compartment_matrix[m.compartment];
    else if (!local) mx = &p->matrix;
    // The row is checked here because it is used as a direct subscript; the column is left to
    // at().
    if (!mx || i < 1 || i > mx->count) return nullptr;
    return (*mx)[i].at(j);
}

// Classification must come first, because the test below reads the class it sets. The value is
// truncated, so 2.9 selects element 2, and k is left alone when the result is false.
bool literal_index(modifier& m, tree* t, int& k) {
    treeclas::classify_rhs(m, t);
    if (!is_const(t) || t->rhs_class != Constex) return false;
    k = int(value(t));
    return true;
}

// Replaces a leaf, or returns it untouched when nothing applies. The old leaf is destroyed only
// after its replacement is complete, because the copy, the guard and error messages still refer to
// it.
tree* leaf(substitution& s, tree* t) {
    modifier& m = s.m;
    switch (t->op) {
    case ops::param: case stageparam: {
        int n = t->index;
        // A staged parameter's index belongs to stage 1 and later stages follow it in the table:
        // index 10 in stage 3 reads parameter 12. A stage below 1 leaves the index as it is.
        if (t->op == stageparam && m.stage >= 1) n += m.stage - 1;
        if (!m.parameters) return t;
        ::param* p = m.parameters->at(n);
        if (m.note_references && p) p->referenced = 1;
        // Interception comes before the definition is looked up, so an intercepted parameter
        // becomes a running name even if it has a definition. The comparison uses the number after
        // the stage shift.
        for (int k = 1; k <= m.intercept_count && k <= 3; ++k)
            if (m.intercepted_params[k] == n) return running_reference(t, k);
        tree* def = params::param_tree(*m.parameters, n, m.compartment);
        if (!def) return t;
        // The guard must stay open while the copy is substituted, since that is when a definition
        // that leads back to itself is met.
        definition_guard open(m, n, t);
        tree* c = sub_owned(s, counted_copy(s, def, t));
        trees::destruct_tree(&t);
        return c;
    }
    case fargop: {
        // Index 82 is argument 2 of function 5, as 82 = 5 * 16 + 2. The innermost frames are tried
        // first, and a function with no open frame, such as the running names, keeps its
        // reference.
        int fn = t->index / 16, k = t->index % 16;
        for (auto f = s.frames.rbegin(); f != s.frames.rend(); ++f)
            if (f->function == fn) {
                if (k < 1 || k > int(f->arguments.size())) return t;
                // The stored argument was already substituted in the caller's context, so its copy
                // is not passed through sub again.
                tree* c = counted_copy(s, f->arguments[std::size_t(k - 1)], t);
                trees::destruct_tree(&t);
                return c;
            }
        return t;
    }
    default:
        for (int k = 1; k <= m.intercept_count && k <= 3; ++k) {
            // A zero slot means nothing is intercepted there, hence the tests against 0.
            if (t->op == varble && m.intercepted_vars[k] != 0 && t->index == m.intercepted_vars[k])
                return running_reference(t, k);
            if (m.intercepted_ops[k] != 0 && int(t->op) == m.intercepted_ops[k]) return running_reference(t, k);
        }
        return t;
    }
}

// Inlines one call: the arguments are substituted first, then the frame is opened, then a copy of
// the definition is substituted with that frame in place. The call node is only read until the
// body is finished, so an error leaves it whole in its tree.
tree* call(substitution& s, tree* t) {
    modifier& m = s.m;
    int fn = t->index;
    tree* def = m.parameters ? params::param_tree(*m.parameters, fn, m.compartment) : nullptr;
    if (!def) Thrower::internal_error("Missing FPARAM definition");
    // m.fits is a shared work list to which find_fits only adds, so it is emptied first.
    m.fits.set_count(0);
    treemods::find_fits(m, m.fits, def);
    analysis_services& svc = analysis_view::services(m.problem);
    // If a fit reached from the definition depends on the arguments, the call stays a call, and
    // its arguments are returned as they came.
    for (int i = 1; i <= m.fits.count(); ++i)
        if (svc.fit_argument_dependent(m.fits[i])) return t;
    frame f;
    f.function = fn;
    // Arguments hang on a chain with the argument in operand 1 and the rest in operand 2; the last
    // may stand there bare. For chain(a, chain(b, c)) the loop collects a, b and then c, where it
    // stops.
    for (tree* link = t->operand(1); link; link = is(link, argchain) ? link->operand(2) : nullptr) {
        tree* a = is(link, argchain) ? link->operand(1) : link;
        try {
            f.arguments.push_back(sub_owned(s, cp(a)));
        } catch (...) {
            // The frame is not yet in s.frames, so the destructor of the substitution would not
            // reach these arguments.
            for (auto*& x : f.arguments) trees::destruct_tree(&x);
            throw;
        }
        if (!is(link, argchain)) break;
    }
    // From here s.frames owns the arguments. Nested calls pop their own frames, so back() is this
    // frame again once the body is done.
    s.frames.push_back(std::move(f));
    tree* body;
    try {
        definition_guard open(m, fn, t);  // functions are parameters of the same table
        body = sub_owned(s, counted_copy(s, def, t));
    } catch (...) {
        for (auto*& a : s.frames.back().arguments) trees::destruct_tree(&a);
        s.frames.pop_back();
        throw;
    }
    for (auto*& a : s.frames.back().arguments) trees::destruct_tree(&a);
    s.frames.pop_back();
    trees::destruct_tree(&t);
    return body;
}

// Walks the tree by operator group and substitutes operands before the node itself, so array and
// matrix references see their final indices. Nothing is simplified here.
tree* sub(substitution& s, tree* t) {
    if (!t) return t;
    modifier& m = s.m;
    auto each = [&](int k) { t->operand(k) = sub(s, t->operand(k)); };
    switch (t->group) {
    case leafop: return leaf(s, t);
    case unop: {
        each(1);
        int k;
        // The index was substituted just above, so A[n] with n defined as 2 now has a literal
        // index and gives a copy of element 2. An index that is not literal, or an element that
        // does not exist, keeps the reference.
        if (t->op == arrayix && m.parameters && literal_index(m, t->operand(1), k)) {
            ::param* p = m.parameters->at(t->index);
            if (!p) return t;
            if (m.note_references) p->referenced = 1;
            const tree* e = array_element(m, p, k, 0, false);
            if (!e) return t;
            tree* c = sub_owned(s, counted_copy(s, e, t));
            trees::destruct_tree(&t);
            return c;
        }
        return t;
    }
    case binop: {
        // A chain of sums is handled in one step, with sub applied to its terms and not to each
        // link.
        if (trees::sum_link(t)) return trees::map_sum_terms(t, [&](tree* x) { return sub(s, x); });
        each(1);
        each(2);
        int i, j;
        if (t->op == matrixix && m.parameters && literal_index(m, t->operand(1), i) &&
            literal_index(m, t->operand(2), j)) {
            ::param* p = m.parameters->at(t->index);
            if (!p) return t;
            if (m.note_references) p->referenced = 1;
            const tree* e = array_element(m, p, i, j, true);
            if (!e) return t;
            tree* c = sub_owned(s, counted_copy(s, e, t));
            trees::destruct_tree(&t);
            return c;
        }
        return t;
    }
    case integrop: case derivop: each(1); return t;
    case complexop:
        if (t->op == complex0) return t;
        each(1);
        // Only these complex operators carry a second operand to substitute.
        if (t->op == complexval || t->op == cexpf2 || t->op == clog2) each(2);
        return t;
    case vectorop:
        if (t->op == nullvector || t->op == unormop) return t;
        if (t->op == vector || t->op == tensor) {
            for (int k = 1; k <= t->arity; ++k) each(k);
        } else if (t->op == vdot || t->op == vcross) {
            each(1);
            each(2);
        } else {
            each(1);
        }
        return t;
    default:
        switch (t->op) {
        // Operand 3, the condition of an ifthen, goes first. The order decides which reference is
        // named when the budget is crossed.
        case ifthen: case swageif: case rampif: each(3); each(1); each(2); return t;
        case pointval: case sumop: each(1); each(2); each(3); return t;
        case evalop:
            each(1);
            // A bare parameter as second operand is kept as a reference and not replaced by its
            // definition.
            if (!is(t->operand(2), ops::param)) each(2);
            return t;
        case nodexyz: each(1); return t;
        // call substitutes the arguments itself, on copies, so they must not be walked here first.
        case function: return call(s, t);
        case subref: return t;
        default: trees::illegal_operator(t);
        }
    }
}

}  // namespace

// Starts with no open frames and a count of zero, so the budget applies to each call of this
// function separately.
tree* treemods::copy_params_budget(modifier& m, tree* t, int budget) {
    QV_TRACE("treemods::copy_params");
    substitution s(m, budget);
    return sub(s, t);
}

tree* treemods::copy_params(modifier& m, tree* t) { return copy_params_budget(m, t, inline_node_budget); }

// Substitutes parameters while turning up to three given names into running references 1 to 3.
// arg_substitute later fills references 1 and 2 and raises an error on any other number. A null
// name leaves its slot at 0, which intercepts nothing.
tree* treemods::intercept_params(modifier& m, tree* t, const identity* const* names, int n) {
    QV_TRACE("treemods::intercept_params");
    if (n > 3) n = 3;
    m.intercept_count = n;
    for (int k = 1; k <= n; ++k) {
        m.intercepted_params[k] = m.intercepted_vars[k] = m.intercepted_ops[k] = 0;
        const identity* id = names[k - 1];
        if (!id) continue;
        switch (id->kind) {
        case ids::Parameter: case ids::StagedParameter: m.intercepted_params[k] = id->number; break;
        case ids::Variable: m.intercepted_vars[k] = id->number; break;
        case ids::Coordinate:
            // Coordinates 1 to 4 map to x, y, z and t; another number leaves the slot at 0.
            if (id->number >= 1 && id->number <= 4) {
                static const int codes[4] = {xcoord, ycoord, zcoord, tcoord};
                m.intercepted_ops[k] = codes[id->number - 1];
            }
            break;
        default: break;
        }
    }
    // Clears the count on return and also when copy_params raises. Otherwise later substitutions
    // with the same modifier would go on turning these names into running references.
    struct reset {
        modifier& m;
        ~reset() { m.intercept_count = 0; }
    } r{m};
    return copy_params(m, t);
}

namespace {
// Works from the leaves up, simplifying each node once its operands are done. References to
// arguments of real functions are left alone. Each occurrence gets its own copy, so a1 and a2 stay
// with the caller.
tree* argsub(modifier& m, tree* t, const tree* a1, const tree* a2) {
    if (!t) return t;
    if (t->op == fargop) {
        if (t->index / 16 != running_function) return t;
        int k = t->index % 16;
        if (k != 1 && k != 2) Thrower::node_error(t, "Illegal argument index");
        tree* c = cp(k == 1 ? a1 : a2);
        trees::destruct_tree(&t);
        return c;
    }
    if (t->group == leafop || t->op == subref) return t;
    // A sum chain is simplified once, from its lowest link up, as each level would be.
    if (trees::sum_link(t))
        return treesimp::simplify(m, trees::map_sum_terms(t, [&](tree* x) { return argsub(m, x, a1, a2); }));
    for (int k = 1; k <= t->arity; ++k) t->operand(k) = argsub(m, t->operand(k), a1, a2);
    return treesimp::simplify(m, t);
}
}  // namespace

tree* treemods::arg_substitute(modifier& m, tree* t, const tree* a1, const tree* a2) {
    QV_TRACE("treemods::arg_substitute");
    thread_context* ctx = current_context();
    // A stack that belongs to another thread is only reported; the substitution still goes ahead.
    if (ctx->stack && ctx->stack->owner != current_thread_index() && ctx->message_stream)
        std::fprintf(ctx->message_stream, "TBTable error in arg_substitute!\n");
    return argsub(m, t, a1, a2);
}

namespace {
// The operators whose index leads to a fit tree, which search and fits_in follow through
// find_fit_tree.
bool fit_leaf(unsigned op) {
    switch (op) {
    case fitfun: case SAVE: case LUMP: case globalmin: case globalmax: case timemin: case timemax: case volint:
    case surfint: case bdryint: case timeint: case minspot: case maxspot: case jelem: return true;
    default: return false;
    }
}

// Returns the first match in walking order, as a pointer into the tree or into a definition and
// not a copy. depth counts opened definitions, not tree levels, so definitions that refer to each
// other end in null at the limit.
tree* search(modifier& m, tree* t, int op, int index, bool with_index, int depth) {
    if (!t || depth > modifier::definition_depth_limit) return nullptr;
    if (int(t->op) == op && (!with_index || t->index == index)) return t;
    if ((t->op == ops::param || t->op == stageparam) && m.parameters) {
        // With an index given, staged parameters are not entered, plain ones are read for
        // compartment 0, and fit trees are not opened.
        if (with_index && t->op != ops::param) return nullptr;
        tree* d = params::param_tree(*m.parameters, t->index, with_index ? 0 : m.compartment);
        return search(m, d, op, index, with_index, depth + 1);
    }
    if (!with_index && fit_leaf(t->op) && m.problem)
        return search(m, m.problem->find_fit_tree(t->index, m.compartment, 0), op, index, with_index, depth + 1);
    if (t->group == leafop || t->op == subref) return nullptr;
    if (trees::sum_link(t)) {
        // A sum chain in the recursion's order: the links, the lowest first
        // operand, then the second operands from the bottom up.
        trees::walkstack<tree*> links;
        // For a + b - c the difference is tested first, then the sum, and then a, b and c are
        // searched in that order.
        tree* p = t;
        while (trees::sum_link(p)) {
            if (int(p->op) == op && (!with_index || p->index == index)) return p;
            links.push(p);
            p = p->operand(1);
        }
        if (tree* r = search(m, p, op, index, with_index, depth)) return r;
        while (!links.empty())
            if (tree* r = search(m, links.pop()->operand(2), op, index, with_index, depth)) return r;
        return nullptr;
    }
    for (int k = 1; k <= t->arity; ++k)
        if (tree* r = search(m, t->operand(k), op, index, with_index, depth)) return r;
    return nullptr;
}
}  // namespace

tree* treemods::find_op(modifier& m, tree* t, int op) {
    QV_TRACE("treemods::find_op");
    return search(m, t, op, 0, false, 0);
}

tree* treemods::find_opix(modifier& m, tree* t, int op, int index) {
    QV_TRACE("treemods::find_opix");
    return search(m, t, op, index, true, 0);
}

// Gives the index of the first table value found, or 0 when there is none.
int treemods::table_ref(modifier& m, tree* t) {
    QV_TRACE("modifier::table_ref");
    tree* leaf = find_op(m, t, tableval);
    return leaf ? leaf->index : 0;
}

namespace {
void fits_in(modifier& m, nvector& list, tree* t, int depth) {
    if (!t || depth > modifier::definition_depth_limit) return;
    if ((t->op == ops::param || t->op == stageparam) && m.parameters) {
        fits_in(m, list, params::param_tree(*m.parameters, t->index, m.compartment), depth + 1);
        return;
    }
    if (fit_leaf(t->op) || t->op == valop) {
        // A fit is listed before its tree is entered, so each appears once and cycles end: if fit
        // 4 uses fit 7 and fit 7 uses fit 4, the list becomes 4, 7 and the walk stops.
        if (list.find(std::uint16_t(t->index)) > 0) return;
        list.enlist(std::uint16_t(t->index));
        if (m.problem) fits_in(m, list, m.problem->find_fit_tree(t->index, 0, 0), depth + 1);
        return;
    }
    if (t->group == leafop || t->op == subref) return;
    if (trees::sum_link(t)) {
        // The mapping serves only as a walk over the terms; returning x unchanged keeps the chain
        // as it was.
        trees::map_sum_terms(t, [&](tree* x) {
            fits_in(m, list, x, depth);
            return x;
        });
        return;
    }
    for (int k = 1; k <= t->arity; ++k) fits_in(m, list, t->operand(k), depth);
}
}  // namespace

// Adds to the list without clearing it, so numbers already there are not entered again. A caller
// that wants the fits of t alone empties it first, as call does.
void treemods::find_fits(modifier& m, nvector& list, tree* t) {
    QV_TRACE("treemods::find_fits");
    fits_in(m, list, t, 0);
}

namespace {
// Whether a substitution replaces sums or differences themselves (then no link of a chain is passed over).
bool is_sum_code(int op) { return op == addop || op == subop; }
}  // namespace

// A matching node is changed in place, keeping its operands, and the walk does not go below it.
// Nothing is simplified.
tree* treemods::substitute(modifier& m, tree* t, int from, int to, std::int16_t index, const bstring* name) {
    if (!t) return t;
    if (int(t->op) == from) {
        trees::set_op_index(t, to, index);
        t->name = name;
        return t;
    }
    if (t->group == leafop || t->op == subref) return t;
    if (trees::sum_link(t) && !is_sum_code(from))
        return trees::map_sum_terms(t, [&](tree* x) { return substitute(m, x, from, to, index, name); });
    for (int k = 1; k <= t->arity; ++k) t->operand(k) = substitute(m, t->operand(k), from, to, index, name);
    return t;
}

// Nodes above a match are simplified on the way back up; the matching node itself is returned as
// soon as its operator is changed, without a look at its operands.
tree* treemods::substitute(modifier& m, tree* t, int from, int to) {
    if (!t) return t;
    if (int(t->op) == from) {
        trees::set_op(t, to);
        return t;
    }
    if (t->group == leafop || t->op == subref) return t;
    if (trees::sum_link(t) && !is_sum_code(from))
        return treesimp::simplify(m, trees::map_sum_terms(t, [&](tree* x) { return substitute(m, x, from, to); }));
    for (int k = 1; k <= t->arity; ++k) t->operand(k) = substitute(m, t->operand(k), from, to);
    return treesimp::simplify(m, t);
}

// The whole subtree under a matching node gives way to the constant. Setting x to 0 in x + y first
// gives 0 + y, and simplifying the sum can then drop the neutral zero.
tree* treemods::substitute(modifier& m, tree* t, int op, double v) {
    if (!t) return t;
    if (int(t->op) == op) {
        tree* c = trees::make_constant(v);
        c->position = t->position;
        trees::destruct_tree(&t);
        return c;
    }
    if (t->group == leafop || t->op == subref) return t;
    if (trees::sum_link(t) && !is_sum_code(op))
        return treesimp::simplify(m, trees::map_sum_terms(t, [&](tree* x) { return substitute(m, x, op, v); }));
    for (int k = 1; k <= t->arity; ++k) t->operand(k) = substitute(m, t->operand(k), op, v);
    return treesimp::simplify(m, t);
}

// Replaces the direction 4 derivative of variable v by a copy of e; e stays with the caller. The
// variable must be the direct operand: a derivative taken over 2 * u is walked into but not
// replaced.
tree* treemods::floatdt(modifier& m, tree* t, int v, const tree* e) {
    if (!t) return t;
    if (t->op == deriv && t->flag(1) == 4 && is(t->operand(1), varble) && t->operand(1)->index == v) {
        trees::destruct_tree(&t);
        return cp(e);
    }
    if (t->group == leafop || t->op == subref) return t;
    if (trees::sum_link(t)) return trees::map_sum_terms(t, [&](tree* x) { return floatdt(m, x, v, e); });
    for (int k = 1; k <= t->arity; ++k) t->operand(k) = floatdt(m, t->operand(k), v, e);
    return t;
}

// table and names are read from index 1, and a zero entry leaves that coordinate alone. The passes
// do not disturb each other, because they insert variables and look only for coordinates.
tree* treemods::motion_convert(modifier& m, tree* t, const int* table, int length, const bstring* const* names) {
    static const int codes[3] = {xcoord, ycoord, zcoord};
    for (int j = 1; j <= 3 && j <= length; ++j)
        if (table[j] != 0) t = substitute(m, t, codes[j - 1], varble, std::int16_t(table[j]), names ? names[j] : nullptr);
    return t;
}

// Fills N with the derivatives of s along x, y and z. A plane has constant ones: 2 * x + 3 * y - 5
// gives 2, 3 and 0, while x * x gives a derivative that still contains x and raises the error.
// differ works on a copy, so s is unchanged.
void treemods::planarize(modifier& m, treevector& N, const tree* s) {
    QV_TRACE("modifier::planarize");
    N.resize(3, 3);
    for (int i = 1; i <= 3; ++i) {
        N.replace(i, treedif::differ(m, cp(s), i));
        if (find_op(m, N[i], xcoord) || find_op(m, N[i], ycoord) || find_op(m, N[i], zcoord))
            Thrower::node_error(const_cast<tree*>(s), "Planar Surface Required");
    }
}

// Raises an error at the first conditional or step function whose deciding operand contains a
// variable, and returns 0 otherwise. find_op also looks into parameter definitions, so a variable
// behind a parameter counts, but the walk itself visits only the nodes of t.
int treemods::conditional_check(modifier& m, tree* t, const char* text) {
    QV_TRACE("treemods::conditional_check");
    std::vector<tree*> stack{t};
    while (!stack.empty()) {
        tree* n = stack.back();
        stack.pop_back();
        if (!n || n->group == leafop || n->op == subref) continue;
        bool bad = (n->op == ifthen && find_op(m, n->operand(3), varble)) ||
                   (n->op == ustepf && find_op(m, n->operand(1), varble));
        if (bad) {
            thread_context* ctx = current_context();
            std::string title = std::string("CONDITIONAL IN ") + text;
            // The log shows the offending node, while the error is raised at the root t.
            if (ctx->log_stream) trees::print_tree(n, ctx->log_stream, title.c_str());
            std::string msg = std::string("A conditional expression appears in ") + text +
                              "\nThis can cause instability or slow execution.";
            Thrower::node_error(t, msg.c_str());
        }
        for (int k = 1; k <= n->arity; ++k) stack.push_back(n->operand(k));
    }
    return 0;
}
