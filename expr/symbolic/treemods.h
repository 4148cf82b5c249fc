// Tree transformations of the equation analysis.
//
// Vector operator expansion into plain derivative nodes in the problem's
// coordinate system (treevecops.cpp), array and matrix expansion into
// element trees (treearray.cpp), segregation of terms by dependency, time,
// derivative order and direction (treeseg.cpp), the Galerkin weak form with
// integration by parts (treegalerk.cpp), and parameter, function and
// argument substitution with the searches over trees (treesubst.cpp).
// Every operation takes the modifier of the running analysis first and
// consumes the tree it is given, returning the new root.
#pragma once

#include <cstdint>

#include "expr/trees/trees.h"
#include "expr/trees/treevector.h"

class identity;
class modifier;
#include "base/containers/nvector.h"


namespace treemods {

// ---- vector operators ----
// Expands every differential operator of the tree.
tree* expand_vecops(modifier& m, tree* t);
// The gradient node expanded: a vector of derivatives, or the tensor of a vector's gradient.
tree* expand_grad(modifier& m, tree* t);
// The divergence node expanded (of a vector: a scalar; of a tensor: a vector).
tree* expand_vdiv(modifier& m, tree* t);
// The curl node expanded (of a two-component vector: a scalar).
tree* expand_vcurl(modifier& m, tree* t);
// Script error at a vector node with a component that is not scalar.
void check_vectors(modifier& m, tree* t);
// Drops derivatives along coordinates a problem of dimension d lacks.
tree* dimensionalize(modifier& m, tree* t, int d);

// ---- arrays and matrices ----
// One element tree per matrix element; 4, or 7 for a null tree.
int expand_matrix(modifier& m, treevector2& M, tree* t);
// One element tree per array element; 3, or 7 for a null tree.
int expand_array(modifier& m, treevector& A, tree* t);
// Whether the two trees share a node (reported on the log).
bool crosslinked(modifier& m, const tree* a, const tree* b);
// A Real or Imag selection of a complex pair at the root reduced to the component.
tree* complex_branch(modifier& m, tree* t);

// ---- segregation ----
// Variable terms and source terms into kkkrhs(V, S) where the tree allows.
tree* segregate_rhs(modifier& m, tree* t);
// The same for one sum or difference.
tree* segregate_rhs_addop(modifier& m, tree* t);
// Time-derivative terms and the others into kkktime(T, S).
tree* segregate_time(modifier& m, tree* t);
// The same for one sum or difference.
tree* segregate_time_addop(modifier& m, tree* t);
// Terms by derivative order into kkkord(second and third, first, zero).
tree* segregate_order(modifier& m, tree* t);
// The same for one sum or difference.
tree* segregate_order_addop(modifier& m, tree* t);
// Adds the terms of t to the slots of the kkkxyz node X by direction.
void segregate_coord(modifier& m, tree* t, tree* X, std::uint32_t v, std::uint8_t sign);
// A segregation node turned back into a plain sum.
tree* collapse(tree* t);

// ---- weak form ----
// Variable derivatives made explicit derivative nodes and moved to the top of each term.
tree* pullup(modifier& m, tree* t);
// Pull-up, order classification and the sorting of t's terms into the volume (integral) and flux (kkkxyz) accumulators.
void galerkinize(modifier& m, tree* t, tree* volume, tree* flux, std::uint8_t first_parts);
// Sorts the terms of a sum (sign 1: subtracted) into the accumulators.
void galerkint(modifier& m, tree* t, tree* volume, tree* flux, std::uint8_t sign, std::uint8_t first_parts);
// Integrates one term by parts: d_i(F) G gives flux F G and volume -F d_i(G).
void by_parts(modifier& m, tree* t, tree* volume, tree* flux, std::uint8_t sign);
// volume = op(volume, c) with c's second operand differentiated along i.
void add_to_tgal(modifier& m, tree* volume, tree* c, int op, int i);
// Flux slot i = op(slot, f).
void add_to_tbody(modifier& m, tree* flux, tree* f, int op, int i);
// Sum over i = 1..dimension of op_i(A_i' + B_i').
tree* combine_xyz(modifier& m, const tree* A, const tree* B, int op);
// The flux vector of a surface integral built by combine_xyz.
tree* find_gflux(modifier& m, const tree* t);

// ---- substitution and search ----
// Nodes an inlining may produce before it stops with a script error.
inline constexpr int inline_node_budget = 4'000'000;
// References replaced by definitions, user functions inlined.
tree* copy_params(modifier& m, tree* t);
// copy_params with an explicit node budget.
tree* copy_params_budget(modifier& m, tree* t, int budget);
// copy_params with the n (1..3) identifiers (names[0..n-1]) intercepted as running-name references.
tree* intercept_params(modifier& m, tree* t, const identity* const* names, int n);
// The running-name references replaced by copies of a1 and a2.
tree* arg_substitute(modifier& m, tree* t, const tree* a1, const tree* a2);
// The first node of the operator, following parameter definitions and fit trees; null when none.
tree* find_op(modifier& m, tree* t, int op);
// The first node of the operator and index, following global parameter definitions.
tree* find_opix(modifier& m, tree* t, int op, int index);
// Appends the numbers of the fit records the tree refers to.
void find_fits(modifier& m, nvector& list, tree* t);
// The table number of the first table leaf of the tree (following definitions); 0 when none.
int table_ref(modifier& m, tree* t);
// Every node of operator from becomes to, with the index and display name.
tree* substitute(modifier& m, tree* t, int from, int to, std::int16_t index, const bstring* name);
// Every node of operator from becomes to; other nodes are simplified.
tree* substitute(modifier& m, tree* t, int from, int to);
// Every node of the operator becomes a constant of the value; others are simplified.
tree* substitute(modifier& m, tree* t, int op, double value);
// Time derivatives of variable v replaced by copies of e.
tree* floatdt(modifier& m, tree* t, int v, const tree* e);
// Coordinates replaced by the variables that move them (table[j]: variable of coordinate j, 1-based).
tree* motion_convert(modifier& m, tree* t, const int* table, int length, const bstring* const* names);
// The three derivatives of a flat surface (constants) into N.
void planarize(modifier& m, treevector& N, const tree* s);
// Script error when a conditional of t depends on a variable.
int conditional_check(modifier& m, tree* t, const char* text);

}  // namespace treemods
