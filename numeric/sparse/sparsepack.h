// A packed read-only copy of a sparse matrix for the solver's inner loops.
//
// The rows of a SparseMx live in separate blocks, which suits assembly but
// makes every product chase one pair of pointers per row.  For the length
// of one solve the driver packs the system matrix (and an incomplete
// Cholesky factor) into three contiguous arrays and runs the products and
// triangular sweeps on them.  The loops sum in the same order as the
// SparseMx kernels, so the results are the same bits.
#pragma once

#include <vector>

#include "base/containers/dvector.h"

class SparseMx;
class ServiceThreadVector;

// The packed rows of one matrix.
class sparse_pack {
public:
    // Packs A's rows 1..n.
    void pack(const SparseMx& A);
    // Rows packed.
    int rows() const { return n_; }

    // y = A x on the pool (rows split as SparseMx::mvthread does).
    void mv(dvector& y, const dvector& x, ServiceThreadVector* pool) const;
    // Forward sweep of the incomplete Cholesky factor: z = L^-1 r.
    void ic_forward(dvector& z, const dvector& r) const;
    // Backward sweep: z = L^-T y (z may be y).
    void ic_backward(dvector& z, const dvector& y) const;
    // y = L x with the factor's L (its diagonal held as 1 / L(i,i)).
    void ic_lower_mul(dvector& y, const dvector& x) const;

private:
    int n_ = 0;
    std::vector<long long> start_;  // row i is start_[i] .. start_[i+1]-1
    std::vector<int> diag_;         // position of the first column >= i
    std::vector<int> col_;
    std::vector<double> val_;

    void mv_rows(double* y, const double* x, int lo, int hi) const;
    static void mv_job(void* arg, int lo, int hi, int worker);
};
