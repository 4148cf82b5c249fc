// The smoothed-aggregation multigrid preconditioner: build and V-cycle.
#include "numeric/solvers/amg.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

#include "base/containers/ldvector.h"
#include "base/runtime/servicethread.h"
#include "numeric/sparse/sparsemx.h"

namespace {

// The largest coarsest level that is still factored densely when the aggregation stalls.
constexpr int dense_limit = 1500;

}  // namespace

namespace {

// The operands of one pooled row operation.
struct rows_pass {
    const int* ptr;
    const int* col;
    const double* val;
    const double* x;
    const double* b;
    double* out;
    int mode;
};

void rows_range(const rows_pass& j, int lo, int hi) {
    for (int i = lo; i < hi; ++i) {
        double s = 0;
        for (int p = j.ptr[i]; p < j.ptr[i + 1]; ++p) s += j.val[p] * j.x[j.col[p]];
        if (j.mode == 0) j.out[i] = j.b[i] - s;
        else if (j.mode == 1) j.out[i] = s;
        else j.out[i] += s;
    }
}

void rows_job(void* arg, int lo, int hi, int) { rows_range(*static_cast<const rows_pass*>(arg), lo - 1, hi); }

}  // namespace

namespace {

// Runs f(lo, hi, worker) over rows 0..n-1: by fixed ranges on the pool when
// it has several workers and n is large, else once over all rows.
template <class F>
void pooled_rows(ServiceThreadVector* pool, int n, F& f, const char* label) {
    if (pool && pool->count() > 1 && n >= ServiceThreadVector::min_pass_size)
        pool->run([](void* a, int lo, int hi, int w) { (*static_cast<F*>(a))(lo - 1, hi, w); }, &f, n, label);
    else
        f(0, n, 0);
}

// Rows per block of the Gauss-Seidel sweeps of a large level.
constexpr int gs_block_rows = 8192;

// Entries per block of a level whose rows are long (the coarse levels of a
// three-dimensional hierarchy hold 50 to 80 entries a row): a block holds
// about as much work as 8192 rows of 16 entries.
constexpr long gs_block_entries = 16L * gs_block_rows;

// The blocks of a level of n rows and e entries: by rows or by entries,
// whichever gives more; one below two blocks' worth, so that small levels
// sweep exactly as a plain Gauss-Seidel.  The count depends on the level
// alone, never on the pool.
int gs_blocks(int n, long e) {
    const long by_rows = n >= 2 * gs_block_rows ? n / gs_block_rows : 1;
    const long by_entries = e >= 2 * gs_block_entries ? e / gs_block_entries : 1;
    return int(std::min<long>(std::max(by_rows, by_entries), n));
}

// Whether a pass over a level of n rows and e entries is shared out on the pool.
bool pooled_level(const ServiceThreadVector* pool, int n, long e) {
    return pool && pool->count() > 1 && (n >= ServiceThreadVector::min_pass_size || e >= gs_block_entries);
}

// One Gauss-Seidel sweep over rows lo..hi-1 (forward or backward): columns
// inside the block read x as it is being updated, the others read xold (the
// iterate before the sweep).  With one block it is the plain sweep.
void gs_block(const int* ptr, const int* col, const double* val, const double* dinv, double* x, const double* xold,
              const double* b, int lo, int hi, bool forward) {
    const unsigned width = unsigned(hi - lo);
    for (int t = 0; t < hi - lo; ++t) {
        const int i = forward ? lo + t : hi - 1 - t;
        double s = b[i];
        for (int p = ptr[i]; p < ptr[i + 1]; ++p) {
            const int c = col[p];
            s -= val[p] * (unsigned(c - lo) < width ? x[c] : xold[c]);
        }
        x[i] += s * dinv[i];
    }
}

// The forward sweep of gs_block from x = 0 (x and xold zero on entry): only
// the columns of the block before row i hold values yet, and the columns of
// a row ascend, so the row is read up to its diagonal.  The same bits as
// gs_block from zero.
void gs_block_from_zero(const int* ptr, const int* col, const double* val, const double* dinv, double* x,
                        const double* b, int lo, int hi) {
    for (int i = lo; i < hi; ++i) {
        double s = b[i];
        for (int p = ptr[i]; p < ptr[i + 1]; ++p) {
            const int c = col[p];
            if (c >= i) break;
            if (c >= lo) s -= val[p] * x[c];
        }
        x[i] += s * dinv[i];
    }
}

}  // namespace

void amg_precond::rows_op(const csr& A, const double* x, const double* b, double* out, int mode,
                          ServiceThreadVector* pool) {
    const rows_pass j{A.ptr.data(), A.col.data(), A.val.data(), x, b, out, mode};
    if (pooled_level(pool, A.n, long(A.val.size())))
        pool->run(&rows_job, const_cast<rows_pass*>(&j), A.n, "amg_precond::cycle");
    else
        rows_range(j, 0, A.n);
}

bool amg_precond::refuse(amg_refusal why) {
    clear();
    refusal_ = why;
    return false;
}

void amg_precond::clear() {
    levels_.clear();
    chol_.clear();
    coarse_n_ = 0;
    ready_ = false;
    refusal_ = amg_refusal::none;
    test_reduction_ = 0;
}

const char* amg_precond::refusal_text() const {
    switch (refusal_) {
    case amg_refusal::none: return "built";
    case amg_refusal::empty: return "no rows";
    case amg_refusal::nonsymmetric: return "matrix not symmetric";
    case amg_refusal::diagonal: return "diagonal entry not positive";
    case amg_refusal::no_coarsening: return "aggregation stalled";
    case amg_refusal::coarse_singular: return "coarsest operator singular";
    case amg_refusal::no_reduction: return "cycle does not reduce the error";
    }
    return "?";
}

double amg_precond::operator_complexity() const {
    if (levels_.empty() || levels_[0].A.val.empty()) return 0;
    double s = 0;
    for (const level& l : levels_) s += double(l.A.val.size());
    return s / double(levels_[0].A.val.size());
}

namespace {

// A worker's scratch for the rows of a product or prolongator, and the row just computed.
struct row_part {
    std::vector<int> where;  // position of a column in the row being summed, -1 when absent
    std::vector<int> cols;
    std::vector<double> acc;
    std::vector<std::pair<int, double>> row;  // the row's entries, columns ascending
    bool count_only = false;  // a row function may then give only the row's length, in count
    int count = -1;           // that length (-1: the function filled row)
};

// The rows of a result built on the pool: each pass computes every row again
// (first their lengths, then their entries into place), so no worker holds
// more than one row and the result is allocated once, on the calling thread.
struct row_build {
    std::vector<row_part> parts;  // [w] worker w's scratch
    const void* arg = nullptr;
    void (*row)(const void* arg, int i, row_part& part) = nullptr;
    int* ptr = nullptr;  // row starts (0-based, n + 1); the first pass writes lengths at i + 1
    int* col = nullptr;  // the second pass's output
    double* val = nullptr;
    bool fill = false;
};

void row_build_job(void* arg, int lo, int hi, int worker) {
    row_build& b = *static_cast<row_build*>(arg);
    row_part& part = b.parts[std::size_t(worker)];
    part.count_only = !b.fill;
    for (int i = lo - 1; i < hi; ++i) {
        part.count = -1;
        b.row(b.arg, i, part);
        if (!b.fill) {
            b.ptr[i + 1] = part.count >= 0 ? part.count : int(part.row.size());
            continue;
        }
        int at = b.ptr[i];
        for (const auto& e : part.row) {
            b.col[at] = e.first;
            b.val[at] = e.second;
            ++at;
        }
    }
}

// Fills C (n rows, m columns) from row(arg, i, part), which leaves row i's
// entries in part.row.  Rows are independent, so the result is the same
// whether the rows are built on one thread or by fixed ranges on the pool.
void build_by_rows(int n, int m, ServiceThreadVector* pool, const void* arg,
                   void (*row)(const void*, int, row_part&), int& C_n, int& C_m, std::vector<int>& ptr,
                   std::vector<int>& col, std::vector<double>& val) {
    C_n = n;
    C_m = m;
    ptr.assign(std::size_t(n) + 1, 0);
    col.clear();
    val.clear();
    const bool pooled = pool && pool->count() > 1 && n >= ServiceThreadVector::min_pass_size;
    if (!pooled) {
        row_part part;
        part.where.assign(std::size_t(m), -1);
        for (int i = 0; i < n; ++i) {
            row(arg, i, part);
            for (const auto& e : part.row) {
                col.push_back(e.first);
                val.push_back(e.second);
            }
            ptr[std::size_t(i) + 1] = int(col.size());
        }
        return;
    }
    row_build b;
    b.arg = arg;
    b.row = row;
    b.parts.resize(std::size_t(pool->count()) + 1);
    for (row_part& part : b.parts) part.where.assign(std::size_t(m), -1);
    b.ptr = ptr.data();
    pool->run(&row_build_job, &b, n, "amg_precond::build");
    for (int i = 0; i < n; ++i) ptr[std::size_t(i) + 1] += ptr[std::size_t(i)];
    col.resize(std::size_t(ptr[std::size_t(n)]));
    val.resize(std::size_t(ptr[std::size_t(n)]));
    b.col = col.data();
    b.val = val.data();
    b.fill = true;
    pool->run(&row_build_job, &b, n, "amg_precond::build");
}

// The operands of a product row.
template <class CSR>
struct product_rows {
    const CSR* A;
    const CSR* B;

    // Row i of A B, columns ascending.
    static void row(const void* arg, int i, row_part& part) {
        const product_rows& o = *static_cast<const product_rows*>(arg);
        const CSR& A = *o.A;
        const CSR& B = *o.B;
        const int* Bptr = B.ptr.data();
        const int* Bcol = B.col.data();
        const double* Bval = B.val.data();
        // The row's length is at most the sum of the lengths of the rows of B it takes.
        std::size_t bound = 0;
        for (int p = A.ptr[i]; p < A.ptr[i + 1]; ++p) {
            const int k = A.col[std::size_t(p)];
            bound += std::size_t(Bptr[k + 1] - Bptr[k]);
        }
        if (part.cols.size() < bound) {
            part.cols.resize(bound);
            part.acc.resize(bound);
        }
        int* where = part.where.data();
        int* cols = part.cols.data();
        double* acc = part.acc.data();
        int len = 0;
        if (part.count_only) {
            // The first pass of a pooled build: the row's distinct columns, counted.
            for (int p = A.ptr[i]; p < A.ptr[i + 1]; ++p) {
                const int k = A.col[std::size_t(p)];
                for (int q = Bptr[k]; q < Bptr[k + 1]; ++q) {
                    const int j = Bcol[q];
                    if (where[j] < 0) where[j] = 0, cols[len++] = j;
                }
            }
            for (int t = 0; t < len; ++t) where[cols[t]] = -1;
            part.count = len;
            return;
        }
        for (int p = A.ptr[i]; p < A.ptr[i + 1]; ++p) {
            const int k = A.col[std::size_t(p)];
            const double a = A.val[std::size_t(p)];
            for (int q = Bptr[k]; q < Bptr[k + 1]; ++q) {
                const int j = Bcol[q];
                const int w = where[j];
                if (w < 0) {
                    where[j] = len;
                    cols[len] = j;
                    acc[len] = a * Bval[q];
                    ++len;
                } else {
                    acc[w] += a * Bval[q];
                }
            }
        }
        std::sort(cols, cols + len);
        part.row.resize(std::size_t(len));
        for (int t = 0; t < len; ++t) {
            const int j = cols[t];
            part.row[std::size_t(t)] = {j, acc[where[j]]};
            where[j] = -1;
        }
    }
};

}  // namespace

// C = A B, the columns of each row in ascending order; large products by rows on the pool (same result).
void amg_precond::multiply(csr& C, const csr& A, const csr& B, ServiceThreadVector* pool) {
    const product_rows<csr> o{&A, &B};
    build_by_rows(A.n, B.m, pool, &o, &product_rows<csr>::row, C.n, C.m, C.ptr, C.col, C.val);
}

// T = A^T (columns ascending, since A's rows are taken in order).
void amg_precond::transpose(csr& T, const csr& A) {
    T.n = A.m;
    T.m = A.n;
    T.ptr.assign(std::size_t(A.m) + 1, 0);
    for (int c : A.col) ++T.ptr[std::size_t(c) + 1];
    for (int j = 0; j < A.m; ++j) T.ptr[std::size_t(j) + 1] += T.ptr[std::size_t(j)];
    T.col.resize(A.col.size());
    T.val.resize(A.val.size());
    std::vector<int> next(T.ptr.begin(), T.ptr.end() - 1);
    for (int i = 0; i < A.n; ++i)
        for (int p = A.ptr[i]; p < A.ptr[i + 1]; ++p) {
            const int at = next[std::size_t(A.col[std::size_t(p)])]++;
            T.col[std::size_t(at)] = i;
            T.val[std::size_t(at)] = A.val[std::size_t(p)];
        }
}

// r = b - A x.
void amg_precond::residual(const csr& A, const double* x, const double* b, double* r) {
    const int* ptr = A.ptr.data();
    const int* col = A.col.data();
    const double* val = A.val.data();
    for (int i = 0; i < A.n; ++i) {
        double s = b[i];
        for (int p = ptr[i]; p < ptr[i + 1]; ++p) s -= val[p] * x[col[p]];
        r[i] = s;
    }
}

// One sweep of block Gauss-Seidel: the level's rows in gs_blocks(n) blocks,
// each swept in row order (backward: in reverse) from the iterate before the
// sweep outside it.  The blocks run on the pool when large; each block's
// arithmetic is fixed, so the bits are the same for any pool.  The backward
// sweep is the adjoint of the forward one, so the cycle stays symmetric.
void amg_precond::gs_sweep(const csr& A, const double* dinv, double* x, double* xold, const double* b, bool forward,
                           ServiceThreadVector* pool, bool from_zero) {
    const int n = A.n;
    const int nb = gs_blocks(n, long(A.val.size()));
    const int* ptr = A.ptr.data();
    const int* col = A.col.data();
    const double* val = A.val.data();
    if (nb == 1) {
        if (from_zero) gs_block_from_zero(ptr, col, val, dinv, x, b, 0, n);
        else gs_block(ptr, col, val, dinv, x, x, b, 0, n, forward);
        return;
    }
    if (!from_zero) {
        auto copy = [&](int lo, int hi, int) { std::copy(x + lo, x + hi, xold + lo); };
        pooled_rows(pool, n, copy, "amg_precond::cycle");
    }
    auto sweep = [&](int lo, int hi, int) {
        for (int k = lo; k < hi; ++k) {
            const int r0 = int(static_cast<long long>(n) * k / nb), r1 = int(static_cast<long long>(n) * (k + 1) / nb);
            if (from_zero) gs_block_from_zero(ptr, col, val, dinv, x, b, r0, r1);
            else gs_block(ptr, col, val, dinv, x, xold, b, r0, r1, forward);
        }
    };
    if (pool && pool->count() > 1)
        pool->run([](void* a, int lo, int hi, int w) { (*static_cast<decltype(sweep)*>(a))(lo - 1, hi, w); }, &sweep,
                  nb, "amg_precond::cycle");
    else
        sweep(0, nb, 0);
}

// With the plain diagonal a row coupled strongly to rows of other blocks (a
// refined mesh's new nodes come last, far from their neighbours) is over-
// corrected from their old values, and the sweep no longer reduces the
// error; the sizes of those couplings added to the diagonal restore it (the
// sweep's M + M^T - A is then positive semidefinite).
void amg_precond::block_diagonal(level& L) {
    const csr& A = L.A;
    const int n = A.n, nb = gs_blocks(n, long(A.val.size()));
    L.sinv.clear();
    if (nb == 1) return;
    L.sinv.assign(std::size_t(n), 0.0);
    for (int k = 0; k < nb; ++k) {
        const int r0 = int(static_cast<long long>(n) * k / nb), r1 = int(static_cast<long long>(n) * (k + 1) / nb);
        const unsigned width = unsigned(r1 - r0);
        for (int i = r0; i < r1; ++i) {
            double d = 1.0 / L.dinv[std::size_t(i)];
            for (int p = A.ptr[i]; p < A.ptr[i + 1]; ++p)
                if (unsigned(A.col[std::size_t(p)] - r0) >= width) d += std::fabs(A.val[std::size_t(p)]);
            L.sinv[std::size_t(i)] = 1.0 / d;
        }
    }
}

// The strong connections of every row (|a_ij| > theta sqrt(a_ii a_jj), the
// diagonal left out), as a compressed list: row i's strong neighbours are
// scol[sptr[i] .. sptr[i + 1]).
void amg_precond::strength(const csr& A, double theta, std::vector<int>& sptr, std::vector<int>& scol) {
    const int n = A.n;
    std::vector<double> diag(std::size_t(n), 0.0);
    for (int i = 0; i < n; ++i)
        for (int p = A.ptr[i]; p < A.ptr[i + 1]; ++p)
            if (A.col[std::size_t(p)] == i) diag[std::size_t(i)] = std::fabs(A.val[std::size_t(p)]);
    sptr.assign(std::size_t(n) + 1, 0);
    scol.clear();
    scol.reserve(A.col.size());
    const double theta2 = theta * theta;
    for (int i = 0; i < n; ++i) {
        for (int p = A.ptr[i]; p < A.ptr[i + 1]; ++p) {
            const int j = A.col[std::size_t(p)];
            if (j == i) continue;
            const double v = A.val[std::size_t(p)];
            if (v * v > theta2 * diag[std::size_t(i)] * diag[std::size_t(j)]) scol.push_back(j);
        }
        sptr[std::size_t(i) + 1] = int(scol.size());
    }
}

// Groups the rows into aggregates of strongly connected rows: agg[i] is the
// aggregate of row i, or -1 for a row without strong connections (which
// the smoother alone treats).  Returns the aggregate count.
int amg_precond::aggregate(int n, const std::vector<int>& sptr, const std::vector<int>& scol, std::vector<int>& agg) {
    constexpr int unset = -2;
    agg.assign(std::size_t(n), unset);
    int count = 0;
    // First pass: a row whose strong neighbours are all free starts an aggregate with them.
    for (int i = 0; i < n; ++i) {
        if (agg[std::size_t(i)] != unset) continue;
        if (sptr[std::size_t(i)] == sptr[std::size_t(i) + 1]) {
            agg[std::size_t(i)] = -1;
            continue;
        }
        bool free = true;
        for (int p = sptr[std::size_t(i)]; p < sptr[std::size_t(i) + 1] && free; ++p)
            free = agg[std::size_t(scol[std::size_t(p)])] == unset;
        if (!free) continue;
        agg[std::size_t(i)] = count;
        for (int p = sptr[std::size_t(i)]; p < sptr[std::size_t(i) + 1]; ++p) agg[std::size_t(scol[std::size_t(p)])] = count;
        ++count;
    }
    // Second pass: a remaining row joins the aggregate of its first strong neighbour that has one.
    const std::vector<int> first = agg;
    for (int i = 0; i < n; ++i) {
        if (agg[std::size_t(i)] != unset) continue;
        for (int p = sptr[std::size_t(i)]; p < sptr[std::size_t(i) + 1]; ++p) {
            const int a = first[std::size_t(scol[std::size_t(p)])];
            if (a >= 0) {
                agg[std::size_t(i)] = a;
                break;
            }
        }
    }
    // Third pass: what is left forms aggregates with its free strong neighbours.
    for (int i = 0; i < n; ++i) {
        if (agg[std::size_t(i)] != unset) continue;
        agg[std::size_t(i)] = count;
        for (int p = sptr[std::size_t(i)]; p < sptr[std::size_t(i) + 1]; ++p)
            if (agg[std::size_t(scol[std::size_t(p)])] == unset) agg[std::size_t(scol[std::size_t(p)])] = count;
        ++count;
    }
    return count;
}

// The aggregates of a level (the count, 0 when it does not coarsen).  A
// coarse level's stencil is wider than the finer one's and its couplings
// smaller against the diagonal, so the threshold falls from level to level;
// where it still leaves the level without coarsening (no aggregate, or more
// than 0.85 n of them) or leaves more than a tenth of the coupled rows
// without a strong connection (rows the coarse levels would not see), it
// falls fourfold, to 0 at last: then every coupling is strong, and a
// connected level always coarsens (every aggregate has two rows or more).
int amg_precond::coarsen(const csr& A, double theta, std::vector<int>& sptr, std::vector<int>& scol,
                         std::vector<int>& agg) {
    const int n = A.n;
    int coupled = 0;  // rows with an off-diagonal entry (every row holds its diagonal)
    for (int i = 0; i < n; ++i) coupled += A.ptr[i + 1] - A.ptr[i] > 1;
    for (;;) {
        strength(A, theta, sptr, scol);
        const int nagg = aggregate(n, sptr, scol, agg);
        int orphans = 0;  // coupled rows left out of every aggregate
        for (int i = 0; i < n; ++i) orphans += agg[std::size_t(i)] < 0;
        orphans -= n - coupled;
        const bool coarsens = nagg > 0 && double(nagg) <= 0.85 * double(n);
        if ((coarsens && 10 * orphans <= coupled) || theta == 0) return coarsens ? nagg : 0;
        theta = theta < 1e-4 ? 0.0 : theta / 4;
    }
}

// F: the strong part of A, each row's weak couplings lumped onto its diagonal
// (so that F's row sums are A's: the smoothed prolongator keeps what A holds
// in its kernel), and fdinv its inverse diagonal.  A diagonal that lumping
// would take below a tenth of A's stays A's.
void amg_precond::filter(csr& F, std::vector<double>& fdinv, const csr& A, const std::vector<int>& sptr,
                         const std::vector<int>& scol) {
    const int n = A.n;
    F.n = F.m = n;
    F.ptr.assign(std::size_t(n) + 1, 0);
    F.col.clear();
    F.val.clear();
    F.col.reserve(scol.size() + std::size_t(n));
    F.val.reserve(scol.size() + std::size_t(n));
    fdinv.assign(std::size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        // The strong neighbours come in the row's column order.
        int q = sptr[std::size_t(i)];
        const int qe = sptr[std::size_t(i) + 1];
        double d = 0, weak = 0;
        std::size_t at_diag = 0;
        for (int p = A.ptr[i]; p < A.ptr[i + 1]; ++p) {
            const int j = A.col[std::size_t(p)];
            const double v = A.val[std::size_t(p)];
            if (j == i) {
                d = v;
                at_diag = F.col.size();
            } else if (q < qe && scol[std::size_t(q)] == j) {
                ++q;
            } else {
                weak += v;
                continue;
            }
            F.col.push_back(j);
            F.val.push_back(v);
        }
        const double lumped = d + weak > 0.1 * d ? d + weak : d;
        F.val[at_diag] = lumped;
        fdinv[std::size_t(i)] = 1.0 / lumped;
        F.ptr[std::size_t(i) + 1] = int(F.col.size());
    }
}

namespace {

// The operands of a prolongator row.
template <class CSR>
struct prolongator_rows {
    const CSR* A;
    const double* dinv;
    const int* agg;
    double omega;

    // Row i of (I - omega D^-1 A) T, columns ascending, exact zeros left out.
    static void row(const void* arg, int i, row_part& part) {
        const prolongator_rows& o = *static_cast<const prolongator_rows*>(arg);
        const CSR& A = *o.A;
        part.row.clear();
        auto add = [&](int c, double v) {
            int& w = part.where[std::size_t(c)];
            if (w < 0) {
                w = int(part.row.size());
                part.row.push_back({c, v});
            } else {
                part.row[std::size_t(w)].second += v;
            }
        };
        if (o.agg[i] >= 0) add(o.agg[i], 1.0);
        const double f = -o.omega * o.dinv[i];
        for (int p = A.ptr[i]; p < A.ptr[i + 1]; ++p) {
            const int a = o.agg[A.col[std::size_t(p)]];
            if (a >= 0) add(a, f * A.val[std::size_t(p)]);
        }
        for (const auto& e : part.row) part.where[std::size_t(e.first)] = -1;
        std::sort(part.row.begin(), part.row.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        part.row.erase(std::remove_if(part.row.begin(), part.row.end(), [](const auto& e) { return e.second == 0.0; }),
                       part.row.end());
    }
};

}  // namespace

// P = (I - omega D^-1 A) T, T the indicator of the aggregates, omega = 4 / (3 rho)
// with rho the row-sum bound of the spectral radius of D^-1 A; large levels by rows on the pool.
void amg_precond::smoothed_prolongator(csr& P, const csr& A, const std::vector<double>& dinv,
                                       const std::vector<int>& agg, int nagg, ServiceThreadVector* pool) {
    const int n = A.n;
    double rho = 0;
    for (int i = 0; i < n; ++i) {
        double s = 0;
        for (int p = A.ptr[i]; p < A.ptr[i + 1]; ++p) s += std::fabs(A.val[std::size_t(p)]);
        rho = std::max(rho, s * std::fabs(dinv[std::size_t(i)]));
    }
    const double omega = rho > 0 ? 4.0 / (3.0 * rho) : 0.0;
    const prolongator_rows<csr> o{&A, dinv.data(), agg.data(), omega};
    build_by_rows(n, nagg, pool, &o, &prolongator_rows<csr>::row, P.n, P.m, P.ptr, P.col, P.val);
}

bool amg_precond::factor_coarse() {
    const csr& A = levels_.back().A;
    const int n = A.n;
    coarse_n_ = n;
    chol_.assign(std::size_t(n) * std::size_t(n), 0.0);
    for (int i = 0; i < n; ++i)
        for (int p = A.ptr[i]; p < A.ptr[i + 1]; ++p)
            chol_[std::size_t(i) * std::size_t(n) + std::size_t(A.col[std::size_t(p)])] = A.val[std::size_t(p)];
    for (int j = 0; j < n; ++j) {
        double* Lj = &chol_[std::size_t(j) * std::size_t(n)];
        const double ajj = Lj[j];
        double d = ajj;
        for (int k = 0; k < j; ++k) d -= Lj[k] * Lj[k];
        // A pivot lost to rounding against its own diagonal: the operator is singular.
        if (!(d > 1e-10 * ajj) || !std::isfinite(d)) return false;
        d = std::sqrt(d);
        Lj[j] = d;
        for (int i = j + 1; i < n; ++i) {
            double* Li = &chol_[std::size_t(i) * std::size_t(n)];
            double s = Li[j];
            for (int k = 0; k < j; ++k) s -= Li[k] * Lj[k];
            Li[j] = s / d;
        }
    }
    return true;
}

void amg_precond::coarse_solve(double* x, const double* b) const {
    const int n = coarse_n_;
    const double* L = chol_.data();
    for (int i = 0; i < n; ++i) {
        double s = b[i];
        const double* Li = L + std::size_t(i) * std::size_t(n);
        for (int k = 0; k < i; ++k) s -= Li[k] * x[k];
        x[i] = s / Li[i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = x[i];
        for (int k = i + 1; k < n; ++k) s -= L[std::size_t(k) * std::size_t(n) + std::size_t(i)] * x[k];
        x[i] = s / L[std::size_t(i) * std::size_t(n) + std::size_t(i)];
    }
}

bool amg_precond::build(const SparseMx& M, const amg_options& options, ServiceThreadVector* pool) {
    clear();
    opt_ = options;
    const int n = M.size();
    if (n < 1) return refuse(amg_refusal::empty);
    levels_.emplace_back();
    {
        csr& A = levels_[0].A;
        A.n = A.m = n;
        A.ptr.assign(std::size_t(n) + 1, 0);
        std::size_t nnz = 0;
        for (int i = 1; i <= n; ++i) nnz += std::size_t(M.row(i).count());
        A.col.reserve(nnz);
        A.val.reserve(nnz);
        for (int i = 1; i <= n; ++i) {
            const ldvector& row = M.row(i);
            for (int p = 1; p <= row.count(); ++p) {
                const int j = row.key(p);
                if (j < 1 || j > n) return refuse(amg_refusal::nonsymmetric);
                assert(p == 1 || row.key(p - 1) < j);  // a matrix row's columns ascend (the sweeps rely on it)
                if (row.value(p) == 0.0) continue;
                A.col.push_back(j - 1);
                A.val.push_back(row.value(p));
            }
            A.ptr[std::size_t(i)] = int(A.col.size());
        }
    }
    // Each level: its diagonal, then (above the coarse size) aggregates, P, R and the next operator.
    for (;;) {
        level& L = levels_.back();
        const csr& A = L.A;
        L.dinv.assign(std::size_t(A.n), 0.0);
        for (int i = 0; i < A.n; ++i) {
            double d = 0;
            for (int p = A.ptr[i]; p < A.ptr[i + 1]; ++p)
                if (A.col[std::size_t(p)] == i) d = A.val[std::size_t(p)];
            if (!(d > 0) || !std::isfinite(d)) return refuse(amg_refusal::diagonal);
            L.dinv[std::size_t(i)] = 1.0 / d;
        }
        if (levels_.size() == 1) {
            // Symmetry of the finest operator (the coarse ones are symmetric by
            // construction): each entry above the diagonal against its partner
            // below (0 when absent); when some entry below has no partner above,
            // the entries below are checked in the same way.
            char unequal[ServiceThreadVector::max_workers + 1] = {};
            long partners[ServiceThreadVector::max_workers + 1] = {}, lower[ServiceThreadVector::max_workers + 1] = {};
            bool all = false;
            auto check = [&](int lo, int hi, int w) {
                for (int i = lo; i < hi && !unequal[w]; ++i)
                    for (int p = A.ptr[i]; p < A.ptr[i + 1]; ++p) {
                        const int j = A.col[std::size_t(p)];
                        if (j == i) continue;
                        if (j < i) {
                            ++lower[w];
                            if (!all) continue;
                        }
                        const double a = A.val[std::size_t(p)];
                        const auto b0 = A.col.begin() + A.ptr[j], b1 = A.col.begin() + A.ptr[j + 1];
                        const auto it = std::lower_bound(b0, b1, i);
                        const bool found = it != b1 && *it == i;
                        partners[w] += found && j > i;
                        const double t = found ? A.val[std::size_t(it - A.col.begin())] : 0.0;
                        const double scale = std::sqrt(1.0 / (L.dinv[std::size_t(i)] * L.dinv[std::size_t(j)]));
                        if (std::fabs(a - t) > 1e-8 * std::max(std::fabs(a), std::fabs(t)) + 1e-14 * scale) {
                            unequal[w] = 1;
                            break;
                        }
                    }
            };
            pooled_rows(pool, A.n, check, "amg_precond::build");
            long found = 0, below = 0;
            for (int w = 0; w <= ServiceThreadVector::max_workers; ++w) found += partners[w], below += lower[w];
            bool nonsymmetric = false;
            for (char u : unequal) nonsymmetric = nonsymmetric || u;
            if (!nonsymmetric && found != below) {
                all = true;
                pooled_rows(pool, A.n, check, "amg_precond::build");
                for (char u : unequal) nonsymmetric = nonsymmetric || u;
            }
            if (nonsymmetric) return refuse(amg_refusal::nonsymmetric);
        }
        if (A.n <= opt_.coarse_rows || int(levels_.size()) >= opt_.max_levels) break;
        std::vector<int> agg, sptr, scol;
        const int nagg = coarsen(A, opt_.theta * std::pow(opt_.theta_decay, double(levels_.size() - 1)), sptr, scol, agg);
        if (nagg == 0) break;
        level next;
        if (opt_.filtered) {
            csr F;
            std::vector<double> fdinv;
            filter(F, fdinv, A, sptr, scol);
            smoothed_prolongator(L.P, F, fdinv, agg, nagg, pool);
        } else {
            smoothed_prolongator(L.P, A, L.dinv, agg, nagg, pool);
        }
        transpose(L.R, L.P);
        csr AP;
        multiply(AP, A, L.P, pool);
        multiply(next.A, L.R, AP, pool);
        levels_.push_back(std::move(next));
    }
    if (levels_.back().A.n > std::max(opt_.coarse_rows, dense_limit)) return refuse(amg_refusal::no_coarsening);
    if (!factor_coarse()) return refuse(amg_refusal::coarse_singular);
    // The cycle works in the caller's vectors on the finest level, and the
    // coarsest level is solved directly: neither holds vectors it never reads.
    const std::size_t last = levels_.size() - 1;
    for (std::size_t k = 0; k <= last; ++k) {
        level& L = levels_[k];
        block_diagonal(L);
        if (k > 0) {
            L.x.assign(std::size_t(L.A.n), 0.0);
            L.b.assign(std::size_t(L.A.n), 0.0);
        }
        if (k < last) {
            L.r.assign(std::size_t(L.A.n), 0.0);
            if (gs_blocks(L.A.n, long(L.A.val.size())) > 1) L.xold.assign(std::size_t(L.A.n), 0.0);
        }
    }
    ready_ = true;
    // The check: one cycle on b = A x for a fixed oscillating x must cut x's error in the energy norm.
    const csr& A = levels_[0].A;
    const std::size_t N = std::size_t(n);
    std::vector<double> x(N), b(N), z(N), e(N), Ae(N);
    for (int i = 0; i < n; ++i) x[std::size_t(i)] = std::sin(0.37 * i + 0.1) + std::cos(1.3 * i) + 0.5;
    std::vector<double> zero(N, 0.0);
    residual(A, x.data(), zero.data(), b.data());  // b = -A x
    for (double& v : b) v = -v;
    cycle(z.data(), b.data());
    double bz = 0, xAx = 0, eAe = 0;
    for (int i = 0; i < n; ++i) {
        e[std::size_t(i)] = x[std::size_t(i)] - z[std::size_t(i)];
        bz += b[std::size_t(i)] * z[std::size_t(i)];
        xAx += x[std::size_t(i)] * b[std::size_t(i)];
    }
    residual(A, e.data(), zero.data(), Ae.data());
    for (int i = 0; i < n; ++i) eAe -= e[std::size_t(i)] * Ae[std::size_t(i)];
    test_reduction_ = xAx > 0 && eAe >= 0 ? std::sqrt(eAe / xAx) : INFINITY;
    if (!(bz > 0) || !std::isfinite(test_reduction_) || test_reduction_ > opt_.reduction)
        return refuse(amg_refusal::no_reduction);
    return true;
}

bool amg_precond::holds(const SparseMx& M, ServiceThreadVector* pool) const {
    if (!ready_ || levels_.empty()) return false;
    const csr& A = levels_[0].A;
    if (M.size() != A.n) return false;
    char unequal[ServiceThreadVector::max_workers + 1] = {};
    auto check = [&](int lo, int hi, int w) {
        for (int i = lo; i < hi && !unequal[w]; ++i) {
            const ldvector& row = M.row(i + 1);
            int p = A.ptr[i];
            for (int q = 1; q <= row.count(); ++q) {
                const double v = row.value(q);
                if (v == 0.0) continue;
                if (p >= A.ptr[i + 1] || A.col[std::size_t(p)] != row.key(q) - 1 || A.val[std::size_t(p)] != v) {
                    unequal[w] = 1;
                    break;
                }
                ++p;
            }
            if (p != A.ptr[i + 1]) unequal[w] = 1;
        }
    };
    pooled_rows(pool, A.n, check, "amg_precond::holds");
    for (char u : unequal)
        if (u) return false;
    return true;
}

void amg_precond::finest_product(dvector& y, const dvector& x, ServiceThreadVector* pool) const {
    const int n = levels_.empty() ? 0 : levels_[0].A.n;
    if (y.count() != n) y.resize(n, -1);
    if (n == 0) return;
    rows_op(levels_[0].A, x.elements(), nullptr, y.elements(), 1, pool);
}

bool amg_precond::rescale(const SparseMx& M) {
    if (!ready_ || levels_.size() < 2) return false;
    level& L = levels_[0];
    csr& A = L.A;
    const int n = A.n;
    if (M.size() != n) return false;
    // T from the diagonals, then every entry checked against t_i t_j b_ij.
    std::vector<double> t(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double d = M.get(i + 1, i + 1);
        const double r = d * L.dinv[std::size_t(i)];
        if (!(r > 0) || !std::isfinite(r)) return false;
        t[std::size_t(i)] = std::sqrt(r);
    }
    for (int i = 0; i < n; ++i) {
        const ldvector& row = M.row(i + 1);
        int p = A.ptr[i];
        for (int q = 1; q <= row.count(); ++q) {
            const double v = row.value(q);
            if (v == 0.0) continue;
            if (p >= A.ptr[i + 1] || A.col[std::size_t(p)] != row.key(q) - 1) return false;
            const double want = t[std::size_t(i)] * t[std::size_t(A.col[std::size_t(p)])] * A.val[std::size_t(p)];
            if (std::fabs(v - want) > 1e-10 * std::fabs(v)) return false;
            ++p;
        }
        if (p != A.ptr[i + 1]) return false;
    }
    for (int i = 0; i < n; ++i) {
        const ldvector& row = M.row(i + 1);
        int p = A.ptr[i];
        for (int q = 1; q <= row.count(); ++q)
            if (row.value(q) != 0.0) A.val[std::size_t(p++)] = row.value(q);
        L.dinv[std::size_t(i)] /= t[std::size_t(i)] * t[std::size_t(i)];
        for (int q = L.P.ptr[i]; q < L.P.ptr[i + 1]; ++q) L.P.val[std::size_t(q)] /= t[std::size_t(i)];
    }
    for (std::size_t q = 0; q < L.R.val.size(); ++q) L.R.val[q] /= t[std::size_t(L.R.col[q])];
    block_diagonal(L);
    return true;
}

void amg_precond::cycle(double* x0, const double* b0, ServiceThreadVector* pool) const {
    const int L = int(levels_.size());
    auto X = [&](int k) { return k == 0 ? x0 : levels_[std::size_t(k)].x.data(); };
    auto B = [&](int k) { return k == 0 ? b0 : levels_[std::size_t(k)].b.data(); };
    for (int k = 0; k + 1 < L; ++k) {
        const level& l = levels_[std::size_t(k)];
        double* x = X(k);
        std::fill(x, x + l.A.n, 0.0);
        const double* d = l.sinv.empty() ? l.dinv.data() : l.sinv.data();
        for (int s = 0; s < opt_.sweeps; ++s) gs_sweep(l.A, d, x, l.xold.data(), B(k), true, pool, s == 0);
        rows_op(l.A, x, B(k), l.r.data(), 0, pool);
        // b of the next level = R r.
        rows_op(l.R, l.r.data(), nullptr, levels_[std::size_t(k) + 1].b.data(), 1, pool);
    }
    coarse_solve(X(L - 1), B(L - 1));
    for (int k = L - 2; k >= 0; --k) {
        const level& l = levels_[std::size_t(k)];
        double* x = X(k);
        rows_op(l.P, X(k + 1), nullptr, x, 2, pool);
        const double* d = l.sinv.empty() ? l.dinv.data() : l.sinv.data();
        for (int s = 0; s < opt_.sweeps; ++s) gs_sweep(l.A, d, x, l.xold.data(), B(k), false, pool);
    }
}

void amg_precond::apply(dvector& z, const dvector& r, ServiceThreadVector* pool) const {
    const int n = levels_.empty() ? 0 : levels_[0].A.n;
    if (z.count() != n) z.resize(n, -1);
    cycle(z.elements(), r.elements(), pool);
}
