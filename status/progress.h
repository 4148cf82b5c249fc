// The progress record: how far the phase of a solver or viewer thread has got.
//
// A run starts a phase ("Build Matrix", "Residual", "Mesh Generation",
// "Reading..." and so on) with the count that stands for 100 % and then
// advances it, from its own thread or from the worker threads.  The record
// keeps the phase under its own lock and marks itself dirty; the GUI thread
// takes a frame of it when the status panel refreshes and shows that in the
// progress box.  The record knows no widget.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

// The state of one progress box.
class progress_record {
public:
    // What the progress box shows next, taken by the GUI thread.
    struct frame {
        bool new_phase = false;  // a start happened since the last frame: set the title, reset the bar
        std::string title;       // the phase's label (when new_phase)
        bool busy = false;       // the bar shows the busy indicator instead of a measure
        bool percent_mode = false;  // the count is itself a percentage
        int percent = 0;         // the bar's value, 0..100
        int count = 0;           // the count reached
        int total = 0;           // the count that stands for 100 %
    };

    // Starts a phase: label, the count of 100 % (items, or 100 for a
    // percentage), and whether the count is a percentage.
    void start(const char* label, int total, bool percent_mode = false);
    // Starts a phase without a measure: the bar shows that work goes on.
    void busy(const char* label);
    // Advances the count of a started phase by n (n > 0); any thread.
    void increment(int n);
    // Sets the count of a started phase to n.
    void update(int n);
    // The phase is over: the box is no longer shown (active false).
    void idle();
    // Shows the last phase's title again at the next refresh and resets the bar.
    void reset();

    // Whether the status panel lays out and shows the box.
    bool active() const { return active_.load(std::memory_order_acquire); }
    // Shows the box again at the next layout.
    void set_active(bool on) { active_.store(on, std::memory_order_release); }
    // Whether the state changed since the last frame was taken.
    bool dirty() const { return dirty_.load(std::memory_order_acquire); }
    // Clears the dirty flag without taking a frame (the box is hidden).
    void clear_dirty() { dirty_.store(false, std::memory_order_release); }

    // Takes the frame to show and clears the dirty flag; false (and the
    // flag kept) before the first phase has started.
    bool take(frame& out);
    // The state now, for tests and the log: label, total and count.
    frame peek() const;

    // The bar's value for a count: (count x 100 + 1) / total, at most 100.
    // The added 1 shows a phase of one item at 1 % before it is done.
    static int percent_of(int count, int total);

private:
    mutable std::mutex m_;
    std::string label_;
    bool title_changed_ = false;
    bool busy_ = false;
    bool percent_mode_ = false;
    int total_ = 0;  // 0: no phase started
    int count_ = 0;
    std::atomic<bool> active_{true};
    std::atomic<bool> dirty_{false};
};
