// Boundary-path plot meshes: the line mesh of an elevation along a named
// boundary path of a two-dimensional domain (plotbase1::trace_loop,
// plots/meshes/elevpath.h).
//
// The path's edges are the live domain edges whose loop list holds the
// path; the start edge is the head of their chain (taken backwards when a
// region list puts the listed regions on the other side).  The cell sides
// that lie on those edges, each taken once (of the two cells along an
// interior path edge the one whose counter-clockwise side runs with the
// path, unless a region list chooses), are turned into directed segments
// (through the side nodes of curved cells) and chained from the start
// joint: the walk takes one unused segment per step, preferring the
// current edge, so it ends after as many steps as segments.  Distances are
// arc lengths; at every joint after the start the line node is doubled so
// that a curve may break there.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "mesh/model/compmesh.h"
#include "plots/meshes/elevpath.h"
#include "plots/meshes/plotmesh.h"

namespace {

struct segment {
    int a = 0, b = 0;  // mesh nodes, in the direction of travel
    int cell = 0;
    int edge = 0;
    bool used = false;
};

bool on_loop(const edgerec& e, int loop) { return e.live() && e.bloops.find(loop) >= 1; }

dpoint3 joint_pos(const domain& d, int j) { return {d.joints[j].x, d.joints[j].y, d.joints[j].z}; }

// The nodes of side s (1..3) of cell c from its first to its second vertex
// through the side nodes of quadratic and cubic cells.
void side_nodes(const coremesh& m, int c, int s, std::vector<int>& out) {
    static const int mid6[4] = {0, 4, 5, 6};
    static const int mid9a[4] = {0, 4, 5, 6}, mid9b[4] = {0, 7, 8, 9};
    out.clear();
    out.push_back(m.NODIX(c, s % 3 + 1));
    if (m.nodes_per_cell == 6) out.push_back(m.NODIX(c, mid6[s]));
    if (m.nodes_per_cell >= 9) {
        out.push_back(m.NODIX(c, mid9a[s]));
        out.push_back(m.NODIX(c, mid9b[s]));
    }
    out.push_back(m.NODIX(c, (s + 1) % 3 + 1));
}

}  // namespace

namespace plotbase1 {

int trace_loop(plotbase& pb) {
    compmesh& m = *pb.refmesh;
    pb.pmesh = std::make_unique<plotmesh>(meshbasis::lin2, nullptr);
    if (!m.dom) Thrower::parse_error_noloc("No Edges on Requested Elevation");
    domain& dom = *m.dom;
    const int loop = std::abs(pb.onloop);
    // The path's edges in domain order and the head of their chain.
    std::vector<int> E;
    for (int e = 1; e <= dom.edges.count; ++e)
        if (on_loop(dom.edges[e], loop)) E.push_back(e);
    if (E.empty()) Thrower::parse_error_noloc("No Edges on Requested Elevation");
    int F = 0, G = 0, H = 0;
    for (auto it = E.rbegin(); it != E.rend(); ++it) {
        const edgerec& e = dom.edges[*it];
        if (F == 0 || e.joint2 == F) F = e.joint1, G = e.joint2, H = *it;
    }
    int e0 = H, J = G;
    pb.rightnormal = 1;
    if (pb.OnRegion.count() > 0 && m.cell_dim == 2) {
        auto listed = [&](int r) {
            if (r < 1 || r > dom.regions.count) return false;
            return pb.OnRegion.find(dom.regions[r].baseregion) >= 1;
        };
        bool settled = false;
        for (std::size_t moves = 0; moves <= E.size(); ++moves) {
            const edgerec& e = dom.edges[std::abs(e0)];
            const bool fwd = e0 > 0;
            if (listed(e.side1)) {
                pb.rightnormal = fwd ? 1 : 0;
                settled = true;
            } else if (listed(e.side2)) {
                pb.rightnormal = fwd ? 0 : 1;
                settled = true;
            }
            if (settled) break;
            int next = 0;
            for (int k : E) {
                if (k == std::abs(e0)) continue;
                if (dom.edges[k].joint1 == J) {
                    next = k, J = dom.edges[k].joint2;
                    break;
                }
                if (dom.edges[k].joint2 == J) {
                    next = -k, J = dom.edges[k].joint1;
                    break;
                }
            }
            if (next == 0) break;
            e0 = next;
        }
        if (!settled) Thrower::parse_error_noloc("No Edges on Requested Elevation");
    }
    if (m.cell_dim != 2) return 0;  // boundary paths of 1-D and 3-D meshes are not drawn here
    // The signed edges of the loop (direction of travel).
    const looprec* lr = loop <= dom.loops.count ? &dom.loops[loop] : nullptr;
    auto travel = [&](int b) {  // +1 forward, -1 backward, 0 not listed
        if (!lr) return 1;
        if (lr->edges.find(b) >= 1) return 1;
        if (lr->edges.find(-b) >= 1) return -1;
        return 0;
    };
    std::vector<segment> segs;
    std::vector<int> nodes;
    pb.eleng = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if ((c & 4095) == 0 && pb.tick) pb.tick();
        if (!m.cell_live(c)) continue;
        if (pb.OnRegion.count() > 0 && pb.OnRegion.find(m.CELLREG[c]) < 1) continue;
        for (int s = 1; s <= 3; ++s) {
            const int b = m.BDID(c, s);
            if (b < 1 || b > dom.edges.count || !on_loop(dom.edges[b], loop)) continue;
            const edgerec& e = dom.edges[b];
            side_nodes(m, c, s, nodes);
            const dpoint3 sv = m.POS[nodes.back()] - m.POS[nodes.front()];
            const dpoint3 ev = joint_pos(dom, e.joint2) - joint_pos(dom, e.joint1);
            const double along = dot(sv, ev);
            const int dir = travel(b);
            if (pb.OnRegion.count() == 0 && !(e.regions.count() == 1 && e.regions[1] == m.CELLREG[c])) {
                if (!((dir > 0 && along > 0) || (dir < 0 && along < 0))) continue;
            }
            // Directed with the travel along the edge.
            if ((dir >= 0) != (along > 0)) std::reverse(nodes.begin(), nodes.end());
            for (std::size_t k = 0; k + 1 < nodes.size(); ++k) {
                segs.push_back({nodes[k], nodes[k + 1], c, b, false});
                pb.eleng += norm(m.POS[nodes[k + 1]] - m.POS[nodes[k]]);
            }
        }
    }
    if (segs.empty()) return 0;
    // The walk from the start joint.
    plotmesh& lm = *pb.pmesh;
    const double cs = pb.npointx >= 1 ? pb.eleng / pb.npointx : 2 * pb.eleng + 1;
    pb.cellsize = cs;
    pb.fitbox[0] = pb.fitbox[1] = 1e300;
    pb.fitbox[2] = pb.fitbox[3] = -1e300;
    pb.breaknodes.resize(0);
    pb.sectionnodes.resize(0);
    int e = std::abs(e0);
    const int sj = e0 > 0 ? dom.edges[e].joint1 : dom.edges[e].joint2;
    const dpoint3 jp = joint_pos(dom, sj);
    int s0 = 0;
    double best = 1e300;
    for (const segment& g : segs) {
        const double d = norm(m.POS[g.a] - jp);
        if (d < best) best = d, s0 = g.a;
    }
    int last = lm.new_plot_node(m.POS[s0], 0);
    lm.POS[last] = {0, 0, 0};
    boxer1(pb, 0, lm.SPACEPOS[last]);
    pb.breaknodes.append(last);
    pb.sectionnodes.append(last);
    // The segments leaving each mesh node, so a step looks only at those.
    std::vector<std::vector<int>> leaving(std::size_t(m.NODES) + 1);
    for (std::size_t k = 0; k < segs.size(); ++k) leaving[std::size_t(segs[k].a)].push_back(int(k));
    double D = 0;
    int cur = s0, prev = 0;
    for (std::size_t step = 0; step < segs.size(); ++step) {
        int pick = -1;
        for (int k : leaving[std::size_t(cur)]) {
            if (segs[std::size_t(k)].used) continue;
            if (pick < 0 || (segs[std::size_t(k)].edge == e && segs[std::size_t(pick)].edge != e)) pick = k;
        }
        if (pick < 0) break;
        segment& g = segs[std::size_t(pick)];
        g.used = true;
        e = g.edge;
        const int mat = m.CELLMAT[g.cell];
        if (step > 0 && m.NODEKIND[cur] == 1) {  // a joint on the way: the curve may break here
            const int copy = lm.new_plot_node(lm.SPACEPOS[last], mat);
            lm.POS[copy] = lm.POS[last];
            pb.breaknodes.append(copy);
            pb.sectionnodes.append(copy);
            last = copy;
        }
        const dpoint3 p = m.POS[g.a], q = m.POS[g.b];
        const double len = norm(q - p);
        const int parts = std::max(1, int(std::ceil(len / cs - 1e-9)));
        for (int k = 1; k <= parts; ++k) {
            const double f = double(k) / parts;
            const dpoint3 x = {p.x + f * (q.x - p.x), p.y + f * (q.y - p.y), p.z + f * (q.z - p.z)};
            const int end = lm.new_plot_node(x, mat);
            lm.POS[end] = {D + f * len, 0, 0};
            boxer1(pb, D + f * len, x);
            const int lc = lm.new_cell(m.CELLREG[g.cell]);
            lm.set_nodes2(lc, last, end);
            lm.CELLMAT[lc] = mat;
            lm.HOSTCELL[lc] = g.cell;
            lm.NABOR(lc, 1) = 0;
            lm.NABOR(lc, 2) = prev;
            if (prev > 0) lm.NABOR(prev, 1) = lc;
            prev = lc;
            last = end;
        }
        D += len;
        cur = g.b;
    }
    pb.breaknodes.append(last);
    pb.sectionnodes.append(last);
    lm.PIECEFLAG.resize(lm.NODES);
    lm.PIECEFLAG.fill(0);
    for (int c = 1; c <= lm.NCELLS; ++c) {
        if (lm.NABOR(c, 2) == 0) lm.PIECEFLAG[lm.NODIX(c, 1)] = 2;
        lm.PIECEFLAG[lm.NODIX(c, 2)] = lm.NABOR(c, 1) == 0 ? 3 : 1;
    }
    pb.edist = D;
    return lm.NODES;
}

}  // namespace plotbase1
