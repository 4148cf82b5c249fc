// The report record: the lines of a status panel and its worker count.
//
// The run's status routines (and the viewer thread) write the panel's
// report lines, each a label on the left and a value on the right ("Cycle",
// "Time", "Nodes", "Elapsed Time" ...), and the number of worker threads the
// run uses.  They do so from their own threads under the record's lock; the
// GUI thread takes a copy when it paints.  Lines are numbered from 1; a
// writer appends with line 0, keeps the number it gets back and later
// changes the value through it.  The record knows no widget.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// The report lines and thread count of one status panel.
class report_record {
public:
    // One report line.
    struct line {
        std::string label, value;
    };

    // Writes line n: n = 0 appends a line (a null text is empty) and returns
    // its number; 1 <= n <= count replaces the label and the value that are
    // not null and returns n; a larger n changes nothing and returns 0.
    int report(int n, const char* label, const char* value);
    // report with the value "%d".
    int report_int(int n, const char* label, int v);
    // report with the value in 7 significant digits, trailing zeros trimmed.
    int report_double(int n, const char* label, double v);
    // report with the value "%d,%d".
    int report_int_pair(int n, const char* label, int a, int b);
    // Empties lines n..count (n below 1 counts as 1): n - 1 lines remain.
    void clear(int n);

    // Appends a line; returns its number (the run host's report).
    int append(const char* label, const char* value) { return report(0, label, value ? value : ""); }
    // Replaces the value of line n (the run host's report_value); a handle
    // that names no line (0 included) changes nothing.
    void set_value(int n, const char* value) {
        if (n >= 1) report(n, nullptr, value ? value : "");
    }
    // Replaces label and value of line n, null as empty (the run host's report_line).
    void set_line(int n, const char* label, const char* value) {
        if (n >= 1) report(n, label ? label : "", value ? value : "");
    }

    // Sets the worker count shown (it does not make the lines dirty).
    void show_threads(int n);
    // The worker count shown.
    int threads() const;

    // The number of lines.
    int count() const;
    // The most lines the panel has been laid out for.
    int reserved() const;
    // Raises the reserved count to the line count; true when it rose (the
    // panel then needs a new layout).
    bool reserve();

    // A copy of the lines.
    std::vector<line> lines() const;
    // Whether the lines changed since the last take.
    bool dirty() const { return dirty_.load(std::memory_order_acquire); }
    // Marks the lines for repainting (a new layout).
    void touch() { dirty_.store(true, std::memory_order_release); }
    // A copy of the lines, clearing the dirty flag.
    std::vector<line> take();

private:
    mutable std::mutex m_;
    std::vector<line> lines_;
    int threads_ = 0;
    int reserved_ = 0;
    std::atomic<bool> dirty_{false};
};
