// The TITLE and COORDINATES sections, and making the coordinate system
// ready: the first section that needs coordinate names builds the system
// (Cartesian in two dimensions when the script chose none), which registers
// the coordinate names and their derivative operators in the outermost
// scope of the problem's names.
#include <string_view>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "reader/grammar/pdeactions.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"
#include "reader/rdproblem.h"

namespace {

// Registers coordinates and built-ins in the outermost scope of the reader's names.
class scope_sink : public coordinate_sink {
public:
    explicit scope_sink(parse_pde& r) : reader_(r), table_(outer(r)) {}
    void add_coordinate(const char* name, int index) override {
        if (index < 1 || index > 4) UNCLE("coordinate index outside 1 to 4");
        unique(name);
        idtable::add_coordinate(table_, name, index);
    }
    // The record keeps the code in 16 bits and the sub-codes, mask and flag in 8.
    void add_builtin(const char* name, int op, int sub1, int sub2, int argmask, int vecarg, int kind) override {
        if (op < 0 || op > 0xFFFF || sub1 < 0 || sub1 > 0xFF || sub2 < 0 || sub2 > 0xFF || argmask < 1 ||
            argmask > 0xFF || vecarg < 0 || vecarg > 0xFF)
            UNCLE("built-in operator fields outside their widths");
        unique(name);
        idtable::add_builtin(table_, name, op, sub1, sub2, argmask, vecarg, kind);
    }

private:
    // Coordinate names that repeat, or whose derivative operators repeat a
    // name, are the script's error, at the place the system is built.
    void unique(const char* name) {
        if (!table_.find(name)) return;
        textloc at = reader_.source.file() ? reader_.source.file()->location() : textloc{};
        Thrower::parse_error(at, "Coordinate names must differ: the name is made twice: ", name);
    }
    parse_pde& reader_;
    static SYMtable& outer(parse_pde& r) {
        if (r.scopes->count == 0) r.scopes->nest();
        return *r.scopes->tables[1];
    }
    SYMtable& table_;
};

// Selects the coordinate system named by the cell's identifier.
void dometric(parse_pde& r, parsevalue& cell, int count) {
    QV_TRACE("rdomain::dometric");
    reader_problem& p = r.data();
    if (p.coords_built) Thrower::parse_error(cell.pos, "SECTION OUT OF ORDER");
    const char* name = cell.ident ? cell.ident->name.c_str() : cell.text.c_str();
    int d = p.select_coordinates(name ? name : "", count);
    if (d == 0 || (count > 0 && count != d)) Thrower::parse_error(cell.pos, "BAD COORDINATE SPECIFIER");
    p.dimension = d;
    r.section = 0;
}

}  // namespace

void rdexpr::build_coords(parse_pde& r) {
    QV_TRACE("rdexpr::build_coords");
    reader_problem& p = r.data();
    if (!p.coords_built) {
        scope_sink sink(r);
        p.build_coordinates(sink);
        p.coords_built = 1;
        p.domain_dimension = std::uint8_t(p.dimension);
    }
    if (p.stages == 0) p.stages = p.shortest_stage_list;
}

void rdexpr::set_coordname(parse_pde& r, int slot, parsevalue& cell) {
    QV_TRACE("rdexpr::set_coordname");
    reader_problem& p = r.data();
    if (p.coord_names.count() < 7) p.coord_names.resize(7);
    if (cell.token == pde::string) {
        cell.text.upcase();
        // A coordinate name is read as a name: a letter, then letters, digits or "_".
        std::string_view v = cell.text.view();
        bool name = !v.empty() && v[0] >= 'A' && v[0] <= 'Z';
        for (char c : v) name = name && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
        if (!name) Thrower::parse_error(cell.pos, "A coordinate name must be a name (a letter, then letters, digits or _)");
        p.coord_names[slot].move(cell.text);
    } else if (cell.ident) {
        p.coord_names[slot].copy(cell.ident->name);
    } else {
        p.coord_names[slot].copy(cell.text);
    }
}

void rdexpr::titlestring(parse_pde& r, parsevalue&, parsevalue& text) {
    QV_TRACE("rdexpr::titlestring");
    r.data().title.move(text.text);
    r.region = 0;
    r.modifier.compartment = 0;
    r.section = 0;
}

void rdomain::coordspec0(parse_pde& r, parsevalue&, parsevalue& name) {
    dometric(r, name, 0);
    rdexpr::build_coords(r);
}

void rdomain::coordspec(parse_pde& r, parsevalue&, parsevalue& name, parsevalue&, parsevalue& count, parsevalue&) {
    dometric(r, name, count.ival);
    rdexpr::build_coords(r);
}

void rdomain::coordspec1(parse_pde& r, parsevalue&, parsevalue& name, parsevalue&, parsevalue& a, parsevalue&) {
    dometric(r, name, 1);
    rdexpr::set_coordname(r, 1, a);
    rdexpr::build_coords(r);
}

void rdomain::coordspec2(parse_pde& r, parsevalue&, parsevalue& name, parsevalue&, parsevalue& a, parsevalue&,
                         parsevalue& b, parsevalue&) {
    dometric(r, name, 2);
    rdexpr::set_coordname(r, 1, a);
    rdexpr::set_coordname(r, 2, b);
    rdexpr::build_coords(r);
}

void rdomain::coordspec3(parse_pde& r, parsevalue&, parsevalue& name, parsevalue&, parsevalue& a, parsevalue&,
                         parsevalue& b, parsevalue&, parsevalue& c, parsevalue&) {
    dometric(r, name, 3);
    rdexpr::set_coordname(r, 1, a);
    rdexpr::set_coordname(r, 2, b);
    rdexpr::set_coordname(r, 3, c);
    rdexpr::build_coords(r);
}

void rdomain::coordeq(parse_pde&, parsevalue&, parsevalue&, parsevalue&, parsevalue& value) {
    Thrower::parse_error(value.pos, "This Feature is currently Unimplemented");
}

void rdexpr::register_time(parse_pde& r) {
    QV_TRACE("rdexpr::register_time");
    scope_sink sink(r);
    r.data().time_coordinate(sink);
    r.data().time_dependent = 1;
}

void rdomain::coordtime(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue& name, parsevalue&) {
    rdexpr::set_coordname(r, 4, name);
    rdexpr::register_time(r);
}
