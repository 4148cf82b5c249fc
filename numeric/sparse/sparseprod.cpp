// Sparse matrix products, scalings and whole-matrix sums and copies.
//
// Every threaded operation splits the rows 1..n into contiguous ranges over
// the worker pool and runs the same range kernel that the serial form runs
// over the whole matrix.  A x sums each y[i] in row order inside one worker,
// so it gives the same bits for any worker count; A^T x gives each worker its
// own output vector and adds them in worker order afterwards.
#include <algorithm>
#include <cstdint>
#include <cmath>
#include <string>
#include <vector>

#include "base/containers/dvectorpool.h"
#include "base/numbers/random.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "numeric/sparse/sparsemx.h"

namespace {

// Whether a pool is worth using.
inline bool parallel(const ServiceThreadVector* pool) { return pool && pool->count() > 1; }

// The message gets a first and b second; callers here pass the vector's own count as a and the
// matrix's row count as b.
void check_length(const char* text, int a, int b) {
    if (a != b) vector_length_error(text, a, b);
}

// A vector already n long is left as it is, old values included, so a caller that accumulates into
// y must zero it first.
void prepare(dvector& y, int n) {
    if (y.count() != n) y.resize(n, -1);
}

// The rows lo..hi of a range kernel: lo < 1 means 1; hi < 1 means the whole
// matrix, for which x's length is checked and y sized (and cleared when asked).
void product_range(int& lo, int& hi, int n, const dvector& x, dvector& y, const char* op, bool clear = false) {
    if (lo < 1) lo = 1;
    // A partial range returns before any check, so whoever splits the rows must have checked x and
    // sized y beforehand, as mvthread and mtvthread do.
    if (hi >= 1) return;
    check_length(op, x.count(), n);
    prepare(y, n);
    // Clearing happens in the whole-matrix case alone; with a partial range the old contents of y
    // stay and are added to, which is why mtv_job zeroes its vector itself.
    if (clear)
        for (int j = 1; j <= n; ++j) y[j] = 0.0;
    hi = n;
}

// y[j] += o[j] for j = 1..n, out of line so that it stays vectorised
// (the caller's cleanups would keep an inlined loop scalar).
[[gnu::noinline]] void add_into(double* y, const double* o, int n) {
    // Both pointers are 1-based, as base1 hands them out, so element 0 is not touched.
    for (int j = 1; j <= n; ++j) y[j] += o[j];
}

// Sum over row r of a(i, j) x[j], in column order (x 1-based).
inline double row_dot(const ldvector& r, const double* x) {
    // The key and value pointers are 1-based like x. Columns are not range-checked here, so each
    // must lie within x.
    const int* col = r.keys();
    const double* val = r.values();
    const int n = r.count();
    double s = 0.0;
    for (int p = 1; p <= n; ++p) s += val[p] * x[col[p]];
    return s;
}

// y[j] += a(i, j) xi over row r (y 1-based).
inline void row_scatter(const ldvector& r, double xi, double* y) {
    // Used once per row i with xi = x[i], this builds A^T x without forming the transpose. Several
    // rows may hit the same y[j], so two workers must not scatter into one vector.
    const int* col = r.keys();
    const double* val = r.values();
    for (int p = 1; p <= r.count(); ++p) y[col[p]] += val[p] * xi;
}

}  // namespace

// The argument record of the threaded jobs.
struct sparse_kernels {
    // Not const because the scaling, adding and copying jobs write to it. The product wrappers
    // cast const away to fill this field, and their jobs do no more than read the matrix.
    SparseMx* A;
    const SparseMx* B;
    // Result of the product jobs; null for the jobs that change A itself.
    dvector* y;
    // Operand of the product jobs, or the scale factors of rowscale_job and columnscale_job.
    const dvector* x;
    // Factor used by addw_job and copyw_job; the other jobs ignore it.
    double c;
    dvector** out;  // per-worker outputs of A^T x
    std::int64_t* matched = nullptr;  // per-worker entry counts of the gathered A^T x
    const double** mirror = nullptr;  // per entry (j, p): a(i, j) where i is the entry's column, null when absent
    const std::int64_t* first = nullptr;  // the index in mirror of row j's first entry
    bool mirrored = false;  // mirror holds every entry's partner (found by an earlier gather)

    // The lo <= hi test matters: mv_rows takes hi < 1 to mean the whole matrix, so an empty range
    // such as 1..0 passed on would compute every row in this worker.
    static void mv_job(void* arg, int lo, int hi, int) {
        auto* k = static_cast<sparse_kernels*>(arg);
        if (lo <= hi) k->A->mv_rows(*k->y, *k->x, lo, hi);
    }
    // The output is zeroed before the range is tested, because mtvthread later adds the vectors of
    // workers 2..T whether or not they had rows. The partial-range form of mtv_rows would not
    // clear it.
    static void mtv_job(void* arg, int lo, int hi, int worker) {
        auto* k = static_cast<sparse_kernels*>(arg);
        dvector& o = *k->out[worker];
        double* od = base1(o);
        for (int j = 1; j <= o.count(); ++j) od[j] = 0.0;
        if (lo <= hi) k->A->mtv_rows(o, *k->x, lo, hi);
    }
    // z[j] = sum over i ascending of a(i,j) x[i] for rows lo..hi, each a(i,j) found
    // from row j's entry (j,i); counts the entries so reached in matched[worker].
    // With a mirror the search is made once: the first gather notes where each
    // partner is, later ones read it from there (the same sums, in the same order).
    static void mtv_gather_job(void* arg, int lo, int hi, int worker) {
        auto* k = static_cast<sparse_kernels*>(arg);
        const SparseMx& A = *k->A;
        const int n = A.rows;
        const double* xd = base1(*k->x);
        double* zd = base1(*k->y);
        std::int64_t found = 0;
        for (int j = lo; j <= hi; ++j) {
            const ldvector& r = A.row_[j];
            const int* col = r.keys();
            // Shifted by one so that m can be indexed from 1 like the row: with first[j] = 5,
            // entry p = 1 is mirror[5] and p = 2 is mirror[6].
            const double** m = k->mirror ? k->mirror + k->first[j] - 1 : nullptr;  // m[p] for entry p
            double s = 0.0;
            // The stored pointers lead straight into the rows' value arrays, so they hold only
            // while no row is changed or reallocated. This path leaves found alone; the caller
            // does not look at the counts once the mirror is complete.
            if (m && k->mirrored) {
                for (int p = 1; p <= r.count(); ++p)
                    if (m[p]) s += *m[p] * xd[col[p]];
                zd[j] = s;
                continue;
            }
            for (int p = 1; p <= r.count(); ++p) {
                const int i = col[p];
                // Emptied before the search, so that both continues below leave a null for an
                // entry without a partner.
                if (m) m[p] = nullptr;
                // A column outside 1..n has no row to search, so the entry counts as unreached.
                if (i < 1 || i > n) continue;
                const ldvector& ri = A.row_[i];
                const int* ci = ri.keys();
                const int* end = ci + ri.count() + 1;
                // The binary search relies on row i's columns being in ascending order. It runs
                // from ci + 1 because ci is 1-based, and so at - ci is again the 1-based position
                // in the value array.
                const int* at = std::lower_bound(ci + 1, end, j);
                if (at == end || *at != j) continue;
                const double* a = &ri.values()[at - ci];
                if (m) m[p] = a;
                s += *a * xd[i];
                ++found;
            }
            zd[j] = s;
        }
        // Each worker adds to its own slot, so no lock is needed; the caller sums the slots after
        // the run.
        k->matched[worker] += found;
    }
    // The test for an empty range is needed here too, since rowscale reads hi < 1 as all rows and
    // would scale the matrix more than once.
    static void rowscale_job(void* arg, int lo, int hi, int) {
        auto* k = static_cast<sparse_kernels*>(arg);
        if (lo <= hi) k->A->rowscale(*k->x, lo, hi);
    }
    static void columnscale_job(void* arg, int lo, int hi, int) {
        auto* k = static_cast<sparse_kernels*>(arg);
        if (lo <= hi) k->A->columnscale(*k->x, lo, hi);
    }
    // A merge of row i writes to row i of A and reads row i of B, so disjoint row ranges do not
    // touch each other's entries.
    static void add_job(void* arg, int lo, int hi, int) {
        auto* k = static_cast<sparse_kernels*>(arg);
        if (lo <= hi) k->A->add_matrix(*k->B, lo, hi);
    }
    static void addw_job(void* arg, int lo, int hi, int) {
        auto* k = static_cast<sparse_kernels*>(arg);
        if (lo <= hi) k->A->addw(*k->B, k->c, lo, hi);
    }
    static void copy_job(void* arg, int lo, int hi, int) {
        auto* k = static_cast<sparse_kernels*>(arg);
        if (lo <= hi) k->A->copyrows(*k->B, lo, hi);
    }
    static void copyw_job(void* arg, int lo, int hi, int) {
        auto* k = static_cast<sparse_kernels*>(arg);
        if (lo <= hi) k->A->copyw(*k->B, k->c, lo, hi);
    }
};

// --- Products ------------------------------------------------------------

void SparseMx::mv_rows(dvector& y, const dvector& x, int lo, int hi) const {
    product_range(lo, hi, rows, x, y, "SparseMx::mv");
    const double* xd = base1(x);
    double* yd = base1(y);
    for (int i = lo; i <= hi; ++i) yd[i] = row_dot(row_[i], xd);
}

void SparseMx::mv(dvector& y, const dvector& x) const { mv_rows(y, x, 1, 0); }

// Lengths are settled before the pool starts, because the workers' partial ranges skip the check
// and the sizing, and a resize during the run would move y under the others.
void SparseMx::mvthread(dvector& y, const dvector& x, ServiceThreadVector* pool) const {
    if (!parallel(pool)) {
        mv_rows(y, x, 1, 0);
        return;
    }
    QV_TRACE("SparseMx::mvthread");
    check_length("SparseMx::mvthread", x.count(), rows);
    prepare(y, rows);
    sparse_kernels k{const_cast<SparseMx*>(this), nullptr, &y, &x, 0.0, nullptr};
    pool->run(&sparse_kernels::mv_job, &k, rows, "SparseMx::mvthread");
}

// Over a partial range the rows' contributions are added to whatever y holds, so the caller clears
// y first. x and y must not be the same vector.
void SparseMx::mtv_rows(dvector& y, const dvector& x, int lo, int hi) const {
    product_range(lo, hi, rows, x, y, "SparseMx::mtv", true);
    const double* xd = base1(x);
    double* yd = base1(y);
    for (int i = lo; i <= hi; ++i) row_scatter(row_[i], xd[i], yd);
}

void SparseMx::mtv(dvector& y, const dvector& x) const { mtv_rows(y, x, 1, 0); }

// Without a vector pool there is nowhere to take the private outputs from, so the serial form runs
// even when workers are available.
void SparseMx::mtvthread(dvector& y, const dvector& x, ServiceThreadVector* pool, dvectorpool* vpool) const {
    if (!parallel(pool) || !vpool) {
        mtv_rows(y, x, 1, 0);
        return;
    }
    QV_TRACE("SparseMx::mtvthread");
    check_length("SparseMx::mtvthread", x.count(), rows);
    prepare(y, rows);
    const int T = pool->count();
    // One slot more than there are workers, so that the worker number 1..T is the index and slot 0
    // stays null.
    std::vector<dvector*> out(std::size_t(T) + 1, nullptr);
    // Worker 1 writes straight into y, so just T - 1 vectors are borrowed: three for a pool of
    // four.
    out[1] = &y;
    for (int t = 2; t <= T; ++t) out[t] = &vpool->get_work(rows, rows);
    // Returns the borrowed vectors when the scope ends, also when the run throws. It starts at 2
    // because slot 1 is the caller's y, which does not belong to the pool.
    struct give_back {
        std::vector<dvector*>& v;
        dvectorpool* p;
        ~give_back() {
            for (std::size_t t = 2; t < v.size(); ++t)
                if (v[t]) p->free_work(*v[t]);
        }
    } guard{out, vpool};
    sparse_kernels k{const_cast<SparseMx*>(this), nullptr, &y, &x, 0.0, out.data()};
    pool->run(&sparse_kernels::mtv_job, &k, rows, "SparseMx::mtvthread");
    // y already holds worker 1's share, so adding the others in the order 2..T completes the sum.
    for (int t = 2; t <= T; ++t) add_into(base1(y), base1(*out[t]), rows);
}

void SparseMx::mv_add(dvector& y, const dvector& x) const { mv_add_scaled(y, 1.0, x); }

// Since y is added to, it must already have one element per row; a wrong length is reported, not
// mended by resizing as in the overwriting forms.
void SparseMx::mv_add_scaled(dvector& y, double c, const dvector& x) const {
    check_length("SparseMx::mv_add", x.count(), rows);
    check_length("SparseMx::mv_add", y.count(), rows);
    const double* xd = base1(x);
    for (int i = 1; i <= rows; ++i) y[i] += c * row_dot(row_[i], xd);
}

// Overwrites y[i] for the rows in range and leaves the other elements alone, so disjoint ranges
// can fill one y.
void SparseMx::mv_scaled_rows(dvector& y, double c, const dvector& x, int lo, int hi) const {
    product_range(lo, hi, rows, x, y, "SparseMx::mv_scaled");
    const double* xd = base1(x);
    for (int i = lo; i <= hi; ++i) y[i] = c * row_dot(row_[i], xd);
}

void SparseMx::mtv_add(dvector& y, const dvector& x) const { mtv_add_scaled(y, 1.0, x); }

// The factor is applied once per row, to x[i], and not to each product.
void SparseMx::mtv_add_scaled(dvector& y, double c, const dvector& x) const {
    check_length("SparseMx::mtv_add", x.count(), rows);
    check_length("SparseMx::mtv_add", y.count(), rows);
    for (int i = 1; i <= rows; ++i) row_scatter(row_[i], c * x[i], base1(y));
}

void SparseMx::mtv_scaled_rows(dvector& y, double c, const dvector& x, int lo, int hi) const {
    product_range(lo, hi, rows, x, y, "SparseMx::mtv_scaled");
    // All of y is zeroed even for a partial range, so the result is the contribution of rows
    // lo..hi alone. Unlike mtv_rows, successive ranges therefore cannot be accumulated in one y.
    for (int j = 1; j <= y.count(); ++j) y[j] = 0.0;
    for (int i = lo; i <= hi; ++i) row_scatter(row_[i], c * x[i], base1(y));
}

// Computes (A - D) x, where D is the diagonal of A. The diagonal entry is skipped by its column,
// so a row without one needs no special case.
void SparseMx::offdiag_mv(dvector& y, const dvector& x, int lo, int hi) const {
    product_range(lo, hi, rows, x, y, "SparseMx::offdiag_mv");
    for (int i = lo; i <= hi; ++i) {
        const ldvector& r = row_[i];
        double s = 0.0;
        for (int p = 1; p <= r.count(); ++p)
            if (r.keys()[p] != i) s += r.values()[p] * x[r.keys()[p]];
        y[i] = s;
    }
}

// y[j] becomes the squared Euclidean norm of column j, gathered in one pass over the rows. A
// column without entries gives 0.
void SparseMx::column_sumsq(dvector& y) const {
    prepare(y, rows);
    for (int j = 1; j <= rows; ++j) y[j] = 0.0;
    for (int i = 1; i <= rows; ++i) {
        const ldvector& r = row_[i];
        for (int p = 1; p <= r.count(); ++p) y[r.keys()[p]] += r.values()[p] * r.values()[p];
    }
}

// --- Scaling -------------------------------------------------------------------

void SparseMx::rowscale(const dvector& s, int lo, int hi) {
    if (lo < 1) lo = 1;
    if (hi < 1) {
        check_length("SparseMx::rowscale", s.count(), rows);
        hi = rows;
    }
    for (int i = lo; i <= hi; ++i) {
        ldvector& r = row_[i];
        const double si = s[i];
        for (int p = 1; p <= r.count(); ++p) r.values()[p] *= si;
    }
}

void SparseMx::rowscalethread(const dvector& s, ServiceThreadVector* pool) {
    check_length("SparseMx::rowscalethread", s.count(), rows);
    if (!parallel(pool)) return rowscale(s, 1, rows);
    sparse_kernels k{this, nullptr, nullptr, &s, 0.0, nullptr};
    pool->run(&sparse_kernels::rowscale_job, &k, rows, "SparseMx::rowscalethread");
}

// Replaces A by A diag(s): the factor is picked by the entry's column. Only row i's values are
// written, so the threaded form can still split by rows and have all workers read the same s.
void SparseMx::columnscale(const dvector& s, int lo, int hi) {
    if (lo < 1) lo = 1;
    if (hi < 1) {
        check_length("SparseMx::columnscale", s.count(), rows);
        hi = rows;
    }
    for (int i = lo; i <= hi; ++i) {
        ldvector& r = row_[i];
        for (int p = 1; p <= r.count(); ++p) r.values()[p] *= s[r.keys()[p]];
    }
}

void SparseMx::columnscalethread(const dvector& s, ServiceThreadVector* pool) {
    check_length("SparseMx::columnscalethread", s.count(), rows);
    if (!parallel(pool)) return columnscale(s, 1, rows);
    sparse_kernels k{this, nullptr, nullptr, &s, 0.0, nullptr};
    pool->run(&sparse_kernels::columnscale_job, &k, rows, "SparseMx::columnscalethread");
}

// --- Whole-matrix arithmetic ---------------------------------------------------

// Merges row b into row i: += c v for shared columns, inserts c v elsewhere.
void SparseMx::merge_scaled(int i, const ldvector& b, double c) {
    ldvector& a = row_[i];
    int q = 1;
    bool grew = false;
    for (int p = 1; p <= b.count(); ++p) {
        const int col = b.keys()[p];
        const double v = c * b.values()[p];
        while (q <= a.count() && a.keys()[q] < col) ++q;
        if (q <= a.count() && a.keys()[q] == col) {
            a.values()[q] += v;
        } else {
            a.insert(q, col, v);  // q past the end appends
            grew = true;
        }
        // Steps past the entry just updated or inserted; the next column of b is larger, so
        // nothing before q can match it.
        ++q;
    }
    // Told only when a column was inserted; a merge into an existing pattern changes values alone.
    if (grew) reshaped();
}

namespace {

void check_rows(const char* what, int a, int b) {
    if (a != b) {
        std::string line = std::string(what) + " SparseMx DEST.LENGTH=" + std::to_string(a) +
                           " SRC.LENGTH=" + std::to_string(b) + "\n";
        sparse_size_mismatch(line.c_str());
    }
}

}  // namespace

namespace {

// The row range of a whole-matrix merge; the row counts must agree when the
// whole matrix is meant.
void merge_range(int& lo, int& hi, const char* what, int a, int b) {
    if (lo < 1) lo = 1;
    if (hi < 1) {
        check_rows(what, a, b);
        hi = a;
    }
}

}  // namespace

// The pattern of A grows to the union of both patterns.
void SparseMx::add_matrix(const SparseMx& B, int lo, int hi) {
    merge_range(lo, hi, "ADD", rows, B.rows);
    for (int i = lo; i <= hi; ++i) merge_scaled(i, B.row_[i], 1.0);
}

void SparseMx::addw(const SparseMx& B, double c, int lo, int hi) {
    merge_range(lo, hi, "ADDW", rows, B.rows);
    for (int i = lo; i <= hi; ++i) merge_scaled(i, B.row_[i], c);
}

void SparseMx::sub(const SparseMx& B, int lo, int hi) {
    merge_range(lo, hi, "SUB", rows, B.rows);
    for (int i = lo; i <= hi; ++i) merge_scaled(i, B.row_[i], -1.0);
}

void SparseMx::addthread(const SparseMx& B, ServiceThreadVector* pool) {
    QV_TRACE("SparseMx::addthread");
    // Done here because the workers' partial ranges skip this comparison in merge_range.
    check_rows("ADD", rows, B.rows);
    if (!parallel(pool)) return add_matrix(B, 1, rows);
    sparse_kernels k{this, &B, nullptr, nullptr, 1.0, nullptr};
    pool->run(&sparse_kernels::add_job, &k, rows, "SparseMx::addthread");
}

void SparseMx::addwthread(const SparseMx& B, double c, ServiceThreadVector* pool) {
    QV_TRACE("SparseMx::addwthread");
    check_rows("ADDW", rows, B.rows);
    if (!parallel(pool)) return addw(B, c, 1, rows);
    sparse_kernels k{this, &B, nullptr, nullptr, c, nullptr};
    pool->run(&sparse_kernels::addw_job, &k, rows, "SparseMx::addwthread");
}

// The factor 1.0 makes copyw take its plain copy branch, with no multiplication.
void SparseMx::copyrows(const SparseMx& B, int lo, int hi) {
    copyw(B, 1.0, lo, hi);
}

// Only the whole-matrix form resizes. With a partial range the destination must already have its
// rows, which is why copythread and copywthread resize before the pool runs.
void SparseMx::copyw(const SparseMx& B, double c, int lo, int hi) {
    if (lo < 1) lo = 1;
    if (hi < 1) {
        resize(B.rows, B.row_capacity);
        hi = rows;
    }
    reshaped();
    for (int i = lo; i <= hi; ++i) {
        if (c == 1.0)
            row_[i].copy(B.row_[i]);
        else
            row_[i].copy_scaled(B.row_[i], c);
    }
}

void SparseMx::copythread(const SparseMx& B, ServiceThreadVector* pool) {
    QV_TRACE("SparseMx::copythread");
    resize(B.rows, B.row_capacity);
    if (!parallel(pool)) return copyrows(B, 1, rows);
    sparse_kernels k{this, &B, nullptr, nullptr, 1.0, nullptr};
    pool->run(&sparse_kernels::copy_job, &k, rows, "SparseMx::copythread");
}

void SparseMx::copywthread(const SparseMx& B, double c, ServiceThreadVector* pool) {
    QV_TRACE("SparseMx::copywthread");
    resize(B.rows, B.row_capacity);
    if (!parallel(pool)) return copyw(B, c, 1, rows);
    sparse_kernels k{this, &B, nullptr, nullptr, c, nullptr};
    pool->run(&sparse_kernels::copyw_job, &k, rows, "SparseMx::copywthread");
}

// --- Tests -----------------------------------------------------------------------

bool SparseMx::symmetry_test(dvectorpool* vpool, double tol, int k, const lvector2* classmap,
                             const lvector* counts, const lvector* order, ServiceThreadVector* pool,
                             ranfstate* rng) {
    QV_TRACE("SparseMx::symmetry_test");
    const int n = rows;
    dvector* x = &vpool->get_work(n, n);
    dvector* y = &vpool->get_work(n, n);
    dvector* z = &vpool->get_work(n, n);
    dvector* s1 = &vpool->get_work(k, k);
    dvector* s2 = &vpool->get_work(k, k);
    // All five work vectors go back on every way out, including the early returns of false.
    struct give_back {
        dvectorpool* p;
        dvector* v[5];
        ~give_back() {
            for (dvector* d : v) p->free_work(*d);
        }
    } guard{vpool, {x, y, z, s1, s2}};
    // Where each entry's partner is, found by the first gather and read by the others.
    std::vector<std::int64_t> first;
    std::vector<const double*> mirror;
    bool mirrored = false;
    for (int trial = 0; trial < 4; ++trial) {
        // Maps a draw u from 0..1 to 2u - 1, so that the components take both signs.
        for (int i = 1; i <= n; ++i) (*y)[i] = 2 * (rng ? ranf(*rng) : ranf_global()) - 1;
        mvthread(*x, *y, pool);
        // A^T y by rows on the pool: each z[j] adds the column's products in ascending
        // row order, as the serial scatter does, so z has the serial bits for any pool.
        // A pattern that is not symmetric leaves entries unreached; the scatter then runs.
        bool gathered = false;
        if (parallel(pool)) {
            prepare(*z, n);
            // Built in the first trial alone. Rows with 3 and 2 entries give first[1] = 0,
            // first[2] = 3 and first[3] = 5, so first[n + 1] is the number of entries and the size
            // of the mirror.
            if (first.empty()) {
                first.assign(std::size_t(n) + 2, 0);
                for (int i = 1; i <= n; ++i) first[std::size_t(i) + 1] = first[std::size_t(i)] + row_[i].count();
                mirror.assign(std::size_t(first[std::size_t(n) + 1]), nullptr);
            }
            std::vector<std::int64_t> matched(std::size_t(pool->count()) + 1, 0);
            sparse_kernels g{this, nullptr, z, y, 0.0, nullptr, matched.data()};
            g.mirror = mirror.data();
            g.first = first.data();
            g.mirrored = mirrored;
            pool->run(&sparse_kernels::mtv_gather_job, &g, n, "SparseMx::symmetry_test");
            if (mirrored) {
                gathered = true;
            } else {
                std::int64_t reached = 0;
                for (std::int64_t c : matched) reached += c;
                // Equal counts mean that every entry (j, i) has its partner (i, j), so no product
                // was missed. If (1, 2) is stored without (2, 1), the count falls one short, and
                // z[2] lacks a(1, 2) y[1].
                gathered = mirrored = reached == first[std::size_t(n) + 1];
            }
        }
        // Overwrites an incomplete gather completely. As mirrored stays false, the next trial
        // searches again.
        if (!gathered) mtv(*z, *y);
        // From here z holds the difference A^T y - A y, while x keeps A y as the yardstick.
        for (int i = 1; i <= n; ++i) (*z)[i] -= (*x)[i];
        if (k <= 1) {
            double zz = 0, xx = 0;
            for (int i = 1; i <= n; ++i) {
                zz += (*z)[i] * (*z)[i];
                xx += (*x)[i] * (*x)[i];
            }
            // Squares are compared to avoid the roots: with tol = 1e-3 and xx = 4, zz may be at
            // most 4e-6.
            if (zz > tol * tol * xx) return false;
        } else {
            for (int c = 1; c <= k; ++c) (*s1)[c] = (*s2)[c] = 0.0;
            // p runs through the unknowns in matrix order, node after node, so the counts must add
            // up to no more than n, and each class number must lie in 1..k.
            int p = 0;
            const int nodes = counts ? counts->count() : 0;
            for (int m = 1; m <= nodes; ++m) {
                // Without an order the m-th node in the matrix is node m itself.
                int node = (order && order->count() > 0) ? (*order)[m] : m;
                for (int t = 1; t <= (*counts)[node]; ++t) {
                    ++p;
                    int cls = (*classmap)[node][t];
                    (*s1)[cls] += (*x)[p] * (*x)[p];
                    (*s2)[cls] += (*z)[p] * (*z)[p];
                }
            }
            // Each class is measured against its own norm, so an error among small components is
            // not hidden by large ones elsewhere.
            for (int c = 1; c <= k; ++c)
                if ((*s2)[c] > tol * tol * (*s1)[c]) return false;
        }
    }
    return true;
}

// Power iteration: x is multiplied by A repeatedly, and the Rayleigh quotient x.y / x.x estimates
// the dominant eigenvalue. With normal set it iterates on A^T A and takes the root at the end,
// which gives the largest singular value, with a sign.
double SparseMx::power_estimate(dvectorpool* vpool, double amplitude, double offset, double tol, bool normal,
                                dvector* out) {
    QV_TRACE("SparseMx::power_estimate");
    const int n = rows;
    dvector* x = &vpool->get_work(n, n);
    dvector* y = &vpool->get_work(n, n);
    dvector* z = normal ? &vpool->get_work(n, n) : nullptr;
    struct give_back {
        dvectorpool* p;
        dvector* v[3];
        ~give_back() {
            for (dvector* d : v)
                if (d) p->free_work(*d);
        }
    } guard{vpool, {x, y, z}};
    // A zero amplitude gives a repeatable start, offset, -offset, offset and so on, that draws no
    // random numbers.
    for (int i = 1; i <= n; ++i)
        (*x)[i] = amplitude != 0.0 ? ranf_global() * amplitude + offset : ((i & 1) ? offset : -offset);
    auto apply = [&]() {
        if (normal) {
            mv(*z, *x);
            mtv(*y, *z);
        } else {
            mv(*y, *x);
        }
    };
    double lambda = 0.0, prev = 1.0;
    for (int it = 0; it < 101; ++it) {
        double xx = 0;
        for (int i = 1; i <= n; ++i) xx += (*x)[i] * (*x)[i];
        // Leaves before the division by xx when the start is zero or A has mapped x to zero.
        if (xx == 0.0) return 0.0;
        apply();
        double xy = 0;
        for (int i = 1; i <= n; ++i) xy += (*x)[i] * (*y)[i];
        lambda = xy / xx;
        // Divides by the length of the old x, not of y, so the new x is about |lambda| long and
        // does not grow from pass to pass. For x = (3, 4) the factor is 1/5.
        const double sc = 1.0 / std::sqrt(xx);
        for (int i = 1; i <= n; ++i) (*x)[i] = (*y)[i] * sc;
        // The change is judged relative to lambda itself; otherwise the loop ends after 101 passes
        // with the last estimate.
        if (std::fabs(lambda - prev) <= std::fabs(lambda) * tol) break;
        prev = lambda;
    }
    if (normal) {
        double yz = 0;
        // With y = A^T z this is z.(A z), whose sign restores what squaring lost: a symmetric
        // matrix whose dominant eigenvalue is negative gives a negative result.
        for (int i = 1; i <= n; ++i) yz += (*y)[i] * (*z)[i];
        lambda = std::sqrt(lambda);
        if (yz < 0) lambda = -lambda;
    }
    if (out) {
        // Must follow the sign step, since it overwrites y and z. Near convergence each ratio y[i]
        // / x[i] comes close to the eigenvalue of the iterated matrix, which for A^T A is a
        // square, hence the root.
        apply();
        out->resize(n, -1);
        for (int i = 1; i <= n; ++i) {
            double v = (*y)[i] / (*x)[i];
            (*out)[i] = normal ? std::sqrt(v) : v;
        }
    }
    return lambda;
}

namespace {

// Recomputes the product serially into a vector of its own and compares element by element, so y
// is not altered.
bool check_product(const SparseMx& A, const dvector& y, const dvector& x, bool transposed) {
    const int n = A.rows;
    check_length(transposed ? "SparseMx::check_mtv" : "SparseMx::check_mv", y.count(), n);
    check_length(transposed ? "SparseMx::check_mtv" : "SparseMx::check_mv", x.count(), n);
    dvector z;
    if (transposed)
        A.mtv(z, x);
    else
        A.mv(z, x);
    double yy = 0, zz = 0;
    for (int i = 1; i <= n; ++i) {
        yy += y[i] * y[i];
        zz += z[i] * z[i];
    }
    // The tolerance is 1e-10 times the root mean square of y: for y = (1, 1, 1, 1) it is 2e-10 / 2
    // = 1e-10. The test on n avoids a division by zero for an empty matrix.
    const double tol = std::sqrt(yy) * 1e-10 / std::sqrt(double(n > 0 ? n : 1));
    bool ok = true;
    for (int i = 1; i <= n; ++i)
        if (std::fabs(y[i] - z[i]) > tol) ok = false;
    if (ok) return true;
    // The listing depends on a log stream being set; the result is false either way.
    if (FILE* f = current_context()->log_stream) {
        std::fprintf(f, transposed ? "MTV Mismatch RMS %g::%g\n" : "MV Mismatch RMS %g::%g\n", std::sqrt(yy),
                     std::sqrt(zz));
        for (int i = 1; i <= n; ++i) {
            std::fprintf(f, " %d %18.12g :: %18.12g", i, y[i], z[i]);
            if (std::fabs(y[i] - z[i]) > tol) std::fputs(" *", f);
            std::fputc('\n', f);
        }
        std::fflush(f);
    }
    return false;
}

}  // namespace

bool SparseMx::check_mv(const dvector& y, const dvector& x) const { return check_product(*this, y, x, false); }
bool SparseMx::check_mtv(const dvector& y, const dvector& x) const { return check_product(*this, y, x, true); }
