// The bubble bases of the error estimates.
//
// Error estimation tests the discrete equations of a cell with functions
// that vanish on the cell's boundary (bubbles of one degree above the mesh
// basis), so the integrated-by-parts equations need no side terms and the
// residual they leave measures what the mesh basis cannot represent.  The
// choice of bubble follows the dimension and the order of the mesh basis;
// a cell loaded into an evaluation context for its own basis gets the
// bubble functions as its test functions with `bind_error_basis`, while the
// trial functions (the unknowns of the cell) stay those of the mesh basis.
#pragma once

#include "fem/elements/basis.h"

class cellbasis;
class evalcontext;

namespace fem {

// The error basis of a mesh of dimension 1..3 and basis order 1..3: the
// bubbles linerr2, trierr3 or teterr4 of the dimension, one degree above a
// linear cell's and at least as rich as the single bubble of higher orders.
basis_selector error_basis(int dimension, int order);
// The evaluator's cell shape of an error basis (values and gradients of its bubbles).
const cellbasis& error_shape(basis_selector s);
// Makes the bubbles of the error basis the test functions at every loaded
// volume point of the context (after treeval::load_cell for the mesh basis).
void bind_error_basis(evalcontext& ctx, basis_selector s);

// The side bubbles of a triangle (4 b_i b_j) or tetrahedron (27 b_i b_j b_k):
// function k belongs to the side opposite vertex k, is 1 at that side's centre
// and vanishes on every other side, so that the function of a side shared by
// two cells is continuous across it.  Tested with them, the discrete equations
// of the two cells sum to the jump of the flux across the side (with what the
// cells' residuals add); a linear cell, whose bubble residual sees its source
// alone, has its flux errors there.  Null in one dimension.
const cellbasis* side_shape(int dimension);
// Makes the side bubbles the test functions at every loaded volume point and,
// with sides, at every loaded side point.
void bind_side_bubbles(evalcontext& ctx, int dimension, bool sides);

}  // namespace fem
