// Names in expressions: identifiers by the kind of their record, the names
// defined on first use, older time levels, indexed names, the reserved
// words of the time step, stage, eigenvalue, mode and volume Jacobian,
// literals, JUMP and CONST; and the constant evaluation through which every
// action turns an expression into a number.
//
// The reader's view of its problem (reader_problem) and the evaluation
// context of the constants are made here on first use.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/treeval.h"
#include "expr/records/params.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/trees.h"
#include "reader/grammar/pdeactions.h"
#include "reader/nearname.h"
#include "reader/rddecl.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"
#include "reader/rdproblem.h"

reader_problem& parse_pde::data() {
    if (auto* p = dynamic_cast<reader_problem*>(problem)) {
        if (!p->forms) {
            p->own_forms = std::make_unique<formulas>();
            p->forms = p->own_forms.get();
        }
        if (!forms) forms = p->forms;
        return *p;
    }
    if (!own_problem_) {
        own_problem_ = std::make_unique<reader_problem>();
        reader_problem& p = *own_problem_;
        if (problem) p.dimension = problem->dimension;
        if (!forms) {
            p.own_forms = std::make_unique<formulas>();
            forms = p.own_forms.get();
        }
        p.forms = forms;
        if (!problem) modifier.setup(&p, 0, 0);
    }
    return *own_problem_;
}

evalcontext& parse_pde::context() {
    reader_problem& p = data();
    if (!context_) {
        context_ = std::make_unique<evalcontext>();
        treeval::bind_context(*context_, &p, &forms->params);
        context_->point = &p.eval_point;
        context_->cell = &p.eval_cell;
    }
    return *context_;
}

void parse_pde::reset_state() {
    section = region = layer = stage_count = 0;
    declared_rows = declared_columns = arg_count = 0;
    for (int i = 0; i <= 10; ++i) arg_names[i] = outer_names[i] = nullptr;
    sum_count = 0;
    declared_values = 0;
    time_range_set = has_time_derivative = 0;
    loops.destruct();
    plot.reset();
    tabling.reset();
    // The problem view a reader owns lives as long as the reader, like the
    // names its reads entered in the outermost scope.
}

namespace {

// The name the script declared that lies nearest to an undefined one: within
// one edit for names of up to four letters, two for longer ones ("" none).
std::string nearest_declared(parse_pde& r, std::string_view name) {
    // Long names are not compared: the table of edits grows with both lengths.
    if (!r.scopes || name.size() > 64) return "";
    const std::size_t most = nearname::allowed_edits(name);
    std::size_t best = most + 1;
    std::string found;
    std::vector<const SYMnode*> pending;
    for (int k = 1; k <= r.scopes->count; ++k) {
        if (r.scopes->tables[k] && r.scopes->tables[k]->root) pending.push_back(r.scopes->tables[k]->root);
        while (!pending.empty()) {
            const SYMnode* n = pending.back();
            pending.pop_back();
            if (n->left) pending.push_back(n->left);
            if (n->right) pending.push_back(n->right);
            const auto* id = dynamic_cast<const identity*>(n);
            if (!id) continue;
            switch (id->kind) {
                case ids::Coordinate: case ids::Variable: case ids::Parameter: case ids::StagedParameter:
                case ids::PointParameter: case ids::ComplexParameter: case ids::StringParameter:
                case ids::ArrayName: case ids::MatrixName: case ids::VariableArray: case ids::ComplexVariable:
                case ids::VectorVariable: break;
                default: continue;
            }
            std::string_view candidate = n->name.view();
            if (candidate == name || candidate.empty()) continue;
            if (candidate.size() > name.size() + most || name.size() > candidate.size() + most) continue;
            std::size_t d = nearname::edit_distance(name, candidate);
            if (d < best || (d == best && !found.empty() && candidate < found)) {
                best = d;
                found = std::string(candidate);
            }
        }
    }
    return best <= most ? found : "";
}


// The leaf of a variable (an eigenvector leaf when the problem has modes), named.
tree* variable_leaf(parse_pde& r, int v, const textloc& pos, const bstring* name) {
    reader_problem& p = r.data();
    const bstring* shown = p.variable_name(v);
    if (!shown) shown = name;
    return rdexpr::leaf(p.modes > 0 ? ops::eigvec : ops::varble, v, pos, shown);
}

// A named coordinate leaf k (1..4).
tree* coordinate_leaf(parse_pde& r, int k, const textloc& pos) {
    reader_problem& p = r.data();
    static const int codes[5] = {0, ops::xcoord, ops::ycoord, ops::zcoord, ops::tcoord};
    const bstring* name = k <= p.coord_names.count() ? &p.coord_names[k] : nullptr;
    return rdexpr::leaf(codes[k], 0, pos, name);
}

}  // namespace

void rdexpr::identifier(parse_pde& r, parsevalue& cell) {
    QV_TRACE("rdexpr::identifier");
    idrec* id = cell.ident;
    if (!id) Thrower::parse_error(cell.pos, "Bad Identifier Class");
    const textloc& pos = cell.pos;
    trees::destruct_tree(&cell.tree);
    switch (id->kind) {
        case ids::NullKind: default_names(r, cell, id, pos); return;
        case ids::Literal:
            cell.tree = trees::copy_tree(id->value);
            if (cell.tree) cell.tree->position = pos;
            return;
        case ids::Coordinate:
            if (id->number < 1 || id->number > 4) Thrower::parse_error(pos, "Bad Identifier Class");
            cell.tree = coordinate_leaf(r, id->number, pos);
            cell.tree->name = &id->name;
            if (id->number == 4) set_timedep(r, pos);
            return;
        case ids::Variable: cell.tree = variable_leaf(r, id->number, pos, &id->name); return;
        case ids::Parameter: cell.tree = leaf(ops::param, id->number, pos, &id->name); return;
        case ids::StagedParameter: cell.tree = leaf(ops::stageparam, id->number, pos, &id->name); return;
        case ids::FunctionArgument: cell.tree = leaf(ops::fargop, id->number, pos, &id->name); return;
        case ids::ArrayName: cell.tree = leaf(ops::arrayref, id->number, pos, &id->name); return;
        case ids::MatrixName: cell.tree = leaf(ops::matrixref, id->number, pos, &id->name); return;
        case ids::RepeatVariable: {
            if (id->number < 1 || id->number > r.loops.count()) UNCLE("REPEAT variable without its loop");
            double v = r.loops[id->number].value;
            cell.tree = leaf(ops::realval, id->number, pos, &id->name);
            cell.tree->u.value = v;
            cell.number = v;
            return;
        }
        case ids::SumVariable: cell.tree = leaf(ops::sumvar, id->number, pos); return;
        case ids::VariableArray:
            cell.tree = leaf(ops::varrayref, id->number, pos, &id->name);
            cell.tree->word(1) = 0;
            cell.tree->word(2) = id->size;
            return;
        case ids::ComplexVariable: {
            tree* n = leaf(ops::complexval, 0, pos);
            cell.tree = n;
            n->operand(1) = variable_leaf(r, id->number, pos, nullptr);
            n->operand(2) = variable_leaf(r, id->number + 1, pos, nullptr);
            return;
        }
        case ids::VectorVariable: {
            tree* n = leaf(ops::vector, 0, pos);
            cell.tree = n;
            for (int k = 1; k <= 3; ++k)
                if (id->components[k]) n->operand(k) = variable_leaf(r, id->components[k], pos, nullptr);
            return;
        }
        default: Thrower::parse_error(pos, "Bad Identifier Class");
    }
}

namespace {

// The outermost scope of the reader's names, made when there is none.
SYMtable& outermost(parse_pde& r) {
    if (r.scopes->count == 0) r.scopes->nest();
    return *r.scopes->tables[1];
}

// A constant leaf at pos whose value the cell carries too.
void setting_leaf(parsevalue& cell, double v, const textloc& pos) {
    cell.tree = rdexpr::leaf(ops::realval, 0, pos);
    cell.tree->u.value = v;
    cell.number = v;
}

// Makes the record a global parameter defined by the tree; the cell gets its leaf.
void define_on_first_use(parse_pde& r, parsevalue& cell, idrec* id, tree* t, const textloc& pos) {
    QV_TRACE("rdexpr::define_on_first_use");
    idrec* owned = r.adopt(id);
    if (owned) {
        trees::destruct_tree(&owned->value);
        // An insert that finds the name deletes the new record: go on with the one it holds.
        id = dynamic_cast<idrec*>(outermost(r).insert(owned));
        cell.ident = id;
    }
    paramtable& table = r.forms->params;
    int n = table.new_param(id);
    if (n > 0xFFFF) Thrower::parse_error(pos, "Too many parameters");
    treeclas::classify_rhs(r.modifier, t);
    treeclas::classify_value(r.modifier, t, 0);
    params::define_param(table, n, 0, 0, t);
    id->set(ids::Parameter, n, 0, 0, t);
    cell.tree = rdexpr::leaf(ops::param, n, pos, &id->name);
}

}  // namespace

void rdexpr::default_names(parse_pde& r, parsevalue& cell, idrec* id, const textloc& pos) {
    QV_TRACE("rdexpr::default_names");
    build_coords(r);
    // The name may have been read before the coordinates it names were entered.
    if (auto* now = dynamic_cast<idrec*>(r.scopes->find(id->name.view(), id->hash)); now && now != id &&
                                                                                       now->kind != ids::NullKind) {
        cell.ident = now;
        identifier(r, cell);
        return;
    }
    reader_problem& p = r.data();
    const bstring& name = id->name;
    if (p.coord_names.count() >= 4 && p.coord_names[4].length > 0 && name == p.coord_names[4]) {
        register_time(r);
        set_timedep(r, pos);
        cell.tree = coordinate_leaf(r, 4, pos);
        return;
    }
    tree* t = nullptr;
    if (name == "R") {
        t = leaf(ops::vlength, 0, pos);
        tree* v = leaf(ops::vector, 0, pos);
        t->operand(1) = v;
        int d = p.dimension < 1 ? 1 : p.dimension > 3 ? 3 : p.dimension;
        v->arity = std::uint8_t(d);
        for (int k = 1; k <= d; ++k) v->operand(k) = coordinate_leaf(r, k, pos);
    } else if (name == "THETA") {
        t = leaf(ops::atan2op, 0, pos);
        t->operand(1) = coordinate_leaf(r, 2, pos);
        t->operand(2) = coordinate_leaf(r, 1, pos);
    } else if (name == "STARTTIME" || name == "ENDTIME") {
        tcheck(r, pos);
        setting_leaf(cell, name == "STARTTIME" ? p.start_time : p.end_time, pos);
    } else if (name == "ERRLIM") {
        setting_leaf(cell, p.errlim != 0 ? p.errlim : p.preset_errlim, pos);
    } else if (name == "XERRLIM" || name == "TERRLIM") {
        treeval::eval_errlims(r.context());
        setting_leaf(cell, name == "XERRLIM" ? p.xerrlim : p.terrlim, pos);
    } else if (name == "ERROR") {
        p.error_requested = 1;
        t = leaf(ops::error, 0, pos);
    } else if (r.unbuilt_count > 0) {
        // Development aid: while some declaring actions are not built, a
        // name they would have declared reads as an undefined parameter leaf.
        cell.tree = rdexpr::placeholder(r, id, pos);
        return;
    } else {
        std::string msg = "Undefined Name: " + std::string(name.view()) + "\n";
        if (name == "LAMBDA" || name == "MODE")
            msg += std::string(name.view()) +
                   " is known only in an eigenvalue problem: ask for the modes under SELECT,\n"
                   "as in\n    SELECT\n        MODES = 4\n(see docs/language.md).\n";
        else if (name == "VOLJ")
            msg += "VOLJ is known only after SELECT USEVOLJ (see docs/language.md).\n";
        else if (std::string near = nearest_declared(r, name.view()); !near.empty())
            msg += "Did you mean " + near + "?\n";
        Thrower::parse_error(pos, msg.c_str());
    }
    if (cell.tree) {
        t = cell.tree;
        cell.tree = nullptr;
    }
    define_on_first_use(r, cell, id, t, pos);
}

tree* rdexpr::placeholder(parse_pde& r, idrec* id, const textloc& pos) {
    r.unbuilt();
    return leaf(ops::realzero, 0, pos, id ? &id->name : nullptr);
}

void rdexpr::set_timedep(parse_pde& r, const textloc& pos) {
    reader_problem& p = r.data();
    if (p.stages > 0 || p.shortest_stage_list > 0)
        Thrower::parse_error(pos, "Staged Problems Cannot Be Time Dependent.");
    if (p.time_dependent) return;
    p.time_dependent = 1;
    // The time coordinate's name must still be free: a parameter or variable
    // of that name would be hidden by the coordinate.
    const char* name = p.coord_names.count() >= 4 && p.coord_names[4].length > 0 ? p.coord_names[4].c_str() : "T";
    if (idrec* id = reading::find_outer(r, name); id && id->kind != ids::NullKind && id->kind != ids::Coordinate) {
        std::string msg = std::string("Duplicate use of time variable ") + name;
        Thrower::parse_error(pos, msg.c_str());
    }
    register_time(r);
}

void rdexpr::tcheck(parse_pde& r, const textloc& pos) {
    if (r.data().time_dependent && !r.time_range_set) Thrower::parse_error(pos, "No Time Range Has been Specified");
}

namespace {

// The time level of a literal cell: truncated, below 4.
int time_level(const parsevalue& lit) {
    double v = std::trunc(lit.number);
    if (!(v < 4) || v < 0) Thrower::parse_error(lit.pos, "Illegal time index");
    return int(v);
}

}  // namespace

void rdexpr::oldvar(parse_pde& r, parsevalue& name, parsevalue& sharp, parsevalue& lit) {
    QV_TRACE("rdexpr::oldvar");
    if (!name.ident || name.ident->kind != ids::Variable)
        Thrower::parse_error(name.pos, "The name of a VARIABLE is required");
    if (!r.data().time_dependent) Thrower::parse_error(sharp.pos, parse_pde::messages[15]);
    int level = time_level(lit);
    trees::destruct_tree(&name.tree);
    name.tree = leaf(ops::varble, name.ident->number, name.pos, &name.ident->name);
    name.tree->word(1) = level;
    name.pos = lit.pos;
}

void rdexpr::indexed(parse_pde& r, parsevalue& name, parsevalue& open, parsevalue& index, parsevalue& close) {
    QV_TRACE("rdexpr::indexed");
    idrec* id = name.ident;
    int kind = id ? id->kind : ids::NullKind;
    if (kind == ids::ArrayName) {
        trees::destruct_tree(&name.tree);
        name.tree = leaf(ops::arrayix, id->number, name.pos, &id->name);
        name.tree->operand(1) = index.tree;
        index.tree = nullptr;
    } else if (kind == ids::NullKind && r.unbuilt_count > 0) {
        // Development aid, as for plain names: a name that an action not
        // built yet would have declared reads as an undefined parameter leaf.
        trees::destruct_tree(&index.tree);
        trees::destruct_tree(&name.tree);
        name.tree = placeholder(r, id, name.pos);
    } else if (kind == ids::VariableArray) {
        // The elements live in the read's own outermost scope, like every variable.
        indexed_var(r, name, index);
        identifier(r, name);
    } else {
        Thrower::parse_error(open.pos, "Name is not an ARRAY");
    }
    name.pos = close.pos;
}

namespace {

// A reserved word's leaf at the word's position.
void reserved(parsevalue& word, int op, int index = 0) {
    trees::destruct_tree(&word.tree);
    word.tree = rdexpr::leaf(op, index, word.pos);
}

}  // namespace

void rdexpr::dtvar(parse_pde&, parsevalue& word) { reserved(word, ops::deltat); }

void rdexpr::olddtvar(parse_pde&, parsevalue& word, parsevalue&, parsevalue& lit) {
    reserved(word, ops::deltat, time_level(lit));
    word.pos = lit.pos;
}

void rdexpr::stagevar(parse_pde&, parsevalue& word) { reserved(word, ops::stageval); }
void rdexpr::lambdavar(parse_pde&, parsevalue& word) { reserved(word, ops::lambda); }
void rdexpr::modevar(parse_pde&, parsevalue& word) { reserved(word, ops::mode); }
void rdexpr::voljvar(parse_pde&, parsevalue& word) { reserved(word, ops::voljac); }

void rdexpr::jumper(parse_pde&, parsevalue& word, parsevalue&, parsevalue& name, parsevalue& close) {
    QV_TRACE("rdexpr::jumper");
    idrec* id = name.ident;
    int kind = id ? id->kind : ids::NullKind;
    if (kind != ids::Variable && kind != ids::ComplexVariable && kind != ids::VectorVariable &&
        kind != ids::VariableArray)
        Thrower::parse_error(name.pos, "The name of a VARIABLE is required");
    reserved(word, ops::jump, id->number);
    word.tree->name = &id->name;
    word.tree->rhs_class = Varex;
    word.tree->value_class = Scalar;
    word.pos = close.pos;
}

void rdexpr::litint(parse_pde&, parsevalue& lit) { lit.number = double(lit.ival); }

void rdexpr::litflt(parse_pde&, parsevalue&) {}

void rdexpr::literal(parse_pde&, parsevalue& lit) {
    trees::destruct_tree(&lit.tree);
    lit.tree = leaf(ops::realval, 0, lit.pos);
    lit.tree->u.value = lit.number;
}

void rdexpr::constfun(parse_pde& r, parsevalue& word, parsevalue&, parsevalue& c, parsevalue& close) {
    QV_TRACE("rdexpr::constfun");
    double v = constize(r, c);
    trees::destruct_tree(&word.tree);
    word.tree = leaf(ops::realval, 0, close.pos);
    word.tree->u.value = v;
    word.pos = close.pos;
}

namespace {

// Simplifies and classifies a tree in place.  The pointer always holds the
// whole tree, so that a caller can release it when a step raises.
void prepare_constant(parse_pde& r, tree*& t) {
    t = treesimp::simplify(r.modifier, t);
    treeclas::classify_rhs(r.modifier, t);
    treeclas::classify_value(r.modifier, t, 0);
    params::trace_params(r.forms->params, t, r.forms->params.used);
}

// The value of a prepared constant tree in the current region.
double evaluate_constant(parse_pde& r, tree* t) {
    return treeval::eval_at_in(r.context(), t, 0, 0, 0, r.region);
}

}  // namespace

double rdexpr::constize(parse_pde& r, tree* t, const textloc& pos) {
    QV_TRACE("rdexpr::constize");
    if (!t) Thrower::parse_error(pos, parse_pde::messages[7]);
    r.data();
    double v;
    try {
        prepare_constant(r, t);
        if (t->rhs_class != Constex) Thrower::parse_error(pos, parse_pde::messages[7]);
        v = evaluate_constant(r, t);
    } catch (...) {
        trees::destruct_tree(&t);
        throw;
    }
    trees::destruct_tree(&t);
    return v;
}

double rdexpr::constize(parse_pde& r, parsevalue& cell) {
    tree* t = cell.tree;
    cell.tree = nullptr;
    return constize(r, t, cell.pos);
}

bool rdexpr::if_constant(parse_pde& r, tree* t, double& value) {
    QV_TRACE("rdexpr::if_constant");
    if (!t) return false;
    r.data();
    // The caller keeps its tree: a simplified copy is evaluated.
    tree* copy = trees::copy_tree(t);
    bool constant = false;
    try {
        prepare_constant(r, copy);
        constant = copy->rhs_class == Constex;
        if (constant) value = evaluate_constant(r, copy);
    } catch (...) {
        trees::destruct_tree(&copy);
        throw;
    }
    trees::destruct_tree(&copy);
    return constant;
}
