// The VARIABLES and GLOBAL VARIABLES sections: one variable record per
// solved quantity, named in the identifier table, with the compound forms
// (complex, vector, array and moving-mesh variables) and the qualifiers.
#include <cmath>
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/trees/trees.h"
#include "reader/grammar/pdeactions.h"
#include "reader/problemrec.h"
#include "reader/rddecl.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"

// ---- services shared by the declaration sections ----

problem_record& reading::required(parse_pde& r) {
    problem_record* p = record(r);
    if (!p) Thrower::internal_error("The reader has no problem record");
    return *p;
}

void reading::already_defined(const textloc& pos) { Thrower::parse_error(pos, parse_pde::messages[1]); }

idrec* reading::enter_inner(parse_pde& r, parsevalue& name) {
    QV_TRACE("reading::enter_inner");
    idrec* id = name.ident;
    if (!id) Thrower::internal_error("A declared name without an identifier record");
    if (idrec* owned = r.adopt(id)) {
        trees::destruct_tree(&owned->value);
        if (r.scopes->count == 0) r.scopes->nest();
        SYMnode* in = r.scopes->innermost()->insert(owned);
        if (in != owned) {
            // The scope has the name already (the lexer read it ahead as a new
            // name); the insert has deleted the new record.
            id = dynamic_cast<idrec*>(in);
            name.ident = id;
        }
    }
    return id;
}

idrec* reading::find_any(parse_pde& r, const char* name) {
    return dynamic_cast<idrec*>(r.scopes->find(name, bstring::hash_text(name)));
}

namespace {

// The table of the read's own outermost scope: the one the read opened above
// the nest's outermost (which holds the coordinates), else the outermost.
SYMtable& base_scope(parse_pde& r) {
    if (r.scopes->count == 0) r.scopes->nest();
    return *r.scopes->tables[r.scopes->count >= 2 ? 2 : 1];
}

}  // namespace

idrec* reading::find_outer(parse_pde& r, const char* name) {
    if (r.scopes->count == 0) return nullptr;
    return dynamic_cast<idrec*>(base_scope(r).find(name));
}

idrec* reading::enter_outer(parse_pde& r, const char* name) {
    QV_TRACE("reading::enter_outer");
    if (idrec* id = find_outer(r, name)) return id;
    auto* id = new idrec(name);
    base_scope(r).insert(id);
    return id;
}

tree* reading::zero_value(problem_record& p) {
    tree* t = trees::make_node(ops::realzero);
    p.name_values.append(t);
    return t;
}

namespace {

// The number a name record keeps must fit its 16 bits.
void check_number(int n, const textloc& pos) {
    if (n > 0xFFFF) Thrower::parse_error(pos, "Too many variables (more than 65535)");
}

// Makes the record a plain variable numbered n with a zero value, and the
// name under which variable n is shown (a reader bound to no problem
// record only numbers its variables).
void make_variable(problem_record* p, idrec* id, int n, const textloc& pos) {
    check_number(n, pos);
    id->set(ids::Variable, n, 0, 0, p ? reading::zero_value(*p) : nullptr);
    if (p) p->variable_names[n].copy(id->name);
}

// A new variable for a component record: numbered after the latest, with its threshold.
int component_variable(parse_pde& r, problem_record* p, idrec* id, const textloc& pos) {
    double threshold = p ? p->variables[p->variable_count].threshold : 0;
    parsevalue cell;
    cell.ident = id;
    int n = rdexpr::newvar(r, cell, pos);
    if (p) p->variables[n].threshold = threshold;
    return n;
}

}  // namespace

int rdexpr::newvar(parse_pde& r, parsevalue& cell, const textloc& pos) {
    QV_TRACE("rdexpr::newvar");
    problem_record* p = reading::record(r);
    bool global = r.section == 4;
    if (!p) {
        reader_problem& q = r.data();
        int n = q.field_count + q.global_count + 1;
        make_variable(nullptr, cell.ident, n, pos);
        ++(global ? q.global_count : q.field_count);
        return n;
    }
    int n = p->variables.new_variable(cell.ident, pos, global ? 1 : 0);
    check_number(n, pos);
    p->variable_count = n;
    p->marks.resize(size_t(n));
    p->variable_names.push_text(cell.ident->name.c_str());
    make_variable(p, cell.ident, n, pos);
    if (global) ++p->global_count;
    else ++p->field_count;
    p->global_flags.resize(size_t(n));
    p->global_flags[size_t(n - 1)] = global;
    return n;
}

idrec* rdexpr::indexed_var(parse_pde& r, parsevalue& cell, parsevalue& index) {
    QV_TRACE("rdexpr::indexed_var");
    idrec* id = cell.ident;
    if (!id || id->kind != ids::VariableArray) return nullptr;
    double k = std::trunc(constize(r, index));
    // An index that is no finite number in range names no element (and is never converted).
    if (!(k >= 1 && k <= 65535)) Thrower::parse_error(cell.pos, parse_pde::messages[3]);
    std::string name = std::string(id->name.c_str()) + "_" + std::to_string(long(k));
    idrec* element = reading::find_outer(r, name.c_str());
    if (!element) Thrower::parse_error(cell.pos, parse_pde::messages[3]);
    cell.ident = element;
    return element;
}

void rdexpr::startvar(parse_pde& r, parsevalue& word) {
    QV_TRACE("rdexpr::startvar");
    problem_record* p = reading::record(r);
    if (p && p->variable_count > 0) Thrower::parse_error(word.pos, parse_pde::messages[8]);
    r.section = 3;
}

void rdexpr::scalarvar(parse_pde& r, parsevalue& first, parsevalue& second) {
    QV_TRACE("rdexpr::scalarvar");
    problem_record* p = reading::record(r);
    if (p && r.section != 3) Thrower::parse_error(second.pos, "Section Must follow VARIABLES");
    r.section = 4;
    // SCALAR VARIABLES reads as GLOBAL VARIABLES; the renaming notice is
    // given once per parse and the application records that it was shown.
    if (p && first.text == "SCALAR" && !p->scalar_notice) {
        p->scalar_notice = 1;
        if (FILE* m = current_context()->message_stream)
            std::fprintf(m, "\"SCALAR VARIABLES\"\n have been renamed \"GLOBAL VARIABLES\"\nto clarify their "
                            "function.\nSCALAR will still be accepted for compatibility.\n");
    }
}

void rdexpr::endvar(parse_pde&, parsevalue&) {}

void rdexpr::newvar1(parse_pde& r, parsevalue& name) {
    QV_TRACE("rdexpr::newvar1");
    if (!name.ident || name.ident->kind != ids::NullKind) reading::already_defined(name.pos);
    reading::enter_inner(r, name);
    newvar(r, name, name.pos);
}

namespace {

// The latest variable, for the qualifiers.
variable* latest(parse_pde& r) {
    problem_record* p = reading::record(r);
    if (!p || p->variable_count == 0) return nullptr;
    return &p->variables[p->variable_count];
}

}  // namespace

void rdexpr::newvarmin(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue& value, parsevalue&) {
    QV_TRACE("rdexpr::newvarmin");
    if (variable* v = latest(r)) v->threshold = constize(r, value);
}

void rdexpr::newvarex1(parse_pde& r, parsevalue&, parsevalue&, parsevalue& value, parsevalue&) {
    QV_TRACE("rdexpr::newvarex1");
    if (variable* v = latest(r)) v->threshold = constize(r, value);
}

void rdexpr::errwtvar(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue& value, parsevalue&) {
    QV_TRACE("rdexpr::errwtvar");
    if (variable* v = latest(r)) v->error_weight = constize(r, value);
}

void rdexpr::buggervar(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) {
    problem_record* p = reading::record(r);
    if (!p || p->variable_count == 0) return;
    p->marks[size_t(p->variable_count - 1)].simplex = 1;
    p->simplex_variables = 1;
}

void rdexpr::newvarrg1(parse_pde&, parsevalue&, parsevalue&, parsevalue& word, parsevalue&, parsevalue&) {
    Thrower::parse_error(word.pos, parse_pde::messages[13]);
}

void rdexpr::newvarrg2(parse_pde&, parsevalue&, parsevalue&, parsevalue& word, parsevalue&, parsevalue&,
                       parsevalue&) {
    Thrower::parse_error(word.pos, parse_pde::messages[13]);
}

void rdexpr::newvarex2(parse_pde&, parsevalue&, parsevalue&, parsevalue&, parsevalue& b, parsevalue&) {
    Thrower::parse_error(b.pos, parse_pde::messages[14]);
}

namespace {

// The two parts of a complex variable: the compound's name is variable n,
// the real part takes n and the imaginary part a new variable.
void complexvars(parse_pde& r, parsevalue& name, parsevalue& re, parsevalue& im) {
    QV_TRACE("rdexpr::complexvars");
    problem_record* p = reading::record(r);
    int n = name.ident->number;
    name.ident->kind = ids::ComplexVariable;
    idrec* real = reading::enter_outer(r, re.ident->name.c_str());
    make_variable(p, real, n, re.pos);
    idrec* imag = reading::enter_outer(r, im.ident->name.c_str());
    component_variable(r, p, imag, im.pos);
}

// The components of a vector variable, slots 1 to 3 (null: no component).
void vectorvar(parse_pde& r, parsevalue& name, parsevalue* comps[3]) {
    QV_TRACE("rdexpr::vectorvar");
    problem_record* p = reading::record(r);
    rdexpr::build_coords(r);
    idrec* vec = name.ident;
    int n = vec->number;
    vec->kind = ids::VectorVariable;
    bool first = true;
    for (int slot = 1; slot <= 3; ++slot) {
        parsevalue* c = comps[slot - 1];
        if (!c || !c->ident) continue;
        idrec* id = reading::enter_outer(r, c->ident->name.c_str());
        int k;
        if (first) {
            make_variable(p, id, n, c->pos);
            k = n;
            first = false;
        } else {
            k = component_variable(r, p, id, c->pos);
        }
        // Component numbers are kept in bytes.
        if (k > 255) Thrower::parse_error(c->pos, "Too many variables for a vector component (more than 255)");
        vec->components[slot] = std::uint8_t(k);
        if (p) p->marks[size_t(k - 1)].component = slot;
    }
}

}  // namespace

void rdexpr::complexvar2(parse_pde& r, parsevalue& name, parsevalue&, parsevalue&, parsevalue&, parsevalue& re,
                         parsevalue&, parsevalue& im, parsevalue&) {
    complexvars(r, name, re, im);
}

void rdexpr::vectorvar2(parse_pde& r, parsevalue& name, parsevalue&, parsevalue&, parsevalue&, parsevalue& c1,
                        parsevalue&) {
    parsevalue* comps[3] = {&c1, nullptr, nullptr};
    vectorvar(r, name, comps);
}

void rdexpr::vectorvar2(parse_pde& r, parsevalue& name, parsevalue&, parsevalue&, parsevalue&, parsevalue& c1,
                        parsevalue&, parsevalue& c2, parsevalue&) {
    parsevalue* comps[3] = {c1.token == pde::integer ? nullptr : &c1, c2.token == pde::integer ? nullptr : &c2,
                            nullptr};
    vectorvar(r, name, comps);
}

void rdexpr::vectorvar3(parse_pde& r, parsevalue& name, parsevalue&, parsevalue&, parsevalue&, parsevalue& c1,
                        parsevalue&, parsevalue& c2, parsevalue&, parsevalue& c3, parsevalue&) {
    parsevalue* comps[3] = {c1.token == pde::integer ? nullptr : &c1, c2.token == pde::integer ? nullptr : &c2,
                            c3.token == pde::integer ? nullptr : &c3};
    vectorvar(r, name, comps);
}

void rdexpr::newvarry(parse_pde& r, parsevalue& name, parsevalue&, parsevalue&, parsevalue&, parsevalue& size,
                      parsevalue&) {
    QV_TRACE("rdexpr::newvarry");
    problem_record* p = reading::record(r);
    textloc at = size.pos;
    double v = std::trunc(constize(r, size));
    if (v >= 65536) Thrower::parse_error(at, "ARRAY size too large (more than 65535)");
    // NaN, infinities and sizes below 1 are refused before any conversion.
    if (!(v >= 1)) Thrower::parse_error(at, "ARRAY size must be a positive integer");
    int count = int(v);
    idrec* arr = name.ident;
    int n = arr->number;
    arr->kind = ids::VariableArray;
    arr->size = std::uint16_t(count);
    for (int k = 1; k <= count; ++k) {
        std::string element = std::string(arr->name.c_str()) + "_" + std::to_string(k);
        if (reading::find_outer(r, element.c_str())) reading::already_defined(name.pos);
        idrec* id = reading::enter_outer(r, element.c_str());
        if (k == 1) {
            make_variable(p, id, n, name.pos);
            id->size = std::uint16_t(count);
        } else {
            component_variable(r, p, id, name.pos);
        }
    }
}

void rdexpr::movewarning(parse_pde& r, parsevalue&) { build_coords(r); }

void rdexpr::newmover(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue& coord,
                      parsevalue&) {
    QV_TRACE("rdexpr::newmover");
    problem_record* p = reading::record(r);
    if (!p) return;
    if (!coord.ident || coord.ident->kind != ids::Coordinate || coord.ident->number < 1 || coord.ident->number > 4)
        Thrower::parse_error(coord.pos, "Coordinate Name Required");
    int c = coord.ident->number;
    int n = p->variable_count;
    p->moving_mesh = 1;
    p->moving = 1;
    p->marks[size_t(n - 1)].moving_coordinate = c;
    p->variables[n].mesh_mover = c;
    p->moving_variable[c] = std::int16_t(n);
    p->mesh_moving[0] = p->mesh_moving[1] = 1;
}
