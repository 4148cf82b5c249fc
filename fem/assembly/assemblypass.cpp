// The pooled cell pass of assembly: one colour at a time on the worker pool,
// each worker taking whole groups of cells, and the report of the first
// failing cell in cell order.

#include <atomic>
#include <string>

#include "base/runtime/servicethread.h"
#include "fem/assembly/assembly.h"
#include "fem/assembly/assemblyspace.h"
#include "mesh/model/coremesh.h"
#include "numeric/sparse/sparsemx.h"

namespace fem {

// The argument of one pool pass over the cell groups of one colour.  The
// workers claim the groups one at a time from a shared counter, so that a
// worker the machine holds back leaves its share to the others; no two groups
// of a colour share a node, so which worker takes a group does not change
// the sums.
struct assembly_pass {
    assembly* a;
    int kind;
    int first;  // index into group_start of the colour's first group - 1
    int groups;  // the colour's groups
    dvector* F;
    SparseMx* J;
    alignas(64) std::atomic<int> next{1};  // the next group to claim, 1..groups

    static void job(void* arg, int lo, int hi, int worker) {
        if (lo > hi) return;
        auto& p = *static_cast<assembly_pass*>(arg);
        assembly::workspace& w = p.a->space(worker);
        if (w.failed_cell) return;
        const equation_map& q = p.a->map_;
        for (int g = p.next.fetch_add(1, std::memory_order_relaxed); g <= p.groups;
             g = p.next.fetch_add(1, std::memory_order_relaxed)) {
            int from = q.group_start[std::size_t(p.first + g)], to = q.group_start[std::size_t(p.first + g + 1)];
            for (int i = from; i < to; ++i) {
                int c = q.colour_cells[std::size_t(i)];
                try {
                    p.a->cell_terms(p.kind, c, w, p.F, p.J);
                } catch (rt_exception& e) {
                    if (e.code != rt_interrupt && e.code != rt_halt) {
                        w.failed_cell = c;
                        w.failure = e;
                        w.failed_tree = w.ctx.current;
                        w.ctx.current = nullptr;
                        return;
                    }
                    throw;
                }
            }
        }
    }
};

void assembly::run_pass(int kind, dvector* F, SparseMx* J, ServiceThreadVector* pool) {
    alternate_ = in_.alternate ? in_.alternate : &in_.mesh->POS;
    if (two_pass_ && alternate_->count() < in_.mesh->NODES) UNCLE("assembly: the alternate positions do not cover the nodes");
    for (auto& s : spaces_) {
        s->failed_cell = 0;
        s->failed_tree = nullptr;
        s->ctx.solution = &values_;
        s->ctx2.solution = &values_;
        s->ctx.derivative = s->ctx2.derivative = dvalues_.count() ? &dvalues_ : nullptr;
        s->ctx.time = s->ctx2.time = in_.run ? in_.run->time : 0.0;  // the run's time, also for the rows after the pass
        s->ctx.current = nullptr;
    }
    const equation_map& q = map_;
    int colours = int(q.colour_start.size()) - 1;
    int failed = 0;
    const char* label = kind == pass_residual ? "Residual"
                        : kind == pass_source ? "Compute Sources"
                        : kind == pass_jacobian ? "Build Matrix"
                                                : "Time Terms";
    const int total = int(q.colour_cells.size());
    if (in_.progress) in_.progress(label, 0, total);
    for (int col = 0; col < colours && !failed; ++col) {
        const int n = q.colour_start[std::size_t(col + 1)] - q.colour_start[std::size_t(col)];
        assembly_pass p{this, kind, q.colour_start[std::size_t(col)] - 1, n, F, J};
        // The pool's indices are the colour's cells (the work it holds): on a long
        // pass the caller, out of groups, takes back the turns of workers that
        // have not started, instead of waiting for them to wake.
        const int cells = q.group_start[std::size_t(q.colour_start[std::size_t(col + 1)])] -
                          q.group_start[std::size_t(q.colour_start[std::size_t(col)])];
        bool serial = q.serial_last && col == colours - 1;  // cells that share nodes: one worker
        if (pool && pool->count() > 1 && !serial && n > 1) pool->run(&assembly_pass::job, &p, cells, "assemblythread");
        else assembly_pass::job(&p, 1, n, 1);
        for (int w = 1; w <= ServiceThreadVector::max_workers; ++w)
            if (spaces_[std::size_t(w)]->failed_cell) failed = 1;
        if (in_.progress && !failed)
            in_.progress(label, q.group_start[std::size_t(q.colour_start[std::size_t(col + 1)])], total);
    }
    if (!failed) return;
    // The first failing cell in cell order: the cells before the first failure found
    // are evaluated again in cell order into scratch vectors on the solver thread.
    int first = 0;
    workspace* fw = nullptr;
    for (int w = 1; w <= ServiceThreadVector::max_workers; ++w) {
        workspace& s = *spaces_[std::size_t(w)];
        if (s.failed_cell && (!first || s.failed_cell < first)) first = s.failed_cell, fw = &s;
    }
    workspace& s0 = *spaces_[0];
    dvector scratchF(q.nunknowns);
    SparseMx scratchJ;
    if (kind == pass_jacobian) pattern(scratchJ);
    for (int c = 1; c < first; ++c) {
        if (!in_.mesh->cell_live(c)) continue;
        try {
            cell_terms(kind, c, s0, &scratchF, &scratchJ);
        } catch (rt_exception& e) {
            if (e.code == rt_interrupt || e.code == rt_halt) throw;
            s0.failed_cell = c, s0.failure = e, s0.failed_tree = s0.ctx.current;
            s0.ctx.current = nullptr;
            fw = &s0;
            first = c;
            break;
        }
    }
    std::string msg = fw->failure.message + " (cell " + std::to_string(first) + ")";
    if (fw->failed_tree && fw->failed_tree->position.line > 0) Thrower::node_error(fw->failed_tree, msg.c_str());
    throw rt_exception(msg.c_str(), fw->failure.code ? fw->failure.code : int(rt_program));
}

}  // namespace fem
