// Leaf values: coordinates, time, variables with their derivatives and
// time levels, parameters, function arguments, fits, eigen data, time-step
// data and normals; and the two parameter evaluations outside a tree walk.
#include <cmath>
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/eval/celleval.h"
#include "expr/eval/treeval.h"
#include "expr/records/identity.h"
#include "expr/records/params.h"
#include "expr/trees/trees.h"

namespace {

using namespace treeval;

// Leaves that need a cell: field values and cell data.
bool needs_location(const evalcontext& ctx, const tree* t) {
    switch (t->op) {
    case ops::varble:
    case ops::vardot: return !(ctx.problem && ctx.problem->is_global(t->index));
    case ops::jump:
    case ops::eigvec:
    case ops::febasis:
    case ops::fitfun:
    case ops::SAVE:
    case ops::LUMP:
    case ops::jelem:
    case ops::cellsize:
    case ops::error:
    case ops::unormx:
    case ops::unormy:
    case ops::unormz: return true;
    default: return false;
    }
}

// The nodal vector of variable v in a solution, or null.
const dvector* nodal_of(const dvector2* s, int v) {
    if (!s || v < 1 || v > s->count()) return nullptr;
    return &(*s)[v];
}

double field_value(evalcontext& ctx, const tree* t, const dvector* nodal) {
    if (!nodal || !ctx.point) return 0;
    return ctx.point->eval_derivative(t->flag(1), t->flag(2), t->flag(3), *nodal);
}

double variable_value(evalcontext& ctx, tree* t, bool dot) {
    evalproblem* pb = ctx.problem;
    int v = t->index;
    const dvector2* sol = dot ? ctx.derivative : ctx.solution;
    if (pb && pb->is_global(v)) {
        const dvector* n = nodal_of(sol, v);
        return n && n->count() >= 1 ? (*n)[1] : 0;
    }
    int region = ctx.cell ? ctx.cell->region : 0;
    bool on_side = ctx.point && (ctx.point->side != 0 || ctx.point->boundary != 0);
    if (pb && !pb->is_active(v, region) && !on_side) return 0;
    if (!dot) {
        std::intptr_t level = t->word(1);
        if (level < 0 || level > 4) return 0;
        if (level > 0) sol = pb ? pb->stored[level - 1] : nullptr;
    }
    return field_value(ctx, t, nodal_of(sol, v));
}

double jump_value(evalcontext& ctx, tree* t) {
    double u = field_value(ctx, t, nodal_of(ctx.solution, t->index));
    localize* far = ctx.point ? ctx.point->neighbour : nullptr;
    if (!far || far->side == 0) {
        FILE* f = current_context()->log_stream;
        if (f) {
            std::fprintf(f, "Missing Neighbor Pointer In JUMPVAR.\n");
            std::fprintf(f, "JUMPVAR(%d,%d) NEARSIDE U=%g  LOC %p NABORLOCP %p", ctx.cell ? ctx.cell->cell : 0,
                         ctx.point ? ctx.point->side : 0, u, static_cast<void*>(ctx.point), static_cast<void*>(far));
            if (far) std::fprintf(f, " naborloc.on_side=%d", far->side);
            std::fprintf(f, "\n");
        }
        Thrower::node_error(t, "Can't find JUMP Neighbor\nDid you mean to use a CONTACT boundary?");
    }
    const dvector* n = nodal_of(ctx.solution, t->index);
    double w = n ? far->eval_derivative(t->flag(1), t->flag(2), t->flag(3), *n) : 0;
    return u - w;
}

double param_value(evalcontext& ctx, int n) {
    if (!ctx.params || n < 1 || n > ctx.params->count) return 0;
    int region = ctx.cell ? ctx.cell->region : 0;
    return eval_scalar(ctx, params::param_tree(*ctx.params, n, region));
}

int staged_index(const evalcontext& ctx, int n) {
    int s = ctx.problem ? ctx.problem->stage : 0;
    return s > 0 ? n + s - 1 : n;
}

double unit_normal_component(evalcontext& ctx, tree* t, int k) {
    localize* p = ctx.point;
    if (!p) normal_error(ctx, t);
    if (!p->normal_valid && !mxeval::side_normal(*p)) normal_error(ctx, t);
    return p->normal[k];
}

}  // namespace

double treeval::eval_leaf(evalcontext& ctx, tree* t) {
    if ((!ctx.cell || ctx.cell->cell == 0) && needs_location(ctx, t))
        trap(ctx, t, "A Scalar Evaluation has encountered\na Field value with no Location Specified");
    evalproblem* pb = ctx.problem;
    switch (t->op) {
    case ops::realzero: return 0;
    case ops::realval: return t->constant();
    case ops::xcoord: return ctx.point ? ctx.point->x : 0;
    case ops::ycoord: return ctx.point ? ctx.point->y : 0;
    case ops::zcoord: return ctx.point ? ctx.point->z : 0;
    case ops::tcoord: return ctx.time;
    case ops::varble: return variable_value(ctx, t, false);
    case ops::vardot: return variable_value(ctx, t, true);
    case ops::jump: return jump_value(ctx, t);
    case ops::jump1: return 1;
    case ops::eigvec: {
        int m = pb ? pb->mode : 0;
        if (m == 0)
            Thrower::node_error(t, "the Evaluator has referenced an Eigenfunction\nbut no mode number has been specified.");
        const dvector2* s = m >= 1 && std::size_t(m) <= pb->eigenvectors.size() ? pb->eigenvectors[std::size_t(m - 1)] : nullptr;
        return field_value(ctx, t, nodal_of(s, t->index));
    }
    case ops::param: return param_value(ctx, t->index);
    case ops::stageparam: return param_value(ctx, staged_index(ctx, t->index));
    case ops::stageval: return pb ? pb->stage : 0;
    case ops::fargop: return argument_value(ctx, t);
    case ops::voljac: return ctx.point ? ctx.point->voljac : 0;
    case ops::lambda: {
        int m = pb ? pb->mode : 0;
        return m >= 1 && m <= pb->eigenvalues.count() ? pb->eigenvalues[m] : 0;
    }
    case ops::mode: return pb ? pb->mode : 0;
    case ops::febasis: {
        if (!ctx.point || !ctx.point->owner) return 0;
        dvector& b = ctx.pool_vector(++ctx.pool_count);
        trial_basis(ctx, b, t);
        --ctx.pool_count;
        double s = 0;
        for (int i = 1; i <= b.count(); ++i) s += b[i] * b[i];
        return std::sqrt(s);
    }
    case ops::treestring: Thrower::internal_error("TREESTRING?");
    case ops::tableval:
        if (!pb) illegal_operator(ctx, t);
        return pb->table_value(t, ctx);
    case ops::xferval:
        if (!pb) illegal_operator(ctx, t);
        return pb->transfer_value(t, ctx);
    case ops::fitfun:
    case ops::SAVE:
    case ops::jelem: {
        fitview f = pb ? pb->fit(t->index, ctx) : fitview{};
        if (!f.valid) fit_reference_error(ctx, t);
        return field_value(ctx, t, f.nodal);
    }
    case ops::LUMP: {
        fitview f = pb ? pb->fit(t->index, ctx) : fitview{};
        if (!f.valid) fit_reference_error(ctx, t);
        if (t->flag(1) || t->flag(2) || t->flag(3)) return 0;
        return pb->fit_lumped(t->index, ctx);
    }
    case ops::globalmin:
    case ops::globalmax:
    case ops::timemin:
    case ops::timemax:
    case ops::volint:
    case ops::surfint:
    case ops::bdryint:
    case ops::timeint: {
        fitview f = pb ? pb->fit(t->index, ctx) : fitview{};
        return f.value;
    }
    case ops::minspot:
    case ops::maxspot: {
        fitview f = pb ? pb->fit(t->index, ctx) : fitview{};
        if (!f.valid) global_reference_error(ctx, t);
        switch (t->flag(1)) {
        case 1: return f.where[0];
        case 2: return f.where[1];
        case 3: return f.where[2];
        case 4: return f.extreme;
        default: Thrower::internal_error("Illegal");
        }
    }
    case ops::valop: {
        fitview f = pb ? pb->fit(t->index, ctx) : fitview{};
        if (!f.valid) global_reference_error(ctx, t);
        if (t->flag_word() == 0) return f.value;
        int layer = t->flag(4);
        if (!f.layers || layer < 1 || layer > f.layers->count() || (*f.layers)[layer].count() < 1) {
            char buf[128];
            std::snprintf(buf, sizeof buf, "VAL undefined at (%g,%g,%g)", ctx.point ? ctx.point->x : 0,
                          ctx.point ? ctx.point->y : 0, ctx.point ? ctx.point->z : 0);
            Thrower::node_error(t, buf);
        }
        return (*f.layers)[layer][1];
    }
    case ops::sumvar:
        if (t->index < 1 || t->index > ctx.sum_indices.count()) fit_reference_error(ctx, t);
        return ctx.sum_indices[t->index];
    case ops::deltat: {
        if (!pb) return 0;
        switch (t->index) {
        case 0: return pb->timestep;
        case 1: return pb->time_levels[0] - pb->time_levels[1];
        case 2: return pb->time_levels[1] - pb->time_levels[2];
        case 3: return pb->time_levels[2] - pb->time_levels[3];
        default: return 0;
        }
    }
    case ops::dotwate: return pb ? pb->dotweight : 0;
    case ops::cellsize:
        if (!pb || !pb->feature_size || !ctx.point) return 0;
        return ctx.point->interpolate(*pb->feature_size);
    case ops::error: {
        int c = ctx.cell->cell;
        return pb && c >= 1 && c <= pb->cell_errors.count() ? pb->cell_errors[c] : 0;
    }
    case ops::unormx: return unit_normal_component(ctx, t, 0);
    case ops::unormy: return unit_normal_component(ctx, t, 1);
    case ops::unormz: return unit_normal_component(ctx, t, 2);
    default: illegal_operator(ctx, t);
    }
}

double treeval::eval_param(evalcontext& ctx, int n) {
    QV_TRACE("treeval::eval_param");
    if (n < 1 || !ctx.params || n > ctx.params->count) return 0;
    const param& p = (*ctx.params)[n];
    if (p.kind() == ids::StagedParameter) n = staged_index(ctx, n);
    element* saved = ctx.cell;
    int region = saved ? saved->region : 0;
    if (saved) saved->region = 0;
    double v = eval_root(ctx, ctx.params->at(n) ? params::param_tree(*ctx.params, n, 0) : nullptr);
    if (saved) saved->region = region;
    return v;
}

void treeval::eval_errlims(evalcontext& ctx) {
    QV_TRACE("treeval::eval_errlims");
    evalproblem* pb = ctx.problem;
    if (!pb) return;
    pb->errlim = pb->errlim_param ? eval_param(ctx, pb->errlim_param) : pb->preset_errlim;
    double x = pb->xerrlim_param ? eval_param(ctx, pb->xerrlim_param) : pb->errlim;
    pb->xerrlim = x > 0 ? x : pb->errlim;
    double tl = pb->terrlim_param ? eval_param(ctx, pb->terrlim_param) : pb->errlim;
    pb->terrlim = tl > 0 ? tl : pb->errlim;
}
