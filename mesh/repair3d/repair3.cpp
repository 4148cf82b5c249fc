// Three-dimensional mesh repair (see repair3.h).
#include "mesh/repair3d/repair3.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/runtime/clocks.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/front2d/relaxer.h"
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

bool compmesh3::swap_edge(compmesh& m, int a, int b, double factor) {
    QV_TRACE("compmesh3::swap_edge");
    if (a == b || !m.node_live(a) || !m.node_live(b)) return false;
    const double h = edge_spacing(m, a, b);
    lvector cells;
    if (!edge_cells(m, a, b, cells)) return false;
    const int n = cells.count();
    const int region = m.CELLREG[cells[1]];
    for (int i = 2; i <= n; ++i)
        if (m.CELLREG[cells[i]] != region) return false;
    lmatrix& faces = m.workmatrix;  // kept from edge to edge
    m.boundary_faces(faces, cells);

    // The ring of nodes around the edge, in the order of its cells.
    lvector ring;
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
    int apex1 = a, apex2 = b;
    if (!(m.node_volume(ring[1], ring[2], a, b) > 0)) std::swap(apex1, apex2);
    if (ring.count() > 9) return false;

    lvector blocked;
    block_blinks(m, blocked, ring);
    ringfill fill;
    const int t = fill.fill_ring(m, apex1, ring, blocked, 0);
    if (t == 0 || !(fill.quality < h * factor)) return false;
    // Every new cell is measured before anything changes: none may be small,
    // flat or inverted, and no removed edge may come back.
    const double least = least_share * h * h * h;
    for (int j = 1; j <= t; ++j) {
        const int t1 = fill.triangles(j, 1), t2 = fill.triangles(j, 2), t3 = fill.triangles(j, 3);
        const double v1 = m.node_volume(t2, t1, t3, apex1), v2 = m.node_volume(t2, t3, t1, apex2);
        if (!(v1 > 0 && v2 > 0 && v1 >= least && v2 >= least)) return false;
        if (removed_before(m, t1, t3)) return false;
    }

    // Replace: the old cells leave the node lists, are reused, then new
    // cells are added or the surplus killed.
    const int material = m.CELLMAT[cells[1]];
    for (int i = 1; i <= n; ++i)
        for (int k = 1; k <= 4; ++k) m.drop_nodecell(m.NODIX(cells[i], k), cells[i]);
    const int wanted = 2 * t;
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
    }
    for (int j = 1; j <= t; ++j) {
        const int t1 = fill.triangles(j, 1), t2 = fill.triangles(j, 2), t3 = fill.triangles(j, 3);
        const int c1 = made[2 * j - 1], c2 = made[2 * j];
        m.set_nodes4(c1, t2, t1, t3, apex1);
        m.set_nodes4(c2, t2, t3, t1, apex2);
        for (int k = 1; k <= 4; ++k) {
            m.new_nodecell(m.NODIX(c1, k), c1);
            m.new_nodecell(m.NODIX(c2, k), c2);
        }
    }
    lvector scratch;
    m.renabor_cells(apex1, scratch);
    m.renabor_cells(apex2, scratch);
    if (faces.rows() > 0) m.restore_bdids(faces, made);
    for (int i = 1; i <= made.count(); ++i) m.mark_boundary_sides(made[i]);
    m.DONEPAIR1.append(apex1);
    m.DONEPAIR2.append(apex2);
    m.cellfinder.built = 0;
    return true;
}

int compmesh3::scan_flat_cells(compmesh& m, int region) {
    QV_TRACE("compmesh3::scan_flat_cells");
    const std::uint32_t t0 = cpu_msec(0);
    int repairs = 0, seen = 0;
    // Cells made by the repairs are not scanned again in this pass.
    const int last = m.NCELLS;
    for (int c = 1; c <= last; ++c) {
        if (!m.cell_live(c) || (region > 0 && m.CELLREG[c] != region)) continue;
        if (++seen % 4096 == 0) m.test_interrupt();
        int v[5];
        for (int k = 1; k <= 4; ++k) v[k] = m.NODIX(c, k);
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
        if (V > 0 && gmin >= 0.4 * Ls) continue;
        bool done = false;
        for (int attempt = 0; attempt < 6 && !done; ++attempt) {
            int e = -1;
            for (int i = 0; i < 6; ++i)
                if (face[i] == 0 && (e < 0 || L[i] > L[e])) e = i;
            if (e < 0) break;
            done = swap_edge(m, v[cell_edges[e][0]], v[cell_edges[e][1]], 2.0);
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
    QV_TRACE("compmesh3::scan_legs3");
    const std::uint32_t t0 = cpu_msec(0);
    int removed = 0, seen = 0;
    const int last = m.NODES;
    if (m.SCALE.count() < last) return 0;
    lvector around;
    for (int n = 1; n <= last; ++n) {
        if (!m.node_live(n) || m.NODEKIND[n] != 0 || (region > 0 && m.KINDEX[n] != region)) continue;
        if (++seen % 4096 == 0) m.test_interrupt();
        m.node_nabors(around, n);
        double best = 0;
        int far = 0;
        for (int i = 1; i <= around.count(); ++i) {
            const int o = around[i];
            if (o < 1 || o > last || common_face(m, n, o) > 0) continue;
            const dpoint3 d = m.POS[n] - m.POS[o];
            const double r = dot(d, d) / (m.SCALE[n] * m.SCALE[o]);
            if (r > best) best = r, far = o;
        }
        if (far && best > ratio * ratio && swap_edge(m, n, far, ratio)) ++removed;
    }
    if (grid_debug(m))
        std::fprintf(current_context()->log_stream, "SCAN_LEGS3 TIME = %d MS\n", int(cpu_msec(t0)));
    return removed;
}

void compmesh3::do_relax3(compmesh& m, double tolerance, int method, int region) {
    QV_TRACE("compmesh3::do_relax3");
    if (method == 3) relaxer::relax3(m, tolerance, region);
}
