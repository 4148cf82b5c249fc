// Services of the expression actions that other reader modules call.
//
// The actions themselves are declared with every other action in
// reader/grammar/pdeactions.h; this header adds what the section actions need to
// turn expressions into numbers, to make the coordinate system ready and to
// make integral fit requests.  Operators, grouping, conditionals and
// constructors are in rdexpr.cpp, names and constants in rdnames.cpp,
// built-in calls in rdcalls.cpp, SUM and strings in rdsum.cpp, REPEAT in
// rdrepeat.cpp, TITLE and COORDINATES in rdcoord.cpp.
#pragma once

#include "base/text/textloc.h"

class parse_pde;
struct parsevalue;
class tree;
class idrec;
class bstring;
class bstringvector;

namespace rdexpr {

// The value of a constant expression, evaluated in the current region; the
// tree is consumed.  "A Constant value is required" at pos otherwise.
double constize(parse_pde& r, tree* t, const textloc& pos);
// constize of the cell's tree at the cell's position (the cell's tree is taken).
double constize(parse_pde& r, parsevalue& cell);
// True and the value when the tree is constant; the tree stays as it was.
bool if_constant(parse_pde& r, tree* t, double& value);
// "No Time Range Has been Specified" when the problem is time dependent
// and no end time has been read.
void tcheck(parse_pde& r, const textloc& pos);
// The definitions made on first use of an undefined name (rdexpr::identifier only).
void default_names(parse_pde& r, parsevalue& cell, idrec* id, const textloc& pos);
// Development aid while some declaring actions are not built (the reader's
// unbuilt count is not zero): the named zero leaf that stands for a name
// one of them would have declared; counts as an unbuilt reduction.
tree* placeholder(parse_pde& r, idrec* id, const textloc& pos);
// Makes the problem time dependent.
void set_timedep(parse_pde& r, const textloc& pos);
// Builds the coordinate system when it is not built; settles the stage count.
void build_coords(parse_pde& r);
// Registers the time coordinate (name slot 4) once and makes the problem time dependent.
void register_time(parse_pde& r);
// Stores a coordinate name (a quoted string upper-cased, or an identifier's name) in slot 1..4.
void set_coordname(parse_pde& r, int slot, parsevalue& cell);
// A new leaf of op with the index at pos (name reference when given).
tree* leaf(int op, int index, const textloc& pos, const bstring* name = nullptr);

// The integral fit requests with one, two and three selectors.  A selector
// is a number (n, name empty) or a name (n 0); the integrand is taken from
// the cell, which receives the node of the fit operator.  Each returns the
// fit number.
int make_fitint(parse_pde& r, parsevalue& result, tree* integrand, const textloc& at, int n, const bstring* name,
                int op);
int make_fitint_1(parse_pde& r, parsevalue& result, tree* integrand, const textloc& at, int n1, int n2,
                  const bstringvector& names, int op);
int make_fitint_2(parse_pde& r, parsevalue& result, tree* integrand, const textloc& at, int n1, int n2,
                  const bstringvector& names, int op);

}  // namespace rdexpr
