// The status panel's layout: room for the report, the progress box and the
// plots, and the shrinking of a panel too short for them.
#include "status/panellayout.h"

#include <gtest/gtest.h>

namespace {

const std::array<bool, 4> all{true, true, true, true};

TEST(PanelLayout, ShrinksFourStepsAtMost) {
    // A panel 210 wide: inner width 200, plots 150 high before shrinking.
    struct Case { int height, lines; bool progress; int heading, line, progress_height, plot; };
    const Case cases[] = {
        // Room for everything: 16 + 12 x 12 + 55 + 5 + 4 x 155 + 16 = 856.
        {866, 10, true, 16, 12, 50, 150},
        {865, 10, true, 15, 11, 48, 127},   // one pixel short: one step
        // Without the progress box 55 pixels less are needed.
        {811, 10, false, 16, 12, 50, 150},
        // Three steps fit: 13 + 12 x 9 + 49 + 5 + 4 x 95 + 16 = 571 (plots 150, 127, 107, 90).
        {600, 10, true, 13, 9, 44, 90},
        {100, 10, true, 12, 9, 42, 76},     // four steps, no more
        {100, 200, false, 12, 9, 42, 76},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " high, " + std::to_string(c.lines) + " lines");
        panel_layout l = lay_out_panel(210, c.height, c.lines, c.progress, all);
        EXPECT_EQ(l.heading, c.heading);
        EXPECT_EQ(l.line_height, c.line);
        EXPECT_EQ(l.progress_height, c.progress_height);
        EXPECT_EQ(l.plot_height, c.plot);
        EXPECT_EQ(l.inner_width, 200);
    }
}

TEST(PanelLayout, ChildrenStackBelowTheReport) {
    const std::array<bool, 4> no_time{true, true, true, false};
    panel_layout l = lay_out_panel(210, 2000, 3, true, no_time);
    // Report lines 1..3 and two spare rows below the heading; the thread row after line 6.
    EXPECT_EQ(l.line_top(0), 16);
    EXPECT_EQ(l.line_top(3), 52);
    EXPECT_EQ(l.threads.y, 16 + 6 * 12 + 5);
    EXPECT_EQ(l.progress.y, l.threads.y + 16 + 5);
    EXPECT_TRUE(l.progress.shown);
    EXPECT_EQ(l.plots[PLOT_NODES].y, l.progress.y + 50 + 5);
    EXPECT_EQ(l.plots[PLOT_CONVERGENCE].y, l.plots[PLOT_NODES].y + 150 + 5);
    EXPECT_EQ(l.plots[PLOT_ERRORS].y, l.plots[PLOT_CONVERGENCE].y + 155);
    EXPECT_FALSE(l.plots[PLOT_TIMESTEP].shown);
    // Without the progress box the plots move up into its place.
    panel_layout m = lay_out_panel(210, 2000, 3, false, no_time);
    EXPECT_FALSE(m.progress.shown);
    EXPECT_EQ(m.plots[PLOT_NODES].y, l.progress.y);
}

}  // namespace
