// The mesh split by material: one group of cells and first-visit numbered nodes per material.
#include "plots/exports/meshsplit.h"

#include "base/runtime/rtexception.h"
#include "mesh/model/coremesh.h"

int material_split::material_count(const coremesh& m, int domain_materials) {
    // A negative domain count is taken as 0; with a count of 2 and a live cell of material 5 the
    // result is 5.
    int count = domain_materials > 0 ? domain_materials : 0;
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c) && m.CELLMAT[c] > count) count = m.CELLMAT[c];
    return count;
}

void material_split::collect(const coremesh& m, int material) {
    // Must run before nodes is cleared, since nodes is the only list of the entries the previous
    // group set.
    for (int n : nodes) local_[std::size_t(n)] = 0;
    cells.clear();
    nodes.clear();
    if (local_.size() < std::size_t(m.NODES) + 1) local_.assign(std::size_t(m.NODES) + 1, 0);
    const int per_cell = m.nodes_per_cell;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        const int mat = m.CELLMAT[c];
        if (mat == 0) Thrower::internal_error("Zero material index");
        if (mat != material) continue;
        cells.push_back(c);
        for (int k = 1; k <= per_cell; ++k) {
            const int n = m.NODIX(c, k);
            // Cells (5, 7, 9) and then (7, 9, 4) give nodes 5, 7, 9, 4, so node 4 gets local
            // number 4.
            if (n < 1 || n > m.NODES || local_[std::size_t(n)] != 0) continue;
            nodes.push_back(n);
            local_[std::size_t(n)] = int(nodes.size());
        }
    }
}
