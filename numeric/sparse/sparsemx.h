// The sparse matrix of the global systems.
//
// A SparseMx is a square n x n matrix held row by row: each row an ldvector
// of 1-based (column, value) entries with strictly ascending columns.  It is
// the Jacobian that assembly fills (worker threads add element blocks through
// load_submatrix under the matrix's own lock), the matrix of fits and table
// surfaces, and the factor matrices of the preconditioners.  The six virtual
// hooks let a long phase report progress, poll the run and see stop requests;
// the base class does nothing in them.
//
// The members are implemented in four files: sparsemx.cpp (lifecycle,
// element operations, assembly, raisers), sparseprod.cpp (products and
// whole-matrix kernels), sparseprec.cpp (preconditioner builders and
// appliers) and sparsestruct.cpp (structure tools and printers).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/containers/dvector.h"
#include "base/containers/dvectorpool.h"
#include "base/containers/ldvector.h"
#include "base/containers/lvector.h"
#include "base/runtime/mutex.h"

class dmatrix;
class dtensor;
struct dbandmx;
class ServiceThreadVector;
struct ranfstate;

// The 1-based element array of a vector (element i at [i]); null without storage.
template <class V>
inline auto base1(V& v) noexcept {
    return v.elements() ? v.elements() - 1 : nullptr;
}

// The sparse matrix; see the top of this file.
class SparseMx {
public:
    // An empty matrix: no rows.
    SparseMx();
    SparseMx(const SparseMx&) = delete;
    SparseMx& operator=(const SparseMx&) = delete;
    virtual ~SparseMx();

    // --- Hooks (the base class does nothing) ---------------------------
    // A long phase begins; returns a handle for the other progress hooks.
    virtual int progress_start(const char* label, int count);
    // The phase has reached row or iteration i.
    virtual void progress_step(int handle, int i);
    // The phase ends.
    virtual void progress_begin(int handle);
    // The solver reports a convergence value.
    virtual void plot_residual(double value);
    // Called periodically inside long loops.
    virtual void poll();
    // Whether the run asks the solver or factorisation to stop.
    virtual bool stop_requested();

    // --- Lifecycle ------------------------------------------------------
    // n empty rows with room for max(n, cap) rows.
    void construct(int n, int cap);
    // Sets the row count to n, growing the row array to max(n, cap); never shrinks.
    void resize(int n, int cap);
    // Frees every row and the row array.
    void release();
    // Rows 1..n with width[i] > 0 get count and capacity width[i] (width has n + 1
    // entries, [0] unused) and zeroed storage cut from one block that the matrix
    // holds until release(); a row that outgrows its share moves to its own.
    // With a pool, a long matrix's storage is zeroed there, split by rows.
    void shape_rows(const std::vector<int>& width, ServiceThreadVector* pool = nullptr);

    // The row count n.
    int size() const { return rows; }
    // Row i (1-based).
    ldvector& row(int i) { return row_[i]; }
    const ldvector& row(int i) const { return row_[i]; }

    // --- Element operations ---------------------------------------------
    // The value of (i, j); 0 when absent or outside the matrix.
    double get(int i, int j) const;
    // Adds v to (i, j), searching after position hint first; returns the entry's position.
    int add(int i, int j, double v, int hint = 0);
    // Sets (i, j) to v with the same search; returns the entry's position.
    int store(int i, int j, double v, int hint = 0);
    // Multiplies (i, j) by c when found after position hint; returns its position or 0.
    int scale_entry(int i, int j, double c, int hint = 0);
    // Zeroes the values of row i (the pattern stays).
    void zero_row(int i);
    // Zeroes every value.
    void zero();
    // Imposes a fixed value: a(i,i) = v, the rest of row i and the column entries (k,i) zero.
    void fix_row(int i, double v);
    // Adds the nonzero entries of row j into row i (column j onto the diagonal), then zeroes row j.
    void merge_row(int i, int j);
    // As merge_row but stores and leaves row j alone.
    void copy_row(int i, int j);
    // d = the diagonal (length n).
    void get_diagonal(dvector& d) const;
    // Sum of squares of row i's values in columns below j (j = 0: below n).
    double row_sumsq_before(int i, int j) const;
    // Lumps the columns <= m of rows 1..m onto the diagonal (absolute values when asked).
    void lump(int m, bool absolute);
    // Rows 1..m keep only their diagonal.
    void diagonal_only(int m);
    // Removes the entries whose value is exactly 0 (NaN entries stay).
    SparseMx& squeeze();
    // Averages each lower entry with its transposed partner and stores both.
    void symmetrize();
    // This = (B + B^T) / 2 on B's pattern.
    void symmetric_part(const SparseMx& B);
    // Appends each strictly lower entry (i, j) as (j, i), completing a lower-triangle matrix.
    void mirror_lower();

    // --- Assembly ---------------------------------------------------------
    // Adds the k x k block at (rowmap[eq[r]], colmap[eq[c]]) under the matrix lock.
    // The one lock serialises the workers; the loop touches only the block's
    // rows, so the lock could become one per stripe of rows without callers changing.
    void load_submatrix(const lvector& equations, const dmatrix& block, const lvector& rowmap,
                        const lvector& colmap);
    // Adds block(r, c) at (rowlist[r], collist[c]) under the matrix lock.
    void load_submatrix(const lvector& rowlist, const lvector& collist, const dmatrix& block);
    // Adds values[k] into the existing entries (i, columns[k]).
    void load_mapped_row(int i, const lvector& columns, const dvector& values);
    // Adds block(k, m) into the existing entries (map[k], map[m]).
    void load_mapped_block(const lvector& map, const dmatrix& block);
    // Adds the sparse block B at (maps[br][r], maps[bc][c]).
    void add_block(const lvector2& maps, int br, int bc, const SparseMx& B);
    // Stores the sparse block B at (maps[br][r], maps[bc][c]).
    void store_block(const lvector2& maps, int br, int bc, const SparseMx& B);

    // --- Raisers ----------------------------------------------------------
    // Raises "Incommensurate Matrix block" after the TRAP_BLOCK line.
    [[noreturn]] static void block_size_error(int rows, int elements, int total);
    // Raises the singular diagonal block message for a block row.
    [[noreturn]] static void singular_block(int row);

    // --- Products (sparseprod.cpp) ----------------------------------------
    // y = A x.
    void mv(dvector& y, const dvector& x) const;
    // y = A x on the pool; bit-identical for any worker count.
    void mvthread(dvector& y, const dvector& x, ServiceThreadVector* pool) const;
    // y[i] = (A x)_i for rows lo..hi (hi < 1: the whole matrix, checked).
    void mv_rows(dvector& y, const dvector& x, int lo, int hi) const;
    // y = A^T x.
    void mtv(dvector& y, const dvector& x) const;
    // Scatters rows lo..hi into a cleared y: y[j] += a(i,j) x[i].
    void mtv_rows(dvector& y, const dvector& x, int lo, int hi) const;
    // y = A^T x on the pool; partial vectors added in worker order.
    void mtvthread(dvector& y, const dvector& x, ServiceThreadVector* pool, dvectorpool* vpool) const;
    // y += A x.
    void mv_add(dvector& y, const dvector& x) const;
    // y += c A x.
    void mv_add_scaled(dvector& y, double c, const dvector& x) const;
    // y[i] = c (A x)_i for rows lo..hi.
    void mv_scaled_rows(dvector& y, double c, const dvector& x, int lo, int hi) const;
    // y += A^T x.
    void mtv_add(dvector& y, const dvector& x) const;
    // y += c A^T x.
    void mtv_add_scaled(dvector& y, double c, const dvector& x) const;
    // y cleared, then y[j] += c a(i,j) x[i] for rows lo..hi.
    void mtv_scaled_rows(dvector& y, double c, const dvector& x, int lo, int hi) const;
    // y[i] = sum over j != i of a(i,j) x[j] for rows lo..hi.
    void offdiag_mv(dvector& y, const dvector& x, int lo, int hi) const;
    // y[j] = sum over i of a(i,j)^2.
    void column_sumsq(dvector& y) const;

    // a(i,j) *= s[i] for rows lo..hi (hi < 1: the whole matrix).
    void rowscale(const dvector& s, int lo, int hi);
    // rowscale of the whole matrix on the pool.
    void rowscalethread(const dvector& s, ServiceThreadVector* pool);
    // a(i,j) *= s[j] for rows lo..hi.
    void columnscale(const dvector& s, int lo, int hi);
    // columnscale of the whole matrix on the pool.
    void columnscalethread(const dvector& s, ServiceThreadVector* pool);

    // A += B for rows lo..hi (hi < 1: the whole matrix, row counts checked).
    void add_matrix(const SparseMx& B, int lo, int hi);
    // A += c B for rows lo..hi.
    void addw(const SparseMx& B, double c, int lo, int hi);
    // A -= B for rows lo..hi.
    void sub(const SparseMx& B, int lo, int hi);
    // A += B on the pool.
    void addthread(const SparseMx& B, ServiceThreadVector* pool);
    // A += c B on the pool.
    void addwthread(const SparseMx& B, double c, ServiceThreadVector* pool);
    // Row i becomes a copy of B's row i for rows lo..hi (hi < 1: resized to B first).
    void copyrows(const SparseMx& B, int lo, int hi);
    // As copyrows with the values times c.
    void copyw(const SparseMx& B, double c, int lo, int hi);
    // copyrows of the whole matrix on the pool.
    void copythread(const SparseMx& B, ServiceThreadVector* pool);
    // copyw of the whole matrix on the pool.
    void copywthread(const SparseMx& B, double c, ServiceThreadVector* pool);

    // Random-vector test that A^T y = A y (per class of unknowns when k > 1).
    // classmap[node][t] is the class of the node's t-th unknown, counts[node] its unknown count.
    // The probe vectors come from rng, the calling run's own generator (null: the process-wide one).
    // On a pool the products run by row ranges and give the serial bits, so the answer is the same.
    bool symmetry_test(dvectorpool* vpool, double tol, int k, const lvector2* classmap,
                       const lvector* counts, const lvector* order, ServiceThreadVector* pool = nullptr,
                       ranfstate* rng = nullptr);
    // Power-iteration estimate of the dominant eigenvalue (of A^T A when normal).
    double power_estimate(dvectorpool* vpool, double amplitude, double offset, double tol, bool normal,
                          dvector* out);
    // Whether y equals A x to 1e-10 relative; lists the mismatch otherwise.
    bool check_mv(const dvector& y, const dvector& x) const;
    // Whether y equals A^T x likewise.
    bool check_mtv(const dvector& y, const dvector& x) const;

    // --- Preconditioners (sparseprec.cpp) ---------------------------------
    // The "DInv" scales: inverse diagonal (or 1/RMS), square-rooted when root.
    void row_scales(dvector& d, bool root) const;
    // The "AtA" scales: inverse squared column norms, square-rooted k times.
    void column_scales(dvector& d, int k) const;
    // This matrix takes A's rows with profile fill-in added (values A's, 0 at fill).
    void fill_in(const SparseMx& A);
    // This matrix takes A's rows with the fill of levels up to maxlevel.
    void fill_in_level(const SparseMx& A, int maxlevel);
    // The same pattern by the dense-level algorithm (small matrices; reference).
    void fill_in_level_dense(const SparseMx& A, int maxlevel);
    // F(i,j) exists when rows i and j of A share a column; value A(i,j) when values.
    void copy_structure(const SparseMx& A, bool values);
    // Incomplete Cholesky in place; false on a bad pivot or a stop request.
    bool factor(int limit);
    // Incomplete LU in place with the pivots in d; false on a zero or non-finite pivot.
    bool factor_diag(dvector& d);
    // Sum over columns k < lim of P(i,k) P(j,k); row i must hold column lim.
    double rowdot(int i, int j, int lim) const;
    // Fills the diagonal position cache; "No Diagonal Element" when one is missing.
    void diag_positions();
    // B holds the inverses (or inverse roots) of the b x b diagonal blocks.
    void block_inverse(SparseMx& B, int b, bool root) const;
    // block_inverse that answers false at the first singular block (its number
    // into singular when given) instead of raising.
    bool try_block_inverse(SparseMx& B, int b, bool root, int* singular = nullptr) const;
    // The same into the slices of T.
    void block_inverse_tensor(dtensor& T, int b, bool root) const;

    // z = M^-1 r for the incomplete Cholesky factor (both sweeps).
    void ilu_solve(dvector& z, const dvector& r);
    // z = L^-1 r (forward sweep of the incomplete Cholesky factor).
    void ic_forward(dvector& z, const dvector& r);
    // z = L^-T y (backward sweep); z and y may be the same vector.
    void ic_backward(dvector& z, const dvector& y);
    // z = (LU)^-1 r with the pivots d.
    void lu_solve(dvector& z, const dvector& d, const dvector& r);
    // z = (LU)^-T r.
    void lu_solvet(dvector& z, const dvector& d, const dvector& r);
    // Symmetric Gauss-Seidel with A: z = M^-1 r, M = (D+L) D^-1 (D+U).
    void sgs_solve(dvector& z, const dvector& r);
    // z = M^-T r.
    void sgs_solvet(dvector& z, const dvector& r);
    // Block symmetric Gauss-Seidel with the block inverses T.
    void bsgs_solve(dvector& z, const dtensor& T, const dvector& r);
    // The transposed block solve: raises "bsgs_solvet not implemented".
    void bsgs_solvet(dvector& z, const dtensor& T, const dvector& r);

    // --- Structure tools (sparsestruct.cpp) -------------------------------
    // Largest distances of an entry below and above the diagonal.
    void bandwidth(int& lower, int& upper) const;
    // Copies the band of half-width w / 2 into B.
    void band(dbandmx& B, int w);
    // Renumbers rows and columns towards the diagonal: perm[old] = new, inv[new] = old.
    void renumber(lvector& perm, lvector& inv, bool weighted);
    // This matrix becomes the block pattern of the node graph with counts[node] unknowns each.
    // unknowns[node][t] is the variable number of the node's t-th unknown.
    void build_map(lvector2& map, lvector& sizes, const SparseMx& graph, const lvector& order,
                   const lvector2& unknowns, const lvector& counts, int extra);
    // T = A^T.
    static void transpose(SparseMx& T, const SparseMx& A);
    // B's pattern with zero values.
    void copy_pattern(const SparseMx& B);
    // B's row counts and capacities (columns and values unset).
    void copy_shape(const SparseMx& B);
    // Pattern of A B^T with zero values.
    void product_pattern(const SparseMx& A, const SparseMx& B);
    // C = A B^T.
    void product_abt(const SparseMx& A, const SparseMx& B);
    // C = A A^T.
    void product_aat(const SparseMx& A);
    // C = A B with every element stored.
    void product_dense(const SparseMx& A, const SparseMx& B);
    // Dense copy; mode 0 all, else bit 4 lower, bit 2 diagonal, bit 1 upper.
    void to_dense(dmatrix& M, int mode) const;

    // The title and every row (print_row).
    void print(FILE* f, const char* title) const;
    // Row i's addresses and its entries, five per line.
    void print_row(FILE* f, int i) const;
    // Each row's columns, ten per line.
    void print_pattern(FILE* f, const char* title) const;
    // One line per row marking its entries within the band ('O' the diagonal, 'X' the others).
    void print_profile(FILE* f, const char* title) const;
    // One line per row with the block size of each entry (sizes below 62).
    void print_blocks(FILE* f, const char* title, const lvector& sizes) const;
    // One line per group of rows marking the occupied column groups.
    void print_density(FILE* f, const char* title) const;
    // The values of columns lo..hi of every row as a table.
    void print_window(FILE* f, int lo, int hi, const char* title) const;

    // --- Pattern stamp ------------------------------------------------------
    // A number that changes whenever a member adds, removes or moves entries of
    // the rows (values alone leave it): a scatter map of positions into the rows
    // records it and is trusted only while it holds.  Code that edits rows
    // directly through row(i) calls reshaped() after.
    std::uint64_t pattern_stamp() const { return pattern_stamp_.load(std::memory_order_relaxed); }
    void reshaped() { pattern_stamp_.fetch_add(1, std::memory_order_relaxed); }
    // The entries of all rows (a cheap second check on a recorded pattern).
    std::int64_t entry_count() const;

    // --- Fields -----------------------------------------------------------
    Mutex lock;          // taken only by load_submatrix
    int rows = 0;        // rows in use (n)
    int row_capacity = 0;  // row slots allocated

    dvector work;                 // column accumulator / block right-hand side
    std::vector<int> diagpos;     // per-row diagonal positions (32-bit: rows of any length)

private:
    ldvector* row_ = nullptr;     // row_capacity + 1 rows, slot 0 unused
    std::int32_t* block_keys_ = nullptr;  // the rows' columns from shape_rows
    double* block_values_ = nullptr;      // the rows' values from shape_rows
    std::size_t block_entries_ = 0;       // positions in each block (with each row's slot 0)

    int search(int i, int j, int hint) const;
    void merge_scaled(int i, const ldvector& b, double c);

    std::atomic<std::uint64_t> pattern_stamp_{0};  // see pattern_stamp()

    friend struct sparse_kernels;
};

// Raises "MATRIX SIZE MISMATCH" after writing the caller's line to the log.
[[noreturn]] void sparse_size_mismatch(const char* line);
// Raises "VECTOR LENGTH ERROR" after "%s %d :: %d" with the text and lengths.
[[noreturn]] void vector_length_error(const char* text, int a, int b);
// Raises "BAD MATRIX MAP ROW".
[[noreturn]] void bad_map_row();
// Raises "BAD MATRIX DATA ROW".
[[noreturn]] void bad_data_row();
// Raises "BAD MATRIX MAP".
[[noreturn]] void bad_map();
// Raises "BAD MATRIX".
[[noreturn]] void bad_matrix();
