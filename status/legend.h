// The legend record of a status plot: what its legend box lists.
//
// Each status plot names its traces ("--- Mesh Nodes", "--- PDE Residual
// Error" ...) in a small legend box that the user opens by clicking the
// plot.  The plot's operations set the texts and the number of lines shown
// from the run's thread; the record keeps them under its own lock and
// counts its changes, and the legend box on the GUI thread brings itself up
// to date when the count has moved.  The record knows no widget.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>

// The lines of one legend box.
class legend_record {
public:
    // The most trace lines a legend holds.
    static constexpr int max_lines = 5;
    // The text of the target line.
    static constexpr const char* target_text = "--- Errlim target";

    // What the legend box shows.
    struct view {
        std::array<std::string, max_lines> texts;  // line k names trace k
        int shown = 0;                             // lines 0..shown-1 are shown
        bool target = false;                       // the target line is shown
    };

    // Every line holds the placeholder text; none is shown.
    legend_record();

    // Sets the text of line k (0..4; others are ignored).
    void set_text(int k, const char* text);
    // Shows the first n lines (0..5) and, with the flag, the target line.
    void post(int n, bool target);

    // A copy of what the box shows now.
    view get() const;
    // Counts every change; the box compares it with the one it showed.
    unsigned version() const { return version_.load(std::memory_order_acquire); }

private:
    mutable std::mutex m_;
    view v_;
    std::atomic<unsigned> version_{1};
};
