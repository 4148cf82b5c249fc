// Three-dimensional mesh repair (see repair3.h).
#include "mesh/repair3d/repair3.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <unordered_set>

#include "base/runtime/clocks.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "mesh/improve/relaxer.h"
#include "mesh/model/finish3.h"
#include "mesh/refine/refine3.h"
#include "mesh/repair3d/ringfill.h"
#include "numeric/geometry/segment.h"

namespace {

// The edges of a tetrahedron by vertex slots; edges i and i + 3 are opposite.
const int cell_edges[6][2] = {{2, 3}, {3, 1}, {1, 2}, {4, 1}, {4, 2}, {4, 3}};
// A fifth of the volume of a regular tetrahedron of unit edge (its volume is 0.11785).
constexpr double least_share = 0.2 * 0.11785;

// The two vertices of cell c other than a and b, in slot order.
void other_two(const coremesh& m, int c, int a, int b, int& p, int& q) {
    p = q = 0;
    for (int k = 1; k <= 4; ++k) {
        const int v = m.NODIX(c, k);
        if (v == a || v == b) continue;
        (p ? q : p) = v;
    }
}

bool holds(const coremesh& m, int c, int n) { return m.vertex_index(c, n) != 0; }

// The spacing of an edge: the mean SCALE of its ends, else its length.
double edge_spacing(const compmesh& m, int a, int b) {
    if (m.SCALE.count() >= std::max(a, b) && m.SCALE[a] > 0 && m.SCALE[b] > 0) return 0.5 * (m.SCALE[a] + m.SCALE[b]);
    return norm(m.POS[a] - m.POS[b]);
}

// Whether the edge (a, b) was removed since the removed-edge lists were emptied.
bool removed_before(const compmesh& m, int a, int b) {
    const int n = std::min(m.DONEPAIR1.count(), m.DONEPAIR2.count());
    for (int i = 1; i <= n; ++i) {
        const int x = m.DONEPAIR1[i], y = m.DONEPAIR2[i];
        if ((x == a && y == b) || (x == b && y == a)) return true;
    }
    return false;
}

// The removed-edge lists of a mesh as a set, for a scan that makes many
// removals: each removal looks up the chords of its ring fill, and the lists
// grow by one edge a removal.  sync takes in what was appended since.
class removed_set {
public:
    explicit removed_set(const compmesh& m) { sync(m); }
    void sync(const compmesh& m) {
        const int n = std::min(m.DONEPAIR1.count(), m.DONEPAIR2.count());
        if (n < taken_) keys_.clear(), taken_ = 0;
        for (; taken_ < n; ++taken_) keys_.insert(key(m.DONEPAIR1[taken_ + 1], m.DONEPAIR2[taken_ + 1]));
    }
    bool holds(int a, int b) const { return keys_.count(key(a, b)) != 0; }

private:
    static std::uint64_t key(int a, int b) {
        return (std::uint64_t(std::uint32_t(std::min(a, b))) << 32) | std::uint32_t(std::max(a, b));
    }
    std::unordered_set<std::uint64_t> keys_;
    int taken_ = 0;
};

// The volume of cell c with its vertex `from` moved to p.
double moved_volume(const coremesh& m, int c, int from, const dpoint3& p) {
    dpoint3 v[4];
    for (int k = 0; k < 4; ++k) {
        const int n = m.NODIX(c, k + 1);
        v[k] = n == from ? p : m.POS[n];
    }
    return coremesh::tet_volume(v[0], v[1], v[2], v[3]);
}

// Collapses the sliver c by splitting its opposite edges (a1, b1) and
// (a2, b2) at their midpoints and merging the two new nodes at the first
// midpoint; false, with the mesh unchanged, when a cell of the result would
// not have positive volume or an edge's cells do not close around it.
bool collapse_sliver(compmesh& m, int c, int a1, int b1, int a2, int b2, double size) {
    QV_TRACE("compmesh3::collapse_sliver");
    lvector r1, r2;
    if (!compmesh3::edge_cells(m, a1, b1, r1) || !compmesh3::edge_cells(m, a2, b2, r2)) return false;
    const dpoint3 p = 0.5 * (m.POS[a1] + m.POS[b1]);
    const double least = 1e-9 * size * size * size;
    // The halves of every cell around either edge, with the merged node at p.
    const lvector* rings[2] = {&r1, &r2};
    const int ends[2][2] = {{a1, b1}, {a2, b2}};
    for (int r = 0; r < 2; ++r)
        for (int i = 1; i <= rings[r]->count(); ++i) {
            const int x = (*rings[r])[i];
            if (x == c) continue;
            if (!(moved_volume(m, x, ends[r][1], p) > least) || !(moved_volume(m, x, ends[r][0], p) > least))
                return false;
        }
    const int m1 = corerefine::split_edge3(m, a1, b1);
    const int m2 = corerefine::split_edge3(m, a2, b2);
    if (!m1 || !m2) Thrower::internal_error("Broken Node Ring!");
    lvector l1, l2;
    m.collapse_pair(m1, m2, l1, l2);
    m.cellfinder.built = 0;
    return true;
}

bool grid_debug(const compmesh& m) { return m.pde && m.pde->debug_grid(); }

constexpr double degrees = 180 / 3.14159265358979323846;

// The dihedral angle of a regular tetrahedron, degrees.
constexpr double regular_angle = 70.528779365509308;

// The shape of tetrahedron (a, b, c, d): the lesser of its least dihedral
// angle over a regular cell's and its radius ratio 3 r_in / r_out, both 1
// for a regular cell; -1 when its volume is not above least (flat,
// inverted or too small).  The radius ratio keeps a move that lifts the
// angles from making a needle.
double least_angle(const dpoint3& a, const dpoint3& b, const dpoint3& c, const dpoint3& d, double least) {
    const dpoint3 x[4] = {a, b, c, d};
    const double v6 = 6 * coremesh::tet_volume(a, b, c, d);
    if (!(v6 > 6 * least)) return -1;
    // Outward face normals; the dihedral angle at the edge shared by faces
    // i and j is pi less the angle between their normals.
    dpoint3 n[4];
    double area = 0;
    for (int i = 0; i < 4; ++i) {
        const dpoint3 &p = x[(i + 1) % 4], &q = x[(i + 2) % 4], &r = x[(i + 3) % 4];
        dpoint3 v = cross(q - p, r - p);
        if (dot(v, x[i] - p) > 0) v = -1.0 * v;
        const double l = norm(v);
        if (!(l > 0)) return -1;
        area += 0.5 * l;
        n[i] = (1 / l) * v;
    }
    double most = -1;  // the largest cosine of an interior angle
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) most = std::max(most, -dot(n[i], n[j]));
    const double angle = std::acos(std::clamp(most, -1.0, 1.0)) * degrees;
    const dpoint3 e1 = b - a, e2 = c - a, e3 = d - a;
    const dpoint3 w = dot(e1, e1) * cross(e2, e3) + dot(e2, e2) * cross(e3, e1) + dot(e3, e3) * cross(e1, e2);
    const double r_in = v6 / (2 * area), r_out = norm(w) / (2 * v6);
    return std::min(angle / regular_angle, 3 * r_in / r_out);
}

double cell_angle(const compmesh& m, int c, double least) {
    return least_angle(m.POS[m.NODIX(c, 1)], m.POS[m.NODIX(c, 2)], m.POS[m.NODIX(c, 3)], m.POS[m.NODIX(c, 4)], least);
}

// The least shape of the cells of a list.
double list_angle(const compmesh& m, const lvector& cells, double least) {
    double q = 180;
    for (int i = 1; i <= cells.count(); ++i) q = std::min(q, cell_angle(m, cells[i], least));
    return q;
}

// The mean shape of the cells of a list, and of cells given by their nodes.
double mean_shape(const compmesh& m, const lvector& cells, double least) {
    double sum = 0;
    for (int i = 1; i <= cells.count(); ++i) sum += cell_angle(m, cells[i], least);
    return sum / std::max(cells.count(), 1);
}
double mean_shape(const compmesh& m, const std::vector<std::array<int, 4>>& tets, double least) {
    double sum = 0;
    for (const auto& t : tets) sum += least_angle(m.POS[t[0]], m.POS[t[1]], m.POS[t[2]], m.POS[t[3]], least);
    return sum / double(std::max<size_t>(tets.size(), 1));
}

// A volume below which a cell of spacing h counts as flat.
double flat_volume(double h) { return 1e-6 * h * h * h; }

// The cell's spacing: its longest edge.
double cell_size(const compmesh& m, int c) {
    double l = 0;
    for (int i = 0; i < 6; ++i)
        l = std::max(l, norm(m.POS[m.NODIX(c, cell_edges[i][0])] - m.POS[m.NODIX(c, cell_edges[i][1])]));
    return l;
}

// Removes the interior edge (a, b) when the best triangulation of its ring
// (the one whose worst cell has the largest least shape, found over every
// triangulation by dynamic programming) beats the cells around it in least
// shape without lowering their mean; true when removed.
bool lift_by_edge(compmesh& m, int a, int b, double size) {
    lvector cells, ring;
    int apex1, apex2;
    if (!compmesh3::edge_ring(m, a, b, cells, ring, apex1, apex2)) return false;
    const int n = ring.count();
    if (n > 12) return false;
    const int region = m.CELLREG[cells[1]];
    for (int i = 2; i <= cells.count(); ++i)
        if (m.CELLREG[cells[i]] != region) return false;
    const double least = flat_volume(size);
    const double before = list_angle(m, cells, least);
    lvector blocked;
    compmesh3::block_blinks(m, blocked, ring);
    auto chord_blocked = [&](int i, int j) {
        if (j == i + 1 || (i == 1 && j == n)) return false;
        return blocked.find(i * 256 + j) != 0;
    };
    // best[i][j]: the best worst angle over triangulations of ring i..j; pick[i][j] its apex.
    double best[13][13];
    int pick[13][13];
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) best[i][j] = 180, pick[i][j] = 0;
    for (int len = 2; len < n; ++len)
        for (int i = 1; i + len <= n; ++i) {
            const int j = i + len;
            best[i][j] = -2;
            if (chord_blocked(i, j)) continue;
            for (int k = i + 1; k < j; ++k) {
                const double sub = std::min(best[i][k], best[k][j]);
                if (!(sub > best[i][j])) continue;
                const dpoint3 &pi = m.POS[ring[i]], &pk = m.POS[ring[k]], &pj = m.POS[ring[j]];
                const double q = std::min({sub, least_angle(pk, pi, pj, m.POS[apex1], least),
                                           least_angle(pk, pj, pi, m.POS[apex2], least)});
                if (q > best[i][j]) best[i][j] = q, pick[i][j] = k;
            }
        }
    if (!(best[1][n] > before) || !(best[1][n] > 0)) return false;
    std::vector<std::array<int, 4>> tets;
    std::vector<std::array<int, 2>> todo = {{1, n}};
    for (size_t t = 0; t < todo.size() && t < 64; ++t) {
        const int i = todo[t][0], j = todo[t][1];
        if (j - i < 2) continue;
        const int k = pick[i][j];
        tets.push_back({ring[k], ring[i], ring[j], apex1});
        tets.push_back({ring[k], ring[j], ring[i], apex2});
        todo.push_back({i, k});
        todo.push_back({k, j});
    }
    if (int(tets.size()) != 2 * (n - 2)) return false;
    if (!(mean_shape(m, tets, least) >= mean_shape(m, cells, least))) return false;
    compmesh3::replace_cells(m, cells, tets);
    return true;
}

// Replaces cell c and its neighbour across side k by three cells around
// the edge joining their opposite nodes when that lifts their least shape
// without lowering their mean; true when replaced.
bool lift_by_face(compmesh& m, int c, int k, double size) {
    const int e = m.NABOR(c, k);
    if (e <= 0 || !m.cell_live(e) || m.CELLREG[e] != m.CELLREG[c] || m.BDID(c, k) != 0) return false;
    const int p = m.NODIX(c, k);
    int f[3];
    for (int i = 0; i < 3; ++i) f[i] = m.NODIX(c, coremesh::tet_face[k - 1][i]);
    int q = 0;
    for (int i = 1; i <= 4; ++i) {
        const int v = m.NODIX(e, i);
        if (v != f[0] && v != f[1] && v != f[2]) q = v;
    }
    if (q == 0 || q == p || compmesh3::common_face(m, p, q) > 0) return false;
    // The face's nodes ordered so that (f0, f1, f2, p) has positive volume.
    if (!(m.node_volume(f[0], f[1], f[2], p) > 0)) std::swap(f[1], f[2]);
    const double least = flat_volume(size);
    lvector cells;
    cells.append2(c, e);
    const double before = list_angle(m, cells, least);
    std::vector<std::array<int, 4>> tets;
    double after = 180;
    for (int i = 0; i < 3; ++i) {
        const int x = f[i], y = f[(i + 1) % 3];
        after = std::min(after, least_angle(m.POS[x], m.POS[y], m.POS[q], m.POS[p], least));
        tets.push_back({x, y, q, p});
    }
    if (!(after > before) || !(after > 0)) return false;
    if (!(mean_shape(m, tets, least) >= mean_shape(m, cells, least))) return false;
    compmesh3::replace_cells(m, cells, tets);
    return true;
}

// Moves the interior node v to where the least shape of its cells is
// largest among a few trial points (the centre of its neighbours, then a
// shrinking pattern search); no cell of the node loses more than 0.1 of its
// shape or goes from at least limit to below it.  True when it moved.
bool lift_by_node(compmesh& m, int v, double size, double limit) {
    if (!m.node_live(v) || m.NODEKIND[v] != 0) return false;
    const lvector& around = m.NODECELLS[v];
    const int nc = around.count();
    if (nc < 4 || nc > 200) return false;
    const double least = flat_volume(size);
    double was[200];
    for (int i = 1; i <= nc; ++i) was[i - 1] = cell_angle(m, around[i], least);
    // The least shape of the node's cells with the node at x; -1 when a
    // good cell would turn bad.
    auto star = [&](const dpoint3& x) {
        double q = 180;
        for (int i = 1; i <= nc && q > -1; ++i) {
            const int c = around[i];
            dpoint3 y[4];
            for (int k = 0; k < 4; ++k) {
                const int n = m.NODIX(c, k + 1);
                y[k] = n == v ? x : m.POS[n];
            }
            const double s = least_angle(y[0], y[1], y[2], y[3], least);
            if (s < std::min(was[i - 1], std::max(limit, was[i - 1] - 0.1))) return -1.0;
            q = std::min(q, s);
        }
        return q;
    };
    const dpoint3 start = m.POS[v];
    dpoint3 at = start;
    const double q_start = star(at);
    double q0 = q_start;
    auto better = [&](const dpoint3& x) {
        const double q = star(x);
        if (!(q > q0)) return false;
        at = x, q0 = q;
        return true;
    };
    lvector nabors;
    m.node_nabors(nabors, v);
    dpoint3 centre{0, 0, 0};
    for (int i = 1; i <= nabors.count(); ++i) centre = centre + m.POS[nabors[i]];
    if (nabors.count() > 0) better((1.0 / nabors.count()) * centre);
    const dpoint3 dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    double step = 0.1 * size;
    for (int round = 0; round < 24 && step > 1e-3 * size; ++round) {
        bool moved = false;
        for (const dpoint3& d : dirs) moved = better(at + step * d) || moved;
        if (!moved) step *= 0.5;
    }
    if (!(q0 > q_start)) return false;
    m.POS[v] = at;
    return true;
}

}  // namespace

bool compmesh3::edge_cells(compmesh& m, int a, int b, lvector& cells) {
    QV_TRACE("compmesh3::edge_cells");
    nvector edges;
    // A closed ring of at least three cells; an open chain (a boundary edge) is no ring.
    if (corerefine::order_cells(m, cells, edges, a, b) == 1 && cells.count() >= 3) return true;
    cells.set_count(0);
    return false;
}

void compmesh3::block_blinks(const compmesh& m, lvector& blocked, const lvector& ring) {
    blocked.set_count(0);
    const int n = ring.count();
    for (int i = 1; i <= n; ++i)
        for (int j = i + 2; j <= n; ++j) {
            if (i == 1 && j == n) continue;
            if (common_face(m, ring[i], ring[j]) > 0) blocked.append(i * 256 + j);
        }
}

bool compmesh3::edge_ring(compmesh& m, int a, int b, lvector& cells, lvector& ring, int& apex1, int& apex2) {
    ring.set_count(0);
    if (!edge_cells(m, a, b, cells)) return false;
    const int n = cells.count();
    int p, q;
    other_two(m, cells[1], a, b, p, q);
    if (!holds(m, cells[n], p)) {
        if (!holds(m, cells[n], q)) Thrower::internal_error("Can't Orient Node Ring!");
        std::swap(p, q);
    }
    ring.append2(p, q);
    for (int k = 2; k <= n - 1; ++k) {
        int x, y;
        other_two(m, cells[k], a, b, x, y);
        if (x == ring.last()) ring.append(y);
        else if (y == ring.last()) ring.append(x);
        else Thrower::internal_error("Broken Node Ring!");
    }
    apex1 = a, apex2 = b;
    if (!(m.node_volume(ring[1], ring[2], a, b) > 0)) std::swap(apex1, apex2);
    return true;
}

void compmesh3::replace_cells(compmesh& m, const lvector& cells, const std::vector<std::array<int, 4>>& tets) {
    QV_TRACE("compmesh3::replace_cells");
    const int n = cells.count();
    const int region = m.CELLREG[cells[1]], material = m.CELLMAT[cells[1]];
    lmatrix& faces = m.workmatrix;  // kept from call to call
    m.boundary_faces(faces, cells);
    // The old cells leave the node lists and are reused; new cells are
    // added or the surplus killed.
    for (int i = 1; i <= n; ++i)
        for (int k = 1; k <= 4; ++k) m.drop_nodecell(m.NODIX(cells[i], k), cells[i]);
    const int wanted = int(tets.size());
    lvector made;
    for (int i = 1; i <= n && i <= wanted; ++i) made.append(cells[i]);
    for (int i = wanted + 1; i <= n; ++i) {
        for (int k = 1; k <= 4; ++k) {
            const int e = m.NABOR(cells[i], k);
            if (e > 0) m.replace_nabor(e, cells[i], 0);
            m.NABOR(cells[i], k) = 0;
        }
        m.kill_cell(cells[i]);
    }
    while (made.count() < wanted) made.append(m.new_cell(region));
    for (int i = 1; i <= made.count(); ++i) {
        const int c = made[i];
        for (int k = 1; k <= 4; ++k) {
            m.NABOR(c, k) = 0;
            m.BDID(c, k) = 0;
        }
        m.CELLFLAGS[c] = cell_alive;
        m.CELLREG[c] = region;
        m.CELLMAT[c] = material;
        m.XBASIS[c] = m.linear_basis;
        const auto& t = tets[size_t(i - 1)];
        m.set_nodes4(c, t[0], t[1], t[2], t[3]);
    }
    // The node lists take the cells in pairs, slot by slot, the order the
    // edge swap has always used (later scans walk the lists in this order).
    for (int i = 1; i <= made.count(); i += 2)
        for (int k = 1; k <= 4; ++k)
            for (int j = i; j <= std::min(i + 1, made.count()); ++j) m.new_nodecell(m.NODIX(made[j], k), made[j]);
    // The new cells fill the old ones' place: every outer side of the group
    // meets one new cell, so linking the new cells links the group's
    // neighbours too.
    lvector scratch;
    for (int i = 1; i <= made.count(); ++i) m.find_neighbors(made[i], scratch);
    if (faces.rows() > 0) m.restore_bdids(faces, made);
    for (int i = 1; i <= made.count(); ++i) m.mark_boundary_sides(made[i]);
    m.cellfinder.built = 0;
}

namespace {

// swap_edge telling in listed whether an edge of the removed-edge lists
// (looked up in removed when given) stood in the way; a removal refused for
// any other reason is refused again while the cells of a, their nodes'
// places and spacings stand and the factor is no larger.
bool remove_edge(compmesh& m, int a, int b, double factor, bool& listed, const removed_set* removed) {
    QV_TRACE("compmesh3::swap_edge");
    listed = false;
    if (a == b || !m.node_live(a) || !m.node_live(b)) return false;
    const double h = edge_spacing(m, a, b);
    lvector cells, ring;
    int apex1, apex2;
    if (!compmesh3::edge_ring(m, a, b, cells, ring, apex1, apex2)) return false;
    const int n = cells.count();
    const int region = m.CELLREG[cells[1]];
    for (int i = 2; i <= n; ++i)
        if (m.CELLREG[cells[i]] != region) return false;
    if (ring.count() > 9) return false;
    // Every fill's chords are k - 3 diagonals of the ring: when even the
    // k - 3 shortest have too large an rms, no fill passes.
    if (const int k = ring.count(); k >= 4) {
        double d2[27];
        int count = 0;
        for (int i = 1; i <= k; ++i)
            for (int j = i + 2; j <= k; ++j)
                if (!(i == 1 && j == k)) {
                    const dpoint3 d = m.POS[ring[i]] - m.POS[ring[j]];
                    d2[count++] = dot(d, d);
                }
        std::partial_sort(d2, d2 + (k - 3), d2 + count);
        double least = 0;
        for (int i = 0; i < k - 3; ++i) least += d2[i];
        const double limit = h * factor * (1 + 1e-9);
        if (least / (k - 3) >= limit * limit) return false;
    }

    lvector blocked;
    compmesh3::block_blinks(m, blocked, ring);
    thread_local ringfill fill;  // its containers kept from removal to removal
    const int t = fill.fill_ring(m, apex1, ring, blocked, 0);
    if (t == 0 || !(fill.quality < h * factor)) return false;
    // Every new cell is measured before anything changes: none may be small,
    // flat or inverted, and no removed edge may come back.
    const double least = least_share * h * h * h;
    std::vector<std::array<int, 4>> tets;
    for (int j = 1; j <= t; ++j) {
        const int t1 = fill.triangles(j, 1), t2 = fill.triangles(j, 2), t3 = fill.triangles(j, 3);
        const double v1 = m.node_volume(t2, t1, t3, apex1), v2 = m.node_volume(t2, t3, t1, apex2);
        if (!(v1 > 0 && v2 > 0 && v1 >= least && v2 >= least)) return false;
        if (removed ? removed->holds(t1, t3) : removed_before(m, t1, t3)) {
            listed = true;
            return false;
        }
        tets.push_back({t2, t1, t3, apex1});
        tets.push_back({t2, t3, t1, apex2});
    }
    compmesh3::replace_cells(m, cells, tets);
    m.DONEPAIR1.append(apex1);
    m.DONEPAIR2.append(apex2);
    return true;
}

}  // namespace

bool compmesh3::swap_edge(compmesh& m, int a, int b, double factor) {
    bool listed = false;
    return remove_edge(m, a, b, factor, listed, nullptr);
}

namespace {

std::array<int, 4> cell_row(const coremesh& m, int c) {
    if (c > m.NCELLS || !m.cell_live(c)) return {0, 0, 0, 0};
    return {m.NODIX(c, 1), m.NODIX(c, 2), m.NODIX(c, 3), m.NODIX(c, 4)};
}

bool same_place(const dpoint3& a, const dpoint3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Below this many cells or nodes a scan measures on the calling thread.
constexpr int shared_measures = 4096;

// Runs measure(i, worker) for i = 1 .. n, shared out on the mesh's pool
// when it has several workers and n is large (worker 1 .. count), else on
// this thread as worker 1.  Each i must write only what belongs to it.
template <class F>
void measure_all(const compmesh& m, int n, F&& measure) {
    ServiceThreadVector* pool = n >= shared_measures ? m.check_workers() : nullptr;
    if (!pool || pool->count() < 2) {
        for (int i = 1; i <= n; ++i) measure(i, 1);
        return;
    }
    auto job = [](void* a, int lo, int hi, int w) {
        F& f = *static_cast<F*>(a);
        for (int i = lo; i <= hi; ++i) f(i, w);
    };
    pool->run(job, &measure, n, "compmesh3::measure_all");
}

// Whether the cell of nodes v[1..4] is far from flat: positive volume and
// its opposite edges no nearer than 0.4 of its shortest edge (the flat-cell
// scan's test, in its order).
bool roomy_cell(const compmesh& m, const int* v) {
    double L[6];
    int shortest = 0;
    for (int i = 0; i < 6; ++i) {
        L[i] = norm(m.POS[v[cell_edges[i][0]]] - m.POS[v[cell_edges[i][1]]]);
        if (L[i] < L[shortest]) shortest = i;
    }
    double gmin = 1e300;
    for (int i = 0; i < 3; ++i)
        gmin = std::min(gmin, segment_gap3(m.POS[v[cell_edges[i][0]]], m.POS[v[cell_edges[i][1]]],
                                           m.POS[v[cell_edges[i + 3][0]]], m.POS[v[cell_edges[i + 3][1]]]));
    return m.node_volume(v[1], v[2], v[3], v[4]) > 0 && gmin >= 0.4 * L[shortest];
}

// The longest edge of interior node n to a node it shares no domain face
// with, over the geometric mean of their spacings (squared), into the memo.
void measure_leg(const compmesh& m, int n, int last, lvector& around, compmesh3::scan_memo& memo) {
    m.node_nabors(around, n);
    double best = 0;
    int far = 0;
    for (int i = 1; i <= around.count(); ++i) {
        const int o = around[i];
        if (o < 1 || o > last || compmesh3::common_face(m, n, o) > 0) continue;
        const dpoint3 d = m.POS[n] - m.POS[o];
        const double r = dot(d, d) / (m.SCALE[n] * m.SCALE[o]);
        if (r > best * (1 + 1e-9)) best = r, far = o;  // a tie within a hair goes to the first
    }
    memo.best[size_t(n)] = best;
    memo.far[size_t(n)] = far;
    memo.refused[size_t(n)] = 0;
    memo.fresh[size_t(n)] = 1;
}

// The nodes whose place or spacing differs from the memo's (every node the
// memo has not seen), which it then takes; marks each such node in moved.
void take_places(const compmesh& m, compmesh3::scan_memo& memo, std::vector<char>& moved) {
    const size_t nodes = size_t(m.NODES) + 1, known = memo.at.size();
    const bool spaced = m.SCALE.count() >= m.NODES;
    moved.assign(nodes, 0);
    memo.at.resize(nodes);
    memo.scale.resize(nodes, 0.0);
    for (size_t n = 1; n < nodes; ++n) {
        const dpoint3& p = m.POS[int(n)];
        const double h = spaced ? m.SCALE[int(n)] : 0.0;
        if (n < known && same_place(memo.at[n], p) && memo.scale[n] == h) continue;
        moved[n] = 1;
        memo.at[n] = p;
        memo.scale[n] = h;
    }
}

}  // namespace

int compmesh3::scan_flat_cells(compmesh& m, int region) {
    scan_memo none;
    return scan_flat_cells(m, region, none);
}

int compmesh3::scan_flat_cells(compmesh& m, int region, scan_memo& memo) {
    QV_TRACE("compmesh3::scan_flat_cells");
    const std::uint32_t t0 = cpu_msec(0);
    int repairs = 0, seen = 0;
    // A cell measured good holds while its row and its nodes' places do:
    // the repairs move no node that was there before them, and a cell they
    // change has a new row.
    std::vector<char> moved;
    take_places(m, memo, moved);
    memo.rows.resize(size_t(m.NCELLS) + 1, {0, 0, 0, 0});
    memo.fresh.resize(size_t(m.NCELLS) + 1, 0);
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!memo.fresh[size_t(c)]) continue;
        const std::array<int, 4> now = cell_row(m, c);
        if (now != memo.rows[size_t(c)]) memo.fresh[size_t(c)] = 0;
        else
            for (int v : now)
                if (v > 0 && moved[size_t(v)]) memo.fresh[size_t(c)] = 0;
    }
    removed_set removed(m);
    // Cells made by the repairs are not scanned again in this pass.
    const int last = m.NCELLS;
    // The cells to measure are measured first on the pool: a cell found far
    // from flat keeps its row in the memo and is taken as measured when its
    // turn comes with the same row (a repair before it gives a cell it
    // changes a new row and moves no node that was there).
    std::vector<char> roomy(size_t(last) + 1, 0);
    measure_all(m, last, [&](int c, int) {
        if (memo.fresh[size_t(c)] || !m.cell_live(c) || (region > 0 && m.CELLREG[c] != region)) return;
        int v[5];
        for (int k = 1; k <= 4; ++k) v[k] = m.NODIX(c, k);
        if (!roomy_cell(m, v)) return;
        memo.rows[size_t(c)] = {v[1], v[2], v[3], v[4]};
        roomy[size_t(c)] = 1;
    });
    for (int c = 1; c <= last; ++c) {
        if (!m.cell_live(c) || (region > 0 && m.CELLREG[c] != region)) continue;
        if (++seen % 4096 == 0) m.test_interrupt();
        int v[5];
        for (int k = 1; k <= 4; ++k) v[k] = m.NODIX(c, k);
        const std::array<int, 4> row{v[1], v[2], v[3], v[4]};
        if (memo.fresh[size_t(c)] && memo.rows[size_t(c)] == row) continue;
        if (roomy[size_t(c)] && memo.rows[size_t(c)] == row) {
            memo.fresh[size_t(c)] = 1;
            continue;
        }
        double L[6];
        int face[6], shortest = 0;
        for (int i = 0; i < 6; ++i) {
            const int a = v[cell_edges[i][0]], b = v[cell_edges[i][1]];
            L[i] = norm(m.POS[a] - m.POS[b]);
            if (L[i] < L[shortest]) shortest = i;
            face[i] = common_face(m, a, b);
        }
        const double Ls = L[shortest];
        const double V = m.node_volume(v[1], v[2], v[3], v[4]);
        double gmin = 1e300, gfree = 1e300;
        int free_pair = -1;
        for (int i = 0; i < 3; ++i) {
            const double g = segment_gap3(m.POS[v[cell_edges[i][0]]], m.POS[v[cell_edges[i][1]]],
                                          m.POS[v[cell_edges[i + 3][0]]], m.POS[v[cell_edges[i + 3][1]]]);
            gmin = std::min(gmin, g);
            if (face[i] == 0 && face[i + 3] == 0 && g < gfree) {
                gfree = g;
                free_pair = i;
            }
        }
        // A flat or inverted cell is never good.
        if (V > 0 && gmin >= 0.4 * Ls) {
            memo.rows[size_t(c)] = row;
            memo.fresh[size_t(c)] = 1;
            continue;
        }
        memo.fresh[size_t(c)] = 0;
        bool done = false;
        for (int attempt = 0; attempt < 6 && !done; ++attempt) {
            int e = -1;
            // Edges of one length within a hair tie to the first, in any unit.
            for (int i = 0; i < 6; ++i)
                if (face[i] == 0 && (e < 0 || L[i] > L[e] * (1 + 1e-9))) e = i;
            if (e < 0) break;
            bool listed = false;
            done = remove_edge(m, v[cell_edges[e][0]], v[cell_edges[e][1]], 2.0, listed, &removed);
            if (done) removed.sync(m);
            L[e] *= 0.01;
        }
        if (done) {
            ++repairs;
            continue;
        }
        if (free_pair < 0 || (V > 0 && gfree >= 0.05 * Ls)) continue;
        const int i = free_pair;
        double size = 0;
        for (double l : L) size = std::max(size, l);
        if (collapse_sliver(m, c, v[cell_edges[i][0]], v[cell_edges[i][1]], v[cell_edges[i + 3][0]],
                            v[cell_edges[i + 3][1]], size))
            ++repairs;
    }
    if (grid_debug(m))
        std::fprintf(current_context()->log_stream, "SCAN_FLAT_CELLS TIME = %d MS\n", int(cpu_msec(t0)));
    return repairs;
}

int compmesh3::scan_legs3(compmesh& m, double ratio, int region) {
    scan_memo none;
    return scan_legs3(m, ratio, region, none);
}

int compmesh3::scan_legs3(compmesh& m, double ratio, int region, scan_memo& memo) {
    QV_TRACE("compmesh3::scan_legs3");
    const std::uint32_t t0 = cpu_msec(0);
    int removed = 0, seen = 0;
    const int last = m.NODES;
    if (m.SCALE.count() < last) return 0;
    // A node's longest edge is measured again when one of its cells changed
    // (the nodes of every changed row, old and new) or a node of its cells
    // moved or took another spacing.
    std::vector<char> moved;
    take_places(m, memo, moved);
    memo.best.resize(size_t(last) + 1, 0.0);
    memo.far.resize(size_t(last) + 1, 0);
    memo.refused.resize(size_t(last) + 1, 0.0);
    memo.fresh.resize(size_t(last) + 1, 0);
    {
        const int cells = std::max(m.NCELLS, int(memo.rows.size()) - 1);
        for (int c = 1; c <= cells; ++c) {
            const std::array<int, 4> now = cell_row(m, c);
            const std::array<int, 4> was = size_t(c) < memo.rows.size() ? memo.rows[size_t(c)] : std::array<int, 4>{};
            if (now == was) continue;
            for (int v : now)
                if (v > 0 && v <= last) memo.fresh[size_t(v)] = 0;
            for (int v : was)
                if (v > 0 && v <= last) memo.fresh[size_t(v)] = 0;
        }
    }
    for (int n = 1; n <= last; ++n) {
        if (!moved[size_t(n)] || !m.node_live(n)) continue;
        const lvector& l = m.NODECELLS[n];
        for (int i = 1; i <= l.count(); ++i)
            for (int k = 1; k <= 4; ++k)
                if (const int v = m.NODIX(l[i], k); v > 0 && v <= last) memo.fresh[size_t(v)] = 0;
    }
    removed_set lists(m);
    lvector around;
    auto stale_star = [&](int n) {
        memo.fresh[size_t(n)] = 0;
        m.node_nabors(around, n);
        for (int i = 1; i <= around.count(); ++i)
            if (around[i] >= 1 && around[i] <= last) memo.fresh[size_t(around[i])] = 0;
    };
    auto scanned = [&](int n) {
        return m.node_live(n) && m.NODEKIND[n] == 0 && (region <= 0 || m.KINDEX[n] == region);
    };
    // The nodes to measure are measured first on the pool: a removal below
    // marks every node whose star it changes to be measured again at its
    // turn, and moves no node, so the others' measures stand.
    {
        ServiceThreadVector* pool = m.check_workers();
        std::vector<lvector> arounds(size_t(pool ? pool->count() : 1) + 1);
        measure_all(m, last, [&](int n, int w) {
            if (!memo.fresh[size_t(n)] && scanned(n)) measure_leg(m, n, last, arounds[size_t(w)], memo);
        });
    }
    for (int n = 1; n <= last; ++n) {
        if (!scanned(n)) continue;
        if (++seen % 4096 == 0) m.test_interrupt();
        if (!memo.fresh[size_t(n)]) measure_leg(m, n, last, around, memo);
        const int far = memo.far[size_t(n)];
        if (!far || !(memo.best[size_t(n)] > ratio * ratio) || ratio <= memo.refused[size_t(n)]) continue;
        bool listed = false;
        if (remove_edge(m, n, far, ratio, listed, &lists)) {
            lists.sync(m);
            ++removed;
            // The removed edge's ends and its ring (their common neighbours) have new cells.
            stale_star(n);
            stale_star(far);
        } else if (!listed) {
            memo.refused[size_t(n)] = ratio;
        }
    }
    memo.rows.resize(size_t(m.NCELLS) + 1);
    for (int c = 1; c <= m.NCELLS; ++c) memo.rows[size_t(c)] = cell_row(m, c);
    for (size_t c = size_t(m.NCELLS) + 1; c < memo.rows.size(); ++c) memo.rows[c] = {0, 0, 0, 0};
    if (grid_debug(m))
        std::fprintf(current_context()->log_stream, "SCAN_LEGS3 TIME = %d MS\n", int(cpu_msec(t0)));
    return removed;
}

void compmesh3::do_relax3(compmesh& m, double tolerance, int method, int region) {
    QV_TRACE("compmesh3::do_relax3");
    if (method == 3) relaxer::relax3(m, tolerance, region);
}

void compmesh3::do_relax3(compmesh& m, double tolerance, int method, int region, const std::vector<int>* start) {
    QV_TRACE("compmesh3::do_relax3");
    if (method == 3) relaxer::relax3_from(m, tolerance, region, start);
}

void compmesh3::settle_relax3(compmesh& m, double tolerance, int method, int region) {
    QV_TRACE("compmesh3::settle_relax3");
    // A sweep moving the nodes by more than 0.8 of the last one's steps.
    if (method == 3) relaxer::relax3_settle(m, tolerance, region, 0.8);
}

int compmesh3::lift_angles(compmesh& m, double angle, int region) {
    QV_TRACE("compmesh3::lift_angles");
    const std::uint32_t t0 = cpu_msec(0);
    int lifted = 0;
    // A cell is lifted when its angle or its radius ratio is below the
    // share angle / regular angle.
    const double limit = angle / regular_angle;
    // Every change raises the least shape of the cells it replaces or moves,
    // so the sorted list of all cells' shapes only grows; the passes and the
    // cells per pass are bounded all the same.
    for (int pass = 0; pass < 6; ++pass) {
        std::vector<std::pair<double, int>> bad;
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c) || (region > 0 && m.CELLREG[c] != region)) continue;
            const double q = cell_angle(m, c, 0);
            if (q < limit) bad.push_back({q, c});
        }
        if (bad.empty()) break;
        std::sort(bad.begin(), bad.end());
        int changed = 0, seen = 0;
        for (const auto& [q, c] : bad) {
            if (++seen % 4096 == 0) m.test_interrupt();
            if (!m.cell_live(c) || !(cell_angle(m, c, 0) < limit)) continue;
            const double size = cell_size(m, c);
            int v[5];
            for (int k = 1; k <= 4; ++k) v[k] = m.NODIX(c, k);
            bool done = false;
            for (int i = 0; i < 6 && !done; ++i) done = lift_by_edge(m, v[cell_edges[i][0]], v[cell_edges[i][1]], size);
            for (int k = 1; k <= 4 && !done; ++k) done = lift_by_face(m, c, k, size);
            for (int k = 1; k <= 4 && !done; ++k) done = lift_by_node(m, v[k], size, limit);
            changed += done;
        }
        lifted += changed;
        if (changed == 0) break;
    }
    if (grid_debug(m))
        std::fprintf(current_context()->log_stream, "LIFT_ANGLES TIME = %d MS\n", int(cpu_msec(t0)));
    return lifted;
}
