// Edge spacing across the surfaces of a layered domain: which regions of a
// surface are meshed and what spacing its edges take from the layers beside
// it, and the mix by which the spacing tables of the edges of neighbouring
// surfaces limit each other.
#include <algorithm>
#include <cmath>

#include "base/runtime/rtcontext.h"
#include "domain/layered/layerdomain.h"

namespace {

// Enters every feature number of from into into (each once; 0 is no feature).
void merge_spaces(nvector& into, const nvector& from) {
    for (int i = 1; i <= from.count(); ++i)
        if (from[i]) into.enlist(from[i]);
}

}  // namespace

// Depends on build_layered having run: a region is kept only if facemap leads from it to a built
// horizontal face with an ordinary brick on at least one side. Without built, all the regions turn
// void and the result is 0. A kind is only ever changed to voidreg here, so a second call cannot
// bring a region back.
int domainspec::surface_density(int s) {
    QV_TRACE("domainspec::surface_density");
    domain* D = surface_domain_of(s);
    if (!D) return 0;
    const int n = surface_count();
    D->bounds = bounds;
    const lvector* fmap = s <= facemap.count() ? &facemap[s] : nullptr;
    int counted = 0;
    for (int q = 1; q <= D->regions.count; ++q) {
        regionrec& R = D->regions[q];
        if (globalspace > 0) R.spaces.enlist(globalspace);
        const int F = fmap && q <= fmap->count() ? (*fmap)[q] : 0;
        // Covers a map that is too short as well as a 0 entry, and tests built before its face
        // count is read.
        if (F < 1 || !built || F > built->faces.count) {
            R.kind = voidreg;
            continue;
        }
        const facerec& face = built->faces[F];
        merge_spaces(R.spaces, face.spaces);
        bool live = false;
        // The bricks below and above the face. One ordinary brick is enough, as on the outermost
        // surfaces; with two, the region takes the features of both, because one surface mesh
        // serves both layers.
        for (int k : {face.region1, face.region2}) {
            if (k < 1 || k > built->regions.count || built->regions[k].kind != includereg) continue;
            merge_spaces(R.spaces, built->regions[k].spaces);
            live = true;
        }
        if (live) ++counted;
        else R.kind = voidreg;
    }
    if (counted > 0) {
        auto take = [](nvector& into, const nvector3& table, int level, int b) {
            if (level < 1 || level > table.count() || b < 1 || b > table[level].count()) return;
            merge_spaces(into, table[level][b]);
        };
        const lvector* emap = s <= edgemap.count() ? &edgemap[s] : nullptr;
        for (int e = 1; e <= D->edges.count; ++e) {
            edgerec& E = D->edges[e];
            // An edge may stand for several plan edges and then gathers the features of each.
            for (int k = 1; k <= E.base.count(); ++k) {
                const int b = E.base[k];
                take(E.spaces, surfedgespaces, s, b);
                // Layer s lies above surface s and layer s - 1 below it, and n surfaces bound n -
                // 1 layers. With n = 3, surface 2 takes layers 2 and 1, while surface 3 takes
                // layer 2 alone.
                if (s < n) take(E.spaces, layeredgespaces, s, b);
                if (s > 1) take(E.spaces, layeredgespaces, s - 1, b);
            }
            const int B = emap && e <= emap->count() ? (*emap)[e] : 0;
            // Adds to the list without clearing it, so a built edge shared by two surfaces
            // collects the features of both.
            if (built && B >= 1 && B <= built->edges.count) merge_spaces(built->edges[B].spaces, E.spaces);
        }
    }
    return counted;
}

// A cheap bound that spares the pairwise loop. With a's largest size 1.0, b's smallest 0.2 and
// rate 0.5, a gap of 2 gives 1.2 and the answer is false; a gap of 1 gives 0.7 and it is true.
// True promises no actual reduction, and the bound needs a rate that is not negative.
bool domainspec::spacing_can_limit(const edgerec& a, const edgerec& b, double rate) {
    const int na = std::min(a.fspacing.count(), a.fpoints.count());
    const int nb = std::min(b.fspacing.count(), b.fpoints.count());
    if (na < 1 || nb < 1) return false;
    dpoint3 alo = a.fpoints[1], ahi = alo, blo = b.fpoints[1], bhi = blo;
    double amax = a.fspacing[1], bmin = b.fspacing[1];
    auto grow = [](dpoint3& lo, dpoint3& hi, const dpoint3& p) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    };
    for (int i = 2; i <= na; ++i) grow(alo, ahi, a.fpoints[i]), amax = std::max(amax, a.fspacing[i]);
    for (int j = 2; j <= nb; ++j) grow(blo, bhi, b.fpoints[j]), bmin = std::min(bmin, b.fspacing[j]);
    // The distance between two intervals, 0 when they overlap: [0, 1] and [3, 4] give 2.
    auto gap = [](double lo1, double hi1, double lo2, double hi2) { return std::max({0.0, lo2 - hi1, lo1 - hi2}); };
    const double gx = gap(alo.x, ahi.x, blo.x, bhi.x), gy = gap(alo.y, ahi.y, blo.y, bhi.y),
                 gz = gap(alo.z, ahi.z, blo.z, bhi.z);
    // Every sample pair lies at least the boxes' gap apart.
    return std::sqrt(gx * gx + gy * gy + gz * gz) * rate + bmin < amax;
}

void domainspec::infer_edge_scale(edgerec& a, const edgerec& b, const jointvec& bjoints, double rate) const {
    const bool same_plan = a.base.count() >= 1 && b.base.count() >= 1 && a.base[1] == b.base[1];
    const int na = std::min(a.fspacing.count(), a.fpoints.count());
    const int nb = std::min(b.fspacing.count(), b.fpoints.count());
    const bool near = spacing_can_limit(a, b, rate);
    for (int i = 1; i <= na; ++i) {
        const dpoint3 P = a.fpoints[i];
        double s = a.fspacing[i];
        if (near)
            for (int j = 1; j <= nb; ++j) s = std::min(s, norm(P - b.fpoints[j]) * rate + b.fspacing[j]);
        // Edges over the same plan edge are also compared at the sample's own plan position, since
        // b's nearest point may fall between two of its samples. This does not depend on the box
        // test above.
        if (same_plan && nb >= 1) {
            dpoint3 Q;
            const double h = ::edges::interp_feature(b, bjoints, dpoint{P.x, P.y}, Q);
            s = std::min(s, norm(P - Q) * rate + h);
        }
        a.fspacing[i] = s;
    }
}

int domainspec::mix_edge_scale(int k) {
    QV_TRACE("domainspec::mix_edge_scale");
    domain* Dk = surface_domain_of(k);
    domain* Dn = surface_domain_of(k + 1);
    if (!Dk || !Dn) return 0;
    const double rate = features.grofac;
    for (int a = 1; a <= Dk->edges.count; ++a) {
        edgerec& A = Dk->edges[a];
        if (!A.live()) continue;
        for (int b = 1; b <= Dn->edges.count; ++b) {
            edgerec& B = Dn->edges[b];
            if (B.live()) {
                // The order matters: A is lowered first, and B is then limited by A's reduced
                // sizes.
                infer_edge_scale(A, B, Dn->joints, rate);
                infer_edge_scale(B, A, Dk->joints, rate);
            }
            if (B.alignedge == a) {
                // Rate 0 removes the distance term, so sizes pass across undiminished. Taken
                // alone, A {0.3, 0.8} and B {0.5, 0.6} become A {0.3, 0.5} and then B {0.3, 0.3}.
                infer_edge_scale(A, B, Dn->joints, 0);
                infer_edge_scale(B, A, Dk->joints, 0);
            }
        }
    }
    if (host) host->poll();
    return 0;
}
