// The reverse Cuthill-McKee band ordering and the reordered band copy.
#include "numeric/solvers/bandorder.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/runtime/rtcontext.h"
#include "numeric/dense/bandmx.h"
#include "numeric/sparse/sparsemx.h"

namespace {

// The symmetrised pattern of A without its diagonal, compressed by rows (0-based).
struct pattern {
    // The neighbours of row r are adj[ptr[r]] up to, but not including, adj[ptr[r + 1]], so ptr
    // holds one entry more than there are rows and a row without neighbours has two equal bounds.
    std::vector<int> ptr, adj;
    int degree(int r) const { return ptr[std::size_t(r) + 1] - ptr[std::size_t(r)]; }
};

// Each stored off-diagonal entry (i, j) is entered in both row i and row j, so a matrix holding
// one triangle gives the same graph as one holding both. Values are not looked at: a stored zero
// still counts as a connection.
void symmetrised(const SparseMx& A, pattern& g) {
    const int n = A.size();
    std::vector<int> count(std::size_t(n) + 1, 0);
    for (int i = 1; i <= n; ++i) {
        const ldvector& row = A.row(i);
        for (int k = 1; k <= row.count(); ++k) {
            const int j = row.key(k);
            if (j == i || j < 1 || j > n) continue;
            ++count[std::size_t(i - 1)];
            ++count[std::size_t(j - 1)];
        }
    }
    std::vector<int> ptr(std::size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i) ptr[std::size_t(i) + 1] = ptr[std::size_t(i)] + count[std::size_t(i)];
    // The next free slot of each row, starting at the row's first. The second pass must skip
    // exactly the entries the counting pass skipped, or a row would run into the slots of the
    // next.
    std::vector<int> fill(ptr.begin(), ptr.end() - 1);
    std::vector<int> adj(static_cast<std::size_t>(ptr[std::size_t(n)]), 0);
    for (int i = 1; i <= n; ++i) {
        const ldvector& row = A.row(i);
        for (int k = 1; k <= row.count(); ++k) {
            const int j = row.key(k);
            if (j == i || j < 1 || j > n) continue;
            adj[std::size_t(fill[std::size_t(i - 1)]++)] = j - 1;
            adj[std::size_t(fill[std::size_t(j - 1)]++)] = i - 1;
        }
    }
    // Each row's neighbours once, ascending.
    g.ptr.assign(std::size_t(n) + 1, 0);
    g.adj.clear();
    g.adj.reserve(adj.size());
    for (int i = 0; i < n; ++i) {
        auto b = adj.begin() + ptr[std::size_t(i)], e = adj.begin() + ptr[std::size_t(i) + 1];
        std::sort(b, e);
        // An entry stored in both triangles has put the same neighbour in twice; after sorting,
        // the copies are adjacent and unique drops them. The rows therefore get shorter, which is
        // why g.ptr is built anew from the packed size.
        g.adj.insert(g.adj.end(), b, std::unique(b, e));
        g.ptr[std::size_t(i) + 1] = int(g.adj.size());
    }
}

// Breadth-first levels from start over the rows not yet numbered: fills
// queue with the rows reached in level order and returns the level count;
// last_level receives the index in queue where the last level begins.
int levels_from(const pattern& g, int start, const std::vector<char>& numbered, std::vector<int>& mark, int stamp,
                std::vector<int>& queue, std::size_t& last_level) {
    queue.clear();
    queue.push_back(start);
    mark[std::size_t(start)] = stamp;
    // The queue doubles as the list of levels: [begin, end) is the current level, and what is
    // pushed while it is scanned forms the next.
    std::size_t begin = 0;
    int depth = 0;
    last_level = 0;
    while (begin < queue.size()) {
        const std::size_t end = queue.size();
        last_level = begin;
        ++depth;
        for (std::size_t q = begin; q < end; ++q) {
            const int r = queue[q];
            for (int k = g.ptr[std::size_t(r)]; k < g.ptr[std::size_t(r) + 1]; ++k) {
                const int s = g.adj[std::size_t(k)];
                // Marks are compared with this search's stamp, so they need no clearing between
                // searches as long as the caller passes a new stamp each time.
                if (numbered[std::size_t(s)] || mark[std::size_t(s)] == stamp) continue;
                mark[std::size_t(s)] = stamp;
                queue.push_back(s);
            }
        }
        begin = end;
    }
    return depth;
}

}  // namespace

void band_order::identity(int n) {
    order.resize(std::size_t(n) + 1);
    position.resize(std::size_t(n) + 1);
    // Rows and positions count from 1; slot 0 is padding that maps to itself.
    order[0] = position[0] = 0;
    for (int i = 1; i <= n; ++i) order[std::size_t(i)] = position[std::size_t(i)] = i;
}

// The largest distance between the positions of a stored entry's row and column. An entry whose
// row sits at position 2 and column at 7 needs a half-width of at least 5; a diagonal or empty
// matrix gives 0.
int ordered_bandwidth(const SparseMx& A, const band_order& o) {
    int w = 0;
    for (int i = 1; i <= A.size(); ++i) {
        const ldvector& row = A.row(i);
        const int pi = o.position[std::size_t(i)];
        for (int k = 1; k <= row.count(); ++k) {
            const int j = row.key(k);
            if (j >= 1 && j <= A.size()) w = std::max(w, std::abs(pi - o.position[std::size_t(j)]));
        }
    }
    return w;
}

void band_ordering(const SparseMx& A, band_order& o) {
    QV_TRACE("band_ordering");
    const int n = A.size();
    o.identity(n);
    if (n < 2) return;
    pattern g;
    symmetrised(A, g);
    std::vector<char> numbered(std::size_t(n), 0);
    std::vector<int> mark(std::size_t(n), 0), queue, cm;
    cm.reserve(std::size_t(n));
    int stamp = 0;
    // Ties go to the lower row index, so no two rows compare equal and the ordering is the same on
    // every run.
    auto by_degree = [&](int a, int b) {
        const int da = g.degree(a), db = g.degree(b);
        return da != db ? da < db : a < b;
    };
    // Each seed still unnumbered here belongs to a connected component not yet visited, so
    // separate components, and rows with no neighbours, all receive a number.
    for (int seed = 0; seed < n; ++seed) {
        if (numbered[std::size_t(seed)]) continue;
        // A pseudo-peripheral start: from the seed, the row of least degree in
        // the farthest level, while that makes the level structure deeper.
        int start = seed;
        std::size_t last = 0;
        int depth = levels_from(g, start, numbered, mark, ++stamp, queue, last);
        for (int tries = 0; tries < 16; ++tries) {
            int best = queue[last];
            for (std::size_t q = last; q < queue.size(); ++q)
                if (by_degree(queue[q], best)) best = queue[q];
            std::size_t best_last = 0;
            const int d = levels_from(g, best, numbered, mark, ++stamp, queue, best_last);
            // The search from best has overwritten queue, so last no longer fits it; leaving at
            // once is what keeps the old pair from being used. On success, last is replaced
            // together with start and depth.
            if (d <= depth) break;
            start = best, depth = d, last = best_last;
        }
        // Cuthill-McKee from the start: each row's unnumbered neighbours by rising degree.
        const std::size_t first = cm.size();
        cm.push_back(start);
        numbered[std::size_t(start)] = 1;
        std::vector<int> next;
        // cm is both the result and the work queue. Starting at first keeps the scan within the
        // present component.
        for (std::size_t q = first; q < cm.size(); ++q) {
            const int r = cm[q];
            next.clear();
            for (int k = g.ptr[std::size_t(r)]; k < g.ptr[std::size_t(r) + 1]; ++k) {
                const int s = g.adj[std::size_t(k)];
                if (!numbered[std::size_t(s)]) {
                    // Numbered when collected, not when scanned, so that a row adjacent to several
                    // rows of the queue enters cm once.
                    numbered[std::size_t(s)] = 1;
                    next.push_back(s);
                }
            }
            std::sort(next.begin(), next.end(), by_degree);
            cm.insert(cm.end(), next.begin(), next.end());
        }
    }
    // Reversed, the order narrows the profile as well as the band.
    for (int p = 1; p <= n; ++p) {
        // With n = 5, position 1 takes cm[4] and position 5 takes cm[0]; the 1 added turns the
        // 0-based row into the matrix's numbering.
        const int r = cm[std::size_t(n - p)] + 1;
        o.order[std::size_t(p)] = r;
        o.position[std::size_t(r)] = p;
    }
}

void narrow_band_ordering(const SparseMx& A, band_order& o, int& half_width) {
    band_order identity;
    identity.identity(A.size());
    const int plain = ordered_bandwidth(A, identity);
    band_ordering(A, o);
    half_width = ordered_bandwidth(A, o);
    // A tie also goes to the identity, so a permutation is kept only when it really narrows the
    // band.
    if (half_width >= plain) {
        o = std::move(identity);
        half_width = plain;
    }
}

// Reorders o so that the rows of a node, block consecutive rows among the first nodal_rows, take
// consecutive positions in their natural order. Arguments that do not fit this layout leave o as
// it was.
void group_by_nodes(const SparseMx& A, band_order& o, int nodal_rows, int block) {
    const int n = o.size();
    if (block < 2 || n != A.size() || nodal_rows < block || nodal_rows > n || nodal_rows % block != 0) return;
    auto coupled = [&A](int r) {
        const ldvector& row = A.row(r);
        for (int k = 1; k <= row.count(); ++k)
            if (row.key(k) != r) return true;
        return false;
    };
    // Each item (a node, or a row after the nodes) by its place: (place, first row).
    const int nodes = nodal_rows / block;
    std::vector<std::pair<int, int>> items;
    items.reserve(std::size_t(nodes + n - nodal_rows));
    for (int b = 0; b < nodes; ++b) {
        // n + 1 lies past every position and means none found. A node is placed by its earliest
        // row with an off-diagonal entry, since an uncoupled row's position says nothing about the
        // node's neighbours. With positions 9, 2 and 7, the row at 2 being uncoupled, the node's
        // place is 7, not 2.
        int any = n + 1, linked = n + 1;
        for (int r = b * block + 1; r <= (b + 1) * block; ++r) {
            const int p = o.position[std::size_t(r)];
            any = std::min(any, p);
            if (p < linked && coupled(r)) linked = p;
        }
        items.emplace_back(linked <= n ? linked : any, b * block + 1);
    }
    for (int r = nodal_rows + 1; r <= n; ++r) items.emplace_back(o.position[std::size_t(r)], r);
    // All positions have been read into items by now, so the loop below can overwrite o.
    std::sort(items.begin(), items.end());
    int p = 0;
    for (const auto& item : items) {
        const int rows = item.second <= nodal_rows ? block : 1;
        for (int r = item.second; r < item.second + rows; ++r) {
            o.order[std::size_t(++p)] = r;
            o.position[std::size_t(r)] = p;
        }
    }
}

// Entry (p, q) of B is A's entry at (order[p], order[q]). B is released before A is read, so the
// two must be different objects.
void permuted_copy(const SparseMx& A, const band_order& o, SparseMx& B) {
    QV_TRACE("permuted_copy");
    const int n = A.size();
    B.release();
    B.construct(n, n);
    std::vector<std::pair<int, double>> entries;
    for (int p = 1; p <= n; ++p) {
        const ldvector& from = A.row(o.order[std::size_t(p)]);
        entries.clear();
        for (int k = 1; k <= from.count(); ++k) {
            const int j = from.key(k);
            if (j >= 1 && j <= n) entries.emplace_back(o.position[std::size_t(j)], from.value(k));
        }
        // Renumbering the columns scrambles their order within the row; sorting by the new index
        // makes B's keys ascend again.
        std::sort(entries.begin(), entries.end(),
                  [](const std::pair<int, double>& a, const std::pair<int, double>& b) { return a.first < b.first; });
        ldvector& to = B.row(p);
        const int count = int(entries.size());
        to.create(count);
        for (int k = 1; k <= count; ++k) {
            to.key(k) = entries[std::size_t(k - 1)].first;
            to.value(k) = entries[std::size_t(k - 1)].second;
        }
        to.resize(count, count);
    }
}

void band_copy(SparseMx& A, const band_order& o, int h, dbandmx& B) {
    QV_TRACE("band_copy");
    const int n = A.size();
    const int handle = A.progress_start("Banding Matrix", n);
    B.size(n, h, h);
    for (int i = 1; i <= n; ++i) {
        if (i % 256 == 0) A.progress_step(handle, i);
        const ldvector& row = A.row(i);
        const int pi = o.position[std::size_t(i)];
        for (int k = 1; k <= row.count(); ++k) {
            const int j = row.key(k);
            if (j < 1 || j > n) continue;
            const int pj = o.position[std::size_t(j)];
            // Entries farther than h from the diagonal are dropped without notice. None are lost
            // when h is at least ordered_bandwidth(A, o), as the half_width from
            // narrow_band_ordering is for the same A and o.
            if (std::abs(pi - pj) <= h) B.at(pi, pj) = row.value(k);
        }
    }
    A.progress_begin(handle);
}
