// The plot-panel half of a view page's display, for its viewer thread.
//
// A viewer thread shows a stored plot file on a view page through the
// page's view_display.  PanelViewDisplay does the plot panel's part of it
// on a PDEPanel, from the viewer thread, through the panel's any-thread
// forms: the panes are made in the palette of the file's version, each
// plot's lists are read into the pane of its number (with the plot, mode
// and drawing count that name its exports), a frame shows the panes of its
// group, and a pane's picture is exported with the graphic export settings.
// The status half is status_view_display's; closing the job is the page's.
#pragma once

#include "gui/viewer/viewstatus.h"

class PDEPanel;

class PanelViewDisplay : public status_view_display {
public:
    // The display of a view page with this status panel and plot panel.
    PanelViewDisplay(SidePanel* status, PDEPanel* panel) : status_view_display(status), panel_(panel) {}

    void create_panes(int count, int version) override;
    void set_caption(int pane, const std::string& caption) override;
    bool load_pane(bfilio& file, const plot_header& plot, bool repaint) override;
    void show_panes(const std::vector<int>& panes) override;
    void redraw(int pane) override;
    int enlarged_pane() override;
    std::string export_pane(int pane, const std::string& name, int format, int width, int pen) override;

    PDEPanel* plot_panel() const { return panel_; }

private:
    PDEPanel* panel_;
};
