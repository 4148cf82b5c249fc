// Arrays and matrices of the DEFINITIONS section: declarations with sizes,
// value lists with BY ... TO ranges, grids of rows, and fills of an
// expression over the values of one or two running names.
#include <cmath>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/formulas.h"
#include "expr/records/params.h"
#include "expr/symbolic/treemods.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/trees.h"
#include "reader/grammar/pdeactions.h"
#include "reader/problemrec.h"
#include "reader/rddecl.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"

namespace {

// Most elements of a list or a BY ... TO range, and rows or columns of a size.
constexpr double max_elements = 1e6;

// Values all the arrays and matrices of one read may declare together.
constexpr double max_declared_values = 4e6;

// Counts n more declared values against the read's total; the script error is at pos.
void count_values(parse_pde& r, double n, const textloc& pos) {
    r.declared_values += n;
    if (r.declared_values > max_declared_values)
        Thrower::parse_error(pos, "Too many values declared in one script (more than 4000000)");
}

// Each use of the parameter table in this file comes through here, so its callers get a reference
// to a table that exists and need no null test of their own.
paramtable& table_of(parse_pde& r) {
    r.data();
    if (!r.forms) Thrower::internal_error("The reader has no analysed problem");
    return r.forms->params;
}

// A declaration: a new name made an array or matrix parameter with an undef leaf.
void declare_collection(parse_pde& r, parsevalue& name, int kind) {
    // Two records are tested below: the one the name cell carries and the one find_any() returns
    // for the same spelling. If either already has a kind, the name is taken.
    QV_TRACE("rdexpr::declare_collection");
    idrec* id = name.ident;
    if (!id) Thrower::internal_error("A declared name without an identifier record");
    idrec* known = reading::find_any(r, id->name.c_str());
    if (id->kind != ids::NullKind || (known && known->kind != ids::NullKind)) reading::already_defined(name.pos);
    id = reading::enter_inner(r, name);
    int n = table_of(r).new_param(id);
    // The largest parameter number accepted is the largest 16-bit value.
    if (n > 0xFFFF) Thrower::parse_error(name.pos, "Too many parameters (more than 65535)");
    tree* t = rdexpr::leaf(ops::undef, 0, name.pos, &id->name);
    id->set(kind, n, 0, 0, t);
    params::define_param(table_of(r), n, 0, 0, t);
    // From here on the cell carries the new record and the parameter number. The size, list and
    // fill actions get back to the parameter through record_of(), which reads that number from
    // ival.
    name.ident = id;
    name.ival = n;
    // Zero means that no size was written, and check_length() then accepts any length. Without
    // this reset the size of the previous declaration would be applied to this one.
    r.declared_rows = 0;
    r.declared_columns = 0;
}

// A size in brackets: a constant truncated toward zero, from 1 to the bound.
int size_value(parse_pde& r, parsevalue& cell) {
    textloc at = cell.pos;
    // Truncation comes before both tests: 3.9 becomes 3 and passes, while 0.9 becomes 0 and is
    // refused.
    double v = std::trunc(rdexpr::constize(r, cell));
    if (v > max_elements) Thrower::parse_error(at, "ARRAY or MATRIX size too large (more than 1000000)");
    // NaN, infinities and sizes below 1 are refused before any conversion.
    if (!(v >= 1)) Thrower::parse_error(at, "ARRAY or MATRIX size must be a positive integer");
    // The value lies between 1 and 1000000 here, so the conversion cannot overflow.
    return int(v);
}

// Classifies each element, raises the name leaf's class to the highest,
// and makes the elements constants for a CONST record.
void settle_elements(parse_pde& r, param& rec, treevector& elements) {
    QV_TRACE("rdexpr::settle_elements");
    // The leaf that declare_collection() made holds one class for the whole collection. It is only
    // raised below, so a matrix can be settled row by row and still end with the highest class of
    // all its elements.
    tree* leaf = rec.definition;
    for (int i = 1; i <= elements.count; ++i) {
        tree*& e = elements.items[i];
        if (!e) continue;
        // The class is taken from the expression as written, before a CONST record turns the
        // element into a plain number.
        int c = treeclas::classify_rhs(r.modifier, e);
        treeclas::classify_value(r.modifier, e, 0);
        if (leaf && c > leaf->rhs_class) leaf->rhs_class = std::uint8_t(c);
        if (rec.constant) {
            textloc at = e->position;
            tree* element = e;
            e = nullptr;  // the constant reduction consumes the tree, also when it fails
            double v = rdexpr::constize(r, element, at);
            e = trees::make_constant(v);
            e->position = at;
        }
    }
}

// Relies on declare_collection() having put the parameter number into the cell's ival.
param& record_of(parse_pde& r, const parsevalue& decl) { return table_of(r)[decl.ival]; }

// "Incompatible <what> (expected : given)" at pos when a length expected (not 0) differs.
void check_length(int expected, int given, const char* what, const textloc& pos) {
    // An expected length of 0 stands for no declared size and lets any length through.
    if (expected == 0 || expected == given) return;
    // With 3 expected and 4 given for "Row Length" the message reads "Incompatible Row Length (3 :
    // 4)".
    std::string msg = std::string("Incompatible ") + what + " (" + std::to_string(expected) + " : " +
                      std::to_string(given) + ")";
    Thrower::parse_error(pos, msg.c_str());
}

}  // namespace

void rdexpr::arraydecl(parse_pde& r, parsevalue& name, parsevalue&, parsevalue&) {
    if (!reading::record(r)) return r.unbuilt();
    declare_collection(r, name, ids::ArrayName);
}

void rdexpr::constarraydecl(parse_pde& r, parsevalue& name, parsevalue&, parsevalue&, parsevalue&) {
    if (!reading::record(r)) return r.unbuilt();
    declare_collection(r, name, ids::ArrayName);
    // The flag must be set before any values arrive, because settle_elements() reads it to decide
    // whether each element is reduced to a number.
    record_of(r, name).constant = 1;
}

void rdexpr::matrixdecl(parse_pde& r, parsevalue& name, parsevalue&, parsevalue&) {
    if (!reading::record(r)) return r.unbuilt();
    declare_collection(r, name, ids::MatrixName);
}

void rdexpr::constmatrixdecl(parse_pde& r, parsevalue& name, parsevalue&, parsevalue&, parsevalue&) {
    if (!reading::record(r)) return r.unbuilt();
    declare_collection(r, name, ids::MatrixName);
    record_of(r, name).constant = 1;
}

void rdexpr::arraysize(parse_pde& r, parsevalue& decl, parsevalue&, parsevalue& size, parsevalue&) {
    QV_TRACE("rdexpr::arraysize");
    if (!reading::record(r)) return r.unbuilt();
    int n = size_value(r, size);
    // The total is checked before the elements are created, so an oversized script stops before
    // the storage is asked for.
    count_values(r, n, size.pos);
    param& rec = record_of(r, decl);
    rec.elements.release(true);
    rec.elements.create(n, n);
    rec.listed = 1;
    // array1() compares the length of a value list that follows with this number.
    r.declared_rows = n;
}

void rdexpr::matrixsize(parse_pde& r, parsevalue& decl, parsevalue&, parsevalue& rows, parsevalue& cols,
                        parsevalue&) {
    QV_TRACE("rdexpr::matrixsize");
    if (!reading::record(r)) return r.unbuilt();
    int nr = size_value(r, rows);
    int nc = size_value(r, cols);
    // Each side may be as large as 1000000 by itself, so the product is formed in double: 1000000
    // times 1000000 does not fit a 32-bit int. 1000 by 1000 just passes, 1001 by 1000 does not.
    if (double(nr) * nc > max_elements) Thrower::parse_error(cols.pos, "MATRIX size too large (more than 1000000)");
    count_values(r, double(nr) * nc, cols.pos);
    param& rec = record_of(r, decl);
    rec.matrix.Release(true);
    rec.matrix.Create(nr, nr);
    for (int i = 1; i <= nr; ++i) rec.matrix[i].create(nc, nc);
    rec.listed = 1;
    // The row count is checked by matrix1() once the grid is complete, the column count by
    // simplexgrid1() and simplexgrid2() as each row arrives.
    r.declared_rows = nr;
    r.declared_columns = nc;
}

// The cell of the first value becomes the cell of the list. The list gets a copy, so the cell goes
// on owning its own tree. The list actions keep to this: list.tree is a separate copy of the last
// element.
void rdexpr::simplexlist1(parse_pde&, parsevalue& value) {
    value.list.release(true);
    value.list.append(trees::copy_tree(value.tree));
}

void rdexpr::simplexlist2(parse_pde& r, parsevalue& list, parsevalue&, parsevalue& value) {
    if (list.list.count >= max_elements) Thrower::parse_error(value.pos, "List too long (more than 1000000)");
    count_values(r, 1, value.pos);
    list.list.append(trees::copy_tree(value.tree));
    // The old last value is destroyed before the new one moves in, and the source cell is cleared
    // so that the tree has a single owner.
    trees::destruct_tree(&list.tree);
    list.tree = value.tree;
    value.tree = nullptr;
    list.pos = value.pos;
}

void rdexpr::simplexlist3(parse_pde& r, parsevalue& list, parsevalue&, parsevalue& step_cell, parsevalue&,
                          parsevalue& end_cell) {
    QV_TRACE("rdexpr::simplexlist3");
    if (!reading::record(r)) return r.unbuilt();
    textloc at = end_cell.pos;
    textloc step_at = step_cell.pos;
    // The range starts from the last value already in the list, which is therefore not appended
    // again. It must be a constant, since the steps are counted from it.
    tree* last = list.list.count > 0 ? list.list.items[list.list.count] : nullptr;
    double a;
    if (!if_constant(r, last, a)) Thrower::parse_error(list.pos, parse_pde::messages[7]);
    double s = constize(r, step_cell);
    double b = constize(r, end_cell);
    if (s == 0) Thrower::parse_error(step_at, "A list step of 0 never reaches its end");
    // Number of values to append, the end included. From 1 BY 2 TO 10 gives 4.5 + 0.99999, so 5
    // values: 3, 5, 7, 9 and 10. From 0 the quotient is exactly 5 and the count is again 5: 2, 4,
    // 6, 8 and 10.
    double count = std::trunc((b - a) / s + 0.99999);
    // Catches an end equal to the start, where 0.99999 truncates to 0, and a step that leads away
    // from the end, where the count is negative. The negated comparison also refuses NaN.
    if (!(count >= 1)) Thrower::parse_error(at, "Empty List");
    if (count + list.list.count > max_elements) Thrower::parse_error(at, "List too long (more than 1000000)");
    count_values(r, count, at);
    double v = a;
    // One value fewer than the count is stepped; the last is the written end itself, so rounding
    // errors summed up by the additions do not reach it.
    for (int k = 1; k < int(count); ++k) {
        v += s;
        list.list.append(trees::make_constant(v));
    }
    tree* end = trees::make_constant(b);
    end->position = at;
    list.list.append(end);
    trees::destruct_tree(&list.tree);
    list.tree = trees::copy_tree(end);
    list.pos = at;
}

void rdexpr::simplexgrid1(parse_pde& r, parsevalue& open, parsevalue& row, parsevalue& close) {
    QV_TRACE("rdexpr::simplexgrid1");
    if (!reading::record(r)) return r.unbuilt();
    // Only a declared column count restricts the first row; without one its length becomes the
    // measure for the rows after it.
    check_length(r.declared_columns, row.list.count, "Row Length", close.pos);
    open.grid.Release(true);
    open.grid.Resize(1, 1);
    open.grid[1].take(row.list);
    open.pos = close.pos;
}

void rdexpr::simplexgrid2(parse_pde& r, parsevalue& grid, parsevalue&, parsevalue&, parsevalue& row,
                          parsevalue& close) {
    QV_TRACE("rdexpr::simplexgrid2");
    if (!reading::record(r)) return r.unbuilt();
    // Without a declared size the previous row sets the length, which makes all rows equal: a row
    // of 2 after a row of 3 gives "Incompatible Row Length (3 : 2)". Reading that row needs
    // simplexgrid1() to have run before.
    int expected = r.declared_columns != 0 ? r.declared_columns : grid.grid[grid.grid.count].count;
    check_length(expected, row.list.count, "Row Length", close.pos);
    int n = grid.grid.count + 1;
    grid.grid.Resize(n, n);
    grid.grid[n].take(row.list);
    grid.pos = close.pos;
}

void rdexpr::array1(parse_pde& r, parsevalue& decl, parsevalue&, parsevalue& list, parsevalue& close) {
    QV_TRACE("rdexpr::array1");
    if (!reading::record(r)) return r.unbuilt();
    check_length(r.declared_rows, list.list.count, "ARRAY Length", close.pos);
    param& rec = record_of(r, decl);
    rec.listed = 1;
    rec.elements.take(list.list);
    settle_elements(r, rec, rec.elements);
}

void rdexpr::matrix1(parse_pde& r, parsevalue& decl, parsevalue&, parsevalue& grid, parsevalue& close) {
    QV_TRACE("rdexpr::matrix1");
    if (!reading::record(r)) return r.unbuilt();
    // The length of a column is the number of rows, so the grid's row count is what is compared.
    check_length(r.declared_rows, grid.grid.count, "Column Length", close.pos);
    param& rec = record_of(r, decl);
    rec.listed = 1;
    rec.matrix.Take(grid.grid);
    for (int i = 1; i <= rec.matrix.count; ++i) settle_elements(r, rec, rec.matrix[i]);
}

// ---- fills over running names ----


// Opens the scope of the running names.
void rdexpr::open_fill(parse_pde& r) {
    r.scopes->nest();
    r.arg_count = 0;
    r.tabstate[1] = 1;  // the coordinate ranges that follow name this fill's running values
    // fill_pattern() passes these three entries on, so names left from an earlier fill must not
    // remain.
    for (int k = 1; k <= 3; ++k) r.outer_names[k] = nullptr;
}

// Closes it: the running names vanish.
void rdexpr::close_fill(parse_pde& r) {
    r.arg_count = 0;
    r.tabstate[1] = 0;
    for (auto& a : r.arg_names) a = nullptr;
    for (auto& a : r.outer_names) a = nullptr;
    // Undoes the nest() of open_fill(); each opened fill needs exactly one close.
    r.pop_scope();
}

// The fill expression taken from the cell with its parameters expanded and
// the running names intercepted (the expansion rewrites the tree in place).
tree* rdexpr::fill_pattern(parse_pde& r, parsevalue& body, int names) {
    // outer_names is used from index 1, the array handed on from index 0.
    const identity* hidden[3] = {r.outer_names[1], r.outer_names[2], r.outer_names[3]};
    tree* t = body.tree;
    // The cell lets go of the tree first, because the rewriting below may leave the old pointer
    // without meaning.
    body.tree = nullptr;
    return treemods::intercept_params(r.modifier, t, hidden, names);
}


void rdexpr::arrayversus(parse_pde& r, parsevalue&, parsevalue&) {
    if (reading::record(r)) rdexpr::open_fill(r);
}

void rdexpr::matrixversus(parse_pde& r, parsevalue&, parsevalue&) {
    if (reading::record(r)) rdexpr::open_fill(r);
}

// arrayfill() sees only the declaration and the body, so the range's values travel in the
// declaration's cell.
void rdexpr::arrayrange(parse_pde&, parsevalue& decl, parsevalue& range) { decl.values.move(range.values); }

void rdexpr::matrixrange(parse_pde&, parsevalue& decl, parsevalue& rows, parsevalue&, parsevalue& cols) {
    decl.values.move(rows.values);
    decl.values2.move(cols.values);
}

void rdexpr::arrayfill(parse_pde& r, parsevalue& decl, parsevalue&, parsevalue& body) {
    QV_TRACE("rdexpr::arrayfill");
    if (!reading::record(r)) return r.unbuilt();
    tree* pattern = rdexpr::fill_pattern(r, body, 1);
    param& rec = record_of(r, decl);
    int n = decl.values.count();
    // The number of elements comes from the range values, not from a declared size.
    count_values(r, n, body.pos);
    rec.elements.release(true);
    rec.elements.create(n, n);
    for (int i = 1; i <= n; ++i) {
        tree* a = trees::make_constant(decl.values[i]);
        // Each element starts from a fresh copy, which keeps the pattern whole for the next value.
        // For the values 1, 2 and 3 and a body y*y, the elements are the body with 1, 2 and 3 in
        // place of y.
        rec.elements.items[i] = treemods::arg_substitute(r.modifier, trees::copy_tree(pattern), a, nullptr);
        trees::destruct_tree(&a);
    }
    trees::destruct_tree(&pattern);
    settle_elements(r, rec, rec.elements);
    decl.values.release();
    rec.listed = 1;
    rdexpr::close_fill(r);
}

void rdexpr::matrixfill(parse_pde& r, parsevalue& decl, parsevalue&, parsevalue& body) {
    QV_TRACE("rdexpr::matrixfill");
    if (!reading::record(r)) return r.unbuilt();
    tree* pattern = rdexpr::fill_pattern(r, body, 2);
    param& rec = record_of(r, decl);
    int nr = decl.values.count(), nc = decl.values2.count();
    // The product is formed in double, since two long ranges can exceed an int: 100000 by 100000
    // is 10000000000. The check also precedes the creation of the rows.
    count_values(r, double(nr) * nc, body.pos);
    rec.matrix.Release(true);
    rec.matrix.Create(nr, nr);
    for (int i = 1; i <= nr; ++i) {
        rec.matrix[i].create(nc, nc);
        tree* a = trees::make_constant(decl.values[i]);
        for (int j = 1; j <= nc; ++j) {
            tree* b = trees::make_constant(decl.values2[j]);
            // The first running name takes the row's value and the second the column's. With rows
            // 1, 2 and columns 10, 20, element (2, 1) is the body with 2 and 10.
            rec.matrix[i].items[j] = treemods::arg_substitute(r.modifier, trees::copy_tree(pattern), a, b);
            trees::destruct_tree(&b);
        }
        trees::destruct_tree(&a);
        settle_elements(r, rec, rec.matrix[i]);
    }
    trees::destruct_tree(&pattern);
    decl.values.release();
    decl.values2.release();
    rec.listed = 1;
    // Ends the scope that matrixversus() opened, after the last use of the running names.
    rdexpr::close_fill(r);
}
