// The surface functions of a layered domain: per surface and per plan
// region the tree z - f(x, y) with its gradient and second derivatives (a
// region merged in the layer below takes the definition of the surface
// below), the continuity check of each surface across the joints of its
// domain, and the report of two surfaces that cross or merge badly.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/layered/layered.h"
#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/records/params.h"
#include "expr/records/problembase.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treedif.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/tables/tables.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treecse.h"
#include "expr/trees/trees.h"

namespace {

// The largest height taken as finite: beyond it no coordinate tolerance of
// the mesh could resolve a layer.
constexpr double max_height = 1e30;

// Whether a gradient tree is a vector whose x and y components are the constant 0.
bool level_gradient(const tree* g) {
    // The test is exact and looks at the tree's form, so it needs a simplified gradient: a
    // component that equals zero but is not folded to a constant gives false, and the surface is
    // then treated as not level.
    if (!g || g->op != ops::vector) return false;
    for (int k = 1; k <= 2; ++k) {
        const tree* c = g->operand(k);
        if (!c || !c->is_constant() || treenode::value(c) != 0) return false;
    }
    return true;
}

// Without an open log the text is dropped silently.
void log_text(const char* text) {
    if (FILE* f = current_context()->log_stream) std::fprintf(f, "%s\n", text);
}

}  // namespace

// A tag of 0 means no condition, so (0, 5) gives 5 and (3, 0) gives 3. Two different tags such as
// 3 and 5 go to the store's merge_tags; equal tags return at once without a store lookup.
int layered::combine_tags(const domain& d, int a, int b) {
    if (b == 0 || a == b) return a;
    if (a == 0) return b;
    bcs* s = d.store();
    return s ? s->merge_tags(a, b) : a;
}

evalcontext& domainspec::build_context() const { return context(); }

// The tree is z - f(x, y), so evaluating it at z = 0 gives -f and the minus sign restores the
// height: for f = 2 the tree yields -2 and the result is 2. Region q is numbered in SD, not in the
// plan, once domain_inclusions has moved the trees. Where q has no tree of its own the surface's
// general definition is used, and with neither the height is 0.
double domainspec::sheet_height(const domain& SD, int q, double x, double y) const {
    tree* t = SD.sheets.at(q);
    if (!t) t = SD.sheettree;
    if (!t) return 0;
    return -treeval::eval_at3(build_context(), t, x, y, 0);
}

// Rebuilds the surface and layer domains from nothing and gives each surface, for every plan
// region, a function tree with its first and second derivatives. The trees are indexed by plan
// region here; domain_inclusions moves them to the surface's own numbering.
void domainspec::sheet_funs() {
    QV_TRACE("domainspec::sheet_funs");
    const int n = sheet_count();
    const int R = regions.count;
    surfdomains.release();
    layerdomains.release();
    modifier m;
    paramtable* table = problem && problem->forms ? &problem->forms->params : nullptr;
    for (int s = 1; s <= n; ++s) {
        domain& SD = surfdomains[surfdomains.new_domain(problem, host)];
        // A layer domain is made for each surface, so there is one more than there are layers. The
        // last one gets no name, and the steps that walk the layers stop at n - 1.
        domain& LD = layerdomains[layerdomains.new_domain(problem, host)];
        LD.sheetno = s;
        SD.sheets.create(R, R);
        SD.sheetgrads.create(R, R);
        SD.sheetcurves.create(R, R);
        SD.flatsheets.resize(R);
        SD.flatsheets.fill(0);
        // Starts as level and is cleared by the first region whose gradient is not the constant
        // zero in x and y.
        SD.flat = 1;
        SD.sheetno = s;
        SD.sheettree = trees::copy_tree(sheetdefs[s]);
        if (s <= sheetnames.count()) SD.sheetname.copy(sheetnames[s]);
        if (s < n && s <= layernames.count()) {
            SD.layername.copy(layernames[s]);
            LD.layername.copy(layernames[s]);
        }
        if (s <= sheetlocs.count) SD.sheetloc = sheetlocs[s];
        if (table && SD.sheettree) {
            nvector uses;
            // The parameters the definition uses are entered in the table's used list. One that
            // varies by layer is refused, because a surface lies between two layers and would have
            // no single value for it.
            params::trace_params(*table, SD.sheettree, uses);
            for (int k = 1; k <= uses.count(); ++k) {
                table->used.insert_sorted(uses[k]);
                const param* P = table->at(uses[k]);
                if (P && P->layered) Thrower::parse_error(SD.sheetloc, "Layer-dependent surface definition is illegal");
            }
        }
        int tables = 0;
        for (int r = 1; r <= R; ++r) {
            // A region merged in layer s - 1 has no thickness there, so surface s takes the
            // definition of surface s - 1: a region merged in layer 2 gives surface 3 the tree of
            // sheetdefs[2].
            const bool merged = s > 1 && layered::holds(layered::row(mergelists, s - 1), r);
            tree* source = merged ? sheetdefs[s - 1] : sheetdefs[s];
            if (!source) continue;
            // The modifier is set up for region r before parameters are substituted, so the same
            // definition can give different trees in different regions.
            m.setup(problem, r, 0);
            tree* plain = trees::copy_tree(source);
            tree* f = treemods::copy_params(m, plain);
            // copy_params may hand back the tree it was given. The copy is destroyed only when a
            // different tree came back, otherwise f would be left pointing at freed memory.
            if (f != plain) trees::destruct_tree(&plain);
            f = treesimp::simplify(m, f);
            treeclas::classify_value(m, f, 0);
            treeclas::classify_rhs(m, f);
            // A positive k is the number of a table the definition refers to. flatsheets marks
            // such regions, and the count decides below whether the whole surface is tabulated.
            if (int k = treemods::table_ref(m, f); k > 0) {
                ++tables;
                SD.flatsheets[r] = 1;
                if (table && table->tables) SD.sheettable = table->tables->at(k);
            }
            // The gradient is simplified before it is differentiated again and before
            // level_gradient looks at it, as that test recognises only constant components.
            tree* g = treedif::gradient3(m, f);
            g = treesimp::simplify(m, g);
            treeclas::classify_value(m, g, 0);
            tree* c = treedif::gradient3_second(m, g);
            c = treesimp::simplify(m, c);
            treeclas::classify_value(m, c, 0);
            if (!level_gradient(g)) SD.flat = 0;
            if (settings.cse && problem && problem->forms && problem->forms->problem)
                for (tree* t : {f, g, c}) {
                    trees::link_common(t, t);
                    trees::cse_define(t, problem->forms->problem->cse_table);
                }
            // The domain's tree tables take over f, g and c here, so this function doesn't destroy
            // them.
            SD.sheets.replace(r, f);
            SD.sheetgrads.replace(r, g);
            SD.sheetcurves.replace(r, c);
        }
        // A surface counts as tabulated only if all R regions refer to a table; one region with a
        // plain formula is enough to rule it out.
        if (R > 0 && tables == R) SD.tabulated = settings.regular;
    }
}

// Compares each joint's stored height with the height that every region meeting there gives. It
// needs the heights set by domain_surface. Mismatches are logged and shown one by one, and the
// loop goes on to the next region.
void domainspec::sheet_continuity() {
    QV_TRACE("domainspec::sheet_continuity");
    // A positive z lock from the user replaces the computed tolerance outright, even if it is the
    // smaller of the two.
    const double tol = bounds.user_lock.z > 0 ? bounds.user_lock.z : std::max(bounds.lock.z, bounds.fuzz);
    for (int s = 1; s <= surfdomains.count; ++s) {
        const domain& SD = surfdomains[s];
        for (int j = 1; j <= SD.joints.count; ++j) {
            const jointrec& J = SD.joints[j];
            // A non-zero zregion means the height was taken from a merged region on purpose, so a
            // difference from the other regions is expected there.
            if (!J.live || J.zregion != 0 || J.regions.count() == 0) continue;
            for (int i = 1; i <= J.regions.count(); ++i) {
                const double z = sheet_height(SD, J.regions[i], J.x, J.y);
                const double err = std::abs(z - J.z);
                // With region heights of 2 and 2.5 at a joint stored at 2 and a tolerance of 0.1,
                // the second region gives an error of 0.5 and is reported.
                if (!(err > tol)) continue;
                char text[256];
                std::snprintf(text, sizeof text,
                              "Surface %d is discontinuous at (%g,%g,%g)\nJoint Z=%g Region %d Z=%g, Err=%g", s, J.x,
                              J.y, J.z, J.z, i, z, err);
                show_sheets(J.xy());
                log_text(text);
                if (host) host->pause_quit(text);
            }
        }
    }
}

void domainspec::surfaces_crossed(int s, dpoint p, const char* detail) const {
    QV_TRACE("domainspec::surfaces_crossed");
    thread_context* c = current_context();
    // The traceback goes to the log before the error is raised, while the call stack is still in
    // place.
    if (c->stack && c->log_stream) c->stack->print_traceback(c->log_stream, 10);
    char text[512];
    if (detail)
        std::snprintf(text, sizeof text, "Surfaces %d and %d are crossed at (%g,%g)\n%s", s, s + 1, p.x, p.y, detail);
    else
        std::snprintf(text, sizeof text, "Surfaces %d and %d are crossed at (%g,%g)", s, s + 1, p.x, p.y);
    // Surfaces that cross leave a layer of negative thickness, which no mesh
    // can fill: the script is wrong where the upper surface is defined.
    Thrower::parse_error(surface_position(s + 1), text);
}

// The position stored with the built surface domain wins if it names a file; otherwise the one
// from the reader's list stands. A number outside both gives an empty position.
textloc domainspec::surface_position(int s) const {
    textloc at;
    if (s >= 1 && s <= sheetlocs.count) at = sheetlocs.data[s];
    if (s >= 1 && s <= surfdomains.count && surfdomains[s].sheetloc.file) at = surfdomains[s].sheetloc;
    return at;
}

bool domainspec::plan_box(double& x0, double& y0, double& x1, double& y1) const {
    // The box starts inverted, so the first live joint sets all four limits. With no live joint it
    // stays inverted and the result is false.
    x0 = y0 = 1e300, x1 = y1 = -1e300;
    for (int j = 1; j <= joints.count; ++j) {
        if (!joints[j].live) continue;
        x0 = std::min(x0, joints[j].x), x1 = std::max(x1, joints[j].x);
        y0 = std::min(y0, joints[j].y), y1 = std::max(y1, joints[j].y);
    }
    return x0 <= x1 && y0 <= y1;
}

// Samples the surfaces before meshing and stops at the first one without a usable height, at a
// crossing, or at a layer with no real thickness. It also leaves the plan-area estimate of the
// volume in sampled_volume. The domains must already be analysed, because regions are found in
// them by point.
void domainspec::check_heights() {
    QV_TRACE("domainspec::check_heights");
    const int n = sheet_count();
    if (n < 2 || surfdomains.count < n || layerdomains.count < n - 1) return;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!plan_box(x0, y0, x1, y1)) return;
    // The samples: the plan's joints, then the centres of a grid of cells
    // over its box.
    constexpr int grid = 32;
    std::vector<dpoint> points;
    for (int j = 1; j <= joints.count; ++j)
        if (joints[j].live) points.push_back(joints[j].xy());
    // Points before this index are joints, which lie on boundaries and are looked up with the
    // probe distance; those from it on are cell centres and are looked up exactly.
    const std::size_t first_inner = points.size();
    for (int i = 0; i < grid; ++i)
        for (int k = 0; k < grid; ++k)
            points.push_back({x0 + (x1 - x0) * (i + 0.5) / grid, y0 + (y1 - y0) * (k + 0.5) / grid});
    const double probe = 1e-6 * std::max(x1 - x0, y1 - y0);
    evalcontext& ctx = build_context();
    // Surface s's height at p by the region of its domain there (its
    // boundary included); false outside the plan.  A root of a negative
    // number counts only inside: on the boundary of a dome's circle its
    // argument is a rounding below zero.
    auto height = [&](int s, dpoint p, bool boundary, double& z) {
        const domain& SD = surfdomains[s];
        const int q = boundary ? SD.find_region(p, probe, probe) : SD.find_region(p);
        if (q < 1) return false;
        // The status bits are cleared before each evaluation, so that a fault at an earlier point
        // is not blamed on this one.
        ctx.status = 0;
        z = sheet_height(SD, q, p.x, p.y);
        char text[320];
        if ((ctx.status & 2) && !boundary) {
            std::snprintf(text, sizeof text,
                          "Surface %d has no real height at (%g,%g): its definition takes the square root of a "
                          "negative number there",
                          s, p.x, p.y);
            Thrower::parse_error(surface_position(s), text);
        }
        // Written as a negated comparison so that a height that is not a number fails it too.
        if ((ctx.status & 1) || !(std::fabs(z) <= max_height)) {
            std::snprintf(text, sizeof text, "Surface %d has no finite height at (%g,%g): %s", s, p.x, p.y,
                          (ctx.status & 1) ? "its definition divides by zero there"
                                           : "the height is beyond 1e30 or not a number");
            Thrower::parse_error(surface_position(s), text);
        }
        return true;
    };
    double z = 0;
    // Only the errors raised inside height matter in this pass; z is discarded. It covers the
    // joints as well, which the layer pass below leaves out.
    for (int s = 1; s <= n; ++s)
        for (std::size_t i = 0; i < points.size(); ++i) height(s, points[i], i < first_inner, z);
    const double tol = bounds.gridlock;
    // Each grid sample stands for its cell's area of the plan.
    const double sample_area = (x1 - x0) * (y1 - y0) / double(grid * grid);
    sampled_volume = 0;
    for (int L = 1; L <= n - 1; ++L) {
        const domain& LD = layerdomains[L];
        const lvector& merged = layered::row(mergelists, L);
        int filled = 0;
        bool thick = false;
        double thickest = 0;
        for (std::size_t i = first_inner; i < points.size(); ++i) {
            const dpoint p = points[i];
            const int q = LD.find_region(p);
            // Merged regions are left out because their two surfaces coincide by definition and
            // would count as a layer without thickness.
            if (q < 1 || LD.regions[q].kind != includereg || layered::holds(merged, LD.regions[q].baseregion)) continue;
            double lo = 0, hi = 0;
            if (!height(L, p, false, lo) || !height(L + 1, p, false, hi)) continue;
            // A small overlap is tolerated: with a tolerance of 0.01 a difference of -0.005 passes
            // and -0.02 is reported as a crossing.
            if (hi - lo < -tol) {
                char detail[160];
                // Adding 0.0 turns a negative zero into plain zero, so the message doesn't print
                // "z=-0"; sheet_height negates its result and can return one.
                std::snprintf(detail, sizeof detail, "surface %d (z=%g) lies below surface %d (z=%g) there", L + 1,
                              hi + 0.0, L, lo + 0.0);
                surfaces_crossed(L, p, detail);
            }
            ++filled;
            sampled_volume += (hi - lo) * sample_area;
            // Thinner than the lock is a merge the mesh follows; within the
            // coordinate tolerance the layer has no thickness at all.
            if (hi - lo > bounds.fuzz) thick = true;
            thickest = std::max(thickest, hi - lo);
        }
        // A layer with no filled sample raises nothing, and a single sample thicker than the
        // coordinate tolerance is enough to accept the layer. Otherwise thickest chooses the
        // message: above zero the layer is too thin, at zero its surfaces meet.
        if (filled > 0 && !thick) {
            char text[400];
            if (thickest > 0)
                std::snprintf(text, sizeof text,
                              "Layer %d is too thin to mesh: surfaces %d and %d lie at most %g apart, within the "
                              "coordinate tolerance %g of a domain %g across",
                              L, L, L + 1, thickest, bounds.fuzz, bounds.gridrange);
            else
                std::snprintf(text, sizeof text,
                              "Layer %d has no thickness: surfaces %d and %d meet everywhere a region fills the "
                              "layer\nGive the layer a thickness, or drop one of the surfaces",
                              L, L, L + 1);
            Thrower::parse_error(surface_position(L + 1), text);
        }
    }
}
