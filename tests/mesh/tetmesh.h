// Tetrahedral meshes for the tests of finishing, linearisation and repair:
// a structured cube of six tetrahedra per cell, raising a tet4 mesh to tet10
// or tet20 with shared nodes at the reference places, the volume enclosed by
// the open faces, and a check that every face is linked both ways.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <tuple>

#include "mesh/model/coremesh.h"
#include "tests/mesh/meshfixtures.h"

namespace tetmesh {

// The box [0,a] x [0,b] x [0,c] as n x n x n cells of six positive
// tetrahedra each around the cell's main diagonal; open faces get id 1.
inline void cube6(coremesh& m, int n, double a = 1, double b = 1, double c = 1) {
    auto node = [&](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) m.new_node_xyz(a * i / n, b * j / n, c * k / n, 0);
    static const int paths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                for (const auto& p : paths) {
                    int at[3] = {i, j, k};
                    int v[4];
                    v[0] = node(at[0], at[1], at[2]);
                    for (int s = 0; s < 3; ++s) {
                        at[p[s]] += 1;
                        v[s + 1] = node(at[0], at[1], at[2]);
                    }
                    fixtures::positive_tetra(m, v[0], v[1], v[2], v[3], 1);
                }
    m.resolve_nabors3(0);
    fixtures::mark_boundary(m);
}

// The edge slots of a quadratic or cubic tetrahedron: slot 5 + e joins these vertices.
inline constexpr int edge_ends[6][2] = {{2, 3}, {3, 1}, {1, 2}, {4, 1}, {4, 2}, {4, 3}};

// Fills the edge (and for tet20 face) slots of every live cell of a mesh
// whose basis is tet10 or tet20 but whose cells hold only vertices, with
// nodes shared between cells at the reference places.
inline void raise(coremesh& m) {
    const bool cubic = m.basis == meshbasis::tet20;
    std::map<std::tuple<int, int, int>, int> made;
    auto shared = [&](std::tuple<int, int, int> key, const dpoint3& p) {
        auto it = made.find(key);
        if (it != made.end()) return it->second;
        const int n = m.new_node(p, 0);
        made[key] = n;
        return n;
    };
    const int cells = m.NCELLS;
    for (int c = 1; c <= cells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int e = 0; e < 6; ++e) {
            const int a = m.NODIX(c, edge_ends[e][0]), b = m.NODIX(c, edge_ends[e][1]);
            const dpoint3 &A = m.POS[a], &B = m.POS[b];
            if (!cubic) {
                m.NODIX(c, 5 + e) = shared({std::min(a, b), std::max(a, b), 0}, 0.5 * (A + B));
            } else {
                m.NODIX(c, 5 + e) = shared({a, b, 1}, (2.0 / 3) * A + (1.0 / 3) * B);
                m.NODIX(c, 11 + e) = shared({b, a, 1}, (1.0 / 3) * A + (2.0 / 3) * B);
            }
        }
        if (cubic)
            for (int f = 1; f <= 4; ++f) {
                int v[3];
                for (int j = 0; j < 3; ++j) v[j] = m.NODIX(c, coremesh::tet_face[f - 1][j]);
                std::sort(v, v + 3);
                dpoint3 g = (1.0 / 3) * (m.POS[v[0]] + m.POS[v[1]] + m.POS[v[2]]);
                m.NODIX(c, 16 + f) = shared({v[0], v[1], v[2]}, g);
            }
        for (int k = 5; k <= m.nodes_per_cell; ++k) m.new_nodecell(m.NODIX(c, k), c);
    }
}

// Sum of the signed volumes of the live cells.
inline double total_volume(const coremesh& m) {
    double v = 0;
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) v += m.cell_volume(c);
    return v;
}

// The volume enclosed by the open faces of a tet4 mesh (their table order turns inward).
inline double enclosed_volume(const coremesh& m) {
    double v = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int f = 1; f <= 4; ++f) {
            if (m.NABOR(c, f) != 0) continue;
            const dpoint3& a = m.POS[m.NODIX(c, coremesh::tet_face[f - 1][0])];
            const dpoint3& b = m.POS[m.NODIX(c, coremesh::tet_face[f - 1][1])];
            const dpoint3& d = m.POS[m.NODIX(c, coremesh::tet_face[f - 1][2])];
            v -= dot(a, cross(b, d)) / 6;
        }
    }
    return v;
}

// The first fault of the face links of a tet4 mesh ("" when none): a face
// whose neighbour does not link back or does not hold the same three nodes.
inline std::string link_fault(const coremesh& m) {
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int f = 1; f <= 4; ++f) {
            const int e = m.NABOR(c, f);
            if (e == 0) continue;
            const std::string at = "cell " + std::to_string(c) + " face " + std::to_string(f);
            if (!m.cell_live(e) || m.nabor_index(e, c) == 0) return at + ": no link back";
            const int a = m.NODIX(c, coremesh::tet_face[f - 1][0]);
            const int b = m.NODIX(c, coremesh::tet_face[f - 1][1]);
            const int d = m.NODIX(c, coremesh::tet_face[f - 1][2]);
            if (m.face_side(e, a, d, b) != m.nabor_index(e, c)) return at + ": neighbour face differs";
        }
    }
    return "";
}

// The first fault of the node-cell lists ("" when none): a live cell missing
// from a node's list, or a list entry that is not a live cell holding the node.
inline std::string nodecell_fault(const coremesh& m) {
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int k = 1; k <= m.nodes_per_cell; ++k)
            if (!m.in_nodecells(m.NODIX(c, k), c))
                return "cell " + std::to_string(c) + " missing from node " + std::to_string(m.NODIX(c, k));
    }
    for (int n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const lvector& l = m.NODECELLS[n];
        for (int i = 1; i <= l.count(); ++i)
            if (!m.cell_live(l[i]) || !m.vertex_index(l[i], n))
                return "node " + std::to_string(n) + " lists cell " + std::to_string(l[i]);
    }
    return "";
}

}  // namespace tetmesh
