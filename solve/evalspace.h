// The evaluation workspace of a thread.
//
// Expression trees are evaluated on the solver thread and on every worker
// of a run's pool at once; each such thread owns an evalspace, kept in the
// evaluation-workspace slot of its thread_context: four evaluation contexts
// (so an evaluation can start up to three nested ones), each with its own
// element record and local-point record, and three integer work lists.  A
// workspace is built once per thread and run and only rebound when a staged
// run parses again, so that the evaluations of an assembly pass allocate
// nothing of their own.
#pragma once

#include <memory>

#include "base/containers/lvector.h"
#include "expr/eval/evalcontext.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "mesh/model/cellrecord.h"

class pdedat;
class PDEThread;
struct thread_context;

// One thread's evaluation workspace.
struct evalspace {
    static constexpr int contexts_count = 4;

    // The four contexts, elements, local points and the work lists.
    evalspace();
    evalspace(const evalspace&) = delete;
    evalspace& operator=(const evalspace&) = delete;

    pdedat* problem = nullptr;   // the problem the workspace is bound to
    PDEThread* thread = nullptr; // that problem's solver thread
    evalcontext contexts[contexts_count];
    fem::element elements[contexts_count];
    fem::localize points[contexts_count];
    lvector work[3];
    cell_record find_record;              // the mesh cell EVAL found last
    std::unique_ptr<cell_point> find_point;  // the finder's point in it (made on first use)

    // Binds the workspace to the problem: each context to the problem and its
    // parameter table, context k to element k and point k.
    void bind(pdedat& p);
    // Sets the volume and side rules of every context for dimension d and ORDER.
    void set_rules(int d, int order);
};

namespace evalspaces {
// The workspace held in the context (null: none).
evalspace* of(thread_context* c);
// Creates a workspace in the context (an existing one is kept) and returns it.
evalspace* create(thread_context* c);
// Frees the context's workspace, if any.
void release(thread_context* c);
// The calling thread's workspace (created on first use), bound to the record.
evalspace& bound(pdedat& p);
}  // namespace evalspaces
