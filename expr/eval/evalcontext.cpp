// Defaults of the run services: a problem record without fits, splines,
// tables, transfers or mesh answers each request as a missing service.
#include "expr/eval/evalcontext.h"

#include "base/runtime/rtexception.h"
#include "expr/eval/treeval.h"

fitview evalproblem::fit(int, evalcontext&) { return {}; }

bool evalproblem::fit_has_bpos(int) { return false; }

double evalproblem::fit_bpos(int, int, double, double, double) { return 0; }

double evalproblem::fit_lumped(int, evalcontext&) { return 0; }

double evalproblem::node_position(int, int) { return 0; }

double evalproblem::spline_distance(const tree*, evalcontext& ctx) { treeval::illegal_operator(ctx, ctx.current); }

void evalproblem::spline_normal(const tree*, evalcontext& ctx, double*) { treeval::illegal_operator(ctx, ctx.current); }

double evalproblem::eval_at_point(tree* node, evalcontext& ctx) { treeval::illegal_operator(ctx, node); }

double evalproblem::table_value(tree* node, evalcontext& ctx) { treeval::illegal_operator(ctx, node); }

double evalproblem::transfer_value(tree* node, evalcontext& ctx) { treeval::illegal_operator(ctx, node); }

bool evalproblem::integral_covers(const void*, int) { return true; }

int evalproblem::boundary_role(int, int, int) { return 0; }

void evalproblem::lock_array_param(int, int) {}

void evalproblem::lock_matrix_param(int, int) {}
