// The mode listing of a sparse matrix, a debugging display: the matrix made
// dense, its eigenvalues by the dense QZ solver against the identity, and
// power estimates of its largest and smallest eigenvalues (and those of its
// transpose), written to the thread's log with the matrix's progress hooks
// stepping through the nine phases.
#pragma once

#include "numeric/dense/qz.h"
#include "numeric/sparse/sparsemx.h"

// Writes the eigenvalues of S (dense QZ against the identity) and power
// estimates of its largest and smallest eigenvalues to the thread's log.
void show_modes(modeset& M, SparseMx& S, const char* title, bool want_vectors, bool exploded);
