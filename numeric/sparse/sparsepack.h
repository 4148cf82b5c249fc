// A packed read-only copy of a sparse matrix for the solver's inner loops.
//
// The rows of a SparseMx live in separate blocks, which suits assembly but
// makes every product chase one pair of pointers per row.  For the length
// of one solve the driver packs the system matrix (and an incomplete
// Cholesky factor) into three contiguous arrays and runs the products and
// triangular sweeps on them.  The loops sum in the same order as the
// SparseMx kernels, so the results are the same bits.
//
// On a pool the triangular sweeps share the rows out in runs: a run is a
// stretch of rows each of which reads the row before it in sweep order (a
// line of a grid), and each run is cut into one piece per share, a share
// for each worker; the workers claim the shares in the order they arrive, so
// that the one a busy machine wakes last takes the last share, which the
// others do not wait for.  Each worker takes its share's rows in the
// sweep's own order, in segments of consecutive rows; before a segment it
// waits for the segments of other workers that the segment reads (a stamp
// set on a segment's last row once its values are stored), and inside a
// segment it runs as the serial sweep does, without a test per entry.  On a
// grid a piece waits once, for the piece before it in its line.  Every row
// is still computed from the same values in the same order, so the sweeps
// give the same bits on any number of workers, the serial sweep included.
// (A segment waits only for segments that end before it begins in sweep
// order, and the earliest unfinished segment always has all its inputs: the
// sweep cannot stall.)  The
// fused forms add the neighbouring vector work of a Krylov iteration to a
// sweep; their inner products are summed per share in share order, so they
// are the same for a given worker count.  Whether a sweep runs on the pool or
// serially (with the same per-share sums) is decided by timing its first
// runs both ways: on a busy machine the serial sweep is often the faster;
// a pooled sweep in which a worker waited long for another (one that the
// machine has set aside) sends its kind to the serial form at once.  A kind
// sent to the serial form is timed both ways again after a number of serial
// sweeps that doubles each time the serial form wins (from 64 to 4096), so
// that a busy moment of the machine does not keep a long solve serial.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "base/containers/dvector.h"

class SparseMx;
class ServiceThreadVector;
struct sweep_pass;

// The raw arrays of a packed matrix (rows 1-based, positions 0-based).
struct rows_view {
    const long long* start;
    const int* diag;
    const int* col;
    const double* val;
};

// The packed rows of one matrix.
class sparse_pack {
public:
    // Packs A's rows 1..n; for an incomplete Cholesky factor (factor set)
    // also its lower and upper halves apart, so that each sweep streams only
    // the half it reads.
    void pack(const SparseMx& A, bool factor = false);
    // Rows packed.
    int rows() const { return n_; }

    // y = A x on the pool (rows split as SparseMx::mvthread does).
    void mv(dvector& y, const dvector& x, ServiceThreadVector* pool) const;
    // Forward sweep of the incomplete Cholesky factor: z = L^-1 r (by level on a pool).
    void ic_forward(dvector& z, const dvector& r, ServiceThreadVector* pool = nullptr) const;
    // Backward sweep: z = L^-T y (z may be y when there is no pool).
    void ic_backward(dvector& z, const dvector& y, ServiceThreadVector* pool = nullptr) const;
    // y = L x with the factor's L (its diagonal held as 1 / L(i,i)).
    void ic_lower_mul(dvector& y, const dvector& x) const;

    // Fused backward sweep: p = r + beta p first (when update is set), then
    // y = L^-T p.  y is neither p nor r.
    void ic_backward_update(dvector& y, dvector& p, const dvector& r, bool update, double beta,
                            ServiceThreadVector* pool) const;
    // Fused product and forward sweep: q = L^-1 (A y) with the packed A,
    // without forming A y; returns the inner product of p and q.
    double ic_forward_product(dvector& q, const sparse_pack& A, const dvector& y, const dvector& p,
                              ServiceThreadVector* pool) const;

    // Both sweeps of an incomplete LU factor with its pivots d (on the pool
    // as the Cholesky sweeps are): the bits of SparseMx::lu_solve.
    void lu_solve(dvector& z, const dvector& d, const dvector& r, ServiceThreadVector* pool = nullptr) const;

    // Whether the next pooled-eligible sweep of a kind (0..5) runs on the pool.
    bool sweep_on_pool(int kind) const;
    // Records the time of a sweep of a kind run on the pool or serially.
    void sweep_timed(int kind, bool pooled, double seconds) const;
    // A pooled sweep of a kind waited long for a worker: the kind runs serially
    // until it is timed again.
    void sweep_stalled(int kind) const;
    // Pooled sweeps that stalled since the matrix was packed.
    int stalled_passes() const { return stalled_passes_; }
    // Every pooled-eligible sweep runs on the pool, without the timing
    // choice (tests and benchmarks of the pooled form).
    void always_pooled(bool on) { always_pooled_ = on; }

private:
    int n_ = 0;
    std::vector<long long> start_;  // row i is start_[i] .. start_[i+1]-1
    std::vector<int> diag_;         // position of the first column >= i
    std::vector<int> col_;
    std::vector<double> val_;

    // The schedules of the two sweeps for one worker count, built at the
    // first pooled sweep: each worker's rows in sweep order, worker after
    // worker, and where each worker's rows begin; their segments, and the
    // rows (segment ends of other workers) each segment waits for.
    struct schedule {
        std::vector<int> rows;
        std::vector<int> worker_start;
        std::vector<int> owner;           // per row: its worker, 0-based
        std::vector<int> segment;         // where each segment begins in rows, and rows' length last
        std::vector<int> worker_segment;  // where each worker's segments begin, and the count last
        std::vector<int> wait_begin;      // where each segment's waits begin in waits, and their count last
        std::vector<int> waits;
    };
    static constexpr int segment_rows = 64;  // the longest segment
    mutable schedule forward_, backward_;
    mutable int scheduled_ = 0;  // the worker count of the schedules (0: none)
    // Per-row stamps of the running pooled sweep (its number once the row is stored).
    mutable std::unique_ptr<std::atomic<unsigned>[]> done_;
    mutable unsigned stamp_ = 0;
    // Whether a sweep kind runs on the pool or serially is decided by timing
    // its first runs both ways, in turn; both ways give the same bits and
    // the same sums, so the choice changes only the time.
    static constexpr int sweep_trials = 2;
    static constexpr int first_retrial = 64, last_retrial = 4096;
    struct sweep_trial {
        int runs = 0;
        double seconds[2] = {0, 0};  // serial, pooled
        int serial_left = 0;         // serial sweeps before the kind is timed again
        int backoff = 0;             // the last such count (0: none yet)
    };
    mutable sweep_trial trials_[6];
    mutable int stalled_passes_ = 0;
    bool always_pooled_ = false;

    void mv_rows(double* y, const double* x, int lo, int hi) const;
    static void mv_job(void* arg, int lo, int hi, int worker);
    void build_schedules(int workers) const;
    unsigned next_stamp() const;
    // The record of a pooled sweep, or null when the sweep runs serially.
    sweep_pass* pooled_pass(sweep_pass& rec, bool forward, ServiceThreadVector* pool) const;
    rows_view view() const { return {start_.data(), diag_.data(), col_.data(), val_.data()}; }
    // One half of a factor's rows: the lower entries and the diagonal last
    // (diag: the count before it), or the diagonal first and the upper entries.
    struct half {
        std::vector<long long> start;
        std::vector<int> diag;
        std::vector<int> col;
        std::vector<double> val;
        rows_view view() const { return {start.data(), diag.data(), col.data(), val.data()}; }
    };
    half lower_, upper_;
    bool halves_ = false;  // the halves are packed (every row has its diagonal)
    rows_view lower_view() const { return halves_ ? lower_.view() : view(); }
    rows_view upper_view() const { return halves_ ? upper_.view() : view(); }
    void pack_halves();
    friend struct sweep_pass;
};
