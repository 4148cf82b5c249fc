// The page of a view job as its viewer thread sees it: the plot panel and
// the status panel of a view page.
//
// panel_view_display carries the viewer thread's work to the page's plot
// panel (PDEPanel) through the panel's any-thread forms, which post the GUI
// tasks and wait where a frame must be complete before the next is read,
// and its status work to the status panel (status_view_display).  The page
// says what closing the job and refreshing the View menu mean for it.
#pragma once

#include <functional>

#include "gui/viewer/viewstatus.h"

class PDEPanel;

class panel_view_display : public status_view_display {
public:
    // The display of a view page with these panels; either may be null.
    panel_view_display(PDEPanel* plots, SidePanel* status) : status_view_display(status), plots_(plots) {}

    // What the thread's end asks of the page (the job stack closes the job);
    // called on the viewer thread, so it posts its work.
    std::function<void()> on_close;
    // What a change of the thread's state asks of the page (the View menu's
    // states); called on the viewer thread, so it posts its work.
    std::function<void()> on_state_change;

    void create_panes(int count, int version) override;
    void set_caption(int pane, const std::string& caption) override;
    bool load_pane(bfilio& file, const plot_header& plot, bool repaint) override;
    void show_panes(const std::vector<int>& panes) override;
    void redraw(int pane) override;
    int enlarged_pane() override;
    std::string export_pane(int pane, const std::string& name, int format, int width, int pen) override;
    void view_state_changed() override;
    void close_job() override;

    PDEPanel* plot_panel() const { return plots_; }

private:
    PDEPanel* plots_;
};
