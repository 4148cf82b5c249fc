// The packed matrix: packing, product and sweeps.
#include "numeric/sparse/sparsepack.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/runtime/rtcontext.h"
#include "base/runtime/servicethread.h"
#include "numeric/sparse/sparsemx.h"

void sparse_pack::pack(const SparseMx& A, bool factor) {
    QV_TRACE("sparse_pack::pack");
    n_ = A.rows;
    halves_ = false;
    scheduled_ = 0;
    stalled_passes_ = 0;
    done_.reset();
    start_.assign(std::size_t(n_) + 2, 0);  // storage kept from an earlier pack is reused
    diag_.assign(std::size_t(n_) + 1, 0);
    for (int i = 1; i <= n_; ++i) start_[std::size_t(i) + 1] = start_[std::size_t(i)] + A.row(i).count();
    col_.resize(std::size_t(start_[std::size_t(n_) + 1]));
    val_.resize(col_.size());
    for (int i = 1; i <= n_; ++i) {
        const ldvector& r = A.row(i);
        const std::size_t s = std::size_t(start_[std::size_t(i)]);
        int d = -1;
        for (int p = 1; p <= r.count(); ++p) {
            col_[s + std::size_t(p) - 1] = r.keys()[p];
            val_[s + std::size_t(p) - 1] = r.values()[p];
            if (d < 0 && r.keys()[p] >= i) d = p - 1;
        }
        diag_[std::size_t(i)] = d < 0 ? r.count() : d;
    }
    if (factor) pack_halves();
}

void sparse_pack::pack_halves() {
    for (int i = 1; i <= n_; ++i) {
        const long long s0 = start_[std::size_t(i)], e = start_[std::size_t(i) + 1];
        const long long d = s0 + diag_[std::size_t(i)];
        if (d >= e || col_[std::size_t(d)] != i) return;  // a row without its diagonal: whole rows only
    }
    const std::size_t n1 = std::size_t(n_) + 2;
    lower_.start.assign(n1, 0);
    upper_.start.assign(n1, 0);
    lower_.diag.assign(std::size_t(n_) + 1, 0);
    upper_.diag.assign(std::size_t(n_) + 1, 0);
    for (int i = 1; i <= n_; ++i) {
        const long long len = start_[std::size_t(i) + 1] - start_[std::size_t(i)];
        const int below = diag_[std::size_t(i)];
        lower_.start[std::size_t(i) + 1] = lower_.start[std::size_t(i)] + below + 1;
        upper_.start[std::size_t(i) + 1] = upper_.start[std::size_t(i)] + (len - below);
        lower_.diag[std::size_t(i)] = below;
    }
    lower_.col.resize(std::size_t(lower_.start[std::size_t(n_) + 1]));
    lower_.val.resize(lower_.col.size());
    upper_.col.resize(std::size_t(upper_.start[std::size_t(n_) + 1]));
    upper_.val.resize(upper_.col.size());
    for (int i = 1; i <= n_; ++i) {
        const long long s0 = start_[std::size_t(i)], e = start_[std::size_t(i) + 1];
        const long long d = s0 + diag_[std::size_t(i)];
        std::size_t q = std::size_t(lower_.start[std::size_t(i)]);
        for (long long p = s0; p <= d; ++p, ++q) {
            lower_.col[q] = col_[std::size_t(p)];
            lower_.val[q] = val_[std::size_t(p)];
        }
        q = std::size_t(upper_.start[std::size_t(i)]);
        for (long long p = d; p < e; ++p, ++q) {
            upper_.col[q] = col_[std::size_t(p)];
            upper_.val[q] = val_[std::size_t(p)];
        }
    }
    halves_ = true;
}

void sparse_pack::mv_rows(double* y, const double* x, int lo, int hi) const {
    const int* col = col_.data();
    const double* val = val_.data();
    for (int i = lo; i <= hi; ++i) {
        double s = 0.0;
        const long long e = start_[std::size_t(i) + 1];
        for (long long p = start_[std::size_t(i)]; p < e; ++p) s += val[p] * x[col[p]];
        y[i] = s;
    }
}

namespace {
struct pack_job {
    const sparse_pack* A;
    double* y;
    const double* x;
};
}  // namespace

void sparse_pack::mv_job(void* arg, int lo, int hi, int) {
    auto* j = static_cast<pack_job*>(arg);
    if (lo <= hi) j->A->mv_rows(j->y, j->x, lo, hi);
}

void sparse_pack::mv(dvector& y, const dvector& x, ServiceThreadVector* pool) const {
    if (x.count() != n_) vector_length_error("sparse_pack::mv", x.count(), n_);
    if (y.count() != n_) y.resize(n_, -1);
    if (n_ == 0) return;
    double* yd = base1(y);
    const double* xd = base1(x);
    if (!pool || pool->count() < 2 || n_ < ServiceThreadVector::min_pass_size) {
        mv_rows(yd, xd, 1, n_);
        return;
    }
    pack_job j{this, yd, xd};
    pool->run(&sparse_pack::mv_job, &j, n_, "SparseMx::mvthread");
}

void sparse_pack::ic_lower_mul(dvector& y, const dvector& x) const {
    if (y.count() != n_) y.resize(n_, -1);
    if (n_ == 0) return;
    double* yd = base1(y);
    const double* xd = base1(x);
    for (int i = 1; i <= n_; ++i) {
        const long long s0 = start_[std::size_t(i)];
        const long long d = s0 + diag_[std::size_t(i)];
        double s = 0.0;
        for (long long p = s0; p < d; ++p) s += val_[std::size_t(p)] * xd[col_[std::size_t(p)]];
        yd[i] = s + xd[i] / val_[std::size_t(d)];
    }
}

// ---- the sweeps ------------------------------------------------------------

namespace {

// A pooled sweep takes each worker's rows in segments (consecutive rows in
// sweep order, at most segment_rows of them).  Before a segment it waits for
// the segments of other workers that the segment reads, each named by its
// last row, and once the segment's values are stored it stamps its own last
// row.  A worker stores its rows in sweep order, so the stamp of a segment's
// last row also covers the worker's earlier rows.  Within a segment the rows
// run as in the serial sweep, without a test per entry.  A long wait gives
// the processor away between tests: the worker waited for may be the thread
// that a busy machine has set aside.  A wait past a tenth of a millisecond
// marks the pass as stalled (the workers do not keep up) and sleeps between
// tests, so that the waiter leaves its processor to the worker it waits for;
// the sweep then runs serially for the rest of the packed matrix's life.
struct stamp_wait {
    std::atomic<unsigned>* done;
    unsigned stamp;
    std::atomic<int>* stalled;  // set by a waiter that waited long
    void wait(int u) const {
        for (int k = 0; done[u].load(std::memory_order_acquire) != stamp; ++k) {
            if (k < 256) {
                spin_pause();
            } else {
                long_wait(u);
                return;
            }
        }
    }
    // The slow part of a wait: yields for a tenth of a millisecond, then sleeps between tests.
    [[gnu::noinline]] void long_wait(int u) const {
        const auto t0 = std::chrono::steady_clock::now();
        bool marked = false;
        while (done[u].load(std::memory_order_acquire) != stamp) {
            if (!marked && std::chrono::steady_clock::now() - t0 > std::chrono::microseconds(100)) {
                stalled->store(1, std::memory_order_relaxed);
                marked = true;
            }
            if (marked)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            else
                std::this_thread::yield();
        }
    }
    void stored(int i) const { done[i].store(stamp, std::memory_order_release); }
};

// One row of the forward sweep: out[i] = (b - sum_{j<i} L(i,j) out[j]) / L(i,i).
inline double forward_row(const rows_view& L, double* out, double b, int i) {
    const long long s0 = L.start[i];
    const long long d = s0 + L.diag[i];
    double s = b;
    for (long long p = s0; p < d; ++p) s -= L.val[p] * out[L.col[p]];
    const double v = s * L.val[d];
    out[i] = v;
    return v;
}

// One row of the backward sweep: out[i] = (b - sum_{j>i} L(j,i) out[j]) / L(i,i).
inline void backward_row(const rows_view& L, double* out, double b, int i) {
    long long p = L.start[i + 1] - 1;
    double s = b;
    for (; p >= L.start[i] && L.col[p] > i; --p) s -= L.val[p] * out[L.col[p]];
    out[i] = s * L.val[p];
}

// The incomplete LU factor's sweeps, summed in column order as
// SparseMx::lu_solve does.  Forward, with L's unit diagonal:
// out[i] = b - sum_{j<i} L(i,j) out[j].
inline void lu_forward_row(const rows_view& L, double* out, double b, int i) {
    const long long s0 = L.start[i];
    const long long d = s0 + L.diag[i];
    double s = b;
    for (long long p = s0; p < d; ++p) s -= L.val[p] * out[L.col[p]];
    out[i] = s;
}

// Backward, with U's diagonal in the pivots: out[i] = (b - sum_{j>i} U(i,j) out[j]) / pivot(i).
inline void lu_backward_row(const rows_view& U, double* out, double b, double pivot, int i) {
    const long long e = U.start[i + 1];
    double s = b;
    for (long long p = U.start[i] + U.diag[i]; p < e; ++p)
        if (U.col[p] > i) s -= U.val[p] * out[U.col[p]];
    out[i] = s / pivot;
}

// Row i of A times y, summed in row order as the product does.
inline double product_row(const rows_view& A, const double* y, int i) {
    double s = 0.0;
    const long long e = A.start[i + 1];
    for (long long p = A.start[i]; p < e; ++p) s += A.val[p] * y[A.col[p]];
    return s;
}

enum sweep_kind {
    sweep_forward,
    sweep_backward,
    sweep_backward_update,
    sweep_forward_product,
    sweep_lu_forward,
    sweep_lu_backward
};

// The rows of one sweep kind in the order the rows functor gives them
// (r holds the pivots for the backward sweep of the incomplete LU factor).
template <class Rows>
double run_rows(int kind, const rows_view& L, const rows_view& A, double* out, const double* in, double* pv,
                const double* r, bool update, double beta, const Rows& rows) {
    double sum = 0.0;
    switch (kind) {
    case sweep_forward:
        rows([&](int i) { forward_row(L, out, in[i], i); });
        break;
    case sweep_backward:
        rows([&](int i) { backward_row(L, out, in[i], i); });
        break;
    case sweep_backward_update:
        rows([&](int i) {
            double pi = pv[i];
            if (update) pv[i] = pi = r[i] + beta * pi;
            backward_row(L, out, pi, i);
        });
        break;
    case sweep_forward_product:
        rows([&](int i) { sum += pv[i] * forward_row(L, out, product_row(A, in, i), i); });
        break;
    case sweep_lu_forward:
        rows([&](int i) { lu_forward_row(L, out, in[i], i); });
        break;
    case sweep_lu_backward:
        rows([&](int i) { lu_backward_row(L, out, in[i], r[i], i); });
        break;
    }
    return sum;
}

}  // namespace

// One pooled sweep: its kind, its operands and the workers' partial sums.
struct sweep_pass {
    const sparse_pack* self;
    rows_view L, A;
    int kind;
    double* out;
    const double* in;
    double* pv;
    const double* r;
    bool update;
    double beta;
    const sparse_pack::schedule* order;
    stamp_wait sync;
    const int* owner;               // per row: its share, 0-based
    std::atomic<int> stalled{0};  // a waiter of the pass waited long
    int workers;
    double partial[ServiceThreadVector::max_workers + 1];

    std::atomic<int> claimed{0};  // the shares handed out so far

    // A worker takes the next share in the order of arrival and its rows in
    // the schedule's order.  A share reads mostly the shares before it, so
    // the worker that the machine wakes last takes the last share, which no
    // other waits for; a fixed share per worker number would hold up every
    // later share behind one late worker.  The share, not the worker,
    // decides the rows and the partial sum, so the bits are the same.
    static void job(void* arg, int, int, int) {
        auto* j = static_cast<sweep_pass*>(arg);
        const int share = j->claimed.fetch_add(1, std::memory_order_relaxed) + 1;
        if (share > j->workers) return;
        const sparse_pack::schedule& o = *j->order;
        const int* rows = o.rows.data();
        const int* seg = o.segment.data();
        const int* wb = o.wait_begin.data();
        const int* waits = o.waits.data();
        const int s0 = o.worker_segment[std::size_t(share) - 1], s1 = o.worker_segment[std::size_t(share)];
        const stamp_wait sync = j->sync;
        auto each = [&](auto&& f) {
            for (int g = s0; g < s1; ++g) {
                for (int q = wb[g]; q < wb[g + 1]; ++q) sync.wait(waits[q]);
                const int lo = seg[g], hi = seg[g + 1];
                for (int k = lo; k < hi; ++k) f(rows[k]);
                sync.stored(rows[hi - 1]);
            }
        };
        j->partial[share] = run_rows(j->kind, j->L, j->A, j->out, j->in, j->pv, j->r, j->update, j->beta, each);
    }
};

void sparse_pack::build_schedules(int workers) const {
    QV_TRACE("sparse_pack::build_schedules");
    // Runs of rows that each read the row before them in sweep order (the
    // lines of a grid) go to the workers in turn; a worker takes its runs in
    // sweep order, so that the run after a run is mostly at work while that
    // run is.
    auto share_out = [&](schedule& s, bool forward) {
        std::vector<int>& owner = s.owner;
        owner.assign(std::size_t(n_) + 1, 0);
        s.worker_start.assign(std::size_t(workers) + 1, 0);
        // Each run is cut into one piece per worker, piece k to worker k.
        int run_begin = 0;
        auto share_run = [&](int k_end) {  // sweep positions run_begin .. k_end - 1
            const long long len = k_end - run_begin;
            for (int k = run_begin; k < k_end; ++k) {
                const int i = forward ? k + 1 : n_ - k;
                const int w = int((long long)(k - run_begin) * workers / len);
                owner[std::size_t(i)] = w;
                ++s.worker_start[std::size_t(w) + 1];
            }
        };
        for (int k = 1; k < n_; ++k) {
            const int i = forward ? k + 1 : n_ - k;
            const int prev = forward ? i - 1 : i + 1;
            bool chained = false;
            const long long s0 = start_[std::size_t(i)], e = start_[std::size_t(i) + 1];
            for (long long p = s0; p < e && !chained; ++p) chained = col_[std::size_t(p)] == prev;
            if (!chained) {
                share_run(k);
                run_begin = k;
            }
        }
        share_run(n_);
        for (int w = 1; w <= workers; ++w) s.worker_start[std::size_t(w)] += s.worker_start[std::size_t(w) - 1];
        std::vector<int> fill(s.worker_start.begin(), s.worker_start.end() - 1);
        s.rows.assign(std::size_t(n_), 0);
        for (int k = 0; k < n_; ++k) {
            const int i = forward ? k + 1 : n_ - k;
            s.rows[std::size_t(fill[std::size_t(owner[std::size_t(i)])]++)] = i;
        }
        // The segments: a worker's rows that follow each other in sweep
        // order, at most segment_rows of them; last[i] is the last row of i's.
        s.segment.clear();
        s.worker_segment.assign(std::size_t(workers) + 1, 0);
        std::vector<int> last(std::size_t(n_) + 1, 0);
        const int step = forward ? 1 : -1;
        for (int w = 0; w < workers; ++w) {
            const int lo = s.worker_start[std::size_t(w)], hi = s.worker_start[std::size_t(w) + 1];
            for (int k = lo; k < hi; ++k)
                if (k == lo || s.rows[std::size_t(k)] != s.rows[std::size_t(k) - 1] + step ||
                    k - s.segment.back() >= segment_rows)
                    s.segment.push_back(k);
            s.worker_segment[std::size_t(w) + 1] = int(s.segment.size());
        }
        s.segment.push_back(n_);
        const int segments = int(s.segment.size()) - 1;
        for (int g = 0; g < segments; ++g)
            for (int k = s.segment[std::size_t(g)]; k < s.segment[std::size_t(g) + 1]; ++k)
                last[std::size_t(s.rows[std::size_t(k)])] = s.rows[std::size_t(s.segment[std::size_t(g) + 1]) - 1];
        // Each segment waits, for every other worker whose rows it reads, for
        // the latest (in sweep order) of those rows' segments.  Such a segment
        // ends before this one begins (the two are runs of consecutive rows
        // and the row read comes first), so the earliest unfinished segment
        // always has its inputs: the sweep cannot stall.
        s.wait_begin.assign(std::size_t(segments) + 1, 0);
        s.waits.clear();
        std::vector<int> latest(std::size_t(workers), 0);
        for (int w = 0, g = 0; w < workers; ++w)
            for (; g < s.worker_segment[std::size_t(w) + 1]; ++g) {
                std::fill(latest.begin(), latest.end(), 0);
                for (int k = s.segment[std::size_t(g)]; k < s.segment[std::size_t(g) + 1]; ++k) {
                    const int i = s.rows[std::size_t(k)];
                    for (long long p = start_[std::size_t(i)]; p < start_[std::size_t(i) + 1]; ++p) {
                        const int j = col_[std::size_t(p)];
                        const int o = owner[std::size_t(j)];
                        if ((forward ? j >= i : j <= i) || o == w) continue;
                        const int u = last[std::size_t(j)];
                        int& l = latest[std::size_t(o)];
                        if (l == 0 || (forward ? u > l : u < l)) l = u;
                    }
                }
                for (int o = 0; o < workers; ++o)
                    if (latest[std::size_t(o)] != 0) s.waits.push_back(latest[std::size_t(o)]);
                s.wait_begin[std::size_t(g) + 1] = int(s.waits.size());
            }
    };
    share_out(forward_, true);
    share_out(backward_, false);
    if (!done_) {
        done_ = std::make_unique<std::atomic<unsigned>[]>(std::size_t(n_) + 1);
        for (int i = 0; i <= n_; ++i) done_[std::size_t(i)].store(0, std::memory_order_relaxed);
        stamp_ = 0;
    }
    scheduled_ = workers;
    for (sweep_trial& t : trials_) t = sweep_trial{};
}

bool sparse_pack::sweep_on_pool(int kind) const {
    if (always_pooled_) return true;
    const sweep_trial& t = trials_[std::size_t(kind)];
    if (t.runs < 2 * sweep_trials) return t.runs % 2 == 0;  // pooled and serial in turn
    return t.seconds[1] < t.seconds[0];
}

void sparse_pack::sweep_timed(int kind, bool pooled, double seconds) const {
    sweep_trial& t = trials_[std::size_t(kind)];
    if (t.runs >= 2 * sweep_trials) {
        // Decided: a serial kind counts down to its next timing.
        if (!pooled && t.serial_left > 0 && --t.serial_left == 0) {
            t.runs = 0;
            t.seconds[0] = t.seconds[1] = 0;
        }
        return;
    }
    t.seconds[pooled ? 1 : 0] += seconds;
    if (++t.runs < 2 * sweep_trials) return;
    if (t.seconds[1] < t.seconds[0]) {
        t.backoff = 0;  // the pool won: a later loss waits the shortest time again
    } else {
        t.backoff = t.backoff == 0 ? first_retrial : std::min(2 * t.backoff, last_retrial);
        t.serial_left = t.backoff;
    }
}

void sparse_pack::sweep_stalled(int kind) const {
    sweep_trial& t = trials_[std::size_t(kind)];
    t.runs = 2 * sweep_trials;
    t.seconds[1] = INFINITY;
    t.backoff = t.backoff == 0 ? first_retrial : std::min(2 * t.backoff, last_retrial);
    t.serial_left = t.backoff;
    ++stalled_passes_;
}

unsigned sparse_pack::next_stamp() const {
    if (++stamp_ == 0) {  // wrapped: old stamps could match again
        for (int i = 0; i <= n_; ++i) done_[std::size_t(i)].store(0, std::memory_order_relaxed);
        stamp_ = 1;
    }
    return stamp_;
}

namespace {

// Runs one sweep kind serially in row order, or by level on the pool.
double sweep(int kind, bool forward, const rows_view& L, const rows_view& A, double* out,
             const double* in, double* pv, const double* r, bool update, double beta, int n,
             ServiceThreadVector* pool, sweep_pass* pass) {
    auto natural = [&](auto&& f) {
        if (forward)
            for (int i = 1; i <= n; ++i) f(i);
        else
            for (int i = n; i >= 1; --i) f(i);
    };
    if (!pass) return run_rows(kind, L, A, out, in, pv, r, update, beta, natural);
    const int T = pool->count();
    const auto t0 = std::chrono::steady_clock::now();
    const bool pooled = pass->self->sweep_on_pool(kind);
    if (pooled) {
        pass->kind = kind;
        pass->L = L;
        pass->A = A;
        pass->out = out;
        pass->in = in;
        pass->pv = pv;
        pass->r = r;
        pass->update = update;
        pass->beta = beta;
        pass->workers = T;
        pool->run(&sweep_pass::job, pass, n, "sparse_pack::sweep");  // chunks by worker number, not by range
        if (pass->stalled.load(std::memory_order_relaxed)) pass->self->sweep_stalled(kind);
    } else {
        // The serial sweep with the pooled sweep's sums: each worker's rows
        // come in the same order here, so its partial sum is the same.
        const int* owner = pass->owner;
        for (int w = 1; w <= T; ++w) pass->partial[w] = 0.0;
        if (kind == sweep_forward_product) {
            for (int i = 1; i <= n; ++i)
                pass->partial[owner[i] + 1] += pv[i] * forward_row(L, out, product_row(A, in, i), i);
        } else {
            run_rows(kind, L, A, out, in, pv, r, update, beta, natural);
        }
    }
    pass->self->sweep_timed(kind, pooled, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    double sum = pass->partial[1];
    for (int w = 2; w <= T; ++w) sum += pass->partial[w];
    return sum;
}

}  // namespace

sweep_pass* sparse_pack::pooled_pass(sweep_pass& rec, bool forward, ServiceThreadVector* pool) const {
    if (!pool || pool->count() < 2 || n_ < ServiceThreadVector::min_pass_size) return nullptr;
    if (scheduled_ != pool->count()) build_schedules(pool->count());
    rec.self = this;
    rec.order = forward ? &forward_ : &backward_;
    const schedule& order = forward ? forward_ : backward_;
    rec.sync = stamp_wait{done_.get(), next_stamp(), &rec.stalled};
    rec.owner = order.owner.data();
    return &rec;
}

void sparse_pack::ic_forward(dvector& z, const dvector& r, ServiceThreadVector* pool) const {
    if (r.count() != n_) vector_length_error("sparse_pack::ic_forward", r.count(), n_);
    if (z.count() != n_) z.resize(n_, -1);
    if (n_ == 0) return;
    const rows_view Lv = lower_view();
    sweep_pass rec{};
    sweep_pass* pass = pooled_pass(rec, true, pool);
    sweep(sweep_forward, true, Lv, Lv, base1(z), base1(r), nullptr, nullptr, false, 0.0, n_, pool, pass);
}

void sparse_pack::ic_backward(dvector& z, const dvector& y, ServiceThreadVector* pool) const {
    if (y.count() != n_) vector_length_error("sparse_pack::ic_backward", y.count(), n_);
    if (z.count() != n_) z.resize(n_, -1);
    if (n_ == 0) return;
    const rows_view Lv = upper_view();
    sweep_pass rec{};
    sweep_pass* pass = pooled_pass(rec, false, pool);
    sweep(sweep_backward, false, Lv, Lv, base1(z), base1(y), nullptr, nullptr, false, 0.0, n_, pool, pass);
}

void sparse_pack::ic_backward_update(dvector& y, dvector& p, const dvector& r, bool update, double beta,
                                     ServiceThreadVector* pool) const {
    if (p.count() != n_) vector_length_error("sparse_pack::ic_backward_update", p.count(), n_);
    if (update && r.count() != n_) vector_length_error("sparse_pack::ic_backward_update", r.count(), n_);
    if (y.count() != n_) y.resize(n_, -1);
    if (n_ == 0) return;
    const rows_view Lv = upper_view();
    sweep_pass rec{};
    sweep_pass* pass = pooled_pass(rec, false, pool);
    sweep(sweep_backward_update, false, Lv, Lv, base1(y), nullptr, base1(p), update ? base1(r) : nullptr,
          update, beta, n_, pool, pass);
}

void sparse_pack::lu_solve(dvector& z, const dvector& d, const dvector& r, ServiceThreadVector* pool) const {
    if (r.count() != n_) vector_length_error("sparse_pack::lu_solve", r.count(), n_);
    if (d.count() != n_) vector_length_error("sparse_pack::lu_solve", d.count(), n_);
    if (z.count() != n_) z.resize(n_, -1);
    if (n_ == 0) return;
    {
        const rows_view Lv = lower_view();
        sweep_pass rec{};
        sweep_pass* pass = pooled_pass(rec, true, pool);
        sweep(sweep_lu_forward, true, Lv, Lv, base1(z), base1(r), nullptr, nullptr, false, 0.0, n_, pool, pass);
    }
    // In place: row i reads its own entry before it stores it, and no other row stores it.
    const rows_view Uv = upper_view();
    sweep_pass rec{};
    sweep_pass* pass = pooled_pass(rec, false, pool);
    sweep(sweep_lu_backward, false, Uv, Uv, base1(z), base1(z), nullptr, base1(d), false, 0.0, n_, pool, pass);
}

double sparse_pack::ic_forward_product(dvector& q, const sparse_pack& A, const dvector& y, const dvector& p,
                                       ServiceThreadVector* pool) const {
    if (A.n_ != n_) vector_length_error("sparse_pack::ic_forward_product", A.n_, n_);
    if (y.count() != n_) vector_length_error("sparse_pack::ic_forward_product", y.count(), n_);
    if (p.count() != n_) vector_length_error("sparse_pack::ic_forward_product", p.count(), n_);
    if (q.count() != n_) q.resize(n_, -1);
    if (n_ == 0) return 0.0;
    const rows_view Lv = lower_view(), Av = A.view();
    sweep_pass rec{};
    sweep_pass* pass = pooled_pass(rec, true, pool);
    return sweep(sweep_forward_product, true, Lv, Av, base1(q), base1(y), const_cast<double*>(base1(p)),
                 nullptr, false, 0.0, n_, pool, pass);
}
