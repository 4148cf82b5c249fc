// The status panel of a view page, written by its viewer thread.
#include "gui/viewer/viewstatus.h"

#include "gui/status/sidepanel.h"

// Forwards the viewer thread's report lines and progress to the side panel, and does nothing when
// there is no panel. Only status_lines() keeps state: the last line count, which decides whether a
// new layout is needed.
void status_view_display::status_setup() {
    if (!panel_) return;
    panel_->progress_state().set_active(true);
    for (status_plot_slot s : {PLOT_NODES, PLOT_CONVERGENCE, PLOT_ERRORS, PLOT_TIMESTEP}) panel_->plot(s).set_shown(false);
    panel_->relayout();
}

void status_view_display::status_lines(const std::vector<view_line>& lines) {
    if (!panel_) return;
    panel_->clear_report();
    for (const view_line& l : lines) panel_->report(l.label.c_str(), l.value.c_str());
    if (lines.size() != lines_) panel_->relayout();
    lines_ = lines.size();
    panel_->setidle();
}

void status_view_display::progress_start(const std::string& text, int total, bool bar) {
    // The bar needs a total of 100: "Reading..." asks for one with 100 and gets it, while any
    // other total runs without.
    if (panel_) panel_->progress_start(text.c_str(), total, bar && total == 100);
}

void status_view_display::progress_update(int value) {
    if (panel_) panel_->progress_state().update(value);
}

void status_view_display::progress_idle() {
    if (panel_) panel_->progress_idle();
}
