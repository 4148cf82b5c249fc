// The run's side of its sparse matrices.
//
// A run matrix (fem::cmatrix) reports to its owner.  `run_matrix_owner` is
// that owner for a run record: the progress box and the convergence plot of
// the run's host, the elapsed-time line and interrupt test of the record
// (`pdedat::tick`, which may throw the interrupt exceptions from inside the
// sparse operation that polled), and the thread's graded stop code, so a
// "Stop Solver" request (a code above 105) ends a linear solve quietly with
// its current iterate.  A record without a thread reports nothing and never
// stops.
#pragma once

#include "fem/assembly/cmatrix.h"

class pdedat;

// The owner of a run's matrices: forwards the matrix hooks to the run record.
class run_matrix_owner : public fem::matrix_owner {
public:
    explicit run_matrix_owner(pdedat& run) : run_(run) {}

    // Starts the host's progress box (no bar).
    void progress_start(const char* label, int count) override;
    // Advances the host's progress box to the count (it only steps forward).
    void progress_set(int count) override;
    // The host's idle progress box (empty label, count 100).
    void progress_idle() override;
    // When the host shows a convergence plot: the value on trace 0 at the trace's last x + 1.
    void plot_residual(double value) override;
    // The record's tick: elapsed-time line and interrupt test.
    void poll() override;
    // The record's stop code.
    int stop_code() const override;

    // Binds a matrix to this run.
    void bind(fem::cmatrix& m) { m.owner = this; }

private:
    pdedat& run_;
    int count_ = 0;  // the progress count reached in the current phase
};
