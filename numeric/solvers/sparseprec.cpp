// Preconditioner builders and appliers of the sparse matrix.
//
// Scale vectors ("DInv", "AtA"), fill-in patterns, the incomplete Cholesky
// factor (stored in place: L below the diagonal, 1 / L(i,i) on it, L^T above
// it) and the incomplete LU factor (unit L below, U on and above the
// diagonal, U's diagonal also in a pivot vector), the triangular sweeps,
// symmetric Gauss-Seidel in point and block form, and block-diagonal
// inverses.  The patterns are built from sparse row merges and lists of
// active rows, so their cost follows the fill rather than n squared; the
// dense-level form of the level-of-fill pattern is kept as the reference
// that the fast one is checked against.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/dense/dtensor.h"
#include "numeric/sparse/sparsemx.h"

namespace {

void check_length(const char* text, int a, int b) {
    if (a != b) vector_length_error(text, a, b);
}

// Keys are 1-based and ascending, so the last entry is the row's largest column. An empty row
// gives 0, which lies below every column number, so tests such as last_col(row) < i treat it as a
// row that has already ended.
inline int last_col(const ldvector& r) { return r.count() > 0 ? r.keys()[r.count()] : 0; }

}  // namespace

// --- Scale vectors ---------------------------------------------------------

void SparseMx::row_scales(dvector& d, bool root) const {
    // Sets d[i] to the reciprocal of row i's diagonal, or of the row's RMS value where the
    // diagonal is missing or negligible. With entries 4 (diagonal) and 3, d is 0.25, or 0.5 with
    // root. With 0 and 3 stored, the RMS value is sqrt(9 / 2) = 2.12 and d is about 0.47.
    QV_TRACE("SparseMx::row_scales");
    d.resize(rows, -1);
    for (int i = 1; i <= rows; ++i) {
        const ldvector& r = row_[i];
        double s = 0.0, diag = 0.0;
        for (int p = 1; p <= r.count(); ++p) {
            s += r.values()[p] * r.values()[p];
            if (r.keys()[p] == i) diag = r.values()[p];
        }
        // An empty row has no RMS value: it gets the scale 1.
        const double rms = r.count() > 0 ? std::sqrt(s / r.count()) : 0.0;
        double v;
        // The diagonal is measured against its own row, so the test does not depend on how the
        // equation is scaled. The comparison includes equality, so a row of stored zeros also
        // comes here and takes the scale 1 instead of dividing by zero.
        if (std::fabs(diag) <= 1e-9 * rms || r.count() == 0)
            v = rms == 0.0 ? 1.0 : 1.0 / rms;
        else
            v = 1.0 / diag;
        // Without root a negative diagonal gives a negative scale. With root the sign is dropped
        // so that the square root exists.
        d[i] = root ? std::sqrt(std::fabs(v)) : v;
    }
}

// Gathers each column's sum of squares in d, inverts it and takes k square roots in turn. For a
// column holding 3 and 4 the sum is 25: k = 0 gives 0.04, k = 1 gives 0.2 (one over the column's
// norm) and k = 2 gives about 0.447. A column without nonzero entries gets 1. Column numbers must
// not exceed rows, the length of d.
void SparseMx::column_scales(dvector& d, int k) const {
    QV_TRACE("SparseMx::column_scales");
    d.resize(rows, -1);
    for (int j = 1; j <= rows; ++j) d[j] = 0.0;
    for (int i = 1; i <= rows; ++i) {
        const ldvector& r = row_[i];
        for (int p = 1; p <= r.count(); ++p) d[r.keys()[p]] += r.values()[p] * r.values()[p];
    }
    for (int j = 1; j <= rows; ++j) {
        double v = d[j] == 0.0 ? 1.0 : 1.0 / d[j];
        for (int t = 0; t < k; ++t) v = std::sqrt(v);
        d[j] = v;
    }
}

// --- Fill-in patterns --------------------------------------------------------

// Row i of F holds A's row i and every column c >= first(A_i) that an earlier
// row k >= first(A_i) of F holds while A's row k reaches c (c <= last(A_k)).
void SparseMx::fill_in(const SparseMx& A) {
    // Works row by row, each row merging the finished rows above it, so rows must be built in
    // ascending order. For A with rows {1,4}, {2} and {1,3}, row 3 starts at column 1, takes
    // column 4 from row 1 and column 2 from row 2, and becomes {1,2,3,4}. This matrix must not be
    // A itself, since row i is emptied before A's row i is read.
    QV_TRACE("SparseMx::fill_in");
    const int n = A.rows;
    int handle = progress_start("Matrix Fill-in", n);
    resize(n, -1);
    // mark[c] == i means that column c is already in row i. Stamping with the row number saves
    // clearing the array for each row; row numbers start at 1, so the initial 0 matches none.
    std::vector<int> mark(std::size_t(n) + 1, 0), cols;
    std::vector<double> val(std::size_t(n) + 1, 0.0);
    for (int i = 1; i <= n; ++i) {
        if (i % 256 == 0) {
            progress_step(handle, i);
            poll();
        }
        const ldvector& a = A.row_[i];
        ldvector& f = row_[i];
        f.resize(0, a.count());
        if (a.count() == 0) continue;
        const int fi = a.keys()[1];
        cols.clear();
        for (int p = 1; p <= a.count(); ++p) {
            int c = a.keys()[p];
            mark[c] = i;
            val[c] = a.values()[p];
            cols.push_back(c);
        }
        // Every row from fi to i - 1 is merged, including those whose column k is absent from row
        // i. This makes the pattern wider than that of an elimination that follows stored entries
        // only.
        for (int k = fi; k < i; ++k) {
            const int lk = last_col(A.row_[k]);
            const ldvector& fk = row_[k];
            for (int p = 1; p <= fk.count(); ++p) {
                int c = fk.keys()[p];
                // The limit is the last column of A's row k, not of the filled row k. Because keys
                // ascend, the rest of the row can be left out too.
                if (c > lk) break;
                if (c < fi || mark[c] == i) continue;
                mark[c] = i;
                // Fill entries start at zero while A's own entries keep their values, so the
                // result can be factored in place.
                val[c] = 0.0;
                cols.push_back(c);
            }
        }
        std::sort(cols.begin(), cols.end());
        f.resize(0, int(cols.size()));
        for (int c : cols) f.append(c, val[c]);
    }
    progress_begin(handle);
}

// Level of fill: lev(i,c) = min over rows k in first(A_i)..i-1 of
// max(lev(i,k), lev(k,c)) + 1, A's entries at level 0.  For k < c the row's
// own final level is used, for k > c only A's entries count (the order in
// which the columns of a row are settled).  Levels combine by the larger of
// the two plus one.
void SparseMx::fill_in_level(const SparseMx& A, int maxlevel) {
    // Builds each row from finished earlier rows, with lev[i] running parallel to the entries of
    // row_[i] (position 0 unused). level is a scratch array over columns that must hold none
    // everywhere when a row starts. With maxlevel 0 both passes are skipped and the row keeps just
    // A's entries.
    QV_TRACE("SparseMx::fill_in_level");
    const int n = A.rows;
    int handle = progress_start("Matrix Fill-in", n);
    resize(n, -1);
    constexpr int none = 32767;
    std::vector<std::vector<std::uint16_t>> lev(std::size_t(n) + 1);
    // The two extra slots leave room for index n + 1, which serves as the list head and can never
    // be a column number.
    std::vector<int> level(std::size_t(n) + 2, none), next(std::size_t(n) + 2, 0), cand;
    std::vector<double> val(std::size_t(n) + 1, 0.0);
    int reach = 0;
    for (int i = 1; i <= n; ++i) {
        if (i % 256 == 0) {
            progress_step(handle, i);
            poll();
        }
        const ldvector& a = A.row_[i];
        ldvector& f = row_[i];
        f.resize(0, a.count());
        lev[i].clear();
        if (a.count() == 0) continue;
        reach = std::max(reach, last_col(a));
        const int fi = a.keys()[1];
        cand.clear();
        for (int p = 1; p <= a.count(); ++p) {
            int c = a.keys()[p];
            level[c] = 0;
            val[c] = a.values()[p];
            cand.push_back(c);
        }
        if (fi <= i && maxlevel > 0) {
            // Paths through a later column k of A's row: lev(k,c) + 1 for c < k.
            for (int p = 1; p <= a.count(); ++p) {
                int k = a.keys()[p];
                if (k >= i) break;
                const ldvector& fk = row_[k];
                const auto& lk = lev[k];
                for (int q = 1; q <= fk.count(); ++q) {
                    int c = fk.keys()[q];
                    if (c >= k) break;
                    // The new level would be one more than this one, so an entry already at
                    // maxlevel can only lead to columns that would be dropped. Columns before the
                    // first entry of A's row i never enter the pattern.
                    if (c < fi || lk[q] >= maxlevel) continue;
                    int nl = lk[q] + 1;
                    if (level[c] == none) {
                        cand.push_back(c);
                        val[c] = 0.0;
                    }
                    // A column can be reached through several rows, and the smallest level counts.
                    if (nl < level[c]) level[c] = nl;
                }
            }
            std::sort(cand.begin(), cand.end());
            // Linked list of candidate columns in ascending order; 0 ends it.
            const int head = n + 1;
            int prev = head;
            for (int c : cand) {
                next[prev] = c;
                prev = c;
            }
            next[prev] = 0;
            // Settle the columns in order; each settled column k < i passes
            // its level on through the upper part of F's row k.
            for (int k = next[head]; k != 0 && k < i; k = next[k]) {
                // The level of column k is final here: later steps of the walk only change columns
                // to the right of the one they stand on. An entry of level 1 meeting one of level
                // 0 in row k gives level 2 for the column they reach.
                const int L = level[k];
                if (L >= maxlevel) continue;
                const ldvector& fk = row_[k];
                const auto& lk = lev[k];
                // The insertion point starts at k and only moves forward, because the columns of
                // row k come in ascending order. Each list search thus continues where the one
                // before it stopped.
                int at = k;
                for (int q = 1; q <= fk.count(); ++q) {
                    int c = fk.keys()[q];
                    if (c <= k || lk[q] >= maxlevel) continue;
                    int nl = std::max(L, int(lk[q])) + 1;
                    if (level[c] == none) {
                        while (next[at] != 0 && next[at] < c) at = next[at];
                        // The new column goes in to the right of k, so the running walk still
                        // reaches it and passes its level on if it lies before i.
                        next[c] = next[at];
                        next[at] = c;
                        val[c] = 0.0;
                        level[c] = nl;
                    } else if (nl < level[c]) {
                        level[c] = nl;
                    }
                }
            }
            // The list holds the old and new candidates in ascending order. Reading it back keeps
            // the appended row sorted, which the break statements and binary searches on keys
            // need.
            cand.clear();
            for (int c = next[head]; c != 0; c = next[c]) cand.push_back(c);
        }
        // Counting first gives the row and its level array their exact size before anything is
        // appended.
        int kept = 0;
        for (int c : cand)
            if (level[c] <= maxlevel && c >= fi && c <= reach) ++kept;
        f.resize(0, kept);
        lev[i].assign(std::size_t(kept) + 1, 0);
        for (int c : cand) {
            if (level[c] <= maxlevel && c >= fi && c <= reach) {
                int p = f.append(c, val[c]);
                lev[i][std::size_t(p)] = std::uint16_t(level[c]);
            }
            // Done for dropped candidates as well as kept ones: a level left behind would look
            // like an existing entry in the next row.
            level[c] = none;
        }
    }
    progress_begin(handle);
}

// Applies the level recurrence directly to full arrays of levels, one per row. The memory grows
// with n squared, at two bytes per level: n = 10000 takes about 200 MB. maxlevel must stay below
// 32767, the mark of an absent entry, or all columns from the row's first to reach would be
// appended.
void SparseMx::fill_in_level_dense(const SparseMx& A, int maxlevel) {
    QV_TRACE("SparseMx::fill_in_level_dense");
    const int n = A.rows;
    int handle = progress_start("Matrix Fill-in", n);
    resize(n, -1);
    std::vector<std::vector<std::uint16_t>> lev(std::size_t(n) + 1);
    std::vector<int> reach_of(std::size_t(n) + 1, 0);
    std::vector<double> dense(std::size_t(n) + 1, 0.0);
    int reach = 0;
    for (int i = 1; i <= n; ++i) {
        auto& li = lev[i];
        li.assign(std::size_t(n) + 1, 32767);
        std::fill(dense.begin(), dense.end(), 0.0);
        const ldvector& a = A.row_[i];
        for (int p = 1; p <= a.count(); ++p) {
            li[a.keys()[p]] = 0;
            dense[a.keys()[p]] = a.values()[p];
        }
        // reach is the furthest column of A's rows up to i. No filled row so far goes beyond it,
        // so it bounds the columns that have to be tried.
        reach = std::max(reach, last_col(a));
        reach_of[i] = reach;
        row_[i].resize(0, -1);
        if (a.count() == 0) continue;
        const int f = a.keys()[1];
        for (int c = f; c <= reach; ++c) {
            if (li[c] == 0 || f > i) continue;
            // The columns c are settled from left to right, so li[k] is final for k < c. The step
            // k = i cannot lower anything, since it yields at least li[c] + 1.
            for (int k = f; k <= i; ++k) {
                // Row k has no level below 32767 past its own reach, so such a path could not
                // improve on li[c].
                if (reach_of[k] < c) continue;
                int v = std::max(int(li[k]), int(lev[k][c])) + 1;
                if (v < li[c]) li[c] = std::uint16_t(v);
            }
        }
        for (int c = f; c <= reach; ++c)
            if (li[c] <= maxlevel) row_[i].append(c, dense[c]);
    }
    progress_begin(handle);
}

// Gives row i a column j wherever rows i and j of A have a column in common, which is the pattern
// of A times its transpose. Rows {1,2}, {2} and {3} become {1,2}, {1,2} and {3}. With values set,
// A's entries are carried over where the pattern holds them, which is sure for (i, j) when row j
// stores its diagonal; other entries are zero.
void SparseMx::copy_structure(const SparseMx& A, bool values) {
    QV_TRACE("SparseMx::copy_structure");
    const int n = A.rows;
    // Rows holding each column.
    std::vector<int> start(std::size_t(n) + 2, 0), list;
    for (int i = 1; i <= n; ++i)
        for (int p = 1; p <= A.row_[i].count(); ++p) ++start[A.row_[i].keys()[p] + 1];
    // The counts were stored one slot up, so the running sum turns start[c] into the first
    // position of column c in list, and start[c + 1] into its end. With two rows in column 1 and
    // one in column 2, start[1..3] becomes 0, 2, 3.
    for (int c = 1; c <= n + 1; ++c) start[c] += start[c - 1];
    list.resize(std::size_t(start[n + 1]));
    {
        // The filling moves a copy of the offsets forward, because start itself is still needed to
        // bound each column's rows below.
        std::vector<int> fillpos(start.begin(), start.end());
        for (int i = 1; i <= n; ++i)
            for (int p = 1; p <= A.row_[i].count(); ++p) list[std::size_t(fillpos[A.row_[i].keys()[p]]++)] = i;
    }
    resize(n, -1);
    std::vector<int> mark(std::size_t(n) + 1, 0), cols;
    for (int i = 1; i <= n; ++i) {
        cols.clear();
        const ldvector& a = A.row_[i];
        for (int p = 1; p <= a.count(); ++p) {
            int k = a.keys()[p];
            if (k < 1 || k > n) continue;
            for (int q = start[k]; q < start[k + 1]; ++q) {
                int j = list[std::size_t(q)];
                // Two rows may share several columns; the stamp lets j in once for each row i.
                if (mark[j] != i) {
                    mark[j] = i;
                    cols.push_back(j);
                }
            }
        }
        std::sort(cols.begin(), cols.end());
        ldvector& f = row_[i];
        f.resize(0, int(cols.size()));
        // q only moves forward, as both cols and A's row ascend, so one pass over the row finds
        // all values.
        int q = 1;
        for (int j : cols) {
            double v = 0.0;
            if (values) {
                while (q <= a.count() && a.keys()[q] < j) ++q;
                if (q <= a.count() && a.keys()[q] == j) v = a.values()[q];
            }
            f.append(j, v);
        }
    }
}

// --- Incomplete Cholesky -----------------------------------------------------

double SparseMx::rowdot(int i, int j, int lim) const {
    // Sums the products of rows i and j over the columns below lim that both hold. With row i =
    // {1:2, 3:5, 4:7}, row j = {1:4, 2:1, 3:3} and lim = 4 the result is 2 * 4 + 5 * 3 = 23. Row i
    // must hold column lim, otherwise the call logs the place and raises.
    const ldvector& ri = row_[i];
    const ldvector& rj = row_[j];
    const int* ci = ri.keys();
    const int* cj = rj.keys();
    // p: row i's position of column lim, which must exist.
    const int p = ri.count() > 0 ? int(std::lower_bound(ci + 1, ci + ri.count() + 1, lim) - ci) : 1;
    if (p > ri.count() || ci[p] != lim) {
        if (FILE* f = current_context()->log_stream) {
            std::fprintf(f, "NO ROWDOT ELEMENT, LISTI=%d, COL=%d, LIM=%d\n", p, p <= ri.count() ? ci[p] : 0, lim);
            std::fflush(f);
        }
        UNCLE("NO ROWDOT ELEMENT");
    }
    // qend is the first position in row j at or past lim, so row j has qend - 1 entries to offer
    // against p - 1 in row i. The shorter side drives the search.
    const int qend = rj.count() > 0 ? int(std::lower_bound(cj + 1, cj + rj.count() + 1, lim) - cj) : 1;
    double s = 0.0;
    if (qend < p) {
        // Row j holds fewer entries below lim: walk it and find its columns in
        // row i (the shared columns come in the same ascending order).
        int lo = 1;
        // The search starts from the last position found, since the columns of row j ascend and
        // cannot match further left.
        for (int q = 1; q < qend; ++q) {
            const int c = cj[q];
            lo = int(std::lower_bound(ci + lo, ci + p, c) - ci);
            if (lo < p && ci[lo] == c) s += ri.values()[lo] * rj.values()[q];
        }
        return s;
    }
    int q = 1;
    for (int t = 1; t < p; ++t) {
        const int c = ci[t];
        while (q <= rj.count() && cj[q] < c) ++q;
        if (q <= rj.count() && cj[q] == c) s += ri.values()[t] * rj.values()[q];
    }
    return s;
}

// Factors row by row in place. The first pass writes L and the inverted diagonal, and the second
// copies L into the upper triangle so that ic_backward can work along rows. For the matrix with
// rows (4, 2) and (2, 3), the first pivot is 1.2 * 4 = 4.8, stored as 0.456; L(2,1) is 2 * 0.456 =
// 0.913; the second is 3.6 - 0.833 = 2.767, stored as 0.601. False leaves the matrix partly
// overwritten, so it must be filled again before another try.
bool SparseMx::factor(int limit) {
    QV_TRACE("SparseMx::factor");
    const int n = rows;
    int handle = progress_start("Factoring", n);
    std::vector<int> q(std::size_t(n) + 1, 0);
    for (int i = 1; i <= n; ++i) {
        if (i % 16384 == 0) progress_step(handle, i);
        ldvector& r = row_[i];
        if (r.count() > 0 && r.keys()[1] <= i) {
            for (int p = 1; p <= r.count() && r.keys()[p] <= i; ++p) {
                const int j = r.keys()[p];
                // Needs columns below j of both rows in finished form. They are: row i is worked
                // from left to right, and row j is either an earlier row or row i itself.
                const double s = rowdot(i, j, j);
                if (j == i) {
                    // Kept for the rows below, which multiply by this entry, and for the second
                    // pass, which starts just after it. A value of 0 means that the row has no
                    // diagonal.
                    q[i] = p;
                    // The diagonal is raised by a fifth before the sum is taken off, so the
                    // product L L^T approximates a matrix with a heavier diagonal than A's.
                    const double x = 1.2 * r.values()[p] - s;
                    r.values()[p] = x;
                    if (x > 0) {
                        r.values()[p] = 1.0 / std::sqrt(x);
                    } else if (x < 0 && i > limit) {
                        // Rows past limit may go on with a negative pivot by taking its magnitude.
                        // Up to limit a negative pivot ends the factorization, while a pivot that
                        // is zero or not a number ends it in any row.
                        r.values()[p] = 1.0 / std::sqrt(-x);
                    } else {
                        progress_begin(handle);
                        return false;
                    }
                } else {
                    if (q[j] == 0) {  // row j holds no diagonal: nothing to divide by
                        progress_begin(handle);
                        return false;
                    }
                    // Row j's diagonal already holds 1 / L(j,j), so the division is a
                    // multiplication.
                    r.values()[p] = (r.values()[p] - s) * row_[j].values()[q[j]];
                }
            }
        }
        if (q[i] == 0) {  // a row without its diagonal has no pivot
            progress_begin(handle);
            return false;
        }
        if (i % 100 == 0) poll();
    }
    progress_begin(handle);
    handle = progress_start("Transpose", n);
    for (int i = 1; i <= n; ++i) {
        if (i % 256 == 0) progress_step(handle, i);
        ldvector& r = row_[i];
        // Entries right of the diagonal still hold the values from before the factorization. Each
        // takes L(c,i) from row c, whose lower part this pass only reads, so the order of the rows
        // does not matter.
        for (int p = q[i] + 1; p <= r.count(); ++p) {
            const int c = r.keys()[p];
            if (c <= i) continue;
            const ldvector& rc = row_[c];
            const int* cc = rc.keys();
            int t = rc.count() > 0 ? int(std::lower_bound(cc + 1, cc + rc.count() + 1, i) - cc) : 1;
            if (t > rc.count() || cc[t] != i) t = 0;
            if (t) {
                // The mirror entry must exist unless the value here is zero: a zero fill entry may
                // lack a partner and stays zero, but a nonzero one means that the pattern is not
                // symmetric and the factor is refused.
                r.values()[p] = rc.values()[t];
            } else if (r.values()[p] != 0.0) {
                progress_begin(handle);
                return false;
            }
        }
        if (i % 100 == 0) {
            poll();
            // A requested stop also returns false, so false does not by itself mean that a pivot
            // failed.
            if (stop_requested()) {
                progress_begin(handle);
                return false;
            }
        }
    }
    progress_begin(handle);
    return true;
}

// --- Incomplete LU ---------------------------------------------------------------

// Doolittle order, column by column.  Column i is first solved with the unit
// lower triangle over the active rows k <= i (those whose last column reaches
// i; a dropped fill value still takes part in the rest of the column), then
// the lower entries (k, i), k > i, are divided by the pivot.
bool SparseMx::factor_diag(dvector& d) {
    // While column i is worked, w[k] holds U(k,i) for the active rows and zero elsewhere. For rows
    // (4, 2) and (2, 3): column 1 gives pivot 4 and L(2,1) = 0.5, then column 2 gives U(1,2) = 2
    // and pivot 3 - 0.5 * 2 = 2. The factor overwrites the matrix, and the pivots also go to d,
    // which lu_solve divides by.
    QV_TRACE("SparseMx::factor_diag");
    const int n = rows;
    d.resize(n, -1);
    work.resize(n, -1);
    // Left at zero by the factorization; lu_solve fills in the positions itself on each call.
    diagpos.assign(std::size_t(n) + 1, 0);
    int handle = progress_start("Factoring", n);
    double* w = base1(work);
    for (int i = 1; i <= n; ++i) w[i] = 0.0;
    // Lower entries of each column: (row k, position in row k), k > column.
    std::vector<int> cstart(std::size_t(n) + 2, 0), crow, cpos;
    for (int k = 1; k <= n; ++k)
        for (int p = 1; p <= row_[k].count(); ++p)
            if (row_[k].keys()[p] < k) ++cstart[row_[k].keys()[p] + 1];
    for (int c = 1; c <= n + 1; ++c) cstart[c] += cstart[c - 1];
    crow.resize(std::size_t(cstart[n + 1]));
    cpos.resize(crow.size());
    {
        // Rows are visited in ascending order, so the lower entries of each column are listed from
        // top to bottom.
        std::vector<int> at(cstart.begin(), cstart.end());
        for (int k = 1; k <= n; ++k)
            for (int p = 1; p <= row_[k].count(); ++p) {
                int c = row_[k].keys()[p];
                if (c < k) {
                    crow[std::size_t(at[c])] = k;
                    cpos[std::size_t(at[c]++)] = p;
                }
            }
    }
    // Rows that join the active list at each column: row k joins at k.
    std::vector<int> active, keep;
    long long ops = 0;
    bool ok = true;
    for (int i = 1; i <= n; ++i) {
        if (ops > n) {
            poll();
            progress_step(handle, i);
            ops = 0;
        }
        // Joining at the end keeps the list in ascending row order. The solve below needs that
        // order, because w[k] depends on the w of earlier rows, and so does the early break in the
        // lookup further down.
        active.push_back(i);
        keep.clear();
        for (int k : active) {
            const ldvector& rk = row_[k];
            if (last_col(rk) < i) {
                // The sums below read w at any column a row holds, so a row that leaves the list
                // must not keep a value from an earlier column. It never returns, as later columns
                // lie still further right.
                w[k] = 0.0;
                continue;  // row k has ended: it leaves the list
            }
            keep.push_back(k);
            double s = 0.0;
            int p = 1;
            for (; p <= rk.count() && rk.keys()[p] < k; ++p) s += rk.values()[p] * w[rk.keys()[p]];
            // Position of column i in row k (k <= i).
            while (p <= rk.count() && rk.keys()[p] < i) ++p;
            if (p <= rk.count() && rk.keys()[p] == i) {
                row_[k].values()[p] -= s;
                w[k] = rk.values()[p];
            } else {
                // The position is not stored, so the value lives only in w for the length of this
                // column. If k is i, the row has no stored diagonal and this value becomes the
                // pivot, held by d alone.
                w[k] = -s;
            }
            ++ops;
        }
        active.swap(keep);
        const double piv = w[i];
        d[i] = piv;
        // A zero or non-finite pivot does not end the loop, and the divisions below go on with it.
        // On false the caller must discard both the factor and d.
        if (piv == 0.0 || !std::isfinite(piv)) ok = false;
        for (int t = cstart[i]; t < cstart[i + 1]; ++t) {
            const int k = crow[std::size_t(t)];
            ldvector& rk = row_[k];
            const int pos = cpos[std::size_t(t)];
            double s = 0.0;
            // Both branches form the same sum over the columns before i and differ only in cost.
            // With 5 active rows and 200 earlier entries in row k, five binary searches replace
            // 200 products.
            if (int(active.size()) < pos - 1) {
                // w is zero off the active rows: when they are fewer than the
                // row's entries before column i, look them up in the row (a
                // long row is not summed again for every column).
                const int* col = rk.keys();
                for (int j : active) {
                    if (j >= i) break;
                    const int* at = std::lower_bound(col + 1, col + pos, j);
                    if (at != col + pos && *at == j) s += rk.values()[at - col] * w[j];
                }
            } else {
                for (int p = 1; p < pos; ++p) s += rk.values()[p] * w[rk.keys()[p]];
            }
            rk.values()[pos] = (rk.values()[pos] - s) / piv;
            ++ops;
        }
        // Clear the column accumulator for the next column.
        for (int k : active) w[k] = 0.0;
        // Row i may have left the active list during this very column, so its entry is cleared
        // separately.
        w[i] = 0.0;
    }
    for (int k : active) w[k] = 0.0;
    progress_begin(handle);
    return ok;
}

// --- Triangular sweeps -------------------------------------------------------------

void SparseMx::ic_forward(dvector& z, const dvector& r) {
    // Solves L z = r from the top down. The inner loop stops at the diagonal, whose slot holds 1 /
    // L(i,i), hence the multiplication. Each row must store its diagonal, which factor ensures
    // when it returns true. z and r may be the same vector: r's element i is read before z's is
    // written.
    check_length("SparseMx::ic_forward", r.count(), rows);
    if (z.count() != rows) z.resize(rows, -1);
    const double* rd = base1(r);
    double* zd = base1(z);
    for (int i = 1; i <= rows; ++i) {
        const ldvector& row = row_[i];
        const int* col = row.keys();
        const double* val = row.values();
        double s = rd[i];
        int p = 1;
        for (; p <= row.count() && col[p] < i; ++p) s -= val[p] * zd[col[p]];
        zd[i] = s * val[p];
    }
}

// Solves L^T z = y from the bottom up, using the upper triangle that factor filled in its second
// pass. Walking each row from its end meets the upper entries first and stops at the inverted
// diagonal. It may also run in place, as ilu_solve does.
void SparseMx::ic_backward(dvector& z, const dvector& y) {
    check_length("SparseMx::ic_backward", y.count(), rows);
    if (z.count() != rows) z.resize(rows, -1);
    const double* yd = base1(y);
    double* zd = base1(z);
    for (int i = rows; i >= 1; --i) {
        const ldvector& row = row_[i];
        const int* col = row.keys();
        const double* val = row.values();
        double s = yd[i];
        int p = row.count();
        for (; p >= 1 && col[p] > i; --p) s -= val[p] * zd[col[p]];
        zd[i] = s * val[p];
    }
}

void SparseMx::ilu_solve(dvector& z, const dvector& r) {
    ic_forward(z, r);
    ic_backward(z, z);
}

// Solves L U z = r with the factor from factor_diag. The forward sweep has no division because L
// has a unit diagonal; the backward sweep divides by d rather than by a stored diagonal. Each call
// writes diagpos, so it is not a read-only use of the matrix.
void SparseMx::lu_solve(dvector& z, const dvector& d, const dvector& r) {
    check_length("SparseMx::lu_solve", r.count(), rows);
    check_length("SparseMx::lu_solve", d.count(), rows);
    if (z.count() != rows) z.resize(rows, -1);
    if (int(diagpos.size()) != rows + 1) diagpos.assign(std::size_t(rows) + 1, 0);
    const double* rd = base1(r);
    double* zd = base1(z);
    for (int i = 1; i <= rows; ++i) {
        const ldvector& row = row_[i];
        double s = rd[i];
        int p = 1;
        for (; p <= row.count() && row.keys()[p] < i; ++p) s -= row.values()[p] * zd[row.keys()[p]];
        // This is the first position at or past column i, which is the diagonal only where the row
        // stores one. That is why the backward sweep still tests the column number.
        diagpos[std::size_t(i)] = p;
        zd[i] = s;
    }
    for (int i = rows; i >= 1; --i) {
        const ldvector& row = row_[i];
        double s = zd[i];
        for (int p = diagpos[std::size_t(i)]; p <= row.count(); ++p)
            if (row.keys()[p] > i) s -= row.values()[p] * zd[row.keys()[p]];
        zd[i] = s / d[i];
    }
}

// M^T = U^T L^T: the column sums are formed by scattering each finished row.
void SparseMx::lu_solvet(dvector& z, const dvector& d, const dvector& r) {
    // Since rows of U are columns of U^T, each finished unknown is taken off all later equations
    // at once. With L(2,1) = 0.5, U rows (4, 2) and (0, 2) and r = (4, 4), the first sweep gives
    // (1, 1) and the second z = (0.5, 1).
    check_length("SparseMx::lu_solvet", r.count(), rows);
    check_length("SparseMx::lu_solvet", d.count(), rows);
    if (&z != &r) {
        z.resize(rows, -1);
        for (int i = 1; i <= rows; ++i) z[i] = r[i];
    }
    double* zd = base1(z);
    for (int i = 1; i <= rows; ++i) {
        const ldvector& row = row_[i];
        const double zi = (zd[i] /= d[i]);
        for (int p = row.count(); p >= 1 && row.keys()[p] > i; --p) zd[row.keys()[p]] -= row.values()[p] * zi;
    }
    // Row 1 has no entries of L, so the sweep can end at row 2.
    for (int i = rows; i >= 2; --i) {
        const ldvector& row = row_[i];
        const double zi = zd[i];
        for (int p = 1; p <= row.count() && row.keys()[p] < i; ++p) zd[row.keys()[p]] -= row.values()[p] * zi;
    }
}

namespace {

[[noreturn]] void no_diagonal() { UNCLE("No Diagonal Element"); }

}  // namespace

// Records where each row keeps its diagonal and raises if a row has none. The positions hold only
// as long as the pattern does.
void SparseMx::diag_positions() {
    QV_TRACE("SparseMx::diag_positions");
    diagpos.assign(std::size_t(rows) + 1, 0);
    for (int i = 1; i <= rows; ++i) {
        const ldvector& row = row_[i];
        int p = 1;
        while (p <= row.count() && row.keys()[p] < i) ++p;
        if (p > row.count() || row.keys()[p] != i) no_diagonal();
        diagpos[std::size_t(i)] = p;
    }
}

// Solves (D + L) D^-1 (D + U) z = r straight from the matrix's own entries. For rows (4, 2) and
// (2, 3) and r = (4, 4), the forward sweep gives 1 and 2/3, and the backward sweep corrects the
// first to 1 - 2 * (2/3) / 4 = 2/3. A row without a stored diagonal raises.
void SparseMx::sgs_solve(dvector& z, const dvector& r) {
    check_length("SparseMx::sgs_solve", r.count(), rows);
    if (z.count() != rows) z.resize(rows, -1);
    if (int(diagpos.size()) != rows + 1) diagpos.assign(std::size_t(rows) + 1, 0);
    const double* rd = base1(r);
    double* zd = base1(z);
    for (int i = 1; i <= rows; ++i) {
        const ldvector& row = row_[i];
        double s = rd[i];
        int p = 1;
        for (; p <= row.count() && row.keys()[p] < i; ++p) s -= row.values()[p] * zd[row.keys()[p]];
        if (p > row.count() || row.keys()[p] != i) no_diagonal();
        diagpos[std::size_t(i)] = p;
        zd[i] = s / row.values()[p];
    }
    // The last row has nothing right of its diagonal, so its forward value is already final.
    for (int i = rows - 1; i >= 1; --i) {
        const ldvector& row = row_[i];
        const int pd = diagpos[std::size_t(i)];
        double s = 0.0;
        for (int p = pd + 1; p <= row.count(); ++p) s += row.values()[p] * zd[row.keys()[p]];
        zd[i] -= s / row.values()[pd];
    }
}

// M^T = (D + U^T) D^-1 (D + L^T), by scattering each finished row.
void SparseMx::sgs_solvet(dvector& z, const dvector& r) {
    check_length("SparseMx::sgs_solvet", r.count(), rows);
    // Only the length is tested here; the check inside the first sweep catches positions that no
    // longer point at the diagonal.
    if (int(diagpos.size()) != rows + 1) diag_positions();
    if (&z != &r) {
        z.resize(rows, -1);
        for (int i = 1; i <= rows; ++i) z[i] = r[i];
    }
    double* zd = base1(z);
    for (int i = 1; i <= rows; ++i) {
        const ldvector& row = row_[i];
        const int pd = diagpos[std::size_t(i)];
        if (pd < 1 || pd > row.count() || row.keys()[pd] != i) no_diagonal();
        const double zi = (zd[i] /= row.values()[pd]);
        for (int p = pd + 1; p <= row.count(); ++p) zd[row.keys()[p]] -= row.values()[p] * zi;
    }
    for (int i = rows; i >= 2; --i) {
        const ldvector& row = row_[i];
        const double zi = zd[i];
        for (int p = 1; p <= row.count() && row.keys()[p] < i; ++p) {
            const int k = row.keys()[p];
            // The middle factor D^-1 makes the second sweep subtract L(i,k) z(i) / D(k). The
            // diagonal used is that of the receiving row k, whose position the first sweep has
            // checked.
            zd[k] -= row.values()[p] * zi / row_[k].values()[diagpos[std::size_t(k)]];
        }
    }
}

// Block form of sgs_solve: T holds the inverses of the diagonal blocks, as block_inverse_tensor
// makes them without root, and they take the place of the division by the diagonal. T's nb blocks
// of b rows must cover all rows. With b = 3, block 2 has rows 4 to 6; the forward sweep uses
// columns 1 to 3 and the backward sweep columns 7 and up.
void SparseMx::bsgs_solve(dvector& z, const dtensor& T, const dvector& r) {
    QV_TRACE("SparseMx::bsgs_solve");
    check_length("SparseMx::bsgs_solve", r.count(), rows);
    if (z.count() != rows) z.resize(rows, -1);
    const int b = T.r;
    const int nb = T.s;
    // The middle row serves as a sample to tell whether diagpos still fits the matrix. The lower
    // bound of 1 covers a matrix of one row, where rows / 2 is 0.
    const int mid = rows / 2 > 0 ? rows / 2 : 1;
    if (rows > 0) {
        const int pm = int(diagpos.size()) == rows + 1 ? diagpos[std::size_t(mid)] : 0;
        if (pm < 1 || pm > row_[mid].count() || row_[mid].keys()[pm] != mid) diag_positions();
    }
    work.resize(b, -1);
    double* w = base1(work);
    double* zd = base1(z);
    for (int K = 1; K <= nb; ++K) {
        const int o = (K - 1) * b;
        for (int t = 1; t <= b; ++t) {
            const int i = o + t;
            const ldvector& row = row_[i];
            double s = r[i];
            for (int p = 1; p <= row.count() && row.keys()[p] <= o; ++p) s -= row.values()[p] * zd[row.keys()[p]];
            // The block's right side is collected in w first, because each result below needs all
            // b values of it.
            w[t] = s;
        }
        for (int t = 1; t <= b; ++t) {
            double s = 0.0;
            for (int u = 1; u <= b; ++u) s += T.at(K, t, u) * w[u];
            zd[o + t] = s;
        }
    }
    for (int K = nb - 1; K >= 1; --K) {
        const int o = (K - 1) * b;
        for (int t = 1; t <= b; ++t) {
            const int i = o + t;
            const ldvector& row = row_[i];
            double s = 0.0;
            // Walking from the row's end meets only columns beyond the block. Entries inside the
            // block are left out because the product with T accounts for them.
            for (int p = row.count(); p >= 1 && row.keys()[p] > o + b; --p) s += row.values()[p] * zd[row.keys()[p]];
            w[t] = s;
        }
        for (int t = 1; t <= b; ++t) {
            double s = 0.0;
            for (int u = 1; u <= b; ++u) s += T.at(K, t, u) * w[u];
            zd[o + t] -= s;
        }
    }
}

void SparseMx::bsgs_solvet(dvector& z, const dtensor&, const dvector& r) {
    check_length("SparseMx::bsgs_solvet", r.count(), rows);
    if (z.count() != rows) z.resize(rows, -1);
    UNCLE("bsgs_solvet not implemented");
}

// --- Block inverses ------------------------------------------------------------------

namespace {

// Inverts (or, with root, replaces by its inverse square root) the diagonal
// block of rows o+1..o+b of A into M; false when singular.
bool invert_block(const SparseMx& A, dmatrix& M, int o, int b, bool root) {
    M.Resize(b, b, 0);
    // Positions that A does not store must count as zeros in the dense block.
    M.fill(0.0);
    for (int t = 1; t <= b; ++t) {
        const ldvector& row = A.row(o + t);
        for (int p = 1; p <= row.count(); ++p) {
            int j = row.keys()[p];
            if (j > o && j <= o + b) M(t, j - o) = row.values()[p];
        }
    }
    if (root) {
        dmatrix::inverse_root(M, M, 1, dmatrix::workspace());
        return true;
    }
    return dmatrix::gaussj_invert(M, dmatrix::workspace()) != 0;
}

}  // namespace

// Raising form of try_block_inverse, for callers that cannot go on without the inverse; the number
// of the failing block is passed to the error.
void SparseMx::block_inverse(SparseMx& B, int b, bool root) const {
    QV_TRACE("SparseMx::block_inverse");
    int singular = 0;
    if (!try_block_inverse(B, b, root, &singular)) singular_block(singular);
}

bool SparseMx::try_block_inverse(SparseMx& B, int b, bool root, int* singular) const {
    QV_TRACE("SparseMx::try_block_inverse");
    // Only whole blocks are inverted: 10 rows with b = 3 give 3 blocks, and row 10 gets none. A
    // block size of zero or less gives no blocks, and the call returns true.
    const int nb = b > 0 ? rows / b : 0;
    B.resize(rows, -1);
    dmatrix M;
    for (int K = 1; K <= nb; ++K) {
        const int o = (K - 1) * b;
        if (!invert_block(*this, M, o, b, root)) {
            if (FILE* f = current_context()->log_stream) {
                std::fprintf(f, "SINGULAR DIAGONAL AT BLOCK ROW %d (%d-%d)!\n", K, o + 1, o + b);
                std::fflush(f);
            }
            // The number is that of the block, counted from 1, not of a row. Blocks before K have
            // already been written to B when the call returns.
            if (singular) *singular = K;
            return false;
        }
        for (int t = 1; t <= b; ++t) {
            ldvector& row = B.row(o + t);
            row.resize(0, b);
            // The whole block is stored, zeros included, in ascending column order as the other
            // row methods expect.
            for (int u = 1; u <= b; ++u) row.append(o + u, M(t, u));
        }
    }
    return true;
}

// Same inverses as block_inverse, but kept as dense b by b slices, where slice K belongs to rows
// (K - 1) * b + 1 to K * b. bsgs_solve reads them in this layout. A singular block is logged and
// raised, as there is no failure result to return.
void SparseMx::block_inverse_tensor(dtensor& T, int b, bool root) const {
    QV_TRACE("SparseMx::block_inverse_tensor");
    const int nb = b > 0 ? rows / b : 0;
    T.resize(nb, b, b, 0);
    dmatrix M;
    for (int K = 1; K <= nb; ++K) {
        const int o = (K - 1) * b;
        if (!invert_block(*this, M, o, b, root)) {
            if (FILE* f = current_context()->log_stream)
                std::fprintf(f, "SINGULAR DIAGONAL AT BLOCK ROW %d (%d-%d)!\n", K, o + 1, o + b);
            singular_block(K);
        }
        T.set(K, M);
    }
}
