// The solve stage of a time-dependent run: the run as the time stepper's host.
#include "solve/time/timedrive.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/runtime/platform.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/celleval.h"
#include "expr/eval/treeval.h"
#include "expr/trees/trees.h"
#include "fem/assembly/assembly.h"
#include "fem/elements/meshpoint.h"
#include "mesh/model/cellrecord.h"
#include "mesh/refine/comprefine.h"
#include "solve/memoryguard.h"
#include "solve/evalspace.h"
#include "solve/fits/fitcompute.h"
#include "solve/fits/fitcompute.h"
#include "solve/fits/fitrecords.h"
#include "solve/fits/fitsets.h"
#include "solve/initial.h"
#include "solve/estimate/measures.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runmatrix.h"
#include "solve/runplots.h"
#include "solve/runstatus.h"
#include "solve/steady/cgsolve.h"
#include "plots/plotexec.h"
#include "plots/plotrun.h"
#include "solve/time/timestep.h"
#include "status/plotrecord.h"

namespace timsolve {

namespace {



std::string text_of(double v) {
    bstring s;
    s.assign_double(v);
    return s.c_str();
}

// Whether variable v's equation has a time term in some region.
bool has_time_term(const formulas& f, int v) {
    if (v < 1 || v > f.equations.count) return false;
    const eqn& e = f.equations[v];
    for (int c = 1; c <= e.time.count; ++c)
        if (e.time.at(c) && e.time[c]->op != ops::realzero) return true;
    return false;
}

// The run as the stepper's host.
class run_host : public time_host {
public:
    explicit run_host(pdedat& p) : p_(p) {}

    dvector2 rates;  // the time derivative of the accepted values (the evaluator's)
    int steps = 0;
    double accepted_time = 0, accepted_step = 0;  // the time of the last accepted state and the step that reached it

    void set_time(double t, double dt) override {
        p_.time = t;
        p_.timestep = dt;
    }
    int stop_code() override { return p_.stop_code(); }
    void poll() override {
        platform::random_signal(p_.fault_level);
        p_.tick();
    }
    // A step the stepper cannot shorten further: the run has no answer from t3 on.
    [[noreturn]] void step_halt(const char* text, double t3, double dt) override {
        if (!p_.thread) time_host::step_halt(text, t3, dt);
        char at[160];
        std::snprintf(at, sizeof at, "the time step fell to %g at time %g, below its halt threshold:\n", dt, t3);
        p_.thread->end_unanswered((at + std::string(text)).c_str());
    }
    bool halt_condition(double t, const dvector2& values) override {
        tree* cond = p_.run.halt_condition;
        if (!cond) return false;
        accept_values(values);
        compmesh& m = *p_.mesh;
        int cell = 1;
        while (cell <= m.NCELLS && !m.cell_live(cell)) ++cell;
        if (cell > m.NCELLS) return false;
        evalspace& w = evalspaces::bound(p_);
        evalcontext& ctx = w.contexts[0];
        fem::element& e = w.elements[0];
        fem::localize& q = w.points[0];
        cell_record rec;
        m.load_cell(rec, cell);
        if (e.basis != m.basis || e.shape == nullptr) e.setup(fem::basis_selector(m.basis));
        fem::load_cell(e, rec);
        q.set_element(&e);
        dpoint3 centre{};
        const int k = m.nodes_per_cell;
        for (int s = 1; s <= k; ++s) centre = centre + m.POS[m.NODIX(cell, s)];
        double xyz[3] = {centre.x / k, centre.y / k, centre.z / k};
        q.locate(xyz);
        q.x = xyz[0], q.y = xyz[1], q.z = xyz[2];
        localize* outer_point = ctx.point;
        ::element* outer_cell = ctx.cell;
        const double outer_time = ctx.time;
        ctx.point = &q, ctx.cell = &e, ctx.time = t;
        ctx.solution = &p_.values, ctx.derivative = &rates;
        double v = 0;
        try {
            v = treeval::eval_root(ctx, cond);
        } catch (...) {
            ctx.point = outer_point, ctx.cell = outer_cell, ctx.time = outer_time;
            throw;
        }
        ctx.point = outer_point, ctx.cell = outer_cell, ctx.time = outer_time;
        if (v == 0) return false;
        forceplots(p_);
        p_.log_message("Halt on User Condition\n");
        if (p_.thread && !p_.thread->batch_slave() && !p_.thread->options().silent)
            p_.thread->host()->info_box(p_.thread, "Halt", "Halt on User Condition");
        return true;
    }
    void prepare(dvector2& values, dvector2& r, double t) override { fitting::refresh_equation_fits(p_, t, &values, &r); }
    void step_done(const step_record& s, const dvector2& values, const dvector2& r) override {
        accept_values(values);
        copy_into(rates, r);
        // The accepted state goes with its time and step at once, and the
        // status lines show it: the work below polls, and a halt there dumps
        // this state.
        accepted_time = s.t;
        accepted_step = s.dt;
        p_.cycle = s.cycle;
        p_.rms_terror = s.rms_terror;
        p_.max_terror = s.max_terror;
        p_.time = s.t;
        p_.timestep = s.dt;
        if (s.cycle > 0) p_.tr_status();
        // The time integrals advance over the accepted step (the start only records
        // the integrand) and the time extrema see the new values.
        fitting::advance_time_fits(p_, s.cycle > 0 ? integrated_to_ : s.t, s.t);
        integrated_to_ = s.t;
        ++steps;
        if (s.cycle > 0) measure(s);
        if (s.cycle > 0) plot_step(s);
        if (s.cycle > 0) {
            std::string line = "Step " + std::to_string(s.cycle) + " Time=" + text_of(s.t) + " Dt=" + text_of(s.dt) +
                               " Nodes=" + std::to_string(p_.live_nodes()) + " Cells=" + std::to_string(p_.live_cells()) +
                               " RMS ERR=" + text_of(p_.rms_xerror) + " MAX ERR=" + text_of(p_.max_xerror) +
                               " TIME ERR=" + text_of(s.rms_terror) + " MEM=" +
                               std::to_string(p_.run_kbytes()) + "\n";
            p_.log_message(line.c_str());
        }
        p_.tr_status();
        if (p_.plots.histories.count() > 0) runplots::history_point(p_, s.t);
        showplots(p_, s.t, s.next > 0 ? s.next : s.dt, s.cycle, false);
    }
    void cycle_start(int cycle, double t3, double t, double dt) override {
        char line[200];
        std::snprintf(line, sizeof line, "\nCYCLE %d TIME (%g,%g), DT=%g, %d NODES, %d CELLS\n", cycle, t3, t, dt,
                      p_.live_nodes(), p_.live_cells());
        log(line);
        p_.cycle = cycle;
        p_.time = t;
        p_.timestep = dt;
    }
    void mesh_moved() override {
        p_.plots.bases.invalidate_plotmeshes();
        runstatus::redraw(p_);
    }
    // The ranges of the fields and scalars at the values (the run's var_ranges
    // follow); a field that is zero everywhere has no range to measure, and
    // then every slot keeps the range it had.
    bool value_ranges(const dvector2& values, dvector& out) override {
        const int nf = p_.field_count, ns = p_.field_count + p_.global_count;
        if (values.count() < ns) return false;
        for (int v = 1; v <= nf; ++v) {
            const dvector& x = values[v];
            bool zero = true;
            for (int i = 1; i <= x.count() && zero; ++i) zero = x[i] == 0;
            if (zero) return false;
        }
        measures::measure_input in = measures::run_input(p_);
        in.values = &values;
        dvector scalars(p_.global_count);
        for (int s = 1; s <= p_.global_count; ++s) scalars[s] = values[nf + s].count() >= 1 ? values[nf + s][1] : 0.0;
        in.scalars = &scalars;
        measures::get_range(in, p_.measure_data);
        const auto& r = p_.measure_data.ranges;
        out.create(ns);
        if (p_.var_ranges.count() < ns) p_.var_ranges.resize(ns);
        for (int v = 1; v <= ns && std::size_t(v) < r.size(); ++v) out[v] = p_.var_ranges[v] = r[std::size_t(v)].range;
        return true;
    }
    void log(const char* text) override {
        if (FILE* f = current_context()->log_stream) {
            std::fputs(text, f);
            std::fflush(f);
        }
    }
    // The run's values (the evaluator's solution) take an accepted state.
    void accept_values(const dvector2& values) { copy_into(p_.values, values); }
    double integrated_to_ = 0;  // the time the time integrals have reached

    // The accepted step on the status plots: its size at its time, its errors, the mesh's size.
    void plot_step(const step_record& s) {
        if (status_plot_record* r = p_.status_plot(PLOT_TIMESTEP)) {
            r->push_xy(0, float(s.t), float(s.dt));
            r->sync();
        }
        p_.plot_next(PLOT_ERRORS, {p_.max_xerror, p_.rms_xerror, s.max_terror, s.rms_terror,
                                   std::max(p_.front_error, p_.resolve_error)});
        p_.plot_grid();
    }

    // The spatial errors of the accepted step: MEASURE per cell, the RMS and maximum error.
    void measure(const step_record& s) {
        measures::measure_input in = measures::run_input(p_);
        in.derivative = &rates;
        // The factors turn the cell residuals (time terms included) into errors
        // of the values through the step's own matrix w M + J: a short step
        // changes the values little, and so does its spatial error.
        in.time_weight = s.weight;
        if (!factors_ready_ || factor_weight_ != s.weight) {
            measures::build_measure(in, p_.measure_data, s.t);
            factors_ready_ = true;
            factor_weight_ = s.weight;
        }
        p_.rms_xerror = measures::measure_zgalerkin(in, p_.measure_data, s.t, false);
        // FRONT and RESOLVE raise the cell errors before the largest is taken.
        if (p_.front_fits.count() > 0) p_.front_error = measures::map_fronts(p_);
        if (p_.resolve_fits.count() > 0) p_.resolve_error = measures::resolve(p_, s.t);
        p_.max_xerror = measures::max_measure(*p_.mesh);
        // ERROR reads the errors of the last accepted step (its plots are drawn at their times).
        p_.cell_errors.copy_serial(p_.mesh->MEASURE);
    }

    bool regrid(stepper& st, bool fitted) override {
        const runcontrol& c = p_.run;
        if (!c.regrid || p_.stop_code() > 102 || !p_.mesh) return false;
        compmesh& m = *p_.mesh;
        const double x = p_.xerrlim > 0 ? p_.xerrlim : p_.errlim > 0 ? p_.errlim : p_.preset_errlim;
        const double merge = x * (c.mergerr >= 0 ? c.mergerr : 0.01);
        if (comprefine::count_splits(m, x, merge) == 0) return false;
        // Every level of the stepper goes with the nodes (interpolated at new ones, moved by compaction).
        std::vector<dvector*> carried;
        for (dvector2* level : {&st.values, &st.rates, &st.L0, &st.L1, &st.L2, &st.L3})
            for (int v = 1; v <= p_.field_count && v <= level->count(); ++v) carried.push_back(&(*level)[v]);
        const int first = m.ULIST.count() + 1;
        for (dvector* v : carried) m.ULIST.append(v);
        int changed = 0;
        const bool splits = comprefine::count_splits(m, x, 0.0) > 0;
        try {
            changed = comprefine::refine(m, x, merge, memoryguard::refine_node_limit(p_, splits), c.merge != 0 && !fitted);
        } catch (...) {
            release(m, first);
            throw;
        }
        release(m, first);
        if (changed <= 0) return false;
        p_.map_equations();
        st.rebind(*p_.assembler);
        fitting::tag_movable_points(p_);  // the named points' joints may have new node numbers
        accept_values(st.values);
        fitting::invalidate_fits(p_, 1);
        p_.measure_data.error_factors = dtensor();
        factors_ready_ = false;
        // Merges undo splits only where the error is far below the limit: the
        // coarser mesh's correction of the values is as small, not worth a solve.
        if (splits) {
            st.settle_levels();
            accept_values(st.values);
        }
        ++p_.grid_number;
        p_.log_message(("Grid " + std::to_string(p_.grid_number) + ": " + std::to_string(p_.live_nodes()) + " nodes, " +
                        std::to_string(p_.live_cells()) + " cells\n")
                           .c_str());
        p_.tr_status();
        runstatus::redraw(p_);
        return true;
    }

private:
    pdedat& p_;
    bool factors_ready_ = false;
    double factor_weight_ = 0;  // the step weight the error factors were built with
    // Takes the stepper's vectors off the mesh's list again (from entry first on).
    static void release(compmesh& m, int first) {
        for (int k = first; k <= m.ULIST.count(); ++k) m.ULIST[k] = nullptr;
        if (first - 1 < m.ULIST.count()) m.ULIST.set_count(first - 1);
    }
    static void copy_into(dvector2& to, const dvector2& from) {
        if (to.count() != from.count()) to.Create(from.count());
        for (int v = 1; v <= from.count(); ++v) {
            dvector& x = to[v];
            if (x.count() != from[v].count()) x.resize(from[v].count(), std::max(x.capacity(), from[v].count()));
            for (int i = 1; i <= x.count(); ++i) x[i] = from[v][i];
        }
    }
};

// The initial-value tree of variable v in region r (null: none).
tree* initial_tree(pdedat& p, int v, int r) {
    formulas& f = *p.forms;
    if (v < 1 || v > f.analysed_initial.count) return v <= f.initial_values.count ? f.initial_values[v] : nullptr;
    const auto& row = f.analysed_initial[v];
    if (r >= 1 && r <= row.count && row[r]) return row[r];
    return v <= f.initial_values.count ? f.initial_values[v] : nullptr;
}

// The default smoothing length of the initial values: a tenth of the mean
// edge length (through the mean inverse square), logged.
void default_smoothing(pdedat& p) {
    runcontrol& c = p.run;
    const compmesh& m = *p.mesh;
    double H = 0;
    int cells = 0;
    const int d = m.cell_dim;
    for (int cell = 1; cell <= m.NCELLS; ++cell) {
        if (!m.cell_live(cell)) continue;
        ++cells;
        for (int k = 1; k <= d; ++k) {
            const dpoint3 &a = m.POS[m.NODIX(cell, k)], &b = m.POS[m.NODIX(cell, k + 1)];
            const double l2 = (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
            if (l2 > 0) H += 1 / l2;
        }
    }
    c.smoothinit = H > 0 ? 0.1 * std::sqrt(cells / H) : 0.0;
    char line[120];
    std::snprintf(line, sizeof line, "Initial values smoothed over the length %g\n", c.smoothinit);
    p.log_message(line);
}

}  // namespace

double resolve_initial(pdedat& p, double t0) {
    QV_TRACE("timsolve::resolve_initial");
    const runcontrol& c = p.run;
    compmesh& m = *p.mesh;
    const int nv = p.field_count;
    const int node_limit = 10 * m.NODES;
    const int nodelimit = c.nodelimit > 0 ? c.nodelimit : 40000000;
    const double xerr = p.xerrlim > 0 ? p.xerrlim : p.errlim > 0 ? p.errlim : p.preset_errlim;
    double overall = 0;
    if (!c.regrid || nv < 1) return overall;
    // square(initial value) and square(u), with operands lent per variable and region.
    tree* sq_init = trees::make_node(ops::square);
    tree* sq_var = trees::make_node(ops::square);
    tree* var = trees::make_node(ops::varble, 1);
    sq_init->arity = sq_var->arity = 1;
    sq_var->operand(1) = var;
    struct release_trees {
        tree *a, *b;
        ~release_trees() {
            a->operand(1) = nullptr;  // lent
            trees::destruct_tree(&a);
            trees::destruct_tree(&b);
        }
    } hold{sq_init, sq_var};
    for (int pass = 1; pass <= c.initgridlimit; ++pass) {
        if (p.live_nodes() >= nodelimit || m.NODES >= node_limit || p.stop_code() != 0) break;
        const int nc = m.NCELLS;
        std::vector<double> e(std::size_t(nc + 1) * std::size_t(nv + 1), 0.0);
        std::vector<double> S1(std::size_t(nv + 1), 0.0), S2(std::size_t(nv + 1), 0.0);
        evalspace& w = evalspaces::bound(p);
        evalcontext& ctx = w.contexts[0];
        fem::element& el = w.elements[0];
        cell_record rec;
        const double outer_time = ctx.time;
        ctx.time = t0;
        ctx.solution = &p.values;
        for (int cell = 1; cell <= nc; ++cell) {
            if (cell % 100 == 0) p.test_interrupt();
            if (!m.cell_live(cell)) continue;
            m.load_cell(rec, cell);
            if (el.basis != m.basis || el.shape == nullptr) el.setup(fem::basis_selector(m.basis));
            fem::load_cell(el, rec);
            treeval::load_cell(ctx, el, m.basis);
            const int g = m.CELLREG[cell];
            for (int v = 1; v <= nv; ++v) {
                const int kind = std::size_t(v) <= p.marks.size() ? p.marks[std::size_t(v - 1)].moving_coordinate : 0;
                if (kind != 0 || !p.is_active(v, g)) continue;
                tree* t = initial_tree(p, v, g);
                double a = 0;
                if (t) {
                    sq_init->operand(1) = t;
                    a = treeval::cell_integral(ctx, sq_init);
                }
                var->index = v;
                var->name = p.variable_name(v);
                const double b = treeval::cell_integral(ctx, sq_var);
                e[std::size_t(cell) * std::size_t(nv + 1) + std::size_t(v)] = a - b;
                S1[std::size_t(v)] += a * a;
                S2[std::size_t(v)] += (a - b) * (a - b);
            }
        }
        sq_init->operand(1) = nullptr;
        ctx.time = outer_time;
        double T = 0;
        std::vector<double> W(std::size_t(nv + 1), 0.0);
        for (int v = 1; v <= nv; ++v) {
            W[std::size_t(v)] = std::max(S1[std::size_t(v)], S2[std::size_t(v)]);
            if (W[std::size_t(v)] != 0) T += S2[std::size_t(v)] / W[std::size_t(v)];
            W[std::size_t(v)] = std::sqrt(W[std::size_t(v)] / std::max(1, nc));
        }
        overall = std::sqrt(T / nv);
        if (m.MEASURE.count() < nc) m.MEASURE.resize(nc);
        for (int cell = 1; cell <= nc; ++cell) {
            if (!m.cell_live(cell)) continue;
            double s = 0;
            for (int v = 1; v <= nv; ++v)
                if (W[std::size_t(v)] > 0) {
                    double x = e[std::size_t(cell) * std::size_t(nv + 1) + std::size_t(v)] / W[std::size_t(v)];
                    s += x * x;
                }
            m.MEASURE[cell] = std::sqrt(s);
        }
        if (overall <= xerr) break;
        const int changed = comprefine::refine(m, xerr, xerr, memoryguard::refine_node_limit(p, false), false);
        p.test_interrupt();
        if (changed <= 0) break;
        ++p.grid_number;
        p.map_equations();
        runstatus::redraw(p);
        fitting::invalidate_fits(p, 1);
        init::init_ss(p, t0);
        p.log_message(("Initial values: grid " + std::to_string(p.grid_number) + ", " + std::to_string(p.live_nodes()) +
                       " nodes, " + std::to_string(p.live_cells()) + " cells\n")
                          .c_str());
        if (p.stop_code() > 102) break;
    }
    return overall;
}

void impose_values(pdedat& p, double t0) {
    QV_TRACE("timsolve::impose_values");
    if (!p.assembler) return;
    fem::assembly& A = *p.assembler;
    const fem::equation_map& q = A.equations();
    const double outer = p.time;
    p.time = t0;
    dvector u, F;
    A.pack(p.values, u);
    A.residual(F, u, p.worker_pool());  // a plain value row holds u - g
    p.time = outer;
    for (int v = 1; v <= p.field_count && v <= q.vbc_nodes.count(); ++v)
        for (int k = 1; k <= q.vbc_nodes[v].count(); ++k) {
            const int n = q.vbc_nodes[v][k], b = q.vbc_bcs[v][k], r = q.rows[v][n];
            if (r < 1 || b < 1 || b > p.forms->bcs.count || p.forms->bcs[b].coupled) continue;
            p.values[v][n] -= F[r];
        }
}

void smooth_initial(pdedat& p, double t0) {
    QV_TRACE("timsolve::smooth_initial");
    runcontrol& c = p.run;
    if (!p.time_dependent || !c.smoothinit_flag || !p.mesh) return;
    compmesh& m = *p.mesh;
    impose_values(p, t0);  // the fixed nodes keep their condition's values
    if (c.smoothinit < 0) default_smoothing(p);
    const fem::equation_map& q = p.equations();
    evalspace& w = evalspaces::bound(p);
    evalcontext& ctx = w.contexts[0];
    fem::element& el = w.elements[0];
    fem::localize& pt = w.points[0];
    if (el.basis != m.basis || el.shape == nullptr) el.setup(fem::basis_selector(m.basis));
    pt.set_element(&el);
    localize* outer_point = ctx.point;
    ctx.point = &pt;  // the fits load their cells into this point's element
    const double outer_time = ctx.time;
    ctx.time = t0;
    ctx.solution = &p.values;
    tree* weight = trees::make_constant(c.smoothinit);
    tree* var = trees::make_node(ops::varble, 1);
    treevector list;
    list.create(1, 1);
    try {
        for (int v = 1; v <= p.field_count; ++v) {
            const int kind = std::size_t(v) <= p.marks.size() ? p.marks[std::size_t(v - 1)].moving_coordinate : 0;
            if (kind != 0 || !has_time_term(*p.forms, v)) continue;
            const lvector& fixed = q.vbc_nodes[v];
            dvector fixed_values(fixed.count());
            for (int i = 1; i <= fixed.count(); ++i) fixed_values[i] = p.values[v][fixed[i]];
            var->index = v;
            var->name = p.variable_name(v);
            list[1] = var;
            fitting::mass_matrix(p, 0, weight, ctx, fixed, false);
            fitting::fit(p, p.values[v], 0, ctx, list, fixed, fixed_values, nullptr);
        }
    } catch (...) {
        list[1] = nullptr;
        trees::destruct_tree(&weight);
        trees::destruct_tree(&var);
        ctx.time = outer_time, ctx.point = outer_point;
        throw;
    }
    list[1] = nullptr;
    trees::destruct_tree(&weight);
    trees::destruct_tree(&var);
    ctx.time = outer_time, ctx.point = outer_point;
    fitting::invalidate_fits(p, 1);
}

void showplots(pdedat& p, double t, double dt, int cycle, bool monitors_only) {
    QV_TRACE("timsolve::showplots");
    timerecvector& recs = p.plots.times;
    if (recs.count == 0) return;
    const double saved = p.time;
    p.time = t;
    const double due = t + 0.01 * dt;
    const bool stopping = p.stop_code() >= 107;
    bool drawn = false;
    auto draw = [&](timerec& r) {
        if (r.is_monitor) doplot::show_monitors(runplots::link(p), r.plots, 0);
        else runplots::time_plots(p, r.plots, r.exports);
        drawn = true;
    };
    try {
        for (int k = 1; k <= recs.count; ++k) {
            timerec& r = recs[k];
            if (r.cycle > 0) {
                if (r.is_monitor && monitors_only) {
                    doplot::show_monitors(runplots::link(p), r.plots, 0);
                } else if (r.next_cycle <= cycle || stopping) {
                    draw(r);
                    r.next_cycle += r.cycle;
                }
                continue;
            }
            if (r.next_time < 1) r.next_time = 1;
            if (r.next_time > r.times.count()) continue;
            if (r.is_monitor && monitors_only) {
                doplot::show_monitors(runplots::link(p), r.plots, 0);
            } else if (due > r.times[r.next_time] || stopping) {
                draw(r);
                ++r.next_time;
            }
        }
        if (drawn && p.run.autohist && p.plots.histories.count() > 0)
            doplot::show_monitors(runplots::link(p), p.plots.histories, 0);
    } catch (...) {
        p.time = saved;
        throw;
    }
    p.time = saved;
}

void forceplots(pdedat& p) {
    QV_TRACE("timsolve::forceplots");
    timerecvector& recs = p.plots.times;
    for (int k = 1; k <= recs.count; ++k)
        if (!recs[k].is_monitor) runplots::time_plots(p, recs[k].plots, recs[k].exports);
}

void check_range(const pdedat& p) {
    if (!p.time_dependent || p.end_time > p.start_time) return;
    char msg[200];
    std::snprintf(msg, sizeof msg,
                  "ENDTIME (%g) must be later than STARTTIME (%g): the TIME section needs a range FROM start TO end",
                  p.end_time, p.start_time);
    Thrower::parse_error(p.end_position, msg);
}

int time_stage(pdedat& p) {
    QV_TRACE("timsolve::time_stage");
    const runcontrol& c = p.run;
    check_range(p);
    if (p.moving_mesh && p.mesh) {
        // The mesh keeps the positions of the last accepted level beside its own (in step through regrids).
        p.mesh->moving = 1;
        p.mesh->save_alternate();
    }
    p.map_equations();
    init::initial_val(p, p.start_time);
    {
        evalspace& w = evalspaces::bound(p);
        treeval::eval_errlims(w.contexts[0]);
    }
    resolve_initial(p, p.start_time);
    impose_values(p, p.start_time);
    smooth_initial(p, p.start_time);
    // A scalar (global) variable with an initial value starts from it.
    for (int k = 1; k <= p.global_count; ++k) {
        const int v = p.field_count + k;
        tree* t = v <= p.forms->initial_values.count ? p.forms->initial_values[v] : nullptr;
        if (!t || v > p.values.count() || p.values[v].count() < 1) continue;
        evalcontext& ctx = evalspaces::bound(p).contexts[0];
        ctx.time = p.start_time;
        ctx.point = nullptr;
        ctx.cell = nullptr;
        p.values[v][1] = treeval::eval_root(ctx, t);
    }

    time_settings s;
    s.start = p.start_time;
    s.end = p.end_time;
    s.deltat = c.deltat;
    s.fixdt = c.fixdt != 0;
    {
        evalspace& w = evalspaces::bound(p);
        evalcontext& ctx = w.contexts[0];
        ctx.time = p.start_time;
        treeval::eval_errlims(ctx);
    }
    s.terrlim = p.terrlim > 0 ? p.terrlim : p.errlim > 0 ? p.errlim : p.preset_errlim;
    s.overshoot = c.overshoot > 0 ? c.overshoot : 0.0005;
    s.enorm = c.enorm;
    s.tpower = c.tpower;
    s.torder = c.torder;
    s.option = c.option;
    s.newton = c.newton;
    s.iterate = c.iterate > 0 ? c.iterate : 500;
    // The step matrix is solved by the method and preconditioner of the solver switches.
    cgsolve::set_method(p);
    s.method = p.linsetup.method;
    s.precon = p.linsetup.precon;
    s.precon_switches = cgsolve::precon_settings(p);
    s.direct = c.direct != 0;
    s.tgrowth = c.tgrowth > 0 ? c.tgrowth : s.tgrowth;
    s.changelim = c.changelim > 0 ? c.changelim : 0.1;
    s.halt_threshold = c.halt_threshold;
    s.halt_ratio = p.halt_ratio;
    s.largest_step = c.largest_step;
    s.rematrix = c.rematrix != 0;
    s.forward_matrix = c.forward_matrix != 0;
    s.forward_sequence = c.forward_sequence != 0;
    s.stagger = c.stagger != 0;
    s.timing = c.debug[dbg::timedep] != 0;
    s.check_ss = c.check_ss != 0;
    s.ss_timecheck = c.ss_timecheck != 0;
    s.nonlinear = c.nonlinear != 0;
    for (int v = 1; v <= p.field_count; ++v)
        if (v <= p.variables.count && p.variables[v].nonlinear) s.nonlinear = true;
    for (int k = 1; k <= c.critical_times.count(); ++k) s.critical_times.push_back(c.critical_times[k]);
    // The equation groups (THEN) are the PDE sets, solved in turn in every step.
    if (p.groups.count() >= 2)
        for (int g = 1; g <= p.groups.count(); ++g) {
            s.sets.emplace_back();
            for (int k = 1; k <= p.groups[g].count(); ++k) s.sets.back().push_back(p.groups[g][k]);
        }
    // Moving meshes: the mover variables place the nodes.  Their motion makes
    // every step nonlinear; unless speed is preferred, a step takes at least
    // three Newton passes with the Jacobian rebuilt at each.
    if (p.moving_mesh) {
        s.moving = true;
        for (int k = 1; k <= 3; ++k) s.movers[k] = k <= p.mesh->cell_dim ? p.moving_variable[k] : 0;
        s.sizechange = c.sizechange > 0 ? c.sizechange : 0.3;
        s.nonlinear = true;
        if (!c.prefer_speed) {
            p.run.newton = std::max(c.newton, 3);
            p.run.rematrix = 1;
            s.newton = c.newton;
            s.rematrix = true;
        }
    }
    for (int k = 1; k <= p.plots.times.count; ++k) {
        const timerec& r = p.plots.times[k];
        if (r.cycle != 0) continue;
        for (int i = 1; i <= r.times.count(); ++i) s.plot_times.push_back(r.times[i]);
    }

    // Ranges of the variables from the start values; which variables have time terms.
    const int nv = p.field_count;
    dvector ranges(p.value_slots());
    {
        measures::measure_input in = measures::run_input(p);
        measures::measure_state st;
        measures::get_range(in, st);
        for (int v = 1; v <= ranges.count(); ++v)
            ranges[v] = std::size_t(v) < st.ranges.size() && st.ranges[std::size_t(v)].range > 0 ? st.ranges[std::size_t(v)].range : 1.0;
        p.var_ranges.create(ranges.count());
        for (int v = 1; v <= ranges.count(); ++v) p.var_ranges[v] = ranges[v];
    }
    // Per value slot: fields and scalars with time terms are time-dependent, multipliers never.
    const int slots = p.value_slots();
    std::vector<std::uint8_t> time_dep(std::size_t(slots + 1), 0);
    for (int v = 1; v <= nv; ++v) time_dep[std::size_t(v)] = has_time_term(*p.forms, v) ? 1 : 0;
    for (int k = 1; k <= p.global_count && k <= p.forms->global_equations.count; ++k) {
        const tree* t = p.forms->global_equations[k].time;
        time_dep[std::size_t(nv + k)] = t && t->op != ops::realzero ? 1 : 0;
    }

    run_host host(p);
    p.derivative = &host.rates;
    stepper st(*p.assembler, &p, s, &host, p.worker_pool());
    st.set_variables(ranges, time_dep);
    if (s.moving) st.set_mesh(p.mesh.get(), &p.mesh->ALTPOS);
    if (!p.matrix_owner) p.matrix_owner = std::make_unique<run_matrix_owner>(p);
    st.set_matrix_owner(p.matrix_owner.get());
    // The start: every value slot of the run (fields, scalars, multipliers).
    dvector2 start;
    {
        const int nslots = p.values.count();
        start.Create(nslots);
        for (int v = 1; v <= nslots; ++v) {
            start[v].create(p.values[v].count());
            for (int i = 1; i <= start[v].count(); ++i) start[v][i] = p.values[v][i];
        }
    }
    // The status plots of the run: the linear solver's convergence (one
    // trace: a time step has no Newton residual of its own to show), the
    // errors (the front or resolve error last, when the script has either)
    // and the time steps.
    if (p.thread) p.thread->host()->start_convergence(p.thread, 1);
    p.start_error_plot(p.front_fits.count() > 0 || p.resolve_fits.count() > 0 ? 5 : 4);
    if (status_plot_record* r = p.status_plot(PLOT_TIMESTEP)) r->restart(1);
    time_end how;
    host.accepted_time = p.start_time;
    try {
        how = st.evolve(start);
    } catch (...) {
        // A halt or an error inside a step: the run's time is that of its values, the last accepted state.
        p.time = host.accepted_time;
        p.timestep = host.accepted_step;
        p.derivative = nullptr;
        throw;
    }
    p.derivative = nullptr;
    p.time = st.time();
    p.tr_status();
    if (how == time_end::stopped || p.stop_code() > 0) return RUN_STOP;
    return RUN_FINALPLOTS;
}

}  // namespace timsolve
