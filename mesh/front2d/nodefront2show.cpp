// The two-dimensional front's debug displays.
//
// When the front meets trouble (a broken region boundary, cells piled on
// one spot, a front that does not close, an open side in the finished
// mesh) or the debug switch "GRID" is set, it draws what it has into the
// run's debug drawing before the run asks the user: the target mesh (or a
// close-up of one cell and two rings of its neighbours) and the current
// front.  A plane front draws in the x-y plane.  Each picture is built in
// the drawing's grid list and published at once, so that the pane shows it
// while the question is open.
#include <algorithm>
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "domain/domain.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"
#include "mesh/front2d/nodefront2.h"

namespace {

const palette& colors() { return palettes[0]; }

// Whole-mesh pictures number their cells only up to this many live cells
// (the numbers of a larger mesh cannot be read and would bloat the lists).
constexpr int numbered_cells = 5000;

// An empty box that every enlarge replaces.
dbox empty_box() {
    dbox b;
    b.xmin = b.ymin = 1e300;
    b.xmax = b.ymax = -1e300;
    return b;
}

void enlarge(dbox& b, const dpoint3& p) {
    b.xmin = std::min(b.xmin, p.x);
    b.xmax = std::max(b.xmax, p.x);
    b.ymin = std::min(b.ymin, p.y);
    b.ymax = std::max(b.ymax, p.y);
}

bool is_empty(const dbox& b) { return !(b.xmin <= b.xmax && b.ymin <= b.ymax); }

// The world window over the box: framed with linear axes when the drawing
// has a style (the frame's margins come from it), else the plain box.
void frame(drawing& d, dbox b) {
    if (is_empty(b)) b.xmin = b.ymin = 0, b.xmax = b.ymax = 1;
    if (d.style) d.frame_axes(b.xmin, b.ymin, b.xmax, b.ymax, 0, true);
    else d.setwindowxy(b.xmin, b.ymin, b.xmax, b.ymax, true);
}

// The lower-left corner of the window, where the titles go.
dpoint origin(const drawing& d) { return {d.wx0, d.wy0}; }

// Publishes the picture: the three lists swapped in, then a repaint.
void update_display(drawing& d) {
    publish_page(d.page);
    d.refresh();
}

// The mapped position of a point: the plane of a plane front.
dpoint mapped(const dpoint3& p) { return {p.x, p.y}; }

}  // namespace

void nodefront2::show_mesh(drawing& d, int flag, const dpoint3* point, int cell) {
    QV_TRACE("nodefront2::show_mesh");
    (void)flag;
    coremesh& m = *t_.mesh;
    const palette& pal = colors();
    d.setlist(1);
    d.setcolor(pal.blue);
    d.settextjustify(0.5f, 0.5f);
    d.settextstyle(1, 80, 0, 0);
    auto sides = [&](int c) {
        dpoint a = mapped(m.POS[m.NODIX(c, 1)]), b = mapped(m.POS[m.NODIX(c, 2)]), e = mapped(m.POS[m.NODIX(c, 3)]);
        d.line(a, b);
        d.line(b, e);
        d.line(e, a);
    };
    if (point && cell >= 1 && cell <= m.NCELLS) {
        // The cell and two rings of its neighbours.
        lvector list;
        list.append(cell);
        dbox box = empty_box();
        for (int k = 1; k <= 3; ++k) enlarge(box, m.POS[m.NODIX(cell, k)]);
        for (int ring = 0; ring < 2; ++ring) {
            const int n = list.count();
            for (int i = 1; i <= n; ++i)
                for (int k = 1; k <= 3; ++k) {
                    int nb = m.NABOR(list[i], k);
                    if (nb <= 0 || list.find(nb)) continue;
                    list.append(nb);
                    for (int j = 1; j <= 3; ++j) enlarge(box, m.POS[m.NODIX(nb, j)]);
                }
        }
        frame(d, box);
        d.setcolor(pal.blue);
        for (int i = 1; i <= list.count(); ++i)
            if (m.cell_live(list[i])) sides(list[i]);
        d.text(mapped(*point), "X");
    } else {
        dbox box = empty_box();
        if (dom_) {
            enlarge(box, dom_->bounds.box.min);
            enlarge(box, dom_->bounds.box.max);
        }
        if (is_empty(box) || !dom_)
            for (int n = 1; n <= m.NODES; ++n)
                if (m.node_live(n)) enlarge(box, m.POS[n]);
        frame(d, box);
        d.setcolor(pal.blue);
        int live = 0;
        for (int c = 1; c <= m.NCELLS; ++c) live += m.cell_live(c) ? 1 : 0;
        char number[16];
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            sides(c);
            if (live > numbered_cells) continue;
            dpoint a = mapped(m.POS[m.NODIX(c, 1)]), b = mapped(m.POS[m.NODIX(c, 2)]), e = mapped(m.POS[m.NODIX(c, 3)]);
            std::snprintf(number, sizeof number, "%d", c);
            d.text({(a.x + b.x + e.x) / 3, (a.y + b.y + e.y) / 3}, number);
        }
    }
    d.settextjustify(0.0f, 0.0f);
    if (m.title) d.text(origin(d), m.title);
    update_display(d);
}

void nodefront2::plot_frame(drawing& d, int r) {
    QV_TRACE("nodefront2::plot_frame");
    const coremesh& m = *t_.mesh;
    dbox box = empty_box();
    for (size_t k = 1; k < region_bnodes.size(); ++k) {
        if (r >= 1 && int(k) != r) continue;
        const lvector& nodes = region_bnodes[k];
        for (int i = 1; i <= nodes.count(); ++i)
            if (nodes[i] >= 1 && nodes[i] <= m.NODES) enlarge(box, m.POS[nodes[i]]);
    }
    // A front laid without the driver has no boundary node lists: its own nodes then.
    if (is_empty(box))
        for (size_t n = 1; n < F_.size(); ++n)
            if (F_[n].alive) enlarge(box, F_[n].pos);
    d.setlist(1);
    frame(d, box);
    if (d.style) d.draw_axes("X", "Y");
}

void nodefront2::show_shell(drawing& d, const dpoint3* point) {
    QV_TRACE("nodefront2::show_shell");
    if (FILE* lf = current_context()->log_stream) std::fputs("SHOW_SHELL\n", lf);
    const palette& pal = colors();
    // The frame is published with the rest, in one picture.
    plot_frame(d, region);
    d.setcolor(pal.red);
    for (size_t c = 1; c < C_.size(); ++c)
        if (C_[c].alive) d.line(mapped(F_[size_t(C_[c].a)].pos), mapped(F_[size_t(C_[c].b)].pos));
    const coremesh& m = *t_.mesh;
    if (dom_ && t_.fixed && t_.fixed->count() > 0) {
        d.settextstyle(1, 100, 0, 0);
        d.settextjustify(0.5f, 0.5f);
        d.settextcolor(pal.red);
        for (int i = 1; i <= t_.fixed->count(); ++i) {
            int t = (*t_.fixed)[i];
            if (t >= 1 && t <= m.NODES) d.text(mapped(m.POS[t]), "o");
        }
    }
    d.settextjustify(0.0f, 0.0f);
    d.settextstyle(1, 40, 0, 0);
    d.settextcolor(pal.black);
    if (!title_.empty()) d.text(origin(d), title_.c_str());
    if (point) {
        // A mark with a shadow.
        d.settextjustify(0.4f, 0.4f);
        d.settextcolor(pal.black);
        d.text(mapped(*point), "X");
        d.settextjustify(0.5f, 0.5f);
        d.settextcolor(pal.yellow);
        d.text(mapped(*point), "X");
    }
    update_display(d);
}

void nodefront2::draw_move_cell(int ta, int tb, int tc) {
    const coremesh& m = *t_.mesh;
    const palette& pal = colors();
    const int fill[5] = {pal.green, pal.cyan, pal.magenta, pal.yellow, pal.orange};
    grid_draw_->fill_triangle(mapped(m.POS[ta]), mapped(m.POS[tb]), mapped(m.POS[tc]), fill[std::clamp(move_, 0, 4)],
                              pal.black);
}

void nodefront2::grid_pause() {
    QV_TRACE("nodefront2::grid_pause");
    if (grid_draw_) update_display(*grid_draw_);
    grid_draw_ = nullptr;
    if (host_) host_->pause_quit(title_.c_str());
}

void nodefront2::show_trouble(bool mesh, bool shell, const dpoint3* p, int cell) {
    drawing* d = host_ ? host_->debug_drawing() : nullptr;
    if (!d) return;
    if (mesh) show_mesh(*d, 1, p, cell);
    if (shell) show_shell(*d, p);
}
