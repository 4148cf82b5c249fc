// Helpers of the tetrahedron refinement tests and bench: a structured cube
// of n x n x n cells in six tetrahedra each (conforming, all positive), the
// total volume, and a check that a tetrahedral mesh is conforming (every
// face shared by at most two cells that list each other, an open face by
// none, node-cell lists exactly the cells holding each node, every cell
// positive).
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "mesh/model/coremesh.h"

namespace refinetest3 {

// Node number of lattice point (i, j, k) of an n-cube.
inline int lattice(int n, int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); }

// The cube [0, s]^3 as n^3 cells of six tetrahedra around each cell's main
// diagonal, faces linked; open faces get boundary id 1 + (axis face number)
// when `ids` is set: x = 0 -> 1, x = s -> 2, the other four faces -> 3.
inline void cube(coremesh& m, int n, double s = 1, bool ids = true) {
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) m.new_node_xyz(s * i / n, s * j / n, s * k / n, 0);
    static const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                for (const auto& p : perms) {
                    int at[3] = {i, j, k};
                    int v[4];
                    v[0] = lattice(n, at[0], at[1], at[2]);
                    for (int s2 = 0; s2 < 3; ++s2) {
                        ++at[p[s2]];
                        v[s2 + 1] = lattice(n, at[0], at[1], at[2]);
                    }
                    if (m.node_volume(v[0], v[1], v[2], v[3]) < 0) std::swap(v[0], v[1]);
                    m.new_tetra(v[0], v[1], v[2], v[3], 1);
                }
    m.resolve_nabors3(0);
    if (!ids) return;
    const double eps = 1e-9 * s;
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int f = 1; f <= 4; ++f) {
            if (m.NABOR(c, f) != 0) continue;
            const dpoint3 g = m.face_center(c, f);
            m.BDID(c, f) = g.x < eps ? 1 : g.x > s - eps ? 2 : 3;
            m.CELLFLAGS[c] |= cell_bc_side;
        }
}

// Gives the cells of a quadratic mesh (made with vertices only) their
// midside nodes at the middles of the edges, one node per edge.
inline void add_midsides(coremesh& m) {
    std::map<std::pair<int, int>, int> made;
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int e = 5; e <= 10; ++e) {
            static const int ends[6][2] = {{2, 3}, {3, 1}, {1, 2}, {1, 4}, {2, 4}, {3, 4}};
            int u = m.NODIX(c, ends[e - 5][0]), v = m.NODIX(c, ends[e - 5][1]);
            const std::pair<int, int> key(std::min(u, v), std::max(u, v));
            int& k = made[key];
            if (!k) {
                k = m.new_node(0.5 * (m.POS[u] + m.POS[v]), 0);
                // An edge on a face of the cube lies where both its ends do.
                if (m.NODEKIND[u] == m.NODEKIND[v] && m.KINDEX[u] == m.KINDEX[v]) {
                    m.NODEKIND[k] = m.NODEKIND[u];
                    m.KINDEX[k] = m.KINDEX[u];
                }
            }
            m.NODIX(c, e) = k;
            m.new_nodecell(k, c);
        }
}

// The first fault of the midside nodes of a straight quadratic mesh: one
// node per edge, at its middle, listing the cells that hold it; "" when none.
inline std::string midside_fault(const coremesh& m) {
    if (m.nodes_per_cell != 10) return "";
    static const int ends[6][2] = {{2, 3}, {3, 1}, {1, 2}, {1, 4}, {2, 4}, {3, 4}};
    std::map<std::pair<int, int>, int> seen;
    std::map<int, std::pair<int, int>> edge_of;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int e = 5; e <= 10; ++e) {
            const int u = m.NODIX(c, ends[e - 5][0]), v = m.NODIX(c, ends[e - 5][1]), w = m.NODIX(c, e);
            const std::pair<int, int> key(std::min(u, v), std::max(u, v));
            auto [it, fresh] = seen.insert({key, w});
            if (!fresh && it->second != w) return "edge (" + std::to_string(u) + "," + std::to_string(v) + ") has two midside nodes";
            auto [jt, fresh2] = edge_of.insert({w, key});
            if (!fresh2 && jt->second != key) return "node " + std::to_string(w) + " is the midside of two edges";
            if (!m.node_live(w) || !m.in_nodecells(w, c)) return "midside node " + std::to_string(w) + " misses cell " + std::to_string(c);
            const dpoint3 d = m.POS[w] - 0.5 * (m.POS[u] + m.POS[v]);
            if (dot(d, d) > 1e-24) return "midside node " + std::to_string(w) + " off its edge's middle (cell " + std::to_string(c) + " slot " + std::to_string(e) + " ends " + std::to_string(u) + "," + std::to_string(v) + ")";
        }
    }
    return "";
}

// Gives the cells of a higher-order mesh (made with vertices only) their
// other nodes at their natural points of the straight cell, one node per place.
inline void add_high_nodes(coremesh& m) {
    std::map<std::array<long long, 3>, int> made;
    const int np = m.nodes_per_cell;
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int s = 5; s <= np; ++s) {
            double L[4];
            meshbasis::node_natural(m.basis, s, L);
            dpoint3 p{};
            int kind = -1, index = 0;
            for (int v = 0; v < 4; ++v) {
                if (L[v] <= 1e-9) continue;
                const int n = m.NODIX(c, v + 1);
                p = p + L[v] * m.POS[n];
                if (kind == -1) kind = m.NODEKIND[n], index = m.KINDEX[n];
                else if (kind != m.NODEKIND[n] || index != m.KINDEX[n]) kind = 0, index = 0;
            }
            const std::array<long long, 3> key{std::llround(p.x * 1e9), std::llround(p.y * 1e9), std::llround(p.z * 1e9)};
            int& k = made[key];
            if (!k) {
                k = m.new_node(p, 0);
                if (kind > 0) {
                    m.NODEKIND[k] = std::uint8_t(kind);
                    m.KINDEX[k] = index;
                }
            }
            m.NODIX(c, s) = k;
            m.new_nodecell(k, c);
        }
}

// The first fault of the nodes of a straight higher-order mesh: every node
// at its natural point of its cell, listing the cell, no two live nodes at
// one place; "" when none.
inline std::string high_node_fault(const coremesh& m) {
    const int np = m.nodes_per_cell;
    std::map<std::array<long long, 3>, int> at;
    for (int n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const std::array<long long, 3> key{std::llround(m.POS[n].x * 1e9), std::llround(m.POS[n].y * 1e9),
                                           std::llround(m.POS[n].z * 1e9)};
        if (!at.insert({key, n}).second) return "nodes " + std::to_string(at[key]) + " and " + std::to_string(n) + " coincide";
    }
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int s = 5; s <= np; ++s) {
            double L[4];
            meshbasis::node_natural(m.basis, s, L);
            dpoint3 p{};
            for (int v = 0; v < 4; ++v) p = p + L[v] * m.POS[m.NODIX(c, v + 1)];
            const int w = m.NODIX(c, s);
            if (!m.node_live(w) || !m.in_nodecells(w, c)) return "node " + std::to_string(w) + " misses cell " + std::to_string(c);
            const dpoint3 d = m.POS[w] - p;
            if (dot(d, d) > 1e-24) return "node " + std::to_string(w) + " off its place in cell " + std::to_string(c) + " slot " + std::to_string(s);
        }
    }
    return "";
}

inline double total_volume(const coremesh& m) {
    double v = 0;
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) v += m.cell_volume(c);
    return v;
}

inline int live_cells(const coremesh& m) {
    int k = 0;
    for (int c = 1; c <= m.NCELLS; ++c) k += m.cell_live(c);
    return k;
}

// The first conformity fault of a linear tetrahedral mesh, "" when none.
// Negative (periodic or contact) links must name a live cell that links back.
inline std::string conformity_fault(const coremesh& m) {
    std::map<std::array<int, 3>, std::vector<std::pair<int, int>>> faces;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        if (!(m.cell_volume(c) > 0)) return "cell " + std::to_string(c) + " not positive";
        for (int k = 1; k <= 4; ++k) {
            const int n = m.NODIX(c, k);
            if (!m.node_live(n)) return "cell " + std::to_string(c) + " holds a dead node";
            if (!m.in_nodecells(n, c)) return "node " + std::to_string(n) + " misses cell " + std::to_string(c);
        }
        for (int f = 1; f <= 4; ++f) {
            std::array<int, 3> t;
            for (int j = 0; j < 3; ++j) t[size_t(j)] = m.NODIX(c, coremesh::tet_face[f - 1][j]);
            std::sort(t.begin(), t.end());
            faces[t].push_back({c, f});
        }
    }
    for (const auto& [t, list] : faces) {
        const std::string at = " face (" + std::to_string(t[0]) + "," + std::to_string(t[1]) + "," +
                               std::to_string(t[2]) + ")";
        if (list.size() > 2) return "more than two cells share" + at;
        if (list.size() == 2) {
            const auto [c1, f1] = list[0];
            const auto [c2, f2] = list[1];
            if (m.NABOR(c1, f1) != c2 || m.NABOR(c2, f2) != c1) return "cells not linked across" + at;
            continue;
        }
        const auto [c, f] = list[0];
        const int nb = m.NABOR(c, f);
        if (nb > 0) return "open face linked to a cell at" + at;
        if (nb < 0 && (!m.cell_live(-nb) || m.nabor_index(-nb, -c) == 0))
            return "one-sided link at" + at + " of cell " + std::to_string(c);
    }
    for (int n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const lvector& l = m.NODECELLS[n];
        for (int i = 1; i <= l.count(); ++i) {
            const int c = l[i];
            for (int j = 1; j < i; ++j)
                if (l[j] == c) return "node " + std::to_string(n) + " lists a cell twice";
            if (!m.cell_live(c) || m.vertex_index(c, n) == 0)
                return "node " + std::to_string(n) + " lists cell " + std::to_string(c) + " not holding it";
        }
    }
    return "";
}

}  // namespace refinetest3
