// Matrix-valued evaluation: ARRAY trees into a dvector, MATRIX trees into a
// dmatrix, at the current point of an evaluation context.
//
// Scripts combine ARRAY and MATRIX definitions elementwise, by matrix
// products, by solving linear systems (A // M), by transposes and inverses.
// Scalars inside these trees evaluate through the scalar evaluator;
// temporaries come from the context's work pools and go back before each
// operation returns.  Errors are script errors at the node or at the
// second operand of a binary operator.
#pragma once

#include "base/containers/dvector.h"
#include "expr/eval/evalcontext.h"
#include "numeric/dense/dmatrix.h"

class tree;

namespace matrixops {

// The array value; returns the value class (0 for a scalar tree, then out = [value]); a null tree leaves out.
int eval_array(evalcontext& ctx, dvector& out, tree* t);
// Array result of a binary operator.
void eval_binary(evalcontext& ctx, dvector& out, tree* t);
// Elementwise function of the operand's array; 0 and out untouched unless the node is of class Array.
int eval_unary(evalcontext& ctx, dvector& out, tree* t);
// Places the point (region 0), then eval_array.
int eval_array_at3(evalcontext& ctx, dvector& out, tree* t, double x, double y, double z);

}  // namespace matrixops

namespace mxeval {

// The matrix value; a scalar tree gives its 1 x 1 matrix and returns 0; a null tree leaves out.
int eval(evalcontext& ctx, dmatrix& out, tree* t);
// Matrix result of a binary operator.
void eval_binary(evalcontext& ctx, dmatrix& out, tree* t);
// Elementwise function, transpose or inverse.
void eval_unary(evalcontext& ctx, dmatrix& out, tree* t);
// Places the point (region 0), then eval.
int eval_at3(evalcontext& ctx, dmatrix& out, tree* t, double x, double y, double z);

}  // namespace mxeval
