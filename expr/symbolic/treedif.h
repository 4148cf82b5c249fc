// Symbolic differentiation of expression trees.
//
// `treedif::differ` forms the derivative of a tree along a space
// coordinate (direction 1, 2, 3), time (4) or dependent variable j
// (direction -j, a Jacobian column).  It consumes the tree, reuses its nodes
// where the derivative needs them once and copies them where it needs them
// twice, and simplifies every partial result as it is formed, so constant
// factors collapse below the level where they arise.  Leaves whose
// derivatives the evaluator computes itself (variables, basis functions,
// fits) carry the derivative in their flag bytes: up to three coordinate
// directions in bytes 1-3 and one variable in byte 4.  A variable
// differentiated by itself becomes the basis leaf of its test functions.
#pragma once

#include "expr/trees/trees.h"

class modifier;

namespace treedif {

// The simplified derivative of t (consumed) in the direction.
tree* differ(modifier& m, tree* t, int dir);
// Every pending derivative node of the tree replaced by the derivative itself.
tree* differ_tree(modifier& m, tree* t);
// (df/dx, df/dy, df/dz) of copies of f, classified; f is untouched.
tree* gradient3(modifier& m, const tree* f);
// (dg1/dx, dg1/dy, dg2/dy) of copies of g's first two operands.
tree* gradient3_second(modifier& m, const tree* g);
// The two-dimensional divergence of the node's two operands (copied).
tree* div2v(modifier& m, const tree* t);
// Records a derivative in the leaf's flag bytes ("TOO MANY DERIVATIVES" when full).
void record(tree* leaf, int dir);

// a^b, with the logarithmic term when the exponent moves in the direction.
tree* differ_power(modifier& m, tree* t, int dir);
// x^n for an integer n.
tree* differ_intpower(modifier& m, tree* t, int dir);
// A table leaf by the chain rule over its axes.
tree* differ_table(modifier& m, tree* t, int dir);
// The derivative of one table axis of the given code.
tree* differ_arg(modifier& m, int code, int dir, const tree* at);
// The smoothed clamps of FUZZ.
tree* differ_fuzz(modifier& m, tree* t, int dir);
// SWAGE and RAMP blends.
tree* differ_switch(modifier& m, tree* t, int dir);
// The length and squared length of a vector.
tree* differ_vlength(modifier& m, tree* t, int dir);

}  // namespace treedif
