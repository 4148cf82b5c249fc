// The volume mesh that the user mesh spacings of a layered domain ask for,
// estimated before the volume mesh is built.  Regular tetrahedra of edge h
// fill h^3 / (6 sqrt 2) each.  The plan is sampled on a grid over its box:
// at each sample, each layer's brick there takes the smallest of its
// spacings, over the sample's share of the plan times the layer's thickness
// there.  A plan segment's spacing h (a feature or a boundary path) is a
// sheet through the layers; on each side of it the size grows from h at the
// rate GROFAC up to the largest cell H, a band of 1/(2 rate) (1/h^2 - 1/H^2)
// tetrahedra per h^3 for each unit of sheet area.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "domain/layered/layerdomain.h"
#include "domain/layered/layered.h"

namespace {

const double tetrahedra_per_volume = 6 * std::numbers::sqrt2;
constexpr int plan_samples = 24;  // per axis of the plan's box
constexpr int edge_samples = 8;   // along a segment

}  // namespace

spacing_demand domainspec::volume_spacing_demand(double largest, double rate) const {
    spacing_demand d;
    const int n = sheet_count();
    if (!built || n < 2 || surfdomains.count < n || layerdomains.count < n - 1) return d;
    if (!(largest > 0) || !std::isfinite(largest)) return d;
    rate = std::max(rate, 0.01);
    const double least = 1e-6 * largest;
    const domain& B = *built;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!plan_box(x0, y0, x1, y1)) return d;
    const double probe = 1e-6 * std::max(x1 - x0, y1 - y0);
    // Layer L's thickness at p, its surfaces found by the regions there
    // (boundary included on a segment); false outside the layer.
    auto thickness = [&](int L, dpoint p, bool boundary, double& lo, double& hi) {
        const domain& Sb = surfdomains[L];
        const domain& St = surfdomains[L + 1];
        const int qb = boundary ? Sb.find_region(p, probe, probe) : Sb.find_region(p);
        const int qt = boundary ? St.find_region(p, probe, probe) : St.find_region(p);
        if (qb < 1 || qt < 1) return false;
        lo = sheet_height(Sb, qb, p.x, p.y);
        hi = sheet_height(St, qt, p.x, p.y);
        return std::isfinite(lo) && std::isfinite(hi) && hi > lo;
    };
    bool any = false;
    const double sample_area = (x1 - x0) * (y1 - y0) / double(plan_samples * plan_samples);
    for (int i = 0; i < plan_samples; ++i)
        for (int k = 0; k < plan_samples; ++k) {
            const dpoint p{x0 + (x1 - x0) * (i + 0.5) / plan_samples, y0 + (y1 - y0) * (k + 0.5) / plan_samples};
            for (int L = 1; L <= n - 1; ++L) {
                const domain& LD = layerdomains[L];
                const int q = LD.find_region(p);
                if (q < 1 || LD.regions[q].kind != includereg) continue;
                const int K = layered::at(layered::row(brickmap, L), q);
                if (K < 1 || K > B.regions.count || B.regions[K].kind != includereg) continue;
                double lo = 0, hi = 0;
                if (!thickness(L, p, false, lo, hi)) continue;
                const nvector& spaces = B.regions[K].spaces;
                int by = 0;
                const double h = smallest_spacing(spaces, 0, dpoint3{p.x, p.y, 0.5 * (lo + hi)}, 0, largest, least, by);
                any = any || spaces.count() > 0;
                d.add(by, h, sample_area * (hi - lo) * tetrahedra_per_volume / (h * h * h));
            }
        }
    // The segments of each layer domain carry the plan segment's spacings
    // and those the layer gives its sidewall; the band counts where the
    // segment's size is below the bricks' on its sides.
    for (int L = 1; L <= n - 1; ++L) {
        const domain& LD = layerdomains[L];
        const lvector& bricks = layered::row(brickmap, L);
        for (int e = 1; e <= LD.edges.count; ++e) {
            const edgerec& E = LD.edges[e];
            if (!E.live() || E.spaces.count() == 0 || !(E.length > 0)) continue;
            const int K[2] = {layered::at(bricks, E.side1), layered::at(bricks, E.side2)};
            const int sides = (K[0] > 0) + (K[1] > 0);
            if (sides == 0) continue;
            any = true;
            for (int i = 0; i < edge_samples; ++i) {
                const dpoint p = ::edges::move_dist(E, LD.joints, E.length * (i + 0.5) / edge_samples);
                double lo = 0, hi = 0;
                if (!thickness(L, p, true, lo, hi)) continue;
                const dpoint3 at{p.x, p.y, 0.5 * (lo + hi)};
                int by = 0, own = 0;
                const double h = smallest_spacing(E.spaces, 0, at, 0, largest, least, by);
                double H = largest;
                for (int b : K)
                    if (b > 0 && b <= B.regions.count) H = smallest_spacing(B.regions[b].spaces, 0, at, 0, H, least, own);
                if (by == 0 || !(h < H)) continue;
                const double band = (1 / (h * h) - 1 / (H * H)) / (2 * rate);
                d.add(by, h, sides * (E.length / edge_samples) * (hi - lo) * band * tetrahedra_per_volume);
            }
        }
    }
    if (!any) return spacing_demand{};
    d.settle();
    return d;
}
