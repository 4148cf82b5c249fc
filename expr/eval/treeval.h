// Numeric evaluation of expression trees at a point.
//
// `treeval::eval_scalar` walks a classified tree and returns its value at
// the current point and element of an evaluation context: binary and
// special operators, function calls, common subexpressions and SUM loops
// here; leaves (coordinates, variables, parameters, fits ...) in
// treeleaf.cpp; unary functions, complex and vector values in treefunc.cpp.
// Errors leave as the system's one exception: the evaluator's trap (tree
// dump, then a script error at the expression), a script error at the
// node, or an internal error for states that no script can produce.
#pragma once

#include "expr/eval/evalcontext.h"

class tree;

namespace treeval {

// Binds the context to a run and clears every per-evaluation state.
void bind_context(evalcontext& ctx, evalproblem* problem, paramtable* params);
// Value of the tree at the current point; a null tree gives 0.
double eval_scalar(evalcontext& ctx, tree* t);
// Records the tree as root, evaluates it, clears the root.
double eval_root(evalcontext& ctx, tree* t);
// Places the point (region 0) and evaluates; no cell search.
double eval_at3(evalcontext& ctx, tree* t, double x, double y, double z);
// eval_at3 with z = 0.
double eval_at2(evalcontext& ctx, tree* t, double x, double y);
// eval_at3 with the given region.
double eval_at_in(evalcontext& ctx, tree* t, double x, double y, double z, int region);
// A binary operator applied to the values of its operands (matrixix excepted).
double apply_binary(evalcontext& ctx, tree* node, double a, double b);
// Value of a leaf.
double eval_leaf(evalcontext& ctx, tree* leaf);
// Value of a function-argument leaf: the innermost frame of its function.
double argument_value(evalcontext& ctx, tree* leaf);
// Value of parameter n in region 0 (staged parameters follow the stage); 0 for n < 1.
double eval_param(evalcontext& ctx, int n);
// Sets the run's ERRLIM, XERRLIM and TERRLIM.
void eval_errlims(evalcontext& ctx);
// Value of a unary function of x.
double eval_unary(evalcontext& ctx, tree* node, double x);
// ACOS or ASIN of x clamped to [-1, 1] (script error beyond 1.00001).
double arc_value(tree* node, double x);
// Complex value (re, im) of the tree; returns its value class (0 for null).
int eval_complex(evalcontext& ctx, double out[2], tree* t);
// eval_complex with the tree as root.
int eval_complex_root(evalcontext& ctx, double out[2], tree* t);
// Vector value; 1 for a vector, 0 for a scalar (then out = (value, 0, 0)) or null.
int eval_vector3(evalcontext& ctx, double out[3], tree* t);
// eval_vector3 with the tree as root.
int eval_vector_root(evalcontext& ctx, double out[3], tree* t);
// Places the point (region 0) and evaluates the vector.
int vector_at(evalcontext& ctx, double out[3], tree* t, double x, double y, double z);
// Scalar value of a vector-group node.
double eval_vector_scalar(evalcontext& ctx, tree* node);

// The error trap: dump and script error at the root (or node); never returns.
[[noreturn]] void trap(evalcontext& ctx, tree* node, const char* message);
// The trap with the fixed messages.
[[noreturn]] void illegal_operator(evalcontext& ctx, tree* node);
[[noreturn]] void scalar_required(evalcontext& ctx, tree* node);
[[noreturn]] void vector_required(evalcontext& ctx, tree* node);
[[noreturn]] void argument_error(evalcontext& ctx, tree* node);
[[noreturn]] void normal_error(evalcontext& ctx, tree* node);
[[noreturn]] void tangential_error(evalcontext& ctx, tree* node);
[[noreturn]] void global_reference_error(evalcontext& ctx, tree* node);
[[noreturn]] void fit_reference_error(evalcontext& ctx, tree* node);
// Mismatch reports of basis arrays and matrices, then the trap.
[[noreturn]] void vector_mismatch(evalcontext& ctx, tree* node, const dvector& a, const dvector& b);
[[noreturn]] void vector_length_mismatch(evalcontext& ctx, tree* node, const dvector& a, int length);
void matrix_mismatch(evalcontext& ctx, tree* node, const dmatrix& a, const dmatrix& b);
[[noreturn]] void matrix_length_mismatch(evalcontext& ctx, tree* node, const dmatrix& a, int length);

// "Integral": the value equals its truncation to a 32-bit integer.
bool is_integral(double b);
// atan2 shifted into [0, 2 pi).
double atan2_positive(double a, double b);
// The ramp of urampf and the pulse of upulsef.
double unit_ramp(double a, double b);
double unit_pulse(double a, double b);

}  // namespace treeval

namespace mxeval {

// Stores the normal (unit length when not 0) and sets its flag.
void set_normal(localize& p, double x, double y, double z);
// Stores the unit tangent of a non-zero direction; sets the flag in both cases.
void set_tangent(localize& p, const double dir[3]);
// The normal from the point's side; returns whether the normal flag is set.
bool side_normal(localize& p);

}  // namespace mxeval
