// The run's one way to the user interface.
//
// Solution control never touches a widget.  Everything a run shows or asks
// (message boxes and questions, the page's edit mode and tab icon, the plot
// panes, the status panel's report lines, the progress box, the script
// position of an error, and the GUI tasks that wait for the GUI thread) goes
// through a run_host.  The GUI gives each problem page its own host that
// posts the requests to its task list; headless_run_host serves runs without
// a window: messages go to the run log and to standard error, questions get
// the answers of the no-dialog mode, tasks run in place on the calling
// thread, and the report lines and status plots are kept in memory (and
// read by tests).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/text/textloc.h"
#include "status/panellayout.h"
#include "status/plotrecord.h"

class PDEThread;
class Mutex;
class PlotWindow;
class turnable_picture;

// Edit modes of a problem page.
enum page_mode : int { mode_edit = 1, mode_plot = 2, mode_run = 4, mode_idle = 8 };

// What a run asks of the user interface.
class run_host {
public:
    virtual ~run_host();

    // ---- messages and questions ----
    // An error box (caption may be empty).
    virtual void error_box(PDEThread* t, const char* caption, const char* text) = 0;
    // A warning box.
    virtual void warning_box(PDEThread* t, const char* caption, const char* text) = 0;
    // An information box.
    virtual void info_box(PDEThread* t, const char* caption, const char* text) = 0;
    // A yes/no question; true for Yes.
    virtual bool ask_yes_no(PDEThread* t, const char* caption, const char* text) = 0;
    // A choice of two or three buttons: 1 first, 0 second, -1 third or closed.
    virtual int ask_choice(PDEThread* t, const char* caption, const char* text, const char* first,
                           const char* second, const char* third) = 0;
    // "Continue" or "Edit" about a problem: 1 for Continue; Edit throws code 255.
    virtual int edit_continue(PDEThread* t, const char* caption, const char* text) = 0;
    // Shows a script error at its position in the page's editor.
    virtual void show_script_error(PDEThread* t, const textloc& where, const char* message) = 0;

    // ---- the page ----
    // Sets the page's edit mode (page_mode).
    virtual void edit_mode(PDEThread* t, int mode) = 0;
    // Sets the job tab's icon (0 idle, 1 running).
    virtual void tab_icon(PDEThread* t, int icon) = 0;
    // The status panel's idle (true) or running state.
    virtual void panel_idle(PDEThread* t, bool idle) = 0;
    // Empties the plot panes (flag: show the layout again).
    virtual void clear_plot_panel(PDEThread* t, int flag) = 0;
    // Creates the plot panel with the given pane count.
    virtual void create_plot_panel(PDEThread* t, int panes) = 0;
    // Sets the caption of a pane.
    virtual void set_caption(PDEThread* t, int pane, const char* caption) = 0;
    // Waits until every task posted before has run.
    virtual void sync(PDEThread* t) = 0;
    // Hides the job's tab.
    virtual void hide_tab(PDEThread* t) = 0;
    // The thread has left its loop: the job closes (the thread ends right after).
    virtual void close_job(PDEThread* t) = 0;
    // Ends the program once every job has closed.
    virtual void exit_all(PDEThread* t) = 0;
    // Runs one script of a BATCH list as a slave of the master; the master
    // waits on its command semaphore, which is released when the slave's
    // job has closed.
    virtual void batch_job(PDEThread* master, const char* script) = 0;
    // The run is about to read the file at path (an included script, a data
    // table, a transfer file): an editor page holding it with unsaved changes
    // saves it first, and the run waits for that.  Nothing without a window.
    virtual void save_if_modified(PDEThread* t, const char* path);

    // ---- the status panel ----
    // Removes every report line.
    virtual void clear_report(PDEThread* t) = 0;
    // Appends a line; returns its handle (> 0).
    virtual int report(PDEThread* t, const char* label, const char* value) = 0;
    // Replaces the value of a line.
    virtual void report_value(PDEThread* t, int handle, const char* value) = 0;
    // Replaces label and value of a line.
    virtual void report_line(PDEThread* t, int handle, const char* label, const char* value) = 0;
    // Shows the worker count.
    virtual void show_threads(PDEThread* t, int count) = 0;

    // ---- the progress box ----
    // Starts a progress phase of the given steps.
    virtual void progress_start(PDEThread* t, const char* label, int steps) = 0;
    // Advances the progress by n steps.
    virtual void progress_step(PDEThread* t, int n) = 0;
    // Sets the progress box idle.
    virtual void progress_idle(PDEThread* t) = 0;

    // ---- the plot panes (none unless a host shows them) ----
    // The drawing window of a pane, null when the pane has none.  Never waits.
    virtual PlotWindow* pane_window(PDEThread* t, int pane);
    // The picture count shown in a pane's corner.
    virtual void pane_count(PDEThread* t, int pane, int count);
    // Brings the listed panes to the screen (a pane group: PLOTS, MONITORS or all).
    virtual void show_panes(PDEThread* t, const std::vector<int>& panes);
    // The run's plot lock, which the panes' menus take so that a menu and a
    // showing of plots exclude each other: given when a record is made,
    // withdrawn (null) before it goes; returns when no menu holds it any more.
    virtual void plot_lock(PDEThread* t, Mutex* lock);
    // ---- the rotate window ----
    // The picture of a pane that the rotate window may turn (null: none any
    // more), given while the run shows it, withdrawn before it goes.  Never waits.
    virtual void turnable(PDEThread* t, int pane, turnable_picture* picture);

    // ---- the status panel's convergence plot (none unless a host keeps one) ----
    // Starts the convergence plot afresh with the given number of empty traces.
    virtual void start_convergence(PDEThread* t, int traces);
    // The last x of a trace of the convergence plot (0 while empty); false when the plot has no such trace.
    virtual bool convergence_last_x(PDEThread* t, int trace, float& x);
    // Appends the point (x, y) to a trace of the convergence plot and refreshes its limits.
    virtual void convergence_push(PDEThread* t, int trace, float x, float y);

    // ---- the status panel's node, error and time-step plots ----
    // The record of one of the panel's status plots, which the run starts,
    // feeds and shows or hides through its own operations (it takes its own
    // lock); null when the host keeps no such plot.  The convergence plot is
    // fed through the calls above.
    virtual status_plot_record* status_plot(PDEThread* t, status_plot_slot plot);
};

// The host of runs without a window.
class headless_run_host : public run_host {
public:
    // Messages also go to this stream (standard error when null).
    explicit headless_run_host(FILE* echo = nullptr) : echo_(echo) {}

    void error_box(PDEThread* t, const char* caption, const char* text) override;
    void warning_box(PDEThread* t, const char* caption, const char* text) override;
    void info_box(PDEThread* t, const char* caption, const char* text) override;
    // Yes, as the no-dialog mode answers a yes/no question.
    bool ask_yes_no(PDEThread* t, const char* caption, const char* text) override;
    // 0, the no-dialog answer of a choice.
    int ask_choice(PDEThread* t, const char* caption, const char* text, const char* first, const char* second,
                   const char* third) override;
    // No window to continue from: the thread's run stops at the warning
    // without its answer (PDEThread::stop_at_warning); without a thread, Edit
    // (waits 50 ms and throws code 255).
    int edit_continue(PDEThread* t, const char* caption, const char* text) override;
    // "***** Line L Col C: message" to the echo stream (the run log has it from the raiser).
    void show_script_error(PDEThread* t, const textloc& where, const char* message) override;

    void edit_mode(PDEThread*, int mode) override { last_mode = mode; }
    void tab_icon(PDEThread*, int) override {}
    void panel_idle(PDEThread*, bool) override {}
    void clear_plot_panel(PDEThread*, int) override {}
    void create_plot_panel(PDEThread*, int panes) override { plot_panes = panes; }
    void set_caption(PDEThread*, int, const char*) override {}
    void sync(PDEThread*) override {}
    void hide_tab(PDEThread*) override {}
    // Counts the closed jobs.
    void close_job(PDEThread* t) override;
    void exit_all(PDEThread*) override { exit_requested = true; }
    // Creates the slave, runs it to its end in place and releases the master.
    void batch_job(PDEThread* master, const char* script) override;

    void clear_report(PDEThread*) override;
    int report(PDEThread*, const char* label, const char* value) override;
    void report_value(PDEThread*, int handle, const char* value) override;
    void report_line(PDEThread*, int handle, const char* label, const char* value) override;
    void show_threads(PDEThread*, int count) override { threads_shown = count; }

    // Logs "Progress: label (steps)" to the run log and keeps the phase.
    void progress_start(PDEThread* t, const char* label, int steps) override;
    // Counts the steps of the phase.
    void progress_step(PDEThread* t, int n) override;
    // Ends the phase (empty label, 100 steps).
    void progress_idle(PDEThread* t) override;
    // The phase now shown: its label, steps and the count reached.
    struct progress_state {
        std::string label;
        int steps = 0, count = 0;
    };
    progress_state progress() const;
    // The labels of every phase started, in order (tests read them).
    std::vector<std::string> progress_phases() const;

    // Keeps the convergence plot's traces in memory.
    void start_convergence(PDEThread* t, int traces) override;
    bool convergence_last_x(PDEThread* t, int trace, float& x) override;
    void convergence_push(PDEThread* t, int trace, float x, float y) override;
    // The points of every trace of the convergence plot (tests read them).
    std::vector<std::vector<std::pair<float, float>>> convergence() const;

    // The node, error and time-step plots, kept as the status panel keeps
    // them (the latest points of each); null for the convergence plot.
    status_plot_record* status_plot(PDEThread* t, status_plot_slot plot) override;
    // The points of every trace of a plot in the run's own units (a
    // logarithmic plot's values given back; tests read them).
    std::vector<std::vector<std::pair<float, float>>> plot_points(status_plot_slot plot) const;

    // One report line.
    struct line {
        std::string label, value;
    };
    // The report lines now shown, handle k at index k - 1.
    std::vector<line> lines() const;
    // Every message written, one "caption: text" each (tests read it).
    std::vector<std::string> messages() const;

    int last_mode = 0;            // the last edit mode set
    int plot_panes = 0;           // panes of the last plot panel created
    int threads_shown = 0;        // the last worker count shown
    int closed_jobs = 0;          // jobs closed so far
    bool exit_requested = false;  // exit_all was called

private:
    // Writes "caption: text" to the thread's run log and to the echo stream.
    void message(PDEThread* t, const char* caption, const char* text);
    // The record of a plot this host keeps (null: none).
    const status_plot_record* record(status_plot_slot plot) const;

    FILE* echo_;
    mutable std::mutex m_;
    std::vector<line> lines_;
    std::vector<std::string> messages_;
    progress_state progress_;
    std::vector<std::string> phases_;
    std::vector<std::vector<std::pair<float, float>>> convergence_;
    status_plot_record nodes_, errors_, timesteps_;
};
