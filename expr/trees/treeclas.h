// Tree classification: the value shape, dependency, time and derivative-order
// classes of every node.
//
// Each classifier walks a tree bottom-up, overwrites the class byte of every
// node it visits and returns the class of the root.  Parameters, functions
// and fits are classified through their definitions, found through the
// modifier; a user function call opens a frame whose argument classes its
// argument leaves read.  A definition that refers to itself, directly or
// through others, stops with the script error "Recursive Definition of %s".
#pragma once

#include <cstdint>

#include "expr/trees/optable.h"
#include "expr/trees/trees.h"

class modifier;

namespace treeclas {

// Value class of the root; BADVALUE for a null tree.  basis: the class of an febasis leaf.
valueclass classify_value(modifier& m, tree* t, std::uint8_t basis);
// Dependency class of the root; NoRHSclass for a null tree.
rhsclass classify_rhs(modifier& m, tree* t);
// Time class of the root; flag: a bare time coordinate at the root counts as Timex.
timeclass classify_time(modifier& m, tree* t, std::uint8_t flag);
// Derivative-order class of the root.
orderclass classify_order(modifier& m, tree* t);
// Merges the operands' stored dependency classes into the node.
void classmerge_rhs(modifier& m, tree* t);
// Merges the operands' stored time classes into the node.
void classmerge_time(modifier& m, tree* t);
// Merges the operands' stored order classes into the node.
void classmerge_order(modifier& m, tree* t);
// Dependency class of a table axis code.
rhsclass tableclass(modifier& m, std::uint16_t code);
// Dependency class of a vector component selector.
rhsclass vcompclass(modifier& m, tree* t);
// Dependency class of a tensor component selector.
rhsclass tcompclass(modifier& m, tree* t);

}  // namespace treeclas
