// The mesh split by material (plots/materialsplit.h).
#include "plots/materialsplit.h"

#include <algorithm>

#include "base/runtime/rtexception.h"
#include "mesh/coremesh.h"

// Groups live cells by material, collects each material's distinct nodes, then inverts those lists
// into one flat array of (material, local number) pairs indexed by node. The node pass also counts
// how many materials hold each node, which sizes that array and places each node's run in it. A
// rebuild discards the earlier split, and lookups read the arrays it leaves.
void material_split::build(const coremesh& m, order numbering) {
    QV_TRACE("material_split::build");
    cells_.clear();
    nodes_.clear();
    offsets_.clear();
    first_.assign(std::size_t(m.NODES) + 2, 0);
    entries_.clear();
    total_cells_ = 0;
    // The cells of each material, in increasing number.
    coremesh& poll = const_cast<coremesh&>(m);
    for (int c = 1; c <= m.NCELLS; ++c) {
        if ((c & 4095) == 0) poll.test_interrupt();
        if (!m.cell_live(c)) continue;
        const int k = m.CELLMAT[c];
        if (k <= 0) Thrower::internal_error("Zero material index");
        // A material number without live cells below the largest one keeps an empty group.
        if (std::size_t(k) > cells_.size()) cells_.resize(std::size_t(k));
        cells_[std::size_t(k - 1)].push_back(c);
        ++total_cells_;
    }
    const int materials = int(cells_.size());
    nodes_.resize(std::size_t(materials));
    offsets_.assign(std::size_t(materials) + 1, 0);
    // The nodes of each material; `mark` holds the last material that took a node.
    std::vector<int> mark(std::size_t(m.NODES) + 1, 0);
    const int npc = m.nodes_per_cell;
    for (int k = 1; k <= materials; ++k) {
        std::vector<int>& list = nodes_[std::size_t(k - 1)];
        for (int c : cells_[std::size_t(k - 1)])
            for (int j = 1; j <= npc; ++j) {
                const int n = m.NODIX(c, j);
                // Marks need no clearing between materials, since each k differs from those before
                // it.
                if (n < 1 || n > m.NODES || mark[std::size_t(n)] == k) continue;
                mark[std::size_t(n)] = k;
                list.push_back(n);
                ++first_[std::size_t(n)];
            }
        // Sorting must precede the fill below, which takes local numbers from list positions.
        if (numbering == by_node) std::sort(list.begin(), list.end());
        offsets_[std::size_t(k)] = offsets_[std::size_t(k - 1)] + int(list.size());
    }
    // Each node's (material, local number) pairs: counts turned into starts, then filled.
    int start = 0;
    // With three nodes, counts 1, 2, 1 become starts 0, 1, 3, and the extra last entry 4 closes
    // node 3's run.
    for (int n = 0; n <= m.NODES + 1; ++n) {
        const int count = n <= m.NODES ? first_[std::size_t(n)] : 0;
        first_[std::size_t(n)] = start;
        start += count;
    }
    entries_.assign(std::size_t(2 * start), 0);
    // Advancing a copy keeps the starts intact for local().
    std::vector<int> fill(first_.begin(), first_.end());
    for (int k = 1; k <= materials; ++k) {
        const std::vector<int>& list = nodes_[std::size_t(k - 1)];
        for (std::size_t i = 0; i < list.size(); ++i) {
            const int at = fill[std::size_t(list[i])]++;
            entries_[std::size_t(2 * at)] = k;
            entries_[std::size_t(2 * at + 1)] = int(i) + 1;
        }
    }
}

// Scans only the node's own run; before any build the empty table gives 0.
int material_split::local(int k, int n) const {
    if (n < 1 || std::size_t(n) + 1 >= first_.size()) return 0;
    for (int at = first_[std::size_t(n)]; at < first_[std::size_t(n) + 1]; ++at)
        if (entries_[std::size_t(2 * at)] == k) return entries_[std::size_t(2 * at + 1)];
    return 0;
}
