// The plot-panel half of a view page's display.
#include "gui/panes/panelview.h"

#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"

// Passes a viewer thread's display calls on to the plot panel, which moves the work to the GUI
// thread where needed.
void PanelViewDisplay::create_panes(int count, int version) { panel_->createplotpanel(count, true, version); }

void PanelViewDisplay::set_caption(int pane, const std::string& caption) {
    panel_->callsetcaption(pane, caption.c_str());
}

bool PanelViewDisplay::load_pane(bfilio& file, const plot_header& plot, bool repaint) {
    // Set before the load, so a repaint at its end already finds the numbers that belong to the
    // new lists.
    panel_->setpaneinfo(plot.pane, plot.number, plot.mode, plot.outputs);
    return panel_->loadpane(file, plot.pane, repaint);
}

void PanelViewDisplay::show_panes(const std::vector<int>& panes) { panel_->calldisplayplotgroup(panes); }

void PanelViewDisplay::redraw(int pane) { panel_->callredraw(pane); }

int PanelViewDisplay::enlarged_pane() { return panel_->shown(); }

std::string PanelViewDisplay::export_pane(int pane, const std::string& name, int format, int width, int pen) {
    QPlotWindow* w = panel_->panewindow(pane);
    // A failure is reported as text: a missing pane 7 gives "Export Failed! (no pane 7)".
    if (!w) return "Export Failed! (no pane " + std::to_string(pane) + ")";
    return w->exportplot(name.c_str(), format, width, pen);
}
