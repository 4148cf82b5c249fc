// Helpers the layered mesh operations share: the edge pairs two surfaces
// share, the region of a domain at a point whatever its kind, a small
// nearest-node search and the run's services through the layered domain.
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "domain/layered/layerdomain.h"
#include "mesh/model/compmesh.h"

namespace layeredmesh::work {

// The live edges e1 of surface domain s and e2 of surface domain s + 1 that
// map to the same built edge, in the order of e1 (then e2).
inline std::vector<std::pair<int, int>> shared_edges(const domainspec& spec, int s) {
    std::vector<std::pair<int, int>> out;
    const domain* A = spec.surface_domain_of(s);
    const domain* B = spec.surface_domain_of(s + 1);
    if (!A || !B || s + 1 > spec.edgemap.count()) return out;
    const lvector& ma = spec.edgemap[s];
    const lvector& mb = spec.edgemap[s + 1];
    for (int e1 = 1; e1 <= A->edges.count && e1 <= ma.count(); ++e1) {
        if (!A->edges[e1].live() || ma[e1] < 1) continue;
        for (int e2 = 1; e2 <= B->edges.count && e2 <= mb.count(); ++e2)
            if (B->edges[e2].live() && mb[e2] == ma[e1]) out.emplace_back(e1, e2);
    }
    return out;
}

// The highest region of d whose closed inside holds p, whatever its kind; 0 none.
inline int region_at(const domain& d, dpoint p) {
    for (int r = d.regions.count; r >= 1; --r)
        if (d.test_region(p, r) >= 0) return r;
    return 0;
}

// Nearest live node of a mesh to a point, by a sweep over the nodes sorted
// by x that stops once the x gap alone exceeds the best distance.
class nearest_nodes {
public:
    explicit nearest_nodes(const compmesh& m) : m_(m) {
        for (int n = 1; n <= m.NODES; ++n)
            if (m.node_live(n)) order_.emplace_back(m.POS[n].x, n);
        std::sort(order_.begin(), order_.end());
    }
    // The nearest node (0 when the mesh has none) and its distance.
    int find(const dpoint3& p, double& dist) const {
        int best = 0;
        double d2 = 1e300;
        auto at = std::lower_bound(order_.begin(), order_.end(), std::make_pair(p.x, 0));
        auto look = [&](const std::pair<double, int>& e) {
            const double dx = e.first - p.x;
            if (dx * dx > d2) return false;
            const dpoint3 v = m_.POS[e.second] - p;
            const double q = dot(v, v);
            if (q < d2 || (q == d2 && e.second < best)) d2 = q, best = e.second;
            return true;
        };
        for (auto it = at; it != order_.end(); ++it)
            if (!look(*it)) break;
        for (auto it = at; it != order_.begin();)
            if (!look(*--it)) break;
        dist = best ? std::sqrt(d2) : 0;
        return best;
    }

private:
    const compmesh& m_;
    std::vector<std::pair<double, int>> order_;
};

// Polls the run between the steps of a long operation.
inline void poll(const domainspec& spec) {
    if (spec.host) spec.host->poll();
}

// Passes a problem the user may pass over to the run.
inline void pause_quit(const domainspec& spec, const char* text) {
    if (spec.host) spec.host->pause_quit(text);
    else domain_host().pause_quit(text);
}

// The three vertices' mean of a triangle cell.
inline dpoint3 centroid(const compmesh& m, int c) {
    return (1.0 / 3) * (m.POS[m.NODIX(c, 1)] + m.POS[m.NODIX(c, 2)] + m.POS[m.NODIX(c, 3)]);
}

// Edge node lists grown to cover every edge of the mesh's domain.
inline void size_blist(compmesh& m) {
    if (m.dom && m.BLIST.count() < m.dom->edges.count) m.BLIST.Resize(m.dom->edges.count);
}

}  // namespace layeredmesh::work
