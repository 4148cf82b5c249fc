// An algebraic multigrid preconditioner by smoothed aggregation.
//
// The preconditioner of large symmetric positive definite systems (the
// stiffness matrices of diffusion problems), whose Krylov iteration count
// then stays nearly the same as the mesh is refined, where that of an
// incomplete factor grows with the mesh.  The build works level by level:
// the strong connections of a row (|a_ij| > theta sqrt(a_ii a_jj), theta
// halved from each level to the next, since coarse stencils are wider and
// their couplings smaller, and lowered further on a level that would not
// coarsen), groups of strongly connected rows (aggregates), a tentative
// prolongator that is the indicator of each aggregate, one damped Jacobi
// step on it with the strong part of the operator (the weak couplings
// lumped onto the diagonal: the smoothed prolongator P, whose rows then
// reach no further than the strong connections), and the Galerkin coarse
// operator P^T A P, until the operator is small enough for a dense
// Cholesky factor.  The cycle is a
// V-cycle with a forward Gauss-Seidel sweep before and a backward sweep
// after the coarse correction, so the preconditioner is symmetric and
// positive definite and serves the conjugate gradient method.
//
// The smoother of a large level is block Gauss-Seidel: its rows in blocks of
// about 8192, or of about 131072 entries where its rows are long (the count
// fixed by the level's rows and entries alone), each block swept in
// order from the values of the others before the sweep; a small level is
// one block, a plain Gauss-Seidel sweep.  A row of a large level divides by
// its diagonal plus the size of its couplings to other blocks, so that the
// sweep reduces the error however the rows' numbering scatters their
// neighbours over the blocks (a refined mesh appends its new nodes).  The blocks, the residuals and
// transfers of large levels, and the products of the build run on the pool
// by fixed ranges (each row summed in the same order); everything else runs
// in a fixed order on one thread, so the results are the same bits for any
// worker count.  The build refuses a matrix that is not
// symmetric, has a diagonal entry that is not positive, does not coarsen,
// has a singular coarsest operator, or whose cycle does not reduce the
// error of a test vector; the caller then keeps its other preconditioner.
#pragma once

#include <vector>

#include "base/containers/dvector.h"

class SparseMx;
class ServiceThreadVector;

// Why a build was refused.
enum class amg_refusal : int {
    none = 0,           // built
    empty,              // no rows
    nonsymmetric,       // a(i,j) differs from a(j,i)
    diagonal,           // a diagonal entry is missing, zero, negative or not finite
    no_coarsening,      // the aggregation stalled above the size of a direct coarse solve
    coarse_singular,    // the coarsest operator has a non-positive Cholesky pivot
    no_reduction,       // one cycle does not reduce the error of the test vector
};

// Tuning of the build and the cycle.
struct amg_options {
    double theta = 0.08;     // strength of connection threshold of the finest level
    double theta_decay = 0.5;  // each coarser level's threshold over the finer one's
    bool filtered = true;    // the prolongator is smoothed with A's strong part (the weak couplings lumped)
    int coarse_rows = 400;   // a level of at most this many rows is solved directly
    int max_levels = 25;     // level limit
    int sweeps = 1;          // Gauss-Seidel sweeps before and after the coarse correction
    double reduction = 0.8;  // the largest error reduction (energy norm) accepted at the build check
};

// The multigrid hierarchy and its cycle.
class amg_precond {
public:
    // Builds the hierarchy of A's rows 1..n (exact zeros dropped); false with a
    // refusal.  The products of large levels run on the pool by rows (the same
    // hierarchy for any pool).
    bool build(const SparseMx& A, const amg_options& options = {}, ServiceThreadVector* pool = nullptr);
    // Takes A = T B T (T a positive diagonal, B the matrix of the last build, the
    // same pattern) without a new build: the levels' operators stay, the finest
    // takes A's values and the prolongator T^-1 P.  False (nothing changed) when
    // A is not such a matrix.
    bool rescale(const SparseMx& A);
    // Whether a hierarchy is built.
    bool ready() const { return ready_; }
    // Whether the finest operator holds exactly A's nonzero entries (the hierarchy
    // was built or rescaled on A as it is now); checked by rows on the pool.
    bool holds(const SparseMx& A, ServiceThreadVector* pool = nullptr) const;
    // y = A x with the finest operator: each row summed in column order (the
    // sums of A's own rows, whose exact zeros add nothing), by rows on the pool.
    void finest_product(dvector& y, const dvector& x, ServiceThreadVector* pool = nullptr) const;
    // z = M^-1 r: one V-cycle from a zero start (z and r of length n, distinct);
    // the residuals and transfers of large levels run on the pool (same bits).
    void apply(dvector& z, const dvector& r, ServiceThreadVector* pool = nullptr) const;
    // Why the last build was refused (none when it succeeded).
    amg_refusal refusal() const { return refusal_; }
    // A short text for the refusal.
    const char* refusal_text() const;
    // Levels of the hierarchy, the finest included.
    int levels() const { return int(levels_.size()); }
    // Rows of level k (0 the finest).
    int level_rows(int k) const { return levels_[std::size_t(k)].A.n; }
    // Entries of level k's operator (0 the finest).
    long level_entries(int k) const { return long(levels_[std::size_t(k)].A.val.size()); }
    // Sum of the entries of every level's operator over the entries of the finest.
    double operator_complexity() const;
    // The energy-norm error reduction of the build's test cycle.
    double test_reduction() const { return test_reduction_; }
    // Frees the hierarchy.
    void clear();

private:
    // A compressed-row matrix, 0-based.
    struct csr {
        int n = 0;     // rows
        int m = 0;     // columns
        std::vector<int> ptr, col;
        std::vector<double> val;
    };
    struct level {
        csr A, P, R;                  // the operator; prolongator to this level from the next, its transpose
        std::vector<double> dinv;     // 1 / a_ii
        std::vector<double> sinv;     // the smoother's inverse diagonal (levels of several blocks)
        mutable std::vector<double> x, b, r;  // cycle work
        mutable std::vector<double> xold;     // the iterate before a sweep (levels of several blocks)
    };
    std::vector<level> levels_;
    std::vector<double> chol_;        // dense Cholesky factor of the coarsest operator (lower, row-major)
    int coarse_n_ = 0;
    bool ready_ = false;
    amg_refusal refusal_ = amg_refusal::none;
    double test_reduction_ = 0;
    amg_options opt_;

    bool refuse(amg_refusal why);
    static void multiply(csr& C, const csr& A, const csr& B, ServiceThreadVector* pool);
    static void transpose(csr& T, const csr& A);
    static void residual(const csr& A, const double* x, const double* b, double* r);
    // One block Gauss-Seidel sweep (forward or backward); xold is the level's
    // copy of x before the sweep (unused on a level of one block).  A forward
    // sweep from_zero (x = 0 on entry) reads each row only up to its diagonal.
    static void gs_sweep(const csr& A, const double* dinv, double* x, double* xold, const double* b, bool forward,
                         ServiceThreadVector* pool, bool from_zero = false);
    // The smoother's inverse diagonal of a level of several blocks: 1 / (a_ii
    // + the sum of |a_ij| over the columns j outside row i's block).
    static void block_diagonal(level& L);
    static void strength(const csr& A, double theta, std::vector<int>& sptr, std::vector<int>& scol);
    static int coarsen(const csr& A, double theta, std::vector<int>& sptr, std::vector<int>& scol,
                       std::vector<int>& agg);
    static void filter(csr& F, std::vector<double>& fdinv, const csr& A, const std::vector<int>& sptr,
                       const std::vector<int>& scol);
    static int aggregate(int n, const std::vector<int>& sptr, const std::vector<int>& scol, std::vector<int>& agg);
    static void smoothed_prolongator(csr& P, const csr& A, const std::vector<double>& dinv,
                                     const std::vector<int>& agg, int nagg, ServiceThreadVector* pool);
    bool factor_coarse();
    void coarse_solve(double* x, const double* b) const;
    void cycle(double* x, const double* b, ServiceThreadVector* pool = nullptr) const;
    // out = b - A x (mode 0), A x (mode 1) or out + A x (mode 2), by rows, on the pool when large.
    static void rows_op(const csr& A, const double* x, const double* b, double* out, int mode,
                        ServiceThreadVector* pool);
};
