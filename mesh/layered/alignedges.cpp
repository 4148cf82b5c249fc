// Agreement of the boundary nodes of the edges that two consecutive
// surfaces of a layered domain share: before surface meshing the two node
// lists of a shared edge are made equal in count and position; after
// refinement the cells along the edge are split until both lists again
// carry nodes at the same places.
#include <cmath>

#include "base/runtime/rtcontext.h"
#include "mesh/layered/layeredmesh.h"
#include "mesh/layered/layeredwork.h"
#include "mesh/refine/refine.h"

namespace layeredmesh {

compmesh* surface_mesh(const domainspec& spec, int s) {
    if (!spec.surfmeshes || s < 1 || s > spec.surface_count()) return nullptr;
    return dynamic_cast<compmesh*>(spec.surfmeshes[s]);
}

namespace {

// Makes list `to` of mesh T carry the nodes of list `from` of mesh F: the
// interior nodes take F's positions and spacing, surplus places get new edge
// nodes of edge e of T before the end node.  from is the longer or equal list.
void copy_list(const compmesh& F, const lvector& from, compmesh& T, lvector& to, int e) {
    const int m1 = from.count(), m2 = to.count();
    const bool scaled = F.SCALE.count() >= F.NODES && T.SCALE.count() >= T.NODES;
    for (int i = 2; i <= m2 - 1; ++i) {
        T.POS[to[i]] = F.POS[from[i]];
        if (scaled) T.SCALE[to[i]] = F.SCALE[from[i]];
    }
    if (m1 <= m2) return;
    const int last = to[m2];
    to.set_count(m2 - 1);
    for (int i = m2; i <= m1 - 1; ++i) {
        const int k = T.new_node(F.POS[from[i]], e);
        T.NODEKIND[k] = 2;
        T.KINDEX[k] = e;
        if (T.SCALE.count() >= T.NODES && F.SCALE.count() >= F.NODES) T.SCALE[k] = F.SCALE[from[i]];
        to.append(k);
    }
    to.append(last);
}

// Splits the side a-b of a triangle of m on the boundary edge e; returns the
// new node (0 when no cell has that side).
int split_side(compmesh& m, int a, int b, int e) {
    const int c = m.common_cell(a, b);
    if (c < 1) return 0;
    const int side = m.edge_side2(c, a, b);
    if (!side) return 0;
    int n = m.NABOR(c, side), ns = 0;
    if (n >= 1) ns = m.nabor_index(n, c);
    if (n < 1 || ns < 1) n = 0, ns = 0;
    const int v = corerefine::split_pair3(m, c, side, n, ns);
    if (v >= 1) {
        m.NODEKIND[v] = 2;
        m.KINDEX[v] = e;
    }
    return v;
}

}  // namespace

void align_edges(domainspec& spec, int s, bool up) {
    QV_TRACE("layeredmesh::align_edges");
    compmesh* lo = surface_mesh(spec, s);
    compmesh* hi = surface_mesh(spec, s + 1);
    if (!lo || !hi) return;
    work::size_blist(*lo);
    work::size_blist(*hi);
    for (const auto& [e1, e2] : work::shared_edges(spec, s)) {
        if (e1 > lo->BLIST.count() || e2 > hi->BLIST.count()) continue;
        lvector& N1 = lo->BLIST[e1];
        lvector& N2 = hi->BLIST[e2];
        if (N1.count() == 0 || N2.count() == 0) continue;
        if (N1.count() > N2.count()) copy_list(*lo, N1, *hi, N2, e2);
        else if (N2.count() > N1.count()) copy_list(*hi, N2, *lo, N1, e1);
        else if (up) copy_list(*lo, N1, *hi, N2, e2);
        else copy_list(*hi, N2, *lo, N1, e1);
    }
}

void align_edges(domainspec& spec, int s) {
    QV_TRACE("layeredmesh::align_edges");
    compmesh* lo = surface_mesh(spec, s);
    compmesh* hi = surface_mesh(spec, s + 1);
    if (!lo || !hi) return;
    work::size_blist(*lo);
    work::size_blist(*hi);
    for (const auto& [e1, e2] : work::shared_edges(spec, s)) {
        if (e1 > lo->BLIST.count() || e2 > hi->BLIST.count()) continue;
        lvector& N1 = lo->BLIST[e1];
        lvector& N2 = hi->BLIST[e2];
        if (N1.count() < 2 || N2.count() < 2) continue;
        // Every step either advances both lists or adds a node to one; a
        // list can only grow to the other's length and a little more.
        const int limit = 4 * (N1.count() + N2.count()) + 16;
        int i = 1, j = 1;
        for (int step = 0; step < limit && i < N1.count() && j < N2.count(); ++step) {
            const dpoint3 a = lo->POS[N1[i]], b = lo->POS[N1[i + 1]];
            const dpoint3 c = hi->POS[N2[j]], d = hi->POS[N2[j + 1]];
            const double d1 = norm(a - b), d2 = norm(c - d), dmax = std::max(d1, d2);
            if (norm(b - d) < 0.01 * dmax) {
                if (i + 1 == N1.count()) break;
                ++i, ++j;
                continue;
            }
            if (0.99 * d1 <= d2) {
                const int v = split_side(*hi, N2[j], N2[j + 1], e2);
                if (v < 1) break;
                N2.insert(j + 1, v);
                if (norm(hi->POS[v] - b) < 0.1 * dmax) hi->POS[v] = b;
            } else {
                const int v = split_side(*lo, N1[i], N1[i + 1], e1);
                if (v < 1) break;
                N1.insert(i + 1, v);
                if (norm(lo->POS[v] - d) < 0.1 * dmax) lo->POS[v] = d;
            }
        }
    }
    lo->forget_node_grid();
    hi->forget_node_grid();
}

}  // namespace layeredmesh
