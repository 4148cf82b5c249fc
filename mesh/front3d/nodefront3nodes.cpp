// Boundary nodes of the three-dimensional front by kind: the look-ups of
// face, edge and joint nodes, and the activation of a surface mesh's
// triangles as shell triangles whose nodes carry their kind and entity.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "base/runtime/rtcontext.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"

namespace {

bool within(const dpoint3& a, const dpoint3& b, const dpoint3& tol) {
    return std::fabs(a.x - b.x) < tol.x && std::fabs(a.y - b.y) < tol.y && std::fabs(a.z - b.z) < tol.z;
}

int kind_node(coremesh& mesh, int kind, const dpoint3& p, int kindex, const dpoint3& tol, int n) {
    const int last = n > 0 ? std::min(n, mesh.NODES) : mesh.NODES;
    for (int i = 1; i <= last; ++i)
        if (mesh.node_live(i) && mesh.NODEKIND[i] == kind && mesh.KINDEX[i] == kindex && within(mesh.POS[i], p, tol))
            return i;
    const int t = mesh.new_node(p, kindex);
    mesh.NODEKIND[t] = std::uint8_t(kind);
    return t;
}

// The shell's nodes in cubic cells of the largest tolerance, so a look-up
// reads the 27 cells around a point rather than every node.
struct shell_index {
    double cell = 0;
    std::unordered_map<std::uint64_t, std::vector<int>> cells;
    explicit shell_index(const dpoint3& tol) : cell(std::max({tol.x, tol.y, tol.z})) {}
    std::int64_t coord(double v) const { return cell > 0 ? std::int64_t(std::floor(v / cell)) : 0; }
    static std::uint64_t key(std::int64_t i, std::int64_t j, std::int64_t k) {
        const auto u = [](std::int64_t v) { return std::uint64_t(v) & 0x1fffff; };
        return u(i) | u(j) << 21 | u(k) << 42;
    }
    void add(const shell3& s, int n) {
        const dpoint3& p = s.nodes[size_t(n)];
        cells[key(coord(p.x), coord(p.y), coord(p.z))].push_back(n);
    }
    // The first node (lowest number) of the kind and entity within tol of p; 0 none.
    int find(const shell3& s, int kind, int kindex, const dpoint3& p, const dpoint3& tol) const {
        const std::int64_t ci = coord(p.x), cj = coord(p.y), ck = coord(p.z);
        int best = 0;
        for (std::int64_t i = ci - 1; i <= ci + 1; ++i)
            for (std::int64_t j = cj - 1; j <= cj + 1; ++j)
                for (std::int64_t k = ck - 1; k <= ck + 1; ++k) {
                    const auto it = cells.find(key(i, j, k));
                    if (it == cells.end()) continue;
                    for (int n : it->second)
                        if ((best == 0 || n < best) && s.kind[size_t(n)] == kind && s.kindex[size_t(n)] == kindex &&
                            within(s.nodes[size_t(n)], p, tol))
                            best = n;
                }
        return best;
    }
};

}  // namespace

int nodefront3::face_node(coremesh& mesh, const dpoint3& p, int kindex, const dpoint3& tol, int n) {
    return kind_node(mesh, 3, p, kindex, tol, n);
}

int nodefront3::edge_node(coremesh& mesh, const dpoint3& p, int kindex, const dpoint3& tol, int n) {
    return kind_node(mesh, 2, p, kindex, tol, n);
}

int nodefront3::joint_node(coremesh& mesh, const dpoint3& p, int kindex, const dpoint3& tol, int n) {
    return kind_node(mesh, 1, p, kindex, tol, n);
}

int activate_face(shell3& shell, const compmesh& surface, int filter, int face_number, bool reverse,
                  const dpoint3& tol, int front_region, int back_region) {
    QV_TRACE("nodefront3::activate_face");
    // Nodes pushed without a kind are face nodes of no face.
    shell.kind.resize(shell.nodes.size(), 3);
    shell.kindex.resize(shell.nodes.size(), 0);
    shell.spacing.resize(shell.nodes.size(), 0);
    const int entry = int(shell.nodes.size()) - 1;
    const bool all = entry == 0;  // a shell without nodes searches what this call adds
    shell_index index(tol);
    for (int i = 1; i <= entry; ++i) index.add(shell, i);
    std::vector<int> map(size_t(std::max(surface.NODES, 0)) + 1, 0);
    const bool scaled = surface.keep_scale && surface.SCALE.count() >= surface.NODES;
    int added = 0;
    for (int t = 1; t <= surface.NCELLS; ++t) {
        if (!surface.cell_live(t)) continue;
        if (filter > 0 && surface.CELLREG[t] != filter) continue;
        const int v[3] = {surface.NODIX(t, 1), surface.NODIX(t, 2), surface.NODIX(t, 3)};
        if (v[0] <= 0 || v[1] <= 0 || v[2] <= 0 || v[0] > surface.NODES || v[1] > surface.NODES ||
            v[2] > surface.NODES)
            continue;
        int y[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const int x = v[k];
            if (map[size_t(x)]) {
                y[k] = map[size_t(x)];
                continue;
            }
            const dpoint3& p = surface.POS[x];
            int kind = surface.NODEKIND[x], entity = surface.KINDEX[x];
            dpoint3 near = tol;
            if (kind != 1 && kind != 2) {
                kind = 3;
                entity = face_number;
                if (filter > 0) {
                    // A sheet's own node: reused only where a node of the face lies on it.
                    const double h = std::min(norm(surface.POS[v[(k + 1) % 3]] - p), norm(surface.POS[v[(k + 2) % 3]] - p));
                    near = {h * 1e-5, h * 1e-5, h * 1e-5};
                }
            }
            int n = index.find(shell, kind, entity, p, near);
            if (n == 0) {
                n = shell.add_node(p, 0, kind, entity);
                if (all) index.add(shell, n);
            }
            if (scaled && surface.SCALE[x] > 0) shell.spacing[size_t(n)] = surface.SCALE[x];
            map[size_t(x)] = n;
            y[k] = n;
        }
        if (y[0] == y[1] || y[1] == y[2] || y[0] == y[2]) continue;  // collapsed within the tolerance
        if (reverse) std::swap(y[0], y[2]);
        shell.tris.push_back({y[0], y[1], y[2], front_region, back_region, face_number});
        ++added;
    }
    return added;
}
