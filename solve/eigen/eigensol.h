// The eigenvalue driver: subspace iteration with regridding.
//
// An eigenvalue run's equations, linear in the unknowns, become the
// generalized problem J u = lambda B u: J is the Jacobian of the operator
// terms (the system matrix of the steady driver) and B u is what the
// source assembly gives for the values u (with LAMBDA taken as 1).
// `do_eigen` finds the MODES eigenpairs of smallest magnitude with a
// subspace of `nvectors` vectors: each pass applies one inverse-iteration
// solve to every vector, projects J and B onto the subspace, solves the
// small dense problem and rotates and normalises the vectors; the passes
// repeat until the first MODES eigenvalues settle.  Then the spatial error
// of the modes is estimated and the mesh refined as in the steady driver,
// and the iteration repeats on the new mesh.
//
// J and its preconditioner are assembled once per mesh; B is never stored,
// its products come from the source assembly (on the solver thread).  Each
// inverse-iteration solve starts from x_j / lambda_j when that guess at
// least halves the residual, and is solved to the same residual bound as
// from zero.  The q solves of a pass are independent: with an iterative
// method and several workers they run side by side, each serially (the
// arithmetic of the one-worker solve, so the answers are the same for any
// worker count); a solve that does not converge there is done again by the
// steady driver's solve, with its fallbacks and messages.  A user's stop (stop code)
// ends the passes after the vector in progress and keeps the last
// eigenpairs; the run log says so.
#pragma once

#include "base/containers/dvector.h"
#include "numeric/dense/dmatrix.h"

class pdedat;

namespace eigensol {

// The solve stage of an eigenvalue run: the error limits, the start
// vectors, then do_eigen; returns the final-plots state.
int eigen_stage(pdedat& p);
// Subspace iteration with regridding; returns the final-plots state.
int do_eigen(pdedat& p);
// One inverse-iteration solve J x = B x_j for every subspace vector; warm:
// each from x_j / lambda_j where that guess at least halves the residual.
// With a shift the system matrix is J + shift B (a singular J) and the
// guess x_j / (lambda_j + shift).
void e_solve(pdedat& p, bool warm = false, double shift = 0);
// A = X^T J X and B = X^T B X over the subspace, in the variables' own units
// (X^T (J + shift B) X when the system matrix carries a shift).
void subspace(pdedat& p, dmatrix& A, dmatrix& B);
// Solves A Phi = B Phi diag(lambda) (QZ with EISPACK, else the Cholesky
// reduction with B's symmetric part) and orders the pairs by increasing
// magnitude; false when the small problem could not be solved (the reason in why).
bool reduce(dvector& lambda, dmatrix& Phi, dmatrix& A, dmatrix& B, bool eispack, const char*& why);
// Rotates the subspace by Phi and scales every vector to a root-mean-square value of 1.
void eig_expand(pdedat& p, const dmatrix& Phi);

}  // namespace eigensol

namespace init {
// The eigenvalue start: per subspace vector an eigenvalue estimate (the
// script's initial LAMBDA, else 1) and values at every node (products of
// sines over the domain's box with TRIGINIT, else the run's random numbers).
void init_eigen(pdedat& p, double t0);
}  // namespace init
