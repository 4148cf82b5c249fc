// Initial values of a run: the initial-value expressions averaged at the nodes.
#include "solve/initial.h"

#include <vector>

#include "base/runtime/rtcontext.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/treeval.h"
#include "fem/meshpoint.h"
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

void init_ss(pdedat& p, double t0) {
    QV_TRACE("init::init_ss");
    compmesh& m = *p.mesh;
    p.size_values();
    const int nv = p.field_count;
    const int nodes = m.NODES;
    std::vector<double> sum(std::size_t(nv + 1) * std::size_t(nodes + 1), 0.0);
    std::vector<int> count(sum.size(), 0);
    auto at = [&](int v, int n) { return std::size_t(v) * std::size_t(nodes + 1) + std::size_t(n); };
    evalspace& w = evalspaces::bound(p);
    evalcontext& ctx = w.contexts[0];
    fem::element& e = w.elements[0];
    fem::localize& q = w.points[0];
    cell_record rec;
    localize* outer_point = ctx.point;
    ::element* outer_cell = ctx.cell;
    double outer_time = ctx.time;
    ctx.time = t0;
    if (p.thread) p.thread->host()->progress_start(p.thread, "Initial Values", m.NCELLS);
    try {
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            m.load_cell(rec, c);
            if (e.basis != m.basis || e.shape == nullptr) e.setup(fem::basis_selector(m.basis));
            fem::load_cell(e, rec);
            q.set_element(&e);
            ctx.point = &q;
            ctx.cell = &e;
            const int r = m.CELLREG[c];
            const int k = m.nodes_per_cell;
            dpoint3 centre{};
            for (int s = 1; s <= k; ++s) centre = centre + m.POS[m.NODIX(c, s)];
            for (int s = 1; s <= k; ++s) {
                int n = m.NODIX(c, s);
                if (n < 1 || n > nodes) continue;
                const dpoint3& P = m.POS[n];
                double xyz[3] = {(P.x + 0.001 * centre.x) / (1 + 0.001 * k), (P.y + 0.001 * centre.y) / (1 + 0.001 * k),
                                 (P.z + 0.001 * centre.z) / (1 + 0.001 * k)};
                q.locate(xyz);
                q.x = xyz[0], q.y = xyz[1], q.z = xyz[2];
                for (int v = 1; v <= nv; ++v) {
                    if (!p.is_active(v, r)) continue;
                    tree* t = initial_tree(p, v, r);
                    sum[at(v, n)] += t ? treeval::eval_scalar(ctx, t) : 0.0;
                    ++count[at(v, n)];
                }
            }
            if (p.thread && (c & 255) == 0) p.thread->host()->progress_step(p.thread, c);
        }
    } catch (...) {
        ctx.point = outer_point, ctx.cell = outer_cell, ctx.time = outer_time;
        throw;
    }
    ctx.point = outer_point, ctx.cell = outer_cell, ctx.time = outer_time;
    for (int v = 1; v <= nv; ++v) {
        int kind = std::size_t(v) <= p.marks.size() ? p.marks[std::size_t(v - 1)].moving_coordinate : 0;
        dvector& x = p.values[v];
        for (int n = 1; n <= nodes; ++n) {
            if (kind >= 1 && kind <= 3) {
                x[n] = kind == 1 ? m.POS[n].x : kind == 2 ? m.POS[n].y : m.POS[n].z;
            } else if (kind == 0) {
                int k = count[at(v, n)];
                x[n] = sum[at(v, n)] / (k > 0 ? k : 1);
            }
        }
    }
    p.test_interrupt();
}

}  // namespace init
