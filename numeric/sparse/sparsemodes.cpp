// The mode listing of a sparse matrix (see sparsemodes.h).
#include "numeric/sparse/sparsemodes.h"

#include <cstdio>

#include "base/runtime/rtcontext.h"

// Turns a sparse matrix into dense arrays, lists its eigenvalues, then estimates the extreme ones
// by power iteration as a cross-check. The dense copy is transposed before rgg runs, and M carries
// every work array from step to step, so its previous contents are overwritten. A null log stream
// suppresses the output but not the computing.
void show_modes(modeset& M, SparseMx& S, const char* title, bool want_vectors, bool exploded) {
    FILE* f = current_context()->log_stream;
    if (f) std::fprintf(f, "SHOW_MODES %s\n", title ? title : "");
    const int h = S.progress_start("Analyzing Matrix", 9);
    S.to_dense(M.A, 0);
    if (exploded && f) M.A.print(f, "EXPLODED", 10, 10);
    S.progress_step(h, 1);
    dmatrix::transpose(M.T, M.A);
    if (exploded && f) M.T.print(f, "TRANSPOSED", 10, 10);
    S.progress_step(h, 2);
    if (M.B.rows() != M.A.rows() || M.B.cols() != M.A.cols()) M.B.Resize(M.A.rows(), M.A.cols(), 0);
    M.B.set_diag(0.0, 1.0);
    int ierr = 0;
    rgg(M.A, M.B, M.alfr, M.alfi, M.beta, want_vectors ? 1 : 0, M.Z, ierr);
    for (int j = 1; j <= M.alfr.count(); ++j) {
        M.alfr[j] /= M.beta[j];
        M.alfi[j] /= M.beta[j];
    }
    S.progress_step(h, 3);
    if (want_vectors) {
        dmatrix::sort_eigen(M.Z, M.alfr, M.alfi);
        if (f) {
            M.alfr.print(f, "LambdaR", 10, 10);
            M.alfi.print(f, "LambdaI", 10, 10);
            M.Z.print(f, "EigeNVectors", 10, 10);
        }
        S.progress_step(h, 4);
    } else {
        sort_modes(M);
        if (f) {
            M.alfr.print(f, "LambdaR", 10, 10);
            M.alfi.print(f, "LambdaI", 10, 10);
        }
    }
    // M.A is filled from S again so that the power estimate does not depend on what rgg left in
    // the array.
    S.to_dense(M.A, 0);
    const double big = dmatrix::power_eigen(M.A, 0.0, 1.0, 0.001);
    const double bigT = dmatrix::power_eigen(M.T, 0.0, 1.0, 0.001);
    if (f) std::fprintf(f, "BIGGEST = (%g,%g)\n", big, bigT);
    S.progress_step(h, 5);
    dmatrix::gaussj_invert(M.A, dmatrix::workspace());
    S.progress_step(h, 6);
    // M.A now holds the inverse, so this is the reciprocal of the smallest magnitude: a smallest
    // eigenvalue of 0.5 prints as 2.
    const double small = dmatrix::power_eigen(M.A, 0.0, 1.0, 0.001);
    S.progress_step(h, 7);
    dmatrix::gaussj_invert(M.T, dmatrix::workspace());
    S.progress_step(h, 8);
    const double smallT = dmatrix::power_eigen(M.T, 0.0, 1.0, 0.001);
    if (f) std::fprintf(f, "1/SMALLEST = (%g,%g)\n", small, smallT);
    S.progress_begin(h);
}
