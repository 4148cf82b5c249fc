// Helpers the layered mesh operations share: the edge pairs two surfaces
// share, the region of a domain at a point whatever its kind, a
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

// Nearest live node of a mesh to a point, by a k-d tree whose every
// subtree keeps the box of its nodes: a subtree whose box lies farther than
// the best distance so far is skipped, so a point far from the mesh (across
// a thick layer) looks at the few nodes nearest its foot, not at every node
// within that distance in the plan.  Ties go to the lowest node number.
class nearest_nodes {
public:
    explicit nearest_nodes(const compmesh& m) : m_(m) {
        for (int n = 1; n <= m.NODES; ++n)
            if (m.node_live(n)) order_.push_back(n);
        if (!order_.empty()) build(0, int(order_.size()));
    }
    // The nearest node (0 when the mesh has none) and its distance.
    int find(const dpoint3& p, double& dist) const {
        int best = 0;
        double d2 = 1e300;
        if (!boxes_.empty()) search(0, p, best, d2);
        dist = best ? std::sqrt(d2) : 0;
        return best;
    }

private:
    // A subtree: the nodes order_[lo, hi), their box, and its two halves
    // (child indices into boxes_, -1 for a leaf).
    struct part {
        int lo = 0, hi = 0, left = -1, right = -1;
        dpoint3 min, max;
    };
    static constexpr int leaf_size = 8;

    int build(int lo, int hi) {
        const int id = int(boxes_.size());
        boxes_.push_back({});
        part b;
        b.lo = lo, b.hi = hi;
        b.min = b.max = m_.POS[order_[size_t(lo)]];
        for (int k = lo + 1; k < hi; ++k) {
            const dpoint3& q = m_.POS[order_[size_t(k)]];
            b.min = {std::min(b.min.x, q.x), std::min(b.min.y, q.y), std::min(b.min.z, q.z)};
            b.max = {std::max(b.max.x, q.x), std::max(b.max.y, q.y), std::max(b.max.z, q.z)};
        }
        if (hi - lo > leaf_size) {
            const dpoint3 span = b.max - b.min;
            const int axis = span.x >= span.y && span.x >= span.z ? 0 : span.y >= span.z ? 1 : 2;
            auto coord = [&](int n) {
                const dpoint3& q = m_.POS[n];
                return axis == 0 ? q.x : axis == 1 ? q.y : q.z;
            };
            const int mid = lo + (hi - lo) / 2;
            // Equal coordinates are ordered by node number: the tree does not
            // depend on the sort's handling of ties.
            std::nth_element(order_.begin() + lo, order_.begin() + mid, order_.begin() + hi, [&](int u, int v) {
                const double cu = coord(u), cv = coord(v);
                return cu < cv || (cu == cv && u < v);
            });
            b.left = build(lo, mid);
            b.right = build(mid, hi);
        }
        boxes_[size_t(id)] = b;
        return id;
    }
    // The squared distance from p to subtree b's box (0 inside it).
    double box_distance2(const part& b, const dpoint3& p) const {
        const double dx = std::max({b.min.x - p.x, 0.0, p.x - b.max.x});
        const double dy = std::max({b.min.y - p.y, 0.0, p.y - b.max.y});
        const double dz = std::max({b.min.z - p.z, 0.0, p.z - b.max.z});
        return dx * dx + dy * dy + dz * dz;
    }
    void search(int id, const dpoint3& p, int& best, double& d2) const {
        const part& b = boxes_[size_t(id)];
        if (b.left < 0) {
            for (int k = b.lo; k < b.hi; ++k) {
                const int n = order_[size_t(k)];
                const dpoint3 v = m_.POS[n] - p;
                const double q = dot(v, v);
                if (q < d2 || (q == d2 && n < best)) d2 = q, best = n;
            }
            return;
        }
        const double dl = box_distance2(boxes_[size_t(b.left)], p), dr = box_distance2(boxes_[size_t(b.right)], p);
        const int first = dl <= dr ? b.left : b.right, second = dl <= dr ? b.right : b.left;
        // A box at the best distance may still hold a tie of lower number.
        if (std::min(dl, dr) <= d2) search(first, p, best, d2);
        if (std::max(dl, dr) <= d2) search(second, p, best, d2);
    }

    const compmesh& m_;
    std::vector<int> order_;   // the live nodes, grouped by subtree
    std::vector<part> boxes_;  // the subtrees, the whole tree first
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
