// The dense real generalized eigenproblem A x = lambda B x by the QZ
// algorithm of Moler and Stewart, and the sorting of the modes it finds.
//
// rgg reduces A to upper Hessenberg and B to upper triangular form, iterates
// with double-shift QZ steps (tolerance: machine precision relative to the
// row-sum norms; 30 n iterations; an exceptional shift at the 10th iteration
// on one eigenvalue), extracts the eigenvalues (alfr + i alfi) / beta in the
// order they deflate, and with matz back-substitutes the eigenvectors.
// The subspace-iteration eigenvalue driver uses it for its small projected
// problems.
#pragma once

#include <cstdint>

#include "base/containers/dvector.h"
#include "numeric/dense/dmatrix.h"

// Solves A x = lambda B x.  A and B are overwritten; eigenvalue j is
// (alfr[j] + i alfi[j]) / beta[j] (beta[j] = 0: infinite).  With matz,
// Z's columns are the eigenvectors (a complex pair at j, j+1 holds real and
// imaginary parts), each scaled to a largest component modulus of 1.
// ierr = 0 when all converged, else the index of the eigenvalue being sought
// when the iteration budget ran out (the values above it are valid).
void rgg(dmatrix& A, dmatrix& B, dvector& alfr, dvector& alfi, dvector& beta, std::uint16_t matz, dmatrix& Z,
         int& ierr);

// The work record of a mode listing (sort_modes; show_modes in
// numeric/sparse/sparsemodes.h).
struct modeset {
    dmatrix A, T, B, Z;
    dvector alfr, alfi, beta;
};

// Sorts M's eigenvalues by increasing modulus (ties keep their order).
void sort_modes(modeset& M);
