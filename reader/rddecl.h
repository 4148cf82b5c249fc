// Services of the declaration sections that other reader modules call.
//
// The VARIABLES, DEFINITIONS, EQUATIONS, TIME and END actions (declared
// with every action in reader/grammar/pdeactions.h) live in rdvars.cpp, rddefs.cpp,
// rdarrays.cpp, rdeqns.cpp and rdtime.cpp; they write the problem record of
// reader/problemrec.h.  This header holds what they share and what the
// boundary and plot actions use of them.
#pragma once

#include "base/text/textloc.h"

class parse_pde;
struct parsevalue;
class idrec;
class tree;
class problem_record;

namespace rdexpr {
// Creates a variable for the identifier record in the cell; returns its number.
int newvar(parse_pde& r, parsevalue& cell, const textloc& pos);
// The element of a variable array named by the cell, at the constant index
// of the index cell (truncated toward zero); "Undefined Name" at the cell
// when there is no such element.  The element's record replaces the cell's.
// Null, with the cell unchanged, for a name that is no variable array.
idrec* indexed_var(parse_pde& r, parsevalue& cell, parsevalue& index);
// Opens the scope of a fill's (or a tabulation's) running names: the
// coordinate ranges that follow enter their names there.
void open_fill(parse_pde& r);
// Closes it: the running names vanish.
void close_fill(parse_pde& r);
// The fill expression taken from the cell with its parameters expanded and
// the first `names` running names intercepted.
tree* fill_pattern(parse_pde& r, parsevalue& body, int names);
// After the read of a script to be run: "Variable %s is not associated with
// any Equation." at the declaration of the first variable that the solvers
// would find without one (no EQUATIONS section; a run refuses INITIAL
// EQUATIONS at their keyword).
void every_variable_solved(parse_pde& r, problem_record& p);
}  // namespace rdexpr

namespace rdomain {
// The value of a tree for the current stage (the tree is consumed); marks
// the domain as staged when the tree depends on the stage.
double stageize(parse_pde& r, tree* t, const textloc& pos);
// stageize at the tree's own position.
double stageize(parse_pde& r, tree* t);
// stageize of the cell's tree at the cell's position.
double stageize(parse_pde& r, parsevalue& cell);
// The checks at END.
void endup(parse_pde& r, parsevalue& end);
}  // namespace rdomain

namespace reading {
// The problem record; an internal error for a reader bound to none.
problem_record& required(parse_pde& r);
// Takes the name record the lexer made for the cell and enters it in the
// innermost scope; returns the entered record (the cell's own when it is
// in a scope already).
idrec* enter_inner(parse_pde& r, parsevalue& name);
// The record of that name in the read's outermost scope (the one the read
// opened), entering a new one when absent.
idrec* enter_outer(parse_pde& r, const char* name);
// The record of that name in any open scope, innermost first; null when absent.
idrec* find_any(parse_pde& r, const char* name);
// The record of that name in the read's outermost scope; null when absent.
idrec* find_outer(parse_pde& r, const char* name);
// A new realzero leaf that the record keeps: the value tree of a variable's name.
tree* zero_value(problem_record& p);
// Raises "Name has already been defined" at pos.
[[noreturn]] void already_defined(const textloc& pos);
}  // namespace reading
