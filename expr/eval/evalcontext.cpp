// Defaults of the run services: a problem record without fits, splines,
// tables, transfers or mesh answers each request as a missing service.
#include "expr/eval/evalcontext.h"

#include <atomic>

#include "base/runtime/rtexception.h"
#include "expr/eval/treeval.h"

// Supplies fallback behaviour for services that a run does not override. Queries get neutral
// answers such as zero, false or an empty fit, while EVAL, table and transfer nodes end in an
// illegal-operator error. The spline defaults instead forward to two process-wide function
// pointers, which set_spline_face_hooks must fill before a spline leaf is evaluated.
fitview evalproblem::fit(int, evalcontext&) { return {}; }

bool evalproblem::fit_has_bpos(int) { return false; }

double evalproblem::fit_bpos(int, int, double, double, double) { return 0; }

double evalproblem::fit_lumped(int, evalcontext&) { return 0; }

double evalproblem::node_position(int, int) { return 0; }

namespace {
// Atomic because evaluating threads load these while another may register; each pointer is stored
// on its own, not as a pair.
std::atomic<double (*)(const void*, double, double)> spline_value_hook{nullptr};
std::atomic<void (*)(const void*, double, double, double*)> spline_gradient_hook{nullptr};
}  // namespace

void set_spline_face_hooks(const spline_face_hooks& hooks) {
    spline_value_hook.store(hooks.value);
    spline_gradient_hook.store(hooks.gradient);
}

double spline_face_value(const tree* segment, evalcontext& ctx) {
    auto f = spline_value_hook.load();
    // The error call must not return, since the next line calls f. A null segment is refused here,
    // before the hook sees it.
    if (!f || !segment) treeval::illegal_operator(ctx, ctx.current);
    return f(segment, ctx.point ? ctx.point->x : 0, ctx.point ? ctx.point->y : 0);
}

void spline_face_gradient(const tree* segment, evalcontext& ctx, double out[3]) {
    auto g = spline_gradient_hook.load();
    if (!g || !segment) treeval::illegal_operator(ctx, ctx.current);
    g(segment, ctx.point ? ctx.point->x : 0, ctx.point ? ctx.point->y : 0, out);
}

double evalproblem::spline_distance(const tree* segment, evalcontext& ctx) { return spline_face_value(segment, ctx); }

void evalproblem::spline_normal(const tree* segment, evalcontext& ctx, double* out) {
    spline_face_gradient(segment, ctx, out);
}

double evalproblem::eval_at_point(tree* node, evalcontext& ctx) { treeval::illegal_operator(ctx, node); }

double evalproblem::table_value(tree* node, evalcontext& ctx) { treeval::illegal_operator(ctx, node); }

double evalproblem::transfer_value(tree* node, evalcontext& ctx) { treeval::illegal_operator(ctx, node); }

// True, so that without an override no region is left out of an integral.
bool evalproblem::integral_covers(const void*, int) { return true; }

int evalproblem::boundary_role(int, int, int) { return 0; }

void evalproblem::lock_array_param(int, int) {}

void evalproblem::lock_matrix_param(int, int) {}
