// The pooled cell pass of assembly: the cell groups in colour order on the
// worker pool, each group started once the groups of earlier colours that
// share its nodes are done, and the report of the first failing cell in cell
// order.

#include <atomic>
#include <string>

#include "base/runtime/ordergroups.h"
#include "base/runtime/platform.h"
#include "base/runtime/servicethread.h"
#include "fem/assembly/assembly.h"
#include "fem/assembly/assemblyspace.h"
#include "mesh/model/coremesh.h"
#include "numeric/sparse/sparsemx.h"

namespace fem {

// The argument of one pass over the cell groups.  The workers claim the
// groups one at a time from a shared counter, in colour order, so that a
// worker the machine holds back leaves its share to the others; there is no
// barrier between colours: a claimed group waits only for its predecessors
// (the groups of earlier colours that last held its nodes), and a worker
// sets aside a group whose predecessors are not done and claims the next.
// No two groups of a colour share a node and each node's groups run in
// colour order, so which worker takes a group, and when, does not change the
// sums.
struct assembly_pass {
    assembly* a;
    int kind;
    dvector* F;
    SparseMx* J;
    ordered_groups order;  // the pooled groups and their predecessors

    // Adds the cells of group g with workspace w; false when a cell failed
    // (recorded in w).  An interrupt stops the pass and goes on up.
    bool run_group(int g, assembly::workspace& w) {
        const equation_map& q = a->map_;
        const int from = q.group_start[std::size_t(g)], to = q.group_start[std::size_t(g + 1)];
        for (int i = from; i < to; ++i) {
            const int c = q.colour_cells[std::size_t(i)];
            try {
                a->cell_terms(kind, c, w, F, J);
            } catch (rt_exception& e) {
                order.stop.store(1, std::memory_order_relaxed);
                if (e.code != rt_interrupt && e.code != rt_halt) {
                    w.failed_cell = c;
                    w.failure = e;
                    w.failed_tree = w.ctx.current;
                    w.ctx.current = nullptr;
                    return false;
                }
                throw;
            }
        }
        return true;
    }

    static void job(void* arg, int lo, int hi, int worker) {
        if (lo > hi) return;
        auto& p = *static_cast<assembly_pass*>(arg);
        assembly::workspace& w = p.a->space(worker);
        if (w.failed_cell) return;
        // Before the worker claims a group, so that a fault leaves no group
        // half done for the others to wait on.
        platform::random_signal(p.a->in_.fault_level);
        p.order.work([&](int g) { return p.run_group(g, w); });
    }
};

std::uint32_t assembly::next_pass_stamp() {
    const std::size_t groups = map_.group_start.empty() ? 0 : map_.group_start.size() - 1;
    if (group_done_count_ != groups || ++pass_stamp_ == 0) {
        group_done_ = std::make_unique<std::atomic<std::uint32_t>[]>(groups);
        group_done_count_ = groups;
        pass_stamp_ = 1;
    }
    return pass_stamp_;
}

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
    const int colours = int(q.colour_start.size()) - 1;
    const char* label = kind == pass_residual ? "Residual"
                        : kind == pass_source ? "Compute Sources"
                        : kind == pass_jacobian ? "Build Matrix"
                                                : "Time Terms";
    const int total = int(q.colour_cells.size());
    if (in_.progress) in_.progress(label, 0, total);
    platform::random_signal(in_.fault_level);
    assembly_pass p{this, kind, F, J, {}};
    auto failed = [&] {
        for (int w = 1; w <= ServiceThreadVector::max_workers; ++w)
            if (spaces_[std::size_t(w)]->failed_cell) return true;
        return false;
    };
    // The colours a pool shares out: all but a last one whose cells share nodes.
    const int shared = q.serial_last ? colours - 1 : colours;
    int col = 0;
    if (pool && pool->count() > 1 && shared > 0 && q.colour_start[std::size_t(shared)] > 1) {
        ordered_groups& o = p.order;
        o.groups = q.colour_start[std::size_t(shared)];
        o.deps_start = q.group_deps_start.data();
        o.deps = q.group_deps.data();
        o.stamp = next_pass_stamp();
        o.done = group_done_.get();
        // The pool's indices are the cells (the work it holds): on a long pass
        // the caller, out of groups, takes back the turns of workers that have
        // not started, instead of waiting for them to wake.
        const int cells = q.group_start[std::size_t(o.groups)];
        pool->run(&assembly_pass::job, &p, cells, "assemblythread");
        col = shared;
        if (in_.progress && !failed()) in_.progress(label, cells, total);
    }
    // One worker: colour by colour, group by group (the pool's order for every entry).
    for (; col < colours && !failed(); ++col) {
        for (int g = q.colour_start[std::size_t(col)]; g < q.colour_start[std::size_t(col + 1)]; ++g)
            if (!p.run_group(g, space(1))) break;
        if (in_.progress && !failed())
            in_.progress(label, q.group_start[std::size_t(q.colour_start[std::size_t(col + 1)])], total);
    }
    if (!failed()) return;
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
