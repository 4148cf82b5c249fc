// The run host of a problem page in the window.
//
// A problem page gives its solver thread this host.  Messages and questions
// go through the dialog service (status/dialog.h), which the window serves
// on its own thread; the page's edit mode and tab icon go through the job
// stack's any-thread forms; report lines, progress, the worker count, the
// status plots go into the page's status panel records, the plot
// panes, their captions and pictures to the page's plot panel (whose
// any-thread forms carry the work to the GUI thread); a script error
// is carried to the page's editor on the GUI thread, and the thread's
// requests to sync, hide its tab, close its job, end the program or run a
// batch entry go through the task list.  Each operation also writes what
// the headless host writes to the run log, so a run's log reads the same
// in the window and hidden.
#pragma once

#include <vector>

#include "solve/runhost.h"

struct PageJob;

class SidePanel;
class PDEPanel;

// The host of one problem page's solver thread.
class window_run_host : public run_host {
public:
    // The host of a job's page.
    explicit window_run_host(PageJob* job) : job_(job) {}
    // The status panel and plot panel the run reports into (set before the
    // thread starts; they outlive the thread).
    void setpanels(SidePanel* status, PDEPanel* plots) {
        panel_ = status;
        plots_ = plots;
    }

    void error_box(PDEThread* t, const char* caption, const char* text) override;
    void warning_box(PDEThread* t, const char* caption, const char* text) override;
    void info_box(PDEThread* t, const char* caption, const char* text) override;
    bool ask_yes_no(PDEThread* t, const char* caption, const char* text) override;
    int ask_choice(PDEThread* t, const char* caption, const char* text, const char* first, const char* second,
                   const char* third) override;
    int edit_continue(PDEThread* t, const char* caption, const char* text) override;
    // Carries the error to the page's editor (GUIcatch_parserror) and waits until it is shown.
    void show_script_error(PDEThread* t, const textloc& where, const char* message) override;

    void edit_mode(PDEThread* t, int mode) override;
    void tab_icon(PDEThread* t, int icon) override;
    void panel_idle(PDEThread* t, bool idle) override;
    void clear_plot_panel(PDEThread* t, int flag) override;
    void create_plot_panel(PDEThread* t, int panes) override;
    void set_caption(PDEThread* t, int pane, const char* caption) override;
    // Waits until every task posted before has run.
    void sync(PDEThread* t) override;
    PlotWindow* pane_window(PDEThread* t, int pane) override;
    void pane_count(PDEThread* t, int pane, int count) override;
    void show_panes(PDEThread* t, const std::vector<int>& panes) override;
    // Lends the lock to the plot panel; a withdrawn lock is waited for while a pane's menu holds it.
    void plot_lock(PDEThread* t, Mutex* lock) override;
    void turnable(PDEThread* t, int pane, turnable_picture* picture) override;
    void hide_tab(PDEThread* t) override;
    void close_job(PDEThread* t) override;
    void exit_all(PDEThread* t) override;
    // Opens the slave's job through the stack; the master then waits on its
    // command semaphore, which the slave's job releases when it closes.
    void batch_job(PDEThread* master, const char* script) override;
    // Has the job stack save an editor page holding the file with unsaved
    // changes (on the GUI thread) and waits until it has.
    void save_if_modified(PDEThread* t, const char* path) override;

    void clear_report(PDEThread* t) override;
    int report(PDEThread* t, const char* label, const char* value) override;
    void report_value(PDEThread* t, int handle, const char* value) override;
    void report_line(PDEThread* t, int handle, const char* label, const char* value) override;
    void show_threads(PDEThread* t, int count) override;

    void progress_start(PDEThread* t, const char* label, int steps) override;
    void progress_step(PDEThread* t, int n) override;
    void progress_idle(PDEThread* t) override;

    void start_convergence(PDEThread* t, int traces) override;
    bool convergence_last_x(PDEThread* t, int trace, float& x) override;
    void convergence_push(PDEThread* t, int trace, float x, float y) override;
    // The page's status panel keeps the plots.
    status_plot_record* status_plot(PDEThread* t, status_plot_slot plot) override;

private:
    // "caption: text" to the thread's run log.
    static void log(PDEThread* t, const char* caption, const char* text);

    PageJob* job_;
    SidePanel* panel_ = nullptr;
    PDEPanel* plots_ = nullptr;
};
