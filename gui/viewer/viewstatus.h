// The status half of a view page as its viewer thread sees it.
//
// status_view_display carries the viewer thread's status work to the page's
// status panel (SidePanel): the frame's report lines and the progress
// display, through the panel's records, which any thread may write under
// their own locks; the panel's timer shows them.  The plot panel's half of
// view_display is left to the page's own display.
#pragma once

#include "gui/viewer/viewdisplay.h"

class SidePanel;

class status_view_display : public view_display {
public:
    // The display of a page whose status panel is `panel`.
    explicit status_view_display(SidePanel* panel) : panel_(panel) {}

    // Progress display active, the four status plots off, the panel laid out again.
    void status_setup() override;
    // The frame's lines replace the report; the panel is laid out again when
    // their number changed, and repainted.
    void status_lines(const std::vector<view_line>& lines) override;
    // A phase with a bar runs in per cent of its total; without one it counts frames.
    void progress_start(const std::string& text, int total, bool bar) override;
    void progress_update(int value) override;
    void progress_idle() override;

    SidePanel* status_panel() const { return panel_; }

private:
    SidePanel* panel_;
    std::size_t lines_ = 0;  // lines written last (viewer thread)
};
