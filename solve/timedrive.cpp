// The solve stage of a time-dependent run: the run as the time stepper's host.
#include "solve/timedrive.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/treeval.h"
#include "fem/assembly.h"
#include "fem/meshpoint.h"
#include "mesh/cellrecord.h"
#include "solve/evalspace.h"
#include "solve/initial.h"
#include "solve/measures.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/timestep.h"

namespace timsolve {

namespace {

// Carries a time-dependent run from its start values to its end time. time_stage fills the
// stepper's settings from the run record, measures the starting ranges and calls evolve, and the
// stepper calls back into run_host to publish the time, test for a halt and hand over accepted
// steps. Those states are copied into the record's values, which expression evaluation reads
// together with the host's rates. The initial values must be in place before the ranges are
// measured and the start state is copied.
plot_service registered_plots = nullptr;

// The calling thread's workspace, bound to the record.
evalspace& workspace_for(pdedat& p) {
    thread_context* tc = current_context();
    evalspace* w = evalspaces::of(tc);
    if (!w) w = evalspaces::create(tc);
    // The workspace belongs to the thread, not to the record, so a thread that moves on to another
    // record has to rebind it.
    if (w->problem != &p) w->bind(p);
    return *w;
}

std::string text_of(double v) {
    bstring s;
    s.assign_double(v);
    return s.c_str();
}

// Whether variable v's equation has a time term in some region.
bool has_time_term(const formulas& f, int v) {
    // time_stage asks about each v up to field_count, so a v without an equation must give false
    // here.
    if (v < 1 || v > f.equations.count) return false;
    const eqn& e = f.equations[v];
    // One region with a time expression other than a realzero node is enough.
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

    void set_time(double t, double dt) override {
        p_.time = t;
        p_.timestep = dt;
    }
    int stop_code() override { return p_.stop_code(); }
    void poll() override { p_.tick(); }
    // Judges the condition at a single point, the centre of the first live cell, so a condition
    // that varies in space is not searched over the mesh. Any nonzero value halts.
    bool halt_condition(double t, const dvector2& values) override {
        tree* cond = p_.run.halt_condition;
        if (!cond) return false;
        // The context below reads p_.values, not the argument, so the copy has to come first.
        accept_values(values);
        compmesh& m = *p_.mesh;
        int cell = 1;
        while (cell <= m.NCELLS && !m.cell_live(cell)) ++cell;
        // With no live cell there is no point to evaluate at, and the run goes on.
        if (cell > m.NCELLS) return false;
        evalspace& w = workspace_for(p_);
        evalcontext& ctx = w.contexts[0];
        fem::element& e = w.elements[0];
        fem::localize& q = w.points[0];
        cell_record rec;
        m.load_cell(rec, cell);
        // The workspace's element is kept between calls, so it is set up again only when it has no
        // shape or the basis differs.
        if (e.basis != m.basis || e.shape == nullptr) e.setup(fem::basis_selector(m.basis));
        fem::load_cell(e, rec);
        q.set_element(&e);
        dpoint3 centre{};
        const int k = m.nodes_per_cell;
        // The centre is the mean of the cell's node positions: nodes at (0,0), (3,0) and (0,3)
        // give (1,1).
        for (int s = 1; s <= k; ++s) centre = centre + m.POS[m.NODIX(cell, s)];
        double xyz[3] = {centre.x / k, centre.y / k, centre.z / k};
        q.locate(xyz);
        q.x = xyz[0], q.y = xyz[1], q.z = xyz[2];
        // The context is shared by the thread's other evaluations, so its point, cell and time are
        // put back on both the normal and the throwing path.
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
        p_.log_message("Halt on User Condition\n");
        if (p_.thread && !p_.thread->batch_slave() && !p_.thread->options().silent)
            p_.thread->host()->info_box(p_.thread, "Halt", "Halt on User Condition");
        return true;
    }
    // The record takes the new state, errors and time first, because the log line, the status
    // update and the plot service all work from it.
    void step_done(const step_record& s, const dvector2& values, const dvector2& r) override {
        accept_values(values);
        copy_into(rates, r);
        ++steps;
        p_.cycle = s.cycle;
        p_.rms_terror = s.rms_terror;
        p_.max_terror = s.max_terror;
        p_.time = s.t;
        p_.timestep = s.dt;
        // Cycle 0 writes no log line, but still updates the status and reaches the plot service.
        if (s.cycle > 0) {
            // RMS ERR and MAX ERR come from the record, while TIME ERR comes from the step. MEM
            // counts units of 1024 bytes, so 2097152 allocated bytes print as 2048.
            std::string line = "Step " + std::to_string(s.cycle) + " Time=" + text_of(s.t) + " Dt=" + text_of(s.dt) +
                               " Nodes=" + std::to_string(p_.live_nodes()) + " Cells=" + std::to_string(p_.live_cells()) +
                               " RMS ERR=" + text_of(p_.rms_xerror) + " MAX ERR=" + text_of(p_.max_xerror) +
                               " TIME ERR=" + text_of(s.rms_terror) + " MEM=" +
                               std::to_string(current_context()->allocated_bytes.load() / 1024) + "\n";
            p_.log_message(line.c_str());
        }
        p_.tr_status();
        if (registered_plots) registered_plots(p_, s.t, s.cycle, false);
    }
    void log(const char* text) override {
        if (FILE* f = current_context()->log_stream) {
            std::fputs(text, f);
            std::fflush(f);
        }
    }
    // The run's values (the evaluator's solution) take an accepted state.
    void accept_values(const dvector2& values) { copy_into(p_.values, values); }

private:
    pdedat& p_;
    // Copies element by element and reuses storage when the sizes match. On a resize the larger of
    // old capacity and new length is passed: capacity 100 with 60 new values passes 100, with 150
    // it passes 150.
    static void copy_into(dvector2& to, const dvector2& from) {
        if (to.count() != from.count()) to.Create(from.count());
        for (int v = 1; v <= from.count(); ++v) {
            dvector& x = to[v];
            if (x.count() != from[v].count()) x.resize(from[v].count(), std::max(x.capacity(), from[v].count()));
            for (int i = 1; i <= x.count(); ++i) x[i] = from[v][i];
        }
    }
};

}  // namespace

void set_plot_service(plot_service f) { registered_plots = f; }

void check_range(const pdedat& p) {
    // An end equal to the start is rejected too; steady runs are not checked.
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
    p.map_equations();
    init::initial_val(p, p.start_time);

    time_settings s;
    s.start = p.start_time;
    s.end = p.end_time;
    s.deltat = c.deltat;
    s.fixdt = c.fixdt != 0;
    {
        // The error limits are evaluated at the start time, ahead of the line that chooses among
        // them.
        evalspace& w = workspace_for(p);
        evalcontext& ctx = w.contexts[0];
        ctx.time = p.start_time;
        treeval::eval_errlims(ctx);
    }
    // The first positive limit wins: a terrlim of 0 with an errlim of 0.002 gives 0.002, and the
    // preset serves when neither is positive. Several settings below likewise treat zero or less
    // as not given.
    s.terrlim = p.terrlim > 0 ? p.terrlim : p.errlim > 0 ? p.errlim : p.preset_errlim;
    s.overshoot = c.overshoot > 0 ? c.overshoot : 0.0005;
    s.enorm = c.enorm;
    s.tpower = c.tpower;
    s.torder = c.torder;
    s.option = c.option;
    s.newton = c.newton;
    s.iterate = c.iterate > 0 ? c.iterate : 500;
    s.tgrowth = c.tgrowth > 0 ? c.tgrowth : s.tgrowth;
    s.changelim = c.changelim > 0 ? c.changelim : 0.1;
    s.halt_threshold = c.halt_threshold;
    s.halt_ratio = p.halt_ratio;
    s.largest_step = c.largest_step;
    s.rematrix = c.rematrix != 0;
    s.forward_matrix = c.forward_matrix != 0;
    s.forward_sequence = c.forward_sequence != 0;
    s.stagger = c.stagger != 0;
    s.check_ss = c.check_ss != 0;
    s.ss_timecheck = c.ss_timecheck != 0;
    s.nonlinear = c.nonlinear != 0;
    // One nonlinear variable makes the whole system nonlinear, even if the run control did not ask
    // for it.
    for (int v = 1; v <= p.field_count; ++v)
        if (v <= p.variables.count && p.variables[v].nonlinear) s.nonlinear = true;
    for (int k = 1; k <= c.critical_times.count(); ++k) s.critical_times.push_back(c.critical_times[k]);
    for (int k = 1; k <= p.plots.times.count; ++k) {
        const timerec& r = p.plots.times[k];
        // A record with a nonzero cycle adds no plot times. The others are appended in record
        // order, without sorting.
        if (r.cycle != 0) continue;
        for (int i = 1; i <= r.times.count(); ++i) s.plot_times.push_back(r.times[i]);
    }

    // Ranges of the variables from the start values; which variables have time terms.
    const int nv = p.field_count;
    dvector ranges(nv);
    {
        measures::measure_input in;
        in.mesh = p.mesh.get();
        in.problem = p.forms;
        in.run = &p;
        in.params = &p.forms->params;
        in.nvars = nv;
        in.values = &p.values;
        in.map = &p.equations();
        in.enorm = c.enorm;
        measures::measure_state st;
        measures::get_range(in, st);
        // Entry 0 of the measured ranges is unused. A missing or nonpositive range becomes 1.0, so
        // measured ranges of 0 and 4 give 1 and 4, and the stepper always gets a positive scale.
        for (int v = 1; v <= nv; ++v)
            ranges[v] = std::size_t(v) < st.ranges.size() && st.ranges[std::size_t(v)].range > 0 ? st.ranges[std::size_t(v)].range : 1.0;
        p.var_ranges.create(nv);
        for (int v = 1; v <= nv; ++v) p.var_ranges[v] = ranges[v];
    }
    std::vector<std::uint8_t> time_dep(std::size_t(nv + 1), 0);
    for (int v = 1; v <= nv; ++v) time_dep[std::size_t(v)] = has_time_term(*p.forms, v) ? 1 : 0;

    run_host host(p);
    // The record now points into a local object, so the pointer is cleared on both ways out of
    // evolve; otherwise it would dangle once host is gone.
    p.derivative = &host.rates;
    stepper st(*p.assembler, &p, s, &host, p.worker_pool());
    st.set_variables(ranges, time_dep);
    // The stepper starts from a separate copy because the host overwrites p.values while evolve is
    // running.
    dvector2 start;
    {
        start.Create(nv);
        for (int v = 1; v <= nv; ++v) {
            start[v].create(p.values[v].count());
            for (int i = 1; i <= start[v].count(); ++i) start[v][i] = p.values[v][i];
        }
    }
    time_end how;
    try {
        how = st.evolve(start);
    } catch (...) {
        p.derivative = nullptr;
        throw;
    }
    p.derivative = nullptr;
    p.time = st.time();
    p.tr_status();
    // A positive stop code counts as a stop even when evolve itself reports another ending.
    if (how == time_end::stopped || p.stop_code() > 0) return RUN_STOP;
    return RUN_FINALPLOTS;
}

}  // namespace timsolve
