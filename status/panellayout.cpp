// The status panel's layout arithmetic.
#include "status/panellayout.h"

#include <algorithm>

// Sizes the panel's children from its width, shrinks them until their total height fits, then
// stacks the shown ones downward with a running y. A child that is not shown keeps its default
// place, with shown false.
panel_layout lay_out_panel(int width, int height, int reserved_lines, bool progress_active,
                           const std::array<bool, 4>& plots_shown) {
    panel_layout l;
    const int b = l.border;
    l.inner_width = std::max(width - 2 * b, 0);
    const int inner_height = height - 2 * b;
    l.plot_height = 3 * l.inner_width / 4;
    const int rows = std::max(reserved_lines, 0) + 2;
    const int with_progress = progress_active ? 1 : 0;
    const int plots = int(std::count(plots_shown.begin(), plots_shown.end(), true));
    for (int step = 0; step < 4; ++step) {
        const int required = l.heading + rows * l.line_height + (l.progress_height + b) * with_progress + b +
                             (b + l.plot_height) * plots + 16;
        if (inner_height >= required) break;
        // Of these floors only the line height's is reached in four steps (12, 11, 10, 9, 9).
        // Plots have no floor: 150 goes to 127, 107, 90 and 76.
        l.heading = std::max(l.heading - 1, 11);
        l.line_height = std::max(l.line_height - 1, 9);
        l.progress_height = std::max(l.progress_height - 2, 30);
        l.plot_height = l.plot_height * 85 / 100;
    }
    int y = l.line_top(rows + 1);
    l.threads = {y + b, 16, true};
    y += b + 16;
    if (progress_active) {
        l.progress = {y + b, l.progress_height, true};
        y += b + l.progress_height;
    }
    for (int k = 0; k < 4; ++k) {
        if (!plots_shown[std::size_t(k)]) continue;
        l.plots[std::size_t(k)] = {y + b, l.plot_height, true};
        y += b + l.plot_height;
    }
    return l;
}
