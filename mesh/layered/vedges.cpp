// The vertical edges of a layered mesh and the move of the surface meshes
// into the volume mesh.  Each vertical edge gets a spacing table from the
// spacing at its two joint nodes, the spacing expressions around it and the
// largest size; the tables of the edges of a layer limit each other with
// growth over distance; then the edge's nodes are laid out so that the
// number of cells follows the integral of distance over spacing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/layered/layeredmesh.h"
#include "mesh/layered/layeredwork.h"

namespace layeredmesh {

namespace {

// The built domain of the volume mesh.
domain* built_of(domainspec& spec, compmesh& M) { return M.dom ? M.dom : spec.built; }

// The mesh nodes of a vertical edge's two joints; false when the edge has none.
bool end_nodes(const domain& B, const compmesh& M, const edgerec& V, int& n1, int& n2) {
    n1 = V.joint1 >= 1 && V.joint1 <= M.JOINTNODE.count() ? M.JOINTNODE[V.joint1] : 0;
    n2 = V.joint2 >= 1 && V.joint2 <= M.JOINTNODE.count() ? M.JOINTNODE[V.joint2] : 0;
    (void)B;
    return M.node_live(n1) && M.node_live(n2);
}

// The largest sample count of one spacing table (a guard against a size
// far below the edge's length).
constexpr int max_samples = 100000;

}  // namespace

void vedge_scale(domainspec& spec, compmesh& M, int v, double hmax, double grofac) {
    QV_TRACE("layeredmesh::vedge_scale");
    domain* B = built_of(spec, M);
    if (!B || v < 1 || v > B->edges.count) return;
    edgerec& V = B->edges[v];
    int n1, n2;
    if (!end_nodes(*B, M, V, n1, n2)) return;
    const dpoint3 p1 = M.POS[n1], p2 = M.POS[n2];
    const double L = norm(p2 - p1);
    if (L == 0) return;
    const bool scaled = M.SCALE.count() >= M.NODES;
    const double s1 = scaled && M.SCALE[n1] > 0 ? M.SCALE[n1] : hmax;
    const double s2 = scaled && M.SCALE[n2] > 0 ? M.SCALE[n2] : hmax;
    const double smin = std::min(s1, s2);
    for (int i = 1; i <= V.regions.count(); ++i) {
        const int r = V.regions[i];
        if (r < 1 || r > B->regions.count) continue;
        const nvector& sp = B->regions[r].spaces;
        for (int k = 1; k <= sp.count(); ++k)
            if (sp[k]) V.spaces.enlist(sp[k]);
    }
    for (int i = 1; i <= V.faces.count(); ++i) {
        const int f = std::abs(V.faces[i]);
        if (f < 1 || f > B->faces.count) continue;
        const nvector& sp = B->faces[f].spaces;
        for (int k = 1; k <= sp.count(); ++k)
            if (sp[k]) V.spaces.enlist(sp[k]);
    }
    double count = smin > 0 ? std::trunc(L / smin) + 1 : 32;
    if (!(count <= max_samples)) count = max_samples;
    const int N = std::max(32, int(count));
    V.fspacing.resize(N);
    V.fdistance.resize(N);
    V.fpoints.resize(N);
    const dpoint3 u = (1 / L) * (p2 - p1);
    const int region = V.regions.count() >= 1 ? V.regions[1] : 0;
    for (int i = 1; i <= N; ++i) {
        const double t = (i - 1) * L / (N - 1);
        const dpoint3 p = p1 + t * u;
        double h = std::min(hmax, std::min(s1 + grofac * t, s2 + grofac * (L - t)));
        for (int k = 1; k <= V.spaces.count(); ++k) h = std::min(h, spec.spacing_at(V.spaces[k], p, region));
        V.fdistance[i] = t;
        V.fpoints[i] = p;
        V.fspacing[i] = h;
    }
}

void mix_vedge_scale(domainspec& spec, compmesh& M, int v, double grofac) {
    QV_TRACE("layeredmesh::mix_vedge_scale");
    domain* B = built_of(spec, M);
    if (!B || v < 1 || v > B->edges.count) return;
    edgerec& V = B->edges[v];
    const int L = V.layer;
    const int n = std::min(V.fspacing.count(), std::min(V.fpoints.count(), V.fdistance.count()));
    for (int w = 1; w <= B->edges.count; ++w) {
        const edgerec& W = B->edges[w];
        if (!W.live()) continue;
        const bool vertical = W.shape == shape_vline;
        if (vertical ? W.layer != L : (W.sheet != L && W.sheet != L + 1)) continue;
        const int m = std::min(W.fspacing.count(), W.fpoints.count());
        if (m < 1) continue;
        if (w != v && (w == V.pimage || w == V.rimage)) {
            for (int i = 1; i <= n; ++i) V.fspacing[i] = std::min(V.fspacing[i], ::edges::interp_feature(W, V.fdistance[i]));
            continue;
        }
        if (!domainspec::spacing_can_limit(V, W, grofac)) continue;
        for (int i = 1; i <= n; ++i) {
            double s = V.fspacing[i];
            for (int j = 1; j <= m; ++j) s = std::min(s, norm(V.fpoints[i] - W.fpoints[j]) * grofac + W.fspacing[j]);
            V.fspacing[i] = s;
        }
    }
}

void spreadout(domainspec& spec, compmesh& M, int v) {
    QV_TRACE("layeredmesh::spreadout");
    domain* B = built_of(spec, M);
    if (!B || v < 1 || v > B->edges.count) return;
    edgerec& V = B->edges[v];
    int n1, n2;
    if (!end_nodes(*B, M, V, n1, n2)) return;
    const dpoint3 p1 = M.POS[n1], p2 = M.POS[n2];
    const double L = norm(p2 - p1);
    if (L == 0) return;
    const int K = std::min(V.fdistance.count(), V.fspacing.count());
    if (K < 2) return;
    const dvector& t = V.fdistance;
    const dvector& h = V.fspacing;
    std::vector<double> c(std::size_t(K) + 1, 0.0);
    for (int k = 2; k <= K; ++k) {
        const double mean = 0.5 * (h[k] + h[k - 1]);
        if (!(mean > 0)) {
            char text[128];
            std::snprintf(text, sizeof text, "Vertical edge %d has a spacing of %g", v, mean);
            Thrower::internal_error(text);
        }
        c[std::size_t(k)] = c[std::size_t(k - 1)] + (t[k] - t[k - 1]) / mean;
    }
    const double C = c[std::size_t(K)];
    if (!(C <= 1e7)) Thrower::internal_error("Vertical edge spacing gives too many cells");
    // The fixed points on the edge, between its ends, are nodes of its
    // column: they cut the edge into pieces, and each piece gets its own
    // cells by the integral over it (at least one), so that points closer
    // than a spacing both stay.  The wall faces on both sides take the
    // column as their border, so share it.  Points within the tolerance of
    // each other are one node.
    const double tol = std::max(spec.bounds.fuzz, 1e-9 * std::max(spec.bounds.gridrange, 1.0));
    const dpoint3 u = (1 / L) * (p2 - p1);
    std::vector<std::pair<double, int>> cuts;  // distance along the edge, joint
    for (int j = 1; j <= B->joints.count; ++j) {
        const jointrec& J = B->joints[j];
        if (!J.live || (J.kind & 7) != joint_fixed3) continue;
        const double s = dot(J.xyz() - p1, u);
        if (!(s > tol && s < L - tol) || norm(p1 + s * u - J.xyz()) > tol) continue;
        cuts.emplace_back(s, j);
    }
    // A periodic vertical edge and its partner carry the same nodes at the
    // mapped places: a fixed point on either cuts both, at its distance
    // along the edge (it is a node of this edge, not a joint of it).
    for (int w = 1; w <= B->edges.count; ++w) {
        if (w == v) continue;
        const edgerec& W = B->edges[w];
        if (!W.live() || W.shape != shape_vline || (W.pimage != v && V.pimage != w)) continue;
        int w1, w2;
        if (!end_nodes(*B, M, W, w1, w2)) continue;
        const dpoint3 q1 = M.POS[w1], q2 = M.POS[w2];
        const double LW = norm(q2 - q1);
        if (!(LW > 0)) continue;
        const dpoint3 uw = (1 / LW) * (q2 - q1);
        const bool reversed = dot(uw, u) < 0;
        const double wtol = std::max(tol, tol * LW);
        for (int j = 1; j <= B->joints.count; ++j) {
            const jointrec& J = B->joints[j];
            if (!J.live || (J.kind & 7) != joint_fixed3) continue;
            const double sw = dot(J.xyz() - q1, uw);
            if (!(sw > wtol && sw < LW - wtol) || norm(q1 + sw * uw - J.xyz()) > wtol) continue;
            const double s = (reversed ? LW - sw : sw) * (L / LW);
            if (s > tol && s < L - tol) cuts.emplace_back(s, 0);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    // The integral of distance over spacing up to distance s along the edge.
    auto integral = [&](double s) {
        int k = 1;
        while (k < K - 1 && t[k + 1] <= s) ++k;
        const double span = t[k + 1] - t[k];
        const double f = span > 0 ? std::clamp((s - t[k]) / span, 0.0, 1.0) : 0;
        const double hs = h[k] + (h[k + 1] - h[k]) * f;
        return c[std::size_t(k)] + (s - t[k]) / (0.5 * (h[k] + hs));
    };
    // The distance and spacing at an integral value (the table inverted).
    auto place = [&](double target, double& at, double& hs) {
        int k = 1;
        while (k < K - 1 && c[std::size_t(k + 1)] <= target) ++k;
        const double span = c[std::size_t(k + 1)] - c[std::size_t(k)];
        const double f = span > 0 ? std::clamp((target - c[std::size_t(k)]) / span, 0.0, 1.0) : 0;
        at = t[k] + (t[k + 1] - t[k]) * f;
        hs = h[k] + (h[k + 1] - h[k]) * f;
    };
    std::vector<double> pos(1, 0.0), size(1, 0.0);
    std::vector<int> joint_at(1, 0);  // the fixed joint a node stands for
    {
        std::vector<std::pair<double, int>> ends;
        ends.emplace_back(0.0, 0);
        for (const auto& cut : cuts)
            if (cut.first > ends.back().first + tol) ends.push_back(cut);
            else if (ends.size() > 1 && ends.back().second == 0) ends.back().second = cut.second;  // the own joint
        ends.emplace_back(L, 0);
        double a = 0, ca = 0;
        for (std::size_t i = 1; i < ends.size(); ++i) {
            const double b = ends[i].first;
            const double cb = i + 1 == ends.size() ? C : integral(b);
            const int m = std::max(1, int(std::lround(cb - ca)));
            for (int j = 0; j < m; ++j) {
                double at = a, hs = 0;
                place(ca + (cb - ca) * j / m, at, hs);
                if (j == 0) at = a;
                pos.push_back(at);
                size.push_back(hs);
                joint_at.push_back(j == 0 && i > 1 ? ends[i - 1].second : 0);
            }
            a = b, ca = cb;
        }
        double hl = 0, at = 0;
        place(C, at, hl);
        pos.push_back(L);
        size.push_back(hl);
        joint_at.push_back(0);
    }
    // 1-based: pos[1] = 0 ... pos[m + 1] = L; a node's spacing is at most
    // the mean of the intervals beside it.
    const int m = int(pos.size()) - 2;
    size[1] = std::min(size[1], pos[2] - pos[1]);
    for (int j = 2; j <= m; ++j)
        size[std::size_t(j)] = std::min(size[std::size_t(j)], 0.5 * (pos[std::size_t(j + 1)] - pos[std::size_t(j - 1)]));
    size[std::size_t(m + 1)] = std::min(size[std::size_t(m + 1)], pos[std::size_t(m + 1)] - pos[std::size_t(m)]);
    work::size_blist(M);
    if (v > M.BLIST.count()) M.BLIST.Resize(v);
    lvector& list = M.BLIST[v];
    list.enlist(n1);
    list.enlist(n2);
    for (int j = 2; j <= m; ++j) {
        const int node = M.new_node(p1 + pos[std::size_t(j)] * u, v);
        M.NODEKIND[node] = 2;
        M.KINDEX[node] = v;
        if (M.SCALE.count() >= M.NODES) M.SCALE[node] = size[std::size_t(j)];
        list.append(node);
        if (const int k = joint_at[std::size_t(j)]; k > 0) {
            M.POS[node] = B->joints[k].xyz();  // exactly the point
            if (k <= M.JOINTNODE.count()) M.JOINTNODE[k] = node;
        }
    }
    compmesh2::order_bnodes(M, v, list);
}

void copy_surface_nodes(domainspec& spec, compmesh& M, int s, double grow3) {
    QV_TRACE("layeredmesh::copy_surface_nodes");
    compmesh* S = surface_mesh(spec, s);
    const domain* D = spec.surface_domain_of(s);
    domain* B = built_of(spec, M);
    if (!S || !D || !B) return;
    const int m0 = M.NODES;
    if (M.JOINTNODE.count() < B->joints.count) {
        const int old = M.JOINTNODE.count();
        M.JOINTNODE.resize(B->joints.count);
        for (int j = old + 1; j <= B->joints.count; ++j) M.JOINTNODE[j] = 0;
    }
    work::size_blist(M);
    S->COPYMAP.resize(S->NODES);
    S->COPYMAP.fill(0);
    const lvector* jmap = s <= spec.jointmap.count() ? &spec.jointmap[s] : nullptr;
    const lvector* emap = s <= spec.edgemap.count() ? &spec.edgemap[s] : nullptr;
    const lvector* fmap = s <= spec.facemap.count() ? &spec.facemap[s] : nullptr;
    auto mapped = [](const lvector* map, int i) { return map && i >= 1 && i <= map->count() ? (*map)[i] : 0; };
    const int R = D->regions.count;
    std::vector<char> fresh(std::size_t(R) + 1, 0), merged(std::size_t(R) + 1, 0);
    std::vector<dpoint3> sample(std::size_t(R) + 1);
    const bool scaled = M.SCALE.count() >= M.NODES && S->SCALE.count() >= S->NODES;
    lvector around;
    for (int i = 1; i <= S->NODES; ++i) {
        if (!S->node_live(i)) continue;
        double d = 1e300;
        S->node_nabors(around, i);
        for (int k = 1; k <= around.count(); ++k) d = std::min(d, norm(S->POS[around[k]] - S->POS[i]));
        if (d == 1e300) d = scaled && S->SCALE[i] > 0 ? S->SCALE[i] : 0;
        const int k = M.unique_node(S->POS[i], 0.001 * d, m0);
        S->COPYMAP[i] = k;
        if (M.SCALE.count() >= M.NODES && S->SCALE.count() >= S->NODES) M.SCALE[k] = S->SCALE[i];
        const int idx = S->KINDEX[i];
        if (k > m0) {
            switch (S->NODEKIND[i]) {
            case 0:
                if (idx >= 1 && idx <= R) fresh[std::size_t(idx)] = 1;
                M.NODEKIND[k] = 3;
                M.KINDEX[k] = mapped(fmap, idx);
                break;
            case 1: {
                const int J = mapped(jmap, idx);
                M.NODEKIND[k] = 1;
                M.KINDEX[k] = J;
                if (J >= 1 && J <= B->joints.count) {
                    M.JOINTNODE[J] = k;
                    const lvector& at = B->joints[J].edges;
                    for (int e = 1; e <= at.count(); ++e) {
                        const int E = std::abs(at[e]);
                        if (E >= 1 && E <= B->edges.count && B->edges[E].live() && E <= M.BLIST.count())
                            M.BLIST[E].append(k);
                    }
                }
                break;
            }
            case 2: {
                if (idx >= 1 && idx <= D->edges.count && (D->edges[idx].flags & edge_feature)) {
                    const int r = D->edges[idx].side1;
                    if (r >= 1 && r <= R) fresh[std::size_t(r)] = 1;
                }
                const int E = mapped(emap, idx);
                M.NODEKIND[k] = 2;
                M.KINDEX[k] = E;
                if (E >= 1 && E <= M.BLIST.count()) M.BLIST[E].append(k);
                break;
            }
            default:
                M.NODEKIND[k] = S->NODEKIND[i];
                M.KINDEX[k] = idx;
                break;
            }
        } else if (S->NODEKIND[i] == 0 && idx >= 1 && idx <= R) {
            merged[std::size_t(idx)] = 1;
            sample[std::size_t(idx)] = M.POS[k];
        }
    }
    for (int r = 1; r <= R; ++r)
        if (fresh[std::size_t(r)] && merged[std::size_t(r)])
            spec.cross_layers(s - 1, dpoint{sample[std::size_t(r)].x, sample[std::size_t(r)].y}, 0,
                              "are partially merged",
                              "You should split this region into merged and unmerged subregions");
    for (int e = 1; e <= D->edges.count; ++e) {
        const int E = mapped(emap, e);
        if (E < 1 || E > B->edges.count) continue;
        const edgerec& from = D->edges[e];
        edgerec& to = B->edges[E];
        to.fpoints.copy_serial(from.fpoints);
        to.fspacing.copy_serial(from.fspacing);
        to.fdistance.copy_serial(from.fdistance);
        if (E > M.BLIST.count() || M.SCALE.count() < M.NODES) continue;
        const lvector& on = M.BLIST[E];
        const int n = std::min(to.fpoints.count(), to.fspacing.count());
        for (int i = 1; i <= n; ++i) {
            double h = to.fspacing[i];
            for (int k = 1; k <= on.count(); ++k) h = std::min(h, norm(to.fpoints[i] - M.POS[on[k]]) * grow3 + M.SCALE[on[k]]);
            to.fspacing[i] = h;
        }
    }
    work::poll(spec);
}

}  // namespace layeredmesh
