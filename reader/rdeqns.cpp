// EQUATIONS with tags, THEN groups and the FINALLY group; INITIAL
// EQUATIONS; CONSTRAINTS; INITIAL VALUES; RESOLVE and FRONT.  Every
// equation is one tree, left side minus right side, stored as the
// equation of the variable it defines.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/formulas.h"
#include "expr/records/params.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treeprint.h"
#include "expr/trees/trees.h"
#include "reader/grammar/pdeactions.h"
#include "reader/problemrec.h"
#include "reader/rddecl.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"

namespace {

formulas& forms_of(parse_pde& r) {
    r.data();
    if (!r.forms) Thrower::internal_error("The reader has no analysed problem");
    return *r.forms;
}

// The variable-number list of the current group.
nvector& current_group(problem_record& p) {
    if (p.eqn_group > 0) return p.groups[p.eqn_group];
    return p.eqn_group == 0 ? p.finally_group : p.initial_group;
}

// A tree of the cell (a zero leaf when the cell has none).
tree* take(parsevalue& c) {
    tree* t = c.tree ? c.tree : trees::make_node(ops::realzero);
    c.tree = nullptr;
    return t;
}

// Spatial derivative orders a node applies to its operands (deriv codes 1-3 are x, y, z; 4 is t).
int spatial_order(const tree* t) {
    auto coded = [](int code) { return code >= 1 && code <= 3 ? 1 : 0; };
    switch (t->op) {
    case ops::deriv: return coded(t->flag(1)) + coded(t->flag(2));
    case ops::grad: case ops::vdiv: case ops::vcurl: return 1;
    case ops::del2: return 2;
    case ops::varble: return coded(t->flag(1)) + coded(t->flag(2)) + coded(t->flag(3));
    default: return 0;
    }
}

// Whether the equation holds a second (or higher) space derivative of
// variable n itself, through any nesting and the definitions it names:
// div(grad(u)), div(k*grad(u)), dx(dx(u)), dxx(u), del2(u), dx(k*dx(u)) ...
// A mover with such an equation smooths the mesh: on the moving positions
// themselves it would be degenerate (there the mover is the coordinate).
// The walk keeps its own stack; each definition is entered once per order.
bool smooths_itself(parse_pde& r, tree* equation, int n) {
    struct item {
        const tree* t;
        int order;  // space derivatives applied above the node, capped at 2
    };
    std::vector<item> stack{{equation, 0}};
    std::vector<std::uint8_t> entered;  // per definition: bit k set once entered at order k
    const paramtable& table = r.forms->params;
    const int limit = treemods::inline_node_budget;
    for (int visited = 0; !stack.empty() && visited < limit; ++visited) {
        item it = stack.back();
        stack.pop_back();
        const tree* t = it.t;
        if (!t) continue;
        int order = std::min(2, it.order + spatial_order(t));
        if (t->op == ops::varble) {
            if (t->index == n && order >= 2) return true;
            continue;
        }
        if (t->op == ops::param) {
            int k = t->index;
            if (k < 1 || k > table.count) continue;
            if (entered.size() <= std::size_t(k)) entered.resize(std::size_t(k) + 1, 0);
            if (entered[std::size_t(k)] & (1u << order)) continue;
            entered[std::size_t(k)] |= std::uint8_t(1u << order);
            stack.push_back({params::param_tree(table, k, 0), order});
            continue;
        }
        if (t->op == ops::subref || !trees::owns_operands(t)) continue;
        for (int k = 1; k <= t->arity && k <= 3; ++k) stack.push_back({t->operand(k), order});
    }
    return false;
}

// Attaches the equation left - right to variable n (the trees are taken),
// wrapped in op when not 0; a vector equation when vector is set.
void attach_equation(parse_pde& r, problem_record& p, int n, tree* left, tree* right, const textloc& at, int wrap,
            bool vector) {
    QV_TRACE("rdexpr::nexteq");
    if (p.variables[n].has_equation) {
        trees::destruct_tree(&left);
        trees::destruct_tree(&right);
        Thrower::parse_error(at, "This Variable already has an associated Equation");
    }
    textloc right_at = right->position;
    tree* node = trees::new_binary(ops::subop, left, right);
    node->position = right_at;
    if (vector) {
        // The classification may raise, and the message names the equation:
        // the tree is freed on the error's way out.
        try {
            if (treeclas::classify_value(r.modifier, node, 0) != Vector)
                Thrower::node_error(node, "Using a scalar equation to define a vector variable");
        } catch (...) {
            trees::destruct_tree(&node);
            throw;
        }
    }
    if (wrap) node = trees::new_unary(node, wrap);
    current_group(p).append(std::uint16_t(n));
    ++p.equation_count;
    formulas& f = forms_of(r);
    variable& v = p.variables[n];
    auto& marks = p.marks[size_t(n - 1)];
    if (v.global) {
        int g = n - p.field_count;
        while (f.global_equations.count < g) f.global_equations.new_constraint();
        f.global_equations.define_constraint(g, node);
    } else {
        if (marks.moving_coordinate > 0 && smooths_itself(r, node, n)) {
            marks.mesh_smoothing = 1;
            p.mesh_smoothing = 1;
        }
        eqnvector& list = p.initial_list ? f.initial_equations : f.equations;
        while (list.count < n) eqns::new_equation(list);
        eqns::set_equation(list, n, node);
    }
    v.has_equation = 1;
    marks.time_derivative = r.has_time_derivative;
}

// The equations of a tag's variable: one per component of a compound.
void tagged_equations(parse_pde& r, problem_record& p, parsevalue& tag, parsevalue& left, parsevalue& right) {
    tree* l = take(left);
    tree* rt = take(right);
    textloc at = right.pos;
    idrec* id = tag.ident;
    int kind = id ? id->kind : ids::NullKind;
    try {
        // Each equation takes copies; the trees read are destroyed here on every way out.
        if (kind == ids::Variable) {
            attach_equation(r, p, id->number, trees::copy_tree(l), trees::copy_tree(rt), at, 0, false);
        } else if (kind == ids::ComplexVariable) {
            attach_equation(r, p, id->number, trees::copy_tree(l), trees::copy_tree(rt), at, ops::realpart, false);
            attach_equation(r, p, id->number + 1, trees::copy_tree(l), trees::copy_tree(rt), at, ops::imagpart, false);
        } else if (kind == ids::VectorVariable) {
            for (int slot = 1; slot <= 3; ++slot)
                if (int c = id->components[slot])
                    attach_equation(r, p, c, trees::copy_tree(l), trees::copy_tree(rt), at, r.component_ops[slot], true);
        } else {
            Thrower::parse_error(tag.pos, parse_pde::messages[5]);
        }
    } catch (...) {
        trees::destruct_tree(&l);
        trees::destruct_tree(&rt);
        throw;
    }
    trees::destruct_tree(&l);
    trees::destruct_tree(&rt);
}

}  // namespace

void rdexpr::starteq(parse_pde& r, parsevalue&) {
    QV_TRACE("rdexpr::starteq");
    build_coords(r);
    r.section = 5;
    r.has_time_derivative = 0;
    problem_record* p = reading::record(r);
    if (!p) return;
    p->groups.Release();
    p->groups.Resize(1, 4);
    p->eqn_group = 1;
    p->initial_list = 0;
    p->lagrangian = 0;
}

void rdexpr::startlageq(parse_pde& r, parsevalue& word, parsevalue&) {
    starteq(r, word);
    if (problem_record* p = reading::record(r)) p->lagrangian = 1;
}

void rdexpr::starteuleq(parse_pde& r, parsevalue& word, parsevalue&) {
    starteq(r, word);
    if (problem_record* p = reading::record(r)) p->lagrangian = 0;
}

void rdexpr::eqtag(parse_pde& r, parsevalue& name, parsevalue& colon) {
    if (reading::record(r) && (r.section < 5 || r.section > 7)) Thrower::parse_error(colon.pos, parse_pde::messages[11]);
    (void)name;
}

void rdexpr::eqtag(parse_pde& r, parsevalue& name, parsevalue&, parsevalue& index, parsevalue&, parsevalue& colon) {
    QV_TRACE("rdexpr::eqtag");
    if (!reading::record(r)) return r.unbuilt();
    if (r.section < 5 || r.section > 7) Thrower::parse_error(colon.pos, parse_pde::messages[11]);
    if (!indexed_var(r, name, index)) Thrower::parse_error(name.pos, "Variable Array name required");
}

void rdexpr::equation(parse_pde& r, parsevalue& left, parsevalue& right) {
    QV_TRACE("rdexpr::equation");
    problem_record* p = reading::record(r);
    if (!p) return;
    if (p->variable_count == 1) {
        if (p->variables[1].has_equation) Thrower::parse_error(right.pos, "Too Many Equations");
        textloc at = right.pos;
        attach_equation(r, *p, 1, take(left), take(right), at, 0, false);
    } else {
        Thrower::parse_error(right.pos,
                             "Each equation must identify its primary variable\n with the prefix 'variable_name :'");
    }
    r.has_time_derivative = 0;
    left.pos = right.pos;
}

void rdexpr::equation2(parse_pde& r, parsevalue& tag, parsevalue& left, parsevalue& right) {
    QV_TRACE("rdexpr::equation2");
    problem_record* p = reading::record(r);
    if (!p) return;
    tagged_equations(r, *p, tag, left, right);
    r.has_time_derivative = 0;
    tag.pos = right.pos;
}

void rdexpr::nexteq(parse_pde&, parsevalue& eqs, parsevalue& eq) {
    eqs.clear();
    parsevalue::transfer(eqs, eq);
}

void rdexpr::nexteq2(parse_pde&, parsevalue& eqs, parsevalue&, parsevalue& eq) {
    eqs.clear();
    parsevalue::transfer(eqs, eq);
}

void rdexpr::groupeq(parse_pde& r, parsevalue&, parsevalue& word) {
    QV_TRACE("rdexpr::groupeq");
    problem_record* p = reading::record(r);
    if (!p) return;
    bool then = word.text == "THEN", finally = word.text == "FINALLY";
    if (!then && !finally) Thrower::parse_error(word.pos, "Second Equal Sign\nDid you start the equation with minus?");
    r.has_time_derivative = 0;
    if (current_group(*p).count() == 0) Thrower::parse_error(word.pos, "Empty Equation List");
    if (then) {
        if (p->eigen) Thrower::parse_error(word.pos, "'THEN' equations are illegal\nin eigenvalue problems");
        r.section = 6;
        int n = p->groups.count() + 1;
        p->groups.Resize(n, n);
        p->eqn_group = n;
    } else {
        r.section = 7;
        p->finally_group.resize(0);
        p->eqn_group = 0;
    }
}

void rdexpr::eqnum(parse_pde& r, parsevalue&) {
    QV_TRACE("rdexpr::eqnum");
    problem_record* p = reading::record(r);
    if (!p) return;
    for (int n = 1; n <= p->variable_count; ++n)
        if (!p->variables[n].has_equation) {
            textloc at = r.source.file() ? r.source.file()->location() : textloc{};
            std::string msg =
                std::string("Variable ") + p->variable_names[n].c_str() + " is not associated with any Equation.";
            Thrower::parse_error(at, msg.c_str());
        }
}

void rdexpr::eqnum1(parse_pde& r, parsevalue& eqs, parsevalue&) { eqnum(r, eqs); }

void rdexpr::every_variable_solved(parse_pde& r, problem_record& p) {
    // The flag of an equation is shared with INITIAL EQUATIONS; the solvers
    // read the equations list alone (and the global equations).
    const eqnvector& list = forms_of(r).equations;
    for (int n = 1; n <= p.variable_count; ++n) {
        const variable& v = p.variables[n];
        const eqn* e = v.global ? nullptr : list.at(n);
        if (v.global ? v.has_equation : e && e->equation) continue;
        std::string msg = std::string("Variable ") + p.variable_names[n].c_str() + " is not associated with any Equation.";
        Thrower::parse_error(v.position, msg.c_str());
    }
}

void rdexpr::startiniteq(parse_pde& r, parsevalue& kw, parsevalue&) {
    QV_TRACE("rdexpr::startiniteq");
    if (r.for_run)
        Thrower::parse_error(kw.pos, "INITIAL EQUATIONS are not solved: give the starting values by INITIAL VALUES");
    build_coords(r);
    r.section = 11;
    problem_record* p = reading::record(r);
    if (!p) return;
    p->initial_group.resize(0);
    p->eqn_group = -1;
    p->initial_list = 1;
    forms_of(r).initial_equations.release();
}

void rdexpr::startconstraint(parse_pde& r, parsevalue&) { r.section = 9; }

namespace {

// One constraint: an integral on the left.
void add_constraint(parse_pde& r, parsevalue& result, parsevalue& left, parsevalue& right) {
    QV_TRACE("rdexpr::constraint");
    if (!reading::record(r)) return r.unbuilt();
    int op = left.tree ? int(left.tree->op) : -1;
    if (op != ops::areaint && op != ops::volint && op != ops::surfint && op != ops::bdryint)
        Thrower::parse_error(left.pos, parse_pde::messages[6]);
    textloc at = right.pos;
    tree* node = trees::new_binary(ops::subop, take(left), take(right));
    node->position = at;
    constrn& list = forms_of(r).constraints;
    list.define_constraint(list.new_constraint(), node);
    result.pos = at;
}

}  // namespace

void rdexpr::constraint1(parse_pde& r, parsevalue& list, parsevalue& left, parsevalue& right) {
    add_constraint(r, list, left, right);
}

void rdexpr::constraint2(parse_pde& r, parsevalue& list, parsevalue&, parsevalue& left, parsevalue& right) {
    add_constraint(r, list, left, right);
}

void rdexpr::startinitial(parse_pde& r, parsevalue&, parsevalue&) {
    QV_TRACE("rdexpr::startinitial");
    build_coords(r);
    r.section = 10;
}

namespace {

// The initial values of a variable's components (the tree is taken).
void initial_values(parse_pde& r, parsevalue& name, tree* t) {
    QV_TRACE("rdexpr::initial_values");
    treevector& values = forms_of(r).initial_values;
    idrec* id = name.ident;
    int kind = id ? id->kind : ids::NullKind;
    if (kind == ids::Variable) {
        eqns::set_initial(values, id->number, t);
    } else if (kind == ids::ComplexVariable) {
        eqns::set_initial(values, id->number + 1, trees::new_unary(trees::copy_tree(t), ops::imagpart));
        eqns::set_initial(values, id->number, trees::new_unary(t, ops::realpart));
    } else if (kind == ids::VectorVariable) {
        bool first = true;
        for (int slot = 1; slot <= 3; ++slot)
            if (int c = id->components[slot]) {
                tree* part = first ? t : trees::copy_tree(t);
                if (first) t = trees::copy_tree(t);
                first = false;
                eqns::set_initial(values, c, trees::new_unary(part, r.component_ops[slot]));
            }
        trees::destruct_tree(&t);
    } else {
        trees::destruct_tree(&t);
        Thrower::parse_error(name.pos, parse_pde::messages[5]);
    }
}

}  // namespace

void rdexpr::initial(parse_pde& r, parsevalue& name, parsevalue&, parsevalue& value) {
    if (!reading::record(r)) return r.unbuilt();
    initial_values(r, name, take(value));
}

void rdexpr::indexedinitial(parse_pde& r, parsevalue& name, parsevalue&, parsevalue& index, parsevalue&,
                            parsevalue&, parsevalue& value) {
    QV_TRACE("rdexpr::indexedinitial");
    if (!reading::record(r)) return r.unbuilt();
    if (!name.ident || name.ident->kind != ids::VariableArray) Thrower::parse_error(name.pos, parse_pde::messages[5]);
    indexed_var(r, name, index);
    initial_values(r, name, take(value));
}

void rdexpr::initialambda(parse_pde& r, parsevalue&, parsevalue&, parsevalue& value) {
    QV_TRACE("rdexpr::initialambda");
    problem_record* p = reading::record(r);
    if (!p) return;
    tree* t = take(value);
    if (FILE* log = current_context()->log_stream) trees::print_tree(t, log, " TREE");
    trees::destruct_tree(&p->lambda_initial);
    p->lambda_initial = t;
}

void rdexpr::stageinit(parse_pde&, parsevalue&, parsevalue&, parsevalue& word) {
    Thrower::parse_error(word.pos, "Unsupported form\nUse DEFINITIONS to create STAGED Initializers");
}

namespace {

// A fit request of the operator over one or two trees (taken); returns its number.
int request_fit(problem_record& p, int op, tree* first, tree* second) {
    fit_request q;
    q.op = op;
    q.first = first;
    q.second = second;
    q.source = first ? first->position : textloc{};
    return p.make_fit(q);
}

// The simplified and classified tree of a cell (taken).
tree* prepared(parse_pde& r, parsevalue& c) {
    if (!c.tree) return take(c);
    // In place in the cell, so that a raising step leaves the tree to the cell.
    c.tree = treesimp::simplify(r.modifier, c.tree);
    treeclas::classify_rhs(r.modifier, c.tree);
    treeclas::classify_value(r.modifier, c.tree, 0);
    return take(c);
}

}  // namespace

namespace {

// A RESOLVE request: the fit of the expression (with a weight when given), listed.
void add_resolve(parse_pde& r, parsevalue& open, parsevalue& expr, parsevalue* weight) {
    QV_TRACE("rdexpr::add_resolve");
    problem_record* p = reading::record(r);
    if (!p) return r.unbuilt();
    tree* w = weight ? prepared(r, *weight) : nullptr;
    int n = request_fit(*p, ops::resolfun, take(expr), w);
    p->resolve_fits.append(std::uint16_t(n));
    open.ival = n;
}

}  // namespace

void rdexpr::resolve1(parse_pde& r, parsevalue& open, parsevalue& expr, parsevalue&) {
    add_resolve(r, open, expr, nullptr);
}

void rdexpr::resolvewt(parse_pde& r, parsevalue& open, parsevalue& expr, parsevalue& weight, parsevalue&) {
    add_resolve(r, open, expr, &weight);
}

void rdexpr::frontdef(parse_pde& r, parsevalue& open, parsevalue& expr, parsevalue& resolution, parsevalue&) {
    QV_TRACE("rdexpr::frontdef");
    problem_record* p = reading::record(r);
    if (!p) return;
    tree* res = prepared(r, resolution);
    int n = request_fit(*p, 0, take(expr), res);
    p->front_fits.append(std::uint16_t(n));
    open.ival = n;
}
