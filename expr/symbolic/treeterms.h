// Term extraction and leaf substitution.
//
// The equation analysis splits sums of products into the parts assembly
// needs: the coefficients of time derivatives, the coefficient of one
// variable reference, the terms that hold a tag.  These operations rewrite
// a tree in place: they keep the terms of a sum that carry the tag, make the
// other terms 0, strip or convert the tag, or replace tagged leaves by
// constants.  They look only into sums, differences, negations, products
// and, where stated, quotients.  A time derivative is the code 4 in the
// first or second derivative flag byte of a leaf.
#pragma once

#include "base/containers/nvector.h"
#include "expr/trees/trees.h"

namespace trees {

// Whether the tree holds a time derivative; the other terms become 0 and the tags are stripped.
bool extract_dt_terms(tree* t);
// The same question, with variable time derivatives turned into vardot leaves.
bool extract_dt_vardot(tree* t);
// The same, with basis tags stripped and variable time derivatives made vardot leaves.
bool extract_dt_basis(tree* t);
// Whether the tree holds the reference (variable n, derivative codes c1, c2): it becomes 1, other terms 0.
bool coefficient_of(tree* t, int n, int c1, int c2);
// The first variable-like leaf whose index is in the list; null when none.
tree* find_variable_ref(tree* t, const nvector& list);
// The derivative factor of a product or quotient chain (preferring variable n).
tree* find_derivative_factor(tree* t, int n);
// Every basis leaf becomes 0 when differentiated, else 1.
void unit_basis(tree* t);
// Every eigenvalue leaf becomes 1.
void unit_lambda(tree* t);
// Adds the coefficients of x, y, z and the constant of a linear surface expression.
void planar_coefficients(tree* t, double coefficients[4], int sign);

}  // namespace trees
