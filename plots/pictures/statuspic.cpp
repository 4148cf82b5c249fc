// Status pictures (plots/pictures/statuspic.h).
#include "plots/pictures/statuspic.h"

#include <algorithm>

#include "base/runtime/mutex.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "drawing/palette.h"
#include "drawing/plotwindow.h"
#include "mesh/model/coremesh.h"
#include "plots/pictures/griddisplay.h"
#include "plots/plotsetup.h"

namespace {

// Holds the run's plot lock (when there is one) for one mesh picture.
class status_lock {
public:
    explicit status_lock(Mutex* m) : m_(m) {
        if (m_) m_->lock("do_plot");
    }
    ~status_lock() {
        if (m_) m_->unlock();
    }
    status_lock(const status_lock&) = delete;
    status_lock& operator=(const status_lock&) = delete;

private:
    Mutex* m_;
};

// The domain's box as x0, y0, x1, y1.
void domain_box(const domain& dom, double box[4]) {
    const dbox3& b = dom.bounds.box;
    box[0] = b.min.x, box[1] = b.min.y, box[2] = b.max.x, box[3] = b.max.y;
}

// The box of the mesh's live nodes (the mesh's bounds may be older than its
// last refinement); the domain's box when it has no live node.
void mesh_box(const coremesh& m, const domain* dom, double box[4]) {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const dpoint3& p = m.POS[n];
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    if (x0 > x1 && dom) return domain_box(*dom, box);
    box[0] = x0, box[1] = y0, box[2] = x1, box[3] = y1;
}

// A fresh grid list: the load chains emptied, list 1 selected.  Only a
// chain that holds something is erased (what a picture cut short left): the
// pane may be replaying the display chains meanwhile, and an erase refuses
// a list whose display chain is being replayed.
void start_picture(drawing& d) {
    if (!d.style) Thrower::internal_error("Status picture without a style");
    for (int k = 0; k < 3; ++k)
        if (drawlist* l = d.page->list(k); l->load_blocks() > 0) l->erase_load();
    d.setlist(1);
    d.unclip();
}

// The title at the top left of the grid list, straight into its display list.
void put_title(drawing& d, const std::string& title) {
    if (title.empty()) return;
    drawlist& l = *d.list;
    l.put_textcolor(palettes[0].black);
    l.put_textstyle(d.style->font, d.style->textsize[0], 0, 0);
    l.put_justify(0, 0);
    l.put_move(0.1f, 1.0f);
    l.put_text(title.c_str());
}

// An "X" centred on the point.
void put_mark(drawing& d, const dpoint3& p) {
    d.settextcolor(palettes[0].black);
    d.settextstyle(1, 50, 0, 0);
    d.settextjustify(0.5f, 0.5f);
    d.textxy(p.x, p.y, "X");
}

// Swaps the picture in and asks its pane to show it.
void publish(drawing& d) {
    publish_page(d.page);
    d.refresh();
}

// The mesh over its box with the domain outline in the colour (0 black).
void draw_mesh_picture(status_picture& s, const coremesh& m, int outline) {
    drawing& d = s.canvas;
    double box[4];
    mesh_box(m, s.dom, box);
    const int colors = s.colors > 0 ? s.colors : s.dom ? s.dom->regions.count : 0;
    if (s.fixed_color >= 1) {
        lvector keys(m.NCELLS);
        for (int c = 1; c <= m.NCELLS; ++c) keys[c] = s.fixed_color;
        plot::show_mesh_own(m, d, box, m.basis, s.xname.c_str(), s.yname.c_str(), keys, s.paintgrid, colors);
    } else {
        plot::show_mesh_own(m, d, box, m.basis, s.xname.c_str(), s.yname.c_str(), m.CELLREG, s.paintgrid, colors);
    }
    if (s.dom) plot::show_domain(*s.dom, d, box, outline);
    put_title(d, s.title);
}

}  // namespace

namespace doplot {

void status_domain(status_picture& s, const domain& dom, const char* title, const dpoint3* point) {
    QV_TRACE("doplot::status_domain");
    drawing& d = s.canvas;
    start_picture(d);
    double box[4];
    domain_box(dom, box);
    // The frame and axes of the mesh pictures, so that the mesh lands where the domain was.
    if (box[0] <= box[2]) plotsetup::frame_and_axes(d, box, 0, 1, s.xname.c_str(), s.yname.c_str());
    plot::show_domain(dom, d, box, 0);
    if (point) put_mark(d, *point);
    s.title = title ? title : "";
    put_title(d, s.title);
    publish(d);
    s.shown = status_picture::shows_domain;
    s.dom = &dom;
    s.mesh = nullptr;
    s.has_point = point != nullptr;
    if (point) s.point = *point;
}

void status_mesh(status_picture& s, const coremesh& m, int mode, const char* title, int colors, int fixed_color) {
    QV_TRACE("doplot::status_mesh");
    if (mode == 0) mode = m.cell_dim;
    // A line mesh has no picture of its own (the domain stays on show); the
    // three-dimensional surface picture is not built.
    if (mode != 2) return;
    status_lock lock(s.plot_lock);
    start_picture(s.canvas);
    s.title = title ? title : "";
    s.colors = colors;
    s.fixed_color = fixed_color;
    draw_mesh_picture(s, m, 0);
    publish(s.canvas);
    s.shown = status_picture::shows_mesh;
    s.mesh = &m;
    s.mode = mode;
    s.has_point = false;
}

void show_status(status_picture& s) {
    QV_TRACE("doplot::show_status");
    if (s.shown == status_picture::shows_domain && s.dom) {
        const dpoint3 p = s.point;
        const std::string title = s.title;
        status_domain(s, *s.dom, title.c_str(), s.has_point ? &p : nullptr);
        return;
    }
    if (s.shown != status_picture::shows_mesh || !s.mesh) return;
    status_lock lock(s.plot_lock);
    start_picture(s.canvas);
    draw_mesh_picture(s, *s.mesh, palettes[0].gray90);
    publish(s.canvas);
}

}  // namespace doplot
