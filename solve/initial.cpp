// Initial values of a run: the initial-value expressions averaged at the nodes
// (the cells evaluated on the worker pool for a large mesh).
#include "solve/initial.h"

#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/treeval.h"
#include "fem/elements/meshpoint.h"
#include "mesh/model/cellrecord.h"
#include "solve/evalspace.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"

namespace init {

namespace {


// The initial-value tree of variable v in region r (null: none).
tree* initial_tree(pdedat& p, int v, int r) {
    formulas& f = *p.forms;
    if (v < 1 || v > f.analysed_initial.count) return nullptr;
    const auto& row = f.analysed_initial[v];
    if (r >= 1 && r <= row.count && row[r]) return row[r];
    return v <= f.initial_values.count ? f.initial_values[v] : nullptr;
}

}  // namespace

void initial_val(pdedat& p, double t0) {
    QV_TRACE("init::initial_val");
    if (p.stage < 2 || p.run.stagegrid || p.run.reinitialize || p.values.count() != p.field_count) {
        p.time = t0;
        init_ss(p, t0);
    }
}

namespace {

// What every cell evaluates: the values of its nodes pulled slightly into it,
// per node and variable, into vals (cells in order, nodes_per_cell * nv a
// cell); a variable without an initial tree in the cell's region, or not
// active there, is not evaluated.
struct initial_cells {
    pdedat* p;
    double t0;
    std::vector<double>* vals;
    std::vector<int>* failed_cell;       // per worker: the failing cell, 0 none
    std::vector<rt_exception>* failure;  // per worker: its raise

    // Whether cell c evaluates anything.
    static bool evaluates(pdedat& p, int c) {
        const int r = p.mesh->CELLREG[c];
        for (int v = 1; v <= p.field_count; ++v)
            if (p.is_active(v, r) && initial_tree(p, v, r)) return true;
        return false;
    }

    // Evaluates cells lo..hi in the calling thread's workspace; a raise
    // stops the range at its cell, left in at.
    void range(int lo, int hi, int& at) const {
        compmesh& m = *p->mesh;
        const int nv = p->field_count, nodes = m.NODES, k = m.nodes_per_cell;
        evalspace& w = evalspaces::bound(*p);
        evalcontext& ctx = w.contexts[0];
        fem::element& e = w.elements[0];
        fem::localize& q = w.points[0];
        cell_record rec;
        localize* outer_point = ctx.point;
        ::element* outer_cell = ctx.cell;
        const double outer_time = ctx.time;
        ctx.time = t0;
        try {
            for (int c = lo; c <= hi; ++c) {
                at = c;
                if (!m.cell_live(c) || !evaluates(*p, c)) continue;
                m.load_cell(rec, c);
                if (e.basis != m.basis || e.shape == nullptr) e.setup(fem::basis_selector(m.basis));
                fem::load_cell(e, rec);
                q.set_element(&e);
                ctx.point = &q;
                ctx.cell = &e;
                const int r = m.CELLREG[c];
                dpoint3 centre{};
                for (int s = 1; s <= k; ++s) centre = centre + m.POS[m.NODIX(c, s)];
                double* out = vals->data() + std::size_t(c - 1) * std::size_t(k * nv);
                for (int s = 1; s <= k; ++s) {
                    int n = m.NODIX(c, s);
                    if (n < 1 || n > nodes) continue;
                    const dpoint3& P = m.POS[n];
                    double xyz[3] = {(P.x + 0.001 * centre.x) / (1 + 0.001 * k),
                                     (P.y + 0.001 * centre.y) / (1 + 0.001 * k),
                                     (P.z + 0.001 * centre.z) / (1 + 0.001 * k)};
                    q.locate(xyz);
                    q.x = xyz[0], q.y = xyz[1], q.z = xyz[2];
                    for (int v = 1; v <= nv; ++v) {
                        if (!p->is_active(v, r)) continue;
                        if (tree* t = initial_tree(*p, v, r)) out[(s - 1) * nv + (v - 1)] = treeval::eval_scalar(ctx, t);
                    }
                }
            }
        } catch (...) {
            ctx.point = outer_point, ctx.cell = outer_cell, ctx.time = outer_time;
            throw;
        }
        ctx.point = outer_point, ctx.cell = outer_cell, ctx.time = outer_time;
    }

    // The pool job "initialthread": the lowest failing cell's raise is kept
    // per worker, so that the one passed on is that of the serial order.
    static void run(void* arg, int lo, int hi, int worker) {
        auto* j = static_cast<initial_cells*>(arg);
        int at = lo;
        try {
            j->range(lo, hi, at);
        } catch (rt_exception& e) {
            if (e.code == rt_interrupt || e.code == rt_halt) throw;
            (*j->failed_cell)[std::size_t(worker)] = at;
            (*j->failure)[std::size_t(worker)] = e;
        }
    }
};

}  // namespace

void init_ss(pdedat& p, double t0) {
    QV_TRACE("init::init_ss");
    compmesh& m = *p.mesh;
    p.size_values();
    const int nv = p.field_count;
    const int nodes = m.NODES, cells = m.NCELLS, k = m.nodes_per_cell;
    if (p.thread) p.thread->host()->progress_start(p.thread, "Initial Values", cells);
    // The cells evaluate their nodes first, on the pool for a large mesh;
    // the sums then take the values in cell order, as one thread would.
    bool any = false;
    for (int c = 1; c <= cells && !any; ++c) any = m.cell_live(c) && initial_cells::evaluates(p, c);
    std::vector<double> vals;
    if (any) {
        vals.assign(std::size_t(cells) * std::size_t(k * nv), 0.0);
        ServiceThreadVector* pool = p.thread ? p.thread->worker_pool() : nullptr;
        const int workers = pool ? pool->count() : 1;
        std::vector<int> failed_cell(std::size_t(workers) + 1, 0);
        std::vector<rt_exception> failure(std::size_t(workers) + 1);
        initial_cells job{&p, t0, &vals, &failed_cell, &failure};
        if (pool && workers > 1 && cells >= ServiceThreadVector::min_pass_size) {
            pool->run(&initial_cells::run, &job, cells, "initialthread");
            std::size_t first = 0;
            for (std::size_t w = 1; w < failed_cell.size(); ++w)
                if (failed_cell[w] && (!first || failed_cell[w] < failed_cell[first])) first = w;
            if (first) throw failure[first];
        } else {
            int at = 1;
            job.range(1, cells, at);
        }
    }
    if (p.thread) p.thread->host()->progress_step(p.thread, cells);
    std::vector<double> sum(std::size_t(nv + 1) * std::size_t(nodes + 1), 0.0);
    std::vector<int> count(sum.size(), 0);
    auto at = [&](int v, int n) { return std::size_t(v) * std::size_t(nodes + 1) + std::size_t(n); };
    for (int c = 1; c <= cells; ++c) {
        if (!m.cell_live(c)) continue;
        const int r = m.CELLREG[c];
        const double* in = any ? vals.data() + std::size_t(c - 1) * std::size_t(k * nv) : nullptr;
        for (int s = 1; s <= k; ++s) {
            int n = m.NODIX(c, s);
            if (n < 1 || n > nodes) continue;
            for (int v = 1; v <= nv; ++v) {
                if (!p.is_active(v, r)) continue;
                sum[at(v, n)] += initial_tree(p, v, r) ? in[(s - 1) * nv + (v - 1)] : 0.0;
                ++count[at(v, n)];
            }
        }
    }
    for (int v = 1; v <= nv; ++v) {
        int kind = std::size_t(v) <= p.marks.size() ? p.marks[std::size_t(v - 1)].moving_coordinate : 0;
        dvector& x = p.values[v];
        for (int n = 1; n <= nodes; ++n) {
            if (kind >= 1 && kind <= 3) {
                x[n] = kind == 1 ? m.POS[n].x : kind == 2 ? m.POS[n].y : m.POS[n].z;
            } else if (kind == 0) {
                const int around = count[at(v, n)];
                x[n] = sum[at(v, n)] / (around > 0 ? around : 1);
            }
        }
    }
    p.test_interrupt();
}

}  // namespace init
