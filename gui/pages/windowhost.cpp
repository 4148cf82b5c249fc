// The run host of a problem page in the window.
// The system's headers come before Qt's, whose 'slots' keyword they would meet.
#include "base/runtime/mutex.h"
#include "program/tasklist.h"
#include "solve/pdethread.h"
#include "status/dialog.h"

#include "gui/pages/windowhost.h"
#include <string>
#include "gui/jobs/pagestack.h"
#include "gui/panes/pdepanel.h"
#include "gui/status/sidepanel.h"

// Turns a solver thread's requests into work for the dialogs, the job stack, the status panel and
// the plot panel. Messages and questions are first written to the thread's log; a null thread
// skips that, and a null caption or text counts as empty. The two panel pointers start null and
// are tested before use, so calls made without a panel do nothing or answer false, 0 or null.
// Requests that lend the address of something on the caller's stack wait for the GUI thread, while
// a plain notice such as hiding the tab is only queued.
void window_run_host::log(PDEThread* t, const char* caption, const char* text) {
    if (!t) return;
    std::string line = std::string(caption ? caption : "") + ": " + (text ? text : "") + "\n";
    t->log_report(line.c_str());
}

void window_run_host::error_box(PDEThread* t, const char* caption, const char* text) {
    log(t, caption, text);
    Dialog::errormsg(caption, text);
}

void window_run_host::warning_box(PDEThread* t, const char* caption, const char* text) {
    log(t, caption, text);
    Dialog::warningmsg(caption, text);
}

void window_run_host::info_box(PDEThread* t, const char* caption, const char* text) {
    log(t, caption, text);
    Dialog::infomsg(caption, text);
}

bool window_run_host::ask_yes_no(PDEThread* t, const char* caption, const char* text) {
    // Only the question is logged here; the answer goes back to the caller alone.
    log(t, caption, text);
    return Dialog::questionmsg(caption, text);
}

int window_run_host::ask_choice(PDEThread* t, const char* caption, const char* text, const char* first,
                                const char* second, const char* third) {
    log(t, caption, text);
    return Dialog::askchoice(nullptr, caption, text, first, second, third);
}

int window_run_host::edit_continue(PDEThread* t, const char* caption, const char* text) {
    log(t, caption, text);
    return Dialog::editcontinue(caption, text);
}

namespace {
// A script error on its way to the page (alive while the poster waits).
struct script_error {
    // Both fields are copies held in one object, so two addresses are enough to describe the error
    // to the task.
    textloc where;
    std::string message;
};
}  // namespace

void window_run_host::show_script_error(PDEThread*, const textloc& where, const char* message) {
    if (!job_) return;
    script_error e{where, message ? message : ""};
    // The wait is essential: the task receives addresses inside e, which is gone as soon as this
    // function returns.
    task_list().run_and_wait(TASK_PARSEERROR, job_, reinterpret_cast<std::uintptr_t>(&e.where),
                             reinterpret_cast<std::uintptr_t>(&e.message));
}

void window_run_host::edit_mode(PDEThread*, int mode) {
    if (pagestack) pagestack->editmode(job_, mode);
}

void window_run_host::tab_icon(PDEThread*, int icon) {
    if (pagestack) pagestack->settabicon(job_, icon != 0);
}

void window_run_host::panel_idle(PDEThread*, bool idle) {
    if (panel_) panel_->panel_idle(idle);
}

void window_run_host::clear_plot_panel(PDEThread*, int flag) {
    // Only a positive flag asks for the relayout that takes the panes off the screen; with zero or
    // less they are just marked as not visible.
    if (plots_) plots_->callclearplotpanel(flag > 0);
}

void window_run_host::create_plot_panel(PDEThread* t, int panes) {
    if (!plots_) return;
    // Stored directly under the panel's lock, not as a task, so the names are in place before the
    // new panes appear. Without a thread the earlier names stay.
    if (t) plots_->setscript(t->folder.c_str(), t->name.c_str());
    plots_->createplotpanel(panes, true);
}

void window_run_host::set_caption(PDEThread*, int pane, const char* caption) {
    if (plots_) plots_->callsetcaption(pane, caption ? caption : "");
}

// The enlarged pane is not handed out: the panel answers null for its number, as it does for a
// number without a pane.
PlotWindow* window_run_host::pane_window(PDEThread*, int pane) {
    return plots_ ? plots_->getplotwindow(pane) : nullptr;
}

void window_run_host::pane_count(PDEThread*, int pane, int count) {
    if (plots_) plots_->setplotcount(pane, count);
}

void window_run_host::show_panes(PDEThread*, const std::vector<int>& panes) {
    if (plots_) plots_->calldisplayplotgroup(panes);
}

void window_run_host::plot_lock(PDEThread* t, Mutex* lock) {
    if (!plots_) return;
    // Read before the replacement, because afterwards the panel no longer knows which lock has to
    // be waited for.
    Mutex* old = plots_->plotlock();
    plots_->setplotlock(lock);
    // Only withdrawing a lock that was set needs the wait below.
    if (lock || !old) return;
    // Once the GUI thread has come back to its tasks, no menu can still be
    // about to take the old lock; one that holds it is waited for.
    sync(t);
    // Nothing is guarded between these two calls. Taking the lock blocks until a menu that still
    // holds it lets go, which is all that is wanted.
    old->lock("plot_lock");
    old->unlock();
}

void window_run_host::turnable(PDEThread*, int pane, turnable_picture* picture) {
    if (plots_) plots_->setturnable(pane, picture);
}

// The task carries no object; only its place in the queue behind the earlier ones matters.
void window_run_host::sync(PDEThread*) { task_list().run_and_wait(TASK_SYNC, nullptr); }

void window_run_host::hide_tab(PDEThread*) {
    // Queued without waiting, so the thread may run on before the tab has gone.
    if (job_) task_list().push(TASK_HIDETAB, job_);
}

void window_run_host::close_job(PDEThread* t) {
    if (pagestack) pagestack->closejob(job_, t);
}

void window_run_host::exit_all(PDEThread*) {
    if (pagestack) pagestack->exitall();
}

void window_run_host::batch_job(PDEThread* master, const char* script) {
    if (pagestack) {
        pagestack->batchjob(script, master);
        // The slave's job releases the master when it closes, so falling through to the release
        // below would let the master go on too early.
        return;
    }
    // No stack to open the slave in: the master goes on with its list.
    master->command.release();
}

void window_run_host::save_if_modified(PDEThread*, const char* path) {
    if (pagestack && path && *path) pagestack->saveifmodified(path);
}

void window_run_host::clear_report(PDEThread*) {
    if (panel_) panel_->clear_report();
}

int window_run_host::report(PDEThread*, const char* label, const char* value) {
    // Without a status panel the handle is 0, and the calls that take a handle then do nothing
    // either.
    return panel_ ? panel_->report(label, value) : 0;
}

void window_run_host::report_value(PDEThread*, int handle, const char* value) {
    if (panel_) panel_->report_value(handle, value);
}

void window_run_host::report_line(PDEThread*, int handle, const char* label, const char* value) {
    if (panel_) panel_->report_line(handle, label, value);
}

void window_run_host::show_threads(PDEThread*, int count) {
    if (panel_) panel_->show_threads(count);
}

void window_run_host::progress_start(PDEThread* t, const char* label, int steps) {
    if (panel_) panel_->progress_start(label, steps);
    // The run log lists the phases as a hidden run's does.
    std::string name = label ? label : "";
    // Label "Solve" with 5 steps logs "Progress: Solve (5)". A null or empty label still starts
    // the panel's progress but leaves no line in the log.
    if (t && !name.empty()) t->log_report(("Progress: " + name + " (" + std::to_string(steps) + ")\n").c_str());
}

void window_run_host::progress_step(PDEThread*, int n) {
    if (panel_) panel_->progress_step(n);
}

void window_run_host::progress_idle(PDEThread*) {
    if (panel_) panel_->progress_idle();
}

void window_run_host::start_convergence(PDEThread*, int traces) {
    if (panel_) panel_->start_convergence(traces);
}

bool window_run_host::convergence_last_x(PDEThread*, int trace, float& x) {
    // Without a panel the answer is false and x keeps the caller's value.
    return panel_ && panel_->convergence_last_x(trace, x);
}

void window_run_host::convergence_push(PDEThread*, int trace, float x, float y) {
    if (panel_) panel_->convergence_push(trace, x, y);
}

status_plot_record* window_run_host::status_plot(PDEThread*, status_plot_slot plot) {
    // This is the address of the panel's own record, not a copy, so it must not be used after the
    // panel is gone.
    return panel_ ? &panel_->plot(plot) : nullptr;
}
