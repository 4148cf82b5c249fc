// The plot panel of a view page, fed by its viewer thread.
#include "gui/viewer/viewpanel.h"

#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"

void panel_view_display::create_panes(int count, int) {
    // The panel replays in the program's palette; files of older versions
    // are shown in it too.
    if (plots_) plots_->createplotpanel(count, true);
}

void panel_view_display::set_caption(int pane, const std::string& caption) {
    if (plots_) plots_->callsetcaption(pane, caption.c_str());
}

bool panel_view_display::load_pane(bfilio& file, const plot_header& plot, bool repaint) {
    if (!plots_) return load_pane_lists(file, nullptr, plot.pane);
    plots_->setpaneinfo(plot.pane, plot.number, plot.mode, plot.outputs);
    return plots_->loadpane(file, plot.pane, repaint);
}

void panel_view_display::show_panes(const std::vector<int>& panes) {
    if (plots_) plots_->calldisplayplotgroup(panes);
}

void panel_view_display::redraw(int pane) {
    if (plots_) plots_->callredraw(pane);
}

int panel_view_display::enlarged_pane() { return plots_ ? plots_->shown() : -1; }

std::string panel_view_display::export_pane(int pane, const std::string& name, int format, int width, int pen) {
    QPlotWindow* w = plots_ ? plots_->panewindow(pane) : nullptr;
    if (!w) return "no plot pane " + std::to_string(pane);
    return w->exportplot(name.c_str(), format, width, pen);
}

void panel_view_display::view_state_changed() {
    if (on_state_change) on_state_change();
}

void panel_view_display::close_job() {
    if (on_close) on_close();
}
