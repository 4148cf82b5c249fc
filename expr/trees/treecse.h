// Structural equality of trees and common subexpressions.
//
// Equality lets the simplifier cancel equal terms and lets the analysis
// share repeated subexpressions in two steps: link_common turns every repeated
// subtree into a reference (`subref`) to its first occurrence, and cse_define
// numbers the referenced subtrees in a common-subexpression table and makes
// each first occurrence a definition (`subdef`).  An evaluator computes each
// definition once per point and reads it back at every reference, so a
// reference may only point at a node that every evaluation of the tree has
// computed before it reaches the reference: targets are taken only from the
// parts of the tree that are always evaluated, and only from before the
// reference in evaluation order.
#pragma once

#include "expr/trees/trees.h"

class pvector;

namespace trees {

// Structural equality; false when either tree is null.
bool tree_equal(const tree* a, const tree* b);
// Equality of two leaves of the same operator.
bool leaf_equal(const tree* a, const tree* b);
// Equality of two weirdop nodes of the same operator.
bool weird_equal(const tree* a, const tree* b);
// The first subtree of the root equal to the node (in evaluation order, from
// the always-evaluated parts only), the node itself when reached first, or null.
tree* find_subtree(tree* root, tree* node);
// Links the repeated subtrees in place.  Callers pass the tree as both root
// and node; a node below the root is linked as a root of its own.
void link_common(tree* root, tree* node);
// Numbers the references of the tree in the table and turns each target
// into the definition of its number.
void cse_define(tree* t, pvector& table);

}  // namespace trees
