// The evaluation workspaces of the solver thread and of the workers.
#include "solve/evalspace.h"

#include "base/runtime/rtcontext.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/treeval.h"
#include "fem/elements/evalshape.h"
#include "solve/pdedat.h"

evalspace::evalspace() {
    // Point k belongs to element k for good; the fit code finds a context's element through its
    // point's owner.
    for (int k = 0; k < contexts_count; ++k) points[k].set_element(&elements[k]);
}

void evalspace::bind(pdedat& p) {
    QV_TRACE("formulas::setup_evaluators");
    problem = &p;
    thread = p.thread;
    for (int k = 0; k < contexts_count; ++k) {
        // The parameter table is null while the run has no analysed problem.
        treeval::bind_context(contexts[k], &p, p.forms ? &p.forms->params : nullptr);
        points[k].set_element(&elements[k]);
    }
}

void evalspace::set_rules(int d, int order) {
    // Another dimension leaves the rules as they were; the order is clamped instead, so 5 becomes
    // 3.
    if (d < 1 || d > 3) return;
    if (order < 0) order = 0;
    if (order > 3) order = 3;
    for (auto& c : contexts) fem::eval_rules(c.volume_rule, c.side_rule, d, order);
}

namespace evalspaces {

namespace {
void free_workspace(void* w) { delete static_cast<evalspace*>(w); }
}  // namespace

evalspace* of(thread_context* c) { return c ? static_cast<evalspace*>(c->eval_workspace) : nullptr; }

evalspace* create(thread_context* c) {
    register_work_release(&thread_context::eval_workspace, free_workspace);
    if (!c->eval_workspace) {
        c->eval_workspace = new evalspace;
        // Must match the amount release subtracts.
        c->count_bytes(std::int64_t(sizeof(evalspace)));
    }
    return of(c);
}

evalspace& bound(pdedat& p) {
    thread_context* tc = current_context();
    evalspace* w = of(tc);
    if (!w) w = create(tc);
    // Only a different record triggers binding; if the same one gets a new parameter table, bind
    // must be called directly.
    if (w->problem != &p) w->bind(p);
    return *w;
}

void release(thread_context* c) {
    if (!c || !c->eval_workspace) return;
    // Deletes through the typed pointer so that the destructor runs. Clearing the slot makes a
    // second release harmless.
    delete of(c);
    c->eval_workspace = nullptr;
    c->count_bytes(-std::int64_t(sizeof(evalspace)));
}

}  // namespace evalspaces
