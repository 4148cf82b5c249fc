// The iterative solver of sparse systems A x = b.
//
// The caller fills a sparsecg_control record with the Krylov method, the
// preconditioner and its data, the tolerances and the iteration limit, and
// calls sparsecg::cg.  The driver runs the method phase by phase (take work
// vectors, start, iterate, map the solution back, give the vectors back),
// judges convergence on a sliding window of 12 iterations of the solution's
// RMS value, loosens the tolerances a hundredfold for every further
// iteration limit passed, stops at four times the limit (a run with the
// multigrid cycle at its stall limit, so that the caller can take another
// preconditioner at once), aborts when the residual diverges, reports through the matrix's hooks and answers stop
// requests.  Before it reports convergence it checks the true residual
// |b - A x| against the tolerances, and its status tells apart convergence,
// a user's stop, the iteration cap and the ways a run can fail.
#pragma once

#include <cstdint>
#include <vector>

#include "base/containers/dvector.h"
#include "base/containers/dvectorpool.h"
#include "numeric/sparse/sparsepack.h"

class SparseMx;
class dtensor;
struct dbandmx;
class ServiceThreadVector;
class amg_precond;

// Method codes.
enum cg_method : int {
    cg_orthomin = 0,
    cg_bicgstab = 1,
    cg_lanczos = 2,
    cg_vandenberg = 3,
    cg_pcg = 4,
    cg_lsqr = 5,
};

// Preconditioner codes.
enum cg_precond : int {
    pc_none = 0,
    pc_dinv = 1,
    pc_ata = 2,
    pc_binv = 3,
    pc_ilu = 4,
    pc_blu = 5,
    pc_sgs = 6,
    pc_bsgs = 7,
    pc_amg = 8,  // smoothed-aggregation multigrid cycle (PCG only)
};

// How the last run ended.
enum class cg_status : int {
    none = 0,         // no run yet
    converged,        // the window test and the true residual both passed
    stopped,          // the matrix's stop hook asked the run to end
    iteration_limit,  // four times the iteration limit passed without convergence
    breakdown,        // the method could not continue and the residual is not small
    diverged,         // the residual grew beyond 1e12 times its smallest window mean
    not_finite,       // a residual norm became infinite or not a number
    stalled,          // the multigrid cycle's run passed its stall limit without converging
};

// The solver record; it survives between runs.
struct sparsecg_control {
    int method = 0;          // cg_method
    int preconditioner = 0;  // cg_precond
    int iterations = 0;      // iterations of the last run
    int sweeps = 0;          // smoothing sweeps of jacobi_sweeps

    double rho_old = 0, rho = 0;
    double pq_old = 0, pq = 0;
    double rr_old = 0;
    double rr = 0;           // residual sum of squares of the method's residual
    double XNORM = 0;        // RMS value of the solution after the last iteration
    double xx = -1;          // x . x formed by the method's last iteration (-1: not formed)
    std::uint8_t p_stale = 0;  // Orthomin's fused form: p = r + beta p is still to be applied
    double alpha = 0, beta = 0;
    double omega = 0, tt = 0, ts = 0;
    double lsqr_rho = 0, lsqr_rhobar = 0, lsqr_phi = 0, lsqr_phibar = 0, lsqr_theta = 0;
    double lsqr_c = 0, lsqr_s = 0;

    std::uint8_t ok = 0;       // 1: x is the run's answer (converged or stopped)
    std::uint8_t verbose = 0;  // writes the summary line
    std::uint8_t breakdown = 0;  // set by a method that cannot continue, or whose residual is exactly 0
    cg_status status = cg_status::none;

    double t1 = 0;           // relative tolerance
    double t2 = 0;           // absolute tolerance
    double t2x = -1;         // absolute tolerance of the window of solution changes (negative: t2)
    int limit = 1000;        // iteration limit L
    int stall_limit = 0;     // a run with the multigrid cycle ends as stalled after this many iterations (0: never)
    int equations = 0;       // equation count (A's rows when 0)
    double true_residual = 0;  // |b - A x| of the answer when checked

    dvector* x = nullptr;
    dvector* b = nullptr;
    dvector* d = nullptr;    // scales (codes 1, 2), pivots of the incomplete LU (code 4)

    // Work slots: p (LSQR's w), z, r, q, extra, r-hat, p-tilde, q-tilde, s-hat, t, u, v.
    dvector* p = nullptr;
    dvector* z = nullptr;
    dvector* r = nullptr;
    dvector* q = nullptr;
    dvector* extra = nullptr;
    dvector* rhat = nullptr;
    dvector* ptil = nullptr;
    dvector* qtil = nullptr;
    dvector* shat = nullptr;
    dvector* t = nullptr;
    dvector* u = nullptr;
    dvector* v = nullptr;

    SparseMx* A = nullptr;
    SparseMx* P = nullptr;        // codes 3 and 4
    // The numbering of a nonsymmetric incomplete factor (code 4) made in an
    // order of its own: order[p] is the row of A at the factor's row p
    // (1-based); null when the factor has A's numbering.
    const std::vector<int>* ilu_order = nullptr;
    dtensor* T = nullptr;         // code 7
    dbandmx* band = nullptr;      // code 5
    const amg_precond* amg = nullptr;  // code 8
    dvectorpool* vpool = nullptr;
    ServiceThreadVector* pool = nullptr;  // null or one worker: serial

    // Packed copies of A and of the incomplete Cholesky factor, made by the
    // driver for the length of one run (null outside it); their storage
    // stays with the record, so repeated solves reuse it.
    const sparse_pack* packA = nullptr;
    const sparse_pack* packP = nullptr;
    sparse_pack packed_A, packed_P;
    // The run's products with A are the multigrid's finest operator, which
    // holds A's entries already (no packed copy of A is made then).
    bool amg_products = false;
};

// The solver's convergence window, local to one run.
struct sparsecg_history {
    static constexpr int W = 12;
    double Xh[W + 1] = {};  // last W XNORM values, 1 the newest
    double Rh[W + 1] = {};  // last W RNORM values
    double meanX = 0, meanR = 0;
};

namespace sparsecg {

// The method names by code.
extern const char* const method_names[6];
// The preconditioner names by code.
extern const char* const precond_names[9];

// Clears the record (L = 1000); leaves the equation count and the matrix,
// tensor, band and vector-pool pointers alone.
void init(sparsecg_control& c);
// Solves A x = b; returns the ok flag.
bool cg(sparsecg_control& c, SparseMx& A, dvector& x, const dvector& b);
// Frees the packed copies the record keeps for later solves (once no solve follows).
void release_packs(sparsecg_control& c);
// Runs phase 0..4 of the record's method.
void dispatch(sparsecg_control& c, int phase);
// Pushes (XNORM, RNORM) into the window; returns the convergence value.
double history_update(sparsecg_history& h, int iteration, double X, double R);
// sweeps times x = D (b - (A - diag A) x).
void jacobi_sweeps(sparsecg_control& c, dvector& x, const dvector& b);

// The six methods (phase 0..4).
void do_orthomin(sparsecg_control& c, int phase);
void do_bicgstab(sparsecg_control& c, int phase);
void do_lanczos(sparsecg_control& c, int phase);
void do_vandenberg(sparsecg_control& c, int phase);
void do_pcg(sparsecg_control& c, int phase);
void do_lsqr(sparsecg_control& c, int phase);

// y = M1^-1 A M2^-1 v, Orthomin's split operator; false for codes above 5.
bool AvO(sparsecg_control& c, dvector& y, dvector& v);
// out = the current iterate in the given unknowns (Orthomin and LSQR map back).
void current_solution(sparsecg_control& c, dvector& out);

}  // namespace sparsecg
