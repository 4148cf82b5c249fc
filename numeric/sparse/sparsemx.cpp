// Sparse matrix: lifecycle, element operations, assembly and raisers.
//
// Rows are searched linearly from a start position, since rows are short;
// insertion keeps the columns ascending by shifting the later entries up.
// Only load_submatrix locks: it is the one operation that assembly workers
// call concurrently on one matrix.
#include "numeric/sparse/sparsemx.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "numeric/dense/dmatrix.h"

namespace {

// Keeps a square matrix as one ldvector per row, counted from 1, with ascending column keys beside
// their values. Rows hold their own storage or borrow spans of two shared blocks cut by
// shape_rows. Lookup, add and store are the base of the row operations and the assembly, and they
// return the position found so that the next call can start from it. Code that changes which
// columns are stored calls reshaped() first, while code that only rewrites values does not. Errors
// are logged when the thread has a log stream, and are raised either way.
FILE* log_of_thread() { return current_context()->log_stream; }

// Writes the bad-element line with the traceback and raises an internal error:
// an index below 1 or beyond the matrix is a program fault that must not be
// passed over (a worker holding the matrix lock cannot wait on a dialog).
[[noreturn]] void bad_element(int i, int j, const char* op) {
    thread_context* c = current_context();
    if (FILE* f = c->log_stream) {
        std::fprintf(f, "BAD ELEMENT (%d,%d) IN SparseMx::%s\n", i, j, op);
        if (c->stack) c->stack->print(f);
        std::fflush(f);
    }
    std::string m = "BAD Matrix Reference (" + std::to_string(i) + "," + std::to_string(j) + ")";
    Thrower::internal_error(m.c_str());
}

}  // namespace

// --- Raisers -------------------------------------------------------------

void sparse_size_mismatch(const char* line) {
    // A null or empty line only skips the log entry; the error is raised regardless.
    if (line && *line) {
        if (FILE* f = log_of_thread()) {
            std::fputs(line, f);
            std::fflush(f);
        }
    }
    UNCLE("MATRIX SIZE MISMATCH");
}

void vector_length_error(const char* text, int a, int b) {
    if (FILE* f = log_of_thread()) {
        std::fprintf(f, "%s %d :: %d\n", text ? text : "", a, b);
        std::fflush(f);
    }
    UNCLE("VECTOR LENGTH ERROR");
}

void bad_map_row() { UNCLE("BAD MATRIX MAP ROW"); }
void bad_data_row() { UNCLE("BAD MATRIX DATA ROW"); }
void bad_map() { UNCLE("BAD MATRIX MAP"); }
void bad_matrix() { UNCLE("BAD MATRIX"); }

void SparseMx::block_size_error(int nrows, int elements, int total) {
    if (FILE* f = log_of_thread()) {
        std::fprintf(f, "TRAP_BLOCK: %d ROWS of %d ELEMENTS <> TOTAL SIZE %d\n", nrows, elements, total);
        std::fflush(f);
    }
    UNCLE("Incommensurate Matrix block");
}

void SparseMx::singular_block(int r) {
    std::string m = "The Linear System Solver has encountered\n a Singular Diagonal Block at Node Row " +
                    std::to_string(r) + ".\nAn equation has collapsed to 0=0\n";
    UNCLE(m);
}

// --- Hooks ----------------------------------------------------------------

int SparseMx::progress_start(const char*, int) { return 0; }
// These default bodies do nothing and stop_requested answers false, so a caller that polls them
// simply carries on.
void SparseMx::progress_step(int, int) {}
void SparseMx::progress_begin(int) {}
void SparseMx::plot_residual(double) {}
void SparseMx::poll() {}
bool SparseMx::stop_requested() { return false; }

// --- Lifecycle -------------------------------------------------------------

SparseMx::SparseMx() = default;

SparseMx::~SparseMx() { release(); }

// Unlike resize, this drops the old rows and blocks first, so nothing stored before survives.
void SparseMx::construct(int n, int cap) {
    QV_TRACE("sparsemx::construct");
    release();
    resize(n, cap);
}

// Capacity only grows, to the larger of n and cap, and existing rows are kept. Shrinking merely
// lowers the row count: going from 5 rows to 3 and back to 5 brings the old entries of rows 4 and
// 5 into view again, so use construct for an empty matrix.
void SparseMx::resize(int n, int cap) {
    QV_TRACE("sparsemx::resize");
    reshaped();
    if (n < 0) n = 0;
    int c = n > cap ? n : cap;
    if (row_capacity < c) {
        // The limit keeps c + 1 within an int in the byte count below: 0x7ffffffe + 1 is still
        // 0x7fffffff.
        if (c > 0x7ffffffe) TRAP("SparseMx Capacity Overflow");
        // One extra slot, because rows count from 1 and slot 0 holds no row.
        ldvector* fresh = new ldvector[std::size_t(c) + 1];
        count_allocated(std::int64_t(sizeof(ldvector)) * (c + 1));
        for (int i = 1; i <= row_capacity; ++i) fresh[i].move(row_[i]);
        if (row_) {
            delete[] row_;
            // This needs the old row_capacity, so it must come before the new one is assigned.
            count_allocated(-std::int64_t(sizeof(ldvector)) * (row_capacity + 1));
        }
        row_ = fresh;
        row_capacity = c;
    }
    rows = n;
}

// Leaves the object empty and reusable; a second call finds null pointers and frees nothing, which
// is what lets construct and the destructor both call it.
void SparseMx::release() {
    reshaped();
    if (row_) {
        delete[] row_;
        count_allocated(-std::int64_t(sizeof(ldvector)) * (row_capacity + 1));
    }
    row_ = nullptr;
    rows = 0;
    row_capacity = 0;
    // The rows borrowing the blocks are gone; the blocks go after them.
    if (block_keys_) {
        std::free(block_keys_);
        std::free(block_values_);
        // Undoes exactly what shape_rows counted, so it has to run before block_entries_ is
        // cleared.
        count_allocated(-std::int64_t((sizeof(std::int32_t) + sizeof(double)) * block_entries_));
    }
    block_keys_ = nullptr;
    block_values_ = nullptr;
    block_entries_ = 0;
}

namespace {

// Storage of n elements for the row blocks, on huge pages where the system
// offers them on request (a large matrix then takes far fewer page faults).
// It is left uncleared: the rows are zeroed where they are cut, on the pool
// for a long matrix, so that the first touch of its pages is shared out.
template <class T>
T* allocate_block(std::size_t n) {
    constexpr std::size_t huge = std::size_t(2) << 20;
    std::size_t bytes = n * sizeof(T);
    const bool large = bytes >= huge;
    const std::size_t align = large ? huge : 64;
    // Rounds up to a multiple of the alignment, as aligned_alloc requires. 100 doubles are 800
    // bytes and become 832, which is 13 times 64; from 2 MiB on, the unit is 2 MiB.
    bytes = (bytes + align - 1) & ~(align - 1);
    void* p = std::aligned_alloc(align, bytes);
    if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only advice to the kernel: the result is ignored because the memory works on ordinary pages
    // too.
    if (large) madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<T*>(p);
}

// Zeroes the block storage of rows lo..hi (each row's slot 0 with it): the
// rows that own storage lie back to back in row order, so one span per array.
struct block_clearing {
    ldvector* row;
    const int* width;
    static void job(void* arg, int lo, int hi, int) {
        // Rows of width 0 own no part of the block, so the range is trimmed until both ends do;
        // empty rows in between leave no gap. Widths 0, 3, 0, 2 give row 2 slots 0 to 3 and row 4
        // slots 4 to 6, and a job for rows 1 to 4 clears slots 0 to 6 in one span. Disjoint row
        // ranges clear disjoint spans, so jobs need no lock.
        const auto& c = *static_cast<const block_clearing*>(arg);
        while (lo <= hi && c.width[lo] <= 0) ++lo;
        while (hi >= lo && c.width[hi] <= 0) --hi;
        if (lo > hi) return;
        std::int32_t* k0 = c.row[lo].keys();
        std::int32_t* k1 = c.row[hi].keys() + c.width[hi] + 1;
        std::fill(k0, k1, std::int32_t(0));
        std::fill(c.row[lo].values(), c.row[hi].values() + c.width[hi] + 1, 0.0);
    }
};

}  // namespace

// Gives each row i of positive width a span of width[i] entries plus its slot 0. The width vector
// also counts from 1, hence its size of rows + 1. Afterwards the keys are all zero, and the caller
// must write ascending columns before get or store can be relied on. A second shaping traps until
// release() has freed the blocks.
void SparseMx::shape_rows(const std::vector<int>& width, ServiceThreadVector* pool) {
    QV_TRACE("sparsemx::shape_rows");
    if (int(width.size()) != rows + 1) vector_length_error("SparseMx::shape_rows", int(width.size()) - 1, rows);
    if (block_keys_) TRAP("SparseMx rows already shaped");
    reshaped();
    std::size_t total = 0;
    for (int i = 1; i <= rows; ++i)
        if (width[std::size_t(i)] > 0) total += std::size_t(width[std::size_t(i)]) + 1;
    // With nothing to cut, no block is recorded, so a later call may still shape the rows.
    if (total == 0) return;
    std::int32_t* keys = allocate_block<std::int32_t>(total);
    double* values;
    try {
        values = allocate_block<double>(total);
    } catch (...) {
        // The keys are not yet held by a member, so release() could not free them if the second
        // allocation fails.
        std::free(keys);
        throw;
    }
    block_keys_ = keys;
    block_values_ = values;
    block_entries_ = total;
    // The same bytes are counted as the rows' own arrays would count.
    count_allocated(std::int64_t((sizeof(std::int32_t) + sizeof(double)) * total));
    std::size_t at = 0;
    for (int i = 1; i <= rows; ++i) {
        const int w = width[std::size_t(i)];
        if (w <= 0) continue;
        row_[i].adopt(keys + at, values + at, w, w);
        at += std::size_t(w) + 1;
    }
    // Clearing follows the adoption because the job finds the storage through the rows' own
    // pointers. Short matrices, or a pool of one, are cleared on the calling thread.
    block_clearing c{row_, width.data()};
    if (pool && pool->count() > 1 && rows >= ServiceThreadVector::min_pass_size)
        pool->run(&block_clearing::job, &c, rows, "SparseMx::shape_rows");
    else block_clearing::job(&c, 1, rows, 1);
}

// --- Element operations ----------------------------------------------------

double SparseMx::get(int i, int j) const {
    // Reading outside the matrix gives 0, where add and store raise an error.
    if (i < 1 || i > rows || !row_) return 0.0;
    const ldvector& r = row_[i];
    const int n = r.count();
    // Ascending columns let the two ends rule out most misses: with columns 2, 5, 9, a request for
    // 1 or 12 ends here, and one for 6 stops in the loop on reaching 9.
    if (n < 1 || j < r.keys()[1] || j > r.keys()[n]) return 0.0;
    for (int p = 1; p <= n; ++p) {
        if (r.keys()[p] == j) return r.values()[p];
        if (r.keys()[p] > j) break;
    }
    return 0.0;
}

// The position of column j in row i, searched from hint + 1 and then once
// from the start; 0 when absent.
int SparseMx::search(int i, int j, int hint) const {
    const ldvector& r = row_[i];
    const int n = r.count();
    const int* col = r.keys();
    if (hint < 0) hint = 0;
    // The hint is only a guess, and a wrong or oversized one costs time but not the result. With
    // columns 2, 5, 9 and hint 1, column 5 is found at the first probe; with hint 2, column 2 is
    // missed at 9 and then found by the second loop.
    for (int p = hint + 1; p <= n; ++p)
        if (col[p] == j) return p;
    if (hint > 0)
        for (int p = 1; p <= n && p <= hint; ++p)
            if (col[p] == j) return p;
    return 0;
}

int SparseMx::add(int i, int j, double v, int hint) {
    // A row past the end counts as a bad map if the column is at least 1, and other bad indices as
    // a bad element. With 4 rows, (5, 9) raises the map error and (2, 9) the element error.
    if (i < 1 || j < 1 || j > rows) {
        if (i > rows && i >= 1 && j >= 1) bad_map_row();
        bad_element(i, j, "ADD");
    }
    if (i > rows) bad_map_row();
    int p = search(i, j, hint);
    if (p) {
        row_[i].values()[p] += v;
        return p;
    }
    // Reached only for a column not yet stored; adding to an existing one leaves the pattern
    // alone.
    reshaped();
    return row_[i].set(j, v);
}

int SparseMx::store(int i, int j, double v, int hint) {
    if (i < 1 || j < 1 || j > rows) {
        if (i > rows && i >= 1 && j >= 1) bad_map_row();
        bad_element(i, j, "STORE");
    }
    if (i > rows) bad_map_row();
    ldvector& r = row_[i];
    const int n = r.count();
    // Filling a row in ascending column order always ends here, so it never searches. Columns
    // before the first are also handled without a search, just below.
    if (n < 1 || j > r.keys()[n]) {
        reshaped();
        return r.append(j, v);
    }
    if (j < r.keys()[1]) {
        reshaped();
        r.insert(1, j, v);
        return 1;
    }
    int p = search(i, j, hint);
    if (p) {
        r.values()[p] = v;
        return p;
    }
    reshaped();
    return r.set(j, v);
}

// Looks only past the hint and does not wrap as search does: with columns 2, 5, 9 and hint 2,
// column 5 is not found. A miss returns 0 and inserts nothing.
int SparseMx::scale_entry(int i, int j, double c, int hint) {
    if (i > rows) bad_map_row();
    if (i < 1) return 0;
    ldvector& r = row_[i];
    for (int p = (hint < 0 ? 0 : hint) + 1; p <= r.count(); ++p)
        if (r.keys()[p] == j) {
            r.values()[p] *= c;
            return p;
        }
    return 0;
}

// The columns stay stored with zero values, so a later add finds its places without inserting.
void SparseMx::zero_row(int i) {
    if (i < 1 || i > rows) return;
    ldvector& r = row_[i];
    for (int p = 1; p <= r.count(); ++p) r.values()[p] = 0.0;
}

void SparseMx::zero() {
    for (int i = 1; i <= rows; ++i) zero_row(i);
}

// Reduces row i to v on the diagonal and zeroes column i in the rows whose numbers appear as
// columns of row i. With columns 1, 2, 3 in row 2 and v = 1, the row becomes 0, 1, 0 and entries
// (1, 2) and (3, 2) become 0. Column i is fully cleared only if the pattern is symmetric, and
// partners not yet stored are inserted as zeros. No right-hand side is touched here.
void SparseMx::fix_row(int i, double v) {
    QV_TRACE("SparseMx::fix_row");
    if (i < 1 || i > rows) return;
    ldvector& r = row_[i];
    bool has_diag = false;
    for (int p = 1; p <= r.count(); ++p) {
        int k = r.keys()[p];
        if (k == i) {
            r.values()[p] = v;
            has_diag = true;
        } else {
            r.values()[p] = 0.0;
        }
    }
    if (!has_diag) store(i, i, v);
    // The column partners; store may grow row i's neighbours but never row i.
    const ldvector& ri = row_[i];
    for (int p = 1; p <= ri.count(); ++p) {
        int k = ri.keys()[p];
        if (k != i) store(k, i, 0.0);
    }
}

// Adds row j to row i, moving j's diagonal entry onto i's diagonal, then zeroes row j but keeps
// its columns. Merging row 5, with 3 at column 5 and 4 at column 7, into row 2 adds 3 to (2, 2)
// and 4 to (2, 7). Column j in the other rows is not changed.
void SparseMx::merge_row(int i, int j) {
    QV_TRACE("SparseMx::merge_row");
    if (i < 1 || j < 1 || i > rows || j > rows) return;
    ldvector& rj = row_[j];
    for (int p = 1; p <= rj.count(); ++p) {
        double v = rj.values()[p];
        if (v == 0.0) continue;  // a NaN counts as nonzero
        int k = rj.keys()[p];
        add(i, k == j ? i : k, v);
    }
    ldvector& rj2 = row_[j];
    for (int p = 1; p <= rj2.count(); ++p) rj2.values()[p] = 0.0;
}

// Overwrites rather than adds, and does not clear row i first: columns where row j has no nonzero
// keep their old values.
void SparseMx::copy_row(int i, int j) {
    QV_TRACE("SparseMx::copy_row");
    if (i < 1 || j < 1 || i > rows || j > rows) return;
    for (int p = 1; p <= row_[j].count(); ++p) {
        double v = row_[j].values()[p];
        if (v == 0.0) continue;
        int k = row_[j].keys()[p];
        store(i, k == j ? i : k, v);
    }
}

// Counts stored entries, explicit zeros included, in 64 bits since the sum over the rows can
// exceed an int.
std::int64_t SparseMx::entry_count() const {
    std::int64_t n = 0;
    for (int i = 1; i <= rows; ++i) n += row_[i].count();
    return n;
}

void SparseMx::get_diagonal(dvector& d) const {
    QV_TRACE("SparseMx::get_diagonal");
    d.resize(rows, -1);
    // This zero remains for rows that store no diagonal entry.
    for (int i = 1; i <= rows; ++i) d[i] = 0.0;
    for (int i = 1; i <= rows; ++i) {
        const ldvector& r = row_[i];
        for (int p = 1; p <= r.count(); ++p)
            if (r.keys()[p] == i) {
                d[i] = r.values()[p];
                break;
            }
    }
}

// Sums squares strictly before column j, and j = 0 stands for the last column, which is thus left
// out. Columns 1, 3, 4 with values 2, 3, 5 and j = 4 give 4 + 9 = 13.
double SparseMx::row_sumsq_before(int i, int j) const {
    if (i < 1 || i > rows) return 0.0;
    if (j == 0) j = rows;
    const ldvector& r = row_[i];
    if (r.count() < 1 || r.keys()[1] >= j) return 0.0;
    double s = 0.0;
    for (int p = 1; p <= r.count() && r.keys()[p] < j; ++p) s += r.values()[p] * r.values()[p];
    return s;
}

// Collects each row of the leading m by m block on its diagonal, which must already be stored to
// receive the sum. Columns beyond m keep their values. With m = 2, a first row of 2, -1, 6 becomes
// 1, 0, 6, or 3, 0, 6 with absolute set.
void SparseMx::lump(int m, bool absolute) {
    if (m > rows) m = rows;
    for (int i = 1; i <= m; ++i) {
        ldvector& r = row_[i];
        double s = 0.0;
        int diag = 0;
        for (int p = 1; p <= r.count(); ++p) {
            if (r.keys()[p] > m) continue;
            s += absolute ? std::fabs(r.values()[p]) : r.values()[p];
            r.values()[p] = 0.0;
            if (r.keys()[p] == i) diag = p;
        }
        if (diag) r.values()[diag] = s;
    }
}

// Rows up to m lose every other entry, including those in columns beyond m, and a missing diagonal
// is stored as 0. Later rows are unchanged.
void SparseMx::diagonal_only(int m) {
    if (m > rows) m = rows;
    reshaped();
    for (int i = 1; i <= m; ++i) {
        ldvector& r = row_[i];
        double d = 0.0;
        for (int p = 1; p <= r.count(); ++p)
            if (r.keys()[p] == i) d = r.values()[p];
        r.resize(0, -1);
        r.append(i, d);
    }
}

// Compacts each row in place. The write position q never passes the read position p, so no unread
// entry is lost and the columns stay ascending: values 4, 0, 7 at columns 1, 2, 5 become 4, 7 at
// 1, 5.
SparseMx& SparseMx::squeeze() {
    reshaped();
    for (int i = 1; i <= rows; ++i) {
        ldvector& r = row_[i];
        int q = 0;
        for (int p = 1; p <= r.count(); ++p) {
            if (r.values()[p] == 0.0) continue;  // NaN compares unequal and stays
            ++q;
            r.keys()[q] = r.keys()[p];
            r.values()[q] = r.values()[p];
        }
        r.set_count(q);
    }
    return *this;
}

// Walks the stored lower triangle and gives both partners their mean, a missing upper one counting
// as 0 and being inserted: (3, 1) = 4 without (1, 3) makes both 2. An upper entry with no stored
// lower partner is not visited, so the lower pattern must be complete.
void SparseMx::symmetrize() {
    QV_TRACE("SparseMx::symmetrize");
    for (int i = 1; i <= rows; ++i) {
        for (int p = 1; p <= row_[i].count(); ++p) {
            int j = row_[i].keys()[p];
            if (j > i) break;
            double w = (row_[i].values()[p] + get(j, i)) / 2;
            row_[i].values()[p] = w;
            store(j, i, w);
        }
    }
}

// Reads from B and writes here, so each mean uses two original values. Only positions stored in B
// are filled: (1, 3) = 4 without (3, 1) gives 2 at (1, 3) and no entry at (3, 1).
void SparseMx::symmetric_part(const SparseMx& B) {
    QV_TRACE("SparseMx::symmetric_part");
    copy_shape(B);
    for (int i = 1; i <= rows; ++i) {
        const ldvector& b = B.row_[i];
        ldvector& r = row_[i];
        for (int p = 1; p <= b.count(); ++p) {
            r.keys()[p] = b.keys()[p];
            r.values()[p] = (b.values()[p] + B.get(b.keys()[p], i)) / 2;
        }
    }
}

// Expects rows with no columns past the diagonal. As i rises, row j receives its new columns in
// ascending order, so append suffices, and since row j was walked before them, no mirrored entry
// is mirrored back.
void SparseMx::mirror_lower() {
    QV_TRACE("SparseMx::mirror_lower");
    reshaped();
    for (int i = 1; i <= rows; ++i) {
        for (int p = 1; p <= row_[i].count(); ++p) {
            int j = row_[i].keys()[p];
            if (j >= i) break;
            row_[j].append(i, row_[i].values()[p]);
        }
    }
}

// --- Assembly ------------------------------------------------------------------

void SparseMx::load_submatrix(const lvector& equations, const dmatrix& block, const lvector& rowmap,
                              const lvector& colmap) {
    QV_TRACE("SparseMx::load_submatrix");
    // Held for the whole block, because add may insert and shift entries in a row another worker
    // is using.
    MutexLocker hold(&lock, "SparseMx::load_submatrix");
    const int k = equations.count();
    for (int r = 1; r <= k; ++r) {
        // The block is numbered by position in equations, and the maps are indexed by the equation
        // found there: with equations 2, 4, rowmap[4] = 9 and colmap[2] = 5, block(2, 1) is added
        // at (9, 5).
        const int i = rowmap[equations[r]];
        int hint = 0;
        for (int c = 1; c <= k; ++c) hint = add(i, colmap[equations[c]], block(r, c), hint);
    }
}

void SparseMx::load_submatrix(const lvector& rowlist, const lvector& collist, const dmatrix& block) {
    QV_TRACE("SparseMx::load_submatrix");
    MutexLocker hold(&lock, "SparseMx::load_submatrix");
    for (int r = 1; r <= rowlist.count(); ++r) {
        int hint = 0;
        for (int c = 1; c <= collist.count(); ++c) hint = add(rowlist[r], collist[c], block(r, c), hint);
    }
}

namespace {

[[noreturn]] void missing_element(const ldvector& r, int list, const char* msg) {
    thread_context* c = current_context();
    if (FILE* f = c->log_stream) {
        // The start position can be one past the last entry, after a match at the row's end; the
        // column is then printed as 0.
        int col = (list >= 1 && list <= r.count()) ? r.keys()[list] : 0;
        std::fprintf(f, "LIST=%d, JROW[LIST]=%d  JROW:\n", list, col);
        for (int p = 1; p <= r.count(); ++p) std::fprintf(f, " %d", r.keys()[p]);
        std::fprintf(f, "\n");
        if (c->stack) c->stack->print(f);
        std::fflush(f);
    }
    UNCLE(msg);
}

// Position of column j in r from position p on, wrapping once; 0 when absent.
int find_from(const ldvector& r, int j, int p) {
    // Position p itself is tried first, whereas search starts one after its hint.
    for (int q = p; q <= r.count(); ++q)
        if (r.keys()[q] == j) return q;
    for (int q = 1; q < p && q <= r.count(); ++q)
        if (r.keys()[q] == j) return q;
    return 0;
}

}  // namespace

// Adds into columns that already exist and never inserts, so the pattern must be complete
// beforehand. A missing column raises an error, with the values before it already added. No lock
// is taken here.
void SparseMx::load_mapped_row(int i, const lvector& columns, const dvector& values) {
    QV_TRACE("SparseMx::load_mapped_row");
    if (i < 1 || i > rows) bad_map_row();
    ldvector& r = row_[i];
    int p = 1;
    for (int k = 1; k <= values.count(); ++k) {
        int q = find_from(r, columns[k], p);
        if (!q) missing_element(r, p, "MISSING ELEMENT in Load_Mapped_Row");
        r.values()[q] += values[k];
        p = q + 1;
    }
}

// One map serves both directions: block(k, m) is added at (map[k], map[m]), again only where an
// entry is stored.
void SparseMx::load_mapped_block(const lvector& map, const dmatrix& block) {
    QV_TRACE("SparseMx::load_mapped_block");
    for (int k = 1; k <= block.rows(); ++k) {
        int i = map[k];
        if (i < 1 || i > rows) bad_map_row();
        ldvector& r = row_[i];
        int p = 1;
        for (int m = 1; m <= block.cols(); ++m) {
            int q = find_from(r, map[m], p);
            if (!q) missing_element(r, p, "MISSING ELEMENT in Load_Mapped_Block");
            r.values()[q] += block(k, m);
            p = q + 1;
        }
    }
}

namespace {

// Places B in the larger matrix, with maps[br] translating its rows and maps[bc] its columns.
// Where the maps send two entries to one place, adding sums them and storing keeps the last.
template <bool Store>
void put_block(SparseMx& A, const lvector2& maps, int br, int bc, const SparseMx& B) {
    if (br < 1 || br > maps.count()) UNCLE("BLOCK ROW RANGE");
    if (bc < 1 || bc > maps.count()) UNCLE("BLOCK COLUMN RANGE");
    const lvector& rm = maps[br];
    const lvector& cm = maps[bc];
    for (int r = 1; r <= B.rows; ++r) {
        const ldvector& row = B.row(r);
        // Empty rows are passed over before the range check, so B may have more rows than the map
        // has entries as long as the extra ones are empty.
        if (row.count() == 0) continue;
        if (r > rm.count()) UNCLE("NODE ROW RANGE");
        int hint = 0;
        for (int p = 1; p <= row.count(); ++p) {
            int c = row.keys()[p];
            if (c > cm.count()) UNCLE("NODE COLUMN RANGE");
            if constexpr (Store)
                hint = A.store(rm[r], cm[c], row.values()[p], hint);
            else
                hint = A.add(rm[r], cm[c], row.values()[p], hint);
        }
    }
}

}  // namespace

void SparseMx::add_block(const lvector2& maps, int br, int bc, const SparseMx& B) {
    QV_TRACE("SparseMx::add_block");
    put_block<false>(*this, maps, br, bc, B);
}

void SparseMx::store_block(const lvector2& maps, int br, int bc, const SparseMx& B) {
    QV_TRACE("SparseMx::store_block");
    put_block<true>(*this, maps, br, bc, B);
}
