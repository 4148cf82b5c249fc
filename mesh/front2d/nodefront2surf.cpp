// The plane front on the surface of a layered domain's sheet.  The surface
// is z = f(x, y) over the plan, given by its function F = z - f (zero on the
// surface, so the height is -F(x, y, 0)) and its gradient.  On a surface
// that is not level the front keeps every node at the surface's height over
// its plan position and measures every length in space: a step of one
// spacing is one spacing along the surface, so a steep surface gets cells of
// the asked size on the surface rather than in the plan.  Orientation stays
// that of the plan (a graph surface turns no cell over), and the advance
// directions lie in the surface's tangent plane.  Where the surface bends,
// the spacing is held to the size at which it turns by at most the
// CURVATURE angle across one cell.  A sheet that turns steeper than
// max_slope anywhere (a dome at its rim) is meshed in the plan, where its
// cells keep a width.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "expr/analysis/formulas.h"
#include "expr/records/problembase.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/evalpoint.h"
#include "expr/eval/treeval.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/trees.h"
#include "mesh/front2d/nodefront2.h"
#include "mesh/model/compmesh.h"

namespace {

const dpoint3 up{0, 0, 1};

// Whether a vector tree's components k1 and k2 are both the constant 0.
bool zero_parts(const tree* t, int k1, int k2) {
    if (!t || t->op != ops::vector) return false;
    for (int k : {k1, k2}) {
        const tree* c = t->operand(k);
        if (!c || !c->is_constant() || treenode::value(c) != 0) return false;
    }
    return true;
}

// The surface function of region r (the sheet's own when the region has none).
tree* surface_of(const domain& d, int r) {
    tree* F = d.sheets.at(r);
    return F ? F : d.sheettree;
}

// Whether any include region's surface slopes (its gradient has an x or y part).
bool any_slope(const domain& d) {
    for (int r = 1; r <= d.regions.count; ++r) {
        if (d.regions[r].kind != includereg || !surface_of(d, r)) continue;
        if (!zero_parts(d.sheetgrads.at(r), 1, 2)) return true;
    }
    return false;
}

}  // namespace

evalcontext& front2surf::context_for(const domain& d, evalcontext* given) {
    if (given) return *given;
    return d.thread_eval_context();
}

bool front2surf::on_surface(const domain& d, int r) {
    return !d.tabulated && r >= 1 && r <= d.regions.count && surface_of(d, r) != nullptr;
}

bool front2surf::surface_mode(const domain& d, const coremesh& m, evalcontext& ctx) {
    // A level surface meshes the same in the plan; once one region slopes,
    // every region of the sheet works on the surface, so the boundary nodes
    // they share sit at one height for both.
    if (d.tabulated || !any_slope(d)) return false;
    // A surface that turns (nearly) vertical somewhere, a dome over its
    // rim, would make cells of no width in the plan there: such a sheet is
    // meshed in the plan.
    auto too_steep = [&](double x, double y, int r) {
        if (r < 1 || r > d.regions.count || d.regions[r].kind != includereg) return false;
        tree* G = d.sheetgrads.at(r);
        if (!G) return false;
        double g[3] = {0, 0, 0};
        treeval::vector_at(ctx, g, G, x, y, height(ctx, d, r, x, y));
        const double across = std::hypot(g[0], g[1]);
        return !std::isfinite(across) || !std::isfinite(g[2]) || !(across <= max_slope * std::fabs(g[2]));
    };
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const dpoint3& p = m.POS[n];
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        // A boundary node: every region beside it.
        for (int r = 1; r <= d.regions.count; ++r)
            if (d.test_region(dpoint{p.x, p.y}, r) >= 0 && too_steep(p.x, p.y, r)) return false;
    }
    if (!(x1 > x0) || !(y1 > y0)) return true;
    constexpr int n = 32;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double x = x0 + (i + 0.5) * (x1 - x0) / n, y = y0 + (j + 0.5) * (y1 - y0) / n;
            if (too_steep(x, y, d.find_region(dpoint{x, y}))) return false;
        }
    return true;
}

double front2surf::height(evalcontext& ctx, const domain& d, int r, double x, double y) {
    tree* F = surface_of(d, r);
    return F ? 0.0 - treeval::eval_at2(ctx, F, x, y) : 0.0;  // +0 for a zero height
}

void nodefront2::surface_region(int r, int sheet) {
    sheet_ = sheet;
    surface = gradient = surface_hessian = nullptr;
    on_surface_ = false;
    curved = 0;
    if (!dom_ || r < 1 || r > dom_->regions.count) return;
    surface = surface_of(*dom_, r);
    gradient = dom_->sheetgrads.at(r);
    surface_hessian = dom_->sheetcurves.at(r);
    if (sheet < 1 || !sheet_on_surface_ || !front2surf::on_surface(*dom_, r)) return;
    on_surface_ = true;
    const bool flat = r <= dom_->flatsheets.count() && dom_->flatsheets[r] != 0;
    // The second derivatives by (x, x) and (y, y) both zero: a plane, which never bends.
    curved = !flat && gradient && surface_hessian && !zero_parts(surface_hessian, 1, 3) ? 1 : 0;
}

void nodefront2::lift(dpoint3& p) const {
    if (!on_surface_) return;
    const double z = 0.0 - treeval::eval_at2(*surface_ctx_, surface, p.x, p.y);
    if (std::isfinite(z)) p.z = z;
}

dpoint3 nodefront2::surface_normal(const dpoint3& p) const {
    if (!on_surface_ || !gradient) return up;
    double g[3] = {0, 0, 0};
    treeval::vector_at(*surface_ctx_, g, gradient, p.x, p.y, p.z);
    dpoint3 n{g[0], g[1], g[2]};
    const double l = norm(n);
    // A normal that is not a number, or one lying in the plan (a vertical
    // wall has no height over the plan), leaves the plan's.
    if (!(l > 0) || !std::isfinite(l) || !(std::fabs(n.z) > 1e-9 * l)) return up;
    return (n.z < 0 ? -1 / l : 1 / l) * n;
}

double nodefront2::curvature_limit(const dpoint3& p, double s) const {
    if (!curved || !on_surface_ || !surface || !gradient) return s;
    // The two nearest boundary nodes: the bends matter only away from the
    // boundary, whose own spacing governs near it.
    double d1 = 1e37, d2 = 1e37;
    if (region >= 1 && size_t(region) < region_bnodes.size()) {
        const lvector& bn = region_bnodes[size_t(region)];
        for (int i = 1; i <= bn.count(); ++i) {
            const double d = norm(t_.mesh->POS[bn[i]] - p);
            if (d < d2) {
                if (d < d1) d2 = d1, d1 = d;
                else d2 = d;
            }
        }
    }
    if (!((d1 + d2) / 2 > 0.55 * s)) return s;
    const double degrees = dom_ && dom_->features.curvature > 0 ? dom_->features.curvature : 30;
    const double a = degrees * M_PI / 180;
    const double h = 0.01 * s;
    evalcontext& ctx = *surface_ctx_;
    const double f0 = treeval::eval_at2(ctx, surface, p.x, p.y);
    double g[3] = {0, 0, 0};
    treeval::vector_at(ctx, g, gradient, p.x, p.y, -f0);
    double gl = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    if (!std::isfinite(gl) || !std::isfinite(f0)) return s;
    if (gl > 0) g[0] /= gl, g[1] /= gl, g[2] /= gl;
    double kmax = 0;
    for (int k = 0; k < 4; ++k) {
        const double theta = k * M_PI / 4, c = std::cos(theta), si = std::sin(theta);
        // The second difference over steps of 3h, h and h/3: a smooth bend
        // gives one value at all three, a crease (a jump of slope across a
        // line) gives a value that grows as the step shrinks, or none within
        // the shortest step.  A crease has no radius to size cells by: left
        // to the bend's rule the spacing would fall with the step, and the
        // front would creep along the crease.  Its cells bend along it as
        // along a break.
        auto second_at = [&](double step) {
            const double fm = treeval::eval_at2(ctx, surface, p.x - c * step, p.y - si * step);
            const double fp = treeval::eval_at2(ctx, surface, p.x + c * step, p.y + si * step);
            return std::fabs(fp - 2 * f0 + fm) / (step * step);
        };
        const double coarse = second_at(3 * h), fine = second_at(h / 3);
        const double fm = treeval::eval_at2(ctx, surface, p.x - c * h, p.y - si * h);
        const double fp = treeval::eval_at2(ctx, surface, p.x + c * h, p.y + si * h);
        const double slope = (fm - fp) / (2 * h);
        const double second = std::fabs(fp - 2 * f0 + fm) / (h * h);
        if (!std::isfinite(coarse) || !std::isfinite(fine) || !std::isfinite(second)) continue;
        auto agree = [](double x, double y) {
            const double big = std::max(x, y);
            return !(big > 0) || std::min(x, y) >= big / 1.5;
        };
        if (!agree(coarse, second) || !agree(second, fine)) continue;
        const double tilt = c * g[0] + si * g[1];
        const double kappa = std::sqrt(g[2] * g[2] + tilt * tilt) * second / std::pow(1 + slope * slope, 1.5);
        if (kappa > kmax) kmax = kappa;
    }
    if (kmax > a / max_size) {
        const double t = a / kmax;
        if (t <= s) s = t;
    }
    return s;
}

void nodefront2::surface_sheet(int sheet) {
    sheet_on_surface_ = false;
    if (sheet < 1 || !dom_) return;
    evalcontext* given = nullptr;
    if (const compmesh* m = dynamic_cast<const compmesh*>(t_.mesh); m && m->pde) given = m->pde->eval_context();
    surface_ctx_ = &front2surf::context_for(*dom_, given);
    sheet_on_surface_ = front2surf::surface_mode(*dom_, *t_.mesh, *surface_ctx_);
    if (sheet_on_surface_) t_.mesh->domain_measure = surface_area(t_.mesh->domain_measure);
}

double nodefront2::surface_area(double plan_area) {
    if (!dom_ || !(plan_area > 0) || !sheet_on_surface_) return plan_area;
    const coremesh& m = *t_.mesh;
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        x0 = std::min(x0, m.POS[n].x), x1 = std::max(x1, m.POS[n].x);
        y0 = std::min(y0, m.POS[n].y), y1 = std::max(y1, m.POS[n].y);
    }
    if (!(x1 > x0) || !(y1 > y0)) return plan_area;
    evalcontext& ctx = *surface_ctx_;
    // The mean over the plan of the area of the surface per unit plan area,
    // |G| / |G.z|, sampled at the middles of a grid over the box.
    constexpr int n = 64;
    double sum = 0;
    int inside = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double x = x0 + (i + 0.5) * (x1 - x0) / n, y = y0 + (j + 0.5) * (y1 - y0) / n;
            const int r = dom_->find_region(dpoint{x, y});
            if (r < 1 || dom_->regions[r].kind != includereg) continue;
            ++inside;
            tree* G = dom_->sheetgrads.at(r);
            if (!G || !front2surf::on_surface(*dom_, r)) {
                sum += 1;
                continue;
            }
            double g[3] = {0, 0, 0};
            treeval::vector_at(ctx, g, G, x, y, front2surf::height(ctx, *dom_, r, x, y));
            const double l = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
            // A wall-steep sample counts as a hundred times its plan area.
            const double factor = l > 0 && std::isfinite(l) ? std::min(l / std::max(std::fabs(g[2]), 0.01 * l), 100.0) : 1;
            sum += factor;
        }
    return inside > 0 ? plan_area * (sum / inside) : plan_area;
}

// ---------------------------------------------------------------------------
// A region whose mesh repeats the sheet below

bool nodefront2::copied_region(int r) const {
    return dom_ && (dom_->alignedregions.find(r) || dom_->mergedregions.find(r));
}

bool nodefront2::align_sheet(int sheet, int r) {
    QV_TRACE("nodefront2::align_sheet");
    const compmesh* own = dynamic_cast<const compmesh*>(t_.mesh);
    const compmesh* below = own && own->pde && sheet >= 2 ? own->pde->surface_mesh(sheet - 1) : nullptr;
    if (!dom_ || !below || !below->dom || !t_.BLIST) return false;
    const domain& D2 = *below->dom;
    // The same region on the sheet below.
    int r2 = dom_->regions[r].belowregion;
    for (int q = 1; q <= D2.regions.count && r2 < 1; ++q)
        if (D2.regions[q].baseregion == dom_->regions[r].baseregion) r2 = q;
    if (r2 < 1) return false;
    // A region merged with the layer below has no thickness: its nodes keep the heights below.
    const bool keep_height = dom_->mergedregions.find(r) != 0;
    coremesh& m = *t_.mesh;
    // The nodes below that stand for nodes here: the aligned edges' node
    // lists pair node for node.
    std::vector<int> map(size_t(below->NODES) + 1, 0);
    for (int e = 1; e <= dom_->edges.count && e <= t_.BLIST->count(); ++e) {
        const edgerec& E = dom_->edges[e];
        if (!E.live() || E.alignedge < 1 || E.alignedge > below->BLIST.count()) continue;
        const lvector& here = (*t_.BLIST)[e];
        const lvector& there = below->BLIST[E.alignedge];
        if (here.count() != there.count()) Thrower::internal_error("Boundary Mismatch");
        for (int k = 1; k <= there.count(); ++k)
            if (there[k] >= 1 && there[k] <= below->NODES) map[size_t(there[k])] = here[k];
    }
    // Every other node of the region's cells below is either inside the
    // region or a fixed point, which this sheet holds at the same place.
    auto inside = [&](int o) { return below->NODEKIND[o] == 0 && below->KINDEX[o] == r2; };
    const double tol = std::max(tolerance, 1e-9);
    for (int c = 1; c <= below->NCELLS; ++c) {
        if (!below->cell_live(c) || below->CELLREG[c] != r2) continue;
        for (int k = 1; k <= 3; ++k) {
            const int o = below->NODIX(c, k);
            if (map[size_t(o)] || inside(o)) continue;
            const dpoint3& p = below->POS[o];
            for (int i = 1; t_.fixed && i <= t_.fixed->count() && !map[size_t(o)]; ++i) {
                const int t = (*t_.fixed)[i];
                if (t >= 1 && t <= m.NODES && std::fabs(m.POS[t].x - p.x) < tol && std::fabs(m.POS[t].y - p.y) < tol)
                    map[size_t(o)] = t;
            }
            if (!map[size_t(o)]) return false;
        }
    }
    region = r;
    resize_scale();
    evalcontext* ctx = surface_ctx_;
    for (int o = 1; o <= below->NODES; ++o) {
        if (!below->node_live(o) || !inside(o)) continue;
        dpoint3 p = below->POS[o];
        if (!keep_height && surface && gradient && ctx) {
            // One Newton step onto this sheet's surface.
            const double f = treeval::eval_at3(*ctx, surface, p.x, p.y, p.z);
            double g[3] = {0, 0, 0};
            treeval::vector_at(*ctx, g, gradient, p.x, p.y, p.z);
            const double z = p.z - f / g[2];
            if (std::isfinite(z)) p.z = z;
        }
        map[size_t(o)] = new_mesh_node(p, o <= below->SCALE.count() ? below->SCALE[o] : 0);
    }
    const bool bent = own->curved || own->curve_all;
    tree* lower = surface_of(D2, r2);
    for (int c = 1; c <= below->NCELLS; ++c) {
        if (!below->cell_live(c) || below->CELLREG[c] != r2) continue;
        const int a = below->NODIX(c, 1), b = below->NODIX(c, 2), d = below->NODIX(c, 3);
        triangle(0, 0, 0, map[size_t(a)], map[size_t(b)], map[size_t(d)]);
        if (!bent || !lower || !surface) continue;
        const dpoint3 &A = below->POS[a], &B = below->POS[b], &C = below->POS[d];
        const dpoint3 at[4] = {0.5 * (A + B), 0.5 * (B + C), 0.5 * (C + A), (1.0 / 3) * (A + B + C)};
        for (const dpoint3& p : at) test_crossing(lower, surface, dpoint{p.x, p.y}, sheet - 1);
    }
    report_progress();
    return true;
}

void nodefront2::test_crossing(tree* lower, tree* upper, const dpoint& p, int label) {
    const compmesh* own = dynamic_cast<const compmesh*>(t_.mesh);
    if (!surface_ctx_ || !own || !own->pde) return;
    const double z1 = 0.0 - treeval::eval_at2(*surface_ctx_, lower, p.x, p.y);
    const double z2 = 0.0 - treeval::eval_at2(*surface_ctx_, upper, p.x, p.y);
    if (z1 > z2) own->pde->cross_layers(label, p, z2 - z1);
}
