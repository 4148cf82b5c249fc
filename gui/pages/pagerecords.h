// What a run shows in its problem page's status column, kept apart from the widgets.
//
// The solver thread writes the report lines, the progress phase, the worker
// count, the idle flag, the plot panel's pane count and captions and the
// convergence traces through the page's run host; the page's widgets read a
// copy on a timer and repaint when the serial number has moved.  Every
// field is read and written under the record's lock, so a reader on the
// GUI thread never sees a half-written line.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The status records of one problem page.
class page_records {
public:
    // One report line of the status column.
    struct line {
        std::string label, value;
    };
    // A copy of everything, taken under the lock.
    struct snapshot {
        std::vector<line> lines;                 // handle k at index k - 1
        std::string progress_label;              // "" when the progress box is idle
        int progress_steps = 100, progress_count = 0;
        int threads = 0;                         // the worker count shown (0 none yet)
        bool idle = true;                        // the thread waits for a command
        int panes = 0;                           // panes of the plot panel
        std::vector<std::string> captions;       // caption of pane k at index k - 1
        std::vector<std::vector<std::pair<float, float>>> convergence;  // the traces' points
        std::uint64_t serial = 0;                // moves on every change
    };

    // Removes every report line.
    void clear_report();
    // Appends a line; returns its handle (> 0).
    int report(const char* label, const char* value);
    // Replaces the value of a line (an unknown handle changes nothing).
    void report_value(int handle, const char* value);
    // Replaces label and value of a line.
    void report_line(int handle, const char* label, const char* value);
    void set_threads(int count);
    void set_idle(bool idle);
    // Starts a progress phase of the given steps.
    void progress_start(const char* label, int steps);
    // Advances the phase by n steps (n <= 0 changes nothing).
    void progress_step(int n);
    // Sets the progress box idle (empty label, 100 steps).
    void progress_idle();
    // Empties the plot panel (its pane count and captions).
    void clear_panes();
    // The plot panel gets the given pane count.
    void set_panes(int panes);
    // Sets the caption of pane k (1-based; the list grows to it).
    void set_caption(int pane, const char* caption);
    // Starts the convergence plot with the given number of empty traces.
    void start_convergence(int traces);
    // The last x of a trace (0 while empty); false when there is no such trace.
    bool convergence_last_x(int trace, float& x) const;
    // Appends a point to a trace (1-based).
    void convergence_push(int trace, float x, float y);

    // The serial number of the last change.
    std::uint64_t serial() const;
    snapshot read() const;

private:
    mutable std::mutex m_;
    snapshot s_;
};
