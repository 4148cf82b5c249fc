// The size of the mesh that the user mesh spacings ask for, estimated before
// meshing: the run refuses a request the machine could not hold and logs the
// estimate of one it can.  A region's spacing h fills its area with
// near-equilateral triangles of side h; a boundary segment's or a feature's
// spacing h fills, on each side, the band over which the size grows from h
// at the rate GROFAC up to the region's size H (or the largest cell): on a
// side of length l that is l/rate * (1/h - 1/H) times the triangles per h*h.
// A spacing that varies in space is sampled: over a grid on its region's
// box, or along its segment.
#include <algorithm>
#include <cmath>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/records/problembase.h"
#include "expr/trees/trees.h"

namespace {

// Equilateral triangles of side h per h*h.
const double triangles_per_area = 4 / std::sqrt(3.0);
// Samples per axis of a region's box, and along a segment.
constexpr int region_samples = 16;
constexpr int edge_samples = 8;

}  // namespace

void spacing_demand::add(int k, double h, double c) {
    cells += c;
    if (k < 1) return;
    auto it = std::find_if(shares_.begin(), shares_.end(), [k](const share& s) { return s.spacing == k; });
    if (it == shares_.end()) {
        shares_.push_back({k, c, h, h});
    } else {
        it->cells += c;
        it->smallest = std::min(it->smallest, h);
        it->largest = std::max(it->largest, h);
    }
}

void spacing_demand::settle() {
    spacing = 0;
    double most = -1;
    for (const share& s : shares_)
        if (s.cells > most) most = s.cells, spacing = s.spacing, smallest = s.smallest, largest = s.largest;
}

bool domain::sample_spacing(int k, const dpoint3& p, int region, double least, double& v) const {
    if (!problem || !problem->forms) return false;
    tree* t = problem->forms->spacings.at(k);
    // A spacing that reads the variables has no value before they are solved.
    if (!t || t->rhs_class >= Varex) return false;
    evalcontext& ctx = thread_eval_context();
    const int status = ctx.status;
    bool ok = true;
    try {
        ctx.status = 0;
        v = treeval::eval_at_in(ctx, t, p.x, p.y, p.z, region);
    } catch (const rt_exception&) {
        ok = false;
    }
    const bool clean = ctx.status == 0;
    ctx.status = status;
    if (!ok) return false;
    // A size too small for the mesher is its own error, told where it is met.
    return clean && std::isfinite(v) && v >= least;
}

double domain::smallest_spacing(const nvector& list, int also, const dpoint3& p, int region, double cap,
                                double least, int& by) const {
    by = 0;
    double h = cap, v = 0;
    if (also > 0 && sample_spacing(also, p, region, least, v) && v < h) h = v, by = also;
    for (int k = 1; k <= list.count(); ++k)
        if (sample_spacing(list[k], p, region, least, v) && v < h) h = v, by = list[k];
    return h;
}

spacing_demand domain::plane_spacing_demand(double largest, double rate) const {
    spacing_demand d;
    if (!(largest > 0) || !std::isfinite(largest)) return d;
    rate = std::max(rate, 0.01);
    const double least = 1e-6 * largest;
    bool any = false;
    // The regions: the smallest of their spacings at each sample inside.
    for (int r = 1; r <= regions.count; ++r) {
        const regionrec& R = regions[r];
        if (R.kind != includereg) continue;
        const double area = std::max(0.0, region_area(r));
        if (!(area > 0)) continue;
        if (globalspace == 0 && R.spaces.count() == 0) {
            d.add(0, largest, area * triangles_per_area / (largest * largest));
            continue;
        }
        any = true;
        std::vector<dpoint> inside;
        const dbox3& b = R.box;
        if (b.min.x <= b.max.x && b.min.y <= b.max.y) {
            for (int i = 0; i < region_samples; ++i)
                for (int j = 0; j < region_samples; ++j) {
                    const dpoint q{b.min.x + (b.max.x - b.min.x) * (i + 0.5) / region_samples,
                                   b.min.y + (b.max.y - b.min.y) * (j + 0.5) / region_samples};
                    if (check_region(r, q)) inside.push_back(q);
                }
            if (inside.empty()) inside.push_back({0.5 * (b.min.x + b.max.x), 0.5 * (b.min.y + b.max.y)});
        }
        const double share = area / double(std::max<std::size_t>(1, inside.size()));
        for (const dpoint& q : inside) {
            int by = 0;
            const double h = smallest_spacing(R.spaces, globalspace, dpoint3{q.x, q.y, 0}, r, largest, least, by);
            d.add(by, h, share * triangles_per_area / (h * h));
        }
    }
    // The boundary segments and features: the bands their sizes grow out over.
    for (int e = 1; e <= edges.count; ++e) {
        const edgerec& E = edges[e];
        if (!E.live() || E.spaces.count() == 0 || !(E.length > 0)) continue;
        const int sides = (E.side1 > 0) + (E.side2 > 0);
        if (sides == 0) continue;
        any = true;
        const int region = E.regions.count() > 0 ? E.regions[1] : 0;
        for (int i = 0; i < edge_samples; ++i) {
            const dpoint q = ::edges::move_dist(E, joints, E.length * (i + 0.5) / edge_samples);
            const dpoint3 at{q.x, q.y, 0};
            int by = 0, own = 0;
            const double h = smallest_spacing(E.spaces, 0, at, region, largest, least, by);
            // The band ends where the size reaches the regions' own.
            double H = largest;
            for (int side = 1; side <= E.regions.count(); ++side) {
                const int r = E.regions[side];
                if (r >= 1 && r <= regions.count) H = smallest_spacing(regions[r].spaces, globalspace, at, r, H, least, own);
            }
            if (by == 0 || !(h < H)) continue;
            const double band = (1 / h - 1 / H) / rate;
            d.add(by, h, sides * (E.length / edge_samples) * band * triangles_per_area);
        }
    }
    if (!any) return spacing_demand{};
    d.settle();
    return d;
}
