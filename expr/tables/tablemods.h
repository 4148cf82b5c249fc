// Table modifiers, smoothing, blocking and tabulated tables.
//
// A table reference of a script may carry modifiers, written before it
// ("SPLINE", "SMOOTH", "BLOCK", "SIMPLEX"), that change how the table's
// values are prepared; and "TABULATE" builds a table by evaluating an
// expression over coordinate lists given in the script.  The script reader
// keeps the modifier state between the keywords and the reference it
// applies to and calls the actions here: the modifier actions set the
// state, and when a reference (or a tabulation) ends, the tables it filled
// are smoothed by over-relaxation, blocked into steps or fitted with
// splines.  Every message is a script error at the reference's position.
#pragma once

#include <cstdint>

#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "base/text/textloc.h"
#include "expr/tables/tables.h"
#include "expr/trees/treevector.h"

class evalcontext;
class identity;
class modifier;
class tree;

// The modifier state of the script reader, consumed by the next table reference.
struct table_modifiers {
    int spline = 0;           // "SPLINE" (and "SPLINETABLE")
    double smoothing = 0;     // "SMOOTH(value)"; 0 none
    double block = 0;         // "BLOCK"; 0 none
    std::uint8_t mode = 0;    // 1 after "SIMPLEX": the interpolation mode of new grids
    // Ends a reference: spline, smoothing and block width return to 0 (the mode stays).
    void reset() { spline = 0, smoothing = 0, block = 0; }
};

class SYMtable;
class symtab;

// One TABULATE while the script reader reads it: the table record being
// filled, the tabulation's own name scope and its dummy coordinate names.
struct tabulation {
    Tablevec* list = nullptr;   // the problem's records
    int record = 0;             // the "Internal" record being tabulated
    symtab* names = nullptr;    // the reader's scopes
    SYMtable* scope = nullptr;  // the tabulation's own innermost scope
    int dummies = 0;            // dummy coordinate names declared (0..3)
    tree* node = nullptr;       // the reference's value: a table leaf of the record (the reader takes it)
};

namespace tables {

// Smallest and largest block widths of BLOCK(value).
inline constexpr double min_block = 0.01;
inline constexpr double max_block = 0.5;
// Width of BLOCK without a value.
inline constexpr double default_block = 0.1;
// Relaxation factor, change limit and sweep limit of the smoothing.
inline constexpr double relaxation = 1.8;
inline constexpr double smooth_tolerance = 1e-6;
inline constexpr int smooth_sweeps = 1000;

// "SPLINE": the spline flag.
void splinemod(table_modifiers& m);
// "SIMPLEX": the four-triangle interpolation for new grids.
void simplextable(table_modifiers& m);
// "BLOCK" without a value: width 0.1.
void blockmod(table_modifiers& m);
// "BLOCK(value)": the stage's value limited to 0.01 ... 0.5.
void blockmod2(table_modifiers& m, double value);
// "SMOOTH(value)": the stage's value.
void smoothmod(table_modifiers& m, double value);

// One over-relaxation sweep of the values u of data d over coordinates x
// (ends fixed), S the squared smoothing; returns the sum of squared changes.
double relax1d(const dvector& x, const dvector& d, dvector& u, double S);
// One sweep over a two-axis grid (rows along the second axis); returns the
// change of the last row's relaxation.
double relax2d(const dvector& x, const dvector& y, const dvector2& d, dvector2& u, double S);
// Smooths the grids of the records with smoothing value s; one-axis tables
// log their smoothed and data integrals.
void smooth(Tablevec& list, const lvector& records, double s, const textloc& where);
// Rebuilds each one-axis grid of the records as steps with ramps of width w.
void block_table(Tablevec& list, const lvector& records, double w, const textloc& where);
// Fits a cubic spline to each one- or two-axis grid of the records; a grid of
// three axes is a script error at where.
void generate(Tablevec& list, const lvector& records, const textloc& where);
// Applies the state's smoothing and blocking to the records (a reference ends),
// then resets the state.
void finish_reference(table_modifiers& m, Tablevec& list, const lvector& records, const textloc& where);

// Starts a tabulation: an "Internal" table record with an empty grid of the
// state's interpolation mode, the reference's table leaf, and a new innermost scope.
void tabulate0(tabulation& tab, Tablevec& list, symtab& names, const table_modifiers& m, void* problem);
// Declares dummy coordinate name k (the next one): a running-value name of the
// tabulation's scope ("Duplicate Table Coordinate Name" when the scope has it).
void tabulation_arg(tabulation& tab, const char* name, const textloc& where);
// The axis values of a coordinate range: the values of the listed expressions
// or of an array definition's elements, each of which must be constant
// ("A Constant value is required" otherwise).
void coordrange(modifier& m, evalcontext& ctx, const treevector& elements, dvector& out, const textloc& where);
// Adds the next axis of the tabulated record.
void tabulate1(tabulation& tab, const dvector& values, const textloc& where);
// Evaluates the expression over the record's grid, closes the scope and applies
// the state's smoothing, blocking and spline, then resets the state.
void tabulatex(tabulation& tab, const tree* expression, modifier& m, evalcontext& ctx, table_modifiers& mods,
               const textloc& where);
// Adds an axis to a tabulated grid: the values must be strictly ascending.
void tabulate_axis(tabledata& grid, const dvector& values, const textloc& where);
// Evaluates the expression over the grid (first axis fastest) with the n
// dummy coordinate names (intercepted as running values) taking each grid
// point's coordinates; the expression is not changed.
void tabulate_values(tabledata& grid, const tree* expression, const identity* const* names, int n, modifier& m,
                     evalcontext& ctx);

}  // namespace tables
