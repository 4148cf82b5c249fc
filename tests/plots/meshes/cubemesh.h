// A structured tetrahedral mesh of the unit cube for the 3-D plot tests:
// n x n x n cells of six tetrahedra each around the cell's main diagonal
// (conforming across cells), linked, each boundary face carrying the id of
// its cube face (1 x = 0, 2 x = 1, 3 y = 0, 4 y = 1, 5 z = 0, 6 z = 1).
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <utility>

#include "mesh/model/coremesh.h"
#include "tests/mesh/meshfixtures.h"

namespace cubemesh {

// Fills m (tet4, or tet10 with straight sides) with the cube; region(x, y,
// z) of each cell centre gives region and material when given (else 1).
inline void build(coremesh& m, int n, const std::function<int(double, double, double)>& region = {}) {
    auto id = [n](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) m.new_node_xyz(double(i) / n, double(j) / n, double(k) / n, 0);
    // The six paths from corner 000 to corner 111, one axis step at a time.
    static const int paths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    std::map<std::pair<int, int>, int> middles;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int r = region ? region((i + 0.5) / n, (j + 0.5) / n, (k + 0.5) / n) : 1;
                for (const auto& path : paths) {
                    int at[3] = {i, j, k}, v[4];
                    v[0] = id(at[0], at[1], at[2]);
                    for (int s = 0; s < 3; ++s) {
                        ++at[path[s]];
                        v[s + 1] = id(at[0], at[1], at[2]);
                    }
                    if (m.basis == meshbasis::tet10) {
                        // Quadratic cells: the vertices turned positive, then the middles of
                        // the edges 2-3, 3-1, 1-2, 4-1, 4-2, 4-3, shared between cells.
                        if (m.node_volume(v[0], v[1], v[2], v[3]) < 0) std::swap(v[0], v[1]);
                        static const int ends[6][2] = {{1, 2}, {2, 0}, {0, 1}, {3, 0}, {3, 1}, {3, 2}};
                        int row[10] = {v[0], v[1], v[2], v[3]};
                        for (int e = 0; e < 6; ++e) {
                            const int a = std::min(v[ends[e][0]], v[ends[e][1]]), b = std::max(v[ends[e][0]], v[ends[e][1]]);
                            int& mid = middles[{a, b}];
                            if (!mid) mid = m.new_node(0.5 * (m.POS[a] + m.POS[b]), 0);
                            row[4 + e] = mid;
                        }
                        const int c = m.new_cell(r);
                        for (int t = 0; t < 10; ++t) {
                            m.NODIX(c, t + 1) = row[t];
                            m.new_nodecell(row[t], c);
                        }
                        m.CELLMAT[c] = r;
                        continue;
                    }
                    const int c = fixtures::positive_tetra(m, v[0], v[1], v[2], v[3], r);
                    m.CELLMAT[c] = r;
                }
            }
    m.resolve_nabors3(0);
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int f = 1; f <= 4; ++f) {
            if (m.NABOR(c, f) != 0) continue;
            const dpoint3 p = m.face_center(c, f);
            int face = 0;
            if (std::fabs(p.x) < 1e-9) face = 1;
            else if (std::fabs(p.x - 1) < 1e-9) face = 2;
            else if (std::fabs(p.y) < 1e-9) face = 3;
            else if (std::fabs(p.y - 1) < 1e-9) face = 4;
            else if (std::fabs(p.z) < 1e-9) face = 5;
            else if (std::fabs(p.z - 1) < 1e-9) face = 6;
            m.BDID(c, f) = face;
        }
}

}  // namespace cubemesh
