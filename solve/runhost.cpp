// The headless run host: messages to the run log and standard error, the
// no-dialog answers, tasks in place and report lines kept in memory.
#include "solve/runhost.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "base/runtime/rtexception.h"
#include "solve/pdethread.h"

// Gives the optional run_host calls do-nothing bodies and implements the host for runs without a
// window. Boxes and questions pass through message(), which keeps, logs and prints them; questions
// then get a fixed answer. Report lines, progress and convergence traces sit in vectors and fields
// guarded by m_, and their readers return copies. Since m_ is not recursive, a method that holds
// it must not call another that locks it. The node, error and time-step records are handed out
// without m_.
run_host::~run_host() = default;

void run_host::save_if_modified(PDEThread*, const char*) {}

// A null caption or text counts as empty, so a null caption with text "x" is kept as ": x". The
// lock covers only the push, so neither the run log nor the stream is written while m_ is held.
void headless_run_host::message(PDEThread* t, const char* caption, const char* text) {
    std::string entry = std::string(caption ? caption : "") + ": " + (text ? text : "");
    {
        std::lock_guard<std::mutex> lock(m_);
        messages_.push_back(entry);
    }
    if (t) t->log_report((entry + "\n").c_str());
    FILE* f = echo_ ? echo_ : stderr;
    std::fprintf(f, "%s\n", entry.c_str());
    // Flushed at once because an echo file may be buffered, and the entry should be there even if
    // the run ends abruptly.
    std::fflush(f);
}

void headless_run_host::error_box(PDEThread* t, const char* caption, const char* text) { message(t, caption, text); }

void headless_run_host::warning_box(PDEThread* t, const char* caption, const char* text) {
    message(t, caption, text);
}

void headless_run_host::info_box(PDEThread* t, const char* caption, const char* text) { message(t, caption, text); }

bool headless_run_host::ask_yes_no(PDEThread* t, const char* caption, const char* text) {
    message(t, caption, text);
    return true;
}

// The button labels are dropped, so the log shows the question without its options. The 0 returned
// is the number of the second button.
int headless_run_host::ask_choice(PDEThread* t, const char* caption, const char* text, const char*, const char*,
                                  const char*) {
    message(t, caption, text);
    return 0;
}

// Never returns normally: even if stop_at_warning comes back, the last statement throws, so a
// caller does not get the 1 that stands for Continue.
int headless_run_host::edit_continue(PDEThread* t, const char* caption, const char* text) {
    // No window to continue from: the run stops at the warning without its answer.
    if (t) t->stop_at_warning(text);
    message(t, caption, text);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    throw rt_exception(rt_edit);
}

// The stream gets position and text on two lines, while the kept message joins them on one. The
// thread's run log is not written here, and the lock is taken only after the output is done.
void headless_run_host::show_script_error(PDEThread*, const textloc& where, const char* text) {
    FILE* f = echo_ ? echo_ : stderr;
    std::fprintf(f, "***** Line %d Col %d:\n%s\n", where.line, where.column, text ? text : "");
    std::fflush(f);
    std::lock_guard<std::mutex> lock(m_);
    messages_.push_back("***** Line " + std::to_string(where.line) + " Col " + std::to_string(where.column) + ": " +
                        (text ? text : ""));
}

void headless_run_host::close_job(PDEThread*) {
    std::lock_guard<std::mutex> lock(m_);
    ++closed_jobs;
}

// The master must not be null. The inner block destroys the slave before the command semaphore is
// released, so the master cannot go on while its slave still exists.
void headless_run_host::batch_job(PDEThread* master, const char* script) {
    {
        PDEThread slave(script, this, master->options(), master);
        slave.batch_delay = master->options().parse_only ? 0 : master->batch_delay;
        slave.stages = master->stages;
        // The child pointer refers to a local object, so it is set back to null before the block
        // ends.
        master->child = &slave;
        slave.run();
        slave.join();
        master->child = nullptr;
    }
    master->command.release();
}

// Handles start again at 1 after this, so one obtained earlier must be dropped: it would address a
// new line.
void headless_run_host::clear_report(PDEThread*) {
    std::lock_guard<std::mutex> lock(m_);
    lines_.clear();
}

// The handle is the size after the push, one more than the index: the first line gets 1 and sits
// at index 0. That leaves 0 free to mean no line.
int headless_run_host::report(PDEThread*, const char* label, const char* value) {
    std::lock_guard<std::mutex> lock(m_);
    lines_.push_back(line{label ? label : "", value ? value : ""});
    return int(lines_.size());
}

// A handle outside 1 to the line count is ignored. Handle 3 changes index 2 and leaves the label
// alone.
void headless_run_host::report_value(PDEThread*, int handle, const char* value) {
    std::lock_guard<std::mutex> lock(m_);
    if (handle >= 1 && size_t(handle) <= lines_.size()) lines_[size_t(handle - 1)].value = value ? value : "";
}

void headless_run_host::report_line(PDEThread*, int handle, const char* label, const char* value) {
    std::lock_guard<std::mutex> lock(m_);
    if (handle >= 1 && size_t(handle) <= lines_.size()) lines_[size_t(handle - 1)] = line{label ? label : "", value ? value : ""};
}

std::vector<headless_run_host::line> headless_run_host::lines() const {
    std::lock_guard<std::mutex> lock(m_);
    return lines_;
}

std::vector<std::string> headless_run_host::messages() const {
    std::lock_guard<std::mutex> lock(m_);
    return messages_;
}

// An empty or null label still adds an entry to the phase list, but nothing goes to the run log.
void headless_run_host::progress_start(PDEThread* t, const char* label, int steps) {
    std::string name = label ? label : "";
    {
        std::lock_guard<std::mutex> lock(m_);
        progress_.label = name;
        progress_.steps = steps;
        progress_.count = 0;
        phases_.push_back(name);
    }
    if (t && !name.empty()) t->log_report(("Progress: " + name + " (" + std::to_string(steps) + ")\n").c_str());
}

// Zero and negative steps are ignored. The count is not capped at the phase's steps.
void headless_run_host::progress_step(PDEThread*, int n) {
    std::lock_guard<std::mutex> lock(m_);
    if (n > 0) progress_.count += n;
}

// The phase list is left alone, so the labels of finished phases can still be read.
void headless_run_host::progress_idle(PDEThread*) {
    std::lock_guard<std::mutex> lock(m_);
    progress_.label.clear();
    progress_.steps = 100;
    progress_.count = 0;
}

headless_run_host::progress_state headless_run_host::progress() const {
    std::lock_guard<std::mutex> lock(m_);
    return progress_;
}

std::vector<std::string> headless_run_host::progress_phases() const {
    std::lock_guard<std::mutex> lock(m_);
    return phases_;
}

PlotWindow* run_host::pane_window(PDEThread*, int) { return nullptr; }

void run_host::pane_count(PDEThread*, int, int) {}

void run_host::show_panes(PDEThread*, const std::vector<int>&) {}
void run_host::plot_lock(PDEThread*, Mutex*) {}

void run_host::turnable(PDEThread*, int, turnable_picture*) {}

void run_host::start_convergence(PDEThread*, int) {}

// The false tells run_matrix_owner::plot_residual to skip its push.
bool run_host::convergence_last_x(PDEThread*, int, float&) { return false; }

void run_host::convergence_push(PDEThread*, int, float, float) {}

// Old traces and their points are discarded. A count of zero or less leaves no traces, so later
// pushes are dropped and convergence_last_x returns false.
void headless_run_host::start_convergence(PDEThread*, int traces) {
    std::lock_guard<std::mutex> lock(m_);
    convergence_.assign(traces > 0 ? std::size_t(traces) : 0, {});
}

// x is written only when the trace exists; on false the caller's value stays as it was.
bool headless_run_host::convergence_last_x(PDEThread*, int trace, float& x) {
    std::lock_guard<std::mutex> lock(m_);
    if (trace < 0 || std::size_t(trace) >= convergence_.size()) return false;
    x = convergence_[trace].empty() ? 0.0f : convergence_[trace].back().first;
    return true;
}

void headless_run_host::convergence_push(PDEThread*, int trace, float x, float y) {
    std::lock_guard<std::mutex> lock(m_);
    if (trace >= 0 && std::size_t(trace) < convergence_.size()) convergence_[trace].emplace_back(x, y);
}

std::vector<std::vector<std::pair<float, float>>> headless_run_host::convergence() const {
    std::lock_guard<std::mutex> lock(m_);
    return convergence_;
}

status_plot_record* run_host::status_plot(PDEThread*, status_plot_slot) { return nullptr; }

// One lookup serves both the const reader plot_points and status_plot. A slot not listed, such as
// the convergence plot's, gives null, which callers must test.
const status_plot_record* headless_run_host::record(status_plot_slot plot) const {
    switch (plot) {
        case PLOT_NODES: return &nodes_;
        case PLOT_ERRORS: return &errors_;
        case PLOT_TIMESTEP: return &timesteps_;
        default: return nullptr;
    }
}

// The cast only removes the const added by calling record(); the object is not const here.
status_plot_record* headless_run_host::status_plot(PDEThread*, status_plot_slot plot) {
    return const_cast<status_plot_record*>(record(plot));
}

// Works on a local picture, so the loops do not touch the live record. Each trace needs at least
// as many y as x values. Logarithmic plots hold natural logs, so a stored 0 comes back as 1.
std::vector<std::vector<std::pair<float, float>>> headless_run_host::plot_points(status_plot_slot plot) const {
    std::vector<std::vector<std::pair<float, float>>> out;
    const status_plot_record* r = record(plot);
    if (!r) return out;
    const status_plot_record::picture p = r->peek();
    for (const status_plot_record::trace& t : p.traces) {
        out.emplace_back();
        for (std::size_t i = 0; i < t.x.size(); ++i)
            out.back().emplace_back(t.x[i], p.logarithmic ? std::exp(t.y[i]) : t.y[i]);
    }
    return out;
}
