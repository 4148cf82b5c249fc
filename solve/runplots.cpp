// The run's view for plot execution and the entry points of its plot times.
#include "solve/runplots.h"

#include <cstdio>
#include <string>

#include "base/runtime/clocks.h"
#include "base/runtime/progident.h"
#include "base/runtime/rtexception.h"
#include "plots/pictures/history.h"
#include "plots/pictures/plotdraw.h"
#include "plots/pictures/lineplot.h"
#include "plots/plotexec.h"
#include "plots/plotrun.h"
#include "solve/evalspace.h"
#include "solve/fits/fitcompute.h"
#include "solve/fits/fitrecords.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"

namespace {

// The record as plot execution sees it.
class run_plot_link : public plot_run {
public:
    // Keeps only the reference; link() calls refresh() before handing the view out. The record
    // must outlive the view.
    explicit run_plot_link(pdedat& p) : p_(p) {}

    // Copies the record's state into the view.
    void refresh() {
        // Plain values are snapshots, while the lists, mesh and lock are pointers into the record.
        // link() repeats this so that a new time, stage or mesh reaches the plots. A copied field
        // changed in the view is overwritten next time; last_monitor_ms and monitor_interval are
        // not set here, so they last between calls.
        pdedat& p = p_;
        lists = &p.plots;
        mesh = p.mesh.get();
        styles = p.styles;
        plotfile = p.plotfile;
        problem = &p;
        if (p.workspace) {
            ctx = &p.workspace->contexts[1];
            elem = &p.workspace->elements[1];
            point = &p.workspace->points[1];
        }
        coord_names = &p.coord_names;
        plot_lock = &p.status_mutex;
        folder.assign(p.folder.c_str());
        problem_name.assign(p.problem_name.c_str());
        title.assign(p.title.c_str());
        header_text.assign(p.header_text.c_str());
        date_text.assign(p.date_text.c_str());
        // Alias slots 0 to 2 name the axes and slot 3 names time.
        time_label.assign(p.run.alias[3].c_str());
        for (int k = 0; k < 3; ++k) axis_names[k].assign(p.run.alias[k].c_str());
        feature_shade = p.run.featureplot;
        dimension = p.dimension;
        coord_code = p.metric.code;
        time_dependent = p.time_dependent;
        eigen = p.eigen;
        modes = p.modes;
        stages = p.stages;
        stage = p.stage;
        grid_number = p.grid_number;
        cycle = p.cycle;
        // Held within 1 to 3: an order of 0 becomes 1 and 5 becomes 3.
        order = p.run.order < 1 ? 1 : p.run.order > 3 ? 3 : p.run.order;
        time = p.time;
        timestep = p.timestep;
        rms_error = p.rms_xerror;
        shortfall = p.thread ? p.thread->shortfall : std::string();
        hardmonitor = p.run.hardmonitor;
        busymon = p.run.busymon;
        pauseplots = p.run.pauseplots;
        // A record without a thread counts as silent.
        silent = p.thread ? (p.thread->options().silent ? 1 : 0) : 1;
        colorcycle = p.run.colorcycle;
        thermal_colors = p.run.thermal_colors;
        moving = p.moving;
        // A limit of zero or less means 100000 points.
        history_limit = p.run.history_limit > 0 ? p.run.history_limit : 100000;
        cdfdouble = p.run.cdfdouble;
        surftags = p.run.surftags;
    }

    PlotWindow* pane_window(int pane) override {
        return p_.thread ? p_.thread->host()->pane_window(p_.thread, pane) : nullptr;
    }
    // The function returned holds the thread and host pointers, not this view, so it must not be
    // called after they are gone. Without a thread it is empty, and calling an empty std::function
    // throws, so it has to be tested first.
    std::function<void(turnable_picture*)> pane_turner(int pane) override {
        if (!p_.thread) return {};
        PDEThread* t = p_.thread;
        run_host* host = t->host();
        return [t, host, pane](turnable_picture* picture) { host->turnable(t, pane, picture); };
    }
    void set_pane_count(int pane, int count) override {
        if (p_.thread) p_.thread->host()->pane_count(p_.thread, pane, count);
    }
    // Group 1 the PLOTS panes, 2 the MONITORS panes, 3 every pane; an
    // eigenvalue run's list (pane 1) belongs to both groups.
    void show_pane_group(int group) override {
        if (!p_.thread) return;
        const plot_lists& L = p_.plots;
        std::vector<int> panes;
        if (p_.eigen) panes.push_back(1);
        auto add = [&](const nvector& list) {
            // These lists count from 1 and hold indices into the records. A record whose pane is
            // not positive has no pane and is left out. Repeated panes are not removed.
            for (int k = 1; k <= list.count(); ++k)
                if (int pane = L.records[list[k]].pane; pane > 0) panes.push_back(pane);
        };
        // The group is read as two bits, so 3 adds both lists, monitors first.
        if (group & 2) add(L.monitors);
        if (group & 1) add(L.plots);
        p_.thread->host()->show_panes(p_.thread, panes);
    }
    void progress_start(const char* label, int steps) override {
        if (p_.thread) p_.thread->host()->progress_start(p_.thread, label, steps);
    }
    void progress_step(int n) override {
        if (p_.thread) p_.thread->host()->progress_step(p_.thread, n);
    }
    void test_interrupt() override { p_.test_interrupt(); }
    void tick() override { p_.tick(); }
    // A problem with one output: logged and reported, and the run goes on with the others.
    void pause_quit(const char* message) override { p_.pause_quit(message, true); }
    // Hidden, the thread logs it and prints it on standard error; in a window
    // the box of pause_quit shows it.  Either way the exit code says so.
    void unwritten(const char* what) override {
        // With no thread to note the failure, the base class deals with it.
        if (!p_.thread) {
            plot_run::unwritten(what);
            return;
        }
        if (silent) {
            p_.thread->note_unwritten(what);
        } else {
            p_.pause_quit(what, true);
            p_.thread->note_outcome(outcome_unwritten);
        }
    }
    // A hidden run gets the text in its log, without the caption; on that path the text must not
    // be null. Unlike this, warning_box goes to the host even when the run is hidden.
    void info_box(const char* caption, const char* text) override {
        if (p_.thread && !silent) p_.thread->host()->info_box(p_.thread, caption, text);
        else log((std::string(text) + "\n").c_str());
    }
    void warning_box(const char* caption, const char* text) override {
        if (p_.thread) p_.thread->host()->warning_box(p_.thread, caption, text);
        else log((std::string(text) + "\n").c_str());
    }
    void set_mode(int m) override { p_.mode = m; }
    void validate_fits(const nvector& list) override {
        if (list.count() > 0) fitting::validate_fits(p_, list, p_.time);
    }
    void invalidate_fits(int level) override { fitting::invalidate_fits(p_, level); }
    bool fit_reads_mode(int k) const override { return fitting::reads_mode(p_, k); }
    // Without a mesh it returns false and leaves value unset, so the result must be tested before
    // value is read.
    bool mesh_integral(const treevector& trees, double& value) override {
        if (!p_.mesh) return false;
        value = fitting::integrate_trees(p_, trees, p_.time);
        return true;
    }
    // The 0 returned without a thread is no valid line, and clear_notice ignores it.
    int report_notice(const char* label, const char* value) override {
        if (!p_.thread) return 0;
        return p_.thread->host()->report(p_.thread, label, value);
    }
    // Blanks the line instead of removing it, so the handles of later lines stay right.
    void clear_notice(int line) override {
        if (p_.thread && line > 0) p_.thread->host()->report_line(p_.thread, line, "", "");
    }
    void log(const char* text) override {
        if (p_.thread) p_.thread->log_plain(text);
    }
    // The text goes out as given, so it must bring its own line end. It reaches the log in any
    // case, and standard output only in a hidden run.
    void print_value(const char* text) override {
        log(text);
        if (silent && p_.thread) {
            std::fputs(text, stdout);
            std::fflush(stdout);
        }
    }
    // Written only when a plot file is open. The number is cut to 16 bits, so n must lie in 0 to
    // 65535.
    void put_group(int n) override {
        if (p_.plotfile) p_.put_group(std::uint16_t(n));
    }
    void ready_finder() override { p_.ready_finder(); }

private:
    pdedat& p_;
};

}  // namespace

namespace runplots {

// The way into the view for the functions below. The static flags make the language run each
// registration once, even when several threads arrive together. The view is created on first use
// and then reused, which preserves the monitor timing; the cast needs plot_link to hold a
// run_plot_link.
plot_run& link(pdedat& p) {
    // The drawers of the contour, surface, vector and grid kinds, once per process.
    static const bool drawers = (plotdraw::register_kind_drawers(), true);
    static const bool line_drawers = (lineplot::register_kind_drawers(), true);  // elevations, 1-D grids
    (void)drawers;
    (void)line_drawers;
    if (!p.plot_link) p.plot_link = std::make_unique<run_plot_link>(p);
    auto& l = static_cast<run_plot_link&>(*p.plot_link);
    l.refresh();
    return l;
}

// The order matters: fits are invalidated before anything is drawn, and the stage's history point
// is added before the plots that may show it. Exports come last.
void final_plots(pdedat& p) {
    QV_TRACE("runplots::final_plots");
    plot_run& run = link(p);
    // Fits read by the plots are taken at the final values.
    run.invalidate_fits(3);
    // A staged steady run adds a history point at the end of each stage, the stage as its time.
    if (!p.time_dependent && p.stages > 1) doplot::history_point(run, p.stage);
    // An eigenvalue run takes its own path even when its plot list is empty.
    if (p.eigen)
        doplot::show_eig_plots(run);
    else if (p.plots.plots.count() > 0)
        doplot::show_plots(run, p.plots.plots);
    if (p.plots.exports.count() > 0) doplot::do_exports(run, p.plots.exports);
}

// Hands back the result of show_monitors, which steady_monitors treats as the time spent.
std::int32_t monitors(pdedat& p, std::int32_t interval) {
    return doplot::show_monitors(link(p), p.plots.monitors, interval);
}

// Must come before the first steady_monitors call of a run, so that the interval starts from 0
// again.
void start_monitors(pdedat& p) {
    if (p.plots.monitors.count() == 0) return;
    plot_run& run = link(p);
    run.last_monitor_ms = cpu_msec(0);
    run.monitor_interval = 0;
}

void steady_monitors(pdedat& p) {
    if (p.plots.monitors.count() == 0) return;
    plot_run& run = link(p);
    std::int32_t spent = doplot::show_monitors(run, p.plots.monitors, run.monitor_interval);
    // The wait grows to ten times the cost of a showing and does not shrink: 200 spent sets 2000,
    // and a later 50 asks for only 500, so 2000 stays.
    if (10 * spent > run.monitor_interval) run.monitor_interval = 10 * spent;
}

// The cell errors are copied before the list is tested, so they are up to date even when no error
// plot is asked for. The time spent is ignored and leaves the monitor interval as it was.
void error_plots(pdedat& p) {
    if (!p.mesh) return;
    p.cell_errors.copy_serial(p.mesh->MEASURE);
    if (p.plots.error_plots.count() == 0) return;
    doplot::show_monitors(link(p), p.plots.error_plots, 0);
}

// The caller picks the lists due at this time. The view is refreshed first, so both plots and
// exports see the current record.
void time_plots(pdedat& p, const nvector& plots, const nvector& exports) {
    plot_run& run = link(p);
    if (plots.count() > 0) doplot::show_plots(run, plots);
    if (exports.count() > 0) doplot::do_exports(run, exports);
}

// The point's time is t, which need not equal the record's own time; the other values come from
// the refreshed view.
void history_point(pdedat& p, double t) { doplot::history_point(link(p), t); }

}  // namespace runplots
