// The run's side of its sparse matrices: progress, convergence plot, polls and stops.
#include "solve/runmatrix.h"

#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"

// Passes matrix progress and residuals to the run's host, and polls and stop codes to its record.
// The matrix reports absolute counts while the host wants steps, so count_ keeps the last count
// and each phase must begin by resetting it.
void run_matrix_owner::progress_start(const char* label, int count) {
    count_ = 0;
    if (run_.thread) run_.thread->host()->progress_start(run_.thread, label ? label : "", count);
}

void run_matrix_owner::progress_set(int count) {
    if (count <= count_) return;
    // With count_ at 10, a count of 25 sends 15 steps.
    if (run_.thread) run_.thread->host()->progress_step(run_.thread, count - count_);
    count_ = count;
}

void run_matrix_owner::progress_idle() {
    count_ = 0;
    if (run_.thread) run_.thread->host()->progress_idle(run_.thread);
}

void run_matrix_owner::plot_residual(double value) {
    if (!run_.thread) return;
    run_host* h = run_.thread->host();
    float x = 0;
    if (!h->convergence_last_x(run_.thread, 0, x)) return;
    // An empty trace reports 0, so residuals land at x = 1, 2, 3.
    h->convergence_push(run_.thread, 0, x + 1.0f, float(value));
}

void run_matrix_owner::poll() { run_.tick(); }

int run_matrix_owner::stop_code() const { return run_.stop_code(); }
