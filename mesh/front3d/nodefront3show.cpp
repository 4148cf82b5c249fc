// The three-dimensional front's picture: what is left of the front, drawn
// into the run's debug drawing before the run asks the user about it.
//
// The picture is drawn on the solver thread that grows the front, from the
// front's own records, and published at once; nothing of it is kept in a
// process-wide state, so runs on other threads never see another run's
// front, and the pane replays the published lists while the question is
// open.  The front is drawn through the front's plane mapping (x, y).
#include <algorithm>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"
#include "drawing/plotwindow.h"
#include "mesh/front3d/nodefront3.h"

void nodefront3::show_front(drawing& d, const char* message) const {
    QV_TRACE("nodefront3::show_front");
    const palette& pal = palettes[0];
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    int live = 0;
    for (size_t n = 1; n < V_.size(); ++n) {
        if (!V_[n].alive || V_[n].faces.empty()) continue;
        ++live;
        x0 = std::min(x0, V_[n].pos.x), x1 = std::max(x1, V_[n].pos.x);
        y0 = std::min(y0, V_[n].pos.y), y1 = std::max(y1, V_[n].pos.y);
    }
    // A front without faces draws nothing.
    if (live == 0) return;
    if (!(x1 > x0)) x0 -= 0.5, x1 += 0.5;
    if (!(y1 > y0)) y0 -= 0.5, y1 += 0.5;
    const double mx = 0.05 * (x1 - x0), my = 0.05 * (y1 - y0);
    d.setlist(1);
    if (d.style) d.frame_axes(x0 - mx, y0 - my, x1 + mx, y1 + my, 0, true);
    else d.setwindowxy(x0 - mx, y0 - my, x1 + mx, y1 + my, true);
    // Every edge of the front once, from the face of the higher number.
    d.setcolor(pal.red);
    for (size_t f = 1; f < F_.size(); ++f) {
        if (!F_[f].alive) continue;
        for (int k = 0; k < 3; ++k) {
            const int a = F_[f].v[k], b = F_[f].v[(k + 1) % 3];
            const int g = across(int(f), a, b);
            if (g != 0 && size_t(g) > f) continue;
            d.linexy(P(a).x, P(a).y, P(b).x, P(b).y);
        }
    }
    d.settextjustify(0.5f, 0.5f);
    d.settextstyle(1, 80, 0, 0);
    d.settextcolor(pal.black);
    char number[16];
    for (size_t n = 1; n < V_.size(); ++n) {
        if (!V_[n].alive || V_[n].faces.empty()) continue;
        std::snprintf(number, sizeof number, "%d", int(n));
        d.textxy(V_[n].pos.x, V_[n].pos.y, number);
    }
    d.settextjustify(0.0f, 0.0f);
    d.settextstyle(1, 40, 0, 0);
    if (message) d.textxy(d.wx0, d.wy0, message);
    publish_page(d.page);
    d.refresh();
}
