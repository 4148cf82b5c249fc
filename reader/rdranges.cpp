// The running-name ranges of VERSUS fills: "x (values)", "x (array)" and the
// name of an array alone.  Each enters the running name as an argument of the
// fill in its own scope, so that the fill's expression reads it as the running
// value, remembers the identifier it hides, and leaves the constant values of
// the range in the cell.  The ranges of a TABULATE reference belong to the
// table actions, which are not built yet; there a range is only read.
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/formulas.h"
#include "expr/tables/tablemods.h"
#include "reader/grammar/idrec.h"
#include "reader/grammar/pdeactions.h"
#include "reader/problemrec.h"
#include "reader/rdpde.h"

namespace {

// The fills' running values are arguments of this function number.
constexpr int running_function = 2047;

// Enters the running name of the cell as the next argument of the open fill.
void running_name(parse_pde& r, parsevalue& name) {
    if (!name.ident) Thrower::internal_error("A coordinate range without an identifier record");
    SYMtable* scope = r.scopes->innermost();
    if (scope->find(name.ident->name.c_str())) Thrower::parse_error(name.pos, "Duplicate Table Coordinate Name");
    if (r.arg_count >= 3) Thrower::parse_error(name.pos, "Too many Table Coordinates");
    int k = ++r.arg_count;
    r.outer_names[k] = name.ident->kind == ids::NullKind ? nullptr : name.ident;
    idrec* id = new idrec(name.ident->name.c_str());
    scope->insert(id);
    id->set(ids::FunctionArgument, running_function * 16 + k, 0, 0, nullptr);
    r.arg_names[k] = id;
}

// The constant elements of the array the cell names into out.
void array_values(parse_pde& r, parsevalue& array, dvector& out) {
    idrec* id = array.ident;
    if (!id || id->kind != ids::ArrayName || id->number < 1 || id->number > r.forms->params.count)
        Thrower::parse_error(array.pos, "A Constant value is required");
    param& rec = r.forms->params[id->number];
    if (!r.forms->mod) r.forms->construct(nullptr);
    r.forms->lock_array_param(rec);
    tables::coordrange(r.modifier, r.context(), rec.elements, out, array.pos);
}

bool fill_open(parse_pde& r) { return r.tabstate[1] == 1 && reading::record(r); }

}  // namespace

void tables::coordrange1(parse_pde& r, parsevalue& name, parsevalue&, parsevalue& list, parsevalue& close) {
    QV_TRACE("tables::coordrange1");
    if (!fill_open(r)) return r.unbuilt();
    tables::coordrange(r.modifier, r.context(), list.list, name.values, list.pos);
    running_name(r, name);
    name.pos = close.pos;
}

void tables::coordrange2(parse_pde& r, parsevalue& name, parsevalue&, parsevalue& array, parsevalue& close) {
    QV_TRACE("tables::coordrange2");
    if (!fill_open(r)) return r.unbuilt();
    array_values(r, array, name.values);
    running_name(r, name);
    name.pos = close.pos;
}

void tables::coordrange3(parse_pde& r, parsevalue& name) {
    QV_TRACE("tables::coordrange3");
    if (!fill_open(r)) return r.unbuilt();
    array_values(r, name, name.values);
    running_name(r, name);
}
