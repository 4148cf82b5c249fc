// The run matrix: a sparse matrix bound to the run that owns it.
//
// The sparse library and the iterative solver only know SparseMx and call
// its six hooks from their long loops.  A cmatrix forwards them to its
// owner, the run's side of the matrix (`matrix_owner`, implemented by the
// solve stage for its run record): the progress box, the convergence trace
// of the status panel, the elapsed-time line with the interrupt test, and
// the user's stop request.  Without an owner every hook is silent, so a
// matrix used before it is bound to a run reports nothing and never stops.
// The class also builds the block-diagonal inverse of the node blocks that
// the block preconditioner applies.
#pragma once

#include "base/containers/bvector.h"
#include "base/containers/dvector.h"
#include "numeric/sparse/sparsemx.h"

namespace fem {

// What a run matrix reports to; the run implements it.
class matrix_owner {
public:
    virtual ~matrix_owner();
    // Starts the progress box with the label and count.
    virtual void progress_start(const char* label, int count) = 0;
    // Sets the progress box's current count.
    virtual void progress_set(int count) = 0;
    // Puts the progress box back to its idle state.
    virtual void progress_idle() = 0;
    // Appends a value to the convergence trace of the status panel (when it has one).
    virtual void plot_residual(double value) = 0;
    // The elapsed-time line and the interrupt test; may throw the interrupt exceptions.
    virtual void poll() = 0;
    // The run's graded stop code (0 none).
    virtual int stop_code() const = 0;
};

// Stop codes above this one end a linear solve or factorisation (the solver's own stop).
inline constexpr int solver_stop_code = 105;

// The sparse matrix of a run; see the top of this file.
class cmatrix : public SparseMx {
public:
    matrix_owner* owner = nullptr;  // the run the matrix reports to; null: silent

    // Starts the owner's progress box; returns 0.
    int progress_start(const char* label, int count) override;
    // Sets the owner's progress count to i.
    void progress_step(int handle, int i) override;
    // Puts the owner's progress box back to idle.
    void progress_begin(int handle) override;
    // Appends the value to the owner's convergence trace.
    void plot_residual(double value) override;
    // The owner's elapsed-time line and interrupt test.
    void poll() override;
    // True when the owner's stop code is above solver_stop_code.
    bool stop_requested() override;

    // P = the inverses of the diagonal blocks of this matrix (sizes[k] rows
    // each, k = 1..nblocks; a block of size 0 takes no rows), then one
    // diagonal entry per following row i from tail[i - first]: 1 for 0, else
    // 1/t (1/sqrt(t) with root).  With root the blocks take their inverse
    // square roots instead.  A singular block is the singular-block error
    // naming the block (the log line names its rows).
    void diag_bip(SparseMx& P, const dvector& tail, const bvector& sizes, int nblocks, bool root);
};

}  // namespace fem
