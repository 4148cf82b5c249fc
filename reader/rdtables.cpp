// The script's data tables: TABLE, SPLINETABLE and TABLEDEF references,
// tables tabulated from an expression (TABULATE), and the modifiers written
// before them (SPLINE, SMOOTH, BLOCK, SIMPLEX).
//
// A reference opens its file while the reader reads "TABLE('file'", takes
// its selectors one by one, and at its closing bracket reads the file to its
// end into the problem's table list, smooths, blocks or fits the tables it
// filled, and defines the names: "name = TABLE(...)" the one name with the
// table's leaf, "TABLEDEF('file', a, b)" each listed name with the table of
// the file's data section in the same place.  The table file's own names
// (its coordinate blocks) are looked up among the script's names through a
// scope that the reader gives it; the time coordinate's name declares time.
//
// "name = TABULATE VERSUS x(0, 1, 2) VERSUS y(ys) : expression" fills an
// internal table over the listed coordinate values: each VERSUS name is a
// running name while the expression is read (it hides the script's name of
// that coordinate, variable or definition, which the table's axis then
// follows), and the expression is evaluated at every grid point.
#include <memory>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/formulas.h"
#include "expr/tables/tablemods.h"
#include "expr/tables/tables.h"
#include "expr/trees/trees.h"
#include "reader/grammar/idrec.h"
#include "reader/grammar/pdeactions.h"
#include "reader/problemrec.h"
#include "reader/rddecl.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"

table_read::~table_read() { reset(); }

void table_read::reset() {
    delete ref.reader;
    ref.reader = nullptr;
    trees::destruct_tree(&ref.node);
    ref.spline = 0;
    ref.parse_only = 0;
    ref.value_flag = 1;
    mods = table_modifiers{};
    names.clear();
    name_pos.clear();
    tabulated = 0;
}

namespace {

// The script's names as a table file sees them.
class script_scope : public table_scope {
public:
    explicit script_scope(parse_pde& r) : r_(r) {}
    identity* find(const char* name) override { return reading::find_any(r_, name); }
    bool is_time_name(const char* name) override {
        const bstringvector& c = r_.data().coord_names;
        const char* t = c.count() >= 4 && c[4].length > 0 ? c[4].c_str() : "T";
        return bstring(t) == name;
    }
    void declare_time(const char* name) override {
        bstringvector& c = r_.data().coord_names;
        if (c.count() < 7) c.resize(7);
        if (c[4].length == 0) c[4].assign(name);
        rdexpr::register_time(r_);
    }

private:
    parse_pde& r_;
};

table_scope* scope_of(parse_pde& r) {
    if (!r.tabling.scope) r.tabling.scope = std::make_unique<script_scope>(r);
    return r.tabling.scope.get();
}

// The problem's table list.
Tablevec& list_of(parse_pde& r) {
    r.data();
    if (!r.forms) Thrower::internal_error("The reader has no analysed problem");
    return r.forms->tables;
}

// Starts a reference to the file named by the cell: a new record and its
// reader; the file is opened unless the run only checks the script.
void open_reference(parse_pde& r, parsevalue& file, bool definer) {
    table_read& s = r.tabling;
    if (s.ref.reader) Thrower::parse_error(file.pos, "A table reference may not hold another");
    problem_record* p = reading::record(r);
    trees::destruct_tree(&s.ref.node);
    s.ref.parse_only = p && p->syntax_only ? 1 : 0;
    s.ref.value_flag = 1;
    s.ref.spline = s.mods.spline;
    s.names.clear();
    s.name_pos.clear();
    const char* name = file.text.c_str();
    if (!name || !*name) Thrower::parse_error(file.pos, "A table reference needs a file name");
    if (definer)
        tables::tabledef1(s.ref, list_of(r), scope_of(r), name, r.folder.c_str(), file.pos, p, s.mods.mode);
    else
        tables::table1(s.ref, list_of(r), scope_of(r), name, r.folder.c_str(), file.pos, p, s.mods.mode);
}

// Reads the reference's file to its end and prepares the tables it filled
// (smoothing, blocking, spline fits); returns their record numbers.
lvector end_reference(parse_pde& r, const textloc& where) {
    table_read& s = r.tabling;
    if (!s.ref.reader) Thrower::internal_error("A table reference ends that never began");
    const lvector& targets = s.ref.reader->targets;
    lvector records;
    records.create(targets.count());
    for (int k = 1; k <= targets.count(); ++k) records[k] = targets[k];
    bool parse_only = s.ref.parse_only != 0;
    tables::tablex(s.ref);
    if (parse_only) {
        s.mods.reset();
        return records;
    }
    // Every table the reference names needs a data section of its own.
    Tablevec& list = list_of(r);
    int filled = 0;
    for (int k = 1; k <= records.count(); ++k) {
        const table& t = list[records[k]];
        if (t.grid && t.grid->dimension >= 1) ++filled;
    }
    if (filled < records.count()) {
        const char* file = list[records[1]].name.c_str();
        std::string m = std::string("The TABLE file ") + file + " holds " + std::to_string(filled) +
                        " DATA section" + (filled == 1 ? "" : "s") + " for the " + std::to_string(records.count()) +
                        " tables the reference names";
        Thrower::parse_error(where, m.c_str());
    }
    tables::finish_reference(s.mods, list, records, where);
    return records;
}

// Defines the name of the cell with the tree (taken).
void define_name(parse_pde& r, parsevalue& name, parsevalue& eq, tree* t, const textloc& at) {
    parsevalue value;
    value.tree = t;
    value.pos = at;
    rdexpr::define(r, name, eq, value);
}

}  // namespace

void tables::splinemod(parse_pde& r, parsevalue&) { tables::splinemod(r.tabling.mods); }

void tables::simplextable(parse_pde& r, parsevalue&) { tables::simplextable(r.tabling.mods); }

void tables::blockmod(parse_pde& r, parsevalue&) { tables::blockmod(r.tabling.mods); }

void tables::blockmod2(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& value, parsevalue& close) {
    QV_TRACE("tables::blockmod2");
    tables::blockmod2(r.tabling.mods, rdomain::stageize(r, value));
    kw.pos = close.pos;
}

void tables::smoothmod(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& value, parsevalue& close) {
    QV_TRACE("tables::smoothmod");
    tables::smoothmod(r.tabling.mods, rdomain::stageize(r, value));
    kw.pos = close.pos;
}

void tables::table1(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& file) {
    QV_TRACE("tables::table1");
    if (!reading::record(r)) return r.unbuilt();
    open_reference(r, file, false);
    kw.pos = file.pos;
}

void tables::splinetable1(parse_pde& r, parsevalue& kw, parsevalue& open, parsevalue& file) {
    QV_TRACE("tables::splinetable1");
    if (!reading::record(r)) return r.unbuilt();
    r.tabling.mods.spline = 1;
    tables::table1(r, kw, open, file);
}

void tables::table2(parse_pde& r, parsevalue& ref, parsevalue&, parsevalue& name) {
    QV_TRACE("tables::table2");
    if (!reading::record(r)) return r.unbuilt();
    const identity* id = name.ident ? reading::find_any(r, name.ident->name.c_str()) : nullptr;
    tables::table2(r.tabling.ref, id, name.pos);
    ref.pos = name.pos;
}

void tables::tableq(parse_pde& r, parsevalue& name, parsevalue& eq, parsevalue& ref, parsevalue& close) {
    QV_TRACE("tables::tableq");
    if (!reading::record(r)) return r.unbuilt();
    end_reference(r, ref.pos);
    tree* t = r.tabling.ref.node;
    r.tabling.ref.node = nullptr;
    define_name(r, name, eq, t, close.pos);
}

void tables::modtableq(parse_pde& r, parsevalue& name, parsevalue& eq, parsevalue&, parsevalue& ref,
                       parsevalue& close) {
    tables::tableq(r, name, eq, ref, close);
}

void tables::tabledef1(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& file) {
    QV_TRACE("tables::tabledef1");
    if (!reading::record(r)) return r.unbuilt();
    // SPLINETABLEDEF reads as SPLINE TABLEDEF.
    if (kw.text == "SPLINETABLEDEF") r.tabling.mods.spline = 1;
    open_reference(r, file, true);
    kw.pos = file.pos;
}

void tables::tabledef2(parse_pde& r, parsevalue& ref, parsevalue&, parsevalue& name) {
    QV_TRACE("tables::tabledef2");
    if (!reading::record(r)) return r.unbuilt();
    table_read& s = r.tabling;
    if (!name.ident) Thrower::internal_error("A TABLEDEF name without an identifier record");
    // The first name takes the reference's own record (the file's first data
    // section); each further name a record of its own (the next section).
    if (!s.names.empty()) tables::tabledef2(s.ref, name.ident->name.c_str());
    s.names.push_back(name.ident);
    s.name_pos.push_back(name.pos);
    ref.pos = name.pos;
}

void tables::tabledefx(parse_pde& r, parsevalue& defs, parsevalue& ref, parsevalue& close) {
    QV_TRACE("tables::tabledefx");
    if (!reading::record(r)) return r.unbuilt();
    table_read& s = r.tabling;
    lvector records = end_reference(r, ref.pos);
    trees::destruct_tree(&s.ref.node);
    std::vector<idrec*> names;
    names.swap(s.names);
    std::vector<textloc> where;
    where.swap(s.name_pos);
    for (std::size_t k = 0; k < names.size(); ++k) {
        parsevalue name, eq;
        name.ident = names[k];
        name.pos = where[k];
        int record = int(k + 1) <= records.count() ? int(records[int(k + 1)]) : 0;
        if (record == 0) Thrower::internal_error("A TABLEDEF name without its table");
        tree* t = rdexpr::leaf(ops::tableval, record, where[k], &names[k]->name);
        define_name(r, name, eq, t, where[k]);
    }
    defs.pos = close.pos;
}

void tables::modtabledefx(parse_pde& r, parsevalue& defs, parsevalue&, parsevalue& ref, parsevalue& close) {
    tables::tabledefx(r, defs, ref, close);
}

// ---- TABULATE ----

void tables::tabulate0(parse_pde& r, parsevalue&) {
    QV_TRACE("tables::tabulate0");
    if (!reading::record(r)) return r.unbuilt();
    table_read& s = r.tabling;
    table& t = tables::new_table(list_of(r), "Internal");
    t.problem = reading::record(r);
    t.spline = std::uint32_t(s.mods.spline);
    t.grid = new tabledata;
    t.grid->dimension = 0;
    t.grid->simplex = s.mods.mode;
    s.tabulated = int(t.number);
    rdexpr::open_fill(r);
}

void tables::tabulate1(parse_pde& r, parsevalue& ref, parsevalue&, parsevalue& range) {
    QV_TRACE("tables::tabulate1");
    if (!reading::record(r)) return r.unbuilt();
    table_read& s = r.tabling;
    if (s.tabulated == 0) Thrower::internal_error("A TABULATE axis without its table");
    table& t = list_of(r)[s.tabulated];
    tables::tabulate_axis(*t.grid, range.values, range.pos);
    // The axis follows the name its running name hides.
    const identity* outer = r.arg_count >= 1 && r.arg_count <= 3 ? r.outer_names[r.arg_count] : nullptr;
    if (!outer)
        Thrower::parse_error(range.pos,
                             "Surrogate TABLE coordinates must be known names\n(In order that value may later be computed.)");
    int code = 0;
    switch (outer->kind) {
    case ids::Coordinate: code = outer->number; break;
    case ids::Variable: code = outer->number + 4; break;
    case ids::Parameter: code = outer->number + 100; break;
    default: Thrower::parse_error(range.pos, "Bad dependency selector");
    }
    t.deps[t.grid->dimension - 1] = std::uint16_t(code);
    ref.pos = range.pos;
}

void tables::modtabulatex(parse_pde& r, parsevalue& name, parsevalue& eq, parsevalue& ref, parsevalue&,
                          parsevalue& body) {
    QV_TRACE("tables::modtabulatex");
    if (!reading::record(r)) return r.unbuilt();
    table_read& s = r.tabling;
    const int record = s.tabulated;
    if (record == 0) Thrower::internal_error("A TABULATE ends that never began");
    table& t = list_of(r)[record];
    if (t.grid->dimension < 1) Thrower::parse_error(ref.pos, "TABULATE needs a coordinate range");
    tree* pattern = rdexpr::fill_pattern(r, body, r.arg_count);
    problem_record* p = reading::record(r);
    bool parse_only = p && p->syntax_only;
    try {
        if (!parse_only) tables::tabulate_values(*t.grid, pattern, nullptr, 0, r.modifier, r.context());
    } catch (...) {
        trees::destruct_tree(&pattern);
        throw;
    }
    trees::destruct_tree(&pattern);
    rdexpr::close_fill(r);
    s.tabulated = 0;
    lvector records;
    records.create(1);
    records[1] = record;
    if (parse_only) s.mods.reset();
    else tables::finish_reference(s.mods, list_of(r), records, ref.pos);
    define_name(r, name, eq, rdexpr::leaf(ops::tableval, record, ref.pos), body.pos);
}

void tables::modtabulatex(parse_pde& r, parsevalue& name, parsevalue& eq, parsevalue&, parsevalue& ref,
                          parsevalue& colon, parsevalue& body) {
    tables::modtabulatex(r, name, eq, ref, colon, body);
}
