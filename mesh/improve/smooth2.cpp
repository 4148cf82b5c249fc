// Node smoothing of triangle meshes (see smooth2.h).
#include "mesh/improve/smooth2.h"

#include <cmath>
#include <vector>

#include "base/numbers/random.h"
#include "base/runtime/rtcontext.h"
#include "domain/domain.h"
#include "expr/eval/treeval.h"
#include "expr/trees/treevector.h"
#include "mesh/improve/relaxer.h"
#include "mesh/model/safemove.h"

namespace {

inline bool finite3(const dpoint3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The region whose surface a node lies on: that of the first cell in its list.
int node_region(const coremesh& m, int n) {
    // On a line shared by several regions the first listed cell decides, so the answer depends on
    // list order; a node without cells gives 0.
    const lvector& l = m.NODECELLS[n];
    return l.count() > 0 ? m.CELLREG[l[1]] : 0;
}

// Whether region r is one of the excluded list (may be null).
bool in_excluded(const lvector* excluded, int r) { return excluded && excluded->find(r) != 0; }

}  // namespace

// While this is false the mesh is handled as plane: project leaves points alone and normal answers
// +z.
bool smoothing_surface::active() const { return dom && A && A->count > 0 && B && ctx; }

// p is written only when the projected point is finite; with no tree for region r it stays as it
// was, so callers need no status.
void smoothing_surface::project(dpoint3& p, int r, double h) const {
    if (!active()) return;
    tree* F = A->at(r);
    tree* G = B->at(r);
    if (!F || !G) return;
    dpoint3 q = p;
    dom->push_to_surface(q, F, G, h, *ctx);
    if (finite3(q)) p = q;
}

// The vector from B is returned at its own length, which scales the first apex height in ortho2.
dpoint3 smoothing_surface::normal(const dpoint3& p, int r) const {
    if (!active() || !B->at(r)) return dpoint3{0, 0, 1};
    double g[3] = {0, 0, 0};
    treeval::vector_at(*ctx, g, B->at(r), p.x, p.y, p.z);
    return dpoint3{g[0], g[1], g[2]};
}

// Each pass first gathers all targets from the old positions and only then moves nodes, so a
// target does not depend on node order. A target is the mean of the surrounding cells' centroids,
// each weighted by its squared distance from the node: centroids at distances 1 and 2 weigh 1 and
// 4, so the farther one supplies 4/5 of it. Passes end at 40 or once the root mean square step, in
// spacings, is within tol.
int coremesh2::stretch_mesh(coremesh& m, double tol, const dvector& S, const smoothing_surface& surface,
                            const lvector* excluded) {
    QV_TRACE("coremesh2::stretch_mesh");
    std::vector<char> skip(size_t(m.NCELLS) + 1, 0);
    if (excluded && excluded->count() > 0)
        for (int c = 1; c <= m.NCELLS; ++c)
            for (int i = 1; i <= excluded->count(); ++i)
                if (m.CELLREG[c] == (*excluded)[i]) skip[size_t(c)] = 1;
    std::vector<dpoint3> target(size_t(m.NODES) + 1);
    std::vector<double> weight(size_t(m.NODES) + 1);
    int pass = 0;
    while (pass < 40) {
        ++pass;
        std::fill(target.begin(), target.end(), dpoint3{});
        std::fill(weight.begin(), weight.end(), 0.0);
        for (int c = 1; c <= m.NCELLS; ++c) {
            // Skipped cells add no weight, so a node with only such cells stays put, while one on
            // the rim of an excluded region still follows its other cells.
            if (!m.cell_live(c) || skip[size_t(c)]) continue;
            const int N[3] = {m.NODIX(c, 1), m.NODIX(c, 2), m.NODIX(c, 3)};
            const dpoint3 G = (1.0 / 3) * (m.POS[N[0]] + m.POS[N[1]] + m.POS[N[2]]);
            for (int k = 0; k < 3; ++k) {
                const dpoint3 d = m.POS[N[k]] - G;
                const double dk = dot(d, d);
                target[size_t(N[k])] = target[size_t(N[k])] + dk * G;
                weight[size_t(N[k])] += dk;
            }
        }
        double sum = 0;
        int count = 0;
        for (int n = 1; n <= m.NODES; ++n) {
            const double w = weight[size_t(n)];
            // Written as !(w > 0) so that a weight that is not a number is refused along with zero
            // before the division.
            if (!m.node_live(n) || m.NODEKIND[n] != 0 || (m.NODEFLAGS[n] & node_break) || !(w > 0)) continue;
            const double h = n <= S.count() ? S[n] : 0;
            const dpoint3 T = (1 / w) * target[size_t(n)];
            const dpoint3 D = T - m.POS[n];
            if (!finite3(D)) continue;
            // Going half way damps the pass, since the neighbours move at the same time towards
            // targets computed from the old positions.
            dpoint3 to = m.POS[n] + 0.5 * D;
            if (surface.active()) surface.project(to, node_region(m, n), h);
            const dpoint3 from = m.POS[n];
            safemove::move_node(m, n, to);
            // The step is read back from POS, so it measures where move_node left the node and not
            // where it was asked to go.
            const dpoint3 moved = m.POS[n] - from;
            if (h > 0) sum += dot(moved, moved) / (h * h);
            ++count;
        }
        const double measure = sum > 0 ? std::sqrt(sum / count) : 0;
        m.test_interrupt();
        if (measure <= tol) break;
    }
    return pass;
}

// Adds w times the apex of a triangle on side a-b to target and returns w; a return of 0 leaves
// target untouched, so sums and weights stay matched.
double coremesh2::ortho2(dpoint3& target, const dpoint3& a, const dpoint3& b, double h, int r,
                         const smoothing_surface& surface) {
    const dpoint3 e = b - a;
    dpoint3 M = 0.5 * (a + b);
    // The middle of a chord can lie off a curved surface, so it is projected before the normal is
    // taken there.
    surface.project(M, r, h);
    const dpoint3 g = surface.normal(M, r);
    dpoint3 d = cross(g, e);
    double L = norm(e);
    if (!(L > 0) || !std::isfinite(L)) return 0;
    // A zero normal or one that is not a number gives no apex.
    if (!(norm(d) > 0) || !finite3(d)) return 0;
    double s, w;
    if (h > 0) {
        s = 0.55 * h / L;
        w = 1 / h;
    } else {
        s = 0.866025 / L;
        w = 1;
    }
    // The apex settles where its height and the side length meet; the loop is
    // bounded and keeps the last apex that was a number.
    dpoint3 good = M + s * d;
    surface.project(good, r, h);
    if (!finite3(good)) return 0;
    for (int it = 0; it < 50; ++it) {
        dpoint3 T = M + s * d;
        surface.project(T, r, h);
        if (!finite3(T)) break;
        good = T;
        const double f = 0.4 + 0.2 * ranf_global();
        const double dist = norm(T - M);
        const double L2 = f * L + (1 - f) * dist;
        if (0.01 * L2 > std::fabs(L - L2) || !(L2 > 0)) break;
        // Off a curved surface the product of height and L stays constant here, so both tend to
        // its square root. With h = L = 1, a unit normal and f = 0.5, the height goes 0.55, 0.710,
        // 0.741 while L goes 1, 0.775, 0.742, and the third turn stops within one per cent.
        s = s * L / L2;
        L = L2;
    }
    target = target + w * good;
    return w;
}

int coremesh2::relax_mesh(coremesh& m, double tol, const dvector& S, const smoothing_surface& surface,
                          const lvector* excluded) {
    QV_TRACE("coremesh2::relax_mesh");
    std::vector<dpoint3> target(size_t(m.NODES) + 1);
    std::vector<double> weight(size_t(m.NODES) + 1);
    dpoint3 lo{0, 0, 0}, hi{0, 0, 0};
    int pass = 0;
    while (pass < 40) {
        ++pass;
        std::fill(target.begin(), target.end(), dpoint3{});
        std::fill(weight.begin(), weight.end(), 0.0);
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c) || in_excluded(excluded, m.CELLREG[c])) continue;
            const int N[3] = {m.NODIX(c, 1), m.NODIX(c, 2), m.NODIX(c, 3)};
            // Without spacings every cell gets h = 1, which gives all apexes equal weight.
            const double h = S.count() > 0 ? (S[N[0]] + S[N[1]] + S[N[2]]) / 3 : 1;
            for (int k = 0; k < 3; ++k) {
                if (m.NODEKIND[N[k]] != 0) continue;
                // The opposite side is taken in the cell's cyclic order; swapping its ends would
                // flip the cross product in ortho2 and put the apex on the other side.
                const dpoint3& pa = m.POS[N[(k + 1) % 3]];
                const dpoint3& pb = m.POS[N[(k + 2) % 3]];
                weight[size_t(N[k])] += ortho2(target[size_t(N[k])], pa, pb, h, m.CELLREG[c], surface);
            }
        }
        double sum = 0;
        for (int n = 1; n <= m.NODES; ++n) {
            const double w = weight[size_t(n)];
            if (!m.node_live(n) || m.NODEKIND[n] != 0 || !(w > 0)) continue;
            const dpoint3& p = m.POS[n];
            lo = dpoint3{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = dpoint3{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
            const dpoint3 D = (1 / w) * target[size_t(n)] - p;
            if (!finite3(D)) continue;
            dpoint3 to = p + 0.5 * D;
            surface.project(to, node_region(m, n), n <= S.count() ? S[n] : 0);
            // p refers into POS and changes with the move, so the old position is copied first.
            const dpoint3 from = m.POS[n];
            safemove::move_node(m, n, to);
            const dpoint3 moved = m.POS[n] - from;
            sum += dot(moved, moved);
        }
        m.test_interrupt();
        // The sum is not averaged over the nodes: 100 nodes each moving 0.01 give 0.1, which ends
        // the passes at tol 0.01 only if the diagonal is at least 10.
        if (std::sqrt(sum) <= tol * norm(hi - lo)) break;
    }
    return pass;
}

// tol is relative to the spacing in method 1 and to the box diagonal in method 2. An unlisted
// method moves nothing and returns 0.
int compmesh2::smooth_mesh(compmesh& m, double tol, int method, int, const dvector& S,
                           const smoothing_surface& surface, const lvector* excluded) {
    QV_TRACE("compmesh2::smooth_mesh");
    m.forget_node_grid();
    switch (method) {
    case 1: return coremesh2::stretch_mesh(m, tol, S, surface, excluded);
    case 2: return coremesh2::relax_mesh(m, tol, S, surface, excluded);
    case 3: {
        if (!excluded || excluded->count() == 0) return relaxer::relax2(m, tol, 0, S);
        // The relaxer moves only nodes with a spacing: the interior nodes of
        // the excluded regions go without one.
        dvector held;
        held.copy_serial(S);
        // Exclusion goes by the node's KINDEX here, whereas methods 1 and 2 test the region of
        // each cell.
        for (int n = 1; n <= m.NODES && n <= held.count(); ++n)
            if (m.NODEKIND[n] == 0 && in_excluded(excluded, m.KINDEX[n])) held[n] = 0;
        return relaxer::relax2(m, tol, 0, held);
    }
    default: return 0;
    }
}
