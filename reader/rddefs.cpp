// The DEFINITIONS section: parameters and their region and layer
// redefinitions, names declared without a value, named strings and points,
// functions with arguments, staged values, and the element definitions of
// arrays and matrices.
#include <cmath>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/formulas.h"
#include "expr/records/params.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/trees.h"
#include "reader/grammar/pdeactions.h"
#include "reader/problemrec.h"
#include "reader/rddecl.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"

namespace {

// The parameter table of the reader's problem.
paramtable& table_of(parse_pde& r) {
    r.data();
    if (!r.forms) Thrower::internal_error("The reader has no analysed problem");
    return r.forms->params;
}

// A new parameter record for the identifier; its number must fit 16 bits.
int new_parameter(parse_pde& r, idrec* id, const textloc& pos) {
    int n = table_of(r).new_param(id);
    if (n > 0xFFFF) Thrower::parse_error(pos, "Too many parameters (more than 65535)");
    return n;
}

// The record of a defined name: the outermost scope's entry of that name, else the cell's own.
idrec* defined_name(parse_pde& r, parsevalue& name) {
    if (!name.ident) Thrower::internal_error("A definition without an identifier record");
    // The lexer may have read the name ahead, before an earlier action declared it.
    idrec* known = reading::find_any(r, name.ident->name.c_str());
    return known ? known : name.ident;
}

// Simplifies and classifies a definition's tree.
tree* prepare(parse_pde& r, tree*& t) {
    if (!t) return t;
    // In place: when a step raises, the cell still owns the whole tree.
    t = treesimp::simplify(r.modifier, t);
    treeclas::classify_rhs(r.modifier, t);
    treeclas::classify_value(r.modifier, t, 0);
    return t;
}

// Whether the parameter was declared without a value (its tree is an undef leaf).
bool declared_only(const idrec* id) { return id->kind == ids::Parameter && id->value && id->value->op == ops::undef; }

// Removes a parameter number from the list of declared parameters.
void undeclare(problem_record* p, int n) {
    if (!p) return;
    nvector& list = p->declared_params;
    for (int i = 1; i <= list.count(); ++i)
        if (list[i] == n) {
            for (int j = i; j < list.count(); ++j) list[j] = list[j + 1];
            list.resize(list.count() - 1);
            return;
        }
}

}  // namespace

void rdexpr::startdef(parse_pde& r, parsevalue&) {
    QV_TRACE("rdexpr::startdef");
    // A reader bound to no problem record reads the section's grammar only.
    if (!reading::record(r)) r.unbuilt();
    build_coords(r);
    r.region = 0;
    r.modifier.compartment = 0;
    r.section = 2;
}

void rdexpr::define(parse_pde& r, parsevalue& name, parsevalue&, parsevalue& expr) {
    QV_TRACE("rdexpr::define");
    if (!reading::record(r)) return r.unbuilt();
    idrec* id = defined_name(r, name);
    paramtable& table = table_of(r);
    tree* t = prepare(r, expr.tree);
    expr.tree = nullptr;
    // A layer block of BOUNDARIES redefines for its layer, in every region
    // when it stands outside a region block.
    if (r.region == 0 && r.layer == 0) {
        int n;
        if (id->kind == ids::NullKind) {
            id = reading::enter_inner(r, name);
            n = new_parameter(r, id, name.pos);
        } else if (declared_only(id)) {
            n = id->number;
            undeclare(reading::record(r), n);
        } else {
            trees::destruct_tree(&t);
            reading::already_defined(name.pos);
        }
        int kind = ids::Parameter;
        if (t && t->value_class == Array) kind = ids::ArrayName;
        if (t && t->value_class == Matrix) kind = ids::MatrixName;
        id->set(kind, n, 0, 0, t);
        params::define_param(table, n, 0, 0, t);
    } else {
        if (id->kind == ids::NullKind) {
            trees::destruct_tree(&t);
            std::string msg = std::string("Undefined Name: ") + id->name.c_str() + "\n";
            Thrower::parse_error(name.pos, msg.c_str());
        }
        if (id->kind != ids::Parameter) {
            trees::destruct_tree(&t);
            Thrower::parse_error(name.pos, parse_pde::messages[10]);
        }
        if (params::define_param(table, id->number, r.region, r.layer, t)) reading::already_defined(name.pos);
        id->value = t;
    }
    // The cell keeps a copy: a cascaded definition defines the outer name from it.
    trees::destruct_tree(&name.tree);
    name.tree = trees::copy_tree(t);
    name.ident = id;
    name.pos = expr.pos;
    name.ival = 0;
}

void rdexpr::declare(parse_pde& r, parsevalue& name) {
    QV_TRACE("rdexpr::declare");
    if (!reading::record(r)) return r.unbuilt();
    problem_record* p = reading::record(r);
    idrec* id = defined_name(r, name);
    if (r.region != 0 || id->kind != ids::NullKind) reading::already_defined(name.pos);
    id = reading::enter_inner(r, name);
    int n = new_parameter(r, id, name.pos);
    tree* t = leaf(ops::undef, 0, name.pos, &id->name);
    id->set(ids::Parameter, n, 0, 0, t);
    params::define_param(table_of(r), n, 0, 0, t);
    if (p) p->declared_params.append(std::uint16_t(n));
}

namespace {

// The checks of a named string or point: only in DEFINITIONS, and a new name.
idrec* new_named_value(parse_pde& r, parsevalue& name) {
    if (r.region != 0) Thrower::parse_error(name.pos, "This definition must appear in the DEFINITIONS section");
    idrec* id = defined_name(r, name);
    if (id->kind != ids::NullKind) reading::already_defined(name.pos);
    return reading::enter_inner(r, name);
}

}  // namespace

void rdexpr::namestring(parse_pde& r, parsevalue& name, parsevalue&, parsevalue& text) {
    QV_TRACE("rdexpr::namestring");
    if (!reading::record(r)) return r.unbuilt();
    idrec* id = new_named_value(r, name);
    paramtable& table = table_of(r);
    int n = new_parameter(r, id, name.pos);
    bstring kept;
    kept.copy(text.text);
    params::define_string_param(table, n, 0, 0, kept);
    tree* t = leaf(ops::treestring, 0, name.pos, &id->name);
    // The leaf refers to the text the parameter record keeps.
    t->word(1) = reinterpret_cast<std::intptr_t>(&table[n].text);
    table[n].definition = t;
    id->set(ids::StringParameter, 0, 0, 0, t);
    name.ident = id;
    name.text.move(text.text);
    name.pos = text.pos;
    name.ival = 2;
}

void rdexpr::namepoint(parse_pde& r, parsevalue& name, parsevalue&, parsevalue&, parsevalue& point) {
    QV_TRACE("rdexpr::namepoint");
    if (!reading::record(r)) return r.unbuilt();
    idrec* id = new_named_value(r, name);
    int n = new_parameter(r, id, name.pos);
    tree* t = point.tree;
    point.tree = nullptr;
    int size = t && t->op == ops::vector ? t->arity : t && t->op == ops::pointval ? point.count : 0;
    id->set(ids::PointParameter, n, 0, 0, t);
    id->size = std::uint16_t(size);
    params::define_param(table_of(r), n, 0, 0, t);
    trees::destruct_tree(&name.tree);
    name.tree = trees::copy_tree(t);
    name.ident = id;
    name.pos = point.pos;
    name.ival = 1;
}

void rdexpr::cascade(parse_pde& r, parsevalue& outer, parsevalue& eq, parsevalue& inner) {
    QV_TRACE("rdexpr::cascade");
    if (!reading::record(r)) return r.unbuilt();
    switch (inner.ival) {
    case 0: define(r, outer, eq, inner); break;
    case 1: namepoint(r, outer, eq, eq, inner); break;
    case 2: namestring(r, outer, eq, inner); break;
    default: Thrower::parse_error(inner.pos, "This definition cannot be cascaded.");
    }
}

// ---- functions with arguments ----

void rdexpr::deffunc(parse_pde& r, parsevalue& name, parsevalue&) {
    QV_TRACE("rdexpr::deffunc");
    if (!reading::record(r)) return r.unbuilt();
    idrec* id = defined_name(r, name);
    if (id->kind != ids::NullKind) reading::already_defined(name.pos);
    id = reading::enter_inner(r, name);
    int n = new_parameter(r, id, name.pos);
    // Argument k of function f is numbered f * 16 + k in 16 bits.
    if (n > 0xFFF) Thrower::parse_error(name.pos, "Too many functions (more than 4095)");
    id->set(ids::FunctionParameter, n, 0, 0, nullptr);
    name.ident = id;
    name.ival = n;
    r.arg_count = 0;
    r.scopes->nest();
}

namespace {

// Arguments a user function may take.
constexpr int max_function_arguments = 8;

// One argument name of the function being defined.
void function_argument(parse_pde& r, parsevalue& header, parsevalue& arg) {
    if (!arg.ident) Thrower::internal_error("A function argument without an identifier record");
    // An argument may reuse a name defined outside: it gets its own record
    // in the argument scope, which the body searches first.
    SYMtable* scope = r.scopes->innermost();
    if (scope->find(arg.ident->name.c_str())) reading::already_defined(arg.pos);
    // The argument mask holds one bit per argument.
    if (r.arg_count >= max_function_arguments) Thrower::parse_error(arg.pos, "A function has at most 8 arguments");
    idrec* id;
    if (arg.ident->kind == ids::NullKind) {
        id = reading::enter_inner(r, arg);
    } else {
        id = new idrec(arg.ident->name.c_str());
        scope->insert(id);
    }
    ++r.arg_count;
    r.arg_names[r.arg_count] = id;
    id->set(ids::FunctionArgument, header.ival * 16 + r.arg_count, 0, 0, nullptr);
}

}  // namespace

void rdexpr::defarg1(parse_pde& r, parsevalue& header, parsevalue& arg) {
    QV_TRACE("rdexpr::defarg1");
    if (!reading::record(r)) return r.unbuilt();
    r.arg_count = 0;
    function_argument(r, header, arg);
}

void rdexpr::defarg2(parse_pde& r, parsevalue& header, parsevalue&, parsevalue& arg) {
    QV_TRACE("rdexpr::defarg2");
    if (!reading::record(r)) return r.unbuilt();
    function_argument(r, header, arg);
}

void rdexpr::lastarg(parse_pde& r, parsevalue& header, parsevalue&) {
    if (!reading::record(r)) return r.unbuilt();
    if (header.ident) header.ident->sub1 = std::uint8_t(r.arg_count);
}

namespace {

// Ends a function definition: the argument mask, and the argument names vanish.
void close_function(parse_pde& r, idrec* id) {
    if (id && r.arg_count > 0) id->argmask = std::uint8_t(1u << (r.arg_count - 1));
    r.arg_count = 0;
    for (auto& a : r.arg_names) a = nullptr;
    r.pop_scope();
}

}  // namespace

void rdexpr::fdefine(parse_pde& r, parsevalue& header, parsevalue&, parsevalue& body) {
    QV_TRACE("rdexpr::fdefine");
    if (!reading::record(r)) return r.unbuilt();
    if (header.ival < 1) Thrower::parse_error(header.pos, parse_pde::messages[2]);
    tree* t = prepare(r, body.tree);
    body.tree = nullptr;
    params::define_param(table_of(r), header.ival, r.region, r.layer, t);
    if (header.ident) header.ident->value = t;
    header.pos = body.pos;
    close_function(r, header.ident);
}

void rdexpr::sdefine(parse_pde& r, parsevalue& header, parsevalue&, parsevalue& text) {
    QV_TRACE("rdexpr::sdefine");
    if (!reading::record(r)) return r.unbuilt();
    if (header.ival < 1) Thrower::parse_error(header.pos, parse_pde::messages[2]);
    if (params::define_string_param(table_of(r), header.ival, r.region, r.layer, text.text))
        reading::already_defined(header.pos);
    if (header.ident) header.ident->kind = ids::String;
    close_function(r, header.ident);
}

// ---- staged values ----

void rdexpr::stage1(parse_pde& r, parsevalue& name, parsevalue&, parsevalue& word, parsevalue&, parsevalue& value) {
    QV_TRACE("rdexpr::stage1");
    if (!reading::record(r)) return r.unbuilt();
    reader_problem& p = r.data();
    if (p.time_dependent) Thrower::parse_error(word.pos, "Time Dependent Problems Cannot Be Staged.");
    idrec* id = defined_name(r, name);
    if (id->kind != ids::NullKind) reading::already_defined(name.pos);
    if (r.section == 1) {
        const char* n = id->name.c_str();
        if (std::string_view(n) != "ERRLIM" && std::string_view(n) != "XERRLIM" && std::string_view(n) != "TERRLIM")
            Thrower::parse_error(name.pos, "This Selector cannot be staged");
    }
    id = reading::enter_inner(r, name);
    int n = new_parameter(r, id, name.pos);
    tree* t = value.tree;
    value.tree = nullptr;
    id->set(ids::StagedParameter, n, 0, 0, t);
    params::define_param(table_of(r), n, 0, 0, t);
    r.stage_count = 1;
    name.ident = id;
    name.tree = trees::copy_tree(t);
    name.pos = value.pos;
}

namespace {

// Appends one more staged value (a tree the record takes) to the list.
void stage_value(parse_pde& r, parsevalue& list, tree* t, const textloc& pos) {
    int n = new_parameter(r, list.ident, pos);
    params::define_param(table_of(r), n, 0, 0, t);
    ++r.stage_count;
    trees::destruct_tree(&list.tree);
    list.tree = trees::copy_tree(t);
    list.pos = pos;
}

}  // namespace

void rdexpr::stage2(parse_pde& r, parsevalue& list, parsevalue&, parsevalue& value) {
    QV_TRACE("rdexpr::stage2");
    if (!reading::record(r)) return r.unbuilt();
    tree* t = value.tree;
    value.tree = nullptr;
    stage_value(r, list, t, value.pos);
}

void rdexpr::stage2a(parse_pde& r, parsevalue& list, parsevalue& value) {
    QV_TRACE("rdexpr::stage2a");
    if (!reading::record(r)) return r.unbuilt();
    tree* t = value.tree;
    value.tree = nullptr;
    stage_value(r, list, t, value.pos);
}

void rdexpr::stage3(parse_pde& r, parsevalue& list, parsevalue&, parsevalue& step_cell, parsevalue&,
                    parsevalue& end_cell) {
    QV_TRACE("rdexpr::stage3");
    if (!reading::record(r)) return r.unbuilt();
    double start;
    if (!if_constant(r, list.tree, start)) Thrower::parse_error(list.pos, parse_pde::messages[7]);
    textloc at = end_cell.pos;
    textloc step_at = step_cell.pos;
    double step = constize(r, step_cell);
    double end = constize(r, end_cell);
    // A step that never reaches the end is refused rather than giving an empty list.
    if (step == 0) Thrower::parse_error(step_at, "A STAGED step of 0 never reaches its end");
    if ((end - start) * step < 0) Thrower::parse_error(step_at, "The STAGED step moves away from its end");
    // The limit lies a tenth of a step beyond the end, so an accumulated
    // rounding error still includes the end itself.
    double limit = end + 0.1 * step;
    double value = start + step;
    int added = 0;
    while (step > 0 ? value <= limit : value >= limit) {
        if (++added > 100000) Thrower::parse_error(at, "Too many STAGED values (more than 100000)");
        stage_value(r, list, trees::make_constant(value), at);
        value += step;
    }
}

void rdexpr::stagex(parse_pde& r, parsevalue& list, parsevalue& close) {
    QV_TRACE("rdexpr::stagex");
    if (!reading::record(r)) return r.unbuilt();
    reader_problem& p = r.data();
    if (p.stages > 0 && r.stage_count < p.stages) Thrower::parse_error(close.pos, "Not Enough STAGE Values.");
    if (p.shortest_stage_list == 0 || p.shortest_stage_list > r.stage_count) p.shortest_stage_list = r.stage_count;
    (void)list;
}

// ---- element definitions ----

void rdexpr::arrayelement(parse_pde& r, parsevalue& name, parsevalue&, parsevalue& index, parsevalue&,
                          parsevalue&, parsevalue& value) {
    QV_TRACE("rdexpr::arrayelement");
    if (!reading::record(r)) return r.unbuilt();
    textloc at = index.pos;
    double k = std::trunc(constize(r, index));
    idrec* id = name.ident;
    if (!id || id->kind != ids::ArrayName || id->number < 1)
        Thrower::parse_error(name.pos, "Invalid ARRAY Identifier");
    param& rec = table_of(r)[id->number];
    if (!(k >= 1 && k <= rec.elements.count)) Thrower::parse_error(at, "Invalid ARRAY Index");
    rec.listed = 1;
    int i = int(k);
    trees::destruct_tree(&rec.elements.items[i]);
    rec.elements.items[i] = value.tree;
    value.tree = nullptr;
}

void rdexpr::matrixelement(parse_pde& r, parsevalue& name, parsevalue&, parsevalue& row, parsevalue& col,
                           parsevalue&, parsevalue&, parsevalue& value) {
    QV_TRACE("rdexpr::matrixelement");
    if (!reading::record(r)) return r.unbuilt();
    double i = std::trunc(constize(r, row));
    double j = std::trunc(constize(r, col));
    idrec* id = name.ident;
    if (!id || id->kind != ids::MatrixName || id->number < 1)
        Thrower::parse_error(name.pos, "Invalid MATRIX Identifier");
    param& rec = table_of(r)[id->number];
    if (!(i >= 1 && i <= rec.matrix.count)) Thrower::parse_error(name.pos, "Invalid MATRIX Index");
    treevector& line = rec.matrix[int(i)];
    if (!(j >= 1 && j <= line.count)) Thrower::parse_error(name.pos, "Invalid MATRIX Index");
    trees::destruct_tree(&line.items[int(j)]);
    line.items[int(j)] = value.tree;
    value.tree = nullptr;
}

void rdexpr::redefbuiltin(parse_pde& r, parsevalue& name, parsevalue&, parsevalue&) {
    if (reading::record(r)) Thrower::parse_error(name.pos, "Attempting to redefine a built-in function name.");
}
