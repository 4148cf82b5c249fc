// Tetrahedron subdivision by edge rings (see refine3.h): the edge choice,
// the ordering of the ring around an edge, the linear ring split with its
// boundary ids, the four-way split at a node, and the cell-split dispatcher
// of every mesh.
#include "mesh/refine/refine3.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/model/coremesh.h"
#include "mesh/refine/refine.h"

namespace {

// Even permutations (i, j, p3, p4) of the ordered vertex pairs, at [i-1][j-1].
const std::uint8_t vertex_rows[4][4][4] = {
    {{0, 0, 0, 0}, {1, 2, 3, 4}, {1, 3, 4, 2}, {1, 4, 2, 3}},
    {{2, 1, 4, 3}, {0, 0, 0, 0}, {2, 3, 1, 4}, {2, 4, 3, 1}},
    {{3, 1, 2, 4}, {3, 2, 4, 1}, {0, 0, 0, 0}, {3, 4, 1, 2}},
    {{4, 1, 3, 2}, {4, 2, 1, 3}, {4, 3, 2, 1}, {0, 0, 0, 0}},
};
// Edge index of a vertex pair, at [i-1][j-1].
const std::uint8_t edge_of[4][4] = {{0, 7, 6, 8}, {7, 0, 5, 9}, {6, 5, 0, 10}, {8, 9, 10, 0}};
// First and second end of edge indices 5..10.
const std::uint8_t ends_of[6][2] = {{2, 3}, {3, 1}, {1, 2}, {1, 4}, {2, 4}, {3, 4}};

// A refinement that waits for another stays on the stack at most this deep;
// deeper, the ring is split at once (the mesh stays conforming either way).
constexpr int wait_depth = 256;

// The boundary faces of the listed cells (rows of three nodes and the id),
// in a table that keeps its block from ring to ring.
void ring_faces(const coremesh& m, lmatrix& table, const lvector& cells) {
    int rows = 0;
    for (int i = 1; i <= cells.count(); ++i)
        for (int f = 1; f <= 4; ++f) rows += m.BDID(cells[i], f) > 0;
    table.Resize(rows, 4, 64);
    int r = 0;
    for (int i = 1; i <= cells.count(); ++i)
        for (int f = 1; f <= 4; ++f) {
            const int c = cells[i];
            if (m.BDID(c, f) <= 0) continue;
            ++r;
            for (int j = 0; j < 3; ++j) table(r, j + 1) = m.NODIX(c, coremesh::tet_face[f - 1][j]);
            table(r, 4) = m.BDID(c, f);
        }
}

// Room for the cells a new vertex will list (about twenty), in one block.
void room_for_cells(coremesh& m, int n) { m.NODECELLS[n].resize(0, 24); }

// The first cell of a split ring (0 for a ring without one); with `faces`,
// the ring's cells are listed in worklist 2 and their boundary faces saved
// in the work matrix, for the ids the split must restore.
int open_ring(coremesh& m, const lvector& ring, lvector& made, bool faces) {
    made.set_count(0);
    int first = 0;
    for (int i = 1; i <= ring.count() && !first; ++i) first = ring[i];
    if (!first || !faces) return first;
    lvector& cells = m.worklist[2];
    cells.set_count(0);
    for (int i = 1; i <= ring.count(); ++i)
        if (ring[i] > 0) cells.append(ring[i]);
    ring_faces(m, m.workmatrix, cells);
    return first;
}

}  // namespace

const std::uint8_t* corerefine::vertex_row(int i, int j) {
    if (i < 1 || i > 4 || j < 1 || j > 4 || i == j) return nullptr;
    return vertex_rows[i - 1][j - 1];
}

int corerefine::edge_index(int i, int j) {
    if (i < 1 || i > 4 || j < 1 || j > 4) return 0;
    return edge_of[i - 1][j - 1];
}

const std::uint8_t* corerefine::edge_ends(int e) { return ends_of[(e < 5 || e > 10 ? 5 : e) - 5]; }

int corerefine::choose_edge(coremesh& m, int c, int a, int b) {
    double E[11] = {};
    const std::uint8_t order = meshbasis::order[m.basis];
    for (int e = 5; e <= 10; ++e) {
        const std::uint8_t* ends = ends_of[e - 5];
        const dpoint3 d = m.POS[m.NODIX(c, ends[1])] - m.POS[m.NODIX(c, ends[0])];
        const double chord = std::sqrt(dot(d, d));
        E[e] = chord;
        const std::uint8_t* path = order > 1 ? meshbasis::edge_nodes(m.basis, e - 4) : nullptr;
        if (path && m.nodes_per_cell >= meshbasis::nodes[m.basis]) {
            // Twice the path length less the chord: a bowed edge counts longer.
            double len = 0;
            for (int k = 0; k < order; ++k) {
                const dpoint3 s = m.POS[m.NODIX(c, path[k + 1])] - m.POS[m.NODIX(c, path[k])];
                len += std::sqrt(dot(s, s));
            }
            E[e] = 2 * len - chord;
        }
    }
    int best = 5;
    for (int e = 6; e <= 10; ++e)
        if (E[e] > E[best]) best = e;
    if (a < 1) return best;
    const int ia = m.vertex_index(c, a), ib = m.vertex_index(c, b);
    const int asked = ia >= 1 && ia <= 4 && ib >= 1 && ib <= 4 ? edge_index(ia, ib) : 0;
    if (asked && E[asked] >= 0.8 * E[best]) return asked;
    return best;
}

int corerefine::order_cells(coremesh& m, lvector& ring, nvector& edges, int a, int b) {
    ring.set_count(0);
    edges.set_count(0);
    lvector& cells = m.worklist[1];
    const int n = m.common_cells(cells, a, b);
    if (n == 0) return -1;
    // Per collected cell (0-based): next and previous place, its edge index.
    // Scratch of the running thread, kept between calls: no allocation per ring.
    thread_local std::vector<int> next, prev, index, starts;
    thread_local std::vector<std::uint8_t> seen;
    next.assign(size_t(n), -1);
    prev.assign(size_t(n), -1);
    index.assign(size_t(n), 0);
    auto place = [&](int c) {
        for (int i = 1; i <= n; ++i)
            if (cells[i] == c) return i - 1;
        return -1;
    };
    for (int i = 1; i <= n; ++i) {
        const int c = cells[i];
        const int ia = m.vertex_index(c, a), ib = m.vertex_index(c, b);
        if (ia < 1 || ia > 4 || ib < 1 || ib > 4) Thrower::internal_error("Order_Cells Failed!");
        const std::uint8_t* p = vertex_rows[ia - 1][ib - 1];
        index[size_t(i - 1)] = edge_of[ia - 1][ib - 1];
        const int nx = m.NABOR(c, p[3]), pv = m.NABOR(c, p[2]);
        if (nx > 0) next[size_t(i - 1)] = place(nx);
        if (pv > 0) prev[size_t(i - 1)] = place(pv);
    }
    // Chain starts: cells no other cell of the list leads to.
    starts.clear();
    for (int i = 0; i < n; ++i)
        if (prev[size_t(i)] < 0) starts.push_back(i);
    seen.assign(size_t(n), 0);
    int visited = 0;
    auto walk = [&](int from) {
        for (int i = from; i >= 0 && !seen[size_t(i)] && visited < n; i = next[size_t(i)]) {
            seen[size_t(i)] = 1;
            ++visited;
            ring.append(cells[i + 1]);
            edges.append(std::int16_t(index[size_t(i)]));
        }
    };
    if (starts.empty()) {
        walk(0);
    } else {
        for (size_t s = 0; s < starts.size(); ++s) {
            if (s > 0) {
                ring.append(0);
                edges.append(0);
            }
            walk(starts[s]);
        }
    }
    // A list whose links do not close up (not a ring of one edge) still gets every cell once.
    for (int i = 0; i < n && visited < n; ++i)
        if (!seen[size_t(i)]) {
            ring.append(0);
            edges.append(0);
            walk(i);
        }
    return 1 - int(starts.size());
}

int coremesh::new_local_node(int c, cell_point& lp, const double* nat, int) {
    return new_node(lp.elem ? corerefine::map_natural(*lp.elem, nat) : cell_center(c, linear_basis), CELLREG[c]);
}

int corerefine::new_edge_node3(coremesh& m, int c, cell_point& lp, int i, int j, double t) {
    const int ni = m.NODIX(c, i), nj = m.NODIX(c, j);
    dpoint3 p = (1 - t) * m.POS[ni] + t * m.POS[nj];
    if (m.NODEKIND[ni] != 0 && m.NODEKIND[nj] != 0 && lp.elem && lp.elem->curved) {
        double Ni[4], Nj[4], nat[4];
        meshbasis::node_natural(m.basis, i, Ni);
        meshbasis::node_natural(m.basis, j, Nj);
        for (int k = 0; k < 4; ++k) nat[k] = (1 - t) * Ni[k] + t * Nj[k];
        p = map_natural(*lp.elem, nat);
    }
    const int n = m.new_node(p, m.CELLREG[c]);
    m.after_edge_node3(ni, nj, n, c);
    return n;
}

void corerefine::restore_split_bdids(coremesh& m, const lvector& ring, const lvector& made, const lmatrix& table,
                                     int a, int b, int mid) {
    lvector& cells = m.worklist[2];
    cells.set_count(0);
    for (int i = 1; i <= ring.count(); ++i)
        if (ring[i] > 0) cells.append(ring[i]);
    for (int i = 1; i <= made.count(); ++i)
        if (made[i] > 0) cells.append(made[i]);
    m.restore_bdids(table, cells);
    for (int r = 1; r <= table.rows(); ++r) {
        bool has_a = false, has_b = false;
        for (int k = 1; k <= 3; ++k) {
            has_a = has_a || table(r, k) == a;
            has_b = has_b || table(r, k) == b;
        }
        if (!has_a || !has_b) continue;
        // A cut face: its halves read m as b (old cells) or as a (new cells).
        auto give = [&](int c, int from) {
            for (int f = 1; f <= 4; ++f) {
                int v[3];
                for (int k = 0; k < 3; ++k) {
                    v[k] = m.NODIX(c, coremesh::tet_face[f - 1][k]);
                    if (v[k] == mid) v[k] = from;
                }
                for (int rot = 0; rot < 3; ++rot)
                    if (table(r, 1) == v[rot] && table(r, 2) == v[(rot + 1) % 3] && table(r, 3) == v[(rot + 2) % 3])
                        m.BDID(c, f) = table(r, 4);
            }
        };
        for (int i = 1; i <= ring.count(); ++i)
            if (ring[i] > 0) give(ring[i], b);
        for (int i = 1; i <= made.count(); ++i)
            if (made[i] > 0) give(made[i], a);
    }
    for (int i = 1; i <= cells.count(); ++i) m.mark_boundary_sides(cells[i]);
}

int corerefine::split_ring4(coremesh& m, int a, int b, const lvector& ring, const nvector& edges, int result,
                            lvector& made, int restore) {
    QV_TRACE("corerefine::split_ring4");
    (void)edges;
    const int first = open_ring(m, ring, made, restore != 0);
    if (!first) return 0;
    m.load_cell(m.elem1, first);
    m.local1->set_element(&m.elem1);
    const int mid = new_edge_node3(m, first, *m.local1, m.vertex_index(first, a), m.vertex_index(first, b), 0.5);
    room_for_cells(m, mid);
    for (int i = 1; i <= ring.count(); ++i) made.append(ring[i] > 0 ? m.new_cell(m.CELLREG[ring[i]]) : 0);
    const bool closed = result == 1;
    // The chains of the ring: [start, end] places, 1-based.
    int start = 1;
    while (start <= ring.count()) {
        int end = start;
        while (end + 1 <= ring.count() && ring[end + 1] > 0) ++end;
        for (int k = start; k <= end; ++k) {
            const int x = ring[k], x2 = made[k];
            const int ia = m.vertex_index(x, a), ib = m.vertex_index(x, b);
            const std::uint8_t* p = vertex_row(ia, ib);
            if (!p || ia > 4 || ib > 4) Thrower::internal_error("MISMATCH");
            const int c3 = m.NODIX(x, p[2]), c4 = m.NODIX(x, p[3]);
            const int o1 = m.NABOR(x, p[0]), o3 = m.NABOR(x, p[2]), o4 = m.NABOR(x, p[3]);
            m.CELLMAT[x2] = m.CELLMAT[x];
            m.XBASIS[x2] = m.XBASIS[x];
            m.set_nodes4(x2, b, mid, c4, c3);
            const int nx = k < end ? made[k + 1] : closed ? made[start] : 0;
            const int pv = k > start ? made[k - 1] : closed ? made[end] : 0;
            m.NABOR(x2, 1) = x;
            m.NABOR(x2, 2) = o1;
            m.NABOR(x2, 3) = nx;
            m.NABOR(x2, 4) = pv;
            m.BDID(x2, 2) = m.BDID(x, p[0]);
            m.BDID(x, p[0]) = 0;
            m.NODIX(x, p[1]) = mid;
            m.NABOR(x, p[0]) = x2;
            if (o1 != 0) m.fix_nabor(o1, x, x2);
            m.new_nodecell(c3, x2);
            m.new_nodecell(c4, x2);
            m.new_nodecell2(mid, x, x2);
            m.fix_nodecell(b, x, x2);
            m.after_split3(x, p, x2, o3, o4);
        }
        start = end + 2;
    }
    if (restore) restore_split_bdids(m, ring, made, m.workmatrix, a, b, mid);
    return mid;
}

int corerefine::split_ring10(coremesh& m, int a, int b, const lvector& ring, const nvector& edges, int result,
                             lvector& made) {
    QV_TRACE("corerefine::split_ring10");
    (void)edges;
    const int first = open_ring(m, ring, made, true);
    if (!first) return 0;
    lmatrix& table = m.workmatrix;
    // The midside node of (a, b) becomes the vertex; the halves of (a, b) get new midside nodes.
    const int fa = m.vertex_index(first, a), fb = m.vertex_index(first, b);
    if (fa < 1 || fa > 4 || fb < 1 || fb > 4) Thrower::internal_error("Mesh Refinement Error");
    const int mpos = edge_index(fa, fb);
    const int mid = m.NODIX(first, mpos);
    m.load_cell(m.elem1, first);
    m.local1->set_element(&m.elem1);
    const int am = new_edge_node3(m, first, *m.local1, fa, mpos, 0.5);
    const int mb = new_edge_node3(m, first, *m.local1, mpos, fb, 0.5);
    for (int i = 1; i <= ring.count(); ++i) made.append(ring[i] > 0 ? m.new_cell(m.CELLREG[ring[i]]) : 0);
    // The spokes m-c of the ring vertices c, each made in the first cell that reaches it.
    thread_local std::vector<std::pair<int, int>> spokes;
    spokes.clear();
    auto spoke = [&](int x, int cpos) {
        const int c = m.NODIX(x, cpos);
        for (const auto& [v, s] : spokes)
            if (v == c) return s;
        if (m.elem1.cell != x) {
            m.load_cell(m.elem1, x);
            m.local1->set_element(&m.elem1);
        }
        const int ia = m.vertex_index(x, a), ib = m.vertex_index(x, b);
        const int s = new_edge_node3(m, x, *m.local1, edge_index(ia, ib), cpos, 0.5);
        spokes.push_back({c, s});
        return s;
    };
    const bool closed = result == 1;
    int start = 1;
    while (start <= ring.count()) {
        int end = start;
        while (end + 1 <= ring.count() && ring[end + 1] > 0) ++end;
        for (int k = start; k <= end; ++k) {
            const int x = ring[k], x2 = made[k];
            const int ia = m.vertex_index(x, a), ib = m.vertex_index(x, b);
            const std::uint8_t* p = vertex_row(ia, ib);
            if (!p || ia > 4 || ib > 4 || m.NODIX(x, edge_index(ia, ib)) != mid) {
                std::fprintf(current_context()->log_stream,
                             "Mesh Refinement Error: Cell Pair(%d,%d) (%d != %d) or (%d != %d)\n", x, x2, a,
                             ia >= 1 ? m.NODIX(x, ia) : 0, b, ib >= 1 ? m.NODIX(x, ib) : 0);
                ring.print_list(current_context()->log_stream, "Kcells ", 6, 10);
                m.print(current_context()->log_stream, "ERROR", 0);
                Thrower::internal_error("Mesh Refinement Error");
            }
            // The parent's nodes by the permuted row: edge (pi, pj) at e[i][j].
            auto at = [&](int i, int j) { return m.NODIX(x, edge_index(p[i - 1], p[j - 1])); };
            const int c3 = m.NODIX(x, p[2]), c4 = m.NODIX(x, p[3]);
            const int s3 = spoke(x, p[2]), s4 = spoke(x, p[3]);
            const int b3 = at(2, 3), b4 = at(2, 4), c34 = at(3, 4);
            const int o1 = m.NABOR(x, p[0]), o3 = m.NABOR(x, p[2]), o4 = m.NABOR(x, p[3]);
            m.CELLMAT[x2] = m.CELLMAT[x];
            m.XBASIS[x2] = m.XBASIS[x];
            // The b half (b, m, c4, c3) with its edges 5..10 in the tet10 order.
            const int row2[10] = {b, mid, c4, c3, s4, b4, mb, b3, s3, c34};
            m.set_nodes10(x2, row2);
            m.NABOR(x2, 1) = x;
            m.NABOR(x2, 2) = o1;
            m.NABOR(x2, 3) = k < end ? made[k + 1] : closed ? made[start] : 0;
            m.NABOR(x2, 4) = k > start ? made[k - 1] : closed ? made[end] : 0;
            m.BDID(x2, 2) = m.BDID(x, p[0]);
            m.BDID(x, p[0]) = 0;
            // The a half keeps its row with m at b's place and the new edges to m.
            m.NODIX(x, edge_index(p[1], p[2])) = s3;
            m.NODIX(x, edge_index(p[0], p[1])) = am;
            m.NODIX(x, edge_index(p[1], p[3])) = s4;
            m.NODIX(x, p[1]) = mid;
            m.NABOR(x, p[0]) = x2;
            if (o1 != 0) m.fix_nabor(o1, x, x2);
            for (int n : {c3, c4, c34, mid, mb}) m.new_nodecell(n, x2);
            for (int n : {b, b3, b4}) m.fix_nodecell(n, x, x2);
            m.new_nodecell(am, x);
            m.new_nodecell2(s3, x, x2);
            m.new_nodecell2(s4, x, x2);
            m.after_split3(x, p, x2, o3, o4);
        }
        start = end + 2;
    }
    restore_split_bdids(m, ring, made, table, a, b, mid);
    return mid;
}

int corerefine::split_edge3(coremesh& m, int a, int b) {
    QV_TRACE("corerefine::split_edge3");
    lvector ring, made;
    nvector edges;
    const int k = order_cells(m, ring, edges, a, b);
    if (k < -1) Thrower::internal_error("Mesh Refinement Error (Hourglass links)");
    if (ring.count() == 0) return 0;
    return split_ring(m, a, b, ring, edges, k, made);
}

void corerefine::insert_node3(coremesh& m, int c, int p) {
    QV_TRACE("corerefine::insert_node3");
    const int v1 = m.NODIX(c, 1), v2 = m.NODIX(c, 2), v3 = m.NODIX(c, 3), v4 = m.NODIX(c, 4);
    const int g = m.CELLREG[c];
    const int o1 = m.NABOR(c, 1), o2 = m.NABOR(c, 2), o3 = m.NABOR(c, 3);
    const int b1 = m.BDID(c, 1), b2 = m.BDID(c, 2), b3 = m.BDID(c, 3);
    const int t1 = m.new_tetra(v2, v4, v3, p, g);
    const int t2 = m.new_tetra(v3, v4, v1, p, g);
    const int t3 = m.new_tetra(v1, v4, v2, p, g);
    m.drop_nodecell(v4, c);
    m.NODIX(c, 4) = p;
    m.new_nodecell(p, c);
    for (int t : {t1, t2, t3}) {
        m.CELLMAT[t] = m.CELLMAT[c];
        m.XBASIS[t] = m.XBASIS[c];
    }
    if (o1 != 0) m.fix_nabor(o1, c, t1);
    if (o2 != 0) m.fix_nabor(o2, c, t2);
    if (o3 != 0) m.fix_nabor(o3, c, t3);
    // Face k of each new cell lies opposite its vertex k; face 4 is c's old face.
    const int rows[3][4] = {{t2, c, t3, o1}, {t3, c, t1, o2}, {t1, c, t2, o3}};
    const int ts[3] = {t1, t2, t3}, bd[3] = {b1, b2, b3};
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 4; ++k) m.NABOR(ts[i], k + 1) = rows[i][k];
        m.BDID(ts[i], 4) = bd[i];
        m.mark_boundary_sides(ts[i]);
    }
    m.NABOR(c, 1) = t1;
    m.NABOR(c, 2) = t2;
    m.NABOR(c, 3) = t3;
    m.BDID(c, 1) = m.BDID(c, 2) = m.BDID(c, 3) = 0;
    m.mark_boundary_sides(c);
}

// The cells waiting for a refinement are an explicit stack, innermost last.
int corerefine::refine_rings(coremesh& m, int c, const ring_splitter& split) {
    // Not reentrant: a split hands back before the next ring is ordered.
    thread_local std::vector<int> waiting;
    thread_local lvector ring;
    thread_local nvector edges;
    waiting.assign(1, c);
    int mid = 0;
    // Each turn splits a ring or pushes a cell; a ring split only shortens edges, so
    // the turns are bounded; the guard is the last resort against a corrupt mesh.
    long long guard = 64LL * (m.NCELLS + 16);
    while (!waiting.empty()) {
        if (--guard < 0) Thrower::internal_error("Mesh Refinement Error");
        const int t = waiting.back();
        const int e = choose_edge(m, t, 0, 0);
        const std::uint8_t* ends = edge_ends(e);
        const int a = m.NODIX(t, ends[0]), b = m.NODIX(t, ends[1]);
        const int k = order_cells(m, ring, edges, a, b);
        if (k < -1) Thrower::internal_error("Mesh Refinement Error (Hourglass links)");
        int first = 0;
        if (m.subdivide_flag && int(waiting.size()) < wait_depth) {
            for (int i = 1; i <= ring.count() && !first; ++i) {
                const int r = ring[i];
                if (r > 0 && r != t && choose_edge(m, r, a, b) != edges[i]) first = r;
            }
        }
        if (first) {
            waiting.push_back(first);
            continue;
        }
        mid = split(a, b, ring, edges, k);
        waiting.pop_back();
    }
    return mid;
}

int corerefine::split_ring20(coremesh& m, int a, int b, const lvector& ring, const nvector& edges, int result,
                             lvector& made) {
    QV_TRACE("corerefine::split_ring20");
    (void)edges;
    const int first = open_ring(m, ring, made, true);
    if (!first) return 0;
    lmatrix& table = m.workmatrix;
    // The natural points of the twenty nodes.
    static const auto nat = [] {
        std::array<std::array<double, 4>, 21> t{};
        for (int k = 1; k <= 20; ++k) meshbasis::node_natural(meshbasis::tet20, k, t[size_t(k)].data());
        return t;
    }();
    // The nodes of this split, by their weights on the global vertices (in 18ths).
    using weight_key = std::array<std::pair<int, int>, 4>;
    struct made_node {
        weight_key key;
        int node;
    };
    thread_local std::vector<made_node> news;
    news.clear();
    for (int i = 1; i <= ring.count(); ++i) made.append(ring[i] > 0 ? m.new_cell(m.CELLREG[ring[i]]) : 0);
    int mid = 0;
    const bool closed = result == 1;
    int start = 1;
    while (start <= ring.count()) {
        int end = start;
        while (end + 1 <= ring.count() && ring[end + 1] > 0) ++end;
        for (int k = start; k <= end; ++k) {
            const int x = ring[k], x2 = made[k];
            const int ia = m.vertex_index(x, a), ib = m.vertex_index(x, b);
            const std::uint8_t* p = vertex_row(ia, ib);
            if (!p || ia > 4 || ib > 4) Thrower::internal_error("MISMATCH");
            int old[21];
            for (int s = 1; s <= 20; ++s) old[s] = m.NODIX(x, s);
            const int c3 = old[p[2]], c4 = old[p[3]];
            m.load_cell(m.elem1, x);
            m.local1->set_element(&m.elem1);
            // Parent natural points of the children's vertices: the a half keeps
            // x's layout with m at b's place, the b half is (b, m, c4, c3).
            double half[4] = {};
            half[p[0] - 1] = half[p[1] - 1] = 0.5;
            auto unit = [](int v, double* out) {
                for (int i = 0; i < 4; ++i) out[i] = i == v - 1 ? 1 : 0;
            };
            double VA[4][4], VB[4][4];
            for (int v = 1; v <= 4; ++v) {
                if (v == p[1]) std::copy(half, half + 4, VA[v - 1]);
                else unit(v, VA[v - 1]);
            }
            unit(p[1], VB[0]);
            std::copy(half, half + 4, VB[1]);
            unit(p[3], VB[2]);
            unit(p[2], VB[3]);
            auto node_at = [&](const double* P) {
                for (int s = 1; s <= 20; ++s) {
                    bool same = true;
                    for (int i = 0; i < 4 && same; ++i) same = std::fabs(nat[size_t(s)][size_t(i)] - P[i]) < 1e-9;
                    if (same) return old[s];
                }
                // Weights on the global vertices, sorted by vertex number.
                weight_key key{};
                int n = 0;
                for (int i = 0; i < 4; ++i) {
                    const int w = int(std::lround(P[i] * 18));
                    if (w) key[size_t(n++)] = {old[i + 1], w};
                }
                for (int i = 1; i < n; ++i)
                    for (int j = i; j > 0 && key[size_t(j)] < key[size_t(j - 1)]; --j) std::swap(key[size_t(j)], key[size_t(j - 1)]);
                for (const auto& e : news)
                    if (e.key == key) return e.node;
                // A new node: through the cell's geometry, classified by what it lies on.
                int on[4], k2 = 0;
                for (int i = 0; i < 4; ++i)
                    if (P[i] > 1e-9) on[k2++] = i + 1;
                int q;
                if (k2 == 2) {
                    q = m.new_node(map_natural(m.elem1, P), m.CELLREG[x]);
                    m.after_edge_node3(old[on[0]], old[on[1]], q, x);
                } else {
                    // On a face: the face opposite the vertex without weight.
                    q = m.new_local_node(x, *m.local1, P, k2 == 3 ? 10 - on[0] - on[1] - on[2] : 0);
                    m.interpolate_node_values(q, *m.local1);
                }
                news.push_back({key, q});
                return q;
            };
            int rowA[21], rowB[21];
            for (int s = 1; s <= 20; ++s) {
                double PA[4] = {}, PB[4] = {};
                for (int v = 0; v < 4; ++v)
                    for (int i = 0; i < 4; ++i) {
                        PA[i] += nat[size_t(s)][size_t(v)] * VA[v][i];
                        PB[i] += nat[size_t(s)][size_t(v)] * VB[v][i];
                    }
                rowA[s] = node_at(PA);
                rowB[s] = node_at(PB);
            }
            mid = rowA[p[1]];
            const int o1 = m.NABOR(x, p[0]), o3 = m.NABOR(x, p[2]), o4 = m.NABOR(x, p[3]);
            m.CELLMAT[x2] = m.CELLMAT[x];
            m.XBASIS[x2] = m.XBASIS[x];
            m.set_nodes20(x2, rowB + 1);
            m.NABOR(x2, 1) = x;
            m.NABOR(x2, 2) = o1;
            m.NABOR(x2, 3) = k < end ? made[k + 1] : closed ? made[start] : 0;
            m.NABOR(x2, 4) = k > start ? made[k - 1] : closed ? made[end] : 0;
            m.BDID(x2, 2) = m.BDID(x, p[0]);
            m.BDID(x, p[0]) = 0;
            m.NABOR(x, p[0]) = x2;
            if (o1 != 0) m.fix_nabor(o1, x, x2);
            for (int s = 1; s <= 20; ++s) {
                bool kept = false;
                for (int t = 1; t <= 20 && !kept; ++t) kept = rowA[t] == old[s];
                if (!kept) m.drop_nodecell(old[s], x);
            }
            m.set_nodes20(x, rowA + 1);
            for (int s = 1; s <= 20; ++s) {
                m.new_nodecell(rowA[s], x);
                m.new_nodecell(rowB[s], x2);
            }
            (void)c3, (void)c4;
            m.after_split3(x, p, x2, o3, o4);
        }
        start = end + 2;
    }
    restore_split_bdids(m, ring, made, table, a, b, mid);
    return mid;
}

int corerefine::split_ring(coremesh& m, int a, int b, const lvector& ring, const nvector& edges, int result,
                           lvector& made) {
    switch (m.basis) {
    case meshbasis::tet4: return split_ring4(m, a, b, ring, edges, result, made, 1);
    case meshbasis::tet10: return split_ring10(m, a, b, ring, edges, result, made);
    case meshbasis::tet20: return split_ring20(m, a, b, ring, edges, result, made);
    default: break;
    }
    Thrower::internal_error("BAD BASIS SELECTOR");
}

int corerefine::subdivide3(coremesh& m, int c) {
    QV_TRACE("corerefine::subdivide3");
    thread_local lvector made;
    return refine_rings(m, c, [&](int a, int b, const lvector& ring, const nvector& edges, int k) {
        return split_ring(m, a, b, ring, edges, k, made);
    });
}

int coremesh::split_cell(int c) {
    QV_TRACE("coremesh::split_cell");
    switch (cell_dim) {
    case 1: return corerefine::split1(*this, c);
    case 2: return corerefine::split2(*this, c);
    case 3: return corerefine::subdivide3(*this, c);
    default: break;
    }
    Thrower::internal_error("BAD BASIS");
}
