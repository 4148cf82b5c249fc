// Structure tools of the sparse matrix: band width and band copy, node
// renumbering, the equation map, transposition, pattern copies and
// products, the dense copy and the debug printers.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "numeric/dense/bandmx.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/sparse/sparsemx.h"

// Looks at just the first and last column of each row, so the rows must be sorted. Row 5 with
// columns 3 to 9 asks for lower 2 and upper 4. Empty rows count for nothing, and neither width
// falls below 0.
void SparseMx::bandwidth(int& lower, int& upper) const {
    lower = 0;
    upper = 0;
    for (int i = 1; i <= rows; ++i) {
        const ldvector& r = row_[i];
        if (r.count() < 1) continue;
        lower = std::max(lower, i - r.keys()[1]);
        upper = std::max(upper, r.keys()[r.count()] - i);
    }
}

void SparseMx::band(dbandmx& B, int w) {
    QV_TRACE("SparseMx::band");
    // Integer halving: w = 5 gives h = 2, so columns i - 2 to i + 2 are kept, and w = 4 gives the
    // same band.
    const int h = w / 2;
    const int handle = progress_start("Banding Matrix", rows);
    B.size(rows, h, h);
    for (int i = 1; i <= rows; ++i) {
        if (i % 256 == 0) progress_step(handle, i);
        const ldvector& r = row_[i];
        for (int p = 1; p <= r.count(); ++p) {
            const int j = r.keys()[p];
            // Entries outside the band are dropped without notice; bandwidth() tells beforehand
            // how wide the band has to be.
            if (j >= i - h && j <= i + h) B.at(i, j) = r.values()[p];
        }
    }
    progress_begin(handle);
}

// Reduces the distance of entries from the diagonal by moving each node to the mean position of
// its row's columns, sorting by that mean and repeating. On return perm maps an original number to
// its new one and inv a new number to its original. Rows and columns are permuted together.
void SparseMx::renumber(lvector& perm, lvector& inv, bool weighted) {
    QV_TRACE("SparseMx::renumber");
    reshaped();
    const int n = rows;
    perm.resize(n, -1);
    inv.resize(n, -1);
    lvector pos(n), order(n), inv2(n);
    dvector key(n);
    for (int i = 1; i <= n; ++i) {
        perm[i] = i;
        inv[i] = i;
        pos[i] = i;
        key[i] = i;
    }
    std::vector<ldvector> scratch(std::size_t(n) + 1);
    double prev = 1e300;
    int pass = 0;
    // The test below is pass > min_passes, so at least 51 weighted or 21 unweighted passes are
    // made.
    const int min_passes = weighted ? 50 : 20;
    for (;;) {
        double total = 0.0;
        for (int i = 1; i <= n; ++i) {
            const ldvector& r = row_[i];
            // An empty row has no mean; sw would be 0 in the division below.
            if (r.count() < 1) UNCLE("UNLINKED NODE");
            double sw = 0.0, sj = 0.0;
            for (int p = 1; p <= r.count(); ++p) {
                const int j = r.keys()[p];
                // Weighting lets near columns count more, and the diagonal gets 1 to avoid
                // dividing by zero. For row 10 with columns 10 and 14 the plain mean is 12, the
                // weighted one (10 + 14/4) / 1.25 = 10.8.
                const double wj = (!weighted || j == i) ? 1.0 : 1.0 / std::abs(i - j);
                sw += wj;
                sj += wj * j;
            }
            key[i] = sj / sw;
            if (i % 4096 == 0) poll();
            total += std::fabs(key[i] - i);
        }
        key.sort_index(order);
        // order[r] is the old position of the row that comes r-th, and pos is its inverse. The
        // rows go through scratch because moving them in place would overwrite rows not yet moved.
        for (int r = 1; r <= n; ++r) {
            pos[order[r]] = r;
            scratch[std::size_t(r)].move(row_[order[r]]);
        }
        for (int r = 1; r <= n; ++r) {
            row_[r].move(scratch[std::size_t(r)]);
            // Collected in inv2 since inv is still read at other positions in this loop.
            inv2[r] = inv[order[r]];
        }
        // Chains this pass onto the earlier ones: original number to current position to new
        // position.
        for (int r = 1; r <= n; ++r) perm[r] = pos[perm[r]];
        for (int r = 1; r <= n; ++r) {
            inv[r] = inv2[r];
            ldvector& row = row_[r];
            int* col = row.keys();
            // Column numbers must follow the same permutation as the rows. This leaves them
            // unsorted within a row, which the means do not mind.
            for (int p = 1; p <= row.count(); ++p) col[p] = pos[col[p]];
        }
        poll();
        ++pass;
        // Stops once the total shift has fallen by less than 1 per cent since the last pass. The
        // pass just made is already in the rows, perm and inv.
        if (pass > min_passes && total >= 0.99 * prev) break;
        prev = total;
    }
    // Restores the ascending column order on which bandwidth, rows_dot and merge_scaled depend.
    for (int i = 1; i <= n; ++i) row_[i].sort();
}

// Expands a graph of nodes into a matrix of equations: each graph entry (k, c) becomes a zero
// block of sizes[k] by sizes[c]. The graph's rows and columns are positions, which order
// translates to nodes; map must already be large enough for the numbers stored in it.
void SparseMx::build_map(lvector2& map, lvector& sizes, const SparseMx& graph, const lvector& order,
                         const lvector2& unknowns, const lvector& counts, int extra) {
    QV_TRACE("SparseMx::build_map");
    const int N = graph.rows;
    auto node_of = [&](int k) { return order.count() > 0 ? order[k] : k; };
    sizes.resize(N, -1);
    lvector start(N + 1);
    start[1] = 0;
    // start[k] is the number of equations before position k: sizes 3, 1, 2 give starts 0, 3, 4 and
    // a total of 6.
    for (int k = 1; k <= N; ++k) {
        sizes[k] = counts[node_of(k)];
        if (k < N) start[k + 1] = start[k] + sizes[k];
    }
    const int total = N > 0 ? start[N] + sizes[N] : 0;
    resize(total + extra, -1);
    int r = 0;
    for (int k = 1; k <= N; ++k) {
        const int node = node_of(k);
        const ldvector& g = graph.row_[k];
        int width = 0;
        for (int p = 1; p <= g.count(); ++p) width += sizes[g.keys()[p]];
        for (int t = 1; t <= sizes[k]; ++t) {
            ++r;
            // Records the equation number of the node's t-th unknown, addressed by unknown first
            // and node second.
            map[unknowns[node][t]][node] = r;
            ldvector& row = row_[r];
            // Starts with no entries but room for extra more than the graph needs, so columns can
            // be added later.
            row.resize(0, width + extra);
            for (int p = 1; p <= g.count(); ++p) {
                const int c = g.keys()[p];
                // Ascending graph columns give ascending equation columns, since the blocks follow
                // each other in start order.
                for (int u = 1; u <= sizes[c]; ++u) row.append(start[c] + u, 0.0);
            }
            if (row.count() != width) UNCLE("COUNT MISMATCH");
        }
        if (k % 4096 == 0) poll();
    }
    // The extra rows at the end belong to no node and are left empty.
    for (int i = r + 1; i <= rows; ++i) row_[i].resize(0, -1);
}

// Counts the entries of each column first, so each row of T is given its room once. T must not be
// A, because T's rows are emptied before A is read again.
void SparseMx::transpose(SparseMx& T, const SparseMx& A) {
    QV_TRACE("SparseMx::transpose");
    const int n = A.rows;
    std::vector<int> cnt(std::size_t(n) + 1, 0);
    for (int i = 1; i <= n; ++i)
        for (int p = 1; p <= A.row_[i].count(); ++p) ++cnt[std::size_t(A.row_[i].keys()[p])];
    T.resize(n, -1);
    for (int j = 1; j <= n; ++j) T.row_[j].resize(0, cnt[std::size_t(j)]);
    // Taking the rows of A in ascending order appends ascending columns to each row of T, so no
    // sort is needed.
    for (int i = 1; i <= n; ++i) {
        const ldvector& r = A.row_[i];
        for (int p = 1; p <= r.count(); ++p) T.row_[r.keys()[p]].append(i, r.values()[p]);
    }
}

// The entries are set to an explicit zero, and the rows keep B's capacity, not just its count.
void SparseMx::copy_pattern(const SparseMx& B) {
    QV_TRACE("SparseMx::copy_pattern");
    resize(B.rows, B.row_capacity);
    for (int i = 1; i <= rows; ++i) {
        const ldvector& b = B.row_[i];
        ldvector& r = row_[i];
        r.resize(b.count(), b.capacity());
        for (int p = 1; p <= b.count(); ++p) {
            r.keys()[p] = b.keys()[p];
            r.values()[p] = 0.0;
        }
    }
}

// Sets the counts and capacities alone; neither columns nor values are taken from B, so the caller
// must fill them in before the rows are used.
void SparseMx::copy_shape(const SparseMx& B) {
    QV_TRACE("SparseMx::copy_shape");
    resize(B.rows, B.row_capacity);
    for (int i = 1; i <= rows; ++i) row_[i].resize(B.row_[i].count(), B.row_[i].capacity());
}

namespace {

// Sum over shared columns of a(k) b(k).
double rows_dot(const ldvector& a, const ldvector& b) {
    int p = 1, q = 1;
    double s = 0.0;
    while (p <= a.count() && q <= b.count()) {
        const int ca = a.keys()[p], cb = b.keys()[q];
        if (ca == cb) {
            s += a.values()[p++] * b.values()[q++];
        } else if (ca < cb) {
            ++p;
        } else {
            ++q;
        }
    }
    return s;
}

}  // namespace

// Entry (i, j) is created when row i of A and row j of B share a column, which is the pattern of A
// B^T. Values are zero until product_abt fills them.
void SparseMx::product_pattern(const SparseMx& A, const SparseMx& B) {
    QV_TRACE("SparseMx::product_pattern");
    // The last column of a sorted row is its largest, so one test per row is enough.
    for (int i = 1; i <= A.rows; ++i)
        if (A.row_[i].count() > 0 && A.row_[i].keys()[A.row_[i].count()] > B.rows) sparse_size_mismatch("");
    for (int i = 1; i <= B.rows; ++i)
        if (B.row_[i].count() > 0 && B.row_[i].keys()[B.row_[i].count()] > A.rows) sparse_size_mismatch("");
    // Rows of B holding each column, so that only rows that can meet are merged.
    std::vector<std::vector<int>> holders(std::size_t(A.rows > B.rows ? A.rows : B.rows) + 1);
    for (int j = 1; j <= B.rows; ++j)
        for (int p = 1; p <= B.row_[j].count(); ++p) holders[std::size_t(B.row_[j].keys()[p])].push_back(j);
    resize(A.rows, -1);
    // mark[j] == i says that j is already listed for row i. Stamping with the row number saves
    // clearing the array between rows, and the initial 0 matches no row.
    std::vector<int> mark(std::size_t(B.rows) + 1, 0), cols;
    for (int i = 1; i <= A.rows; ++i) {
        cols.clear();
        const ldvector& a = A.row_[i];
        for (int p = 1; p <= a.count(); ++p)
            for (int j : holders[std::size_t(a.keys()[p])])
                if (mark[std::size_t(j)] != i) {
                    mark[std::size_t(j)] = i;
                    cols.push_back(j);
                }
        // Rows are found column by column, so they can come out of order: holders {5} for the
        // first column and {3} for the second give 5, 3.
        std::sort(cols.begin(), cols.end());
        ldvector& r = row_[i];
        r.resize(0, int(cols.size()));
        for (int j : cols) r.append(j, 0.0);
    }
}

// Computes A B^T, whose entry (i, j) is the dot product of row i of A and row j of B. The target
// must be neither A nor B, as its rows are rebuilt before the sums are made.
void SparseMx::product_abt(const SparseMx& A, const SparseMx& B) {
    QV_TRACE("SparseMx::product_abt");
    product_pattern(A, B);
    for (int i = 1; i <= rows; ++i) {
        ldvector& r = row_[i];
        for (int p = 1; p <= r.count(); ++p) r.values()[p] = rows_dot(A.row_[i], B.row_[r.keys()[p]]);
    }
}

// Computes A A^T only at the entries that copy_structure sets up, without the pattern search of
// product_abt.
void SparseMx::product_aat(const SparseMx& A) {
    QV_TRACE("SparseMx::product_aat");
    copy_structure(A, false);
    for (int i = 1; i <= rows; ++i) {
        ldvector& r = row_[i];
        for (int p = 1; p <= r.count(); ++p) r.values()[p] = rows_dot(A.row_[i], A.row_[r.keys()[p]]);
    }
}

void SparseMx::product_dense(const SparseMx& A, const SparseMx& B) {
    QV_TRACE("SparseMx::product_dense");
    product_pattern(A, B);
    const int n = rows;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            double s = 0.0;
            // Each result takes n pairs of lookups, so the work grows with the cube of n: a
            // million pairs for n = 100.
            for (int k = 1; k <= n; ++k) s += A.get(i, k) * B.get(k, j);
            store(i, j, s);
        }
}

// mode 0 copies everything; otherwise it is a sum of 4 for below the diagonal, 2 for the diagonal
// and 1 for above. So 6 gives the lower triangle with its diagonal, and 7 equals 0.
void SparseMx::to_dense(dmatrix& M, int mode) const {
    QV_TRACE("SparseMx::to_dense");
    if (M.rows() != rows || M.cols() != rows) M.Resize(rows, rows, 0);
    M.fill(0.0);
    for (int i = 1; i <= rows; ++i) {
        const ldvector& r = row_[i];
        for (int p = 1; p <= r.count(); ++p) {
            const int j = r.keys()[p];
            const bool take = mode == 0 || (j < i && (mode & 4)) || (j == i && (mode & 2)) || (j > i && (mode & 1));
            if (take) M(i, j) = r.values()[p];
        }
    }
}

// --- Printers --------------------------------------------------------------

void SparseMx::print(FILE* f, const char* title) const {
    if (!f) return;
    std::fprintf(f, "\n%s\n", title ? title : "");
    if (!row_) return;
    for (int i = 1; i <= rows; ++i) print_row(f, i);
}

// Prints nothing for a row number out of range. A line ends after five entries or at the last one,
// so a full final line gets no second break.
void SparseMx::print_row(FILE* f, int i) const {
    if (!f || !row_ || i < 1 || i > rows) return;
    const ldvector& r = row_[i];
    std::fprintf(f, "ROW %u @%p MAP @%p(%d) DATA @%p(%d)\n", unsigned(i), static_cast<const void*>(&r),
                 static_cast<const void*>(r.keys()), r.capacity(), static_cast<const void*>(r.values()), r.capacity());
    bstring s;
    for (int p = 1; p <= r.count(); ++p) {
        s.assign_double(r.values()[p]);
        std::fprintf(f, "(%5d)%10s ", r.keys()[p], s.c_str());
        if (p % 5 == 0 || p == r.count()) std::fputc('\n', f);
    }
}

void SparseMx::print_pattern(FILE* f, const char* title) const {
    if (!f) return;
    std::fprintf(f, "\n%s\n", title ? title : "");
    for (int i = 1; i <= rows; ++i) {
        std::fprintf(f, "ROW %u\n", unsigned(i));
        const ldvector& r = row_[i];
        for (int p = 1; p <= r.count(); ++p) {
            std::fprintf(f, "%5d ", r.keys()[p]);
            if (p % 10 == 0 || p == r.count()) std::fputc('\n', f);
        }
    }
}

void SparseMx::print_profile(FILE* f, const char* title) const {
    if (!f) return;
    std::fprintf(f, "\n%s\n", title ? title : "");
    int w = 0;
    for (int i = 1; i <= rows; ++i) {
        const ldvector& r = row_[i];
        if (r.count() < 1) continue;
        w = std::max(w, std::max(i - r.keys()[1], r.keys()[r.count()] - i));
    }
    // Matrix columns per printed character, chosen to keep the line near 120 wide: w = 100 needs
    // 201 columns, so k = 2.
    const int k = (2 * w + 1) / 120 + 1;
    std::fprintf(f, "(%d elements per column)\n", k);
    for (int i = 1; i <= rows; ++i) {
        std::string line(std::size_t((2 * w + 1) / k + 2), ' ');
        // The diagonal has the same place on each line, because columns are drawn relative to i.
        // For w = 100 and k = 2 it is character 51 of 102.
        line[std::size_t(w / k + 1)] = 'O';
        const ldvector& r = row_[i];
        int below = 0, above = 0;
        for (int p = 1; p <= r.count(); ++p) {
            const int c = r.keys()[p];
            if (c < i - w || c > i + w) continue;
            below = std::max(below, i - c);
            above = std::max(above, c - i);
            char& at = line[std::size_t((c - i + w) / k + 1)];
            // When several columns share a character, the diagonal's O wins over an X.
            if (c == i)
                at = 'O';
            else if (at == ' ')
                at = 'X';
        }
        std::fprintf(f, "%5d|%5d %s +%d\n", i, -below, line.c_str(), above);
    }
}

// The diagonal takes three characters, so columns after it move two to the right. In row 3, column
// 2 is at index 1, the bracketed diagonal at 2 to 4 and column 4 at 5; hence the line is rows + 2
// long.
void SparseMx::print_blocks(FILE* f, const char* title, const lvector& sizes) const {
    if (!f) return;
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Sizes from 0 to 61 have a character of their own; larger ones show as a question mark.
    auto digit = [&](int v) { return (v >= 0 && v < 62) ? digits[v] : '?'; };
    std::fprintf(f, "\n%s\n", title ? title : "");
    std::fprintf(f, "(Entries represent block size)\n");
    for (int i = 1; i <= rows; ++i) {
        std::string line(std::size_t(rows + 2), ' ');
        const ldvector& r = row_[i];
        for (int p = 1; p <= r.count(); ++p) {
            const int c = r.keys()[p];
            if (c < i) {
                line[std::size_t(c - 1)] = digit(sizes[i]);
            } else if (c == i) {
                line[std::size_t(i - 1)] = '(';
                line[std::size_t(i)] = digit(sizes[i]);
                line[std::size_t(i + 1)] = ')';
            } else if (c + 1 < int(line.size())) {
                line[std::size_t(c + 1)] = digit(sizes[c]);
            }
        }
        std::fprintf(f, "%s\n", line.c_str());
    }
}

void SparseMx::print_density(FILE* f, const char* title) const {
    if (!f) return;
    std::fprintf(f, "\n%s\n", title ? title : "");
    // Rounded up so that at most 120 characters are needed: 250 rows give k = 3 and a width of 84.
    // An empty matrix gives 0 and must leave before the divisions by k.
    const int k = (rows + 119) / 120;
    if (k < 1) return;
    std::fprintf(f, "(Each X represents %d elements)\n", k);
    const std::size_t width = std::size_t((rows + k - 1) / k);
    std::string line(width, ' ');
    for (int i = 1; i <= rows; ++i) {
        const ldvector& r = row_[i];
        for (int p = 1; p <= r.count(); ++p) {
            // Rounds up to a 1-based group: with k = 3, columns 1 to 3 fall in group 1 and column
            // 4 in group 2.
            const int at = (r.keys()[p] + k - 1) / k;
            if (at >= 1 && std::size_t(at) <= width) line[std::size_t(at - 1)] = 'X';
        }
        if (i % k == 0) {
            std::fprintf(f, "%s\n", line.c_str());
            line.assign(width, ' ');
        }
    }
}

// Shows columns lo to hi of every row, reading through get, so positions without an entry are
// printed as well.
void SparseMx::print_window(FILE* f, int lo, int hi, const char* title) const {
    if (!f) return;
    std::fprintf(f, "\n%s\n            ", title ? title : "");
    for (int j = lo; j <= hi; ++j) std::fprintf(f, "%6d    ", j);
    std::fputc('\n', f);
    for (int j = lo; j <= hi + 1; ++j) std::fputs("----------", f);
    std::fputc('\n', f);
    if (!row_) return;
    bstring s;
    for (int i = 1; i <= rows; ++i) {
        std::fprintf(f, "%6d | ", i);
        for (int j = lo; j <= hi; ++j) {
            s.assign_double(get(i, j));
            std::fprintf(f, "%10s ", s.c_str());
        }
        std::fputc('\n', f);
    }
}
