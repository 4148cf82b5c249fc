// The computational mesh's part of the line and triangle splits: values of
// the run at the new nodes, their spacing and classification, the error
// measure a split divides, the pass flags, the split codes of the history,
// the start of the periodic split record, and the side lengths of curved
// cells that the side choice compares.
#include <cmath>

#include "base/runtime/rtcontext.h"
#include "domain/domain.h"
#include "domain/edges.h"
#include "expr/trees/treevector.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/safemove.h"
#include "mesh/refine/refine.h"

void compmesh::after_split1(const split_record& s) {
    QV_TRACE("compmesh::after_split1");
    const int c = s.cell, c2 = s.cell2;
    for (int i = 0; i < s.new_count; ++i)
        if (s.local1) interpolate_node_values(s.new_nodes[i], *s.local1);
    if (basis == meshbasis::lin2 && s.new_count == 1) {
        const int m = s.new_nodes[0];
        const int a = NODIX(c, 1), b = NODIX(c2, 2);
        KINDEX[m] = common_edge(a, b);
        if (keep_scale && SCALE.count() >= NODES) SCALE[m] = 0.5 * (SCALE[a] + SCALE[b]);
    } else if (keep_scale && SCALE.count() >= NODES) {
        // The higher-order line nodes take the spacing of the cell's ends.
        for (int i = 0; i < s.new_count; ++i)
            SCALE[s.new_nodes[i]] = 0.5 * (SCALE[NODIX(c, 1)] + SCALE[NODIX(c2, 2)]);
    }
    XBASIS[c2] = XBASIS[c];
    if (MEASURE.count() >= NCELLS) {
        MEASURE[c] *= comprefine::split_error_factor();
        MEASURE[c2] = MEASURE[c];
    }
    CELLFLAGS[c] |= cell_split;
    CELLFLAGS[c2] |= cell_split;
    if (keep_history) {
        comprefine::record_split(*this, c, 1, 2);
        comprefine::record_split(*this, c2, 2, 1);
    }
}

namespace {

// The split of a side on a curved domain edge e puts every new node of that
// side onto the edge: the new vertex m (within what the cells around it
// allow), the new side nodes of the two halves, and the new nodes of the
// sides from the apexes to m, which follow m's move in proportion so the
// halves stay as straight inside as the split made them.
void snap_split_side(compmesh& m, const split_record& s, const edgerec& e) {
    const int v = s.vertex;
    const int per = m.nodes_per_cell == 6 ? 1 : m.nodes_per_cell == 9 ? 2 : 0;
    const std::uint8_t* r = coremesh::tri_rotation[s.side - 1];
    const int B = m.NODIX(s.cell, r[1]), C = m.NODIX(s.cell2, r[2]);
    auto is_new = [&](int n) {
        for (int i = 0; i < s.new_count; ++i)
            if (s.new_nodes[i] == n) return true;
        return false;
    };
    const dpoint3 from = m.POS[v];
    double share = 1;
    if (is_new(v)) {
        dpoint p{from.x, from.y};
        edges::push_to_bdry(e, p);
        share = safemove::move_node(m, v, dpoint3{p.x, p.y, from.z});
    }
    const dpoint3 d = m.POS[v] - from;
    for (int x : {s.cell, s.cell2, s.nabor, s.nabor2}) {
        if (x < 1) continue;
        for (int k = 1; k <= 3; ++k) {
            const int a = m.NODIX(x, k % 3 + 1), b = m.NODIX(x, (k + 1) % 3 + 1);
            const bool boundary = (a == v || b == v) && (a == B || a == C || b == B || b == C);
            const bool to_apex = (a == v || b == v) && !boundary;
            for (int t = 1; t <= per; ++t) {
                const int n = m.NODIX(x, 3 + k + 3 * (t - 1));
                if (!is_new(n)) continue;
                if (boundary) {
                    dpoint p{m.POS[n].x, m.POS[n].y};
                    edges::push_to_bdry(e, p);
                    m.POS[n].x += share * (p.x - m.POS[n].x);
                    m.POS[n].y += share * (p.y - m.POS[n].y);
                } else if (to_apex) {
                    // Side node t lies t / (per + 1) of the way from a.
                    const double f = double(t) / (per + 1);
                    m.POS[n] = m.POS[n] + (a == v ? 1 - f : f) * d;
                }
            }
        }
    }
}

}  // namespace

void compmesh::after_split2(const split_record& s) {
    QV_TRACE("compmesh::after_split2");
    const int c = s.cell, c2 = s.cell2, n = s.nabor, n2 = s.nabor2;
    const std::uint8_t* r = tri_rotation[s.side - 1];
    const int B = NODIX(c, r[1]), C = NODIX(c2, r[2]), m = s.vertex;
    const bool scaled = keep_scale && SCALE.count() >= NODES;
    if (basis == meshbasis::tri3) {
        int e = 0;
        if (snap_new_nodes && (e = common_edge(B, C)) > 0) {
            NODEKIND[m] = 2;
            KINDEX[m] = e;
            if (curved && dom && e <= dom->edges.count && dom->edges[e].shape != 0) {
                // The snap onto a curved edge may not turn a cell over.
                dpoint p{POS[m].x, POS[m].y};
                edges::push_to_bdry(dom->edges[e], p);
                safemove::move_node(*this, m, dpoint3{p.x, p.y, POS[m].z});
            }
        }
    }
    // A split of a side on a curved domain edge brings the boundary closer
    // to the edge, whatever the basis; without it the mesh keeps the
    // parent's chord or polynomial curve however fine it gets.
    const int edge = BDID(c, r[0]);
    if (dom && space_dim == 2 && edge >= 1 && edge <= dom->edges.count && dom->edges[edge].shape != 0 &&
        (curved || basis == meshbasis::tri3))
        snap_split_side(*this, s, dom->edges[edge]);
    for (int i = 0; i < s.new_count; ++i) {
        cell_point* lp = s.in_nabor[i] ? s.local2 : s.local1;
        if (lp) interpolate_node_values(s.new_nodes[i], *lp);
    }
    if (basis == meshbasis::tri3) {
        if (scaled) SCALE[m] = 0.5 * (SCALE[B] + SCALE[C]);
        if (surf_expr && surf_grad && dom && pde && pde->eval_context()) {
            const int reg = CELLREG[c];
            tree* F = surf_expr->at(reg);
            tree* G = surf_grad->at(reg);
            if (F && G) {
                dpoint3 p = POS[m];
                dom->push_to_surface(p, F, G, scaled ? SCALE[m] : 0, *pde->eval_context());
                safemove::move_node(*this, m, p);
            }
        }
    } else if (scaled) {
        // Higher-order nodes: the spacing of the split side's ends.
        for (int i = 0; i < s.new_count; ++i) SCALE[s.new_nodes[i]] = 0.5 * (SCALE[B] + SCALE[C]);
    }
    if (BDID(c, r[0]) >= 1 && keep_image && IMAGE.count() >= B && IMAGE[B] > 0) trace.start(c, r[0], c2, r[0]);
    XBASIS[c2] = XBASIS[c];
    if (n2 >= 1) XBASIS[n2] = XBASIS[n];
    const double f = comprefine::split_error_factor();
    const bool measured = MEASURE.count() >= NCELLS;
    if (measured) {
        MEASURE[c] *= f;
        MEASURE[c2] = MEASURE[c];
    }
    CELLFLAGS[c] |= cell_split;
    CELLFLAGS[c2] |= cell_split;
    if (n2 >= 1) {
        if (measured) {
            MEASURE[n] *= f;
            MEASURE[n2] = MEASURE[n];
        }
        CELLFLAGS[n] |= cell_split;
        CELLFLAGS[n2] |= cell_split;
    }
    if (keep_history) {
        if (n2 >= 1) {
            const std::uint8_t* q = tri_rotation[s.nabor_side - 1];
            comprefine::record_split(*this, c, 1, r[2]);
            comprefine::record_split(*this, n, 2, q[1]);
            comprefine::record_split(*this, n2, 3, q[2]);
            comprefine::record_split(*this, c2, 4, r[1]);
        } else {
            comprefine::record_split(*this, c2, 1, r[1]);
            comprefine::record_split(*this, c, 2, r[2]);
        }
    }
}

void compmesh::curved_side_lengths(int c, double* L) {
    const meshbasis::selector g = c >= 1 && c <= XBASIS.count() && XBASIS[c] ? XBASIS[c] : basis;
    if (g != meshbasis::tri6 && g != meshbasis::tri9) return;
    if (nodes_per_cell < meshbasis::nodes[g]) return;
    for (int k = 1; k <= 3; ++k) {
        const std::uint8_t* r = tri_rotation[k - 1];
        const dpoint3& P2 = POS[NODIX(c, r[1])];
        const dpoint3& P3 = POS[NODIX(c, r[2])];
        if (g == meshbasis::tri6) {
            const dpoint3 d = 0.5 * (P2 + P3) - POS[NODIX(c, r[3])];
            L[k] += 2 * dot(d, d);
        } else {
            const dpoint3 d1 = (2.0 / 3) * P2 + (1.0 / 3) * P3 - POS[NODIX(c, r[3])];
            const dpoint3 d2 = (1.0 / 3) * P2 + (2.0 / 3) * P3 - POS[NODIX(c, r[6])];
            L[k] += 2 * (dot(d1, d1) + dot(d2, d2));
        }
    }
}
