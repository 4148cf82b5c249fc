// The bend-adapted plan mesh: when every layer is aligned with the one
// below, all surfaces share the plan mesh of surface 1.  That mesh is
// refined where some surface bends within a cell by more than a share of
// the thickness of the layer it bends into, its spacing is smoothed with a
// growth limit and long sides are split, and the boundary nodes of every
// other surface mesh are then copied from it, lifted onto their surfaces.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "mesh/layered/layeredmesh.h"
#include "mesh/layered/layeredwork.h"
#include "mesh/refine/refine.h"

namespace layeredmesh {

namespace {

// The region of surface domain k that stands for region r of surface domain 1.
int region_on(const domainspec& spec, int k, int r) {
    const domain* D1 = spec.surface_domain_of(1);
    const domain* Dk = spec.surface_domain_of(k);
    if (!D1 || !Dk || r < 1 || r > D1->regions.count) return r;
    const int q = domainspec::same_plan_region(*Dk, D1->regions[r].baseregion);
    return q ? q : r;
}

// How far the surfaces bend within cell c of M1, relative to the thickness
// of the layers they bend into.
double bend_of(const domainspec& spec, const compmesh& M1, int c, int n) {
    const dpoint3 a = M1.POS[M1.NODIX(c, 1)], b = M1.POS[M1.NODIX(c, 2)], d = M1.POS[M1.NODIX(c, 3)];
    const double gx = (a.x + b.x + d.x) / 3, gy = (a.y + b.y + d.y) / 3;
    std::vector<double> zm(std::size_t(n) + 1), zc(std::size_t(n) + 1);
    for (int k = 1; k <= n; ++k) {
        const int r = region_on(spec, k, M1.CELLREG[c]);
        zm[std::size_t(k)] = (spec.surface_height(k, r, a.x, a.y) + spec.surface_height(k, r, b.x, b.y) +
                              spec.surface_height(k, r, d.x, d.y)) / 3;
        zc[std::size_t(k)] = spec.surface_height(k, r, gx, gy);
    }
    double x = 0;
    for (int k = 1; k <= n - 1; ++k) {
        const double t = zc[std::size_t(k + 1)] - zm[std::size_t(k)];
        if (!(t > 0)) continue;
        x = std::max({x, (zc[std::size_t(k)] - zm[std::size_t(k)]) / t,
                      (zm[std::size_t(k + 1)] - zc[std::size_t(k + 1)]) / t});
    }
    return x;
}

// Passes of splits over the cells present at each pass's start while the
// last pass split a cell and the node count stays below limit; returns the
// cells split.
template <class Wants>
int split_passes(compmesh& M, int limit, Wants wants) {
    int total = 0;
    // Every pass that goes on adds a node, so the node limit bounds the passes.
    for (int split = 1; split > 0 && M.NODES < limit;) {
        split = 0;
        const int cells = M.NCELLS;
        for (int c = 1; c <= cells && M.NODES < limit; ++c)
            if (M.cell_live(c) && wants(c) && corerefine::split2(M, c)) ++split;
        total += split;
    }
    return total;
}

}  // namespace

void broken_sheets(domainspec& spec, double bend_fraction, double grofac) {
    QV_TRACE("layeredmesh::broken_sheets");
    compmesh* M1 = surface_mesh(spec, 1);
    const domain* D1 = spec.surface_domain_of(1);
    const int n = spec.surface_count();
    if (!M1 || !D1) return;
    const int N0 = M1->NODES;
    const int limit = 2 * N0;
    const int bent = split_passes(*M1, limit, [&](int c) { return bend_of(spec, *M1, c, n) > bend_fraction; });
    if (bent == 0) return;

    // The size field: no larger than the local node spacing, then smoothed
    // with the growth limit until it settles.
    if (M1->SCALE.count() < M1->NODES) {
        M1->keep_scale = 1;
        M1->resize_node_extras();
    }
    dvector& S = M1->SCALE;
    std::vector<lvector> around(std::size_t(M1->NODES) + 1);
    for (int i = 1; i <= M1->NODES; ++i) {
        if (!M1->node_live(i)) continue;
        M1->node_nabors(around[std::size_t(i)], i);
        const lvector& l = around[std::size_t(i)];
        if (l.count() == 0) continue;
        double sum = 0;
        for (int k = 1; k <= l.count(); ++k) {
            const dpoint3 d = M1->POS[l[k]] - M1->POS[i];
            sum += dot(d, d);
        }
        const double rms = std::sqrt(sum / l.count());
        S[i] = S[i] > 0 ? std::min(S[i], rms) : rms;
    }
    for (int sweep = 0; sweep < 1000; ++sweep) {
        double sum = 0;
        for (int i = 1; i <= M1->NODES; ++i) {
            const lvector& l = around[std::size_t(i)];
            const double old = S[i];
            for (int k = 1; k <= l.count(); ++k) S[i] = std::min(S[i], S[l[k]] + grofac * norm(M1->POS[i] - M1->POS[l[k]]));
            if (old > 0) sum += ((S[i] - old) / old) * ((S[i] - old) / old);
        }
        if (std::sqrt(sum / std::max(1, M1->NODES)) <= 0.01) break;
    }
    split_passes(*M1, limit, [&](int c) {
        for (int k = 1; k <= 3; ++k) {
            const int a = M1->NODIX(c, k % 3 + 1), b = M1->NODIX(c, (k + 1) % 3 + 1);
            if (norm(M1->POS[a] - M1->POS[b]) > 1.5 * 0.5 * (S[a] + S[b])) return true;
        }
        return false;
    });
    work::size_blist(*M1);
    M1->edge_blist(M1->BLIST);

    // Every other surface takes the boundary nodes of surface 1, lifted onto itself.
    for (int k = 2; k <= n; ++k) {
        compmesh* Mk = surface_mesh(spec, k);
        const domain* Dk = spec.surface_domain_of(k);
        if (!Mk || !Dk) continue;
        work::size_blist(*Mk);
        if (Mk->SCALE.count() < Mk->NODES) {
            Mk->keep_scale = 1;
            Mk->resize_node_extras();
        }
        for (int e = 1; e <= D1->edges.count && e <= M1->BLIST.count(); ++e) {
            if (e > Mk->BLIST.count() || e > Dk->edges.count) continue;
            const lvector& from = M1->BLIST[e];
            lvector& to = Mk->BLIST[e];
            const int m = from.count();
            to.resize(m);
            for (int i = 1; i <= m; ++i) {
                const int p = from[i];
                const int before = from[std::max(1, i - 1)], after = from[std::min(m, i + 1)];
                const double d = norm(M1->POS[after] - M1->POS[before]);
                const lvector& cells = M1->NODECELLS[p];
                const int r = cells.count() >= 1 ? region_on(spec, k, M1->CELLREG[cells[1]]) : 0;
                const dpoint3 at{M1->POS[p].x, M1->POS[p].y, spec.surface_height(k, r, M1->POS[p].x, M1->POS[p].y)};
                const int q = Mk->unique_node(at, 1e-6 * d, 0);
                to[i] = q;
                if (i == 1) Mk->NODEKIND[q] = 1, Mk->KINDEX[q] = Dk->edges[e].joint1;
                else if (i == m) Mk->NODEKIND[q] = 1, Mk->KINDEX[q] = Dk->edges[e].joint2;
                else Mk->NODEKIND[q] = 2, Mk->KINDEX[q] = e;
                if (Mk->SCALE.count() >= Mk->NODES) Mk->SCALE[q] = S[p];
            }
        }
    }
    const bool shown = M1->pde && (M1->pde->domain_only() || M1->pde->debug_grid());
    if (shown) {
        if (FILE* log = current_context()->log_stream)
            std::fprintf(log, "BROKEN_SHEETS Domainonly=%d db=%d\n", int(M1->pde->domain_only()),
                         int(M1->pde->debug_grid()));
        M1->pde->status_mesh(*M1, "Bend-Adapted Mesh");
        work::pause_quit(spec, "Bend-Adapted Mesh");
    }
}

}  // namespace layeredmesh
